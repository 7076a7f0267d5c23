// Follow mode (-I): records appended to the input file are picked up while the program
// polls at the end of the file, and a termination signal ends it cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/steps.h"
#include "support/waits.h"

namespace {

// Writes `bytes` over the start of the file, then cuts it to their length: a reader at the
// old end never sees a mixture it could take for appended data.
void rewriteInPlace(const std::string &path, const Bytes &bytes) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    close(fd);
}

// Puts a new file with `bytes` in the place of the old one.
void replaceFile(const std::string &path, const Bytes &bytes) {
    writeBytes(path + ".new", bytes);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

const std::string TRUNCATED = "Input file truncated - reading from the start\n";

}  // namespace

TEST(FollowMode, RecordAppendedInTwoHalvesIsPickedUpWhenComplete) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).bytes);
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(p.waitForOutput(START_LINE, 5000)) << p.outSoFar();

    Bytes record = CaptureBuilder().message(0xE2, 1500, "appended").bytes;
    append(dir.path("in.cap"), Bytes(record.begin(), record.begin() + 9));
    pause(300);  // several polls see the incomplete record
    EXPECT_EQ(p.outSoFar(), START_LINE);
    EXPECT_TRUE(p.running());

    int64_t appended = nowMs();
    append(dir.path("in.cap"), Bytes(record.begin() + 9, record.end()));
    ASSERT_TRUE(p.waitForOutput("appended\n", 5000)) << p.outSoFar();
    // One poll every 100 ms; the bound leaves room for a loaded machine.
    EXPECT_LT(nowMs() - appended, 1000);

    p.signal(SIGINT);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.out, START_LINE + "appended\nExited on interrupt: 2\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(FollowMode, TerminationSignalsEndTheWaitCleanly) {
    static const struct {
        const char *name;
        int signal;
        const char *line;
    } cases[] = {
        {"SIGINT", SIGINT, "Exited on interrupt: 2\n"},
        {"SIGTERM", SIGTERM, "Exited on interrupt: 15\n"},
        {"SIGHUP", SIGHUP, "Exited on interrupt: 1\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"),
                   CaptureBuilder().header(START, 0).message(0xE2, 5, "first").bytes);
        Process p;
        p.start(QVTRACE_PATH, "qvtrace", {"-I", "in.cap"}, dir.dir);
        ASSERT_TRUE(p.waitForOutput("first\n", 5000)) << c.name;
        pause(150);  // in the poll at the end of the file
        p.signal(c.signal);
        RunResult r = p.wait(5000);
        EXPECT_EQ(r.out, START_LINE + "first\n" + c.line) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

TEST(FollowMode, EmptyFileIsReportedAtEveryPollUntilTheHeaderArrives) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), {});
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-I", "in.cap"}, dir.dir);
    const std::string empty = "qvtrace: Empty input file (in.cap)\n";
    int64_t end = nowMs() + 5000;
    while (occurrences(p.errSoFar(), empty) < 3 && nowMs() < end)
        pause(5);
    EXPECT_GE(occurrences(p.errSoFar(), empty), 3u) << p.errSoFar();

    append(dir.path("in.cap"), CaptureBuilder().header(START, 0).bytes);
    ASSERT_TRUE(p.waitForOutput(START_LINE, 5000));
    size_t reported = occurrences(p.errSoFar(), empty);
    pause(300);
    EXPECT_EQ(occurrences(p.errSoFar(), empty), reported) << "reported again after the header";

    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.out, START_LINE + "Exited on interrupt: 15\n");
    EXPECT_EQ(occurrences(r.err, empty), reported);
    EXPECT_EQ(r.err.size(), reported * empty.size()) << "no other message";
    EXPECT_EQ(r.status, 0);
}

