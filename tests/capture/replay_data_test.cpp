// Replay of data records: the recorded streams are decoded as they were received, packets
// that span records or buffer moves come out whole, and a replayed copy replays the same.
#include <gtest/gtest.h>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/steps.h"

namespace {

// Where two byte strings first differ, for the failure message of large files.
std::string firstDifference(const Bytes &actual, const Bytes &expected) {
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        at++;
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at " + std::to_string(at);
}

}  // namespace

TEST(ReplayData, ReplayedCopyPrintsTheSameLinesAndCarriesTheSameRecords) {
    TempDir dir;
    Bytes input = CaptureBuilder()
                      .header(START, 120)
                      .reset(0)
                      .data(true, 100, hexBytes("13 41 42 a3 00 05"))
                      .data(false, 200, hexBytes("03 43"))
                      .message(0xE2, 250, "status between")
                      .data(false, 300, hexBytes("a3 00 02 21 01 02 03"))
                      .reset(400)
                      .data(true, 500, hexBytes("02 7a"))
                      .bytes;
    writeBytes(dir.path("a.cap"), input);
    RunResult first =
        runQvtrace({"-v", "-n", "-t", "a", "-c", "-i", "a.cap", "-o", "b.cap"}, "", 20000, dir.dir);
    const std::string lines =
        " 9/09 01:46:40.120 [0] " + START_LINE +
        " 9/09 01:46:40.120 [0] Connection Reset\n"
        " 9/09 01:46:40.220 [0] Client(3) WRITE data count=2     TIN=2      txBytes=2   \n"
        " 9/09 01:46:40.220 [1] Client(3) Window Packet         RWIN=5      rxAvail=5\n"
        " 9/09 01:46:40.320 [2] Server(3) READ  data count=1     RIN=1      rxAvail=4   \n"
        " 9/09 01:46:40.370 [3] status between\n"
        " 9/09 01:46:40.420 [3] Server(3) Window Packet         TOUT=2      txBytes=0\n"
        " 9/09 01:46:40.420 [4] Server(1) READ  data count=3     RIN=3      rxAvail=-3  \n"
        " 9/09 01:46:40.520 [5] Connection Reset\n"
        " 9/09 01:46:40.620 [5] Client(2) WRITE data count=1     TIN=1      txBytes=1   \n";
    // The version status of the new file comes first, at the time of the run.
    EXPECT_EQ(first.out.substr(0, first.out.find('\n') + 1).find(VERSION_LINE), 23u) << first.out;
    EXPECT_EQ(dropLines(first.out, 1), lines);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(hexOf(afterOpening(readBytes(dir.path("b.cap")))), hexOf(input));

    RunResult second = runQvtrace({"-v", "-n", "-t", "a", "-i", "b.cap"}, "", 20000, dir.dir);
    // Its header, version status and reset marker come first.
    EXPECT_EQ(dropLines(second.out, 3), lines);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
}

TEST(ReplayData, PacketSplitAcrossRecordsIsDecodedAndRecordedWhereItEnds) {
    TempDir dir;
    writeBytes(dir.path("a.cap"), CaptureBuilder()
                                      .header(START, 0)
                                      .data(false, 100, hexBytes("03 43 a3"))
                                      .data(false, 200, hexBytes("00"))
                                      .data(false, 300, hexBytes("10 04"))
                                      .data(false, 400, hexBytes("61"))
                                      .bytes);
    RunResult r = runQvtrace({"-v", "-B", "-i", "a.cap", "-o", "b.cap", "-c"}, "", 20000, dir.dir);
    // A packet's offset maps its position in the stream onto the record that completed it.
    EXPECT_EQ(r.out, "<0> " + VERSION_LINE + "<0> " + START_LINE +
                         "<31> Server(3) READ  data count=1     RIN=1      rxAvail=-1  \n"
                         "<47> Server(3) Window Packet         TOUT=16     txBytes=65520\n"
                         "<57> Server(4) READ  data count=1     RIN=1      rxAvail=-1  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hexOf(afterOpening(readBytes(dir.path("b.cap")))),
              hexOf(CaptureBuilder()
                        .header(START, 0)
                        .data(false, 100, hexBytes("03 43"))
                        .data(false, 300, hexBytes("a3 00 10"))
                        .data(false, 400, hexBytes("04 61"))
                        .bytes));
}

