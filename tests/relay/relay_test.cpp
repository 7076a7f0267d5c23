// The live relay, run as the built program between peer simulators (or sockets of the
// test) on 127.0.0.1: connection events, forwarding of whole packets, shutdown
// propagation, back-pressure, timers and signals.
#include "support/relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/json_lines.h"
#include "support/steps.h"
#include "support/waits.h"
#include "tools/loopback.h"

namespace {

const char *const OPENING =
    "Resolved hostname: 127.0.0.1\n"
    "Accepted client connection\n"
    "Client address 127.0.0.1 port P\n"
    "Connected to Server\n";

TEST(Relay, NameThatDoesNotResolveEndsBeforeAnySocket) {
    int listenPort = freePort();
    RunResult r =
        runQvtrace({"-1", "-l", std::to_string(listenPort), "no-such-host.invalid"}, "", 20000);
    EXPECT_EQ(r.status, 1);
    const std::string text = "Server Name (no-such-host.invalid) not found - ";
    ASSERT_EQ(r.err.rfind("qvtrace: " + text, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // Only the error: no "Resolved hostname", so the listening socket was never made.
    EXPECT_EQ(maskClientPort(r.out), "=== ERROR === " + r.err.substr(9));
}

TEST(Relay, FatalSocketErrors) {
    // Run with no descriptor open but the three standard ones and at most `files` of
    // them: the listening socket is descriptor 3, the port daemon's 4, the terminal
    // server's 5.
    static const struct {
        const char *name;
        int files;          // limit of open descriptors, 0 for none
        bool portInUse;     // the listen port is taken
        bool daemon;        // a port daemon connects
        bool accepted;      // and is accepted
        const char *error;  // %d: the listen port
    } cases[] = {
        {.name = "listen port in use",
         .files = 0,
         .portInUse = true,
         .daemon = false,
         .accepted = false,
         .error = "Could not bind to socket %d - Address already in use"},
        {.name = "no descriptor for the port daemon",
         .files = 4,
         .portInUse = false,
         .daemon = true,
         .accepted = false,
         .error = "Error in accept() - Too many open files"},
        {.name = "no descriptor towards the terminal server",
         .files = 5,
         .portInUse = false,
         .daemon = true,
         .accepted = true,
         .error = "Cannot obtain connect socket - Too many open files"},
    };
    for (const auto &c : cases) {
        int listenPort = 0;
        int taken = -1;
        if (c.portInUse) {
            taken = listenLoopback(&listenPort);
            ASSERT_GE(taken, 0);
        } else {
            listenPort = freePort();
        }
        // The leak checker of a sanitized build needs a descriptor of its own at exit,
        // which a limit this tight does not leave it.
        std::string limit = c.files > 0
                                ? "ulimit -n " + std::to_string(c.files) +
                                      "; export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                      "detect_leaks=0; "
                                : "";
        Process qv;
        qv.start(
            "/bin/bash", "bash",
            {"-c",
             "for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && "
             "eval \"exec $n>&-\"; done; " +
                 limit + "exec -a qvtrace \"$@\"",
             "bash", QVTRACE_PATH, "-p", "s", "-l", std::to_string(listenPort), "127.0.0.1", "1"});
        int daemon = -1;
        if (c.daemon) {
            daemon = connectWithin(listenPort, 5000);
            EXPECT_GE(daemon, 0) << c.name;
        }
        RunResult r = qv.wait(5000);
        char error[200];
        snprintf(error, sizeof error, c.error, listenPort);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "qvtrace: " + std::string(error) + "\n") << c.name;
        EXPECT_EQ(maskClientPort(r.out), std::string("Resolved hostname: 127.0.0.1\n") +
                                             (c.accepted ? "Accepted client connection\n"
                                                           "Client address 127.0.0.1 port P\n"
                                                         : "") +
                                             "=== ERROR === " + error + "\n")
            << c.name;
        if (daemon >= 0)
            close(daemon);
        if (taken >= 0)
            close(taken);
    }
}

TEST(Relay, CleanCloseFromEitherSide) {
    static const struct {
        const char *name;
        const char *serverScript;
        const char *clientScript;
        const char *events;
    } cases[] = {
        {"port daemon closes first", "expect 00 61\nsend 10 62 63\nexpectclose\nshutdown\n",
         "send 00 61\nexpect 10 62 63\nshutdown\nexpectclose\n",
         "Client shutdown received\nServer shutdown sent\n"
         "Server shutdown received\nClient shutdown sent\n"},
        {"terminal server closes first", "expect 00 61\nsend 10 62 63\nshutdown\nexpectclose\n",
         "send 00 61\nexpect 10 62 63\nexpectclose\nshutdown\n",
         "Server shutdown received\nClient shutdown sent\n"
         "Client shutdown received\nServer shutdown sent\n"},
    };
    for (const auto &c : cases) {
        RunResult r = relayOnce({"-p", "s", "-v"}, c.serverScript, c.clientScript);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(maskClientPort(r.out), std::string(OPENING) + c.events +
                                             "Connection closed\nExit after one connection\n")
            << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(Relay, PacketInSeveralReceivesIsForwardedWholeInOneSend) {
    // The first receive holds half of a 8-byte data packet; the second completes it and
    // holds a whole 2-byte packet as well: both go in one send, once complete. The port
    // daemon's pause splits the packet over two receives (and outlasts the terminal
    // server's 250 ms in which nothing may arrive); it waits for nothing.
    RunResult r = relayOnce({"-p", "s", "-v"},
                            "expectnothing 250\n"
                            "expectchunk 90 00 05 01 02 03 04 05 00 61\n"
                            "expectclose\nshutdown\n",
                            "send 90 00 05 01\nsleep 1000\nsend 02 03 04 05 00 61\n"
                            "shutdown\nexpectclose\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskClientPort(r.out), std::string(OPENING) +
                                         "Client shutdown received\nServer shutdown sent\n"
                                         "Server shutdown received\nClient shutdown sent\n"
                                         "Connection closed\nExit after one connection\n");
}

TEST(Relay, JsonLinesInCaptureMode) {
    RunResult r = relayOnce({"-j", "-x", "-p", "sd", "-v"},
                            "expect 00 61\nsend 10 62 63\nexpectclose\nshutdown\n",
                            "send 00 61\nexpect 10 62 63\nshutdown\nexpectclose\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(jsonLinesProblem(r.out), "");
    // No offset outside replay; the packets carry their bytes under -x.
    EXPECT_EQ(jq("[.kind, .offset, .n, .from, .port, .type, .fields, .bytes, .text]",
                 maskClientPort(r.out)),
              "[\"status\",null,null,null,null,null,null,null,\"Resolved hostname: 127.0.0.1\"]\n"
              "[\"status\",null,null,null,null,null,null,null,\"Accepted client connection\"]\n"
              "[\"status\",null,null,null,null,null,null,null,"
              "\"Client address 127.0.0.1 port P\"]\n"
              "[\"status\",null,null,null,null,null,null,null,\"Connected to Server\"]\n"
              "[\"packet\",null,0,\"client\",0,\"WRITE data\",{\"count\":1,\"TIN\":1,"
              "\"txBytes\":1},\"0061\",null]\n"
              "[\"packet\",null,1,\"server\",0,\"READ data\",{\"count\":2,\"RIN\":2,"
              "\"rxAvail\":-2},\"106263\",null]\n"
              "[\"status\",null,null,null,null,null,null,null,\"Client shutdown received\"]\n"
              "[\"status\",null,null,null,null,null,null,null,\"Server shutdown sent\"]\n"
              "[\"status\",null,null,null,null,null,null,null,\"Server shutdown received\"]\n"
              "[\"status\",null,null,null,null,null,null,null,\"Client shutdown sent\"]\n"
              "[\"status\",null,null,null,null,null,null,null,\"Connection closed\"]\n"
              "[\"status\",null,null,null,null,null,null,null,\"Exit after one connection\"]\n");
    // The time is the wall clock of the run, in UTC with milliseconds.
    std::string times =
        jq("select(.time | test(\"^20[0-9][0-9]-[01][0-9]-[0-3][0-9]T"
           "[0-2][0-9]:[0-5][0-9]:[0-6][0-9][.][0-9]{3}Z$\") | not)",
           r.out);
    EXPECT_EQ(times, "");
}

TEST(Relay, PartialPacketAtCloseIsCountedAndNeverForwarded) {
    static const struct {
        const char *name;
        const char *serverScript;
        const char *clientScript;
        const char *events;
    } cases[] = {
        {"port daemon leaves 2 of 5 bytes", "expect 00 61\nexpectclose\nshutdown\n",
         "send 00 61 30 41\nshutdown\nexpectclose\n",
         "Client shutdown received - 2 bytes remain\n"
         "Server shutdown sent with 2 partial packet bytes\n"
         "Server shutdown received\nClient shutdown sent\n"},
        {"terminal server leaves 3 of 4 bytes", "send 20 41 42\nshutdown\nexpectclose\n",
         "expectclose\nshutdown\n",
         "Server shutdown received - 3 bytes remain\n"
         "Client shutdown sent with 3 partial packet bytes\n"
         "Client shutdown received\nServer shutdown sent\n"},
    };
    for (const auto &c : cases) {
        RunResult r = relayOnce({"-p", "s", "-v"}, c.serverScript, c.clientScript);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(maskClientPort(r.out), std::string(OPENING) + c.events +
                                             "Connection closed\nExit after one connection\n")
            << c.name;
    }
}

TEST(Relay, SlowReaderFillsTheBufferWithoutLosingAByte) {
    // The sink holds small socket buffers and starts reading only after 1.5 s, so the
    // relay's buffer fills to its limit and the sender is held back; every byte is
    // checked on arrival. The sink's pause is the hold-up the test measures, not a wait.
    static const struct {
        const char *name;
        const char *option;
        const char *send;
        const char *expect;
    } cases[] = {
        {"raw bytes passed on in fast mode", "-f", "fill 3000000", "expectfill 3000000"},
        // 3000 data packets of 1027 bytes, decoded and forwarded whole.
        {"decoded packets", "-v", "fillpkt 3081000", "expectfillpkt 3081000"},
    };
    for (const auto &c : cases) {
        PeerRelay relay;
        ASSERT_TRUE(relay.startServer(
            "sleep 1500\n" + std::string(c.expect) + "\nexpectclose\nshutdown\n", {"-b", "4096"}));
        relay.startRelay({"-1", c.option, "-p", "s"});
        int64_t start = nowMs();
        relay.startClient(std::string(c.send) + "\nshutdown\nexpectclose\n", {"-b", "4096", "-v"});
        EXPECT_TRUE(relay.client.waitForOutput(c.send, 20000)) << c.name;
        EXPECT_GE(nowMs() - start, 1000) << c.name << ": the sender was never held back";
        relay.finish(20000);
        const RunResult &r = relay.qvResult;
        EXPECT_EQ(relay.clientResult.status, 0) << c.name << ": " << relay.clientResult.err;
        EXPECT_EQ(relay.serverResult.status, 0) << c.name << ": " << relay.serverResult.err;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(maskClientPort(r.out), std::string(OPENING) +
                                             "Client shutdown received\nServer shutdown sent\n"
                                             "Server shutdown received\nClient shutdown sent\n"
                                             "Connection closed\nExit after one connection\n")
            << c.name;
    }
}

TEST(Relay, ReadErrorOnOneSideStillLetsTheConnectionEnd) {
    // The terminal server resets its connection (closing it with bytes unread); what the
    // port daemon sends can then go nowhere: it is decoded and dropped, and the daemon's
    // close still ends the connection.
    static const struct {
        const char *name;
        bool fullFirst;  // else one packet each is read and unread
        size_t total;    // bytes the daemon sends in all after its first packet
    } cases[] = {
        // The daemon then sends far more than the relay can buffer.
        {"reset, then a flood", false, 400002},
        // The terminal server reads nothing: the relay's buffer of the daemon's bytes is
        // full and no longer read when the reset comes.
        {"a full buffer, then the reset", true, 8000000},
    };
    for (const auto &c : cases) {
        SocketRelay link;
        link.bufferBytes = 4096;
        Process qv;
        ASSERT_NO_FATAL_FAILURE(link.start(qv, {"-1", "-p", "s", "-f"}));
        ASSERT_NO_FATAL_FAILURE(link.connectThrough());
        size_t sent = 0;
        if (!c.fullFirst) {
            passes(link.daemon, link.terminal, "00 61");
            ASSERT_TRUE(sendAll(link.daemon, hexBytes("00 62")));
            sent = 2;
            ASSERT_TRUE(waitUntil([&] { return unreadBytes(link.terminal) == 2; })) << c.name;
        } else {
            // Sent until the daemon's socket takes no more while the relay sleeps with
            // bytes of the daemon waiting in its socket: it no longer reads them.
            const int relaySide = boundPort(link.daemon);
            const Bytes block(4096, 0x55);
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (ssize_t n; (n = send(link.daemon, block.data(), block.size(),
                                              MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
                        sent += static_cast<size_t>(n);
                    if (!idleInWait(qv.pid))
                        return false;
                    for (const TcpEntry &e : tcpTable()) {
                        if (e.localPort == link.listenPort && e.remotePort == relaySide)
                            return e.rxQueue > 0;
                    }
                    return false;
                },
                20000))
                << c.name << ": the relay went on reading";
        }
        close(link.terminal);  // with bytes unread: a reset
        link.terminal = -1;
        ASSERT_TRUE(qv.waitForOutput("Server read error", 5000, true)) << c.name;
        // The rest goes through a buffer of the usual size: the small one was for the
        // filling only, and would make the flood slow.
        const int bigBuffer = 1 << 20;
        setsockopt(link.daemon, SOL_SOCKET, SO_SNDBUF, &bigBuffer, sizeof bigBuffer);
        const timeval limit = {10, 0};  // a relay that no longer reads fails the send
        setsockopt(link.daemon, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ASSERT_TRUE(sendAll(link.daemon, Bytes(c.total - sent, 0x55))) << c.name;
        shutdown(link.daemon, SHUT_WR);
        EXPECT_TRUE(closedWithin(link.daemon, 5000)) << c.name;
        RunResult r = qv.wait(10000);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(maskClientPort(r.out),
                  std::string(OPENING) +
                      "=== ERROR === Server read error - Connection reset by peer\n"
                      "Client shutdown sent\nClient shutdown received\n"
                      "Connection closed\nExit after one connection\n")
            << c.name;
        EXPECT_EQ(r.err, "qvtrace: Server read error - Connection reset by peer\n") << c.name;
    }
}

TEST(Relay, SendTowardsAClosedSideIsAWriteErrorThatDropsTheRest) {
    // The terminal server closes at once. The first packet after that reaches its
    // host, which answers with a reset; the next send fails with a broken pipe, which
    // must not end the program: the rest of the daemon's bytes are dropped, it is no
    // longer read, and the terminal server's side is shut down (which fails as well).
    SocketRelay link;
    Process qv;
    ASSERT_NO_FATAL_FAILURE(link.start(qv, {"-1", "-p", "s", "-f"}));
    ASSERT_NO_FATAL_FAILURE(link.connectThrough());
    passes(link.daemon, link.terminal, "00 61");
    const int relaySide = peerPort(link.terminal);
    ASSERT_GT(relaySide, 0);
    close(link.terminal);
    link.terminal = -1;
    ASSERT_TRUE(closedWithin(link.daemon, 5000)) << "the close was not passed on";
    ASSERT_TRUE(sendAll(link.daemon, hexBytes("00 62")));
    // The reset has come back once the relay's socket towards the server is gone.
    ASSERT_TRUE(waitUntil([&] {
        for (const TcpEntry &e : tcpTable()) {
            if (e.localPort == relaySide && e.remotePort == link.serverPort)
                return false;
        }
        return true;
    })) << "no reset from the closed side";
    ASSERT_TRUE(sendAll(link.daemon, hexBytes("00 63")));
    // Taken by the relay, which has tried to pass it on.
    ASSERT_TRUE(waitUntil([&] {
        return unacknowledgedBytes(link.daemon) == 0 && (!qv.running() || idleInWait(qv.pid));
    }));
    shutdown(link.daemon, SHUT_WR);
    RunResult r = qv.wait(10000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskClientPort(r.out),
              std::string(OPENING) +
                  "Server shutdown received\nClient shutdown sent\n"
                  "qvtrace: Client write error - Broken pipe\n"
                  "qvtrace: Server shutdown error - Transport endpoint is not connected\n"
                  "Connection closed\nExit after one connection\n");
    EXPECT_EQ(r.err, "");
}

TEST(Relay, RefusedConnectEndsOnlyThatConnection) {
    // Nothing listens on the server port at first: the first port daemon is dropped and
    // a reset record follows; the second one is served once the server runs.
    TempDir dir;
    Process qv, first, second, server;
    int listenPort = freePort();
    int serverPort = freePort();
    std::string capture = dir.path("out.cap");
    startQvtrace(qv, relayArgs(listenPort, serverPort, {"-c", "-p", "s", "-v", "-o", capture}));
    startClientPeer(first, dir, listenPort, "expectclose\n");
    EXPECT_EQ(first.wait(10000).status, 0) << first.errSoFar();

    std::string serverScript = dir.path("server.txt");
    writeFile(serverScript, "expect 00 61\nexpectclose\nshutdown\n");
    server.start(QVPEERSIM_PATH, "qvpeersim", {"-l", std::to_string(serverPort), serverScript});
    ASSERT_TRUE(server.waitForOutput("listening", 5000));
    startClientPeer(second, dir, listenPort, "send 00 61\nshutdown\nexpectclose\n");
    EXPECT_EQ(second.wait(10000).status, 0) << second.errSoFar();
    EXPECT_EQ(server.wait(10000).status, 0) << server.errSoFar();
    // The print stream is flushed before every accept, after the reset record of the
    // connection that ended.
    EXPECT_TRUE(qv.waitForOutput("Client shutdown sent\nConnection closed\n", 5000));
    qv.signal(SIGINT);
    RunResult r = qv.wait(5000);

    const std::string serverAt = "127.0.0.1:" + std::to_string(serverPort);
    const std::string refused = "Cannot connect to server " + serverAt + " - Connection refused";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "qvtrace: " + refused + "\n");
    // With a capture file and -c the version status of the file is printed first.
    EXPECT_EQ(maskClientPort(r.out),
              "Created by qvtrace $Revision: 1.22 $ $Date: 2001/10/31 14:04:54 $\n"
              "Resolved hostname: 127.0.0.1\nAccepted client connection\n"
              "Client address 127.0.0.1 port P\n"
              "=== ERROR === " +
                  refused + "\nConnection closed\n" +
                  "Accepted client connection\nClient address 127.0.0.1 port P\n"
                  "Connected to Server\n"
                  "Client shutdown received\nServer shutdown sent\n"
                  "Server shutdown received\nClient shutdown sent\n"
                  "Connection closed\nExited on interrupt: 2\n");

    // One reset at the opening of the file and one after each connection.
    std::vector<int> resets;
    std::vector<CaptureRecord> records = parseCapture(readBytes(capture));
    for (size_t i = 0; i < records.size(); i++) {
        if (records[i].code == 0xE7)
            resets.push_back(static_cast<int>(i));
    }
    ASSERT_EQ(resets.size(), 3u);
    bool dataInSecond = false;
    for (int i = resets[1] + 1; i < resets[2]; i++) {
        if (records[i].code == 0xE8 && records[i].payload == hexBytes("00 61"))
            dataInSecond = true;
    }
    EXPECT_TRUE(dataInSecond) << "the second connection's client packet is not recorded: "
                              << describeRecords(records);
}

TEST(Relay, RefusedConnectWithOnce) {
    int listenPort = freePort();
    int serverPort = freePort();
    TempDir dir;
    Process qv, first;
    startQvtrace(qv, relayArgs(listenPort, serverPort, {"-1", "-p", "s"}));
    startClientPeer(first, dir, listenPort, "expectclose\n");
    EXPECT_EQ(first.wait(10000).status, 0) << first.errSoFar();
    RunResult r = qv.wait(10000);
    const std::string serverAt = "127.0.0.1:" + std::to_string(serverPort);
    const std::string refused = "Cannot connect to server " + serverAt + " - Connection refused";
    // The one connection was never relayed: the run failed, after the same messages.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(maskClientPort(r.out),
              "Resolved hostname: 127.0.0.1\nAccepted client connection\n"
              "Client address 127.0.0.1 port P\n"
              "=== ERROR === " +
                  refused + "\nConnection closed\nExit after one connection\n");
    EXPECT_EQ(r.err, "qvtrace: " + refused + "\n");
}

TEST(Relay, SecondPortDaemonIsRefusedUnderOnce) {
    SocketRelay link;
    Process qv;
    ASSERT_NO_FATAL_FAILURE(link.start(qv, {"-1", "-p", "s", "-v"}));
    ASSERT_NO_FATAL_FAILURE(link.connectThrough());
    passes(link.daemon, link.terminal, "00 61");
    int fd = connectWithin(link.listenPort, 0);
    EXPECT_EQ(fd, -1) << "a second port daemon was let in";
    if (fd >= 0)
        close(fd);
    shutdown(link.daemon, SHUT_WR);
    EXPECT_TRUE(closedWithin(link.terminal, 5000));
    shutdown(link.terminal, SHUT_WR);
    EXPECT_TRUE(closedWithin(link.daemon, 5000));
    EXPECT_EQ(qv.wait(10000).status, 0);
}

TEST(Relay, ProgressLineShowsTheLastCount) {
    // Twenty packets 10 ms apart (the pauses pace the packets), then the close once the
    // count of all twenty is shown.
    SocketRelay link;
    Process qv;
    int64_t started = nowMs();
    ASSERT_NO_FATAL_FAILURE(link.start(qv, {"-1", "-p", "s", "-m", "-v"}));
    ASSERT_NO_FATAL_FAILURE(link.connectThrough());
    for (int i = 0; i < 20; i++) {
        if (i > 0)
            pause(10);
        passes(link.daemon, link.terminal, "00 61");
    }
    // The count of the twenty packets appears before the close.
    EXPECT_TRUE(qv.waitForOutput("\r  20  \r", 5000, true)) << qv.errSoFar();
    shutdown(link.daemon, SHUT_WR);
    EXPECT_TRUE(closedWithin(link.terminal, 5000));
    shutdown(link.terminal, SHUT_WR);
    EXPECT_TRUE(closedWithin(link.daemon, 5000));
    RunResult r = qv.wait(10000);
    int64_t took = nowMs() - started;
    EXPECT_EQ(r.status, 0);
    // Each progress line stands alone between carriage returns, and the last one shows
    // the count of the twenty packets.
    const std::string last = "\r  20  \r";
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    std::string rest = r.err;
    int lines = 0, count = -1;
    while (!rest.empty()) {
        ASSERT_EQ(rest.substr(0, 3), "\r  ") << r.err;
        size_t end = rest.find("  \r", 3);
        ASSERT_NE(end, std::string::npos) << r.err;
        int shown = atoi(rest.c_str() + 3);
        EXPECT_GT(shown, count) << "a line for a count that did not change: " << r.err;
        count = shown;
        rest = rest.substr(end + 3);
        lines++;
    }
    // At most one line every 250 ms of the whole run, however slowly it went, and far
    // fewer than the twenty packets.
    EXPECT_LE(lines, 1 + took / 250) << r.err;
}

TEST(Relay, OutputIsFlushedAfterAQuietSecondAndAHalf) {
    // A status line sits in the capture file's buffer until the timed flush; the print
    // stream has it out before the relay waits.
    TempDir dir;
    SocketRelay link;
    Process qv;
    std::string capture = dir.path("out.cap");
    ASSERT_NO_FATAL_FAILURE(link.start(qv, {"-1", "-c", "-p", "s", "-o", capture}));
    ASSERT_NO_FATAL_FAILURE(link.connectThrough());
    int64_t connected = nowMs();
    const std::string line = "Connected to Server";
    auto inCapture = [&] { return readFile(capture).find(line) != std::string::npos; };
    EXPECT_TRUE(qv.waitForOutput(line + "\n", 600))
        << "the print stream was not flushed before the wait";
    EXPECT_LT(nowMs() - connected, 800);
    EXPECT_FALSE(inCapture()) << "the capture file was flushed before the timer";
    ASSERT_TRUE(waitUntil(inCapture, 3000)) << "the capture file was not flushed by the timer";
    int64_t flushed = nowMs() - connected;
    EXPECT_GE(flushed, 900) << "the capture file was flushed before the timer";
    EXPECT_LE(flushed, 3000);
    shutdown(link.daemon, SHUT_WR);
    EXPECT_TRUE(closedWithin(link.terminal, 5000));
    shutdown(link.terminal, SHUT_WR);
    EXPECT_TRUE(closedWithin(link.daemon, 5000));
    EXPECT_EQ(qv.wait(10000).status, 0);
}

TEST(Relay, InterruptWhileWaitingEndsCleanly) {
    static const struct {
        const char *name;
        bool connected;  // waiting in the relay loop, else waiting for a port daemon
        int signal;
    } cases[] = {
        {"SIGINT in the relay loop", true, SIGINT},
        {"SIGTERM in the relay loop", true, SIGTERM},
        {"SIGHUP in the relay loop", true, SIGHUP},
        {"SIGINT waiting for a port daemon", false, SIGINT},
        {"SIGTERM waiting for a port daemon", false, SIGTERM},
    };
    for (const auto &c : cases) {
        TempDir dir;
        Process server, client, qv;
        int serverPort = startServerPeer(server, dir, c.connected ? "expectclose\n" : "", {"-v"});
        ASSERT_GT(serverPort, 0);
        int listenPort = freePort();
        startQvtrace(qv, relayArgs(listenPort, serverPort, {"-p", "s"}));
        if (c.connected) {
            startClientPeer(client, dir, listenPort, "expectclose\n");
            ASSERT_TRUE(server.waitForOutput("accepted", 10000)) << c.name;
        } else {
            // The print stream is flushed before every accept.
            ASSERT_TRUE(qv.waitForOutput("Resolved hostname", 10000)) << c.name;
        }
        ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); })) << c.name << ": no wait";
        int64_t sent = nowMs();
        qv.signal(c.signal);
        RunResult r = qv.wait(5000);
        EXPECT_LT(nowMs() - sent, 1000) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        std::string opening = c.connected ? OPENING : "Resolved hostname: 127.0.0.1\n";
        EXPECT_EQ(maskClientPort(r.out),
                  opening + "Exited on interrupt: " + std::to_string(c.signal) + "\n")
            << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        if (c.connected) {
            EXPECT_EQ(client.wait(5000).status, 0) << c.name << ": " << client.errSoFar();
            EXPECT_EQ(server.wait(5000).status, 0) << c.name << ": " << server.errSoFar();
        }
    }
}

