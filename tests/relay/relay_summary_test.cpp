// The summary in capture mode: SIGUSR1 while the relay forwards prints the summary so far
// and disturbs nothing; -z prints it as a -1 capture ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/json_lines.h"
#include "support/relay.h"
#include "support/waits.h"

namespace {

// Waits until standard output holds `marker` `count` times (a line that each summary
// has once) and ends with a whole line.
bool summariesWithin(Process &qv, size_t count, const std::string &marker, int timeoutMs) {
    return waitUntil(
        [&] {
            std::string out = qv.outSoFar();
            return occurrences(out, marker) >= count && out.back() == '\n';
        },
        timeoutMs);
}

// The summary from the connection count on, its port rows without their last column
// (the live time of the last packet).
std::string stableSummary(const std::string &summary) {
    std::string result;
    size_t at = summary.find("  connections");
    if (at == std::string::npos)
        return "no summary: " + summary;
    for (size_t line = at; line < summary.size();) {
        size_t end = summary.find('\n', line);
        std::string text = summary.substr(line, end - line);
        // "  YYYY-MM-DD hh:mm:ss.mmm" at the end of a port row.
        if (text.size() > 25 && text[text.size() - 4] == '.' && text[text.size() - 13] == ' ')
            text = text.substr(0, text.size() - 25);
        result += text + "\n";
        line = end + 1;
    }
    return result;
}

// The n-th summary of the output (from 0), up to the next line that is not its own.
std::string nthSummary(const std::string &out, int n) {
    size_t at = out.find("Summary\n");
    for (int i = 0; i < n && at != std::string::npos; i++)
        at = out.find("Summary\n", at + 1);
    if (at == std::string::npos)
        return "";
    size_t end = out.find("\n\n", at);
    end = end == std::string::npos ? out.size() : end + 2;
    // The port rows: every following line that begins with two blanks.
    while (end < out.size() && out.compare(end, 2, "  ") == 0)
        end = out.find('\n', end) + 1;
    return out.substr(at, end - at);
}

std::string totals(int dataPackets, int windowPackets, int clientBytes, int serverBytes,
                   int serverData, int status) {
    char text[2048];
    snprintf(text, sizeof text,
             "  connections                           1\n"
             "  data packets                 %10d\n"
             "  window packets               %10d\n"
             "  command packets                       2\n"
             "  event packets                         0\n"
             "  special packets                       0\n"
             "  fast-mode chunks                      0\n"
             "  decode errors                         0\n"
             "                                   client     server\n"
             "  Quorvane bytes               %10d %10d\n"
             "  data bytes                            3 %10d\n"
             "  data window violations                0\n"
             "  window sequence violations            0\n"
             "  references to closed ports            0\n"
             "  port numbers out of range             0\n"
             "  status messages              %10d\n"
             "  error messages                        0\n"
             "\n"
             "                             packets        data bytes                    "
             "transmit full      receive closed\n"
             "  port opens closes state   client  server   client   server    baud complaints"
             "   longest     total   longest     total  last packet\n",
             dataPackets, windowPackets, clientBytes, serverBytes, serverData, status);
    return text;
}

const char *const ROW_START = "     2     1      0 open ";

}  // namespace

