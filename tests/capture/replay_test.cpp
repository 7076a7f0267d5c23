// Replay into capture files and across sessions: what a replay copies, how recorded
// messages come back, and the clocks of recurring headers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/capture_records.h"
#include "support/harness.h"

// Each test builds a capture record by record, runs the program on it in a temporary directory of
// its own, and compares the results. Replays with -o are checked by the bytes of the new file,
// once afterOpening has taken off the records the run writes for itself; the others are checked by
// the printed text. The first two tests chain both: the file written by one run is the input of
// the next.
TEST(ReplayMessages, RecordedErrorBecomesErrorThenErrorLog) {
    TempDir dir;
    // 0xE0 is the error whose code and text both change in the copy; 0xE2 must come through as it
    // is. Both clocks have to survive.
    writeBytes(dir.path("a.cap"), CaptureBuilder()
                                      .header(START, 0)
                                      .message(0xE0, 1500, "Client(3) Data window violation")
                                      .message(0xE2, 1600, "plain status")
                                      .bytes);
    RunResult first = runQvtrace({"-i", "a.cap", "-o", "b.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    Bytes b = readBytes(dir.path("b.cap"));
    EXPECT_EQ(hexOf(afterOpening(b)),
              hexOf(CaptureBuilder()
                        .header(START, 0)
                        .message(0xE1, 1500, "Error: Client(3) Data window violation")
                        .message(0xE2, 1600, "plain status")
                        .bytes));

    RunResult second = runQvtrace({"-i", "b.cap"}, "", 20000, dir.dir);
    // This header belongs to the run that wrote b.cap, so its time varies and only the fixed
    // beginning can be compared. The next check leaves the line out.
    EXPECT_EQ(second.out.rfind("Valid File Header - ", 0), 0u) << second.out;
    // "Error: " is already part of the stored text, and the display of a 0xE1 record puts "Error
    // Log: " before it, hence two prefixes on one line.
    EXPECT_EQ(dropLines(second.out, 1), VERSION_LINE + "Connection Reset\n" + START_LINE +
                                            "Error Log: Error: Client(3) Data window "
                                            "violation\nplain status\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
}

TEST(ReplayMessages, LongestErrorIsCutToARecordTheReaderAccepts) {
    TempDir dir;
    std::string text(1003, 'e');
    writeBytes(dir.path("a.cap"), CaptureBuilder().header(START, 0).message(0xE0, 9, text).bytes);
    RunResult first = runQvtrace({"-i", "a.cap", "-o", "b.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(first.status, 0);
    // The prefix takes 7 characters, so 996 of the 1003 remain: 7 + 996 = 1003, the text length of
    // the input record again.
    std::string kept = "Error: " + text.substr(0, 996);
    EXPECT_EQ(hexOf(afterOpening(readBytes(dir.path("b.cap")))),
              hexOf(CaptureBuilder().header(START, 0).message(0xE1, 9, kept).bytes));

    RunResult second = runQvtrace({"-i", "b.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
    std::string shown = "Error Log: " + kept;
    EXPECT_EQ(dropLines(second.out, 1),
              VERSION_LINE + "Connection Reset\n" + START_LINE + shown + "\n");
}

TEST(ReplayCopy, MessagesNotSelectedAreNotCopiedButHeadersAndResetsAre) {
    static const struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"commands only, printed", {"-p", "c", "-c"}},
        {"status messages outside the packet numbers", {"-N", "7"}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        // Messages of both codes sit between the records that must stay. The second header's 500
        // ms and the clocks 20 and 40 show that those are copied with their values unchanged.
        writeBytes(dir.path("a.cap"), CaptureBuilder()
                                          .header(START, 0)
                                          .message(0xE2, 10, "status")
                                          .reset(20)
                                          .message(0xE0, 30, "error")
                                          .header(START + 60, 500)
                                          .reset(40)
                                          .bytes);
        std::vector<std::string> args = {"-i", "a.cap", "-o", "b.cap"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(hexOf(afterOpening(readBytes(dir.path("b.cap")))),
                  hexOf(CaptureBuilder()
                            .header(START, 0)
                            .reset(20)
                            .header(START + 60, 500)
                            .reset(40)
                            .bytes))
            << c.name;
    }
}

TEST(ReplayFilters, LastSecondsCountBackFromTheInputsModificationTime) {
    TempDir dir;
    writeBytes(dir.path("a.cap"), CaptureBuilder()
                                      .header(START, 0)
                                      .message(0xE2, 30000, "thirty seconds in")
                                      .reset(39999)
                                      .message(0xE2, 40000, "forty seconds in")
                                      .reset(50000)
                                      .bytes);
    // This must follow the writing of the file, which would set the time anew. With the input
    // ending at START + 100, -T 60 puts the limit at START + 40.
    struct timespec times[2] = {{START + 100, 0}, {START + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path("a.cap").c_str(), times, 0), 0);
    RunResult r = runQvtrace({"-T", "60", "-i", "a.cap"}, "", 20000, dir.dir);
    // The records at 30000 and 39999 ms fall before the limit, and the one at exactly 40000 is
    // kept. The header is older than the limit too, yet it is still shown.
    EXPECT_EQ(r.out, START_LINE + "forty seconds in\nConnection Reset\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(ReplaySessions, RecurringHeadersKeepRelativeTimeCounting) {
    TempDir dir;
    // A record's clock counts from its session's start, relative time from the first header. So
    // 3000 after the repeated START is still 3.000, while 1500 after START + 3600 becomes 3600 +
    // 1.5 = 3601.500.
    writeBytes(dir.path("a.cap"), CaptureBuilder()
                                      .header(START, 0)
                                      .message(0xE2, 2500, "one")
                                      .header(START, 0)
                                      .message(0xE2, 3000, "two")
                                      .header(START + 3600, 0)
                                      .message(0xE2, 1500, "three")
                                      .reset(1750)
                                      .bytes);
    RunResult r = runQvtrace({"-t", "ar", "-i", "a.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.out,
              " 9/09 01:46:40.000    0.000 " + START_LINE +
                  " 9/09 01:46:42.500    2.500 one\n"
                  // The same start time again: the clock runs on.
                  " 9/09 01:46:42.500    2.500 " +
                  START_LINE +
                  " 9/09 01:46:43.000    3.000 two\n"
                  // A later session: its clock starts at 0, relative time goes on.
                  " 9/09 02:46:40.000 3600.000 Valid File Header - Sun Sep  9 02:46:40 2001\n"
                  " 9/09 02:46:41.500 3601.500 three\n"
                  " 9/09 02:46:41.750 3601.750 Connection Reset\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(ReplaySessions, OffsetsOfRecordsAreShown) {
    TempDir dir;
    writeBytes(
        dir.path("a.cap"),
        CaptureBuilder().header(START, 0).message(0xE2, 1, "abc").reset(2).header(START, 0).bytes);
    RunResult r = runQvtrace({"-B", "-i", "a.cap"}, "", 20000, dir.dir);
    // A header takes 24 bytes, the message 7 plus its 3 characters, and a reset marker 5, which
    // gives 24, 24 + 10 = 34 and 34 + 5 = 39.
    EXPECT_EQ(r.out, "<0> " + START_LINE + "<24> abc\n<34> Connection Reset\n<39> " + START_LINE);
    EXPECT_EQ(r.status, 0);
}
