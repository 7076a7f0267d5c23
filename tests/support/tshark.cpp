// Test support: tshark and capinfos as the readers of exported pcapng files.
#include "support/tshark.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Runs tshark and capinfos on a capture file and turns their text output into values a test can
// compare. exportedFrames and followStream both start tshark through runPcapTool and then read its
// standard output line by line, the first into one ExportedFrame per line, the second into two
// byte strings. pcapngProblem is where exit status and standard error are judged. commentLines and
// expectWholeConversation start no tool: they work on the frames that exportedFrames returned.
constexpr unsigned SYN = 0x02, ACK = 0x10, FIN = 0x01, PSH = 0x08;

const std::string ROOT_WARNING =
    "Running as user \"root\" and group \"root\". This could be dangerous.\n";

// Keeps empty parts, so that every field stays at its own index: "a", two tabs and "b" give "a",
// "" and "b". Text without a separator comes back as a single part.
std::vector<std::string> split(const std::string &text, const std::string &separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Base 0 lets the prefix decide: "0x0012" gives 18 and "443" gives 443. A field the frame does not
// have is printed empty and becomes 0.
unsigned number(const std::string &text) {
    return text.empty() ? 0u : static_cast<unsigned>(std::stoul(text, nullptr, 0));
}

}  // namespace

RunResult runPcapTool(const std::string &tool, const std::vector<std::string> &args) {
    Process p;
    p.start("/usr/bin/" + tool, tool, args);
    RunResult r = p.wait(60000);
    size_t at = r.err.find(ROOT_WARNING);
    // pcapngProblem counts any text on standard error as a problem, so a run as root would fail
    // every file if this line stayed in.
    if (at != std::string::npos)
        r.err.erase(at, ROOT_WARNING.size());
    return r;
}

std::string pcapngProblem(const std::string &path) {
    std::string problem;
    RunResult t = runPcapTool("tshark", {"-r", path, "-q"});
    if (t.status != 0 || !t.err.empty())
        problem += "tshark (" + std::to_string(t.status) + "): " + t.err;
    // Runs even when tshark has complained, so the result can hold the words of both tools.
    RunResult c = runPcapTool("capinfos", {path});
    if (c.status != 0 || !c.err.empty())
        problem += "capinfos (" + std::to_string(c.status) + "): " + c.err;
    return problem;
}

std::vector<ExportedFrame> exportedFrames(const std::string &path, const std::string &filter) {
    // tshark verifies these checksums only when the two preferences are on; without them no status
    // would read as good.
    std::vector<std::string> args = {"-r", path,
                                     "-o", "tcp.check_checksum:TRUE",
                                     "-o", "ip.check_checksum:TRUE",
                                     "-T", "fields",
                                     "-E", "separator=/t"};
    // The order fixes the indices used below. Both IP versions of each address are asked for, and
    // a frame fills in the ones it has.
    for (const char *field :
         {"frame.number", "frame.time_epoch", "tcp.stream", "ip.src", "ipv6.src", "ip.dst",
          "ipv6.dst", "tcp.srcport", "tcp.dstport", "frame.packet_flags_direction", "tcp.flags",
          "tcp.len", "tcp.seq", "tcp.ack", "tcp.payload", "ip.checksum.status",
          "tcp.checksum.status", "frame.comment"}) {
        args.push_back("-e");
        args.push_back(field);
    }
    if (!filter.empty()) {
        args.push_back("-Y");
        args.push_back(filter);
    }
    RunResult r = runPcapTool("tshark", args);
    std::vector<ExportedFrame> frames;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f = split(line, "\t");
        // All 18 requested fields must be there, because the code below indexes them without
        // further checks.
        if (f.size() < 18)
            continue;
        ExportedFrame frame{};
        frame.number = static_cast<int>(number(f[0]));
        frame.time = f[1];
        // With the time taken out, each later field sits one lower than in the request: tcp.stream
        // moves from 2 to 1, frame.comment from 17 to 16.
        f.erase(f.begin() + 1);
        frame.stream = static_cast<int>(number(f[1]));
        frame.source = f[2].empty() ? f[3] : f[2];
        frame.destination = f[4].empty() ? f[5] : f[4];
        frame.sourcePort = static_cast<int>(number(f[6]));
        frame.destinationPort = static_cast<int>(number(f[7]));
        // Only the two low bits are kept, so that the value compares directly with INBOUND and
        // OUTBOUND.
        frame.direction = number(f[8]) & 3;
        frame.tcpFlags = number(f[9]);
        frame.length = static_cast<int>(number(f[10]));
        frame.seq = number(f[11]);
        frame.ack = number(f[12]);
        frame.payload = hexBytes(f[13]);
        // 1: good; an IPv6 frame has no IP checksum.
        frame.checksumsGood = (f[14].empty() || f[14] == "1") && f[15] == "1";
        // A line break within a comment arrives as a backslash and an "n", and the split is on
        // those two characters. Without the test, a frame with no comment would get one empty
        // line.
        if (!f[16].empty())
            frame.comment = split(f[16], "\\n");
        frames.push_back(frame);
    }
    return frames;
}