TEST(RelaySummary, SignalWhileRelayingPrintsTheSummarySoFarAndTheRunGoesOn) {
    SocketRelay link;
    Process qv;
    ASSERT_NO_FATAL_FAILURE(link.start(qv, {"-z", "-1", "-p", "s"}));
    ASSERT_TRUE(qv.waitForOutput("Resolved hostname", 10000));
    ASSERT_NO_FATAL_FAILURE(link.connectThrough());
    ASSERT_TRUE(qv.waitForOutput("Connected to Server\n", 5000));
    // Port 2 opened with a 16-byte buffer, 3 bytes from the daemon.
    passes(link.terminal, link.daemon, "b2 0b 00 00 00 02  b2 15 00 10 00 10");
    passes(link.daemon, link.terminal, "22 61 62 63");
    ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); }));  // the relay waits for more
    qv.signal(SIGUSR1);
    ASSERT_TRUE(summariesWithin(qv, 1, ROW_START, 5000)) << qv.outSoFar();
    // The window of 16 from the daemon, 5 bytes from the terminal server.
    passes(link.daemon, link.terminal, "a2 00 10");
    passes(link.terminal, link.daemon, "42 31 32 33 34 35");
    ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); }));
    qv.signal(SIGUSR1);
    ASSERT_TRUE(summariesWithin(qv, 2, ROW_START, 5000)) << qv.outSoFar();
    passes(link.terminal, link.daemon, "a2 00 03");
    EXPECT_TRUE(qv.running());
    shutdown(link.daemon, SHUT_WR);
    EXPECT_TRUE(closedWithin(link.terminal, 5000));  // the close, passed on
    shutdown(link.terminal, SHUT_WR);
    EXPECT_TRUE(closedWithin(link.daemon, 5000));
    RunResult r = qv.wait(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    const std::string row1 = std::string(ROW_START) +
                             "        1       2        3        0       -          0"
                             "     0.000     0.000     0.000     0.000\n";
    const std::string row2 = std::string(ROW_START) +
                             "        2       3        3        5       -          0"
                             "     0.000     0.000     0.000     0.000\n";
    const std::string row3 = std::string(ROW_START) +
                             "        2       4        3        5       -          0"
                             "     0.000     0.000     0.000     0.000\n";
    // The opening's four status messages; then the six of the end.
    EXPECT_EQ(stableSummary(nthSummary(r.out, 0)), totals(1, 0, 4, 12, 0, 4) + row1);
    EXPECT_EQ(stableSummary(nthSummary(r.out, 1)), totals(2, 1, 7, 18, 5, 4) + row2);
    EXPECT_EQ(stableSummary(nthSummary(r.out, 2)), totals(2, 2, 7, 21, 5, 10) + row3);
    // The summary of the end follows the last status message.
    EXPECT_NE(r.out.find("Exit after one connection\nSummary\n"), std::string::npos) << r.out;
}

TEST(RelaySummary, SignalBetweenConnectionsAndInJsonCountsEachConnection) {
    SocketRelay link;
    Process qv;
    ASSERT_NO_FATAL_FAILURE(link.start(qv, {"-j", "-p", "n"}));
    // Waiting for the first port daemon.
    ASSERT_TRUE(waitUntil([&] { return listeningOn(link.listenPort) && idleInWait(qv.pid); }));
    const int waitingSockets = socketsHeld(qv.pid);
    qv.signal(SIGUSR1);
    ASSERT_TRUE(qv.waitForOutput("\"kind\":\"summary\"", 5000)) << qv.outSoFar();
    for (int connection = 0; connection < 2; connection++) {
        ASSERT_NO_FATAL_FAILURE(link.connectThrough());
        // An Open Request for port 16, its response and an event of the port.
        passes(link.daemon, link.terminal, "f1 b0 0a 00");
        passes(link.terminal, link.daemon, "f1 b0 0b 00 00 00 10  c0 00 00 00");
        shutdown(link.daemon, SHUT_WR);
        EXPECT_TRUE(closedWithin(link.terminal, 5000));
        shutdown(link.terminal, SHUT_WR);
        EXPECT_TRUE(closedWithin(link.daemon, 5000));
        link.closeConnection();
        // Twice while the relay waits for the next port daemon: each ends the wait, which
        // goes on after the summary.
        for (int request = 0; request < 2; request++) {
            // The sockets of the connection are gone once it has ended.
            ASSERT_TRUE(waitUntil(
                [&] { return socketsHeld(qv.pid) == waitingSockets && idleInWait(qv.pid); }));
            qv.signal(SIGUSR1);
            size_t printed = 1 + 2 * static_cast<size_t>(connection) + request + 1;
            ASSERT_TRUE(summariesWithin(qv, printed, "\"kind\":\"summary\"", 5000))
                << qv.outSoFar();
        }
    }
    qv.signal(SIGTERM);
    RunResult r = qv.wait(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(jsonLinesProblem(r.out), "");
    // Without -z the end prints no summary; five asked for, five printed. A connection
    // that ended leaves its ports closed.
    EXPECT_EQ(jq("select(.kind == \"summary\") | [.connections, .packets.special, "
                 ".packets.command, .packets.event, .bytes.client, .bytes.server, "
                 "[.ports[] | [.port, .packets.client, .packets.server, .state]]]",
                 r.out),
              "[0,0,0,0,0,0,[]]\n"
              "[1,2,2,1,4,11,[[16,1,2,\"closed\"]]]\n"
              "[1,2,2,1,4,11,[[16,1,2,\"closed\"]]]\n"
              "[2,4,4,2,8,22,[[16,2,4,\"closed\"]]]\n"
              "[2,4,4,2,8,22,[[16,2,4,\"closed\"]]]\n");
}
