// The dissector for Wireshark, loaded into tshark: for every Quorvane packet the same
// type, direction, port and fields as qvtrace's JSON Lines of the same traffic; packets
// across segments and several in one; the module's effect on the ports; the expert items;
// and bytes that are no Quorvane.
#include "support/dissector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode/packets.h"
#include "support/harness.h"
#include "support/pcap_builder.h"

namespace {

const Endpoint daemonEnd = {"10.0.0.1", 40001};
const Endpoint serverEnd = {"10.0.0.2", 771};

// The golden capture as -W exports it: identification, port 2 opened and configured,
// data both ways, an event, port 17 on module 1, both ports closed.
TEST(Dissector, GoldenExportDissectsAsQvtraceDecodesIt) {
    const std::string golden = std::string(QV_SOURCE_DIR) + "/tests/golden/session.pcapng";
    std::string dissected = dissectedPackets(golden);
    EXPECT_EQ(dissected, decodedPackets(golden));
    // Every packet of the session is there, both module selects of each side among them.
    EXPECT_EQ(std::count(dissected.begin(), dissected.end(), '\n'), 33) << dissected;
}

// The Info column shows each packet's text line, several packets joined with "; ".
TEST(Dissector, InfoColumnIsTheTextLine) {
    const std::string golden = std::string(QV_SOURCE_DIR) + "/tests/golden/session.pcapng";
    std::string info = dissectedInfo(golden);
    EXPECT_NE(info.find("Client(2) Open Request openType=Immediate open\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Client Module select range 16 - 31; Client(17) Open Request "
                        "openType=Immediate open\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Server(2) READ  data count=7     RIN=7      rxAvail=1017\n"),
              std::string::npos)
        << info;
}

// A packet split over three segments, and three packets in one segment, on a port that
// "Decode As" gives the dissector.
TEST(Dissector, PacketsAcrossSegmentsAndSeveralInOne) {
    const Endpoint server = {"10.0.0.2", 5000};
    PcapBuilder capture(Link::ethernet);
    TcpConversation c(capture, daemonEnd, server, 1000, 5000);
    c.handshake(1000000);
    // An ID Response of 20 bytes in pieces of 1, 9 and 10 bytes.
    Bytes id = hexBytes("fc 01 00 14 01 02 03 04 01 00 02 05 51 56 2d 31 36 00 00 00");
    c.send(false, Bytes(id.begin(), id.begin() + 1), 1000100);
    c.send(false, Bytes(id.begin() + 1, id.begin() + 10), 1000200);
    c.send(false, Bytes(id.begin() + 10, id.end()), 1000300);
    c.send(true, hexBytes("b5 0a 00 f1 b5 0a 00"), 1000400);
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("in.pcap")));
    const std::vector<std::string> decodeAs = {"-d", "tcp.port==5000,quorvane"};
    std::string dissected = dissectedPackets(dir.path("in.pcap"), decodeAs);
    EXPECT_EQ(dissected,
              "[\"ID Response\",\"server\",null,null,0,\"type=Product vendor=1 product=2 "
              "hardware=3 opsys=4 hardVersion=1.0 softVersion=2.5 description=QV-16\",\"\"]\n"
              "[\"Open Request\",\"client\",5,null,0,\"openType=Immediate open\",\"\"]\n"
              "[\"Module select\",\"client\",null,null,1,\"low=16 high=31\",\"\"]\n"
              "[\"Open Request\",\"client\",21,null,1,\"openType=Immediate open\",\"\"]\n");
    EXPECT_EQ(dissected, decodedPackets(dir.path("in.pcap"), {"-F", "tcp port 5000"}));
    EXPECT_EQ(dissectedInfo(dir.path("in.pcap"), decodeAs),
              "Server ID Response  type=Product vendor=1   product=2   hardware=3   opsys=4 "
              "hardVersion=1.0   softVersion=2.5 description=QV-16\n"
              "Client(5) Open Request openType=Immediate open; Client Module select range "
              "16 - 31; Client(21) Open Request openType=Immediate open\n");
}