std::array<Bytes, 2> followStream(const std::string &path, int stream) {
    RunResult r =
        runPcapTool("tshark", {"-r", path, "-q", "-z", "follow,tcp,raw," + std::to_string(stream)});
    std::array<Bytes, 2> sides;
    std::istringstream lines(r.out);
    std::string line;
    bool inData = false;
    while (std::getline(lines, line)) {
        // The last header line before the data; hex is only expected after it.
        if (line.rfind("Node 1:", 0) == 0) {
            inData = true;
            continue;
        }
        if (!inData || line.empty() || line[0] == '=')
            continue;
        // tshark indents the data of the second node by one tab: "6869" after a tab adds the bytes
        // 0x68 0x69 to sides[1].
        bool second = line[0] == '\t';
        Bytes bytes = hexBytes(second ? line.substr(1) : line);
        sides[second ? 1 : 0].insert(sides[second ? 1 : 0].end(), bytes.begin(), bytes.end());
    }
    return sides;
}

std::vector<std::string> commentLines(const std::vector<ExportedFrame> &frames) {
    std::vector<std::string> lines;
    for (const ExportedFrame &frame : frames)
        lines.insert(lines.end(), frame.comment.begin(), frame.comment.end());
    return lines;
}

// Handshake, then data, then a FIN from each end and the last ACK; every checksum good,
// every frame of one stream between the two addresses with the direction of its source.
void expectWholeConversation(const std::vector<ExportedFrame> &frames, int stream,
                             const std::string &daemon, int daemonPort, const std::string &server,
                             int serverPort, const std::string &what) {
    std::vector<ExportedFrame> mine;
    for (const ExportedFrame &f : frames) {
        if (f.stream == stream)
            mine.push_back(f);
    }
    // Ends the function when it fails, which keeps the indices 0 to 2 and n - 3 to n - 1 below
    // within the list.
    ASSERT_GE(mine.size(), 6u) << what;
    const unsigned opening[] = {SYN, SYN | ACK, ACK};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(mine[i].tcpFlags, opening[i]) << what << " frame " << mine[i].number;
    size_t n = mine.size();
    EXPECT_EQ(mine[n - 3].tcpFlags, FIN | ACK) << what;
    EXPECT_EQ(mine[n - 2].tcpFlags, FIN | ACK) << what;
    EXPECT_EQ(mine[n - 1].tcpFlags, ACK) << what;
    // The two FINs must come from different ends. Ports are compared because the addresses may be
    // equal.
    EXPECT_NE(mine[n - 3].sourcePort, mine[n - 2].sourcePort) << what;
    // Covers what lies between the three opening and the three closing frames: none of 6 frames,
    // frames 3 and 4 of 8. A bare ACK in between fails.
    for (size_t i = 3; i + 3 < n; i++)
        EXPECT_EQ(mine[i].tcpFlags, PSH | ACK) << what << " frame " << mine[i].number;
    for (const ExportedFrame &f : mine) {
        // Both ends may share an address (loopback): the port tells them apart.
        bool fromDaemon = f.source == daemon && f.sourcePort == daemonPort;
        // A frame that is not the daemon's is taken as the server's, so one between any other ends
        // fails at least one of these four comparisons.
        EXPECT_EQ(fromDaemon ? f.source : f.destination, daemon) << what;
        EXPECT_EQ(fromDaemon ? f.destination : f.source, server) << what;
        EXPECT_EQ(f.sourcePort, fromDaemon ? daemonPort : serverPort) << what;
        EXPECT_EQ(f.destinationPort, fromDaemon ? serverPort : daemonPort) << what;
        EXPECT_EQ(f.direction, fromDaemon ? OUTBOUND : INBOUND) << what << " frame " << f.number;
        EXPECT_TRUE(f.checksumsGood) << what << " frame " << f.number;
    }
}