TEST(Relay, InterruptWhileConnectingEndsAtOnce) {
    // A terminal server whose queue of connections is full answers no further connect,
    // which then goes on for minutes; an interrupt must not wait for its outcome.
    int full = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(bindLoopback(full, 0));
    ASSERT_EQ(listen(full, 0), 0);
    int serverPort = boundPort(full);
    std::vector<int> queued;
    for (int i = 0; i < 4; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connectLoopback(fd, serverPort);
        queued.push_back(fd);
    }
    // The queue is full once it holds the one connection that a backlog of 0 lets in.
    ASSERT_TRUE(waitUntil([&] {
        for (const TcpEntry &e : tcpTable()) {
            if (e.localPort == serverPort && e.state == 0x0A)
                return e.rxQueue >= 1;
        }
        return false;
    }));
    int listenPort = freePort();
    Process qv;
    startQvtrace(qv, relayArgs(listenPort, serverPort, {"-p", "s"}));
    int daemon = connectWithin(listenPort, 5000);
    EXPECT_GE(daemon, 0);
    // The program holds its third socket, the one towards the terminal server, once it
    // has accepted the daemon; the connect on it follows at once.
    EXPECT_TRUE(waitUntil([&] { return socketsHeld(qv.pid) >= 3; }))
        << "the port daemon was never accepted";
    EXPECT_TRUE(waitUntil([&] { return sleepsInCall(qv.pid, SYS_connect); }))
        << "the connect does not wait";
    int64_t sent = nowMs();
    qv.signal(SIGINT);
    RunResult r = qv.wait(5000);
    EXPECT_LT(nowMs() - sent, 1000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskClientPort(r.out),
              "Resolved hostname: 127.0.0.1\nAccepted client connection\n"
              "Client address 127.0.0.1 port P\nExited on interrupt: 2\n");
    EXPECT_EQ(r.err, "");
    if (daemon >= 0)
        close(daemon);
    for (int fd : queued)
        close(fd);
    close(full);
}

