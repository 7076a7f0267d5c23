// The pcapng export of a live run (-W): the conversation between the real port daemon and
// terminal server, IPv4 or IPv6 as they are, with the bytes the relay forwarded; and -W -
// read by tshark on a pipe while the connection is still open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/relay.h"
#include "support/tshark.h"
#include "support/waits.h"

namespace {

TEST(PcapngLive, ConversationOfTheRealEndsWithTheForwardedBytes) {
    static const struct {
        const char *name;
        std::vector<std::string> options;
        const char *daemonFrom;  // the port daemon connects from this address
        const char *to;          // to qvtrace's listen port at this one
        const char *server;      // the terminal server listens here
        const char *daemonShown;
        const char *serverShown;
    } cases[] = {
        {.name = "IPv4",
         .options = {},
         .daemonFrom = "127.0.0.1",
         .to = "127.0.0.1",
         .server = "127.0.0.1",
         .daemonShown = "127.0.0.1",
         .serverShown = "127.0.0.1"},
        {.name = "IPv6",
         .options = {"-L", "::1"},
         .daemonFrom = "::1",
         .to = "::1",
         .server = "::1",
         .daemonShown = "::1",
         .serverShown = "::1"},
        {.name = "IPv4 daemon, IPv6 terminal server",
         .options = {},
         .daemonFrom = "127.0.0.1",
         .to = "127.0.0.1",
         .server = "::1",
         .daemonShown = "::ffff:127.0.0.1",
         .serverShown = "::1"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        int serverPort = 0;
        int terminalListen = listenOn(c.server, &serverPort);
        ASSERT_GE(terminalListen, 0) << c.name;
        int listenPort = freePort();
        // -c prints the lines as well, for the wait for the name lookup.
        std::vector<std::string> args = {
            "-1", "-v", "-c", "-W", dir.path("live.pcapng"), "-l", std::to_string(listenPort)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.server);
        args.push_back(std::to_string(serverPort));
        Process qv;
        startQvtrace(qv, args);
        ASSERT_TRUE(qv.waitForOutput("Resolved hostname", 5000)) << c.name << qv.errSoFar();
        int daemonPort = 0;
        int daemon = connectFrom(c.daemonFrom, c.to, listenPort, &daemonPort);
        ASSERT_GE(daemon, 0) << c.name;
        int terminal = acceptWithin(terminalListen, 5000);
        ASSERT_GE(terminal, 0) << c.name;
        playSession(daemon, terminal, "00 61 b2 0a 00", "10 62 63", c.name);
        close(terminal);
        close(daemon);
        close(terminalListen);
        RunResult r = qv.wait(5000);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;

        std::string path = dir.path("live.pcapng");
        EXPECT_EQ(pcapngProblem(path), "") << c.name;
        std::vector<ExportedFrame> frames = exportedFrames(path);
        expectWholeConversation(frames, 0, c.daemonShown, daemonPort, c.serverShown, serverPort,
                                c.name);
        std::array<Bytes, 2> followed = followStream(path, 0);
        EXPECT_EQ(hexOf(followed[0]), "00 61 b2 0a 00") << c.name;
        EXPECT_EQ(hexOf(followed[1]), "10 62 63") << c.name;
        // The connection's messages on its handshake and FINs, the packets on their
        // segments, as printed.
        ASSERT_GE(frames.size(), 8u) << c.name;
        EXPECT_EQ(frames[0].comment,
                  (std::vector<std::string>{"Resolved hostname: " + std::string(c.server),
                                            "Accepted client connection",
                                            "Client address " + std::string(c.daemonFrom) +
                                                " port " + std::to_string(daemonPort),
                                            "Connected to Server"}))
            << c.name;
        EXPECT_EQ(frames[3].comment, (std::vector<std::string>{
                                         "Client(0) WRITE data count=1     TIN=1      txBytes=1   ",
                                         "Client(2) Open Request; openType=Immediate open"}))
            << c.name;
        EXPECT_EQ(
            frames[4].comment,
            std::vector<std::string>{"Server(0) READ  data count=2     RIN=2      rxAvail=-2  "})
            << c.name;
        EXPECT_EQ(frames[5].comment,
                  (std::vector<std::string>{"Client shutdown received", "Server shutdown sent"}))
            << c.name;
        EXPECT_EQ(frames[6].comment,
                  (std::vector<std::string>{"Server shutdown received", "Client shutdown sent"}))
            << c.name;
        EXPECT_EQ(frames[7].comment,
                  (std::vector<std::string>{"Connection closed", "Exit after one connection"}))
            << c.name;
    }
}

// A terminal server that cannot be reached: the port daemon's SYN answered by a reset,
// with the connection's messages.
TEST(PcapngLive, RefusedConnectionIsASynAnsweredByAReset) {
    TempDir dir;
    int serverPort = freePort();  // nothing listens there
    int listenPort = freePort();
    Process qv;
    startQvtrace(qv, {"-1", "-W", dir.path("refused.pcapng"), "-l", std::to_string(listenPort),
                      "127.0.0.1", std::to_string(serverPort)});
    int daemonPort = 0;
    int daemon = -1;
    ASSERT_TRUE(waitUntil([&] {
        daemon = connectFrom("127.0.0.1", "127.0.0.1", listenPort, &daemonPort);
        return daemon >= 0;
    }));
    RunResult r = qv.wait(5000);
    close(daemon);
    EXPECT_EQ(r.status, 1);
    std::string error = "Cannot connect to server 127.0.0.1:" + std::to_string(serverPort) +
                        " - Connection refused";
    EXPECT_EQ(r.err, "qvtrace: " + error + "\n");
    std::string path = dir.path("refused.pcapng");
    EXPECT_EQ(pcapngProblem(path), "");
    std::vector<ExportedFrame> frames = exportedFrames(path);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].tcpFlags, 0x002u);
    EXPECT_EQ(frames[0].sourcePort, daemonPort);
    EXPECT_EQ(frames[0].destinationPort, serverPort);
    EXPECT_EQ(frames[0].direction, OUTBOUND);
    EXPECT_EQ(frames[0].comment,
              (std::vector<std::string>{
                  "Resolved hostname: 127.0.0.1", "Accepted client connection",
                  "Client address 127.0.0.1 port " + std::to_string(daemonPort),
                  "=== ERROR === " + error, "Connection closed", "Exit after one connection"}));
    EXPECT_EQ(frames[1].tcpFlags, 0x014u);  // RST, ACK
    EXPECT_EQ(frames[1].ack, 1u);
    EXPECT_EQ(frames[1].sourcePort, serverPort);
    EXPECT_EQ(frames[1].direction, INBOUND);
    for (const ExportedFrame &f : frames)
        EXPECT_TRUE(f.checksumsGood) << f.number;
}

