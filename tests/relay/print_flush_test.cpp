// When the relay's lines leave the print stream: before the relay waits, not after every
// pass; before every line on standard error, so that a shared output keeps its order;
// and the capture file still has every forwarded pass, whatever happens to the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/print.h"
#include "support/capture_records.h"
#include "support/relay.h"

namespace {

// Reads what `fd` has now into *text; false at its end.
bool takeAvailable(int fd, std::string *text) {
    char bytes[65536];
    for (;;) {
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n > 0) {
            text->append(bytes, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}

// Reads `fd` into *text until `needle` shows after `from`; false at the deadline or the
// end of the output.
bool readUntil(int fd, std::string *text, const std::string &needle, size_t from,
               int64_t deadline) {
    while (text->find(needle, from) == std::string::npos) {
        int64_t left = deadline - nowMs();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) < 0)
            return false;
        if (!takeAvailable(fd, text))
            return text->find(needle, from) != std::string::npos;
    }
    return true;
}

// A relay of one connection between sockets of the test, its standard output (and, when
// `shared`, its standard error) on the descriptor `out`, which the test reads.
struct Relay {
    Relay(const std::vector<std::string> &options, int out, bool shared) {
        qv.outFd = out;
        if (shared)
            qv.errFd = out;
        std::vector<std::string> once = options;
        once.insert(once.begin(), "-1");
        link.start(qv, once);
        link.connectThrough();
        listenFd = link.listenFd;
        daemon = link.daemon;
        terminal = link.terminal;
    }
    bool connected() const { return listenFd >= 0 && daemon >= 0 && terminal >= 0; }
    // Receives `count` forwarded bytes at the terminal server's end while the output is
    // read into *text; the time they were all in, or -1 at the deadline.
    int64_t forwardWhileReading(size_t count, int out, std::string *text, int64_t deadline) {
        size_t got = 0;
        while (got < count) {
            int64_t left = deadline - nowMs();
            pollfd p[2] = {{terminal, POLLIN, 0}, {out, POLLIN, 0}};
            if (left <= 0 || poll(p, 2, static_cast<int>(left)) < 0)
                return -1;
            if (p[1].revents != 0)
                takeAvailable(out, text);
            if (p[0].revents != 0) {
                char bytes[65536];
                ssize_t n = recv(terminal, bytes, sizeof bytes, MSG_DONTWAIT);
                if (n <= 0 && errno != EAGAIN)
                    return -1;
                if (n > 0)
                    got += static_cast<size_t>(n);
            }
        }
        return nowMs();
    }
    Process qv;
    SocketRelay link;  // closes the sockets at the end
    int listenFd = -1;
    int daemon = -1;
    int terminal = -1;
};

// A burst of Open Requests for port 0, ending with one for `lastPort`: 1001 packets of
// three bytes, which the relay takes in several receives, one pass each.
Bytes openRequests(int lastPort) {
    Bytes burst;
    for (int i = 0; i < 1000; i++) {
        for (unsigned char byte : {0xB0, 0x0A, 0x00})
            burst.push_back(byte);
    }
    for (int byte : {0xB0 | lastPort, 0x0A, 0x00})
        burst.push_back(static_cast<unsigned char>(byte));
    return burst;
}

TEST(PrintFlush, LastLineOfABurstShowsWhileTheConnectionIsIdle) {
    // Three bursts one after another, each sent once the last line of the one before has
    // been read: the timed flush comes at most once a second, so only a flush before the
    // relay waits shows each burst's last line within half a second of its forwarding.
    // The lines and objects held in front of the print stream go out with it.
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::string (*last)(int port);  // the whole output of the burst's last packet
    };
    const Case cases[] = {
        {"text",
         {},
         [](int port) {
             return "Client(" + std::to_string(port) +
                    ") Open Request\n\topenType=Immediate open\n";
         }},
        {"hex dumps",
         {"-x"},
         [](int port) {
             return "\topenType=Immediate open\n\tb" + std::to_string(port) + " 0a 00" +
                    std::string(43, ' ') + "...\n";
         }},
        {"JSON Lines",
         {"-j"},
         [](int port) {
             return "\"port\":" + std::to_string(port) +
                    ",\"module\":0,\"type\":\"Open Request\","
                    "\"fields\":{\"openType\":\"Immediate open\"}}\n";
         }},
    };
    for (const Case &c : cases) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        Relay relay(c.options, ends[1], false);
        close(ends[1]);
        ASSERT_TRUE(relay.connected()) << c.name;
        std::string printed;
        ASSERT_TRUE(readUntil(ends[0], &printed, "Connected to Server", 0, nowMs() + 5000))
            << c.name << ": " << printed;
        for (int port = 1; port <= 3; port++) {
            std::string what = std::string(c.name) + ", burst " + std::to_string(port);
            Bytes burst = openRequests(port);
            size_t from = printed.size();
            ASSERT_TRUE(sendAll(relay.daemon, burst)) << what;
            int64_t forwarded =
                relay.forwardWhileReading(burst.size(), ends[0], &printed, nowMs() + 10000);
            ASSERT_GE(forwarded, 0) << what << ": not forwarded";
            EXPECT_TRUE(readUntil(ends[0], &printed, c.last(port), from, forwarded + 500))
                << what << ": the last line was not shown within 500 ms, only "
                << printed.size() - from << " bytes";
        }
        shutdown(relay.daemon, SHUT_WR);
        shutdown(relay.terminal, SHUT_WR);
        EXPECT_EQ(relay.qv.wait(10000).status, 0) << c.name;
        close(ends[0]);
    }
}

