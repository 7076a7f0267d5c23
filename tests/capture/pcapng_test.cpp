// The pcapng export of replays (-i file -W out): tshark reads every file without a word,
// reassembles exactly the recorded bytes of each connection, and finds the decoded text
// of every packet and message in the comments.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <sstream>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/steps.h"
#include "support/tshark.h"

namespace {

const std::string GOLDEN = std::string(QV_SOURCE_DIR) + "/tests/golden/session.cap";

// The bytes of each direction of a capture file: [0] the client's data records, [1] the
// server's, each joined in file order.
std::array<Bytes, 2> recordedStreams(const Bytes &file) {
    std::array<Bytes, 2> sides;
    for (const CaptureRecord &r : recordsWithCode(parseCapture(file), {0xE8, 0xE9})) {
        Bytes &side = sides[r.code == 0xE8 ? 0 : 1];
        side.insert(side.end(), r.payload.begin(), r.payload.end());
    }
    return sides;
}

// The text lines of the print stream, each packet's header line and the lines under it
// (those that start with a tab) joined with "; ".
std::vector<std::string> joinedLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind('\t', 0) == 0 && !lines.empty()) {
            lines.back() += "; " + line.substr(1);
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<ExportedFrame> dataFrames(const std::vector<ExportedFrame> &frames) {
    std::vector<ExportedFrame> data;
    for (const ExportedFrame &f : frames) {
        if (f.length > 0)
            data.push_back(f);
    }
    return data;
}

// Exports `capture` with the options; the run must succeed without a word on standard
// error, and tshark must read the file without one.
std::vector<ExportedFrame> exportReplay(const TempDir &dir, const Bytes &capture,
                                        const std::vector<std::string> &options,
                                        RunResult *run = nullptr) {
    writeBytes(dir.path("in.cap"), capture);
    std::vector<std::string> args = options;
    for (const char *a : {"-i", "in.cap", "-W", "out.pcapng"})
        args.push_back(a);
    RunResult r = runQvtrace(args, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    if (run != nullptr)
        *run = r;
    EXPECT_EQ(pcapngProblem(dir.path("out.pcapng")), "");
    return exportedFrames(dir.path("out.pcapng"));
}

TEST(PcapngExport, GoldenCaptureIsOneWholeConversation) {
    TempDir dir;
    Bytes golden = readBytes(GOLDEN);
    RunResult run;
    std::vector<ExportedFrame> frames = exportReplay(dir, golden, {"-c"}, &run);
    // With -c, the text is printed beside the export as without it.
    RunResult plain = runQvtrace({"-i", GOLDEN});
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.err, "");
    expectWholeConversation(frames, 0, "192.0.2.1", 40000, "192.0.2.2", 771, "golden");

    std::array<Bytes, 2> recorded = recordedStreams(golden);
    std::array<Bytes, 2> followed = followStream(dir.path("out.pcapng"), 0);
    EXPECT_EQ(hexOf(followed[0]), hexOf(recorded[0]));
    EXPECT_EQ(hexOf(followed[1]), hexOf(recorded[1]));

    // One segment per data record: the records of this file hold whole packets.
    std::vector<CaptureRecord> records = recordsWithCode(parseCapture(golden), {0xE8, 0xE9});
    std::vector<ExportedFrame> data = dataFrames(frames);
    ASSERT_EQ(data.size(), records.size());
    for (size_t i = 0; i < data.size(); i++) {
        EXPECT_EQ(hexOf(data[i].payload), hexOf(records[i].payload)) << "record " << i;
        EXPECT_EQ(data[i].direction, records[i].code == 0xE8 ? OUTBOUND : INBOUND);
        // The record's clock on the file's start time, in microseconds.
        uint32_t start = bigEndianAt(golden, 18, 4);
        uint32_t ms = bigEndianAt(golden, 22, 2) + records[i].clock;
        char time[40];
        snprintf(time, sizeof time, "%u.%03u000000", start + ms / 1000, ms % 1000);
        EXPECT_EQ(data[i].time, time) << "record " << i;
    }

    // The comments hold the printed lines, each packet on one line, in order.
    EXPECT_EQ(commentLines(frames), joinedLines(plain.out));
    std::vector<ExportedFrame> opens =
        exportedFrames(dir.path("out.pcapng"), "frame.comment contains \"Open Request\"");
    ASSERT_EQ(opens.size(), 4u);
    EXPECT_EQ(opens[0].comment, std::vector<std::string>{"Client(2) Open Request; "
                                                         "openType=Immediate open"});
    // Each behind the module select of its port, 2 on module 0 and 17 on module 1.
    const char *openPayloads[] = {"b2 0a 00", "f1 b1 0a 00", "f0 b2 0a 03", "f1 b1 0a 03"};
    for (size_t i = 0; i < opens.size(); i++) {
        EXPECT_EQ(opens[i].direction, OUTBOUND);
        EXPECT_EQ(hexOf(opens[i].payload), openPayloads[i]);
    }
    std::vector<ExportedFrame> reads =
        exportedFrames(dir.path("out.pcapng"), "frame.comment contains \"READ  data\"");
    ASSERT_EQ(reads.size(), 2u);
    for (const ExportedFrame &f : reads)
        EXPECT_EQ(f.direction, INBOUND);
    // The opening messages ride on the handshake, the closing ones on the FINs.
    EXPECT_EQ(frames[0].comment.front(), "Valid File Header - Tue Dec 22 15:14:35 2026");
    EXPECT_EQ(frames[0].comment.back(), "Connected to Server");
    EXPECT_EQ(frames[frames.size() - 3].comment.front(), "Client shutdown received");
}

// Like a capture file, the export takes the place of the text; -c prints it as well and
// changes nothing in the export.
TEST(PcapngExport, FileTakesThePlaceOfTheTextUnlessC) {
    TempDir alone, both;
    RunResult quiet;
    exportReplay(alone, readBytes(GOLDEN), {}, &quiet);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    RunResult printed;
    exportReplay(both, readBytes(GOLDEN), {"-c"}, &printed);
    RunResult plain = runQvtrace({"-i", GOLDEN});
    ASSERT_NE(plain.out, "");
    EXPECT_EQ(printed.out, plain.out);
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(hexOf(readFile(both.path("out.pcapng"))), hexOf(readFile(alone.path("out.pcapng"))));
}

TEST(PcapngExport, StandardOutputCarriesTheSameExportAndNoText) {
    TempDir dir;
    exportReplay(dir, readBytes(GOLDEN), {});
    RunResult r = runQvtrace({"-i", GOLDEN, "-W", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(hexOf(r.out), hexOf(readFile(dir.path("out.pcapng"))));
}

// The files of a rotated set, each exported alone: the later ones begin in the middle of
// the connection, on module 1.
TEST(PcapngExport, EveryFileOfARotatedSetStandsAlone) {
    TempDir dir;
    CaptureBuilder capture;
    capture.header(START, 0).reset(0).data(true, 1, hexBytes("f1"));
    for (uint32_t i = 0; i < 40; i++) {
        Bytes packets = repeat(i % 2 == 0 ? hexBytes("10 61 62") : hexBytes("10 41 42"), 30);
        capture.data(i % 2 == 0, 10 + i, packets);
    }
    writeBytes(dir.path("in.cap"), capture.bytes);
    RunResult r = runQvtrace({"-v", "-i", "in.cap", "-o", "set", "-s", "3,1"}, "", 20000, dir.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"set00", "set01", "set02"}) {
        TempDir one;
        Bytes file = readBytes(dir.path(name));
        // The last file of the run may hold less than the limit, but it holds data.
        ASSERT_FALSE(recordsWithCode(parseCapture(file), {0xE8, 0xE9}).empty()) << name;
        std::vector<ExportedFrame> frames = exportReplay(one, file, {"-v"});
        expectWholeConversation(frames, 0, "192.0.2.1", 40000, "192.0.2.2", 771, name);
        std::array<Bytes, 2> recorded = recordedStreams(file);
        std::array<Bytes, 2> followed = followStream(one.path("out.pcapng"), 0);
        EXPECT_EQ(hexOf(followed[0]), hexOf(recorded[0])) << name;
        EXPECT_EQ(hexOf(followed[1]), hexOf(recorded[1])) << name;
        EXPECT_FALSE(followed[0].empty()) << name;
    }
}

// Three connections: the port daemon's port counts up, each conversation is whole and
// carries its own bytes, and its handshake carries the reset that began it.
TEST(PcapngExport, EachConnectionIsAConversationOfItsOwn) {
    TempDir dir;
    CaptureBuilder capture;
    capture.header(START, 250).reset(0);
    const char *client[] = {"00 61", "10 62 63", "00 64"};
    const char *server[] = {"00 41 00 42", "20 43 44 45", "00 46"};
    for (int i = 0; i < 3; i++) {
        uint32_t base = 1000u * static_cast<unsigned>(i);
        capture.data(true, base + 10, hexBytes(client[i]))
            .data(false, base + 20, hexBytes(server[i]))
            .reset(base + 30);
    }
    std::vector<ExportedFrame> frames = exportReplay(dir, capture.bytes, {"-v"});
    for (int i = 0; i < 3; i++) {
        std::string what = "connection " + std::to_string(i);
        expectWholeConversation(frames, i, "192.0.2.1", 40000 + i, "192.0.2.2", 771, what);
        std::array<Bytes, 2> followed = followStream(dir.path("out.pcapng"), i);
        EXPECT_EQ(hexOf(followed[0]), hexOf(hexBytes(client[i]))) << what;
        EXPECT_EQ(hexOf(followed[1]), hexOf(hexBytes(server[i]))) << what;
    }
    // The second connection's SYN: the reset at clock 30 and its time.
    std::vector<ExportedFrame> syns = exportedFrames(dir.path("out.pcapng"), "tcp.flags == 0x002");
    ASSERT_EQ(syns.size(), 3u);
    EXPECT_EQ(syns[1].comment, std::vector<std::string>{"Connection Reset"});
    EXPECT_EQ(syns[1].time, "1000000000.280000000");
    EXPECT_EQ(syns[2].time, "1000000001.280000000");
}

// Fast mode: each data record is one segment, whatever packet boundaries fall in it, and
// says so in its comment when the contents are shown.
TEST(PcapngExport, FastModeChunksAreOneSegmentEach) {
    TempDir dir;
    Bytes capture = CaptureBuilder()
                        .header(START, 0)
                        .reset(0)
                        .data(true, 5, hexBytes("90 00 05 01 02"))
                        .data(true, 6, hexBytes("03 04 05 00 61"))
                        .data(false, 7, hexBytes("b2"))
                        .data(false, 8, hexBytes("0b 00 00 00 02"))
                        .bytes;
    std::vector<ExportedFrame> frames = exportReplay(dir, capture, {"-f", "-p", "rw"});
    std::vector<ExportedFrame> data = dataFrames(frames);
    const char *payloads[] = {"90 00 05 01 02", "03 04 05 00 61", "b2", "0b 00 00 00 02"};
    ASSERT_EQ(data.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(hexOf(data[i].payload), hexOf(hexBytes(payloads[i]))) << i;
        EXPECT_EQ(data[i].comment, std::vector<std::string>{i < 2 ? "Client Fast Packet Data"
                                                                  : "Server Fast Packet Data"})
            << i;
    }
    expectWholeConversation(frames, 0, "192.0.2.1", 40000, "192.0.2.2", 771, "fast");
}

// A segment never outgrows an IPv4 packet: a pass that decodes more is cut at a packet
// boundary, a raw chunk anywhere; tshark still joins the bytes exactly.
TEST(PcapngExport, LargeRecordsAreCutToWhatIpv4Carries) {
    // 50 data packets of 4003 bytes (16-bit count 4000), port 0, in records of 65535
    // bytes: each record ends inside a packet, and the third record's pass decodes 17
    // packets, more than a segment can carry.
    Bytes packets;
    for (int i = 0; i < 50; i++) {
        Bytes packet = longDataPacket(0, 4000, static_cast<unsigned char>(i));
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    CaptureBuilder builder;
    builder.header(START, 0).reset(0);
    for (size_t at = 0; at < packets.size(); at += 65535) {
        size_t end = std::min(packets.size(), at + 65535);
        builder.data(true, 5, Bytes(packets.begin() + at, packets.begin() + end));
    }
    Bytes capture = builder.bytes;
    static const struct {
        const char *name;
        std::vector<std::string> options;
        std::vector<int> lengths;  // of the data segments
    } cases[] = {
        {"decoded", {"-v"}, {16 * 4003, 16 * 4003, 16 * 4003, 4003, 4003}},
        {"fast", {"-f"}, {65495, 40, 65495, 40, 65495, 40, 3545}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::vector<ExportedFrame> data = dataFrames(exportReplay(dir, capture, c.options));
        std::vector<int> lengths;
        lengths.reserve(data.size());
        for (const ExportedFrame &f : data)
            lengths.push_back(f.length);
        EXPECT_EQ(lengths, c.lengths) << c.name;
        std::array<Bytes, 2> followed = followStream(dir.path("out.pcapng"), 0);
        EXPECT_TRUE(followed[0] == packets) << c.name << ": " << followed[0].size() << " bytes";
    }
}

// With -p the selected packets alone are exported, behind the module selects that keep
// the stream on its module, with no gap in the sequence numbers.
TEST(PcapngExport, SelectedPacketsAloneWithContiguousSequenceNumbers) {
    TempDir dir;
    Bytes capture = CaptureBuilder()
                        .header(START, 0)
                        .reset(0)
                        .data(true, 5, hexBytes("00 61 b2 0a 00 f1 10 62 63"))
                        .data(false, 6, hexBytes("b2 0b 00 00 00 02 a2 00 01"))
                        .data(true, 7, hexBytes("b3 0a 00 00 64"))
                        .bytes;
    std::vector<ExportedFrame> frames = exportReplay(dir, capture, {"-v", "-p", "c"});
    std::array<Bytes, 2> followed = followStream(dir.path("out.pcapng"), 0);
    EXPECT_EQ(hexOf(followed[0]), "b2 0a 00 f1 b3 0a 00");
    EXPECT_EQ(hexOf(followed[1]), "b2 0b 00 00 00 02");
    EXPECT_TRUE(exportedFrames(dir.path("out.pcapng"),
                               "tcp.analysis.lost_segment or tcp.analysis.ack_lost_segment")
                    .empty());
    std::vector<ExportedFrame> data = dataFrames(frames);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].comment, std::vector<std::string>{"Client(2) Open Request; "
                                                        "openType=Immediate open"});
    EXPECT_EQ(data[2].comment.size(), 1u);
    EXPECT_EQ(data[2].comment[0].rfind("Client(19) Open Request", 0), 0u);
}

// Input that breaks the rules still gives a file tshark reads, and the comments say what
// went wrong where.
TEST(PcapngExport, BadInputIsSaidInTheComments) {
    Bytes golden = readBytes(GOLDEN);
    static const struct {
        const char *name;
        Bytes capture;
        std::vector<std::string> options;
        const char *payload;  // of the data segment whose comment is checked
        std::vector<std::string> comment;
    } cases[] = {
        {.name = "decode error",
         .capture = CaptureBuilder()
                        .header(START, 0)
                        .reset(0)
                        .data(true, 5, hexBytes("00 61 d0 01 02"))
                        .data(true, 6, hexBytes("00 62"))
                        .bytes,
         .options = {},
         .payload = "d0 01 02",
         .comment = {"=== ERROR === Client Decode error"}},
        {.name = "closed port and window violation",
         .capture = CaptureBuilder()
                        .header(START, 0)
                        .reset(0)
                        .data(false, 5, hexBytes("33 41 42 43 44"))
                        .bytes,
         .options = {},
         .payload = "33 41 42 43 44",
         .comment = {"=== ERROR === Reference to closed port 3",
                     "=== ERROR === Server(3) Data window violation",
                     "Server(3) READ  data count=4     RIN=4      rxAvail=-4  "}},
        {.name = "module select across records",
         .capture = CaptureBuilder()
                        .header(START, 0)
                        .reset(0)
                        .data(true, 5, hexBytes("f8"))
                        .data(true, 6, hexBytes("14 00 61"))
                        .bytes,
         .options = {"-v", "-p", "ad"},
         .payload = "f8 14 00 61",
         .comment = {"Client Module select range 320 - 335",
                     "Client(320) WRITE data count=1     TIN=1      txBytes=1   "}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::vector<ExportedFrame> frames = exportReplay(dir, c.capture, c.options);
        bool found = false;
        for (const ExportedFrame &f : frames) {
            if (hexOf(f.payload) != hexOf(hexBytes(c.payload)))
                continue;
            found = true;
            EXPECT_EQ(f.comment, c.comment) << c.name;
        }
        EXPECT_TRUE(found) << c.name;
        expectWholeConversation(frames, 0, "192.0.2.1", 40000, "192.0.2.2", 771, c.name);
    }

    // A file that breaks off inside a record: the bytes before it, and the note on the
    // segments that end the streams.
    TempDir dir;
    Bytes whole = CaptureBuilder()
                      .header(START, 0)
                      .reset(0)
                      .data(true, 5, hexBytes("00 61"))
                      .data(false, 6, hexBytes("00 41 00 42"))
                      .bytes;
    RunResult run;
    std::vector<ExportedFrame> frames =
        exportReplay(dir, Bytes(whole.begin(), whole.end() - 2), {"-v"}, &run);
    EXPECT_EQ(run.err, "qvtrace: EOF file with 9 partial packet bytes\n");
    std::vector<ExportedFrame> data = dataFrames(frames);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(hexOf(data[0].payload), "00 61");
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[frames.size() - 3].comment,
              std::vector<std::string>{"EOF file with 9 partial packet bytes"});
    expectWholeConversation(frames, 0, "192.0.2.1", 40000, "192.0.2.2", 771, "cut");
}

// A comment stays bounded: the lines that do not fit are counted in its last line.
TEST(PcapngExport, LongCommentEndsWithTheCountOfTheLinesLeftOut) {
    TempDir dir;
    Bytes packets = repeat(hexBytes("00 61"), 1000);
    Bytes capture = CaptureBuilder().header(START, 0).reset(0).data(true, 5, packets).bytes;
    std::vector<ExportedFrame> data = dataFrames(exportReplay(dir, capture, {"-v"}));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(hexOf(data[0].payload), hexOf(packets));
    const std::vector<std::string> &lines = data[0].comment;
    ASSERT_GE(lines.size(), 100u);
    EXPECT_EQ(lines[0], "Client(0) WRITE data count=1     TIN=1      txBytes=1   ");
    EXPECT_EQ(lines[lines.size() - 2],
              "Client(0) WRITE data count=1     TIN=" + std::to_string(lines.size() - 1) +
                  "    txBytes=" + std::to_string(lines.size() - 1) + " ");
    int missing = 0;
    ASSERT_EQ(sscanf(lines.back().c_str(), "(%d more lines)", &missing), 1) << lines.back();
    EXPECT_EQ(lines.size() - 1 + static_cast<size_t>(missing), 1000u);
}

// A record the reader cannot decode ends the run with status 1; the export still ends
// its connection, with the packets before it.
TEST(PcapngExport, UndecodableRecordEndsTheConversation) {
    TempDir dir;
    Bytes capture = CaptureBuilder()
                        .header(START, 0)
                        .reset(0)
                        .data(true, 5, hexBytes("00 61"))
                        .raw(hexBytes("d3 00 00"))
                        .bytes;
    writeBytes(dir.path("in.cap"), capture);
    RunResult r = runQvtrace({"-v", "-i", "in.cap", "-W", "out.pcapng"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("File decode error byte 38\n", 0), 0u) << r.err;
    EXPECT_EQ(pcapngProblem(dir.path("out.pcapng")), "");
    std::vector<ExportedFrame> frames = exportedFrames(dir.path("out.pcapng"));
    expectWholeConversation(frames, 0, "192.0.2.1", 40000, "192.0.2.2", 771, "undecodable");
    EXPECT_EQ(hexOf(followStream(dir.path("out.pcapng"), 0)[0]), "00 61");
}

// Following a growing capture file, the export is pushed out at every look at its end:
// a reader of the growing pcapng file sees each appended record's segment.
TEST(PcapngExport, FollowedFileIsExportedAsItGrows) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).reset(0).bytes);
    Process p;
    // -c prints the lines as well, for the wait for the first records.
    p.start(QVTRACE_PATH, "qvtrace", {"-v", "-c", "-I", "in.cap", "-W", "out.pcapng"}, dir.dir);
    ASSERT_TRUE(p.waitForOutput("Connection Reset", 5000)) << p.errSoFar();
    const char *payloads[] = {"00 61", "10 62 63"};
    for (int i = 0; i < 2; i++) {
        append(dir.path("in.cap"),
               CaptureBuilder().data(i == 0, 10u + i, hexBytes(payloads[i])).bytes);
        std::vector<ExportedFrame> frames;
        for (int64_t end = nowMs() + 5000; nowMs() < end; pause(50)) {
            frames = dataFrames(exportedFrames(dir.path("out.pcapng")));
            if (frames.size() > static_cast<size_t>(i))
                break;
        }
        ASSERT_EQ(frames.size(), static_cast<size_t>(i + 1)) << payloads[i];
        EXPECT_EQ(hexOf(frames[i].payload), payloads[i]);
        EXPECT_EQ(pcapngProblem(dir.path("out.pcapng")), "") << payloads[i];
    }
    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.status, 0);
    std::vector<ExportedFrame> frames = exportedFrames(dir.path("out.pcapng"));
    expectWholeConversation(frames, 0, "192.0.2.1", 40000, "192.0.2.2", 771, "followed");
    EXPECT_EQ(frames[frames.size() - 3].comment,
              std::vector<std::string>{"Exited on interrupt: 15"});
}