// A data packet beyond the window raises an error item with qvtrace's message; so does a
// window that shrinks; a packet for a port that is not open a warning.
TEST(Dissector, WindowViolationsAreExpertErrors) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
    c.handshake(1000000);
    c.send(true, hexBytes("b5 0a 00"), 1000100);
    c.send(false, hexBytes("b5 0b 00 00 00 05"), 1000200);
    c.send(false, hexBytes("b5 15 00 10 00 04"), 1000300);
    c.send(true, hexBytes("75 31 32 33 34 35 36 37 38"), 1000400);
    c.send(true, hexBytes("26 61 62 63"), 1000500);
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("in.pcap")));
    EXPECT_EQ(dissectedExperts(dir.path("in.pcap")),
              "\t\n\t\n\t\n"
              "8388608\tClient(5) Data window violation\n"
              "6291456,8388608\tReference to closed port 6,Client(6) Data window violation\n");
    EXPECT_EQ(dissectedPackets(dir.path("in.pcap")), decodedPackets(dir.path("in.pcap")));
}

// Bytes on the port that are no Quorvane packet: no crash, a malformed item, and the rest
// of the stream shown as raw chunks, as qvtrace passes it on.
TEST(Dissector, BytesThatAreNoQuorvaneAreMalformed) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
    c.handshake(1000000);
    c.send(true, hexBytes("b5 0a 00"), 1000100);
    // 0xF9 begins no packet.
    c.send(true, hexBytes("f9 47 45 54 20 2f"), 1000200);
    c.send(true, hexBytes("b5 0a 00"), 1000300);
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("in.pcap")));
    EXPECT_EQ(dissectedInfo(dir.path("in.pcap")),
              "Client(5) Open Request openType=Immediate open\n"
              "Client Fast Packet Data\n"
              "Client Fast Packet Data\n");
    EXPECT_EQ(dissectedExperts(dir.path("in.pcap")), "\t\n8388608\tClient Decode error\n\t\n");
    // Only the packet before is a packet, as in qvtrace's decode.
    EXPECT_EQ(dissectedPackets(dir.path("in.pcap")), decodedPackets(dir.path("in.pcap")));
}

// Bytes missing from a stream make its state unknown: a note, no false window error, and
// the ports shown within a module not known, as qvtrace shows them; so does a capture that
// begins inside a connection.
TEST(Dissector, GapsLeaveTheStateUnknown) {
    TempDir dir;
    {
        PcapBuilder capture(Link::ethernet);
        TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
        c.handshake(1000000);
        c.send(true, hexBytes("b5 0a 00"), 1000100);
        c.send(false, hexBytes("b5 0b 00 00 00 05"), 1000200);
        // Bytes 3 to 8 of the client's stream are lost; the server acknowledges them.
        c.segmentAt(true, 9, hexBytes("25 61 62 63"), 1000300);
        capture.segment(serverEnd, daemonEnd, c.serverNext(), c.clientNext() + 13, 0x10, {},
                        1000400);
        ASSERT_TRUE(capture.write(dir.path("gap.pcap")));
    }
    std::string dissected = dissectedPackets(dir.path("gap.pcap"));
    EXPECT_EQ(dissected, decodedPackets(dir.path("gap.pcap")));
    EXPECT_NE(dissected.find("[\"WRITE data\",\"client\",null,5,null,\"count=3 TIN=3 "
                             "txBytes=3\",\"616263\"]"),
              std::string::npos)
        << dissected;
    EXPECT_EQ(dissectedExperts(dir.path("gap.pcap")),
              "\t\n\t\n6291456,4194304\tPrevious segment(s) not captured (common at capture "
              "start),6 bytes missing from the client stream\n");
    {
        PcapBuilder capture(Link::ethernet);
        TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
        c.send(true, hexBytes("25 61 62 63"), 1000100);
        c.send(false, hexBytes("a5 00 10"), 1000200);
        ASSERT_TRUE(capture.write(dir.path("inside.pcap")));
    }
    dissected = dissectedPackets(dir.path("inside.pcap"));
    EXPECT_EQ(dissected, decodedPackets(dir.path("inside.pcap")));
    EXPECT_EQ(dissectedExperts(dir.path("inside.pcap")), "\t\n\t\n");
}

