// Status and error messages: where each one goes, in which order, and its record.
#include "frame/message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/raw.h"
#include "capture/records.h"
#include "capture/writer.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "support/child.h"
#include "support/decoder_state.h"
#include "support/harness.h"

namespace {

// One message and its expected result on three independent routes: the print stream, standard
// error and the capture file. A case fills the whole row, so an empty expected string states that
// this route must stay silent.
struct Route {
    const char *name;
    // The REC_ value also becomes the first byte of the record: e0 for REC_ERROR, e1 for
    // REC_ERROR_LOG and e2 for REC_STATUS.
    int code;
    const char *text;
    // Selection and time bits combined. SEL_STATUS decides whether the message is printed; it has
    // no influence on the record or on the standard error line.
    uint32_t option;
    bool printStream;  // printFile is standard output
    bool captureFile;  // outFile is open
    int quiet;
    const char *progName;
    // Milliseconds. 2500 prints as 2.500, and 70000 is recorded as 00 01 11 70.
    int clock;
    const char *out;     // expected standard output
    const char *err;     // expected standard error
    // One type byte, four bytes of clock and two of length, both high byte first, then the text:
    // "bad" at clock 0 gives e0, 00 00 00 00, 00 03, 62 61 64. Empty when the case opens no
    // capture file.
    const char *record;  // expected capture file bytes in hex
};

TEST(Message, RoutingByCodeSelectionAndStreams) {
    static const Route cases[] = {
        {.name = "status, printed",
         .code = REC_STATUS,
         .text = "Listening",
         .option = SEL_STATUS,
         .printStream = true,
         .captureFile = false,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 0,
         .out = "Listening\n",
         .err = "",
         .record = ""},
        {.name = "error, printed and on standard error",
         .code = REC_ERROR,
         .text = "bad",
         .option = SEL_STATUS,
         .printStream = true,
         .captureFile = false,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 0,
         .out = "=== ERROR === bad\n",
         .err = "qvtrace: bad\n",
         .record = ""},
        {.name = "error without status selection",
         .code = REC_ERROR,
         .text = "bad",
         .option = SEL_COMMANDS,
         .printStream = true,
         .captureFile = true,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 0,
         .out = "",
         .err = "qvtrace: bad\n",
         .record = "e0 00 00 00 00 00 03 62 61 64"},
        {.name = "replayed error, printed only",
         .code = REC_ERROR_LOG,
         .text = "Error: x",
         .option = SEL_STATUS,
         .printStream = true,
         .captureFile = false,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 0,
         .out = "Error: x\n",
         .err = "",
         .record = ""},
        {.name = "replayed error, not selected",
         .code = REC_ERROR_LOG,
         .text = "Error: x",
         .option = SEL_COMMANDS,
         .printStream = true,
         .captureFile = false,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 0,
         .out = "",
         .err = "",
         .record = ""},
        {.name = "status without print stream, recorded",
         .code = REC_STATUS,
         .text = "abc",
         .option = SEL_STATUS,
         .printStream = false,
         .captureFile = true,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 0,
         .out = "",
         .err = "",
         .record = "e2 00 00 00 00 00 03 61 62 63"},
        {.name = "error without any stream",
         .code = REC_ERROR,
         .text = "bad",
         .option = SEL_STATUS,
         .printStream = false,
         .captureFile = false,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 0,
         .out = "",
         .err = "qvtrace: bad\n",
         .record = ""},
        {.name = "collection off",
         .code = REC_ERROR,
         .text = "bad",
         .option = SEL_STATUS,
         .printStream = true,
         .captureFile = true,
         .quiet = 1,
         .progName = "qvtrace",
         .clock = 70000,
         .out = "=== ERROR === bad\n",
         .err = "qvtrace: bad\n",
         .record = "e0 00 01 11 70 00 03 62 61 64"},
        {.name = "name of -e",
         .code = REC_ERROR,
         .text = "bad",
         .option = 0,
         .printStream = true,
         .captureFile = false,
         .quiet = 0,
         .progName = "name",
         .clock = 0,
         .out = "",
         .err = "name: bad\n",
         .record = ""},
        {.name = "tab and backslash",
         .code = REC_ERROR,
         .text = "a\tb\\c",
         .option = SEL_STATUS,
         .printStream = true,
         .captureFile = true,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 0,
         .out = "=== ERROR === a\\09b\\\\c\n",
         .err = "qvtrace: a\\09b\\\\c\n",
         .record = "e0 00 00 00 00 00 05 61 09 62 5c 63"},
        {.name = "prefix without delay",
         .code = REC_ERROR,
         .text = "bad",
         .option = SEL_STATUS | TIME_RELATIVE | TIME_SLOW | SHOW_NUMBER,
         .printStream = true,
         .captureFile = false,
         .quiet = 0,
         .progName = "qvtrace",
         .clock = 2500,
         .out = "   2.500 [0] === ERROR === bad\n",
         .err = "qvtrace: bad\n",
         .record = ""},
    };
    // Each case runs in its own child process, so that the globals it sets cannot reach the next
    // case and its two output streams can be compared separately.
    for (const Route &c : cases) {
        TempDir dir;
        std::string capture = dir.path("cap");
        ChildResult r = runInChild([&] {
            // The reset has to come first, because the case's own values are then set on top of a
            // known state.
            resetDecoderState();
            settings.option = c.option;
            quiet = c.quiet;
            settings.progName = c.progName;
            if (c.printStream)
                settings.printFile = stdout;
            if (c.captureFile)
                outFile = fopen(capture.c_str(), "w");
            // The text goes into messageBuf directly, without formatMessage, so this table tests
            // writeMessage alone.
            snprintf(messageBuf, sizeof messageBuf, "%s", c.text);
            writeMessage(c.code, c.clock);
        });
        // Status 0 holds for the error cases too: reporting an error does not by itself end the
        // program.
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // The capture file is read after the child has ended, so its content is final.
        EXPECT_EQ(hexOf(readFile(capture)), c.record) << c.name;
    }
}

// Standard output is buffered when it goes to a file, and standard error is not. Without a flush
// before the error line, that line would overtake text printed earlier, and the order in the
// shared file would be wrong.
TEST(Message, ErrorLineFollowsWhatWasPrintedBefore) {
    // Standard output and standard error share one file, as on a terminal.
    ChildResult printed = runInChild(
        [] {
            resetDecoderState();
            settings.option = SEL_STATUS;
            settings.printFile = stdout;
            fputs("packet line\n", stdout);
            formatMessage("Server(%d) lost", 3);
            writeMessage(REC_ERROR, 0);
            fputs("next line\n", stdout);
        },
        true);
    EXPECT_EQ(printed.out,
              "packet line\n=== ERROR === Server(3) lost\nqvtrace: Server(3) lost\nnext line\n");

    // Without a print stream, every output stream is flushed before the error line.
    TempDir dir;
    std::string raw = dir.path("raw");
    ChildResult unprinted = runInChild(
        [&] {
            resetDecoderState();
            settings.option = SEL_STATUS;
            // A second stream besides standard output, to show that the flush covers more than the
            // stream used for printing.
            rawReadFile = fopen(raw.c_str(), "w");
            fputs("earlier\n", stdout);
            fputs("xyz", rawReadFile);
            formatMessage("bad");
            writeMessage(REC_ERROR, 0);
            // The size is taken while rawReadFile is still open and not flushed here, so the 3
            // bytes of "xyz" can be in the file only if writeMessage flushed them.
            fprintf(stderr, "raw file holds %ld bytes\n", static_cast<long>(readFile(raw).size()));
        },
        true);
    EXPECT_EQ(unprinted.out, "earlier\nqvtrace: bad\nraw file holds 3 bytes\n");
}

// Messages recorded into a capture file in this process (codes that stay off stderr).
class MessageRecord : public ::testing::Test {
   protected:
    void SetUp() override {
        resetDecoderState();
        outFile = tmpfile();
        ASSERT_NE(outFile, nullptr);
    }
    // The globals outlive the test, so they are put back here: a closed outFile or a leftover
    // outCount would otherwise be seen by the next test in this process.
    void TearDown() override {
        fclose(outFile);
        outFile = nullptr;
        outCount = 0;
        settings.printFile = nullptr;
    }
    std::string recorded() { return fileText(outFile); }
};

// The head is 7 bytes whatever the text: an empty text still gives a record, with length 00 00. A
// clock of -1 is stored as its 32-bit pattern ff ff ff ff.
TEST_F(MessageRecord, RecordBytes) {
    static const struct {
        const char *name;
        int code;
        int clock;
        const char *text;
        const char *record;
    } cases[] = {
        {.name = "status abc at 0",
         .code = REC_STATUS,
         .clock = 0,
         .text = "abc",
         .record = "e2 00 00 00 00 00 03 61 62 63"},
        {.name = "replayed error at 70000 ms",
         .code = REC_ERROR_LOG,
         .clock = 70000,
         .text = "x",
         .record = "e1 00 01 11 70 00 01 78"},
        {.name = "empty text",
         .code = REC_STATUS,
         .clock = 5,
         .text = "",
         .record = "e2 00 00 00 05 00 00"},
        {.name = "clock below zero",
         .code = REC_STATUS,
         .clock = -1,
         .text = "a",
         .record = "e2 ff ff ff ff 00 01 61"},
    };
    for (const auto &c : cases) {
        // The cases share one file. The stream goes back to the start before the file is cut to
        // zero length; cutting it alone would leave the write position behind the end, and the
        // next record would follow a gap of zero bytes.
        rewind(outFile);
        ASSERT_EQ(ftruncate(fileno(outFile), 0), 0);
        // outPosition counts the bytes written, so it must start again with the emptied file to
        // match the size of a single record, 10 for "abc".
        outPosition = 0;
        formatMessage("%s", c.text);
        writeMessage(c.code, c.clock);
        std::string bytes = recorded();
        EXPECT_EQ(hexOf(bytes), c.record) << c.name;
        EXPECT_EQ(outPosition, static_cast<long>(bytes.size())) << c.name;
    }
}

// Packets waiting in outBuf are written as a record of their own before the message, which keeps
// the file in order of time. That record takes readClock, 1000 or 03 e8, and not the message's
// clock of 2000 or 07 d0. Afterwards outCount is 0, so the same bytes are not written twice.
TEST_F(MessageRecord, PendingPacketsGoBeforeTheMessage) {
    const Bytes pending = hexBytes("b0 0a 00");
    memcpy(outBuf, pending.data(), pending.size());
    outCount = 3;
    outHost = client;
    readClock = 1000;
    formatMessage("abc");
    writeMessage(REC_STATUS, 2000);
    EXPECT_EQ(hexOf(recorded()), "e8 00 00 03 e8 00 03 b0 0a 00 e2 00 00 07 d0 00 03 61 62 63");
    EXPECT_EQ(outCount, 0);
}

TEST_F(MessageRecord, LongTextIsRecordedCutAndPrintedWhole) {
    // 1500 characters formatted: messageBuf keeps 1023, the record 1003.
    PrintCapture print;
    settings.option = SEL_STATUS;
    std::string text(1500, 'x');
    formatMessage("%s", text.c_str());
    writeMessage(REC_STATUS, 0);
    std::string printedText = print.text();

    std::string bytes = recorded();
    ASSERT_EQ(bytes.size(), 7u + 1003u);
    // The length field holds the cut length, 03 eb, which is 3 * 256 + 235 = 1003, so a reader
    // finds the next record right after the text.
    EXPECT_EQ(hexOf(bytes.substr(0, 7)), "e2 00 00 00 00 03 eb");
    EXPECT_EQ(bytes.substr(7), std::string(1003, 'x'));
    EXPECT_EQ(outPosition, 7 + 1003);
    EXPECT_EQ(printedText, std::string(1023, 'x') + "\n");
}

TEST(Message, FormattedTextStaysWithinItsBuffer) {
    resetDecoderState();
    std::string text(3000, 'y');
    formatMessage("Server Name (%s) not found", text.c_str());
    EXPECT_EQ(strlen(messageBuf), static_cast<size_t>(MESSAGE_BUF_SIZE - 1));
    // Cut after 1023 characters, the name's first 1010 of them.
    EXPECT_EQ(std::string(messageBuf), "Server Name (" + std::string(1010, 'y'));
}

// With TIME_DELTA a line shows the time since the line before it. The message at 1200 sets that
// reference, so the next line at 1500 shows 0.300.
TEST(Message, DeltaOfAMessageCountsAsThePreviousLine) {
    resetDecoderState();
    PrintCapture print;
    settings.option = SEL_STATUS | TIME_DELTA;
    formatMessage("first");
    writeMessage(REC_STATUS, 1200);
    printTime(1500, -1);
    EXPECT_EQ(print.text(), "   1.200 first\n   0.300 ");
}

// A stream whose writes succeed for a number of bytes and then fail with ENOSPC.
struct FailingSink {
    // Bytes still accepted; a successful write lowers it by its size.
    int room;
};

// A write is taken whole or refused whole, so no part of a refused text counts against the room.
// The errno value set here supplies the reason at the end of the expected error line.
ssize_t failingWrite(void *cookie, const char *, size_t size) {
    FailingSink *sink = static_cast<FailingSink *>(cookie);
    if (static_cast<int>(size) > sink->room) {
        errno = ENOSPC;
        return -1;
    }
    sink->room -= static_cast<int>(size);
    return static_cast<ssize_t>(size);
}

TEST(Message, FailedTextWriteEndsTheProgram) {
    // The head and the length (7 bytes) are written; the text is not.
    ChildResult r = runInChild([] {
        resetDecoderState();
        // Static, so that the sink still exists for the stream, which stays open after the
        // lambda's own variables are gone.
        static FailingSink sink{7};
        cookie_io_functions_t functions = {nullptr, failingWrite, nullptr, nullptr};
        outFile = fopencookie(&sink, "w", functions);
        // Unbuffered, so that a write reaches the sink, and fails, during writeMessage. With a
        // buffer the short record would be accepted at first and the failure would show only at a
        // later flush.
        setvbuf(outFile, nullptr, _IONBF, 0);
        formatMessage("text that cannot be written");
        writeMessage(REC_STATUS, 0);
        // Printed only if writeMessage comes back; the empty standard output expected below proves
        // that the program ended inside it, with status 1.
        fputs("returned\n", stdout);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvtrace: Error writing output file - No space left on device\n");
}

// The version goes out as a status message: it is printed without the error mark and leaves
// standard error empty. The line is compared in full, so a changed revision string has to be
// changed here too.
TEST(Message, VersionStatus) {
    ChildResult r = runInChild([] {
        resetDecoderState();
        settings.option = SEL_STATUS;
        settings.printFile = stdout;
        writeVersion();
    });
    EXPECT_EQ(r.out, "Created by qvtrace $Revision: 1.22 $ $Date: 2001/10/31 14:04:54 $\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
