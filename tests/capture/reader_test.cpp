// Capture file reader: format test, end of file, failures and record kinds, run as replays
// of small capture files through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/json_lines.h"

namespace {

// The start time of most fixtures: Sun Sep  9 01:46:40 2001 UTC.
const std::string MAGIC = "Kova-Quorvane-1.0";

// Copies the first length bytes. The length must not exceed bytes.size(), as the iterators are not
// checked; the callers take their bounds from the size of a 24-byte header or from file.size().
Bytes prefix(const Bytes &bytes, size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

// Runs the program on the given bytes under the relative name in.cap, so the expected messages can
// name the file without the temporary path. The caller's options go before -i. The directory
// object has to live until the run returns, and the result is returned by value.
RunResult replay(const Bytes &file, std::vector<std::string> args = {}) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), file);
    args.push_back("-i");
    args.push_back("in.cap");
    return runQvtrace(args, "", 20000, dir.dir);
}

}  // namespace

TEST(ReaderFormat, ShortOrForeignStartIsImproper) {
    Bytes header = CaptureBuilder().header(START, 0).bytes;
    // Seven bytes is the longest start still refused as a foreign format. From eight matching
    // bytes on, the file counts as a capture cut short, which ends with status 0 instead of 2.
    for (size_t length = 1; length <= 7; length++) {
        RunResult r = replay(prefix(header, length));
        EXPECT_EQ(r.out, "") << length << " bytes";
        EXPECT_EQ(r.err, "qvtrace: improper format input file (in.cap)\n") << length << " bytes";
        EXPECT_EQ(r.status, 2) << length << " bytes";
    }
    // The name differs from the header text in its eighth byte, 'x' for 'o', so the format test
    // must compare eight bytes to notice it. The zeros fill the 12 characters up to 24 bytes, the
    // size of a whole header, so the refusal comes from the content and not from a short file.
    Bytes foreign = textBytes("Kova-Qux-1.0");
    RunResult r = replay(concat({foreign, Bytes(12, 0)}));
    EXPECT_EQ(r.err, "qvtrace: improper format input file (in.cap)\n");
    EXPECT_EQ(r.status, 2);
}

// No bytes at all is not a format error: the status is 0, while a single byte gives 2. With
// nothing left over, no line about partial bytes follows.
TEST(ReaderFormat, EmptyFileEndsNormally) {
    RunResult r = replay({});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvtrace: Empty input file (in.cap)\n");
    EXPECT_EQ(r.status, 0);
}

// Both messages are due here: no record was completed, so the file counts as empty, and the bytes
// read are reported as partial. For 10 bytes the second line says 10. The upper bound of 23 is one
// byte short of a whole header.
TEST(ReaderFormat, MagicStartWithoutWholeHeaderIsEmptyAndPartial) {
    Bytes header = CaptureBuilder().header(START, 0).bytes;
    for (size_t length = 8; length <= 23; length++) {
        RunResult r = replay(prefix(header, length));
        EXPECT_EQ(r.out, "") << length << " bytes";
        EXPECT_EQ(r.err, "qvtrace: Empty input file (in.cap)\nqvtrace: EOF file with " +
                             std::to_string(length) + " partial packet bytes\n")
            << length << " bytes";
        EXPECT_EQ(r.status, 0) << length << " bytes";
    }
}