TEST(PcapngExport, FailuresNameTheFile) {
    static const struct {
        const char *file;
        const char *error;
    } cases[] = {
        {"/nonexistent-folder/out.pcapng",
         "qvtrace: could not create/open /nonexistent-folder/out.pcapng - No such file or "
         "directory\n"},
        {"/dev/full", "qvtrace: Error writing /dev/full - No space left on device\n"},
    };
    RunResult r;
    for (const auto &c : cases) {
        r = runQvtrace({"-i", GOLDEN, "-W", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, c.error) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
    }
    // The input named as the export is refused before it or the capture file beside it
    // is touched.
    TempDir dir;
    Bytes golden = readBytes(GOLDEN);
    writeBytes(dir.path("in.cap"), golden);
    writeBytes(dir.path("out.cap"), golden);
    r = runQvtrace({"-i", "in.cap", "-o", "out.cap", "-W", "./in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qvtrace: Output file ./in.cap is the input file\n");
    EXPECT_TRUE(readBytes(dir.path("in.cap")) == golden);
    EXPECT_TRUE(readBytes(dir.path("out.cap")) == golden);
    Process full;
    full.start("/bin/bash", "bash",
               {"-c", "exec -a qvtrace \"$0\" -i \"$1\" -W - >/dev/full", QVTRACE_PATH, GOLDEN});
    r = full.wait(10000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvtrace: Error writing standard output - No space left on device\n");
}

// A viewer of the text that quits does not cut the export short.
TEST(PcapngExport, ClosedViewerOfTheTextLeavesTheExportWhole) {
    TempDir whole, cut;
    exportReplay(whole, readBytes(GOLDEN), {});
    Process p;
    p.start("/bin/bash", "bash",
            {"-c", "set -o pipefail; \"$0\" -c -i \"$1\" -W \"$2\" | head -c 1 >/dev/null",
             QVTRACE_PATH, GOLDEN, cut.path("out.pcapng")});
    RunResult r = p.wait(10000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hexOf(readFile(cut.path("out.pcapng"))), hexOf(readFile(whole.path("out.pcapng"))));
}

}  // namespace
