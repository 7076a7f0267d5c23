// Packet captures made the way an engineer makes them: tcpdump on the loopback interface
// beside a session that qvtrace relays between the scripted peers, its conversions by
// editcap, merges by mergecap, and qvtrace's own capture from the interface. Each decodes
// to the packet lines of qvtrace's own capture file of the same session.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/dissector.h"
#include "support/harness.h"
#include "support/pcap_builder.h"
#include "support/relay.h"
#include "support/waits.h"

namespace {

// The port daemon opens port 5 and opens its window; the terminal server answers and
// sends data in two forms within the window; the port daemon closes first.
const char *const serverScript =
    "expect b5 0a 00\n"
    "send b5 0b 00 00 00 05\n"
    "expect a5 00 10\n"
    "send 85 03 61 62 63 25 64 65 66\n"
    "expectclose\n"
    "shutdown\n";
const char *const clientScript =
    "send b5 0a 00\n"
    "expect b5 0b 00 00 00 05\n"
    "send a5 00 10\n"
    "expect 85 03 61 62 63 25 64 65 66\n"
    "shutdown\n"
    "expectclose\n";
// The session's packet lines under -p a.
const char *const sessionLines =
    "Client(5) Open Request\n\topenType=Immediate open\n"
    "Server(5) Open Response\n\topenType=Immediate open\n\tresponseCode=Success\n"
    "\topenPort=5\n"
    "Client(5) Window Packet         RWIN=16     rxAvail=16\n"
    "Server(5) READ  data count=3     RIN=3      rxAvail=13  \n"
    "\t61 62 63                                           abc\n"
    "Server(5) READ  data count=3     RIN=6      rxAvail=10  \n"
    "\t64 65 66                                           def\n";

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line + "\n");
    return lines;
}

// The replay of the relay's capture file without the file's opening and the relay's own
// status lines: the packet lines.
std::string packetLinesOfReplay(const std::string &replay) {
    static const std::regex relayLine(
        "(Valid File Header - .*|Created by qvtrace .*|Connection Reset|"
        "Resolved hostname: 127[.]0[.]0[.]1|Accepted client connection|"
        "Client address 127[.]0[.]0[.]1 port [0-9]+|Connected to Server|"
        "(Client|Server) shutdown (received|sent)|Connection closed|Exit after one connection)\n");
    std::string kept;
    for (const std::string &line : linesOf(replay)) {
        if (!std::regex_match(line, relayLine))
            kept += line;
    }
    return kept;
}

// The lines with the tag of conversation `number` in front of each packet line.
std::string tagged(const std::string &lines, int number) {
    std::string out;
    for (const std::string &line : linesOf(lines))
        out += (line[0] == '\t' ? "" : "#" + std::to_string(number) + " ") + line;
    return out;
}

// The port the port daemon connected from, as the relay recorded it; -1 without the line.
int daemonPort(const std::string &replay) {
    std::smatch m;
    static const std::regex line("Client address 127[.]0[.]0[.]1 port ([0-9]+)\n");
    return std::regex_search(replay, m, line) ? std::stoi(m[1]) : -1;
}

// Whether the capture at `path` holds the whole close of a TCP connection on Ethernet and
// IPv4: a FIN from each end and the other end's acknowledgement of it. A file that
// libpcap cannot read through yet (a frame half written) does not.
bool holdsTheWholeClose(const std::string &path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr)
        return false;
    std::map<int, uint32_t> finEnd;  // by the sender's port: the sequence number after its FIN
    std::map<int, bool> finAcked;
    pcap_pkthdr *header = nullptr;
    const unsigned char *frame = nullptr;
    int result = 0;
    while ((result = pcap_next_ex(pcap, &header, &frame)) == 1) {
        if (header->caplen < 54 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 6)
            continue;
        const unsigned char *ip = frame + 14;
        const unsigned char *tcp = ip + (ip[0] & 0x0f) * 4;
        auto u16 = [](const unsigned char *p) { return p[0] << 8 | p[1]; };
        auto u32 = [&u16](const unsigned char *p) {
            return static_cast<uint32_t>(u16(p)) << 16 | static_cast<uint32_t>(u16(p + 2));
        };
        int from = u16(tcp), to = u16(tcp + 2);
        int payload = u16(ip + 2) - (ip[0] & 0x0f) * 4 - (tcp[12] >> 4) * 4;
        if (tcp[13] & 0x01)
            finEnd[from] = u32(tcp + 4) + static_cast<uint32_t>(payload) + 1;
        if ((tcp[13] & 0x10) && finEnd.count(to) && u32(tcp + 8) == finEnd[to])
            finAcked[to] = true;
    }
    pcap_close(pcap);
    return result == PCAP_ERROR_BREAK && finAcked.size() == 2;
}

// A session relayed by `qvtrace -1 -p a -o own.cap` between the scripted peers, with the
// daemon's side of it captured on the loopback interface by tcpdump or by qvtrace -E.
struct CapturedSession {
    enum Capturer { tcpdump, live };
    explicit CapturedSession(Capturer which) : by(which) {}

