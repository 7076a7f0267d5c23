// The print stream as the built program writes it when its reader has gone (a closed
// pipe, as "| head" leaves it) or it cannot take bytes (/dev/full): printing stops, the
// other outputs go on, and the exit status says whether a fault happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/relay.h"
#include "support/waits.h"

namespace {

enum Sink { CLOSED_PIPE, FULL_DEVICE };

// A descriptor for standard output or error: the write end of a pipe whose read end is
// closed, or /dev/full.
int sinkFd(Sink sink) {
    if (sink == FULL_DEVICE)
        return open("/dev/full", O_WRONLY);
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    return ends[1];
}

const char *const FULL_ERROR = "qvtrace: Error writing print output - No space left on device\n";

// One session: a client data packet of port 2 ("abc") and a status.
Bytes session() {
    return CaptureBuilder()
        .header(START, 0)
        .reset(1)
        .data(true, 10, hexBytes("82 03 61 62 63"))
        .message(0xE2, 20, "after")
        .bytes;
}

// The records the replay of session() copies into a capture file, after the opening
// ones, with `last` at the end.
void expectCopied(const std::string &path, const std::string &last, const std::string &what) {
    std::vector<CaptureRecord> records = parseCapture(readBytes(path));
    ASSERT_GE(records.size(), 3u) << what;
    records.erase(records.begin(), records.begin() + 3);
    std::string shape;
    for (const CaptureRecord &r : records) {
        bool text = r.code == 0xE2;
        shape += std::to_string(r.code) + ":" +
                 (text ? std::string(r.payload.begin(), r.payload.end()) : hexOf(r.payload)) + ";";
    }
    EXPECT_EQ(shape, "75:;231:;232:82 03 61 62 63;226:after;" + last) << what;
}

TEST(PrintStream, FailedPrintStreamOfAReplay) {
    static const struct {
        const char *name;
        Sink sink;
        std::vector<std::string> outputs;  // other outputs of the run
        const char *err;
        int status;
    } cases[] = {
        {"closed pipe, the only output", CLOSED_PIPE, {}, "", 0},
        {"full device, the only output", FULL_DEVICE, {}, FULL_ERROR, 1},
        {"closed pipe beside a capture file", CLOSED_PIPE, {"-c", "-o", "out.cap"}, "", 0},
        {"full device beside a capture file", FULL_DEVICE, {"-c", "-o", "out.cap"}, FULL_ERROR, 1},
        {"closed pipe beside a raw file", CLOSED_PIPE, {"-w", "raw"}, "", 0},
        {"full device beside a raw file", FULL_DEVICE, {"-w", "raw"}, FULL_ERROR, 1},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), session());
        std::vector<std::string> args = c.outputs;
        args.insert(args.end(), {"-v", "-p", "sw", "-i", "in.cap"});
        Process p;
        p.outFd = sinkFd(c.sink);
        ASSERT_GE(p.outFd, 0) << c.name;
        p.start(QVTRACE_PATH, "qvtrace", args, dir.dir);
        close(p.outFd);
        RunResult r = p.wait(10000);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        if (fileExists(dir.path("out.cap")))
            expectCopied(dir.path("out.cap"), "", c.name);
        if (c.outputs.size() == 2) {
            EXPECT_EQ(readFile(dir.path("raw")), "abc") << c.name;
        }
    }
}

// Forty data packets of 4000 bytes, one a record: the write that meets the closed pipe
// is one of the dump's, and the stream's buffer is empty when it is next flushed.
TEST(PrintStream, ClosedPipeFoundInAnEarlierWriteIsNoFault) {
    CaptureBuilder capture;
    capture.header(START, 0);
    Bytes packet = concat({hexBytes("92 0f a0"), Bytes(4000, 0x41)});
    for (uint32_t clock = 0; clock < 40; clock++)
        capture.data(true, clock, packet);
    for (const std::vector<std::string> &format :
         {std::vector<std::string>{}, std::vector<std::string>{"-j"}}) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), capture.bytes);
        std::vector<std::string> args = format;
        args.insert(args.end(), {"-v", "-p", "w", "-i", "in.cap"});
        Process p;
        p.outFd = sinkFd(CLOSED_PIPE);
        ASSERT_GE(p.outFd, 0);
        p.start(QVTRACE_PATH, "qvtrace", args, dir.dir);
        close(p.outFd);
        RunResult r = p.wait(10000);
        const char *name = format.empty() ? "text" : "-j";
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.status, 0) << name;
    }
}