TEST(Relay, CollectionSignalsWhileWaitingOnlySwitchCollection) {
    // Started with collection off, which a SIGABRT while waiting for the port daemon
    // leaves off: SIGTRAP, sent while the relay waits, switches it on for the second
    // packet and SIGABRT off again for the third; the waits go on. Each switch shows as a
    // status line in front of the first packet it applies to; the -q at the start and
    // the SIGABRT that changed nothing show none.
    int serverPort = 0;
    int listenFd = listenLoopback(&serverPort);
    ASSERT_GE(listenFd, 0);
    int listenPort = freePort();
    Process qv;
    startQvtrace(qv, relayArgs(listenPort, serverPort, {"-1", "-q", "-v", "-p", "sd"}));
    ASSERT_TRUE(qv.waitForOutput("Resolved hostname", 10000));
    ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); }));
    qv.signal(SIGABRT);
    ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); })) << "the signal was not taken";
    int daemon = connectWithin(listenPort, 5000);
    ASSERT_GE(daemon, 0);
    int terminal = acceptWithin(listenFd, 5000);
    ASSERT_GE(terminal, 0);
    const int signals[] = {0, SIGTRAP, SIGABRT};
    const Bytes packets[] = {hexBytes("00 61"), hexBytes("00 62"), hexBytes("00 63")};
    for (int i = 0; i < 3; i++) {
        if (signals[i] != 0) {
            ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); })) << i;
            qv.signal(signals[i]);
            ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); })) << i << ": not taken";
        }
        ASSERT_TRUE(sendAll(daemon, packets[i]));
        EXPECT_EQ(receiveWithin(terminal, 2, 5000), packets[i]) << i;
    }
    shutdown(daemon, SHUT_WR);
    EXPECT_TRUE(closedWithin(terminal, 5000));  // the close, passed on
    shutdown(terminal, SHUT_WR);
    RunResult r = qv.wait(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskClientPort(r.out),
              std::string(OPENING) + "Data collection started\n" +
                  "Client(0) WRITE data count=1     TIN=2      txBytes=2   \n"
                  "Data collection stopped\n"
                  "Client shutdown received\nServer shutdown sent\n"
                  "Server shutdown received\nClient shutdown sent\n"
                  "Connection closed\nExit after one connection\n");
    close(daemon);
    close(terminal);
    close(listenFd);
}