// The program's own hex dump of `bytes`, the lines of a decode error's context.
std::string hexDump(const Bytes &bytes) {
    char *text = nullptr;
    size_t length = 0;
    FILE *file = open_memstream(&text, &length);
    printHexData(file, bytes.data(), static_cast<int>(bytes.size()));
    fclose(file);
    std::string dump(text, length);
    free(text);
    return dump;
}

// The main side of a pseudo-terminal in raw mode, so that it passes every byte as it
// was written; *follower receives the terminal side, for the program.
int rawPty(int *follower) {
    int main = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (main < 0 || grantpt(main) != 0 || unlockpt(main) != 0)
        return -1;
    *follower = open(ptsname(main), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (*follower < 0 || tcgetattr(*follower, &mode) != 0)
        return -1;
    cfmakeraw(&mode);
    tcsetattr(*follower, TCSANOW, &mode);
    fcntl(main, F_SETFL, O_NONBLOCK);
    return main;
}

TEST(PrintFlush, MessagesOnStandardErrorKeepTheirPlaceAmongTheLines) {
    // One send that the relay takes in two receives: 532 Open Requests and four module
    // selects fill the first 1600 bytes, the second begins with a module select beyond
    // the port table. Its message on standard error comes after the lines of the first
    // pass, on a shared pipe, where the print stream is buffered, as on a terminal.
    Bytes burst;
    for (int i = 0; i < 532; i++) {
        for (unsigned char byte : {0xB0, 0x0A, 0x00})
            burst.push_back(byte);
    }
    for (int i = 0; i < 4; i++)
        burst.push_back(0xF0);
    for (unsigned char byte : {0xF8, 0x40, 0xB1, 0x0A, 0x00})
        burst.push_back(byte);
    std::string expected =
        "Resolved hostname: 127.0.0.1\n"
        "Accepted client connection\n"
        "Client address 127.0.0.1 port P\n"
        "Connected to Server\n";
    for (int i = 0; i < 532; i++)
        expected += "Client(0) Open Request\n\topenType=Immediate open\n";
    expected +=
        "qvtrace: Client Module select above port 1024\n"
        "=== ERROR === Client Decode error\n"
        "qvtrace: Client Decode error\n"
        "\t---- Data before error ----\n" +
        hexDump(Bytes(burst.begin() + 1600 - 512, burst.begin() + 1600)) +
        "\t---- Data after error ----\n"
        "\tf8 40 b1 0a 00                                     .@...\n"
        "qvtrace: ======== Continuing Client in FAST mode ========\n"
        "Client shutdown received\n"
        "Server shutdown sent\n"
        "Server shutdown received\n"
        "Client shutdown sent\n"
        "Connection closed\n"
        "Exit after one connection\n";
    for (bool terminal : {false, true}) {
        const char *name = terminal ? "terminal" : "pipe";
        int reader = -1, writer = -1;
        if (terminal) {
            reader = rawPty(&writer);
            ASSERT_GE(reader, 0) << name;
        } else {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            reader = ends[0];
            writer = ends[1];
            fcntl(reader, F_SETFL, O_NONBLOCK);
        }
        Relay relay({}, writer, true);
        close(writer);
        ASSERT_TRUE(relay.connected()) << name;
        std::string printed;
        ASSERT_TRUE(readUntil(reader, &printed, "Connected to Server\n", 0, nowMs() + 5000))
            << name << ": " << printed;
        ASSERT_TRUE(sendAll(relay.daemon, burst)) << name;
        ASSERT_GE(relay.forwardWhileReading(burst.size(), reader, &printed, nowMs() + 10000), 0)
            << name;
        // One side after the other, so that the messages of the close come in one order.
        shutdown(relay.daemon, SHUT_WR);
        EXPECT_TRUE(receiveWithin(relay.terminal, 1, 5000).empty()) << name;
        shutdown(relay.terminal, SHUT_WR);
        readUntil(reader, &printed, "Exit after one connection\n", 0, nowMs() + 10000);
        EXPECT_EQ(relay.qv.wait(10000).status, 0) << name;
        EXPECT_EQ(maskClientPort(printed), expected) << name;
        close(reader);
    }
}

TEST(PrintFlush, KillRightAfterABurstLeavesEveryForwardedPassInTheCaptureFile) {
    // What the relay forwarded it had recorded and flushed first: a kill -9 as soon as
    // the burst is through loses none of it, with the lines printed or not.
    const std::vector<std::string> cases[] = {{}, {"-c"}};
    for (const std::vector<std::string> &extra : cases) {
        std::string name = extra.empty() ? "-o" : "-o -c";
        TempDir dir;
        std::string capture = dir.path("out.cap");
        std::vector<std::string> options = {"-o", capture};
        options.insert(options.end(), extra.begin(), extra.end());
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        Relay relay(options, devNull, false);
        close(devNull);
        ASSERT_TRUE(relay.connected()) << name;
        Bytes all;
        for (int port = 1; port <= 3; port++) {
            Bytes burst = openRequests(port);
            ASSERT_TRUE(sendAll(relay.daemon, burst)) << name;
            all.insert(all.end(), burst.begin(), burst.end());
        }
        EXPECT_EQ(receiveWithin(relay.terminal, all.size(), 10000), all) << name;
        relay.qv.signal(SIGKILL);
        EXPECT_EQ(relay.qv.wait(5000).status, 128 + SIGKILL) << name;
        Bytes recorded;
        for (const CaptureRecord &r : recordsWithCode(parseCapture(readBytes(capture)), {0xE8}))
            recorded.insert(recorded.end(), r.payload.begin(), r.payload.end());
        EXPECT_EQ(recorded.size(), all.size()) << name;
        EXPECT_TRUE(recorded == all) << name;
    }
}

}  // namespace