// -W - feeds tshark through a pipe; the timed flush shows a segment to it while the
// connection is still open. Standard output carries no text, so tshark reads it whole.
TEST(PcapngLive, StandardOutputIntoTsharkOnAPipe) {
    int serverPort = 0;
    int terminalListen = listenLoopback(&serverPort);
    ASSERT_GE(terminalListen, 0);
    int listenPort = freePort();
    const std::string script =
        "(exec -a qvtrace \"$0\" \"$@\") | /usr/bin/tshark -l -r - -T fields "
        "-e tcp.srcport -e tcp.flags -e tcp.payload -e frame.comment";
    Process pipeline;
    pipeline.start("/bin/bash", "bash",
                   {"-c", script, QVTRACE_PATH, "-1", "-v", "-W", "-", "-l",
                    std::to_string(listenPort), "127.0.0.1", std::to_string(serverPort)});
    int daemon = connectWithin(listenPort, 5000);
    ASSERT_GE(daemon, 0);
    int terminal = acceptWithin(terminalListen, 5000);
    ASSERT_GE(terminal, 0);
    EXPECT_TRUE(sendAll(daemon, hexBytes("00 61")));
    EXPECT_EQ(receiveWithin(terminal, 2, 5000), hexBytes("00 61"));
    std::string segment =
        "0x0018\t0061\tClient(0) WRITE data count=1     TIN=1      txBytes=1   \n";
    EXPECT_TRUE(pipeline.waitForOutput(segment, 5000))
        << pipeline.outSoFar() << pipeline.errSoFar();
    playSession(daemon, terminal, "00 61 b2 0a 00", "10 62 63", "pipe");
    close(terminal);
    close(daemon);
    close(terminalListen);
    RunResult r = pipeline.wait(10000);
    EXPECT_EQ(r.status, 0);
    // Handshake, the two segments of the first packet and of playSession, three of the
    // rest of playSession, then two FINs and the last ACK.
    std::vector<std::string> flags;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        std::string line = r.out.substr(start, end - start);
        size_t tab = line.find('\t');
        flags.push_back(line.substr(tab + 1, 6));
        start = end + 1;
    }
    EXPECT_EQ(flags, (std::vector<std::string>{"0x0002", "0x0012", "0x0010", "0x0018", "0x0018",
                                               "0x0018", "0x0011", "0x0011", "0x0010"}))
        << r.out;
    std::string err = r.err;
    size_t at = err.find("Running as user \"root\"");
    if (at != std::string::npos)
        err.erase(at, err.find('\n', at) + 1 - at);
    EXPECT_EQ(err, "");
}

}  // namespace