    // Starts the capturer, then plays the session; false (with `skipped` set) when the
    // capturer cannot capture here.
    bool play() {
        if (!relay.startServer(serverScript)) {
            ADD_FAILURE() << "the server peer did not start";
            return false;
        }
        relay.startRelay({"-1", "-p", "a", "-o", ownCapture()});
        filter = "tcp port " + std::to_string(relay.listenPort);
        if (by == tcpdump) {
            // In immediate mode each frame is written as it passes, and the stop takes no
            // wait for the end of a buffer's time-out.
            capturer.start("/usr/bin/tcpdump", "tcpdump",
                           {"--immediate-mode", "-i", "lo", "-U", "-w", packetCapture(), filter});
            // tcpdump says so once its filter is set and the file is open.
            auto listening = [&] {
                return capturer.errSoFar().find("listening on lo") != std::string::npos;
            };
            if (!waitUntil([&] { return listening() || !capturer.running(); }, 10000) ||
                !listening()) {
                skipped = "tcpdump cannot capture on lo: " + capturer.errSoFar();
                return false;
            }
        } else {
            startQvtrace(capturer, {"-E", "lo", "-F", filter, "-p", "a"});
            // Asleep in its wait for frames: the capture is open and its filter set.
            if (!waitUntil([&] { return !capturer.running() || idleInWait(capturer.pid); },
                           10000)) {
                ADD_FAILURE() << "qvtrace -E never waited for frames";
                return false;
            }
            if (!capturer.running()) {
                RunResult r = capturer.wait();
                if (r.status == 2 && r.err.rfind("qvtrace: cannot capture on lo - ", 0) == 0)
                    skipped = r.err;
                else
                    ADD_FAILURE() << "qvtrace -E ended with status " << r.status << ": " << r.err;
                return false;
            }
        }
        EXPECT_TRUE(waitUntil([&] { return listeningOn(relay.listenPort); }))
            << relay.qv.errSoFar();
        relay.startClient(clientScript);
        relay.finish();
        EXPECT_EQ(relay.clientResult.status, 0) << "client peer: " << relay.clientResult.err;
        EXPECT_EQ(relay.serverResult.status, 0) << "server peer: " << relay.serverResult.err;
        EXPECT_EQ(relay.qvResult.status, 0) << relay.qvResult.err;
        RunResult own = runQvtrace({"-p", "a", "-i", ownCapture()});
        EXPECT_EQ(own.err, "");
        EXPECT_EQ(own.status, 0);
        clientPort = daemonPort(own.out);
        EXPECT_GT(clientPort, 0) << own.out;
        ownLines = packetLinesOfReplay(own.out);
        EXPECT_EQ(ownLines, sessionLines) << own.out;
        return true;
    }

    // Stops the capturer once it holds the whole session.
    RunResult stop() {
        if (by == tcpdump) {
            EXPECT_TRUE(waitUntil([&] { return holdsTheWholeClose(packetCapture()); }, 10000))
                << "tcpdump's file lacks the end of the session";
            capturer.signal(SIGINT);
        } else {
            EXPECT_TRUE(capturer.waitForOutput("Connection #1 closed", 10000))
                << capturer.outSoFar();
            capturer.signal(SIGTERM);
        }
        return capturer.wait(10000);
    }

    // The decode of a packet capture of the session: its conversation around the lines.
    std::string decodedLines(const std::string &lines) const {
        return "Connection #1: client 127.0.0.1 port " + std::to_string(clientPort) +
               ", server 127.0.0.1 port " + std::to_string(relay.listenPort) + "\n" +
               tagged(lines, 1) + "Connection #1 closed\n";
    }

    std::string ownCapture() const { return relay.dir.path("own.cap"); }
    std::string packetCapture() const { return relay.dir.path("tcpdump.pcap"); }

    Capturer by;
    PeerRelay relay;
    Process capturer;
    std::string filter;
    std::string ownLines;  // the packet lines of the relay's capture file
    std::string skipped;
    int clientPort = -1;
};

// tcpdump's capture of a relayed session decodes to the packet lines of the relay's own
// capture file, and so do editcap's conversions of it to nanoseconds and to pcapng. The
// dissector for Wireshark, given the relay's port by "Decode As", shows every packet of it
// as qvtrace decodes it.
TEST(PacketInputCapture, TcpdumpCaptureDecodesAsTheRelaysOwnCapture) {
    CapturedSession session(CapturedSession::tcpdump);
    if (!session.play()) {
        if (!session.skipped.empty())
            GTEST_SKIP() << session.skipped;
        return;
    }
    RunResult tcpdump = session.stop();
    EXPECT_EQ(tcpdump.status, 0) << tcpdump.err;

    const std::string expected = session.decodedLines(session.ownLines);
    std::string nano = session.relay.dir.path("nano.pcap");
    std::string ng = session.relay.dir.path("tcpdump.pcapng");
    ASSERT_TRUE(convertCapture(session.packetCapture(), nano, "nsecpcap"));
    ASSERT_TRUE(convertCapture(session.packetCapture(), ng, "pcapng"));
    for (const std::string &path : {session.packetCapture(), nano, ng}) {
        RunResult r = runQvtrace({"-p", "a", "-F", session.filter, "-i", path});
        EXPECT_EQ(r.out, expected) << path;
        EXPECT_EQ(r.err, "") << path;
        EXPECT_EQ(r.status, 0) << path;
    }
    std::string decodeAs = "tcp.port==" + std::to_string(session.relay.listenPort) + ",quorvane";
    std::string dissected = dissectedPackets(session.packetCapture(), {"-d", decodeAs});
    EXPECT_EQ(dissected, decodedPackets(session.packetCapture(), {"-F", session.filter}));
    // The session's five packets.
    EXPECT_EQ(std::count(dissected.begin(), dissected.end(), '\n'), 5) << dissected;
}