TEST(ReplayData, StreamBufferMovesUnderAPacketThatSpansRecords) {
    // Two records of 64000 bytes fill the stream buffer to 128000; the third does not fit
    // and moves it. Its packet is completed by the fourth record. The third record also
    // crosses the end of the first 130000-byte read of the file.
    TempDir dir;
    Bytes packet = longDataPacket(3, 3997, 0x55);  // 4000 bytes
    Bytes last = longDataPacket(3, 3997, 0x66);
    Bytes firstPart(last.begin(), last.begin() + 3000), secondPart(last.begin() + 3000, last.end());
    writeBytes(dir.path("a.cap"), CaptureBuilder()
                                      .header(START, 0)
                                      .data(true, 10, repeat(packet, 16))
                                      .data(true, 20, repeat(packet, 16))
                                      .data(true, 30, firstPart)
                                      .data(true, 40, secondPart)
                                      .bytes);
    RunResult r =
        runQvtrace({"-v", "-p", "w", "-c", "-i", "a.cap", "-o", "b.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Bytes copied = afterOpening(readBytes(dir.path("b.cap")));
    Bytes expected = CaptureBuilder()
                         .header(START, 0)
                         .data(true, 10, repeat(packet, 16))
                         .data(true, 20, repeat(packet, 16))
                         .data(true, 40, last)
                         .bytes;
    EXPECT_TRUE(copied == expected) << firstDifference(copied, expected);
    // 33 packets; the last one's TIN is 33 * 3997 modulo 65536.
    size_t lines = 0;
    for (size_t at = r.out.find("WRITE data count=3997"); at != std::string::npos;
         at = r.out.find("WRITE data count=3997", at + 1))
        lines++;
    EXPECT_EQ(lines, 33u);
    EXPECT_NE(r.out.find("Client(3) WRITE data count=3997  TIN=829    txBytes=829 \n"),
              std::string::npos);
}

TEST(ReplayData, DelayEstimateCountsEveryDataRecordOfItsStream) {
    // 100-byte packets: 2 bytes of head and 98 data bytes.
    Bytes packet = concat({hexBytes("83 62"), Bytes(98, 0x41)});
    static const struct {
        const char *name;
        Bytes file;
        std::string out;
    } cases[] = {
        {"two records 10 ms apart",
         CaptureBuilder()
             .header(START, 0)
             .data(true, 10000, packet)
             .data(true, 10010, packet)
             .bytes,
         "  0.020 Client(3) WRITE data count=98    TIN=98     txBytes=98  \n"
         "  0.030 Client(3) WRITE data count=98    TIN=196    txBytes=196 \n"},
        {"an empty record between them",
         CaptureBuilder()
             .header(START, 0)
             .data(true, 10000, packet)
             .data(true, 10005, {})
             .data(true, 10010, packet)
             .bytes,
         "  0.020 Client(3) WRITE data count=98    TIN=98     txBytes=98  \n"
         "  0.036 Client(3) WRITE data count=98    TIN=196    txBytes=196 \n"},
        {"the other stream's record between them",
         CaptureBuilder()
             .header(START, 0)
             .data(true, 10000, packet)
             .data(false, 10005, {})
             .data(true, 10010, packet)
             .bytes,
         "  0.020 Client(3) WRITE data count=98    TIN=98     txBytes=98  \n"
         "  0.030 Client(3) WRITE data count=98    TIN=196    txBytes=196 \n"},
        {"a new session between them",
         CaptureBuilder()
             .header(START, 0)
             .data(true, 10000, packet)
             .header(START + 100, 0)
             .data(true, 10, packet)
             .bytes,
         "  0.020 Client(3) WRITE data count=98    TIN=98     txBytes=98  \n"
         "  0.020 Client(3) WRITE data count=98    TIN=196    txBytes=196 \n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("a.cap"), c.file);
        RunResult r = runQvtrace({"-v", "-p", "d", "-t", "s", "-i", "a.cap"}, "", 20000, dir.dir);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// A stream recorded raw can end inside a packet when its connection was cut. The rest of
// that packet never comes: the next connection, after the reset marker, starts afresh.
// A header alone (the next file of a rotation) does not end the connection: a packet
// begun before it is completed after it.
TEST(ReplayData, IncompletePacketEndsWithItsConnection) {
    static const struct {
        const char *name;
        Bytes file;
        std::string out;
    } cases[] = {
        {"cut before a reset marker",
         CaptureBuilder()
             .header(START, 0)
             .reset(0)
             .data(true, 10, hexBytes("f3 a1 00 01 a1"))
             .header(START + 3600, 0)
             .reset(0)
             .data(true, 20, hexBytes("a1 00 02"))
             .bytes,
         "Client(49) Window Packet         RWIN=1      rxAvail=1\n"
         "Client(1) Window Packet         RWIN=2      rxAvail=2\n"},
        {"continued after a header",
         CaptureBuilder()
             .header(START, 0)
             .reset(0)
             .data(true, 10, hexBytes("a1 00 01 a1"))
             .header(START, 0)
             .data(true, 20, hexBytes("00 02"))
             .bytes,
         "Client(1) Window Packet         RWIN=1      rxAvail=1\n"
         "Client(1) Window Packet         RWIN=2      rxAvail=2\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("a.cap"), c.file);
        RunResult r = runQvtrace({"-v", "-p", "f", "-i", "a.cap"}, "", 20000, dir.dir);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}