TEST(FollowMode, OutputFileIsFlushedWhileWaiting) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).reset(7).bytes);
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-I", "in.cap", "-o", "out.cap"}, dir.dir);
    // The copies of the input's header and reset marker end the file while it waits.
    Bytes copied = CaptureBuilder().header(START, 0).reset(7).bytes;
    std::string tail(copied.begin(), copied.end());
    int64_t end = nowMs() + 5000;
    std::string written;
    while (nowMs() < end) {
        written = readFile(dir.path("out.cap"));
        if (written.size() >= tail.size() &&
            written.compare(written.size() - tail.size(), tail.size(), tail) == 0)
            break;
        pause(5);
    }
    ASSERT_GE(written.size(), tail.size());
    EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
    EXPECT_TRUE(p.running());
    p.signal(SIGINT);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(FollowMode, MessageAwaitingItsTextGivesTheOffsetOfLaterLines) {
    TempDir dir;
    Bytes second = CaptureBuilder().message(0xE2, 7, "second").bytes;
    writeBytes(dir.path("in.cap"),
               concat({CaptureBuilder().header(START, 0).message(0xE2, 5, "first").bytes,
                       Bytes(second.begin(), second.begin() + 9)}));
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-B", "-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(p.waitForOutput("<24> first\n", 5000)) << p.outSoFar();
    pause(150);  // the head of the second record has been read
    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.out, "<0> " + START_LINE + "<24> first\n<36> Exited on interrupt: 15\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(FollowMode, JsonLinesOfAppendedRecords) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).bytes);
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-j", "-v", "-p", "sd", "-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(p.waitForOutput("Valid File Header", 5000)) << p.outSoFar();
    append(
        dir.path("in.cap"),
        CaptureBuilder().message(0xE2, 1500, "appended").data(true, 1600, hexBytes("02 41")).bytes);
    ASSERT_TRUE(p.waitForOutput("\"type\":\"WRITE data\"", 5000)) << p.outSoFar();
    p.signal(SIGINT);
    RunResult r = p.wait(5000);
    EXPECT_EQ(jq("[.kind, .offset, .text // .type]", r.out),
              "[\"status\",0,\"Valid File Header - Sun Sep  9 01:46:40 2001\"]\n"
              "[\"status\",24,\"appended\"]\n"
              "[\"packet\",46,\"WRITE data\"]\n"
              "[\"status\",48,\"Exited on interrupt: 2\"]\n");
    EXPECT_EQ(jsonLinesProblem(r.out), "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A file rewritten under the follower is read again from its start, header included, after
// the status message; the three ways a writer can rewrite it are all seen.
TEST(FollowMode, RewrittenFileIsReadAgainFromItsStart) {
    static const struct {
        const char *name;
        bool replace;  // a new file in the old one's place, else rewritten in place
        Bytes contents;
        std::string shown;
    } cases[] = {
        {"shrunk below what was read, same start time", false,
         CaptureBuilder().header(START, 0).message(0xE2, 5, "new").bytes, START_LINE + "new\n"},
        {"the same length, another start time", false,
         CaptureBuilder().header(START + 60, 0).message(0xE2, 5, "other record").bytes,
         "Valid File Header - Sun Sep  9 01:47:40 2001\nother record\n"},
        {"another file under the name", true,
         CaptureBuilder().header(START, 0).message(0xE2, 5, "in the new file").bytes,
         START_LINE + "in the new file\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"),
                   CaptureBuilder().header(START, 0).message(0xE2, 5, "first record").bytes);
        Process p;
        p.start(QVTRACE_PATH, "qvtrace", {"-I", "in.cap"}, dir.dir);
        ASSERT_TRUE(p.waitForOutput("first record\n", 5000)) << c.name;
        if (c.replace) {
            replaceFile(dir.path("in.cap"), c.contents);
        } else {
            rewriteInPlace(dir.path("in.cap"), c.contents);
        }
        std::string expected = START_LINE + "first record\n" + TRUNCATED + c.shown;
        EXPECT_TRUE(p.waitForOutput(expected, 5000)) << c.name << ": " << p.outSoFar();
        pause(300);  // several more polls: the file is not read a third time
        expectCleanStop(p, expected, c.name);
    }
}

// Read again as a new file: relative times count from its own first header, and bytes of
// a packet that the old file left incomplete are not joined to the new file's packets.
// The status message is recorded like any other.
TEST(FollowMode, RewrittenFileStartsLikeANewFile) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), CaptureBuilder()
                                       .header(START, 0)
                                       .reset(0)
                                       .header(START + 100, 0)
                                       .message(0xE2, 2000, "second session")
                                       .data(true, 2500, hexBytes("93 01"))
                                       .bytes);
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-c", "-o", "out.cap", "-t", "r", "-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(p.waitForOutput(" 102.000 second session\n", 5000)) << p.outSoFar();
    // A later file of a set: no reset marker, port 5 seen first in the middle of its life.
    replaceFile(
        dir.path("in.cap"),
        CaptureBuilder().header(START + 3600, 0).data(true, 3000, hexBytes("c5 00 00 00")).bytes);
    // After the version line of out.cap, whose time is that of the run:
    std::string expected = "   0.000 " + START_LINE + "   0.000 Connection Reset\n" +
                           " 100.000 Valid File Header - Sun Sep  9 01:48:20 2001\n" +
                           " 102.000 second session\n" + " 102.500 " + TRUNCATED +
                           "   0.000 Valid File Header - Sun Sep  9 02:46:40 2001\n" +
                           "   3.000 Client(5) Event   mstat=0  estat=0\n";
    EXPECT_TRUE(p.waitForOutput(expected, 5000)) << p.outSoFar();
    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    // The last line carries the time of the stop, counted from the file's start time.
    std::string shown = dropLines(r.out, 1);
    EXPECT_EQ(shown.substr(0, expected.size()), expected);
    EXPECT_EQ(shown.find('\n', expected.size()), shown.size() - 1);
    EXPECT_NE(shown.find("Exited on interrupt: 15\n", expected.size()), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<CaptureRecord> status =
        recordsWithCode(parseCapture(readBytes(dir.path("out.cap"))), {0xE2});
    ASSERT_GE(status.size(), 3u) << describeRecords(status);
    EXPECT_EQ(std::string(status[2].payload.begin(), status[2].payload.end()),
              "Input file truncated - reading from the start");
    EXPECT_EQ(status[2].clock, 2500u);
}

