// Packet framing: cutting, waiting for incomplete packets, decode errors, fast mode and
// what a pass records into the capture file.
#include "decode/framing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/raw.h"
#include "capture/reader.h"
#include "capture/records.h"
#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "relay/slowlink.h"
#include "support/capture_records.h"
#include "support/decoder_state.h"
#include "support/harness.h"
#include "support/steps.h"

namespace {

// The clock is fixed at 0, so this helper suits only tests that leave readClock alone. Tests that
// set readClock spell out their expected records in full.
CaptureRecord dataRecord(int code, const Bytes &payload) {
    return {code, 0, payload};
}

// One line of a hex dump as the display draws it: a tab, the bytes as written here,
// three blanks for each of the `missing` bytes of a short line, four blanks and the text
// column as written here.
std::string dumpLine(const std::string &hex, int missing, const std::string &text) {
    // Three characters stand for one byte: a blank and two hex digits. With "a1 00 01" and 13
    // missing bytes, 3 * 13 + 4 = 43 blanks follow the hex text, so the text column starts where
    // it does on a full line of 16.
    return "\t" + hex + std::string(3 * static_cast<size_t>(missing) + 4, ' ') + text + "\n";
}

// Fixture that puts bytes into a stream's buffer and runs the packet cutter on it in the test
// process. The decoder keeps its state in globals, so SetUp and TearDown bring them back to a
// known start. Table tests call both by hand around each case, which is why the two must work when
// repeated within one test.
class Framing : public ::testing::Test {
   protected:
    // Starts with everything selected, checking off and no output files. Tests that need other
    // settings change them after this call, because a later SetUp overwrites them.
    void SetUp() override {
        resetDecoderState();
        settings.option = SEL_ALL_BITS;
        settings.verify = 0;
        outHost = nullptr;
        // The connection is reset after the option is set, because the reset takes the starting
        // mode of the streams from it. A test that wants fast mode from the start therefore sets
        // OPT_FAST and then resets again.
        resetConnection(&runConnection.state);
    }

    // The pointers are cleared after closing, since a table test calls this once for each case and
    // gtest calls it again at the end. Without the clearing, the second call would close the same
    // file twice.
    void TearDown() override {
        if (outFile != nullptr)
            fclose(outFile);
        outFile = nullptr;
        if (settings.printFile != nullptr)
            fclose(settings.printFile);
        settings.printFile = nullptr;
        // The raw files are only forgotten here, not closed. A test that opens them owns them and
        // closes them itself.
        rawReadFile = nullptr;
        rawWriteFile = nullptr;
        outCount = 0;
    }

    // Appends behind the bytes already waiting, as a read from the line would. There is no bounds
    // check: dataEnd plus the new bytes must fit in the stream's buffer. The largest feed in these
    // tests is 67232 bytes, sixteen packets of 4202.
    static void feed(HostState *stream, const Bytes &bytes) {
        memcpy(stream->buffer + stream->dataEnd, bytes.data(), bytes.size());
        stream->dataEnd += static_cast<int>(bytes.size());
    }

    // Bytes that an earlier pass could not finish stay between decodePos and dataEnd, so the next
    // pass decodes them joined to the new ones. That is how the tests deliver one packet in
    // several parts.
    static void pass(HostState *stream, const Bytes &bytes) {
        feed(stream, bytes);
        processPackets(stream);
    }

    // The temporary file vanishes when it is closed, so TearDown leaves nothing on disk. It must
    // not be opened twice without a TearDown in between, or the first handle is lost.
    static void openCapture() { outFile = tmpfile(); }

    // Parses the whole file written so far, so the result after a second pass still holds the
    // records of the first.
    static std::vector<CaptureRecord> recorded() { return parseCapture(fileContents(outFile)); }

