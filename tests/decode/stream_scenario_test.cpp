// Port state through the built program: which checks a replayed file gets, depending on
// what the file has shown of each port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/harness.h"

namespace {

// One record of a case: a reset marker, a header, a status message or a packet of one
// stream.
struct Step {
    enum Kind { HEADER, RESET, STATUS, CLIENT, SERVER } kind;
    const char *hex;  // the packet's bytes, or the message's text
};

const Step header{Step::HEADER, ""};
const Step reset{Step::RESET, ""};
// The status that ends a gap in collection (a capture started with -q and switched on),
// and one that says nothing about the ports.
const Step started{Step::STATUS, "Data collection started"};
const Step connected{Step::STATUS, "Connected to Server"};
Step fromClient(const char *hex) {
    return {Step::CLIENT, hex};
}
Step fromServer(const char *hex) {
    return {Step::SERVER, hex};
}

// Port 5: a one-byte write, a window packet that moves TOUT to 10, an open, a close, a
// Buffer Response with both sizes 4, a five-byte write; port 6: an event.
const Step write1 = fromClient("05 61");
const Step tout10 = fromServer("a5 00 0a");
const Step opened = fromServer("b5 0b 00 00 00 05");
const Step closed = fromServer("b5 0b 03 00 00 05");
const Step sized = fromServer("b5 15 00 04 00 04");
const Step write5 = fromClient("45 61 62 63 64 65");
const Step event6 = fromServer("c6 00 00 00");

Bytes captureOf(const std::vector<Step> &steps) {
    CaptureBuilder file;
    uint32_t clock = 0;
    for (const Step &s : steps) {
        clock += 10;
        switch (s.kind) {
            case Step::HEADER:
                file.header(START, 0);
                break;
            case Step::RESET:
                file.reset(clock);
                break;
            case Step::STATUS:
                file.message(0xE2, clock, s.hex);
                break;
            case Step::CLIENT:
            case Step::SERVER:
                file.data(s.kind == Step::CLIENT, clock, hexBytes(s.hex));
                break;
        }
    }
    return file.bytes;
}

TEST(PortStateScenario, ChecksWaitUntilTheFileShowsThePortsState) {
    static const struct {
        const char *name;
        std::vector<Step> steps;
        std::vector<std::string> lines;  // what is printed after the header line: "!" marks
                                         // an error, "R" the reset line, "S" a status
    } cases[] = {
        {"a file that starts in a connection knows no port", {header, write1, tout10, event6}, {}},
        {"a file that starts with a connection checks every port",
         {header, reset, write1, tout10, event6},
         {"R", "!Reference to closed port 5", "!Client(5) Data window violation",
          "!Reference to closed port 5", "!Server Window Sequence violation",
          "!Reference to closed port 6"}},
        {"an open shows the open state, not the counters",
         {header, opened, write1, tout10, write5, event6},
         {}},
        {"a close shows the port closed and zero",
         {header, closed, write1, event6},
         {"!Reference to closed port 5", "!Client(5) Data window violation"}},
        {"once known, the counters are checked after a new open",
         {header, closed, opened, sized, write1, tout10, write5},
         {"!Server Window Sequence violation", "!Client(5) Data window violation"}},
        {"a failed open shows nothing", {header, fromServer("b5 0b 00 01 00 05"), write1}, {}},
        {"a header within the file forgets the ports until the next reset",
         {header, reset, write1, header, write1, tout10, reset, write1},
         {"R", "!Reference to closed port 5", "!Client(5) Data window violation", "H", "R",
          "!Reference to closed port 5", "!Client(5) Data window violation"}},
        {"packets after a gap in collection meet ports in an unknown state",
         {header, reset, started, write1, tout10, write5, event6},
         {"R", "SData collection started"}},
        {"after a gap in collection, a reset shows the ports again",
         {header, reset, started, write1, reset, write1},
         {"R", "SData collection started", "R", "!Reference to closed port 5",
          "!Client(5) Data window violation"}},
        {"after a gap in collection, a close shows the port closed again",
         {header, reset, started, closed, write1},
         {"R", "SData collection started", "!Reference to closed port 5",
          "!Client(5) Data window violation"}},
        {"another status keeps the ports known",
         {header, reset, connected, write1},
         {"R", "SConnected to Server", "!Reference to closed port 5",
          "!Client(5) Data window violation"}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), captureOf(c.steps));
        std::string out = START_LINE, err;
        for (const std::string &line : c.lines) {
            if (line == "R") {
                out += "Connection Reset\n";
            } else if (line == "H") {
                out += START_LINE;
            } else if (line[0] == 'S') {
                out += line.substr(1) + "\n";
            } else {
                out += "=== ERROR === " + line.substr(1) + "\n";
                err += "qvtrace: " + line.substr(1) + "\n";
            }
        }
        RunResult r = runQvtrace({"-p", "s", "-i", dir.path("in.cap")});
        EXPECT_EQ(r.out, out) << c.name;
        EXPECT_EQ(r.err, err) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

}  // namespace