TEST(Relay, DelayEstimateOfEachReceive) {
    // Three 9-byte packets in one receive, then one more 100 ms later, the link idle
    // in between. The port daemon's pauses make that gap and keep its close out of the
    // last receive; they wait for nothing.
    const std::string three =
        "70 01 02 03 04 05 06 07 08 71 01 02 03 04 05 06 07 08 "
        "72 01 02 03 04 05 06 07 08";
    const std::string one = "73 01 02 03 04 05 06 07 08";
    static const struct {
        const char *name;
        const char *pacing;
        const char *first;   // the delay of the three
        const char *second;  // the delay of the last one
    } cases[] = {
        // (27 + 46) / 7; then the 10 ms have drained and (9 + 46) / 7 is added.
        {"backlog form", nullptr, "  0.010 ", "  0.007 "},
        // The link is idle at each arrival: 27 / 7, then 9 / 7; no header.
        {"simulated form", "-d", "  0.003 ", "  0.001 "},
    };
    for (const auto &c : cases) {
        std::vector<std::string> options = {"-p", "d", "-v", "-t", "s"};
        if (c.pacing != nullptr)
            options.push_back(c.pacing);
        RunResult r = relayOnce(
            options, "expect " + three + "\nexpect " + one + "\nexpectclose\nshutdown\n",
            "send " + three + "\nsleep 100\nsend " + one + "\nsleep 100\nshutdown\nexpectclose\n");
        EXPECT_EQ(r.status, 0) << c.name;
        std::string lines;
        for (int p = 0; p < 4; p++) {
            lines += std::string(p < 3 ? c.first : c.second) + "Client(" + std::to_string(p) +
                     ") WRITE data count=8     TIN=8      txBytes=8   \n";
        }
        EXPECT_EQ(maskClientPort(r.out), lines) << c.name;
    }
}