// The golden capture exported in fast mode: its chunks carry the packets, which the
// dissector frames as qvtrace does reading the export back.
TEST(Dissector, FastModeExportDissectsAsItDecodes) {
    TempDir dir;
    RunResult r = runQvtrace({"-f", "-i", std::string(QV_SOURCE_DIR) + "/tests/golden/session.cap",
                              "-W", dir.path("fast.pcapng")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dissected = dissectedPackets(dir.path("fast.pcapng"));
    EXPECT_EQ(dissected, decodedPackets(dir.path("fast.pcapng")));
    EXPECT_NE(dissected.find("[\"Module select\",\"server\",null,null,1,\"low=16 high=31\""),
              std::string::npos)
        << dissected;
}

// The state is kept per packet: a second pass over the file (tshark -2, as Wireshark's
// re-dissection of a packet) shows the values of the first.
TEST(Dissector, SecondPassShowsWhatTheFirstFound) {
    const std::string golden = std::string(QV_SOURCE_DIR) + "/tests/golden/session.pcapng";
    const std::vector<std::string> fields = {"-T", "fields",        "-e", "_ws.col.Info",
                                             "-e", "quorvane.port", "-e", "quorvane.TIN",
                                             "-e", "quorvane.RIN",  "-Y", "quorvane"};
    RunResult once = tsharkWithDissector(golden, fields);
    std::vector<std::string> twice = fields;
    twice.insert(twice.begin(), "-2");
    RunResult again = tsharkWithDissector(golden, twice);
    EXPECT_EQ(again.out, once.out);
    EXPECT_NE(
        once.out.find("Client(17) WRITE data count=4     TIN=4      txBytes=4   \t17,17\t4\t\n"),
        std::string::npos)
        << once.out;
    EXPECT_EQ(again.status, 0) << again.err;
}

// One packet of the row, its bytes made from `seed`: the first byte the row's first (for a
// command, of `port`, with the row's code), counts that keep the packet short and whole,
// the rest varied.
Bytes packetOfRow(const PacketKind &kind, int port, unsigned seed) {
    const LengthRule &rule = kind.length;
    Bytes packet;
    auto varied = [&seed](size_t count, Bytes *to) {
        for (size_t i = 0; i < count; i++) {
            seed = seed * 1103515245u + 12345u;
            to->push_back(static_cast<unsigned char>(seed >> 16));
        }
    };
    unsigned char first = kind.first;
    if (kind.code >= 0)
        first = static_cast<unsigned char>(0xB0 | port);
    switch (rule.form) {
        case LENGTH_FIXED:
            packet.push_back(first);
            if (kind.code >= 0)
                packet.push_back(static_cast<unsigned char>(kind.code));
            if (kind.first == 0xF8) {
                packet.push_back(3);  // module 3
                break;
            }
            varied(rule.bytes - packet.size(), &packet);
            break;
        case LENGTH_IN_FIRST:  // two data bytes, port 4
            packet = {static_cast<unsigned char>(0x10 | port), 0x61, 0x62};
            break;
        case LENGTH_COUNT:
            packet.push_back(kind.first == 0x80 || kind.first == 0x90
                                 ? static_cast<unsigned char>(kind.first | port)
                                 : kind.first);
            varied(rule.countAt - 1u, &packet);
            if (rule.countWidth == 2)
                packet.push_back(0);
            packet.push_back(5);
            varied(rule.bytes - packet.size() + 5u, &packet);
            break;
        case LENGTH_TOTAL:  // an ID Response of the Product type, 20 bytes in all
            packet = hexBytes("fc 01 00 14 07 08 09 0a 03 04 05 06 51 56 2d 38 00 00 00 00");
            break;
        case LENGTH_COMMAND:
            break;
    }
    return packet;
}

// Every row of the packet table, from each side, in one conversation: what the dissector
// shows of each packet is what qvtrace decodes, field by field.
TEST(Dissector, EveryRowOfThePacketTableAsQvtraceDecodesIt) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
    c.handshake(1000000);
    uint64_t t = 1000100;
    int packets = 0;
    for (bool fromClient : {true, false}) {
        for (int i = 0; i < packetKindCount; i++) {
            const PacketKind &kind = packetKinds[i];
            if (kind.length.form == LENGTH_COMMAND)
                continue;
            Bytes packet = packetOfRow(kind, 4, static_cast<unsigned>(i) * 7919u + fromClient);
            c.send(fromClient, packet, t += 100);
            packets++;
        }
    }
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("rows.pcap")));
    std::string dissected = dissectedPackets(dir.path("rows.pcap"));
    std::string decoded = decodedPackets(dir.path("rows.pcap"));
    EXPECT_EQ(dissected, decoded);
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), '\n'), packets) << decoded;
}

}  // namespace