    // All data bytes recorded for the stream, records joined.
    static Bytes recordedData(const HostState *stream) {
        Bytes all;
        // Each direction has its own record code. Records of the other side and error messages are
        // skipped, which leaves just the bytes that can be compared with the input.
        int code = stream->isClient ? REC_CLIENT_DATA : REC_SERVER_DATA;
        for (const CaptureRecord &r : recorded()) {
            if (r.code == code)
                all.insert(all.end(), r.payload.begin(), r.payload.end());
        }
        return all;
    }
};

// One packet of every kind, each split in two passes at every inner point: the first
// pass consumes, numbers and records nothing of it, the second decodes it once.
// Two connections decode at once, each in its own record: a module select, an open and
// data counted on one leave the other's streams and ports as they were, and each line
// names the port of its own connection's module.
TEST_F(Framing, ConnectionsDecodeEachInTheirOwnRecord) {
    settings.option = SEL_ALL_BITS;
    // Checking is turned on so that data for a port nobody opened is reported. The test uses the
    // message to prove that an open on one connection does not count for the other.
    settings.verify = 1;
    Connection *other = new Connection;
    setUpConnection(other);
    PrintCapture print;
    StderrCapture err;
    // The select f3 moves this stream to module 3, whose base is 3 * 16 = 48. The data packet
    // names port 5 within the module, so its three bytes belong to port 48 + 5 = 53.
    pass(&other->host[0], concat({hexBytes("f3"), longDataPacket(5, 3, 0x41)}));
    // This opens port 5 on the fixture's own connection, from the server side. The client data
    // that follows goes to the same port number in the packet, but with module base 0 it stays
    // port 5.
    pass(server, hexBytes("b5 0b 00 00 00 05"));
    pass(client, longDataPacket(5, 2, 0x42));
    EXPECT_EQ(other->state.stream[0].moduleBase, 48);
    // The select came from the client side, and a select moves only the direction that sent it.
    EXPECT_EQ(other->state.stream[1].moduleBase, 0);
    EXPECT_EQ(client->decoding->moduleBase, 0);
    EXPECT_EQ(other->state.port[53].tin, 3);
    // Port 5 is where the first packet would have been counted if the module base had been
    // ignored, and port 5 of this connection would be open if the two shared their ports.
    EXPECT_EQ(other->state.port[5].tin, 0);
    EXPECT_EQ(other->state.port[5].open, 0);
    EXPECT_EQ(runConnection.state.port[5].open, 1);
    EXPECT_EQ(runConnection.state.port[5].tin, 2);
    EXPECT_EQ(runConnection.state.port[53].tin, 0);
    std::string lines = print.text();
    EXPECT_NE(lines.find("Client(53) WRITE data count=3"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Client(5) WRITE data count=2"), std::string::npos) << lines;
    EXPECT_NE(err.text().find("Reference to closed port 53"), std::string::npos);
    delete other;
}

// Each case runs once for each inner cut, from a fresh decoder and a fresh capture file. The
// checks after the first pass show that nothing of an unfinished packet leaked out, and those
// after the second that nothing was lost or decoded twice.
TEST_F(Framing, PacketSplitAtEveryPointWaitsForTheRest) {
    struct Case {
        std::string name;
        Bytes bytes;
        int firstLength;  // length of the first packet when the bytes hold two
    };
    const Case cases[] = {
        {"data, short form", hexBytes("31 61 62 63 64"), 5},
        {"data, 8-bit count", hexBytes("82 03 61 62 63"), 5},
        {"data, 8-bit count 0, then a window", hexBytes("80 00 a1 00 01"), 2},
        {"data, 16-bit count", hexBytes("93 00 02 61 62"), 5},
        {"data, 16-bit count 0, then a window", hexBytes("90 00 00 a1 00 01"), 3},
        {"window", hexBytes("a2 01 00"), 3},
        {"command", hexBytes("b2 13 00 00 00 00 00 00 00 00 00 00 00 00"), 14},
        {"event", hexBytes("c1 00 00 00"), 4},
        {"module select 0xF8", hexBytes("f8 14"), 2},
        {"ID request", hexBytes("fb 00"), 2},
        {"ID response", hexBytes("fc 01 00 0c 01 02 03 04 05 06 07 08"), 12},
        {"KME", concat({hexBytes("fd 01 01 00 00 00 00 00 00 00 00 04"), repeat(0x55, 128)}), 140},
        {"debug", hexBytes("fe 00 00 03 61 62 63"), 7},
        {"reset", hexBytes("ff 02 68 69"), 4},
    };
    for (const Case &c : cases) {
        const Bytes &whole = c.bytes;
        const int size = static_cast<int>(whole.size());
        // The cut runs from 1 to size - 1, so both passes bring at least one byte.
        for (int cut = 1; cut < size; cut++) {
            SetUp();
            // With this option packets are recorded just as they arrived, whatever their kind.
            // That makes the recorded bytes directly comparable with the input.
            settings.option |= OPT_ALL_TO_FILE;
            openCapture();
            std::string what = c.name + " cut after " + std::to_string(cut);
            pass(client, Bytes(whole.begin(), whole.begin() + cut));
            // A zero-count packet of the 8-bit or 16-bit form waits for one byte more.
            bool firstDone = c.firstLength < size && cut > c.firstLength;
            // Take "80 00 a1 00 01", whose first packet is 2 bytes long. Cut after 2, nothing is
            // consumed, because the zero count waits for another byte. Cut after 3, decodePos is
            // 2, one packet is numbered and "80 00" is recorded. Cases with a single packet never
            // finish it in the first pass.
            EXPECT_EQ(client->decodePos, firstDone ? c.firstLength : 0) << what;
            EXPECT_EQ(packetNumber, firstDone ? 1 : 0) << what;
            EXPECT_EQ(recordedData(client),
                      Bytes(whole.begin(), whole.begin() + (firstDone ? c.firstLength : 0)))
                << what;
            EXPECT_EQ(client->decoding->fastMode, 0) << what;
            // Only the remaining bytes are fed, so the decoder has to resume from what it left in
            // the buffer.
            pass(client, Bytes(whole.begin() + cut, whole.end()));
            EXPECT_EQ(client->decodePos, size) << what;
            EXPECT_EQ(packetNumber, c.firstLength < size ? 2 : 1) << what;
            // The two passes may have written separate records; joined, they must give the input
            // back without gaps or repeats.
            EXPECT_EQ(recordedData(client), whole) << what;
            EXPECT_EQ(client->decoding->fastMode, 0) << what;
            TearDown();
        }
    }
}

// What one pass over the bytes consumes: incomplete packets at the end wait.
TEST_F(Framing, IncompletePacketAtTheEndWaits) {
    // The expected decodePos is also the number of bytes recorded. In "05 41 a1 00" the data
    // packet of 2 bytes is taken, while the window packet has only 2 of its 3 bytes and waits. The
    // bytes "90 10 68" hold a count of 4200, which is too large, yet three bytes alone still wait
    // and raise no error.
    static const struct {
        const char *name;
        const char *hex;
        int decodePos;
        int packets;
    } cases[] = {
        {"8-bit count 0 alone", "80 00", 0, 0},
        {"8-bit count 0 and one more byte", "80 00 05", 2, 1},
        {"16-bit count 0 alone", "90 00 00", 0, 0},
        {"16-bit count 0 and one more byte", "90 00 00 05", 3, 1},
        {"16-bit count in two bytes", "90 00", 0, 0},
        {"excessive 16-bit count in three bytes", "90 10 68", 0, 0},
        {"window after a short data packet", "05 41 a1 00", 2, 1},
        {"command code alone", "b0", 0, 0},
        {"event of 3 bytes", "c0 00 00", 0, 0},
        {"extended module select alone", "f8", 0, 0},
        {"ID response header short", "fc 01 00", 0, 0},
        {"ID response body short", "fc 01 00 06 00", 0, 0},
        {"debug body short", "fe 00 00 02 61", 0, 0},
        {"reset reason short", "ff 03 61 62", 0, 0},
        {"three whole packets", "a1 00 01 05 41 c1 00 00 00", 9, 3},
    };
    for (const auto &c : cases) {
        SetUp();
        settings.option |= OPT_ALL_TO_FILE;
        openCapture();
        Bytes bytes = hexBytes(c.hex);
        pass(client, bytes);
        EXPECT_EQ(client->decodePos, c.decodePos) << c.name;
        // Consumed bytes stay in the buffer after the pass: only decodePos moves, and dataEnd
        // still counts everything fed.
        EXPECT_EQ(client->dataEnd, static_cast<int>(bytes.size())) << c.name;
        EXPECT_EQ(packetNumber, c.packets) << c.name;
        // The record ends at the last whole packet. When nothing was consumed, both sides of the
        // comparison are empty.
        EXPECT_EQ(recordedData(client), Bytes(bytes.begin(), bytes.begin() + c.decodePos))
            << c.name;
        EXPECT_EQ(client->decoding->fastMode, 0) << c.name;
        TearDown();
    }
}

// This is the largest count that passes, 4199 data bytes behind a head of 3, or 4202 in all. A
// count of 4200 is a decode error, tested below, so the two tests together pin the limit.
TEST_F(Framing, DataCountOf4199IsAccepted) {
    openCapture();
    settings.option |= OPT_ALL_TO_FILE;
    Bytes packet = longDataPacket(0, 4199, 0x41);
    StderrCapture err;
    pass(server, packet);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(server->decodePos, 4202);
    EXPECT_EQ(server->decoding->fastMode, 0);
    expectRecords({dataRecord(REC_SERVER_DATA, packet)}, recorded(), "4199");
}

// Every kind of decode error is found as soon as the bytes that give the length are in
// hand, before the rest of the packet: the packet in front is recorded, then the messages,
// then the failing bytes as one raw chunk.
TEST_F(Framing, DecodeErrorsAreFoundBeforeThePacketIsComplete) {
    // The byte strings stop short of a whole packet on purpose. For "fc 01 00 03" the length field
    // says 3, less than the 4 bytes of the head itself, and this is known without any more input.
    static const struct {
        const char *name;
        const char *hex;   // the failing packet's first bytes, all that arrived of it
        int missing;       // of the 16 bytes of its dump line
        const char *text;  // the text column of its dump
        // In the order they appear. An oversized data packet gives two: first its full size, 4200
        // + 3 = 4203 bytes, then the general decode error.
        std::vector<std::string> messages;
    } cases[] = {
        {.name = "kind 0xD",
         .hex = "d0",
         .missing = 15,
         .text = ".",
         .messages = {"Client Decode error"}},
        {.name = "kind 0xE",
         .hex = "ef 01",
         .missing = 14,
         .text = "..",
         .messages = {"Client Decode error"}},
        {.name = "command code of length 0",
         .hex = "b2 00",
         .missing = 14,
         .text = "..",
         .messages = {"Client Decode error"}},
        {.name = "command code past the table",
         .hex = "b2 41",
         .missing = 14,
         .text = ".A",
         .messages = {"Client Decode error"}},
        {.name = "no special packet 0xF9",
         .hex = "f9",
         .missing = 15,
         .text = ".",
         .messages = {"Client Decode error"}},
        {.name = "no special packet 0xFA",
         .hex = "fa 00 00",
         .missing = 13,
         .text = "...",
         .messages = {"Client Decode error"}},
        {.name = "ID response shorter than its head",
         .hex = "fc 01 00 03",
         .missing = 12,
         .text = "....",
         .messages = {"Client Decode error"}},
        {.name = "data count 4200",
         .hex = "90 10 68 41",
         .missing = 12,
         .text = "..hA",
         .messages = {"Client Data packet of excessive size 4203 bytes", "Client Decode error"}},
        {.name = "data count 65535",
         .hex = "9f ff ff 41 42",
         .missing = 11,
         .text = "...AB",
         .messages = {"Client Data packet of excessive size 65538 bytes", "Client Decode error"}},
    };
    // A good packet in front gives the dump something to show before the error. It also proves
    // that queued packets reach the file ahead of the error message.
    const Bytes lead = hexBytes("a1 00 01");
    for (const auto &c : cases) {
        SetUp();
        settings.option |= OPT_ALL_TO_FILE;
        openCapture();
        // A value other than zero shows that the good packet, the messages and the raw chunk all
        // take the clock of this pass.
        readClock = 33;
        Bytes failing = hexBytes(c.hex);
        StderrCapture err;
        pass(client, concat({lead, failing}));
        std::string expectedErr;
        std::vector<CaptureRecord> expected = {{REC_CLIENT_DATA, 33, lead}};
        // Each message is expected twice: on stderr with the program name in front, and in the
        // capture file as an error record without it. The hex dumps are expected on stderr alone.
        for (const std::string &m : c.messages) {
            expectedErr += "qvtrace: " + m + "\n";
            expected.push_back({REC_ERROR, 33, textBytes(m)});
        }
        expectedErr += "\t---- Data before error ----\n" + dumpLine("a1 00 01", 13, "...") +
                       "\t---- Data after error ----\n" + dumpLine(c.hex, c.missing, c.text) +
                       "qvtrace: ======== Continuing Client in FAST mode ========\n";
        // The failing bytes come last in the file, behind the messages about them, so a reader of
        // the capture meets the error at the place where it occurred.
        expected.push_back({REC_CLIENT_DATA, 33, failing});
        EXPECT_EQ(err.text(), expectedErr) << c.name;
        expectRecords(expected, recorded(), c.name);
        EXPECT_EQ(client->decoding->fastMode, 1) << c.name;
        // After the switch to fast mode nothing waits any longer: even an incomplete packet is
        // passed on as raw bytes.
        EXPECT_EQ(client->decodePos, client->dataEnd) << c.name;
        EXPECT_EQ(packetNumber, 2) << c.name << ": the window packet and one raw chunk";
        TearDown();
    }
}

// The input has 600 good bytes and then 701 from the failing one on, so both dumps must be cut.
// The one before the error keeps the bytes nearest to it, the one after keeps the first ones.
TEST_F(Framing, ErrorDumpsShowAtMost512BytesOnEachSide) {
    Bytes lead;  // 200 window packets
    for (int i = 0; i < 200; i++)
        lead = concat({lead, hexBytes("a1 00"), {static_cast<unsigned char>(i)}});
    // The byte d0 is no valid packet start. Together with 700 filler bytes it makes 701, of which
    // 189 are left out of the dump.
    Bytes rest = concat({hexBytes("d0"), repeat(0x33, 700)});
    StderrCapture err;
    pass(client, concat({lead, rest}));
    std::string text = err.text();
    // The last 512 of the 600 bytes in front: from the middle of the window packet for 0x1d.
    static const char *const before[32][2] = {
        {"00 1d a1 00 1e a1 00 1f a1 00 20 a1 00 21 a1 00", ".......... ..!.."},
        {"22 a1 00 23 a1 00 24 a1 00 25 a1 00 26 a1 00 27", "\"..#..$..%..&..'"},
        {"a1 00 28 a1 00 29 a1 00 2a a1 00 2b a1 00 2c a1", "..(..)..*..+..,."},
        {"00 2d a1 00 2e a1 00 2f a1 00 30 a1 00 31 a1 00", ".-...../..0..1.."},
        {"32 a1 00 33 a1 00 34 a1 00 35 a1 00 36 a1 00 37", "2..3..4..5..6..7"},
        {"a1 00 38 a1 00 39 a1 00 3a a1 00 3b a1 00 3c a1", "..8..9..:..;..<."},
        {"00 3d a1 00 3e a1 00 3f a1 00 40 a1 00 41 a1 00", ".=..>..?..@..A.."},
        {"42 a1 00 43 a1 00 44 a1 00 45 a1 00 46 a1 00 47", "B..C..D..E..F..G"},
        {"a1 00 48 a1 00 49 a1 00 4a a1 00 4b a1 00 4c a1", "..H..I..J..K..L."},
        {"00 4d a1 00 4e a1 00 4f a1 00 50 a1 00 51 a1 00", ".M..N..O..P..Q.."},
        {"52 a1 00 53 a1 00 54 a1 00 55 a1 00 56 a1 00 57", "R..S..T..U..V..W"},
        {"a1 00 58 a1 00 59 a1 00 5a a1 00 5b a1 00 5c a1", "..X..Y..Z..[..\\."},
        {"00 5d a1 00 5e a1 00 5f a1 00 60 a1 00 61 a1 00", ".]..^.._..`..a.."},
        {"62 a1 00 63 a1 00 64 a1 00 65 a1 00 66 a1 00 67", "b..c..d..e..f..g"},
        {"a1 00 68 a1 00 69 a1 00 6a a1 00 6b a1 00 6c a1", "..h..i..j..k..l."},
        {"00 6d a1 00 6e a1 00 6f a1 00 70 a1 00 71 a1 00", ".m..n..o..p..q.."},
        {"72 a1 00 73 a1 00 74 a1 00 75 a1 00 76 a1 00 77", "r..s..t..u..v..w"},
        {"a1 00 78 a1 00 79 a1 00 7a a1 00 7b a1 00 7c a1", "..x..y..z..{..|."},
        {"00 7d a1 00 7e a1 00 7f a1 00 80 a1 00 81 a1 00", ".}..~..........."},
        {"82 a1 00 83 a1 00 84 a1 00 85 a1 00 86 a1 00 87", "................"},
        {"a1 00 88 a1 00 89 a1 00 8a a1 00 8b a1 00 8c a1", "................"},
        {"00 8d a1 00 8e a1 00 8f a1 00 90 a1 00 91 a1 00", "................"},
        {"92 a1 00 93 a1 00 94 a1 00 95 a1 00 96 a1 00 97", "................"},
        {"a1 00 98 a1 00 99 a1 00 9a a1 00 9b a1 00 9c a1", "................"},
        {"00 9d a1 00 9e a1 00 9f a1 00 a0 a1 00 a1 a1 00", "................"},
        {"a2 a1 00 a3 a1 00 a4 a1 00 a5 a1 00 a6 a1 00 a7", "................"},
        {"a1 00 a8 a1 00 a9 a1 00 aa a1 00 ab a1 00 ac a1", "................"},
        {"00 ad a1 00 ae a1 00 af a1 00 b0 a1 00 b1 a1 00", "................"},
        {"b2 a1 00 b3 a1 00 b4 a1 00 b5 a1 00 b6 a1 00 b7", "................"},
        {"a1 00 b8 a1 00 b9 a1 00 ba a1 00 bb a1 00 bc a1", "................"},
        {"00 bd a1 00 be a1 00 bf a1 00 c0 a1 00 c1 a1 00", "................"},
        {"c2 a1 00 c3 a1 00 c4 a1 00 c5 a1 00 c6 a1 00 c7", "................"},
    };
    // The first dump starts at offset 600 - 512 = 88. Packets are 3 bytes long and 88 = 29 * 3 +
    // 1, so the first line begins with the second byte of packet 29, which is 0x1d. The 512 bytes
    // fill 32 lines of 16, so no line is short.
    std::string expected = "qvtrace: Client Decode error\n\t---- Data before error ----\n";
    for (const auto &line : before)
        expected += dumpLine(line[0], 0, line[1]);
    // The first 512 of the 701 bytes from the failing one on.
    expected += "\t---- Data after error ----\n" +
                dumpLine("d0 33 33 33 33 33 33 33 33 33 33 33 33 33 33 33", 0, ".333333333333333");
    // Counting starts at 1 because the line with the failing byte d0 is already added; 31 more
    // make up the 32 lines.
    for (int line = 1; line < 32; line++)
        expected +=
            dumpLine("33 33 33 33 33 33 33 33 33 33 33 33 33 33 33 33", 0, "3333333333333333");
    expected += "qvtrace: ======== Continuing Client in FAST mode ========\n";
    EXPECT_EQ(text, expected);
    // The limit applies to the dump alone. All bytes are consumed, also those not shown.
    EXPECT_EQ(client->decodePos, 600 + 701);
    EXPECT_EQ(packetNumber, 201);
}

// The byte e0 breaks the client stream, and then the same two good packets are sent before and
// after a reset. Before it they form one raw chunk, after it two packets.
TEST_F(Framing, FastModeHoldsUntilTheNextConnectionReset) {
    openCapture();
    settings.option |= OPT_ALL_TO_FILE;
    StderrCapture err;
    pass(client, hexBytes("e0"));
    err.text();
    ASSERT_EQ(client->decoding->fastMode, 1);
    readClock = 77;
    Bytes good = hexBytes("a1 00 01 a1 00 02");
    pass(client, good);
    EXPECT_EQ(client->decodePos, 7);
    EXPECT_EQ(packetNumber, 2) << "one number for each raw chunk";
    EXPECT_EQ(server->decoding->fastMode, 0) << "the other stream still decodes";
    std::vector<CaptureRecord> records = recorded();
    // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
    ASSERT_FALSE(records.empty());
    // Only the newest record is compared, as the earlier ones come from the provoked error.
    expectRecords({{REC_CLIENT_DATA, 77, good}}, {records.back()}, "raw chunk");

    // The reset ends fast mode but leaves the buffer position and the numbering as they were. So
    // the next 6 bytes take decodePos from 7 to 13, and the two packets take packetNumber from 2
    // to 4.
    resetConnection(&runConnection.state);
    EXPECT_EQ(client->decoding->fastMode, 0);
    pass(client, good);
    EXPECT_EQ(client->decodePos, 13);
    EXPECT_EQ(packetNumber, 4) << "two packets again";
}

// fileOffset is fileBufferOffset plus the decode position of the stream handled last. It therefore
// goes back from 1007 to 1005 when the server, with its own buffer, comes after the client.
TEST_F(Framing, PacketsAreNumberedAndOffsetCounted) {
    fileBufferOffset = 1000;
    pass(client, hexBytes("a1 00"));
    EXPECT_EQ(fileOffset, 1000);
    // The first byte completes the waiting window packet. A data packet and a command of 2 bytes
    // each follow, which gives three packets and 3 + 2 + 2 = 7 bytes.
    pass(client, hexBytes("01 05 41 b1 10"));
    EXPECT_EQ(packetNumber, 3);
    EXPECT_EQ(client->decodePos, 7);
    EXPECT_EQ(fileOffset, 1007);
    pass(server, hexBytes("c1 00 00 00 f3"));
    EXPECT_EQ(packetNumber, 5) << "numbers count both streams";
    EXPECT_EQ(fileOffset, 1005);

    // Fast mode is set by hand, so no error messages or extra numbers get in the way of the count.
    server->decoding->fastMode = 1;
    // These 7 bytes would be two packets and an error if they were decoded. As a raw chunk they
    // take one number, and the position goes from 5 to 12.
    pass(server, hexBytes("a1 00 01 a1 00 02 d0"));
    EXPECT_EQ(packetNumber, 6) << "a raw chunk is one number";
    EXPECT_EQ(fileOffset, 1005) << "a raw chunk starts at the old decode position";
    EXPECT_EQ(server->decodePos, 12);
}

// With only data packets selected, a recorded packet on another module than the file's
// gets a module select in front; a recorded module select needs none.
TEST_F(Framing, ModuleSelectInFrontOfRecordedPacket) {
    // In each case the recorded bytes form a single record. With "f5 a1 00 01 f2 c1 00 00 00 03
    // 41" the select f5 is overtaken by f2 before anything is recorded, so only f2 is put in front
    // of the data. A module up to 7 is written as one byte, f0 to f7, and a higher one as f8 and
    // the module number.
    static const struct {
        const char *name;
        uint32_t selection;
        const char *stream;
        const char *recorded;
        int recordModule;  // module base the file expressed before the record
    } cases[] = {
        {.name = "module 3",
         .selection = SEL_DATA,
         .stream = "f3 03 41",
         .recorded = "f3 03 41",
         .recordModule = 0},
        {.name = "module 20",
         .selection = SEL_DATA,
         .stream = "f8 14 03 41",
         .recorded = "f8 14 03 41",
         .recordModule = 0},
        {.name = "module 7 short form",
         .selection = SEL_DATA,
         .stream = "f7 03 41",
         .recorded = "f7 03 41",
         .recordModule = 0},
        {.name = "module 8 extended form",
         .selection = SEL_DATA,
         .stream = "f8 08 03 41",
         .recorded = "f8 08 03 41",
         .recordModule = 0},
        {.name = "module 0 needs none",
         .selection = SEL_DATA,
         .stream = "f0 03 41",
         .recorded = "03 41",
         .recordModule = 0},
        {.name = "back to module 0",
         .selection = SEL_DATA,
         .stream = "f3 03 41 a1 00 01 f0 03 42",
         .recorded = "f3 03 41 f0 03 42",
         .recordModule = 0},
        {.name = "no select for an unchanged module",
         .selection = SEL_DATA,
         .stream = "f3 f3 03 41 03 42",
         .recorded = "f3 03 41 03 42",
         .recordModule = 0},
        {.name = "unrecorded packets in between",
         .selection = SEL_DATA,
         .stream = "f5 a1 00 01 f2 c1 00 00 00 03 41",
         .recorded = "f2 03 41",
         .recordModule = 0},
        {.name = "recorded module select",
         .selection = SEL_DATA | SEL_MODULE,
         .stream = "f3 03 41",
         .recorded = "f3 03 41",
         .recordModule = 0},
        {.name = "recorded extended select",
         .selection = SEL_DATA | SEL_MODULE,
         .stream = "f8 14 03 41",
         .recorded = "f8 14 03 41",
         .recordModule = 0},
    };
    for (const auto &c : cases) {
        SetUp();
        settings.option = c.selection;
        openCapture();
        // A value that no module has, so the check below fails unless the pass really sets it.
        outRecordModule = -1;
        pass(client, hexBytes(c.stream));
        expectRecords({dataRecord(REC_CLIENT_DATA, hexBytes(c.recorded))}, recorded(), c.name);
        EXPECT_EQ(outRecordModule, c.recordModule) << c.name;
        // The cases all end in a recorded packet, so by then the file has caught up with the
        // stream. After an unrecorded select the two would differ.
        EXPECT_EQ(client->decoding->fileModuleBase, client->decoding->moduleBase) << c.name;
        TearDown();
    }
}

// The stream's module changes when a select is decoded, the file's only when something is written.
// The first pass thus moves the stream to 48 and leaves the file at 0, and the second pass closes
// the gap by writing f3 in front of its data.
TEST_F(Framing, FileModuleFollowsOnlyRecordedPackets) {
    settings.option = SEL_DATA;
    openCapture();
    pass(client, hexBytes("f3"));
    EXPECT_EQ(client->decoding->moduleBase, 48);
    EXPECT_EQ(client->decoding->fileModuleBase, 0)
        << "an unrecorded select leaves the file's module";
    pass(client, hexBytes("03 41"));
    EXPECT_EQ(client->decoding->fileModuleBase, 48);
    // This is the module in force where the record starts, before the select inside it takes
    // effect.
    EXPECT_EQ(outRecordModule, 0);
    pass(client, hexBytes("03 42"));
    EXPECT_EQ(outRecordModule, 48) << "the second record starts where the first left the file";
    expectRecords({dataRecord(REC_CLIENT_DATA, hexBytes("f3 03 41")),
                   dataRecord(REC_CLIENT_DATA, hexBytes("03 42"))},
                  recorded(), "two passes");
    EXPECT_EQ(server->decoding->fileModuleBase, 0) << "each stream keeps its own module";
}

// The same 6 bytes go through twice. Decoded as packets they update the state but leave no record
// and no output; as a raw chunk they are recorded and printed although quiet is set.
TEST_F(Framing, QuietRecordsNothingButFastChunks) {
    static const struct {
        const char *name;
        uint32_t extra;
    } cases[] = {{"selected packets", 0}, {"every packet (-c)", OPT_ALL_TO_FILE}};
    for (const auto &c : cases) {
        SetUp();
        settings.option |= c.extra | SHOW_HEX;
        openCapture();
        settings.printFile = tmpfile();
        quiet = 1;
        Bytes bytes = hexBytes("a1 00 01 05 41 f3");
        pass(client, bytes);
        EXPECT_EQ(client->decodePos, 6) << c.name;
        EXPECT_EQ(packetNumber, 3) << c.name;
        EXPECT_TRUE(recorded().empty()) << c.name;
        EXPECT_EQ(fileText(settings.printFile), "") << c.name << ": no dump";
        EXPECT_EQ(client->decoding->moduleBase, 48) << c.name << ": state still follows";

        // Only the mode changes between the two passes, so the difference in output comes from
        // fast mode alone.
        client->decoding->fastMode = 1;
        readClock = 9;
        pass(client, bytes);
        expectRecords({{REC_CLIENT_DATA, 9, bytes}}, recorded(), c.name);
        EXPECT_EQ(fileText(settings.printFile),
                  "Client Fast Packet Data\n" + dumpLine("a1 00 01 05 41 f3", 10, "....A."))
            << c.name;
        TearDown();
    }
}

// The dump follows whatever the decoder printed: the output with -x is the output
// without it plus the dump of each selected packet (a window decoder prints the same
// lines either way).
TEST_F(Framing, SelectedPacketsAreDumpedWithHex) {
    static const struct {
        const char *name;
        uint32_t extra;
        const char *between;  // in front of the dump
    } cases[] = {{"plain", 0, ""}, {"blank lines", OPT_BLANK, "\n"}};
    Bytes unselected = hexBytes("05 41");
    Bytes packet = hexBytes("a1 00 01");
    for (const auto &c : cases) {
        std::string printed[2];
        // The first round prints without the dump and serves as the reference for the second, so
        // the test need not know what the window decoder prints.
        for (int hex = 0; hex < 2; hex++) {
            SetUp();
            // Window packets are selected, data packets are not. The data packet in front still
            // gets a number, but must not show up in the dump.
            settings.option = SEL_FLOW | c.extra | (hex ? SHOW_HEX : 0);
            settings.printFile = tmpfile();
            pass(client, concat({unselected, packet}));
            EXPECT_EQ(packetNumber, 2) << c.name;
            printed[hex] = fileText(settings.printFile);
            TearDown();
        }
        EXPECT_EQ(printed[1], printed[0] + c.between + dumpLine("a1 00 01", 13, "...")) << c.name;
    }
}

// The client's line appears with the write bit and the server's with the read bit. The hex option
// shows the line for either side and is the only one that adds the dump.
TEST_F(Framing, FastPathLineDependsOnDirectionBits) {
    static const struct {
        const char *name;
        bool isClient;
        uint32_t bits;
        const char *expected;  // before the dump
        bool dump;
    } cases[] = {
        {.name = "client with -p w",
         .isClient = true,
         .bits = SEL_WRITE,
         .expected = "Client Fast Packet Data\n",
         .dump = false},
        {.name = "client with -p r",
         .isClient = true,
         .bits = SEL_READ,
         .expected = "",
         .dump = false},
        {.name = "client with -x",
         .isClient = true,
         .bits = SHOW_HEX,
         .expected = "Client Fast Packet Data\n",
         .dump = true},
        {.name = "server with -p r",
         .isClient = false,
         .bits = SEL_READ,
         .expected = "Server Fast Packet Data\n",
         .dump = false},
        {.name = "server with -p w",
         .isClient = false,
         .bits = SEL_WRITE,
         .expected = "",
         .dump = false},
        {.name = "server with -x and -p N",
         .isClient = false,
         .bits = SHOW_HEX,
         .expected = "Server Fast Packet Data\n",
         .dump = true},
    };
    // The first byte would be a decode error if it were looked at. In fast mode it is passed on
    // like the rest.
    Bytes bytes = hexBytes("d0 01 02");
    for (const auto &c : cases) {
        SetUp();
        settings.option = c.bits | OPT_FAST;
        // OPT_FAST has its effect on a stream at the reset, and SetUp did its reset before the
        // option was set.
        resetConnection(&runConnection.state);
        settings.packetRangeCount = 1;
        settings.packetRange[0] = {5, 9};  // filters out packet 0, which a fast line ignores
        settings.printFile = tmpfile();
        HostState *stream = c.isClient ? client : server;
        pass(stream, bytes);
        EXPECT_EQ(fileText(settings.printFile),
                  std::string(c.expected) + (c.dump ? dumpLine("d0 01 02", 13, "...") : ""))
            << c.name;
        EXPECT_EQ(stream->decodePos, 3) << c.name;
        EXPECT_EQ(packetNumber, 1) << c.name;
        TearDown();
    }
}

// No display option is set, so the raw files are shown to be filled without any printing. Client
// bytes go to rawWriteFile and server bytes to rawReadFile.
TEST_F(Framing, FastPathWritesTheRawFiles) {
    settings.option = OPT_FAST;
    resetConnection(&runConnection.state);
    rawWriteFile = tmpfile();
    rawReadFile = tmpfile();
    openCapture();
    // Starts from a module other than 0, so that the 0 expected below must come from writing the
    // raw records.
    outRecordModule = 48;
    pass(client, hexBytes("01 02"));
    pass(server, hexBytes("03"));
    EXPECT_EQ(outRecordModule, 0) << "a raw record takes no module select";
    // From here on the capture file still gets its record, but the raw file gets nothing: 04
    // appears in the third record and not among the raw bytes.
    quiet = 1;
    pass(client, hexBytes("04"));
    EXPECT_EQ(fileContents(rawWriteFile), hexBytes("01 02")) << "quiet writes no raw bytes";
    EXPECT_EQ(fileContents(rawReadFile), hexBytes("03"));
    expectRecords(
        {dataRecord(REC_CLIENT_DATA, hexBytes("01 02")),
         dataRecord(REC_SERVER_DATA, hexBytes("03")), dataRecord(REC_CLIENT_DATA, hexBytes("04"))},
        recorded(), "raw records");
    fclose(rawWriteFile);
    fclose(rawReadFile);
}

// The raw files take the data bytes of every data packet whose port passes the filters,
// whatever the -p letters select, in the three forms of data packet.
TEST_F(Framing, RawFilesGetTheDataOfPacketsThatPassTheFilters) {
    // The handles are also kept in locals, so the files can still be read and closed once the
    // globals are cleared.
    FILE *w = tmpfile();
    FILE *r = tmpfile();
    rawWriteFile = w;
    rawWriteName = "wfile";
    rawReadFile = r;
    rawReadName = "rfile";
    settings.option = SEL_COMMANDS;  // the raw files do not depend on the -p letters
    settings.portSelect[5] = 0;
    // Port 3: "abc" in the short form; port 5 is not selected; port 3 again: "f" in the
    // one-byte count form and "gh" in the two-byte count form.
    pass(client, hexBytes("23 61 62 63  35 78 78 78 78  83 01 66  93 00 02 67 68"));
    // Port 4: "de"; port 5 again left out.
    pass(server, hexBytes("14 64 65  35 79 79 79 79"));
    char text[32] = {};
    // The file was just written, and C requires a reposition or flush before the same stream is
    // read.
    rewind(w);
    EXPECT_EQ(fread(text, 1, sizeof text - 1, w), 6u);
    EXPECT_STREQ(text, "abcfgh");
    // Clears the six letters of the first file; otherwise "cfgh" would still follow "de" and the
    // string comparison would fail.
    memset(text, 0, sizeof text);
    rewind(r);
    EXPECT_EQ(fread(text, 1, sizeof text - 1, r), 2u);
    EXPECT_STREQ(text, "de");
    rawWriteFile = nullptr;
    rawReadFile = nullptr;
    fclose(w);
    fclose(r);
}

// Covers the write made for a decoded data packet, as opposed to the raw chunk in the next test.
// The input file name marks the run as a replay, for which a failed write ends the program with
// status 1.
TEST_F(Framing, RawFileWriteFailureOfADataPacketEndsAReplay) {
    static const struct {
        const char *name;
        bool isClient;
        const char *expected;
    } cases[] = {
        {"client raw file", true, "^qvtrace: Error writing wfile - "},
        {"server raw file", false, "^qvtrace: Error writing rfile - "},
    };
    for (const auto &c : cases) {
        SetUp();
        settings.inFileName = "replayed.cap";
        // A stream opened for reading refuses any write, which gives a failure without filling a
        // disk.
        FILE *readOnly = fopen("/dev/null", "r");
        ASSERT_NE(readOnly, nullptr);
        if (c.isClient) {
            rawWriteFile = readOnly;
            rawWriteName = "wfile";
        } else {
            rawReadFile = readOnly;
            rawReadName = "rfile";
        }
        HostState *stream = c.isClient ? client : server;
        // The pass runs in a child process, since it ends in an exit. Changes it makes to the
        // globals are not seen here.
        EXPECT_EXIT(pass(stream, hexBytes("23 61 62 63")), ::testing::ExitedWithCode(1), c.expected)
            << c.name;
        // The globals are cleared before the file is closed, so they never point to a closed
        // stream.
        rawWriteFile = nullptr;
        rawReadFile = nullptr;
        fclose(readOnly);
        TearDown();
    }
}

TEST_F(Framing, RawFileWriteFailureEndsAReplay) {
    static const struct {
        const char *name;
        bool isClient;
        const char *message;
    } cases[] = {
        {"client", true, "qvtrace: Raw Client stream write error - No space left on device"},
        {"server", false, "qvtrace: Error writing /dev/full - No space left on device"},
    };
    // In this style the child starts the test program anew and runs up to the death test in
    // question, so the setup in the loop is repeated there. gtest puts its flags back after the
    // test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto &c : cases) {
        SetUp();
        settings.option = OPT_FAST;
        settings.inFileName = "replayed.cap";
        resetConnection(&runConnection.state);
        // This device can be opened for writing, but each write to it fails with "No space left on
        // device", the text expected in the messages.
        FILE *full = fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        // Without a buffer the failure shows in the write itself. With one, two bytes would just
        // be stored and the error would come only at a later flush.
        setvbuf(full, nullptr, _IONBF, 0);
        (c.isClient ? rawWriteFile : rawReadFile) = full;
        // Only the server's message contains the file name; the one for the client has a fixed
        // text.
        rawReadName = "/dev/full";
        HostState *stream = c.isClient ? client : server;
        EXPECT_EXIT(pass(stream, hexBytes("01 02")), ::testing::ExitedWithCode(1), c.message)
            << c.name;
        fclose(full);
        TearDown();
    }
}

// More than 65535 queued bytes in one pass go out as consecutive records cut at packet
// boundaries.
TEST_F(Framing, LongPassIsSplitIntoRecordsAtPacketBoundaries) {
    // Each packet is 4199 + 3 = 4202 bytes, and fifteen make 63030. That leaves 2505 bytes up to
    // the limit of 65535, which is a last packet with a count of 2502.
    Bytes fifteen;
    for (int i = 0; i < 15; i++)
        fifteen = concat({fifteen, longDataPacket(0, 4199, 0x41)});  // 63030 bytes
    static const struct {
        const char *name;
        unsigned lastCount;      // data count of a final 16-bit packet, after the fifteen
        bool shortTail;          // a 2-byte packet after that
        int moduleBase;          // the stream's module, the file on module 0
        // A select in front counts towards the limit. With count 2502 and one select byte the
        // total is 65536, so the last packet moves to a second record and the first holds 1 +
        // 63030 = 63031 bytes. With count 2501 the same total is 65535 and fits.
        std::vector<int> sizes;  // record lengths
    } cases[] = {
        {.name = "exactly 65535",
         .lastCount = 2502,
         .shortTail = false,
         .moduleBase = 0,
         .sizes = {65535}},
        {.name = "one packet over",
         .lastCount = 2502,
         .shortTail = true,
         .moduleBase = 0,
         .sizes = {65535, 2}},
        {.name = "sixteen full packets",
         .lastCount = 4199,
         .shortTail = false,
         .moduleBase = 0,
         .sizes = {63030, 4202}},
        {.name = "select in front, one over",
         .lastCount = 2502,
         .shortTail = false,
         .moduleBase = 48,
         .sizes = {63031, 2505}},
        {.name = "select fits exactly",
         .lastCount = 2501,
         .shortTail = false,
         .moduleBase = 48,
         .sizes = {65535}},
        {.name = "extended select in front",
         .lastCount = 2501,
         .shortTail = false,
         .moduleBase = 320,
         .sizes = {63032, 2504}},
    };
    for (const auto &c : cases) {
        SetUp();
        settings.option = SEL_DATA;
        openCapture();
        // The module is set directly, without a select in the input. The file is still on module
        // 0, so the recorder has to add the select itself: f3 for 48 = 3 * 16, and f8 14 for 320 =
        // 20 * 16.
        client->decoding->moduleBase = c.moduleBase;
        Bytes stream = concat({fifteen, longDataPacket(0, c.lastCount, 0x41)});
        if (c.shortTail)
            stream = concat({stream, hexBytes("05 41")});
        pass(client, stream);
        EXPECT_EQ(client->decodePos, static_cast<int>(stream.size())) << c.name;
        std::vector<CaptureRecord> records = recorded();
        std::vector<int> sizes;
        Bytes joined;
        for (const CaptureRecord &r : records) {
            EXPECT_EQ(r.code, REC_CLIENT_DATA) << c.name;
            sizes.push_back(static_cast<int>(r.payload.size()));
            joined.insert(joined.end(), r.payload.begin(), r.payload.end());
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
        Bytes select;
        if (c.moduleBase == 48)
            select = hexBytes("f3");
        if (c.moduleBase == 320)
            select = hexBytes("f8 14");
        // Joined, the records must equal the input with the select in front just once. The
        // comparison is made inside EXPECT_TRUE so that a failure does not print tens of thousands
        // of bytes.
        EXPECT_TRUE(joined == concat({select, stream})) << c.name << ": no byte lost";
        // The last record tells the module at its own start. If there is a second record, the
        // select in the first has already moved the file; with a single record the file was still
        // on module 0.
        EXPECT_EQ(outRecordModule, sizes.size() > 1 ? c.moduleBase : 0) << c.name;
        TearDown();
    }
}

// A stream of many kinds fed in two parts, cut at every byte, decodes and records like
// the whole stream in one pass.
TEST_F(Framing, CutAtEveryByteMatchesOnePass) {
    // Two rules hold for this list. A packet with count zero must have another behind it, or the
    // full stream would end in a waiting packet. The selects f3 and f8 14 are followed by f0, so
    // the stream ends on module 0 as checked below.
    static const char *const packets[] = {
        "31 61 62 63 64",
        "82 03 61 62 63",
        "80 00",
        "93 00 02 61 62",
        "90 00 00",
        "a2 01 00",
        "f3",
        "b2 13 00 00 00 00 00 00 00 00 00 00 00 00",
        "c1 00 00 00",
        "f8 14",
        "fb 00",
        "fc 01 00 0c 01 02 03 04 05 06 07 08",
        "fe 00 00 03 61 62 63",
        "ff 02 68 69",
        "b1 0a 01",
        "07 41",
        "f0",
        "a0 00 10",
    };
    Bytes whole;
    std::vector<int> ends;  // offset after each packet
    for (const char *p : packets) {
        whole = concat({whole, hexBytes(p)});
        ends.push_back(static_cast<int>(whole.size()));
    }
    const int total = static_cast<int>(whole.size());
    const int count = static_cast<int>(ends.size());
    // The ends of the range are the runs in one pass: with cut 0 the first pass is skipped, with
    // cut equal to total the second. The cuts between them must give the same result.
    for (int cut = 0; cut <= total; cut++) {
        SetUp();
        settings.option |= OPT_ALL_TO_FILE;
        openCapture();
        std::string what = "cut after " + std::to_string(cut);
        // A zero-count 8-bit or 16-bit packet also waits for the byte after it.
        int expectedPos = 0;
        int expectedPackets = 0;
        for (int i = 0; i < count; i++) {
            // The packet "80 00" ends at offset 12. Cut after 12, it still waits, so decodePos is
            // 10 with 2 packets; cut after 13, it is done, with decodePos 12 and 3 packets.
            bool zeroCount =
                strcmp(packets[i], "80 00") == 0 || strcmp(packets[i], "90 00 00") == 0;
            if (ends[i] > cut || (zeroCount && ends[i] == cut))
                break;
            expectedPos = ends[i];
            expectedPackets = i + 1;
        }
        if (cut > 0) {
            pass(client, Bytes(whole.begin(), whole.begin() + cut));
            EXPECT_EQ(client->decodePos, expectedPos) << what;
            EXPECT_EQ(packetNumber, expectedPackets) << what;
            EXPECT_EQ(recordedData(client), Bytes(whole.begin(), whole.begin() + expectedPos))
                << what;
        }
        if (cut < total)
            pass(client, Bytes(whole.begin() + cut, whole.end()));
        EXPECT_EQ(client->decodePos, total) << what;
        EXPECT_EQ(packetNumber, count) << what;
        // The selects are recorded as packets themselves, so no extra ones are added and the file
        // holds exactly the input, wherever the cut fell.
        EXPECT_EQ(recordedData(client), whole) << what;
        EXPECT_EQ(client->decoding->fastMode, 0) << what;
        EXPECT_EQ(client->decoding->moduleBase, 0) << what;
        TearDown();
    }
}

}  // namespace
