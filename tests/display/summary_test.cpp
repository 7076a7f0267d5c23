// The summary of -z and SIGUSR1 in replay and follow mode: a capture whose counts are
// worked out by hand, in text and in JSON, where the summary goes, and what it leaves
// alone.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/steps.h"

namespace {

// Two connections. The first: ports 2 and 3 opened; port 2 gets a transmit buffer of 8
// bytes, a baud rate divisor of 192 (9600), 8 bytes that fill its window from 400 ms to
// the acknowledgement at 1900 ms, then 9 bytes at 2000 ms (a data window violation) that
// stay unacknowledged until 2500 ms; the server's 4 bytes close port 3's receive window
// (the client's window of 4) from 250 ms to the wider window at 1250 ms; a byte for port 5,
// never opened (a reference to a closed port and a data window violation); port 3
// closed; a client decode error, whose 3 bytes pass as one chunk. The recording's own
// messages: one status, one error. The second connection: port 17 opened on module 1,
// two events, a 4-byte buffer that the client fills at 3400 ms and that is still full at
// the last packet, 4000 ms.
Bytes summaryCapture() {
    return CaptureBuilder()
        .header(START, 0)
        .reset(0)
        .message(0xE2, 50, "Connected to Server")
        .data(false, 100, hexBytes("b2 0b 00 00 00 02  b3 0b 00 00 00 03"))
        .data(true, 150, hexBytes("a3 00 04"))
        .data(false, 200, hexBytes("b2 15 00 10 00 08"))
        .data(false, 250, hexBytes("33 61 62 63 64"))
        .data(true, 300, hexBytes("b2 28 00 c0 00 00 00 00 00 00 00 00"))
        .data(true, 400, hexBytes("72 31 32 33 34 35 36 37 38"))
        .data(true, 1250, hexBytes("a3 00 0a"))
        .data(false, 1900, hexBytes("a2 00 08"))
        .message(0xE0, 2000, "Client(2) Data window violation")
        .data(true, 2000, hexBytes("82 09 31 32 33 34 35 36 37 38 39"))
        .data(false, 2500, hexBytes("a2 00 11"))
        .data(true, 2600, hexBytes("05 41"))
        .data(false, 2700, hexBytes("b3 0b 03 00 00 03"))
        .data(true, 2800, hexBytes("d0 01 02"))
        .reset(3000)
        .data(false, 3100, hexBytes("f1 b1 0b 01 00 00 11"))
        .data(false, 3200, hexBytes("c1 00 00 00"))
        .data(false, 3300, hexBytes("b1 15 00 20 00 04"))
        .data(true, 3400, hexBytes("f1 31 61 62 63 64"))
        .data(false, 4000, hexBytes("c1 00 00 00"))
        .bytes;
}

// Packets: data 5, window 4, command 7 (four Open Responses, two Buffer Responses, one
// Set Baud Rate), event 2, special 2 (the module selects). Bytes from the client
// 3 + 12 + 9 + 3 + 11 + 2 + 3 + 6 = 49, from the server 12 + 6 + 5 + 3 + 3 + 6 + 7 + 4 +
// 6 + 4 = 56; data bytes 8 + 9 + 1 + 4 = 22 and 4. START is 2001-09-09 01:46:40 UTC.
const char *const SUMMARY_TEXT =
    "Summary\n"
    "  first packet                 2001-09-09 01:46:40.100\n"
    "  last packet                  2001-09-09 01:46:44.000\n"
    "  connections                           2\n"
    "  data packets                          5\n"
    "  window packets                        4\n"
    "  command packets                       7\n"
    "  event packets                         2\n"
    "  special packets                       2\n"
    "  fast-mode chunks                      1\n"
    "  decode errors                         1\n"
    "                                   client     server\n"
    "  Quorvane bytes                       49         56\n"
    "  data bytes                           22          4\n"
    "  data window violations                2\n"
    "  window sequence violations            0\n"
    "  references to closed ports            1\n"
    "  port numbers out of range             0\n"
    "  status messages                       1\n"
    "  error messages                        1\n"
    "\n"
    "                             packets        data bytes                    transmit full"
    "      receive closed\n"
    "  port opens closes state   client  server   client   server    baud complaints"
    "   longest     total   longest     total  last packet\n"
    "     2     1      0 closed       3       4       17        0    9600          1"
    "     1.500     2.000     0.000     0.000  2001-09-09 01:46:42.500\n"
    "     3     1      1 closed       2       3        0        4       -          0"
    "     0.000     0.000     1.000     1.000  2001-09-09 01:46:42.700\n"
    "     5     0      0 closed       1       0        1        0       -          2"
    "     0.000     0.000     0.000     0.000  2001-09-09 01:46:42.600\n"
    "    17     1      0 open         1       4        4        0       -          0"
    "     0.600     0.600     0.000     0.000  2001-09-09 01:46:44.000\n";

// The same in JSON, without the members every object has ("kind", "time", "clock",
// "offset"); times in milliseconds.
const char *const SUMMARY_JSON =
    "{\"first\":\"2001-09-09T01:46:40.100Z\",\"last\":\"2001-09-09T01:46:44.000Z\","
    "\"connections\":2,"
    "\"packets\":{\"data\":5,\"window\":4,\"command\":7,\"event\":2,\"special\":2},"
    "\"chunks\":1,\"decodeErrors\":1,"
    "\"bytes\":{\"client\":49,\"server\":56},\"dataBytes\":{\"client\":22,\"server\":4},"
    "\"complaints\":{\"dataWindow\":2,\"windowSequence\":0,\"closedPort\":1,\"portRange\":0},"
    "\"messages\":{\"status\":1,\"error\":1},"
    "\"ports\":["
    "{\"port\":2,\"opens\":1,\"closes\":0,\"state\":\"closed\","
    "\"packets\":{\"client\":3,\"server\":4},\"dataBytes\":{\"client\":17,\"server\":0},"
    "\"baud\":9600,\"complaints\":1,\"transmitFull\":{\"longest\":1500,\"total\":2000},"
    "\"receiveClosed\":{\"longest\":0,\"total\":0},\"last\":\"2001-09-09T01:46:42.500Z\"},"
    "{\"port\":3,\"opens\":1,\"closes\":1,\"state\":\"closed\","
    "\"packets\":{\"client\":2,\"server\":3},\"dataBytes\":{\"client\":0,\"server\":4},"
    "\"baud\":null,\"complaints\":0,\"transmitFull\":{\"longest\":0,\"total\":0},"
    "\"receiveClosed\":{\"longest\":1000,\"total\":1000},\"last\":\"2001-09-09T01:46:42.700Z\"},"
    "{\"port\":5,\"opens\":0,\"closes\":0,\"state\":\"closed\","
    "\"packets\":{\"client\":1,\"server\":0},\"dataBytes\":{\"client\":1,\"server\":0},"
    "\"baud\":null,\"complaints\":2,\"transmitFull\":{\"longest\":0,\"total\":0},"
    "\"receiveClosed\":{\"longest\":0,\"total\":0},\"last\":\"2001-09-09T01:46:42.600Z\"},"
    "{\"port\":17,\"opens\":1,\"closes\":0,\"state\":\"open\","
    "\"packets\":{\"client\":1,\"server\":4},\"dataBytes\":{\"client\":4,\"server\":0},"
    "\"baud\":null,\"complaints\":0,\"transmitFull\":{\"longest\":600,\"total\":600},"
    "\"receiveClosed\":{\"longest\":0,\"total\":0},\"last\":\"2001-09-09T01:46:44.000Z\"}"
    "]}\n";

// The replay's complaints and its decode error on standard error.
const char *const SUMMARY_ERRORS =
    "qvtrace: Client(2) Data window violation\n"
    "qvtrace: Reference to closed port 5\n"
    "qvtrace: Client(5) Data window violation\n"
    "qvtrace: Client Decode error\n";

}  // namespace

