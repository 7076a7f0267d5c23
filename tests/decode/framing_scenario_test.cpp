// Framing through the built program: replayed capture files and what they record.
#include <gtest/gtest.h>

#include <string>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/steps.h"

namespace {

constexpr int CLIENT_DATA = 0xE8;
constexpr int ERROR_MESSAGE = 0xE0;

// A data record of 65535 bytes that completes a packet begun in the record before it:
// one pass of 65538 bytes, written as two records cut at a packet boundary, and the
// copy replays like the original.
TEST(FramingScenario, LongReplayedPassIsRecordedInRecordsOfAtMost65535Bytes) {
    TempDir dir;
    Bytes stream = hexBytes("f3");
    for (int i = 0; i < 15; i++)
        stream = concat({stream, longDataPacket(3, 4199, 0x61)});  // 1 + 63030 bytes
    stream = concat({stream, longDataPacket(3, 2505, 0x61)});      // 2508 bytes
    ASSERT_EQ(stream.size(), 65539u);
    Bytes head(stream.begin(), stream.begin() + 4);  // the select and 3 bytes of a packet
    Bytes rest(stream.begin() + 4, stream.end());
    CaptureBuilder in;
    in.header(1000000000, 0).reset(0).data(true, 10, head).data(true, 20, rest);
    writeBytes(dir.path("in.cap"), in.bytes);

    RunResult r =
        runQvtrace({"-i", dir.path("in.cap"), "-o", dir.path("out.cap"), "-p", "d", "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<CaptureRecord> data =
        recordsWithCode(parseCapture(readBytes(dir.path("out.cap"))), {CLIENT_DATA});
    ASSERT_EQ(data.size(), 2u) << describeRecords(data);
    EXPECT_EQ(data[0].clock, 20u);
    EXPECT_EQ(data[1].clock, 20u);
    EXPECT_EQ(data[0].payload, Bytes(stream.begin(), stream.begin() + 63031))
        << "the module select and fifteen packets";
    EXPECT_EQ(data[1].payload, Bytes(stream.begin() + 63031, stream.end())) << "the last packet";

    RunResult original = runQvtrace({"-i", dir.path("in.cap"), "-p", "d", "-v"});
    RunResult copy = runQvtrace({"-i", dir.path("out.cap"), "-p", "d", "-v"});
    EXPECT_EQ(original.status, 0);
    EXPECT_EQ(copy.status, 0);
    EXPECT_NE(original.out.find("Client(51)"), std::string::npos) << original.out;
    EXPECT_EQ(copy.out, original.out);
}

// A decode error inside a replayed record: the packet before it, the error, then the
// failing packet and the rest as one raw record; later records of the stream stay raw.
TEST(FramingScenario, DecodeErrorInAReplayedRecord) {
    TempDir dir;
    CaptureBuilder in;
    in.header(1000000000, 0)
        .reset(0)
        .data(true, 5, hexBytes("a1 00 01 d0 05 41"))
        .data(true, 6, hexBytes("a1 00 02"));
    writeBytes(dir.path("in.cap"), in.bytes);

    RunResult r =
        runQvtrace({"-i", dir.path("in.cap"), "-o", dir.path("out.cap"), "-p", "f", "-v"});
    EXPECT_EQ(r.status, 0);
    const std::string fill(39 + 4, ' ');
    EXPECT_EQ(r.err,
              "qvtrace: Client Decode error\n"
              "\t---- Data before error ----\n"
              "\ta1 00 01" +
                  fill +
                  "...\n"
                  "\t---- Data after error ----\n"
                  "\td0 05 41" +
                  fill +
                  "..A\n"
                  "qvtrace: ======== Continuing Client in FAST mode ========\n");
    std::vector<CaptureRecord> records =
        recordsWithCode(parseCapture(readBytes(dir.path("out.cap"))), {CLIENT_DATA, ERROR_MESSAGE});
    expectRecords({{CLIENT_DATA, 5, hexBytes("a1 00 01")},
                   {ERROR_MESSAGE, 5, textBytes("Client Decode error")},
                   {CLIENT_DATA, 5, hexBytes("d0 05 41")},
                   {CLIENT_DATA, 6, hexBytes("a1 00 02")}},
                  records, "out.cap");
}

}  // namespace

// Three packets of one record are numbered one after the other; a raw chunk takes one
// number, also when the packets after a decode error fill it.
TEST(FramingScenario, PacketsAndRawChunksAreNumberedInOrder) {
    TempDir dir;
    CaptureBuilder in;
    in.header(1000000000, 0)
        .reset(0)
        .data(true, 5, hexBytes("a1 00 01 a1 00 02 a1 00 03"))
        .data(true, 6, hexBytes("d0 01 a1 00 05"))
        .data(true, 7, hexBytes("a1 00 06"));
    writeBytes(dir.path("in.cap"), in.bytes);

    RunResult r = runQvtrace({"-i", dir.path("in.cap"), "-n", "-p", "fw", "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "[0] Client(1) Window Packet         RWIN=1      rxAvail=1\n"
              "[1] Client(1) Window Packet         RWIN=2      rxAvail=2\n"
              "[2] Client(1) Window Packet         RWIN=3      rxAvail=3\n"
              "[3] Client Fast Packet Data\n"
              "[4] Client Fast Packet Data\n");
    // The bytes of the first record are still in the buffer in front of the error.
    EXPECT_EQ(r.err,
              "qvtrace: Client Decode error\n"
              "\t---- Data before error ----\n"
              "\ta1 00 01 a1 00 02 a1 00 03" +
                  std::string(7 * 3 + 4, ' ') +
                  ".........\n"
                  "\t---- Data after error ----\n"
                  "\td0 01 a1 00 05" +
                  std::string(11 * 3 + 4, ' ') +
                  ".....\n"
                  "qvtrace: ======== Continuing Client in FAST mode ========\n");
}