// qvtrace capturing on the interface prints, as the frames pass, the lines of the decode
// of a capture file; the signal that ends it ends the capture.
TEST(PacketInputCapture, LiveCaptureBesideARelayedSession) {
    CapturedSession session(CapturedSession::live);
    if (!session.play()) {
        if (!session.skipped.empty())
            GTEST_SKIP() << session.skipped;
        return;
    }
    RunResult live = session.stop();
    EXPECT_EQ(live.out, session.decodedLines(session.ownLines) + "Exited on interrupt: 15\n");
    EXPECT_EQ(live.err, "");
    EXPECT_EQ(live.status, 0);
}

TEST(PacketInputCapture, InterfaceThatCannotBeOpened) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *pcap = pcap_create("nosuchif0", error);
    ASSERT_NE(pcap, nullptr) << error;
    ASSERT_LT(pcap_activate(pcap), 0);
    std::string libpcap = pcap_geterr(pcap);
    pcap_close(pcap);
    RunResult r = runQvtrace({"-E", "nosuchif0"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvtrace: cannot capture on nosuchif0 - " + libpcap + "\n");
    EXPECT_EQ(r.status, 2);
}

// Three captures of one conversation each, their frames interleaved in time, merged into
// one file: their lines interleave by time, each conversation's the same as alone.
TEST(PacketInputCapture, MergedCapturesInterleaveTheirConversations) {
    TempDir dir;
    std::vector<std::string> inputs;
    for (int k = 1; k <= 3; k++) {
        PcapBuilder capture(Link::ethernet);
        std::string client = "10.0.0." + std::to_string(2 * k - 1);
        std::string server = "10.0.0." + std::to_string(2 * k);
        TcpConversation c(capture, {client, static_cast<uint16_t>(40000 + k)}, {server, 771},
                          1000u * k, 5000u * k);
        // Conversation k opens port k + 1 (in module k - 1 but the first's) and sends it
        // data; every frame of it is k ms after the first's of the same step.
        auto at = [k](int step) { return 1700000000000000u + step * 10000u + k * 1000u; };
        unsigned char port = static_cast<unsigned char>(0xb0 + k + 1);
        c.handshake(at(0));
        if (k > 1)
            c.send(true, {static_cast<unsigned char>(0xf0 + k - 1)}, at(1));
        c.send(true, {port, 0x0a, 0x00}, at(2));
        c.send(false, {port, 0x0b, 0x00, 0x00, 0x00, static_cast<unsigned char>(k + 1)}, at(3));
        c.send(true, {static_cast<unsigned char>(0x20 + k + 1), 'x', 'y', 'z'}, at(4));
        c.fin(true, at(5));
        c.fin(false, at(6));
        inputs.push_back(dir.path("conversation" + std::to_string(k) + ".pcap"));
        ASSERT_TRUE(capture.write(inputs.back()));
    }
    std::string merged = dir.path("merged.pcapng");
    ASSERT_TRUE(mergeCaptures(inputs, merged));
    RunResult all = runQvtrace({"-v", "-p", "a", "-i", merged});
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.status, 0);

    // Each line with the conversation it belongs to: its tag, or that of the line it
    // continues, or the number in a status line.
    std::map<int, std::string> byConversation;
    std::string order;  // the conversation of each packet line, in turn
    int current = 0;
    static const std::regex tag("(#|Connection #)([0-9]+)[ :].*\n");
    for (const std::string &line : linesOf(all.out)) {
        std::smatch m;
        if (line[0] != '\t') {
            ASSERT_TRUE(std::regex_match(line, m, tag)) << line;
            current = std::stoi(m[2]);
            if (line[0] == '#')
                order += std::to_string(current);
        }
        // Numbered as if it were the only one.
        std::string alone = line;
        if (line[0] != '\t') {
            size_t number = line.find('#') + 1;
            alone.replace(number, static_cast<size_t>(m.length(2)), "1");
        }
        byConversation[current] += alone;
    }
    // The module selects of #2 and #3, then each step of the three in turn.
    EXPECT_EQ(order,
              "23"
              "123"
              "123"
              "123");
    ASSERT_EQ(byConversation.size(), 3u) << all.out;
    for (int k = 1; k <= 3; k++) {
        RunResult alone = runQvtrace({"-v", "-p", "a", "-i", inputs[static_cast<size_t>(k - 1)]});
        EXPECT_EQ(byConversation[k], alone.out) << k;
        EXPECT_EQ(alone.status, 0) << k;
    }
}

}  // namespace