// A record cut off at the end while it was incomplete (as appending to a cut file does)
// is not a rewrite: reading goes on where it began, without the message.
TEST(FollowMode, IncompleteRecordCutOffAndReplacedIsReadAtItsPlace) {
    TempDir dir;
    Bytes complete = CaptureBuilder().header(START, 0).message(0xE2, 5, "first").bytes;
    Bytes cut = CaptureBuilder().message(0xE2, 7, "never finished").bytes;
    writeBytes(dir.path("in.cap"), concat({complete, Bytes(cut.begin(), cut.begin() + 12)}));
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(p.waitForOutput("first\n", 5000)) << p.outSoFar();
    pause(150);  // the head of the incomplete record has been read
    ASSERT_EQ(truncate(dir.path("in.cap").c_str(), static_cast<off_t>(complete.size())), 0);
    append(dir.path("in.cap"), CaptureBuilder().message(0xE2, 9, "appended after the cut").bytes);
    ASSERT_TRUE(p.waitForOutput("appended after the cut\n", 5000)) << p.outSoFar();
    expectCleanStop(p, START_LINE + "first\nappended after the cut\n");
}

// A followed file shorter than a header is waited for like an empty one; without -I it
// is still rejected.
TEST(FollowMode, FileShorterThanAHeaderIsWaitedFor) {
    TempDir dir;
    Bytes file = CaptureBuilder().header(START, 0).message(0xE2, 5, "first").bytes;
    writeBytes(dir.path("in.cap"), Bytes(file.begin(), file.begin() + 5));
    RunResult once = runQvtrace({"-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(once.out, "");
    EXPECT_EQ(once.err, "qvtrace: improper format input file (in.cap)\n");
    EXPECT_EQ(once.status, 2);

    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-I", "in.cap"}, dir.dir);
    const std::string empty = "qvtrace: Empty input file (in.cap)\n";
    int64_t end = nowMs() + 5000;
    while (occurrences(p.errSoFar(), empty) < 3 && nowMs() < end)
        pause(5);
    EXPECT_GE(occurrences(p.errSoFar(), empty), 3u) << p.errSoFar();
    EXPECT_TRUE(p.running());
    append(dir.path("in.cap"), Bytes(file.begin() + 5, file.end()));
    ASSERT_TRUE(p.waitForOutput("first\n", 5000)) << p.outSoFar() << p.errSoFar();
    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.out, START_LINE + "first\nExited on interrupt: 15\n");
    EXPECT_EQ(r.err.size(), occurrences(r.err, empty) * empty.size()) << r.err;
    EXPECT_EQ(r.status, 0);
}