TEST(Relay, PacingHoldsEachChunkUntilTheLinkCouldCarryIt) {
    int serverPort = 0;
    int listenFd = listenLoopback(&serverPort);
    ASSERT_GE(listenFd, 0);
    int listenPort = freePort();
    Process qv;
    startQvtrace(qv, relayArgs(listenPort, serverPort, {"-1", "-d", "-f", "-p", "s"}));
    int daemon = connectWithin(listenPort, 5000);
    ASSERT_GE(daemon, 0) << qv.errSoFar();
    int terminal = acceptWithin(listenFd, 5000);
    ASSERT_GE(terminal, 0);
    // The link is idle for a while: no credit builds up. The pause is the idle spell
    // the test is about, not a wait for anything.
    pause(100);
    Bytes chunk(100, 0x55);
    int64_t sent = nowMs();
    ASSERT_TRUE(sendAll(daemon, chunk));
    Bytes got = receiveWithin(terminal, 100, 5000);
    int64_t took = nowMs() - sent;
    EXPECT_EQ(got, chunk);
    EXPECT_GE(took, 21) << "released before the link could carry it";
    EXPECT_LT(took, 1000);

    // After an idle spell, two 700-byte chunks 50 ms apart: the first may go 107 ms after
    // it arrived ((700 + 46) / 7 ms on the link) and moves the link clock on by 106 ms;
    // the second, waiting meanwhile, only once the link has carried it after the first,
    // 213 ms after the first arrived (less up to a millisecond for each reading of the
    // clock in whole milliseconds).
    pause(100);  // the idle spell
    const Bytes first(700, 0x31), second(700, 0x32);
    sent = nowMs();
    ASSERT_TRUE(sendAll(daemon, first));
    pause(50);  // the chunks' spacing
    ASSERT_TRUE(sendAll(daemon, second));
    EXPECT_EQ(receiveWithin(terminal, 700, 5000), first);
    EXPECT_GE(nowMs() - sent, 106) << "the first chunk was released early";
    EXPECT_EQ(receiveWithin(terminal, 700, 5000), second);
    took = nowMs() - sent;
    EXPECT_GE(took, 211) << "the link clock did not move on with the first chunk";
    EXPECT_LT(took, 2000);
    shutdown(daemon, SHUT_WR);
    shutdown(terminal, SHUT_WR);
    EXPECT_EQ(qv.wait(5000).status, 0);
    close(daemon);
    close(terminal);
    close(listenFd);
}