TEST(PrintStream, FollowingOnlyToThePrintStreamEndsAtOnce) {
    // A follow never ends by itself; a print stream that fails ends it when it was the
    // only output, and only stops the printing beside a capture file.
    static const struct {
        const char *name;
        Sink sink;
        bool capture;
        const char *err;
        int status;
    } cases[] = {
        {"closed pipe", CLOSED_PIPE, false, "", 0},
        {"full device", FULL_DEVICE, false, FULL_ERROR, 1},
        {"closed pipe beside a capture file", CLOSED_PIPE, true, "", 0},
        {"full device beside a capture file", FULL_DEVICE, true, FULL_ERROR, 1},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), session());
        std::vector<std::string> args = {"-v", "-p", "sw", "-I", "in.cap"};
        if (c.capture)
            args.insert(args.begin(), {"-c", "-o", "out.cap"});
        Process p;
        p.outFd = sinkFd(c.sink);
        ASSERT_GE(p.outFd, 0) << c.name;
        p.start(QVTRACE_PATH, "qvtrace", args, dir.dir);
        close(p.outFd);
        if (c.capture) {
            // The whole input is in the capture file: the printing failed long before.
            ASSERT_TRUE(waitUntil([&] {
                return readFile(dir.path("out.cap")).find("after") != std::string::npos;
            })) << c.name;
            EXPECT_TRUE(p.running()) << c.name;
            p.signal(SIGINT);
        }
        RunResult r = p.wait(10000);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.capture)
            expectCopied(dir.path("out.cap"), "226:Exited on interrupt: 2;", c.name);
    }
}

TEST(PrintStream, FailedStandardErrorIsGivenUp) {
    // Without -v the packet reports two protocol errors, each also on standard error.
    for (Sink sink : {CLOSED_PIPE, FULL_DEVICE}) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), session());
        Process p;
        p.errFd = sinkFd(sink);
        ASSERT_GE(p.errFd, 0);
        p.start(QVTRACE_PATH, "qvtrace", {"-i", "in.cap"}, dir.dir);
        close(p.errFd);
        RunResult r = p.wait(10000);
        EXPECT_EQ(r.out, START_LINE +
                             "Connection Reset\n"
                             "=== ERROR === Reference to closed port 2\n"
                             "=== ERROR === Client(2) Data window violation\n"
                             "Client(2) WRITE data count=3     TIN=3      txBytes=3   \n"
                             "after\n")
            << sink;
        EXPECT_EQ(r.status, 0) << sink;
    }
}

TEST(PrintStream, RelayGoesOnWhenThePrintStreamFails) {
    // The packet is printed, so the print stream fails with the first pass; the packets
    // after it are still relayed both ways and recorded.
    static const struct {
        const char *name;
        Sink sink;
        const char *err;
        int status;
    } cases[] = {
        {"closed pipe", CLOSED_PIPE, "", 0},
        {"full device", FULL_DEVICE, FULL_ERROR, 1},
    };
    for (const auto &c : cases) {
        PeerRelay relay;
        ASSERT_TRUE(
            relay.startServer("expect 00 61\nsend 00 62\nexpect 00 63\nexpectclose\nshutdown\n"))
            << c.name;
        std::string capture = relay.dir.path("out.cap");
        relay.qv.outFd = sinkFd(c.sink);
        ASSERT_GE(relay.qv.outFd, 0) << c.name;
        relay.startRelay({"-1", "-v", "-c", "-p", "sd", "-o", capture});
        close(relay.qv.outFd);
        // The pause puts the last packet in a receive of its own, after the failed print
        // of the others; it waits for nothing.
        relay.startClient(
            "send 00 61\nexpect 00 62\nsleep 50\nsend 00 63\nshutdown\nexpectclose\n");
        relay.finish();
        const RunResult &r = relay.qvResult;
        EXPECT_EQ(relay.clientResult.status, 0) << c.name;
        EXPECT_EQ(relay.serverResult.status, 0) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        std::string data;
        for (const CaptureRecord &rec :
             recordsWithCode(parseCapture(readBytes(capture)), {0xE8, 0xE9}))
            data += (rec.code == 0xE8 ? " C:" : " S:") + hexOf(rec.payload);
        EXPECT_EQ(data, " C:00 61 S:00 62 C:00 63") << c.name;
    }
}

}  // namespace
