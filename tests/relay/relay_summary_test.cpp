// The summary in capture mode: SIGUSR1 while the relay forwards prints the summary so far
// and disturbs nothing; -z prints it as a -1 capture ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "relay/relay_support.h"
#include "support/json_lines.h"
#include "support/steps.h"

namespace {

// The port daemon and the terminal server, played by the test's own sockets.
struct Link {
    int listenFd = -1;  // the terminal server's listening socket
    int daemon = -1;    // the port daemon's connection to qvtrace
    int terminal = -1;  // qvtrace's connection to the terminal server
    int listenPort = 0;
    int serverPort = 0;
    ~Link() {
        for (int fd : {daemon, terminal, listenFd}) {
            if (fd >= 0)
                close(fd);
        }
    }
};

std::vector<std::string> relayArgs(const Link &link, std::vector<std::string> options) {
    for (const std::string &part : {std::string("-l"), std::to_string(link.listenPort),
                                    std::string("127.0.0.1"), std::to_string(link.serverPort)})
        options.push_back(part);
    return options;
}

// The terminal server's socket, and qvtrace started towards it with the options.
void startRelay(Link &link, Process &qv, const std::vector<std::string> &options) {
    link.listenFd = listenLoopback(&link.serverPort);
    ASSERT_GE(link.listenFd, 0);
    link.listenPort = freePort();
    startQvtrace(qv, relayArgs(link, options));
}

// The daemon connects through qvtrace, which connects to the terminal server.
void connectThrough(Link &link) {
    link.daemon = connectWithin(link.listenPort, 5000);
    ASSERT_GE(link.daemon, 0);
    link.terminal = acceptWithin(link.listenFd, 5000);
    ASSERT_GE(link.terminal, 0);
}

// Bytes from one side that the other must receive whole.
void passes(int from, int to, const std::string &hex) {
    Bytes bytes = hexBytes(hex);
    ASSERT_TRUE(sendAll(from, bytes));
    EXPECT_EQ(hexOf(receiveWithin(to, bytes.size(), 5000)), hexOf(bytes));
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Waits until standard output holds `marker` `count` times (a line that each summary
// has once) and ends with a whole line.
bool summariesWithin(Process &qv, size_t count, const std::string &marker, int timeoutMs) {
    for (int64_t end = nowMs() + timeoutMs; nowMs() <= end; usleep(5000)) {
        std::string out = qv.outSoFar();
        if (occurrences(out, marker) >= count && out.back() == '\n')
            return true;
    }
    return false;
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
    Link link;
    Process qv;
    ASSERT_NO_FATAL_FAILURE(startRelay(link, qv, {"-z", "-1", "-p", "s"}));
    ASSERT_TRUE(qv.waitForOutput("Resolved hostname", 10000));
    connectThrough(link);
    ASSERT_TRUE(qv.waitForOutput("Connected to Server\n", 5000));
    // Port 2 opened with a 16-byte buffer, 3 bytes from the daemon.
    passes(link.terminal, link.daemon, "b2 0b 00 00 00 02  b2 15 00 10 00 10");
    passes(link.daemon, link.terminal, "22 61 62 63");
    pause(100);  // the relay waits for more
    qv.signal(SIGUSR1);
    ASSERT_TRUE(summariesWithin(qv, 1, ROW_START, 5000)) << qv.outSoFar();
    // The window of 16 from the daemon, 5 bytes from the terminal server.
    passes(link.daemon, link.terminal, "a2 00 10");
    passes(link.terminal, link.daemon, "42 31 32 33 34 35");
    pause(100);
    qv.signal(SIGUSR1);
    ASSERT_TRUE(summariesWithin(qv, 2, ROW_START, 5000)) << qv.outSoFar();
    passes(link.terminal, link.daemon, "a2 00 03");
    EXPECT_TRUE(qv.running());
    shutdown(link.daemon, SHUT_WR);
    EXPECT_TRUE(receiveWithin(link.terminal, 1, 5000).empty());  // the close, passed on
    shutdown(link.terminal, SHUT_WR);
    EXPECT_TRUE(receiveWithin(link.daemon, 1, 5000).empty());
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
    Link link;
    Process qv;
    ASSERT_NO_FATAL_FAILURE(startRelay(link, qv, {"-j", "-p", "n"}));
    pause(300);  // waiting for the first port daemon
    qv.signal(SIGUSR1);
    ASSERT_TRUE(qv.waitForOutput("\"kind\":\"summary\"", 5000)) << qv.outSoFar();
    for (int connection = 0; connection < 2; connection++) {
        connectThrough(link);
        // An Open Request for port 16, its response and an event of the port.
        passes(link.daemon, link.terminal, "f1 b0 0a 00");
        passes(link.terminal, link.daemon, "f1 b0 0b 00 00 00 10  c0 00 00 00");
        shutdown(link.daemon, SHUT_WR);
        EXPECT_TRUE(receiveWithin(link.terminal, 1, 5000).empty());
        shutdown(link.terminal, SHUT_WR);
        EXPECT_TRUE(receiveWithin(link.daemon, 1, 5000).empty());
        close(link.daemon);
        close(link.terminal);
        link.daemon = link.terminal = -1;
        // Twice while the relay waits for the next port daemon: each ends the wait, which
        // goes on after the summary.
        for (int request = 0; request < 2; request++) {
            pause(200);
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
