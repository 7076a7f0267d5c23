// Packet captures as the source: conversations, reassembly and resynchronisation, seen in
// what the built program prints for captures written with libpcap.
#include "capture/packet_input.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <string>
#include <vector>

#include "display/summary.h"
#include "support/capture_records.h"
#include "support/harness.h"
#include "support/json_lines.h"
#include "support/pcap_builder.h"
#include "support/steps.h"

namespace {

const Endpoint daemonEnd = {"10.0.0.1", 40001};
const Endpoint serverEnd = {"10.0.0.2", 771};

// An Open Request of port 5 and its successful answer, then data both ways.
const Bytes openRequest = hexBytes("b5 0a 00");
const Bytes openResponse = hexBytes("b5 0b 00 00 00 05");
const char *const openLines =
    "#1 Client(5) Open Request\n\topenType=Immediate open\n"
    "#1 Server(5) Open Response\n\topenType=Immediate open\n\tresponseCode=Success\n"
    "\topenPort=5\n";

std::string decoded(const PcapBuilder &capture, const std::vector<std::string> &options,
                    RunResult *result = nullptr) {
    TempDir dir;
    EXPECT_TRUE(capture.write(dir.path("in.pcap")));
    std::vector<std::string> args = options;
    args.push_back("-i");
    args.push_back(dir.path("in.pcap"));
    RunResult r = runQvtrace(args);
    if (result != nullptr)
        *result = r;
    return r.out;
}

TEST(PacketInput, HandshakeFramesFromTheFirstByteOnEveryLinkType) {
    const Link links[] = {Link::ethernet, Link::vlan, Link::qinq,    Link::cooked,
                          Link::cooked2,  Link::raw,  Link::loopback};
    // The default filter finds IPv6 packets with extension headers in a file; a filter of
    // one's own takes "ip6 protochain 6", as "tcp" looks at the IPv6 header alone.
    static const struct {
        bool six;
        bool extensions;
        std::vector<std::string> options;
    } families[] = {{false, false, {"-p", "a"}},
                    {true, false, {"-p", "a"}},
                    {true, true, {"-p", "a"}},
                    {true, true, {"-p", "a", "-F", "ip6 protochain 6"}}};
    for (Link link : links) {
        for (const auto &family : families) {
            bool six = family.six;
            PcapBuilder capture(link);
            capture.ipv6ExtensionHeaders(family.extensions);
            Endpoint client = six ? Endpoint{"fd00::1", 40001} : daemonEnd;
            Endpoint server = six ? Endpoint{"fd00::2", 771} : serverEnd;
            TcpConversation c(capture, client, server, 1000, 5000);
            c.handshake(1000000);
            c.send(true, openRequest, 1000100);
            c.send(false, openResponse, 1000200);
            c.fin(true, 1000300);
            c.fin(false, 1000400);
            RunResult r;
            std::vector<std::string> options = family.options;
            if (family.options.size() > 2 && (link == Link::vlan || link == Link::qinq))
                options.back() = "vlan and (ip6 protochain 6 or (vlan and ip6 protochain 6))";
            std::string out = decoded(capture, options, &r);
            std::string ends = six ? "client fd00::1 port 40001, server fd00::2 port 771"
                                   : "client 10.0.0.1 port 40001, server 10.0.0.2 port 771";
            EXPECT_EQ(out, "Connection #1: " + ends + "\n" + openLines + "Connection #1 closed\n")
                << static_cast<int>(link) << " " << six << family.extensions;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

// Segments out of order, repeated and overlapping decode as the stream they carry; a
// capture that begins inside a connection resumes on whole packets; a hole that does not
// fill is reported and decoding resumes after it.
TEST(PacketInput, ReassemblyAndResynchronisation) {
    // Bytes 0 to 2 the Open Request, 3 to 8 and 9 to 14 a data packet each.
    Bytes data = longDataPacket(5, 3, 0x41);
    Bytes stream = concat({openRequest, data, data});
    auto part = [&stream](size_t from, size_t to) {
        return Bytes(stream.begin() + static_cast<long>(from),
                     stream.begin() + static_cast<long>(to));
    };
    // The handshake shows every port closed: a data packet of port 5 is checked.
    const std::string checked =
        "=== ERROR === Reference to closed port 5\n"
        "=== ERROR === Client(5) Data window violation\n";
    struct Step {
        uint32_t offset;
        Bytes payload;
    };
    const struct {
        const char *name;
        bool handshake;
        std::vector<Step> steps;
        std::string out;
    } cases[] = {
        {.name = "out of order, overlapping and repeated",
         .handshake = true,
         .steps = {{3, part(3, 15)}, {0, part(0, 5)}, {0, part(0, 3)}},
         .out = "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
                "#1 Client(5) Open Request\n\topenType=Immediate open\n" +
                checked + "#1 Client(5) WRITE data count=3     TIN=3      txBytes=3   \n" +
                checked +
                "#1 Client(5) WRITE data count=3     TIN=6      txBytes=6   \n"
                "Connection #1 open at end of capture\n"},
        {.name = "begins inside a packet",
         .handshake = false,
         .steps = {{2, part(2, 5)}, {5, part(5, 9)}, {9, part(9, 15)}},
         .out = "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771 (server "
                "end taken from the port)\n"
                "Connection #1: client stream decoded from byte 7\n"
                "#1 Client(?+5) WRITE data count=3     TIN=3      txBytes=3   \n"
                "Connection #1 open at end of capture\n"},
        {.name = "a hole that never fills",
         .handshake = true,
         .steps = {{0, part(0, 3)}, {9, part(9, 15)}},
         .out = "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
                "#1 Client(5) Open Request\n\topenType=Immediate open\n"
                "Connection #1: 6 bytes missing from the client stream\n"
                "Connection #1: client stream decoded from byte 9\n"
                "#1 Client(?+5) WRITE data count=3     TIN=3      txBytes=3   \n"
                "Connection #1 open at end of capture\n"},
    };
    for (const auto &c : cases) {
        PcapBuilder capture(Link::ethernet);
        TcpConversation conversation(capture, daemonEnd, serverEnd, 1000, 5000);
        uint64_t t = 1000000;
        if (c.handshake)
            conversation.handshake(t);
        for (const Step &step : c.steps)
            conversation.segmentAt(true, step.offset, step.payload, t += 100);
        RunResult r;
        EXPECT_EQ(decoded(capture, {"-p", "cds"}, &r), c.out) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

TEST(PacketInput, InterleavedConversationsKeepTheirOwnState) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation one(capture, daemonEnd, serverEnd, 1000, 5000);
    TcpConversation two(capture, {"10.0.0.3", 40002}, {"10.0.0.4", 771}, 7000, 9000);
    one.handshake(1000000);
    two.handshake(1000010);
    // The second conversation selects module 1 (ports 16 to 31); the first stays on 0.
    one.send(true, hexBytes("b5"), 1000100);
    two.send(true, hexBytes("f1 b5 0a 00"), 1000200);
    one.send(true, hexBytes("0a 00"), 1000300);
    std::string out = decoded(capture, {"-p", "a"});
    EXPECT_EQ(out,
              "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
              "Connection #2: client 10.0.0.3 port 40002, server 10.0.0.4 port 771\n"
              "#2 Client Module select range 16 - 31\n"
              "#2 Client(21) Open Request\n\topenType=Immediate open\n"
              "#1 Client(5) Open Request\n\topenType=Immediate open\n"
              "Connection #1 open at end of capture\n"
              "Connection #2 open at end of capture\n");
}

}  // namespace

namespace {

const char *const conversationOne =
    "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n";

// How a conversation ends, and what follows its end on the same two ends.
TEST(PacketInput, ConversationEnds) {
    const struct {
        const char *name;
        void (*play)(PcapBuilder &capture, TcpConversation &c);
        std::string out;
    } cases[] = {
        {"FIN both ways",
         [](PcapBuilder &, TcpConversation &c) {
             c.fin(true, 1000300);
             c.fin(false, 1000400);
         },
         "Connection #1 closed\n"},
        {"FIN both ways, the last one acknowledged and repeated",
         [](PcapBuilder &, TcpConversation &c) {
             c.fin(false, 1000300);
             c.fin(true, 1000400);
             c.ack(false, 1000500);
             c.ack(true, 1000600);
         },
         "Connection #1 closed\n"},
        {"RST",
         [](PcapBuilder &, TcpConversation &c) {
             c.rst(false, 1000300);
             c.ack(true, 1000400);
         },
         "Connection #1 reset\n"},
        {"FIN one way only", [](PcapBuilder &, TcpConversation &c) { c.fin(true, 1000300); },
         "Connection #1 open at end of capture\n"},
        {"no end", [](PcapBuilder &, TcpConversation &) {},
         "Connection #1 open at end of capture\n"},
        {"a SYN on the same ends after the close",
         [](PcapBuilder &capture, TcpConversation &c) {
             c.fin(true, 1000300);
             c.fin(false, 1000400);
             c.ack(true, 1000500);
             TcpConversation again(capture, daemonEnd, serverEnd, 3000, 8000);
             again.handshake(2000000);
             again.send(true, openRequest, 2000100);
             again.rst(true, 2000200);
         },
         "Connection #1 closed\n"
         "Connection #2: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
         "#2 Client(5) Open Request\n\topenType=Immediate open\n"
         "Connection #2 reset\n"},
    };
    for (const auto &c : cases) {
        PcapBuilder capture(Link::ethernet);
        TcpConversation conversation(capture, daemonEnd, serverEnd, 1000, 5000);
        conversation.handshake(1000000);
        conversation.send(true, openRequest, 1000100);
        conversation.send(false, openResponse, 1000200);
        c.play(capture, conversation);
        RunResult r;
        EXPECT_EQ(decoded(capture, {"-p", "a"}, &r),
                  conversationOne + std::string(openLines) + c.out)
            << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// The end that answered the SYN is the terminal server; without a handshake the end on
// the protocol's port, else the one with the lower port.
TEST(PacketInput, ServerEndSelection) {
    const Endpoint a = {"10.0.0.1", 771}, b = {"10.0.0.2", 40000};
    const Endpoint low = {"10.0.0.3", 5000}, high = {"10.0.0.4", 6000};
    const std::string fromPort = " (server end taken from the port)\n";
    const struct {
        const char *name;
        Endpoint sender, receiver;  // of the first segment
        uint8_t flags;              // of the first segment
        std::string ends;           // the conversation's first line
        bool senderIsClient;
    } cases[] = {
        {"the SYN's sender is the client, on port 771 as it is", a, b, TCP_SYN,
         "Connection #1: client 10.0.0.1 port 771, server 10.0.0.2 port 40000\n", true},
        {"the SYN-ACK's sender is the server", b, a, TCP_SYN | TCP_ACK,
         "Connection #1: client 10.0.0.1 port 771, server 10.0.0.2 port 40000\n", false},
        {"no handshake, sent to port 771", b, a, TCP_ACK,
         "Connection #1: client 10.0.0.2 port 40000, server 10.0.0.1 port 771" + fromPort, true},
        {"no handshake, sent from port 771", a, b, TCP_ACK,
         "Connection #1: client 10.0.0.2 port 40000, server 10.0.0.1 port 771" + fromPort, false},
        {"no handshake, neither on 771, sent to the lower port", high, low, TCP_ACK,
         "Connection #1: client 10.0.0.4 port 6000, server 10.0.0.3 port 5000" + fromPort, true},
        {"no handshake, neither on 771, sent from the lower port", low, high, TCP_ACK,
         "Connection #1: client 10.0.0.4 port 6000, server 10.0.0.3 port 5000" + fromPort, false},
    };
    for (const auto &c : cases) {
        PcapBuilder capture(Link::ethernet);
        // The first segment carries no data; then each end sends the same command, which
        // decodes as the side its sender was taken for.
        bool syn = (c.flags & TCP_SYN) != 0;
        capture.segment(c.sender, c.receiver, 1000, (c.flags & TCP_ACK) ? 5001 : 0, c.flags, {},
                        1000000);
        capture.segment(c.sender, c.receiver, syn ? 1001 : 1000, 5001, TCP_ACK, openRequest,
                        1000100);
        capture.segment(c.receiver, c.sender, 5001, 1003, TCP_ACK, openRequest, 1000200);
        // A stream whose SYN was not seen is framed from its first whole packets.
        std::string first = c.senderIsClient ? "Client" : "Server";
        std::string second = c.senderIsClient ? "Server" : "Client";
        auto lower = [](std::string side) {
            side[0] = static_cast<char>(tolower(side[0]));
            return side;
        };
        // Without a handshake neither stream's module is known: the ports are shown within
        // their module.
        std::string port = syn ? "(5)" : "(?+5)";
        std::string out = c.ends;
        if (!syn)
            out += "Connection #1: " + lower(first) + " stream decoded from byte 0\n";
        out += "#1 " + first + port + " Open Request\n\topenType=Immediate open\n";
        out += "Connection #1: " + lower(second) + " stream decoded from byte 0\n";
        out += "#1 " + second + port + " Open Request\n\topenType=Immediate open\n";
        out += "Connection #1 open at end of capture\n";
        RunResult r;
        EXPECT_EQ(decoded(capture, {"-p", "a", "-F", "tcp"}, &r), out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// Data packets of 4103 bytes for port 5 from byte 9 of the client stream on, after a
// hole of bytes 3 to 8; 16 of them are more than the window holds behind the hole.
void sendBehindHole(TcpConversation &c, uint32_t packets) {
    const Bytes packet = longDataPacket(5, 4100, 0x42);
    for (uint32_t i = 0; i < packets; i++)
        c.segmentAt(true, 9 + i * 4103, packet, 1000300 + i);
}

std::string linesOfBig(unsigned packets) {
    std::string lines;
    for (unsigned i = 1; i <= packets; i++) {
        char line[100];
        snprintf(line, sizeof line, "#1 Client(5) WRITE data count=4100  TIN=%-5u  txBytes=%-4u\n",
                 i * 4100 % 65536, i * 4100 % 65536);
        lines += line;
    }
    return lines;
}

// A hole that the peer's acknowledgement passes, or that the window bound gives up, is a
// gap; the stream resumes on the whole packets after it and no check follows from state
// the missing bytes would have set.
TEST(PacketInput, GapsAndTheChecksAfterThem) {
    // The port daemon writes to port 5 with no buffer size known: the check holds while
    // the stream is whole.
    const Bytes write = longDataPacket(5, 3, 0x41);
    const std::string writeLine = "#1 Client(5) WRITE data count=3     TIN=3      txBytes=3   \n";
    const std::string responseLines =
        "#1 Server(5) Open Response\n\topenType=Immediate open\n\tresponseCode=Success\n"
        "\topenPort=5\n";
    const std::string start = conversationOne + std::string(openLines);
    // After a gap the client's module is not known until it selects one.
    auto unknownModule = [](std::string lines) {
        for (size_t at; (at = lines.find("Client(5)")) != std::string::npos;)
            lines.replace(at, 9, "Client(?+5)");
        return lines;
    };
    const struct {
        const char *name;
        void (*play)(PcapBuilder &capture, TcpConversation &c, const Bytes &packet);
        std::string out;
    } cases[] = {
        {"no gap: the write is checked",
         [](PcapBuilder &, TcpConversation &c, const Bytes &packet) {
             c.send(true, packet, 1000300);
             c.send(false, openResponse, 1000400);
         },
         start + "=== ERROR === Client(5) Data window violation\n" + writeLine + responseLines +
             "Connection #1 open at end of capture\n"},
        {"a lost segment acknowledged by the peer",
         [](PcapBuilder &capture, TcpConversation &c, const Bytes &packet) {
             // Bytes 3 to 8 are lost; 9 to 14 wait for them until the server's ack of 15.
             c.segmentAt(true, 9, packet, 1000300);
             capture.segment(serverEnd, daemonEnd, c.serverNext(), c.clientNext() + 12, TCP_ACK, {},
                             1000400);
             c.send(false, openResponse, 1000500);
             c.segmentAt(true, 15, packet, 1000600);
         },
         start +
             "Connection #1: 6 bytes missing from the client stream\n"
             "Connection #1: client stream decoded from byte 9\n" +
             unknownModule(writeLine) + responseLines +
             "#1 Client(?+5) WRITE data count=3     TIN=6      txBytes=6   \n"
             "Connection #1 open at end of capture\n"},
        {"a module select after a gap (not printed under -p cds) shows the module again",
         [](PcapBuilder &capture, TcpConversation &c, const Bytes &packet) {
             c.segmentAt(true, 9, concat({hexBytes("f0"), packet}), 1000300);
             capture.segment(serverEnd, daemonEnd, c.serverNext(), c.clientNext() + 13, TCP_ACK, {},
                             1000400);
         },
         start +
             "Connection #1: 6 bytes missing from the client stream\n"
             "Connection #1: client stream decoded from byte 9\n" +
             writeLine + "Connection #1 open at end of capture\n"},
        {"a hole with more than the window behind it",
         [](PcapBuilder &, TcpConversation &c, const Bytes &) {
             sendBehindHole(c, 16);
             c.send(false, openResponse, 1000400);
         },
         start +
             "Connection #1: 6 bytes missing from the client stream\n"
             "Connection #1: client stream decoded from byte 9\n" +
             unknownModule(linesOfBig(16)) + responseLines +
             "Connection #1 open at end of capture\n"},
        {"a hole with less than the window behind it waits for the end",
         [](PcapBuilder &, TcpConversation &c, const Bytes &) {
             sendBehindHole(c, 15);
             c.send(false, openResponse, 1000400);
         },
         start + responseLines +
             "Connection #1: 6 bytes missing from the client stream\n"
             "Connection #1: client stream decoded from byte 9\n" +
             unknownModule(linesOfBig(15)) + "Connection #1 open at end of capture\n"},
    };
    for (const auto &c : cases) {
        PcapBuilder capture(Link::ethernet);
        TcpConversation conversation(capture, daemonEnd, serverEnd, 1000, 5000);
        conversation.handshake(1000000);
        conversation.send(true, openRequest, 1000100);
        conversation.send(false, openResponse, 1000200);
        c.play(capture, conversation, write);
        RunResult r;
        EXPECT_EQ(decoded(capture, {"-p", "cds"}, &r), c.out) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// The fifth frame of the cases below: a data packet of 6 bytes in a 60-byte frame, which
// the server acknowledges.
void sendFifth(TcpConversation &c) {
    c.send(true, longDataPacket(5, 3, 0x41), 1000200);
}

// A frame whose headers cannot be read is reported by its number and the file; the other
// frames decode, and the run ends with status 1.
TEST(PacketInput, BadFramesAreReportedAndTheRestDecoded) {
    const std::string gap = "Connection #1: 6 bytes missing from the client stream\n";
    const struct {
        const char *name;
        void (*fifth)(PcapBuilder &capture, TcpConversation &c);
        const char *problem;
        const char *filter;
        std::string gap;
    } cases[] = {
        {"cut by the snap length",
         [](PcapBuilder &b, TcpConversation &c) {
             b.snapLength(59);
             sendFifth(c);
             b.snapLength(262144);
         },
         "cut by the snap length", DEFAULT_CAPTURE_FILTER, gap},
        // The filter's port test finds the TCP header by the IPv4 header length: a wrong
        // one takes other bytes for the ports, so these frames pass a filter on TCP alone.
        {"IPv4 header length 16 bytes",
         [](PcapBuilder &b, TcpConversation &c) {
             b.ipv4HeaderLength(4);
             sendFifth(c);
             b.ipv4HeaderLength(-1);
         },
         "IPv4 header length below 20 bytes", "tcp", gap},
        {"IPv4 header length past the total length",
         [](PcapBuilder &b, TcpConversation &c) {
             b.ipv4HeaderLength(15);
             sendFifth(c);
             b.ipv4HeaderLength(-1);
         },
         "IPv4 total length below its header length", "tcp", gap},
        {"TCP data offset 16 bytes",
         [](PcapBuilder &b, TcpConversation &c) {
             b.tcpDataOffset(4);
             sendFifth(c);
             b.tcpDataOffset(-1);
         },
         "TCP header length below 20 bytes", DEFAULT_CAPTURE_FILTER, gap},
        {"TCP data offset past the IP packet",
         [](PcapBuilder &b, TcpConversation &c) {
             b.tcpDataOffset(15);
             sendFifth(c);
             b.tcpDataOffset(-1);
         },
         "TCP header beyond the IP packet", DEFAULT_CAPTURE_FILTER, gap},
        // A filter's test on bytes the frame does not have fails: the empty one lets it in.
        {"a frame shorter than its IPv4 header",
         [](PcapBuilder &b, TcpConversation &) {
             b.frame(hexBytes("020000000002 020000000001 0800 4500 0030"), 1000200);
         },
         "IPv4 header beyond the frame", "", ""},
    };
    for (const auto &c : cases) {
        PcapBuilder capture(Link::ethernet);
        TcpConversation conversation(capture, daemonEnd, serverEnd, 1000, 5000);
        conversation.handshake(1000000);
        conversation.send(true, openRequest, 1000100);
        c.fifth(capture, conversation);
        conversation.send(false, openResponse, 1000300);
        conversation.fin(true, 1000400);
        conversation.fin(false, 1000500);
        TempDir dir;
        std::string path = dir.path("in.pcap");
        ASSERT_TRUE(capture.write(path));
        RunResult r = runQvtrace({"-p", "a", "-F", c.filter, "-i", path});
        std::string error = "Frame 5 of " + path + ": " + c.problem + "\n";
        EXPECT_EQ(r.out, conversationOne +
                             std::string("#1 Client(5) Open Request\n\topenType=Immediate open\n"
                                         "=== ERROR === ") +
                             error +
                             "#1 Server(5) Open Response\n\topenType=Immediate open\n"
                             "\tresponseCode=Success\n\topenPort=5\n" +
                             c.gap + "Connection #1 closed\n")
            << c.name;
        EXPECT_EQ(r.err, "qvtrace: " + error) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// What libpcap says of the file: the text of a failed open, else that of the read that
// failed ("" when every frame reads).
std::string libpcapError(const std::string &path) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr)
        return error;
    pcap_pkthdr *header = nullptr;
    const unsigned char *bytes = nullptr;
    int result = 0;
    while ((result = pcap_next_ex(pcap, &header, &bytes)) == 1) {
    }
    std::string text = result == PCAP_ERROR ? pcap_geterr(pcap) : "";
    pcap_close(pcap);
    return text;
}

// A file that libpcap cannot read through is an error of the input file on standard error,
// status 1, after the lines of the frames in front of the fault.
TEST(PacketInput, FilesThatCannotBeRead) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation conversation(capture, daemonEnd, serverEnd, 1000, 5000);
    conversation.handshake(1000000);
    conversation.send(true, openRequest, 1000100);
    conversation.send(false, openResponse, 1000200);
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("whole.pcap")));
    const Bytes whole = readBytes(dir.path("whole.pcap"));
    // The last record: 16 bytes of header and a frame of 60 bytes.
    ASSERT_EQ(whole.size(), 24u + 3 * (16 + 54) + 16 + 57 + 16 + 60);
    const std::string decodedRequest =
        conversationOne + std::string("#1 Client(5) Open Request\n\topenType=Immediate open\n");
    // A valid magic number, then no version or link type that libpcap takes.
    const Bytes garbage = concat({Bytes(whole.begin(), whole.begin() + 4),
                                  hexBytes("ffff ffff 00000000 00000000 00000400 ffffffff")});
    // A pcapng section header block whose length runs past the file.
    const Bytes badSection = hexBytes("0a0d0d0a ffffff7f 4d3c2b1a 0100 0000 ffffffffffffffff");
    const struct {
        const char *name;
        Bytes bytes;
        std::string out;  // the frames in front of the fault, then the ends they leave
    } cases[] = {
        {"cut in the middle of the last frame", Bytes(whole.begin(), whole.end() - 30),
         decodedRequest + "Connection #1 open at end of capture\n"},
        {"cut in the middle of the last record header", Bytes(whole.begin(), whole.end() - 68),
         decodedRequest + "Connection #1 open at end of capture\n"},
        {"a pcap file header of garbage after its magic number", garbage, ""},
        {"a pcapng section header of garbage", badSection, ""},
        {"a pcap file header cut short", Bytes(whole.begin(), whole.begin() + 10), ""},
    };
    for (const auto &c : cases) {
        std::string path = dir.path("in.pcap");
        writeBytes(path, c.bytes);
        std::string libpcap = libpcapError(path);
        ASSERT_NE(libpcap, "") << c.name;
        std::string error = "error reading input file (" + path + ") - " + libpcap + "\n";
        RunResult r = runQvtrace({"-p", "a", "-i", path});
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "qvtrace: " + error) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// A link type that the frames cannot be read on ends the run before the first frame.
TEST(PacketInput, LinkTypeNotRead) {
    TempDir dir;
    std::string path = dir.path("radio.pcap");
    pcap_t *dead = pcap_open_dead(DLT_IEEE802_11, 65535);
    ASSERT_NE(dead, nullptr);
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    ASSERT_NE(dumper, nullptr);
    const Bytes frame(60, 0x11);
    pcap_pkthdr header{};
    header.ts.tv_sec = 1000;
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame.data());
    pcap_dump_close(dumper);
    pcap_close(dead);
    RunResult r = runQvtrace({"-p", "a", "-i", path});
    std::string error = "error reading input file (" + path + ") - link type 105 is not read\n";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvtrace: " + error);
    EXPECT_EQ(r.status, 1);
}

// Three conversations: #2 begins while #1 is open, #3 after #1 closed while #2 is open.
// Each opens a port of its own; the frames are 1 ms apart from 22:13:20.250 on.
PcapBuilder threeConversations() {
    PcapBuilder capture(Link::ethernet);
    TcpConversation one(capture, daemonEnd, serverEnd, 1000, 5000);
    TcpConversation two(capture, {"10.0.0.3", 40002}, {"10.0.0.4", 771}, 7000, 9000);
    TcpConversation three(capture, {"10.0.0.5", 40003}, {"10.0.0.6", 771}, 3000, 4000);
    const uint64_t t = 1700000000250000;
    one.handshake(t);
    two.handshake(t + 1000);
    one.send(true, openRequest, t + 2000);
    two.send(true, hexBytes("b3 0a 00"), t + 3000);
    one.send(false, openResponse, t + 4000);
    one.fin(true, t + 5000);
    one.fin(false, t + 6000);
    three.handshake(t + 7000);
    three.send(true, hexBytes("b7 0a 00"), t + 8000);
    two.send(false, hexBytes("b3 0b 00 00 00 03"), t + 9000);
    return capture;
}

const char *const threeOpenings =
    "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
    "Connection #2: client 10.0.0.3 port 40002, server 10.0.0.4 port 771\n";
const char *const notRecorded =
    "Connection #2 not recorded: a capture file holds one connection at a time\n";

// A capture file holds one connection at a time: one that begins while the recorded one
// is open is left out of it, with an error; the next one after the close is recorded.
TEST(PacketInput, CaptureFileTakesOneConversationAtATime) {
    const std::string printed =
        std::string(threeOpenings) + "=== ERROR === " + notRecorded +
        "#1 Client(5) Open Request\n\topenType=Immediate open\n"
        "#2 Client(3) Open Request\n\topenType=Immediate open\n"
        "#1 Server(5) Open Response\n\topenType=Immediate open\n\tresponseCode=Success\n"
        "\topenPort=5\n"
        "Connection #1 closed\n"
        "Connection #3: client 10.0.0.5 port 40003, server 10.0.0.6 port 771\n"
        "#3 Client(7) Open Request\n\topenType=Immediate open\n"
        "#2 Server(3) Open Response\n\topenType=Immediate open\n\tresponseCode=Success\n"
        "\topenPort=3\n"
        "Connection #2 open at end of capture\n"
        "Connection #3 open at end of capture\n";
    // Without -c a capture file leaves no print stream; the error goes to standard error.
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {{{}, ""}, {{"-c"}, VERSION_LINE + printed}};
    for (const auto &c : cases) {
        TempDir dir;
        ASSERT_TRUE(threeConversations().write(dir.path("in.pcap")));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-p", "a", "-o", dir.path("out.cap"), "-i", dir.path("in.pcap")});
        RunResult r = runQvtrace(args);
        EXPECT_EQ(r.out, c.out) << c.options.size();
        EXPECT_EQ(r.err, std::string("qvtrace: ") + notRecorded) << c.options.size();
        EXPECT_EQ(r.status, 0) << c.options.size();
        // The file's lines carry no conversation: it holds one at a time.
        RunResult replay = runQvtrace({"-p", "a", "-i", dir.path("out.cap")});
        EXPECT_EQ(replay.out.rfind("Valid File Header - ", 0), 0u) << replay.out;
        EXPECT_EQ(dropLines(replay.out, 1),
                  VERSION_LINE + "Connection Reset\n" +
                      "Valid File Header - Tue Nov 14 22:13:20 2023\n" + threeOpenings +
                      "Error: " + notRecorded +
                      "Client(5) Open Request\n\topenType=Immediate open\n"
                      "Server(5) Open Response\n\topenType=Immediate open\n"
                      "\tresponseCode=Success\n\topenPort=5\n"
                      "Connection #1 closed\n"
                      "Connection Reset\n"
                      "Connection #3: client 10.0.0.5 port 40003, server 10.0.0.6 port 771\n"
                      "Client(7) Open Request\n\topenType=Immediate open\n"
                      "Connection #2 open at end of capture\n"
                      "Connection #3 open at end of capture\n")
            << c.options.size();
        EXPECT_EQ(replay.err, "");
        EXPECT_EQ(replay.status, 0);
    }
}

// The raw files take the data of every conversation as it is decoded, and the bytes in
// front of the first whole packets of a stream too.
TEST(PacketInput, RawFilesTakeEveryConversation) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation one(capture, daemonEnd, serverEnd, 1000, 5000);
    TcpConversation two(capture, {"10.0.0.3", 40002}, {"10.0.0.4", 771}, 7000, 9000);
    TcpConversation three(capture, {"10.0.0.5", 40003}, {"10.0.0.6", 771}, 3000, 4000);
    one.handshake(1000000);
    two.handshake(1000001);
    one.send(true, longDataPacket(5, 3, 'A'), 1000100);
    two.send(true, longDataPacket(5, 3, 'B'), 1000200);
    one.send(false, longDataPacket(5, 2, 'a'), 1000300);
    one.send(true, longDataPacket(5, 3, 'C'), 1000400);
    two.send(false, longDataPacket(5, 2, 'b'), 1000500);
    // Begun before the capture: the tail of a packet, then a whole one.
    three.send(true, textBytes("XY"), 1000600);
    three.send(true, longDataPacket(5, 3, 'D'), 1000700);
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("in.pcap")));
    RunResult r = runQvtrace({"-v", "-p", "s", "-w", dir.path("client.raw"), "-r",
                              dir.path("server.raw"), "-i", dir.path("in.pcap")});
    EXPECT_EQ(readFile(dir.path("client.raw")), "AAABBBCCCXYDDD");
    EXPECT_EQ(readFile(dir.path("server.raw")), "aabb");
    EXPECT_EQ(r.out,
              std::string(threeOpenings) +
                  "Connection #3: client 10.0.0.5 port 40003, server 10.0.0.6 port 771 (server "
                  "end taken from the port)\n"
                  "Connection #3: client stream decoded from byte 2\n"
                  "Connection #1 open at end of capture\n"
                  "Connection #2 open at end of capture\n"
                  "Connection #3 open at end of capture\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(PacketInput, JsonLinesNameTheConversationOfEveryPacket) {
    TempDir dir;
    ASSERT_TRUE(threeConversations().write(dir.path("in.pcap")));
    RunResult r = runQvtrace({"-j", "-p", "a", "-i", dir.path("in.pcap")});
    EXPECT_EQ(jsonLinesProblem(r.out), "");
    EXPECT_EQ(jq("select(.kind == \"packet\") | [.conn, .from, .port, .type, .time]", r.out),
              "[1,\"client\",5,\"Open Request\",\"2023-11-14T22:13:20.252Z\"]\n"
              "[2,\"client\",3,\"Open Request\",\"2023-11-14T22:13:20.253Z\"]\n"
              "[1,\"server\",5,\"Open Response\",\"2023-11-14T22:13:20.254Z\"]\n"
              "[3,\"client\",7,\"Open Request\",\"2023-11-14T22:13:20.258Z\"]\n"
              "[2,\"server\",3,\"Open Response\",\"2023-11-14T22:13:20.259Z\"]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The frames' own times: absolute, from the first frame, and from the line before.
TEST(PacketInput, TimesAreTheFramesTimes) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
    c.handshake(1700000000250000);
    c.send(true, openRequest, 1700000000252000);
    c.send(false, openResponse, 1700000061500000);
    c.rst(true, 1700086400000000);
    RunResult r;
    EXPECT_EQ(decoded(capture, {"-p", "a", "-t", "ard"}, &r),
              "11/14 22:13:20.250    0.000    0.000 " + std::string(conversationOne) +
                  "11/14 22:13:20.252    0.002    0.002 #1 Client(5) Open Request\n"
                  "\topenType=Immediate open\n"
                  "11/14 22:14:21.500   61.250   61.248 #1 Server(5) Open Response\n"
                  "\topenType=Immediate open\n\tresponseCode=Success\n\topenPort=5\n"
                  "11/15 22:13:20.000 86399.750 86338.500 Connection #1 reset\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// libpcap's text for a filter that does not compile on the link type.
std::string compileError(int linkType, const std::string &filter) {
    pcap_t *dead = pcap_open_dead(linkType, 262144);
    bpf_program program;
    std::string text;
    if (pcap_compile(dead, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0)
        pcap_freecode(&program);
    else
        text = pcap_geterr(dead);
    pcap_close(dead);
    return text;
}

TEST(PacketInput, FilterErrors) {
    TempDir dir;
    std::string own = dir.path("own.cap"), ethernet = dir.path("ethernet.pcap");
    std::string raw = dir.path("raw.pcap");
    writeBytes(own, CaptureBuilder().header(1000000000, 0).reset(0).bytes);
    for (auto [link, path] : {std::pair{Link::ethernet, ethernet}, std::pair{Link::raw, raw}}) {
        PcapBuilder capture(link);
        TcpConversation(capture, daemonEnd, serverEnd, 1000, 5000).handshake(1000000);
        ASSERT_TRUE(capture.write(path));
    }
    const std::string etherFilter = "ether host 02:00:00:00:00:01";
    const std::string syntax = compileError(DLT_EN10MB, "tcp port");
    const std::string notOnRaw = compileError(DLT_RAW, etherFilter);
    ASSERT_NE(syntax, "");
    ASSERT_NE(notOnRaw, "");
    ASSERT_EQ(compileError(DLT_EN10MB, etherFilter), "");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-F", "tcp", "-i", own}, "qvtrace: Option F applies only to packet captures\n"},
        {{"-F", "tcp", "127.0.0.1"}, "qvtrace: Option F applies only to packet captures\n"},
        {{"-F", "tcp port", "-i", ethernet},
         "qvtrace: Invalid filter expression (tcp port) - " + syntax + "\n"},
        {{"-F", etherFilter, "-i", raw},
         "qvtrace: Invalid filter expression (" + etherFilter + ") - " + notOnRaw + "\n"},
    };
    for (const auto &c : cases) {
        RunResult r = runQvtrace(c.args);
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.status, 2) << c.args[1];
    }
    // The filter that does not compile on the raw link does on Ethernet.
    RunResult r = runQvtrace({"-p", "a", "-F", etherFilter, "-i", ethernet});
    EXPECT_EQ(r.out, conversationOne + std::string("Connection #1 open at end of capture\n"));
    EXPECT_EQ(r.status, 0);
}

// A file whose header numbers raw IP 14, as some systems write it, reads as raw IP: with
// the default filter, with a filter of one's own and with one that cannot apply to it.
TEST(PacketInput, RawIpNumberedFourteen) {
    const std::string etherFilter = "ether host 02:00:00:00:00:01";
    const struct {
        std::vector<std::string> options;
        std::string err;
        int status;
    } cases[] = {
        {{"-p", "a"}, "", 0},
        {{"-p", "a", "-F", "tcp port 771"}, "", 0},
        {{"-j"}, "", 0},
        {{"-F", etherFilter},
         "qvtrace: Invalid filter expression (" + etherFilter + ") - " +
             compileError(DLT_RAW, etherFilter) + "\n",
         2},
    };
    for (const auto &c : cases) {
        std::string outs[2];
        for (uint32_t fileLink : {0u, 14u}) {
            PcapBuilder capture(Link::raw);
            capture.fileLinkType(fileLink);
            TcpConversation conversation(capture, daemonEnd, serverEnd, 1000, 5000);
            conversation.handshake(1000000);
            conversation.send(true, openRequest, 1000100);
            conversation.send(false, openResponse, 1000200);
            RunResult r;
            outs[fileLink == 0 ? 0 : 1] = decoded(capture, c.options, &r);
            EXPECT_EQ(r.err, c.err) << c.options.back() << " " << fileLink;
            EXPECT_EQ(r.status, c.status) << c.options.back() << " " << fileLink;
        }
        EXPECT_EQ(outs[1], outs[0]) << c.options.back();
        if (c.status == 0) {
            EXPECT_NE(outs[1].find("Open Response"), std::string::npos) << c.options.back();
        }
    }
}

}  // namespace

namespace {

// Two interleaved conversations, each with its own port table: the first fills port 2's
// transmit window of 8 bytes from 0.4 s until its acknowledgement at 1.9 s, across the
// beginning and the end of the second, which opens port 5 of another server. The first is
// still open when the capture ends.
PcapBuilder twoTables() {
    const uint64_t t = 1700000000000000;
    PcapBuilder capture(Link::ethernet);
    TcpConversation one(capture, daemonEnd, serverEnd, 1000, 5000);
    TcpConversation two(capture, {"10.0.0.3", 40002}, {"10.0.0.4", 771}, 7000, 9000);
    one.handshake(t);
    one.send(true, hexBytes("b2 0a 00"), t + 100000);
    one.send(false, hexBytes("b2 0b 00 00 00 02"), t + 150000);
    one.send(false, hexBytes("b2 15 00 10 00 08"), t + 200000);
    one.send(true, hexBytes("72 31 32 33 34 35 36 37 38"), t + 400000);
    two.handshake(t + 1000000);
    two.send(true, openRequest, t + 1100000);
    two.send(false, openResponse, t + 1200000);
    one.send(false, hexBytes("a2 00 08"), t + 1900000);
    two.fin(true, t + 2000000);
    two.fin(false, t + 2000000);
    one.ack(true, t + 2500000);
    return capture;
}

// The lines of a summary's totals from the packets to the decode errors, and those from
// the bytes to the complaints, whose counts these tests leave at 0 but for the bytes.
std::string packetTotals(int data, int window, int command) {
    char text[512];
    snprintf(text, sizeof text,
             "  data packets                 %10d\n"
             "  window packets               %10d\n"
             "  command packets              %10d\n"
             "  event packets                         0\n"
             "  special packets                       0\n"
             "  fast-mode chunks                      0\n"
             "  decode errors                         0\n",
             data, window, command);
    return text;
}

std::string byteTotals(int client, int server, int dataClient) {
    char text[768];
    snprintf(text, sizeof text,
             "                                   client     server\n"
             "  Quorvane bytes               %10d %10d\n"
             "  data bytes                   %10d          0\n"
             "  data window violations                0\n"
             "  window sequence violations            0\n"
             "  references to closed ports            0\n"
             "  port numbers out of range             0\n",
             client, server, dataClient);
    return text;
}

// The totals count every conversation; each conversation's table counts its own packets
// and ports, and a window span of one goes on across the beginning and the end of another.
TEST(PacketInput, SummaryHasOneTablePerConversation) {
    const std::string portHead =
        "\n                             packets        data bytes                    transmit full"
        "      receive closed\n"
        "  port opens closes state   client  server   client   server    baud complaints"
        "   longest     total   longest     total  last packet\n";
    RunResult r;
    std::string out = decoded(twoTables(), {"-q", "-z"}, &r);
    EXPECT_EQ(out,
              "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
              "Connection #2: client 10.0.0.3 port 40002, server 10.0.0.4 port 771\n"
              "Connection #2 closed\n"
              "Connection #1 open at end of capture\n"
              "Summary\n"
              "  first packet                 2023-11-14 22:13:20.100\n"
              "  last packet                  2023-11-14 22:13:21.900\n"
              "  connections                           2\n" +
                  packetTotals(1, 1, 5) + byteTotals(15, 21, 8) +
                  "  status messages                       4\n"
                  "  error messages                        0\n"
                  "\nConnection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
                  "  first packet                 2023-11-14 22:13:20.100\n"
                  "  last packet                  2023-11-14 22:13:21.900\n" +
                  packetTotals(1, 1, 3) + byteTotals(12, 15, 8) + portHead +
                  "     2     1      0 open         2       3        8        0       -          0"
                  "     1.500     1.500     0.000     0.000  2023-11-14 22:13:21.900\n"
                  "\nConnection #2: client 10.0.0.3 port 40002, server 10.0.0.4 port 771\n"
                  "  first packet                 2023-11-14 22:13:21.100\n"
                  "  last packet                  2023-11-14 22:13:21.200\n" +
                  packetTotals(0, 0, 2) + byteTotals(3, 6, 0) + portHead +
                  "     5     1      0 open         1       1        0        0       -          0"
                  "     0.000     0.000     0.000     0.000  2023-11-14 22:13:21.200\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // In JSON Lines: the run's object first, then one per conversation, which names it.
    out = decoded(twoTables(), {"-q", "-z", "-j"}, &r);
    EXPECT_EQ(jsonLinesProblem(out), "");
    EXPECT_EQ(jq("select(.kind == \"summary\") | [.conn, .client.address, .server.address, "
                 ".connections, .bytes.server, .messages.status, "
                 "[.ports[] | [.port, .state, .transmitFull.longest]]]",
                 out),
              "[null,null,null,2,21,4,[]]\n"
              "[1,\"10.0.0.1\",\"10.0.0.2\",null,15,null,[[2,\"open\",1500]]]\n"
              "[2,\"10.0.0.3\",\"10.0.0.4\",null,6,null,[[5,\"open\",0]]]\n");
    EXPECT_EQ(r.status, 0);
}

// Past the bound, the tables of the earliest conversations that ended are let go; the
// totals still count them.
TEST(PacketInput, SummaryKeepsTheLatestTablesWithinItsBound) {
    PcapBuilder capture(Link::ethernet);
    const int count = MAX_KEPT_TABLES + 2;
    for (int i = 0; i < count; i++) {
        char address[32];
        snprintf(address, sizeof address, "10.1.%d.%d", i / 250, i % 250 + 1);
        TcpConversation c(capture, {address, 40001}, serverEnd, 1000, 5000);
        uint64_t t = 1700000000000000 + static_cast<uint64_t>(i) * 1000;
        c.handshake(t);
        c.send(true, openRequest, t + 100);
        c.fin(true, t + 200);
        c.fin(false, t + 300);
    }
    RunResult r;
    std::string out = decoded(capture, {"-q", "-p", "n", "-z", "-j"}, &r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(jq("select(.kind == \"summary\" and .conn == null) | "
                 "[.connections, .packets.command, .tablesLeftOut]",
                 out),
              "[" + std::to_string(count) + "," + std::to_string(count) + ",2]\n");
    EXPECT_EQ(jq("[inputs | select(.kind == \"summary\" and .conn != null) | .conn] | "
                 "[length, first, last]",
                 out, true),
              "[" + std::to_string(MAX_KEPT_TABLES) + ",3," + std::to_string(count) + "]\n");
}

// A conversation seen without its handshake: its packets carry the port in the module,
// the module and the port itself null, until a module select.
TEST(PacketInput, JsonLinesOfAModuleNotKnown) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
    c.send(true, openRequest, 1000100);
    c.send(true, concat({hexBytes("f1"), openRequest}), 1000200);
    RunResult r;
    std::string out = decoded(capture, {"-j", "-p", "a"}, &r);
    EXPECT_EQ(jsonLinesProblem(out), "");
    EXPECT_EQ(jq("select(.kind == \"packet\") | [.type, .port, .portInModule, .module]", out),
              "[\"Open Request\",null,5,null]\n"
              "[\"Module select\",null,null,1]\n"
              "[\"Open Request\",21,null,1]\n");
    EXPECT_EQ(r.status, 0);
}

// -B shows each packet's offset in its own stream: the streams of interleaved
// conversations give no warning of an offset that decreased. A message about a stream
// has that stream's offset, one about a whole conversation 0.
TEST(PacketInput, OffsetsAreThoseOfEachStream) {
    const Endpoint daemonTwo = {"10.0.0.3", 40002}, serverTwo = {"10.0.0.4", 771};
    PcapBuilder capture(Link::ethernet);
    TcpConversation one(capture, daemonEnd, serverEnd, 1000, 5000);
    TcpConversation two(capture, daemonTwo, serverTwo, 7000, 9000);
    const uint64_t t = 1700000000250000;
    one.handshake(t);
    one.send(true, openRequest, t + 1000);
    one.send(true, openRequest, t + 2000);
    two.handshake(t + 3000);
    two.send(true, openRequest, t + 4000);
    // Bytes 3 to 8 of the second's client stream are lost, and acknowledged.
    two.segmentAt(true, 9, openRequest, t + 5000);
    capture.segment(serverTwo, daemonTwo, two.serverNext(), two.clientNext() + 9, TCP_ACK, {},
                    t + 6000);
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("in.pcap")));
    RunResult r = runQvtrace({"-B", "-p", "a", "-i", dir.path("in.pcap")});
    const std::string request = " Open Request\n\topenType=Immediate open\n";
    EXPECT_EQ(r.out,
              "<0> Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
              "<0> #1 Client(5)" +
                  request + "<3> #1 Client(5)" + request +
                  "<0> Connection #2: client 10.0.0.3 port 40002, server 10.0.0.4 port 771\n"
                  "<0> #2 Client(5)" +
                  request +
                  "<3> Connection #2: 6 bytes missing from the client stream\n"
                  "<9> Connection #2: client stream decoded from byte 9\n"
                  "<9> #2 Client(?+5)" +
                  request +
                  "<0> Connection #1 open at end of capture\n"
                  "<0> Connection #2 open at end of capture\n");
    EXPECT_EQ(r.status, 0);
}

// Bytes that waited behind a hole are looked at segment by segment once the hole is given
// up: a segment that does not frame is passed over, and decoding resumes at the next one
// that does, as it would had they come in order.
TEST(PacketInput, ResynchronisationLooksAtEachHeldSegment) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
    c.handshake(1000000);
    c.send(true, openRequest, 1000100);
    c.send(false, openResponse, 1000200);
    // An ID Response of 20 bytes from byte 6: bytes 0 to 5 arrive, 6 to 13 are lost, 14 to
    // 19 (which begin no packet) wait behind the hole, and so does an Event after them,
    // until the port daemon acknowledges all of it.
    Bytes id = hexBytes("fc 01 00 14 01 02 03 04 01 00 02 05 51 56 fa fa fa fa fa fa");
    c.segmentAt(false, 6, Bytes(id.begin(), id.begin() + 6), 1000300);
    c.segmentAt(false, 20, Bytes(id.begin() + 14, id.end()), 1000400);
    c.segmentAt(false, 26, hexBytes("c5 b0 00 01"), 1000500);
    capture.segment(daemonEnd, serverEnd, c.clientNext(), c.serverNext() + 24, TCP_ACK, {},
                    1000600);
    RunResult r;
    EXPECT_EQ(decoded(capture, {"-p", "a"}, &r),
              conversationOne + std::string(openLines) +
                  "Connection #1: 8 bytes missing from the server stream\n"
                  "Connection #1: server stream decoded from byte 26\n"
                  "#1 Server(?+5) Event   mstat=CTS|DSR|DCD  estat=OPU\n"
                  "Connection #1 open at end of capture\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