// Starts build/qvtrace with standard output and error on a pipe that is never read;
// *pipeEnd receives the pipe's read end, which keeps the pipe open.
pid_t startWithUnreadOutput(const std::vector<std::string> &args, int *pipeEnd) {
    int ends[2];
    if (pipe(ends) < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("qvtrace"));
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(QVTRACE_PATH, argv.data());
        _exit(127);
    }
    close(ends[1]);
    *pipeEnd = ends[0];
    return pid;
}

TEST(Relay, TerminationSignalStopsWhileTheOutputIsNotRead) {
    // The hex dumps of the packets fill a pipe that nobody reads, so the relay is stuck
    // in a write to it. The signal still ends the run at once with status 0, and the
    // capture file gets what was pending and the final status record.
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int signal : signals) {
        std::string name = "signal " + std::to_string(signal);
        TempDir dir;
        int serverPort = 0;
        int listenFd = listenLoopback(&serverPort);
        ASSERT_GE(listenFd, 0);
        int listenPort = freePort();
        std::string cap = dir.path("cap");
        int unread = -1;
        pid_t qv = startWithUnreadOutput(
            relayArgs(listenPort, serverPort, {"-1", "-x", "-o", cap, "-c"}), &unread);
        ASSERT_GT(qv, 0) << name;
        int daemon = connectWithin(listenPort, 5000);
        int terminal = acceptWithin(listenFd, 5000);
        ASSERT_GE(daemon, 0) << name;
        ASSERT_GE(terminal, 0) << name;
        // 1027-byte data packets for a port that is not open: each dumps about 5 kB of
        // hex and reports its protocol errors on both outputs.
        Bytes packet = hexBytes("90 04 00");
        packet.resize(1027, 0x55);
        Bytes burst;
        for (int i = 0; i < 100; i++)
            burst.insert(burst.end(), packet.begin(), packet.end());
        ASSERT_TRUE(sendAll(daemon, burst)) << name;
        // Stuck once the program sleeps in a write to the pipe (its standard output or
        // error), which holds what it could take.
        ASSERT_TRUE(waitUntil([&] {
            return unreadBytes(unread) > 0 && (sleepsInCall(qv, SYS_write, STDOUT_FILENO) ||
                                               sleepsInCall(qv, SYS_write, STDERR_FILENO));
        })) << name
            << ": the output never filled the pipe";
        EXPECT_EQ(waitpid(qv, nullptr, WNOHANG), 0) << name << ": ended before the signal";
        int64_t sent = nowMs();
        kill(qv, signal);
        EXPECT_EQ(waitExit(qv, 5000), 0) << name;
        EXPECT_LT(nowMs() - sent, 2000) << name;
        std::vector<CaptureRecord> records = parseCapture(readBytes(cap));
        ASSERT_FALSE(records.empty()) << name;
        const CaptureRecord &last = records.back();
        EXPECT_EQ(last.code, 0xE2) << name;
        std::string text(last.payload.begin(), last.payload.end());
        EXPECT_EQ(text, "Exited on interrupt: " + std::to_string(signal)) << name;
        // What was recorded is a whole number of the packets sent.
        size_t recorded = 0;
        for (const CaptureRecord &r : recordsWithCode(records, {0xE8}))
            recorded += r.payload.size();
        EXPECT_GT(recorded, 0u) << name;
        EXPECT_EQ(recorded % packet.size(), 0u) << name;
        close(unread);
        close(daemon);
        close(terminal);
        close(listenFd);
    }
}

}  // namespace