TEST(ReaderFormat, FileEndingInsideARecordReportsThePartialBytes) {
    static const struct {
        const char *name;
        // Its size is also the count expected in the message. The "message text" case has 7 head
        // bytes and 3 of the 5 text bytes, so 10 are reported, not the 2 that are missing.
        Bytes tail;  // a record cut short
    } cases[] = {
        {"reset", hexBytes("e7 00 00")},
        {"message head", hexBytes("e2 00 00")},
        {"message text", concat({hexBytes("e2 00 00 00 01 00 05"), textBytes("abc")})},
        {"data payload", hexBytes("e8 00 00 00 01 00 04 01 02")},
        {"header", textBytes("Kova-Quorvane-1.0")},
    };
    for (const auto &c : cases) {
        // A complete message goes before the cut record, so the test also shows that earlier
        // output is kept and that the count starts at the last record boundary, not at the start
        // of the file.
        Bytes file =
            concat({CaptureBuilder().header(START, 0).message(0xE2, 1, "one").bytes, c.tail});
        RunResult r = replay(file);
        EXPECT_EQ(r.out, START_LINE + "one\n") << c.name;
        EXPECT_EQ(r.err, "qvtrace: EOF file with " + std::to_string(c.tail.size()) +
                             " partial packet bytes\n")
            << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// A file that cannot be opened ends with status 2, as a foreign format does. Failures met later,
// while reading or decoding, end with 1.
TEST(ReaderFailure, MissingFileCannotBeOpened) {
    TempDir dir;
    RunResult r = runQvtrace({"-i", "missing.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvtrace: cannot open input file (missing.cap) - No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

TEST(ReaderFailure, UnreadableInputIsAReadError) {
    TempDir dir;
    // A directory can be opened for reading, but the read itself then fails. That reaches the read
    // error path without depending on file permissions, which would not stop a test run as root.
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);
    RunResult r = runQvtrace({"-i", "folder"}, "", 20000, dir.dir);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvtrace: error reading input file (folder) - Is a directory\n");
    EXPECT_EQ(r.status, 1);
}

// The record kind picks the prefix: 0xE0 gives "Error: ", 0xE1 gives "Error Log: " and 0xE2 shows
// the bare text. The 0xE1 text has "Error: " of its own, which must come out unchanged after the
// prefix. The header's 250 milliseconds do not appear in the start line.
TEST(ReaderRecords, HeaderMessagesAndResetsAreShown) {
    Bytes file = CaptureBuilder()
                     .header(START, 250)
                     .message(0xE0, 10, "Client(3) Data window violation")
                     .message(0xE1, 20, "Error: earlier")
                     .message(0xE2, 30, "status text")
                     .reset(40)
                     .bytes;
    RunResult r = replay(file);
    EXPECT_EQ(r.out, START_LINE +
                         "Error: Client(3) Data window violation\n"
                         "Error Log: Error: earlier\n"
                         "status text\n"
                         "Connection Reset\n");
    // A recorded error is not a new error: nothing on standard error.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(ReaderRecords, MessageOfTheLongestLengthIsAccepted) {
    // 1003 is the largest length the decoder takes; the decode error tests use 1004 (03 ec) as the
    // first one refused. Change these together if the limit moves.
    std::string text(1003, 'x');
    RunResult r = replay(CaptureBuilder().header(START, 0).message(0xE2, 0, text).bytes);
    EXPECT_EQ(r.out, START_LINE + text + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// An empty data record still has a 7-byte head to step over. The message after the two records
// proves that decoding went on at the right byte, and the output shows no blank line or other
// trace of them.
TEST(ReaderRecords, ZeroLengthDataRecordIsPassedOver) {
    Bytes file = CaptureBuilder()
                     .header(START, 0)
                     .data(true, 100, {})
                     .data(false, 200, {})
                     .message(0xE2, 300, "after")
                     .bytes;
    RunResult r = replay(file);
    EXPECT_EQ(r.out, START_LINE + "after\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(ReaderProgress, MonitorPrintsTheProgressBeforeEveryRead) {
    // One read returns the whole file, the next one the end of file.
    RunResult r = replay(CaptureBuilder().header(START, 0).bytes, {"-m"});
    // The progress goes to standard error, with a carriage return on both sides and no newline. It
    // stands at 0 both times, as the file holds nothing but a header.
    EXPECT_EQ(r.err, "\r  0  \r\r  0  \r");
    EXPECT_EQ(r.status, 0);
}

TEST(ReaderBuffer, RecordStraddlingTheReadBufferIsHandledWhole) {
    // 24 + 140 records of 1000 bytes: the record at 129024 crosses the end of the first
    // 130000-byte read.
    CaptureBuilder file;
    file.header(START, 0);
    std::string expected = START_LINE;
    for (int i = 0; i < 140; i++) {
        // The number makes a lost, repeated or swapped record visible in the output. The label is
        // 12 characters long, the filler brings the text to 993, and the 7-byte head makes the
        // record 1000 bytes.
        char label[32];
        snprintf(label, sizeof label, "message %03d ", i);
        std::string text =
            label + std::string(993 - strlen(label), static_cast<char>('a' + i % 26));
        file.message(0xE2, static_cast<uint32_t>(i), text);
        expected += text + "\n";
    }
    // The test depends on these sizes. Record 129 starts at 24 + 129 * 1000 = 129024, so 976 of
    // its bytes come with the first read and 24 with the next. If the record layout changed, the
    // straddling would move or vanish, so stop here.
    ASSERT_EQ(file.bytes.size(), 140024u);
    RunResult r = replay(file.bytes);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// These files pass the 8-byte format test and fail later, so they end with status 1 and a dump
// instead of the "improper format" message. The byte number is where the bad record starts, not
// the byte that is wrong: a header with a wrong 17th or 18th byte is reported at byte 0, with
// nothing before it.
TEST(ReaderDecodeError, UndecodableRecordIsDumpedWithItsSurroundings) {
    const std::string noBefore = "\t---- Data before error ----\n";
    const std::string after = "\t---- Data after error ----\n";
    const std::string headerDump =
        "\t4b 6f 76 61 2d 51 75 6f 72 76 61 6e 65 2d 31 2e    Kova-Quorvane-1.\n"
        "\t30 00 3b 9a ca 00 00 00                            0.;.....\n";
    // The length case has no text after its head. A decoder that waited for the text before
    // checking the length would report 7 partial bytes at the end of the file; the expected decode
    // error shows that 1004 is refused from the head alone.
    static const struct {
        const char *name;
        Bytes file;
        std::string out;
        std::string err;
    } cases[] = {
        {"header text differs after the first 8 bytes",
         concat({textBytes("Kova-Quorvane-1.1"), hexBytes("00 3b 9a ca 00 00 00")}), "",
         "File decode error byte 0\n" + noBefore + after +
             "\t4b 6f 76 61 2d 51 75 6f 72 76 61 6e 65 2d 31 2e    Kova-Quorvane-1.\n"
             "\t31 00 3b 9a ca 00 00 00                            1.;.....\n"},
        {"header magic without its NUL",
         concat({textBytes("Kova-Quorvane-1.0!"), hexBytes("3b 9a ca 00 00 00")}), "",
         "File decode error byte 0\n" + noBefore + after +
             "\t4b 6f 76 61 2d 51 75 6f 72 76 61 6e 65 2d 31 2e    Kova-Quorvane-1.\n"
             "\t30 21 3b 9a ca 00 00 00                            0!;.....\n"},
        {"message length 1004 before its text",
         concat({CaptureBuilder().header(START, 0).bytes, hexBytes("e2 00 00 00 05 03 ec")}),
         START_LINE,
         "File decode error byte 24\n" + noBefore + headerDump + after +
             "\te2 00 00 00 05 03 ec                               .......\n"},
        {"unknown record kind",
         concat({CaptureBuilder().header(START, 0).bytes, hexBytes("e3 00 00 00 05 41")}),
         START_LINE,
         "File decode error byte 24\n" + noBefore + headerDump + after +
             "\te3 00 00 00 05 41                                  .....A\n"},
    };
    for (const auto &c : cases) {
        RunResult r = replay(c.file);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// A start time is whole seconds and 0 to 999 milliseconds: a header with more
// milliseconds stops the replay at that header, before anything is shown of its time.
TEST(ReaderDecodeError, HeaderMillisecondsOverNineHundredNinetyNine) {
    // The bad header of the first case starts at byte 36: 24 for the first header and 12 for
    // "first" (7 head bytes and 5 of text). The dump before the error is therefore 16 + 16 + 4
    // bytes, and the one after it, a header and "after", has the same shape.
    const std::string before = "\t---- Data before error ----\n";
    const std::string after = "\t---- Data after error ----\n";
    const std::string firstDump =
        "\t4b 6f 76 61 2d 51 75 6f 72 76 61 6e 65 2d 31 2e    Kova-Quorvane-1.\n"
        "\t30 00 3b 9a ca 00 00 00 e2 00 00 00 05 00 05 66    0.;............f\n"
        "\t69 72 73 74                                        irst\n";
    const std::string lastLine = "\t66 74 65 72                                        fter\n";
    // The two cases cover both sides of the limit's type. 1000 (03 e8) is the first value too
    // large. 65461 (ff b5) would be -75 as a signed 16-bit number and would pass a plain "over
    // 999" test, so the field has to be compared as unsigned.
    static const struct {
        const char *name;
        Bytes file;
        std::string timeOut;  // with -t a
        std::string jsonOut;  // with -j
        std::string err;
    } cases[] = {
        {"1000 in a later header",
         CaptureBuilder()
             .header(START, 0)
             .message(0xE2, 5, "first")
             .header(START, 1000)
             .message(0xE2, 7, "after")
             .bytes,
         " 9/09 01:46:40.000 " + START_LINE + " 9/09 01:46:40.005 first\n",
         "{\"kind\":\"status\",\"time\":\"2001-09-09T01:46:40.000Z\",\"clock\":0,"
         "\"offset\":0,\"text\":\"Valid File Header - Sun Sep  9 01:46:40 2001\"}\n"
         "{\"kind\":\"status\",\"time\":\"2001-09-09T01:46:40.005Z\",\"clock\":5,"
         "\"offset\":24,\"text\":\"first\"}\n",
         "File decode error byte 36\n" + before + firstDump + after +
             "\t4b 6f 76 61 2d 51 75 6f 72 76 61 6e 65 2d 31 2e    Kova-Quorvane-1.\n"
             "\t30 00 3b 9a ca 00 03 e8 e2 00 00 00 07 00 05 61    0.;............a\n" +
             lastLine},
        {"65461 in the first header",
         CaptureBuilder().header(START, 0xffb5).message(0xE2, 5, "after").bytes, "", "",
         "File decode error byte 0\n" + before + after +
             "\t4b 6f 76 61 2d 51 75 6f 72 76 61 6e 65 2d 31 2e    Kova-Quorvane-1.\n"
             "\t30 00 3b 9a ca 00 ff b5 e2 00 00 00 05 00 05 61    0.;............a\n" +
             lastLine},
    };
    for (const auto &c : cases) {
        // Both output forms must stop at the same record with the same dump. What came before the
        // bad header is still shown: the message with clock 5 is timed 5 milliseconds after the
        // start, at .005, and its JSON offset 24 is where its record begins.
        RunResult shown = replay(c.file, {"-t", "a"});
        EXPECT_EQ(shown.out, c.timeOut) << c.name;
        EXPECT_EQ(shown.err, c.err) << c.name;
        EXPECT_EQ(shown.status, 1) << c.name;
        RunResult json = replay(c.file, {"-j"});
        EXPECT_EQ(json.out, c.jsonOut) << c.name;
        EXPECT_EQ(jsonLinesProblem(json.out), "") << c.name;
        EXPECT_EQ(json.err, c.err) << c.name;
        EXPECT_EQ(json.status, 1) << c.name;
    }
}

TEST(ReaderDecodeError, HistoryKeptAcrossTheReadBufferIsDumped) {
    // 129 records of 1000 bytes and one of 971 put the next record head at 129995,
    // 5 bytes before the end of the first read: it is decoded after the buffer moved.
    CaptureBuilder file;
    file.header(START, 0);
    std::string expected = START_LINE;
    // The letters change with the record and the last of these is full of 'y', so a dump taken
    // from the wrong place would not consist of 'z' alone.
    for (int i = 0; i < 129; i++) {
        std::string text(993, static_cast<char>('a' + i % 26));
        file.message(0xE2, 0, text);
        expected += text + "\n";
    }
    file.message(0xE2, 0, std::string(964, 'z'));
    expected += std::string(964, 'z') + "\n";
    ASSERT_EQ(file.bytes.size(), 129995u);
    // The head of a message of length 1004, which is refused. Its first 5 bytes end the first read
    // and the 2 length bytes come with the next, so the error cannot be found before the second
    // read.
    file.raw(hexBytes("e0 00 00 00 00 03 ec"));
    RunResult r = replay(file.bytes);
    EXPECT_EQ(r.out, expected);
    std::string history;
    // The dump goes back 512 bytes at most, 32 lines of 16. They all come from the 964 'z' bytes
    // of the last good record, and they must still be there after the second read.
    for (int line = 0; line < 32; line++) {
        history += "\t7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a    zzzzzzzzzzzzzzzz\n";
    }
    EXPECT_EQ(r.err, "File decode error byte 129995\n\t---- Data before error ----\n" + history +
                         "\t---- Data after error ----\n"
                         "\te0 00 00 00 00 03 ec                               .......\n");
    EXPECT_EQ(r.status, 1);
}

TEST(ReaderCut, FileCutAtEveryByteShowsTheCompleteRecordsOnly) {
    Bytes file = CaptureBuilder()
                     .header(START, 0)
                     .message(0xE2, 1, "abc")
                     .data(true, 2, hexBytes("13 41 42"))
                     .message(0xE0, 3, "err")
                     .reset(4)
                     .message(0xE1, 5, "log")
                     .header(START, 0)
                     .bytes;
    // Where each record ends and what it shows with status messages only.
    static const struct {
        // Offset just past the record. A message or data record takes 7 bytes and its content, a
        // reset 5, a header 24: the first message ends at 24 + 7 + 3 = 34.
        size_t end;
        const char *line;
    } records[] = {
        {24, "Valid File Header - Sun Sep  9 01:46:40 2001\n"},
        {34, "abc\n"},
        {44, ""},
        {54, "Error: err\n"},
        {59, "Connection Reset\n"},
        {69, "Error Log: log\n"},
        {93, "Valid File Header - Sun Sep  9 01:46:40 2001\n"},
    };
    ASSERT_EQ(file.size(), 93u);
    // Shorter cuts are refused as a foreign format and have their own test. The last round is the
    // whole file.
    for (size_t length = 8; length <= file.size(); length++) {
        std::string out;
        size_t complete = 0;
        // Collects the output of the records that fit into the cut. At length 50 the data record
        // ending at 44 is the last complete one, so 6 bytes are partial. That record shows nothing
        // but still moves the boundary on from 34.
        for (const auto &record : records) {
            if (record.end > length)
                break;
            out += record.line;
            complete = record.end;
        }
        std::string err = complete == 0 ? "qvtrace: Empty input file (in.cap)\n" : "";
        // A cut exactly on a record boundary is a normal end without a message, even when the last
        // complete record showed nothing.
        if (length != complete) {
            err += "qvtrace: EOF file with " + std::to_string(length - complete) +
                   " partial packet bytes\n";
        }
        RunResult r = replay(prefix(file, length), {"-v", "-p", "s"});
        EXPECT_EQ(r.out, out) << "cut at " << length;
        EXPECT_EQ(r.err, err) << "cut at " << length;
        EXPECT_EQ(r.status, 0) << "cut at " << length;
    }
}