TEST(Summary, ReplayOfTwoConnectionsInText) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), summaryCapture());
    // -p n selects only synchronisation packets, of which there are none.
    RunResult r = runQvtrace({"-z", "-p", "n", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.out, SUMMARY_TEXT);
    EXPECT_EQ(r.err.rfind(SUMMARY_ERRORS, 0), 0u) << r.err;
    EXPECT_EQ(r.status, 0);
}

TEST(Summary, ReplayOfTwoConnectionsInJson) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), summaryCapture());
    RunResult r = runQvtrace({"-z", "-j", "-p", "n", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(jsonLinesProblem(r.out), "");
    EXPECT_EQ(jq("[.kind, .time, .clock]", r.out),
              "[\"summary\",\"2001-09-09T01:46:44.000Z\",4000]\n");
    EXPECT_EQ(jq("del(.kind, .time, .clock, .offset)", r.out), SUMMARY_JSON);
}

TEST(Summary, WithoutPrintStreamGoesToStandardErrorAndNeverIntoTheCaptureFile) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), summaryCapture());
    RunResult r = runQvtrace({"-z", "-i", "in.cap", "-o", "out.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.err.size(), std::string(SUMMARY_TEXT).size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::string(SUMMARY_TEXT).size()), SUMMARY_TEXT);
    // The copy holds what the input held, and replays to the same summary.
    std::vector<CaptureRecord> copied = parseCapture(readBytes(dir.path("out.cap")));
    for (const CaptureRecord &record : copied) {
        std::string payload(record.payload.begin(), record.payload.end());
        EXPECT_EQ(payload.find("Summary"), std::string::npos) << describeRecords(copied);
    }
    // Its messages: the version status and the recorded status, the recorded error and
    // the four errors of the first replay.
    std::string expected = SUMMARY_TEXT;
    size_t messages = expected.find("  status messages");
    expected.replace(messages, expected.find("\n\n") - messages,
                     "  status messages                       2\n"
                     "  error messages                        5");
    RunResult again = runQvtrace({"-z", "-p", "n", "-i", "out.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(again.out, expected);

    // With -j the object goes to standard error, after the error lines of the run.
    RunResult json = runQvtrace({"-z", "-j", "-i", "in.cap", "-o", "json.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "");
    std::string last = json.err.substr(json.err.rfind('\n', json.err.size() - 2) + 1);
    EXPECT_EQ(jq("del(.kind, .time, .clock, .offset)", last), SUMMARY_JSON) << json.err;
}

TEST(Summary, ComplaintsByKind) {
    // One connection with ports 0 and 1 open, each with a 16-byte buffer and a window of
    // 4 from the client, then the packet under test.
    const Bytes opening = hexBytes(
        "b0 0b 00 00 00 00  b0 0b 00 00 00 01  b0 15 00 10 00 10"
        "  b1 15 00 10 00 10");
    static const struct {
        const char *name;
        bool fromClient;
        const char *packet;
        const char *complaints;  // dataWindow, windowSequence, closedPort, portRange
        const char *perPort;     // complaints of ports 0, 1 and 9
    } cases[] = {
        {"server data beyond the window", false, "41 61 62 63 64 65", "[1,0,0,0]", "[0,1,0]"},
        {"client window that shrinks the window", true, "a0 00 02", "[0,1,0,0]", "[1,0,0]"},
        {"server window that takes bytes back", false, "a1 ff ff", "[0,1,0,0]", "[0,1,0]"},
        {"Open Response naming port 1024", false, "b1 0b 00 00 04 00", "[0,0,0,1]", "[0,1,0]"},
        {"event of a port never opened", false, "c9 00 00 00", "[0,0,1,0]", "[0,0,1]"},
        {"the same, unchecked under -v", false, "c9 00 00 00", "[0,0,0,0]", "[0,0,0]"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), CaptureBuilder()
                                           .header(START, 0)
                                           .reset(0)
                                           .data(false, 10, opening)
                                           .data(true, 20, hexBytes("a0 00 04  a1 00 04"))
                                           .data(c.fromClient, 30, hexBytes(c.packet))
                                           .bytes);
        std::vector<std::string> args = {"-z", "-j", "-p", "n", "-i", "in.cap"};
        if (std::string(c.name).find("-v") != std::string::npos)
            args.insert(args.begin(), "-v");
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(jq("[.complaints[]]", r.out), std::string(c.complaints) + "\n") << c.name;
        EXPECT_EQ(jq("[(0, 1, 9) as $n | ([.ports[] | select(.port == $n) | .complaints] "
                     "| add // 0)]",
                     r.out),
                  std::string(c.perPort) + "\n")
            << c.name;
    }
}

TEST(Summary, SignalInFollowModePrintsTheSummarySoFarAndTheRunGoesOn) {
    static const struct {
        const char *name;
        bool atEnd;  // -z: the summary again as the run ends
    } cases[] = {{"without -z", false}, {"with -z", true}};
    const std::string exitLine = "Exited on interrupt: 2\n";
    // Port 2, opened with a 16-byte buffer, then 3 bytes from the client.
    const std::string row2 =
        "     2     1      0 open         0       2        0        0"
        "       -          0     0.000     0.000     0.000     0.000"
        "  2001-09-09 01:46:40.100\n";
    const std::string row2After =
        "     2     1      0 open         1       2        3        0"
        "       -          0     0.000     0.000     0.000     0.000"
        "  2001-09-09 01:46:40.300\n";
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"),
                   CaptureBuilder()
                       .header(START, 0)
                       .data(false, 100, hexBytes("b2 0b 00 00 00 02  b2 15 00 10 00 10"))
                       .bytes);
        Process p;
        std::vector<std::string> args = {"-p", "s", "-I", "in.cap"};
        if (c.atEnd)
            args.insert(args.begin(), "-z");
        p.start(QVTRACE_PATH, "qvtrace", args, dir.dir);
        ASSERT_TRUE(p.waitForOutput(START_LINE, 5000)) << c.name;
        pause(150);  // in the poll at the end of the file
        p.signal(SIGUSR1);
        ASSERT_TRUE(p.waitForOutput(row2, 5000)) << c.name << ": " << p.outSoFar();
        append(dir.path("in.cap"), CaptureBuilder()
                                       .message(0xE2, 200, "appended")
                                       .data(true, 300, hexBytes("22 61 62 63"))
                                       .bytes);
        ASSERT_TRUE(p.waitForOutput("appended\n", 5000)) << c.name;
        pause(150);
        p.signal(SIGUSR1);
        ASSERT_TRUE(p.waitForOutput(row2After, 5000)) << c.name << ": " << p.outSoFar();
        EXPECT_TRUE(p.running()) << c.name;
        p.signal(SIGINT);
        RunResult r = p.wait(5000);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;

        size_t first = r.out.find("Summary\n");
        size_t second = r.out.find("Summary\n", first + 1);
        ASSERT_NE(second, std::string::npos) << c.name << ": " << r.out;
        size_t third = r.out.find("Summary\n", second + 1);
        EXPECT_EQ(r.out.substr(0, first), START_LINE) << c.name;
        std::string before = r.out.substr(first, second - first);
        EXPECT_NE(before.find("  command packets                       2\n"), std::string::npos);
        EXPECT_NE(before.find("  status messages                       0\n"), std::string::npos);
        // The appended status came between the two summaries; a summary is no message.
        EXPECT_EQ(before.substr(before.size() - row2.size() - 9), row2 + "appended\n") << c.name;
        std::string after =
            r.out.substr(second, third == std::string::npos ? std::string::npos : third - second);
        EXPECT_NE(after.find("  data packets                          1\n"), std::string::npos);
        EXPECT_NE(after.find("  status messages                       1\n"), std::string::npos);
        ASSERT_GE(after.size(), row2After.size() + exitLine.size()) << c.name;
        EXPECT_EQ(after.substr(after.size() - row2After.size() - exitLine.size()),
                  row2After + exitLine)
            << c.name;
        if (c.atEnd) {
            // The summary of the end is the last one again: nothing came in between.
            ASSERT_NE(third, std::string::npos) << c.name;
            EXPECT_EQ(r.out.substr(third), after.substr(0, after.size() - exitLine.size()))
                << c.name;
        } else {
            EXPECT_EQ(third, std::string::npos) << c.name;
        }
    }
}

TEST(Summary, FileThatBeginsInsideAConnectionLeavesPortStatesUnknownUntilShown) {
    TempDir dir;
    // No reset marker: an event of port 4, port 5 opened, port 6 closed.
    writeBytes(dir.path("in.cap"),
               CaptureBuilder()
                   .header(START, 0)
                   .data(false, 10, hexBytes("c4 00 00 00  b5 0b 00 00 00 05  b6 0b 03 00 00 06"))
                   .bytes);
    RunResult r = runQvtrace({"-z", "-j", "-p", "n", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(jq("[.ports[] | [.port, .state, .opens, .closes, .complaints]]", r.out),
              "[[4,\"unknown\",0,0,0],[5,\"open\",1,0,0],[6,\"closed\",0,1,0]]\n");
}

TEST(Summary, GapInCollectionLeavesPortStatesUnknownAndCountsNoComplaint) {
    // Port 2 as a capture started with -q records it: its open fell in the gap, the bytes
    // after "Data collection started" are those of an open port. The same packets with
    // collection on throughout meet a closed port and are counted.
    static const struct {
        const char *name;
        bool gap;
        const char *complaints;  // dataWindow, windowSequence, closedPort, portRange
        const char *port2;       // state and complaints
    } cases[] = {
        {"switched on inside the connection", true, "[0,0,0,0]", "[\"unknown\",0]"},
        {"on from the start", false, "[2,0,3,0]", "[\"closed\",5]"},
    };
    for (const auto &c : cases) {
        CaptureBuilder file;
        file.header(START, 0).reset(0).message(0xE2, 50, "Connected to Server");
        if (c.gap)
            file.message(0xE2, 300, "Data collection started");
        file.data(true, 400, hexBytes("22 61 62 63"))
            .data(false, 500, hexBytes("a2 00 03"))
            .data(false, 600, hexBytes("22 78 79 7a"));
        TempDir dir;
        writeBytes(dir.path("in.cap"), file.bytes);
        RunResult r = runQvtrace({"-z", "-j", "-p", "n", "-i", "in.cap"}, "", 20000, dir.dir);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err.empty(), c.gap) << c.name << ": " << r.err;
        EXPECT_EQ(jq("[.complaints[]]", r.out), std::string(c.complaints) + "\n") << c.name;
        EXPECT_EQ(jq("[.ports[] | select(.port == 2) | .state, .complaints]", r.out),
                  std::string(c.port2) + "\n")
            << c.name;
    }
}
