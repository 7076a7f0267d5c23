// Capture file format: the big-endian codecs, the header record and write failures.
#include "capture/records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "capture/reader.h"
#include "capture/writer.h"
#include "capture/writer_fixture.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"

namespace {

// Checks the capture record format in both directions against bytes spelled out as hex. The
// fixture tests run the write routines into a temporary file through outFile and read it back,
// while the plain tests call the codecs on memory buffers or decode headers into the globals. The
// writer and reader keep their state in globals such as outPosition, startSeconds and the client
// and server streams. SetUp therefore resets them before it opens the file, and tests outside the
// fixture that touch them call resetWriterGlobals themselves.
struct RecordsTest : ::testing::Test {
    void SetUp() override {
        resetWriterGlobals();
        path = dir.path("out");
        outFile = fopen(path.c_str(), "w");
        // A fatal failure in SetUp makes the framework skip the test body, so no test writes
        // through a null stream.
        ASSERT_NE(outFile, nullptr);
    }
    void TearDown() override { closeWriterOutput(); }
    // Flushes first because stdio may still hold the bytes in memory. The stream stays open, so a
    // test can go on writing after the check.
    Bytes written() {
        fflush(outFile);
        return readBytes(path);
    }
    TempDir dir;
    std::string path;
};

TEST_F(RecordsTest, WriteRoutinesAreBigEndianAndCount) {
    // Static, so the lambdas below can use it without a capture; only captureless lambdas convert
    // to the plain function pointers in the table.
    static const unsigned char text[] = "abc";
    static const struct {
        const char *name;
        void (*write)();
        const char *bytes;
    } cases[] = {
        {"a reset at 0x12345678", [] { writeCode(REC_RESET, 0x12345678); }, "e7 12 34 56 78"},
        {"a reset at 0", [] { writeCode(REC_RESET, 0); }, "e7 00 00 00 00"},
        {"a reset at 70000", [] { writeCode(REC_RESET, 70000); }, "e7 00 01 11 70"},
        {"a reset at the all-ones clock", [] { writeCode(REC_RESET, -1); }, "e7 ff ff ff ff"},
        {"a status of three bytes", [] { writeMessageRecord(REC_STATUS, 0x1234, text, 3); },
         "e2 00 00 12 34 00 03 61 62 63"},
        {"an empty error", [] { writeMessageRecord(REC_ERROR, 1, text, 0); },
         "e0 00 00 00 01 00 00"},
        {"client data", [] { writeData(client, 65535, text, 2); }, "e8 00 00 ff ff 00 02 61 62"},
    };
    for (const auto &c : cases) {
        fclose(outFile);
        // Reopening with "w" truncates the file, so each case reads back its own bytes alone.
        outFile = fopen(path.c_str(), "w");
        // A nonzero start shows that the routines add to the position instead of setting it: a
        // reset moves it from 100 to 105, the three-byte status to 110.
        outPosition = 100;
        c.write();
        Bytes expected = hexBytes(c.bytes);
        EXPECT_EQ(written(), expected) << c.name;
        EXPECT_EQ(outPosition, 100 + static_cast<long>(expected.size())) << c.name;
    }
}

TEST(Records, EncodeAndDecode) {
    static const struct {
        uint32_t value;
        const char *u2;
        const char *u4;
    } cases[] = {
        {0, "00 00", "00 00 00 00"},           {0x1234, "12 34", "00 00 12 34"},
        {65535, "ff ff", "00 00 ff ff"},       {0x3b9aca00, "ca 00", "3b 9a ca 00"},
        {0xffffffffu, "ff ff", "ff ff ff ff"},
    };
    for (const auto &c : cases) {
        unsigned char b2[2], b4[4];
        // Only the low 16 bits fit in two bytes, so 0x3b9aca00 becomes ca 00 here and the decoded
        // value is compared under the same mask.
        encode_u2(b2, c.value & 0xffff);
        encode_u4(b4, c.value);
        EXPECT_EQ(Bytes(b2, b2 + 2), hexBytes(c.u2)) << "encode_u2 " << c.value;
        EXPECT_EQ(Bytes(b4, b4 + 4), hexBytes(c.u4)) << "encode_u4 " << c.value;
        // The decoders get the literal bytes, not the encoders' output, so a byte order wrong in
        // both directions cannot cancel out.
        Bytes d2 = hexBytes(c.u2), d4 = hexBytes(c.u4);
        EXPECT_EQ(decode_u2(d2.data()), c.value & 0xffff) << "decode_u2 " << c.u2;
        EXPECT_EQ(decode_u4(d4.data()), c.value) << "decode_u4 " << c.u4;
    }
    // The reader takes the all-ones clock as a signed -1.
    Bytes ones = hexBytes("ff ff ff ff");
    EXPECT_EQ(static_cast<int32_t>(decode_u4(ones.data())), -1);
    Bytes top = hexBytes("ff ff");
    // Unlike the clock above, a two-byte field stays unsigned: ff ff is a length of 65535, not -1.
    EXPECT_EQ(decode_u2(top.data()), 65535u);
}

TEST_F(RecordsTest, HeaderBytes) {
    startSeconds = 1000000000;
    startMilliseconds = 250;
    // Nonzero bases make the clearing visible: writing a header sets fileModuleBase of both
    // streams back to 0. Decoding a header does the same to moduleBase, which a later test checks.
    client->decoding->fileModuleBase = 48;
    server->decoding->fileModuleBase = 320;
    outPosition = 7;
    writeHeader();
    EXPECT_EQ(written(),
              concat({textBytes("Kova-Quorvane-1.0"), hexBytes("00 3b 9a ca 00 00 fa")}));
    // The 24 bytes are 17 of text, a NUL, four of seconds and two of milliseconds.
    EXPECT_EQ(outPosition, 7 + 24);
    EXPECT_EQ(client->decoding->fileModuleBase, 0);
    EXPECT_EQ(server->decoding->fileModuleBase, 0);
}

// The encoders lay out every kind of record as the reader takes it apart.
TEST(Records, EncodersLayOutEveryRecord) {
    static const struct {
        const char *name;
        int code;
        uint32_t clock;
        const char *payload;
        const char *bytes;
    } cases[] = {
        {"a reset", REC_RESET, 0x01020304, "", "e7 01 02 03 04"},
        {"a reset takes no payload", REC_RESET, 5, "61 62", "e7 00 00 00 05"},
        {"a status", REC_STATUS, 70000, "6f 6b", "e2 00 01 11 70 00 02 6f 6b"},
        {"an error", REC_ERROR, 0, "65", "e0 00 00 00 00 00 01 65"},
        {"a replayed error", REC_ERROR_LOG, 1, "", "e1 00 00 00 01 00 00"},
        {"client data", REC_CLIENT_DATA, 0xffffffffu, "82", "e8 ff ff ff ff 00 01 82"},
        {"server data", REC_SERVER_DATA, 9, "a2 00 0d", "e9 00 00 00 09 00 03 a2 00 0d"},
    };
    for (const auto &c : cases) {
        // Large enough for the longest row, the server data record of 10 bytes.
        unsigned char buffer[32];
        Bytes payload = hexBytes(c.payload);
        int n =
            encodeRecord(buffer, c.code, c.clock, payload.data(), static_cast<int>(payload.size()));
        Bytes expected = hexBytes(c.bytes);
        EXPECT_EQ(Bytes(buffer, buffer + n), expected) << c.name;
        // The length worked out from the head must equal what the encoder returned, otherwise a
        // reader would lose its place at the next record.
        EXPECT_EQ(recordLength(buffer, n), n) << c.name;
        EXPECT_EQ(recordClock(buffer), c.clock) << c.name;
        // A reset ends after its clock and has no length field to read. For the others the payload
        // is what follows the 7-byte head: the status has 9 bytes, so 2.
        if (c.code != REC_RESET) {
            EXPECT_EQ(payloadLength(buffer), n - SIZED_HEAD_SIZE) << c.name;
        }
    }
    unsigned char header[HEADER_SIZE];
    ASSERT_EQ(encodeHeader(header, 1000000000, 250), HEADER_SIZE);
    EXPECT_EQ(Bytes(header, header + HEADER_SIZE),
              concat({textBytes("Kova-Quorvane-1.0"), hexBytes("00 3b 9a ca 00 00 fa")}));
    CaptureStart start{};
    ASSERT_TRUE(parseHeader(header, &start));
    EXPECT_EQ(start.seconds, 1000000000u);
    EXPECT_EQ(start.milliseconds, 250);
    // 1000 is the first millisecond value out of range, and both parseHeader and recordLength
    // refuse the header that carries it.
    encodeHeader(header, 0xffffffffu, 1000);
    EXPECT_FALSE(parseHeader(header, &start));
    EXPECT_EQ(recordLength(header, HEADER_SIZE), -1);
}

TEST(Records, DecodeHeaderTakesTheStartTime) {
    resetWriterGlobals();
    Bytes header = CaptureBuilder().header(1000000000, 250).bytes;
    client->decoding->moduleBase = 48;
    server->decoding->moduleBase = 320;
    // Set to a nonzero value because an accepted header must bring the clock offset back to 0
    // along with the module bases.
    deltaClock = 1234;
    ASSERT_EQ(decodeHeader(header.data()), 1);
    EXPECT_EQ(startSeconds, 1000000000u);
    EXPECT_EQ(startMilliseconds, 250);
    EXPECT_EQ(deltaClock, 0);
    EXPECT_EQ(client->decoding->moduleBase, 0);
    EXPECT_EQ(server->decoding->moduleBase, 0);
    // 999 is the highest value accepted.
    Bytes last = CaptureBuilder().header(1000000000, 999).bytes;
    ASSERT_EQ(decodeHeader(last.data()), 1);
    EXPECT_EQ(startMilliseconds, 999);
}

TEST(Records, DecodeHeaderRejectsAWrongMagicOrMilliseconds) {
    // Each row overwrites one byte of a valid header. The milliseconds 250 are stored as 00 fa, so
    // 0x03 at offset 22 gives 1018. 0xff there gives 65530, which would slip under the limit if it
    // were read as a signed 16-bit number.
    static const struct {
        const char *name;
        int offset;
        unsigned char value;
    } cases[] = {
        {"a byte other than NUL after the text", 17, 'X'},
        {"a blank after the text", 17, ' '},
        {"the first letter", 0, 'k'},
        {"the version digit", 16, '1'},
        {"a NUL inside the text", 10, 0},
        {"milliseconds over 999 (0x03fa)", 22, 0x03},
        {"milliseconds over 999 (0xfffa)", 22, 0xff},
    };
    for (const auto &c : cases) {
        resetWriterGlobals();
        Bytes header = CaptureBuilder().header(1000000000, 250).bytes;
        header[c.offset] = c.value;
        // A refused header must leave the state alone, so the seconds are saved and the other
        // values preset, then compared after the call.
        uint32_t seconds = startSeconds;
        client->decoding->moduleBase = 48;
        deltaClock = 99;
        EXPECT_EQ(decodeHeader(header.data()), 0) << c.name;
        EXPECT_EQ(startSeconds, seconds) << c.name;
        EXPECT_EQ(client->decoding->moduleBase, 48) << c.name;
        EXPECT_EQ(deltaClock, 99) << c.name;
    }
}

TEST(Records, RecordLengthFromTheHead) {
    // A positive result is the full length of the record, 0 means the head is still too short to
    // tell, and -1 means no record can start with these bytes. Message text is limited to 1003
    // bytes (03 eb), while data may use the whole two-byte length, up to 7 + 65535.
    static const struct {
        const char *name;
        Bytes held;
        int expected;
    } cases[] = {
        {"nothing held", {}, 0},
        {"a whole header", CaptureBuilder().header(1000000000, 0).bytes, 24},
        {"a header of 999 milliseconds", CaptureBuilder().header(1000000000, 999).bytes, 24},
        {"a header of 1000 milliseconds", CaptureBuilder().header(1000000000, 1000).bytes, -1},
        {"the first letters of a header", textBytes("Kova"), 24},
        {"a header with another magic", textBytes("Kova-Quorvane-2.0"), -1},
        {"a header that is only its letter", textBytes("K"), 24},
        {"a reset", hexBytes("e7 00 00 00 01"), 5},
        {"the code of a reset", hexBytes("e7"), 5},
        {"a status record", CaptureBuilder().message(0xE2, 1, "abc").bytes, 10},
        {"an error record, head only", hexBytes("e0 00 00 00 01 00 05"), 12},
        {"a replayed error, cut in its head", hexBytes("e1 00 00 00 01 00"), 0},
        {"the longest text a reader takes", hexBytes("e2 00 00 00 01 03 eb"), 7 + 1003},
        {"a text longer than a reader takes", hexBytes("e2 00 00 00 01 03 ec"), -1},
        {"client data", hexBytes("e8 00 00 00 01 00 02 00 61"), 9},
        {"server data of the longest payload", hexBytes("e9 00 00 00 01 ff ff"), 7 + 65535},
        {"data cut in its head", hexBytes("e9 00 00"), 0},
        {"an unknown code", hexBytes("e3 00 00 00 01"), -1},
        {"a protocol byte", hexBytes("00 61"), -1},
    };
    for (const auto &c : cases) {
        // The result may exceed the bytes held: the error head of 7 bytes announces 5 more and
        // yields 12, and the lone code of a reset already yields 5.
        EXPECT_EQ(recordLength(c.held.data(), static_cast<int>(c.held.size())), c.expected)
            << c.name;
    }
}

// Every write routine ends the program with the one message when the file takes no
// byte: an unbuffered stream on a full device fails at the first byte.
TEST(RecordsDeathTest, WriteFailureEndsTheProgram) {
    static const struct {
        const char *name;
        void (*write)();
    } cases[] = {
        {"a reset", [] { writeCode(REC_RESET, 1); }},
        {"a message", [] { writeMessageRecord(REC_STATUS, 1, textBytes("x").data(), 1); }},
        {"writeHeader", [] { writeHeader(); }},
    };
    for (const auto &c : cases) {
        // The block runs in a child process, so its globals and its exit do not reach the other
        // cases. Exit code 99 marks a device that could not be opened and 0 a write that returned;
        // both differ from the expected 1 and fail the case.
        EXPECT_EXIT(
            {
                resetWriterGlobals();
                outFile = fopen("/dev/full", "w");
                if (outFile == nullptr)
                    _exit(99);
                setvbuf(outFile, nullptr, _IONBF, 0);
                c.write();
                _exit(0);
            },
            ::testing::ExitedWithCode(1),
            exactly("qvtrace: Error writing output file - No space left on device\n"))
            << c.name;
    }
}

}  // namespace
