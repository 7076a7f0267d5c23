// Packet captures as the source: conversations, reassembly and resynchronisation, seen in
// what the built program prints for captures written with libpcap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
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
                "#1 Client(5) WRITE data count=3     TIN=3      txBytes=3   \n"
                "Connection #1 open at end of capture\n"},
        {.name = "a hole that never fills",
         .handshake = true,
         .steps = {{0, part(0, 3)}, {9, part(9, 15)}},
         .out = "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
                "#1 Client(5) Open Request\n\topenType=Immediate open\n"
                "Connection #1: 6 bytes missing from the client stream\n"
                "Connection #1: client stream decoded from byte 9\n"
                "#1 Client(5) WRITE data count=3     TIN=3      txBytes=3   \n"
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
