// Follow mode (-I): records appended to the input file are picked up while the program
// polls at the end of the file, and a termination signal ends it cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/steps.h"

namespace {

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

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
    while (count(p.errSoFar(), empty) < 3 && nowMs() < end)
        pause(5);
    EXPECT_GE(count(p.errSoFar(), empty), 3u) << p.errSoFar();

    append(dir.path("in.cap"), CaptureBuilder().header(START, 0).bytes);
    ASSERT_TRUE(p.waitForOutput(START_LINE, 5000));
    size_t reported = count(p.errSoFar(), empty);
    pause(300);
    EXPECT_EQ(count(p.errSoFar(), empty), reported) << "reported again after the header";

    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.out, START_LINE + "Exited on interrupt: 15\n");
    EXPECT_EQ(count(r.err, empty), reported);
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
    append(dir.path("in.cap"),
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
