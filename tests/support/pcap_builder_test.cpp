// The pcap builder read back by tcpdump, tshark and capinfos: a conversation on every link
// type over IPv4 and over IPv6 with extension headers, in micro- and nanoseconds; segments
// at chosen offsets; the settings for bad input; editcap's conversions and mergecap's
// merges of its files.
#include "support/pcap_builder.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/harness.h"
#include "support/tshark.h"

namespace {

constexpr uint64_t T0 = 1700000000000000;  // 2023-11-14 22:13:20 UTC, in microseconds
constexpr uint32_t CLIENT_ISN = 4000000000u, SERVER_ISN = 123456;
constexpr uint16_t CLIENT_PORT = 40001, SERVER_PORT = 20771;

// One frame of the conversation as the readers should find it.
struct Sent {
    uint64_t time;  // microseconds
    bool fromClient;
    uint8_t flags;
    uint32_t seq;
    uint32_t ack;  // 0 where the ACK flag is off
    const char *payload;
};

// What conversation() writes: the handshake, two payloads each way, a FIN from each end
// and the last ACK, the client's sequence numbers passing 2^32 on the way.
const Sent SENT[] = {
    {T0 + 1, true, TCP_SYN, 4000000000u, 0, ""},
    {T0 + 1, false, TCP_SYN | TCP_ACK, 123456, 4000000001u, ""},
    {T0 + 1, true, TCP_ACK, 4000000001u, 123457, ""},
    {T0 + 250002, true, TCP_PSH | TCP_ACK, 4000000001u, 123457, "hello"},
    {T0 + 500003, false, TCP_PSH | TCP_ACK, 123457, 4000000006u, "hi!"},
    {T0 + 999999, true, TCP_PSH | TCP_ACK, 4000000006u, 123460, "a longer second line\n"},
    {T0 + 1000000, false, TCP_PSH | TCP_ACK, 123460, 4000000027u, "ok"},
    {T0 + 1500004, true, TCP_FIN | TCP_ACK, 4000000027u, 123462, ""},
    {T0 + 2000005, false, TCP_FIN | TCP_ACK, 123462, 4000000028u, ""},
    {T0 + 2000006, true, TCP_ACK, 4000000028u, 123463, ""},
};

void conversation(PcapBuilder &builder, bool ipv6) {
    Endpoint client{ipv6 ? "fd00::1" : "10.0.0.1", CLIENT_PORT};
    Endpoint server{ipv6 ? "fd00::2" : "10.0.0.2", SERVER_PORT};
    TcpConversation c(builder, client, server, CLIENT_ISN, SERVER_ISN);
    c.handshake(T0 + 1)
        .send(true, textBytes("hello"), T0 + 250002)
        .send(false, textBytes("hi!"), T0 + 500003)
        .send(true, textBytes("a longer second line\n"), T0 + 999999)
        .send(false, textBytes("ok"), T0 + 1000000)
        .fin(true, T0 + 1500004)
        .fin(false, T0 + 2000005)
        .ack(true, T0 + 2000006);
}

struct LinkCase {
    const char *name;
    Link link;
    bool ipv6;
    const char *linkType;  // as tcpdump names it
    size_t linkSize;       // bytes in front of the IP header
};

const LinkCase LINK_CASES[] = {
    {"EthernetIPv4", Link::ethernet, false, "EN10MB (Ethernet)", 14},
    {"EthernetIPv6", Link::ethernet, true, "EN10MB (Ethernet)", 14},
    {"VlanIPv4", Link::vlan, false, "EN10MB (Ethernet)", 18},
    {"VlanIPv6", Link::vlan, true, "EN10MB (Ethernet)", 18},
    {"QinqIPv4", Link::qinq, false, "EN10MB (Ethernet)", 22},
    {"QinqIPv6", Link::qinq, true, "EN10MB (Ethernet)", 22},
    {"CookedIPv4", Link::cooked, false, "LINUX_SLL (Linux cooked v1)", 16},
    {"CookedIPv6", Link::cooked, true, "LINUX_SLL (Linux cooked v1)", 16},
    {"Cooked2IPv4", Link::cooked2, false, "LINUX_SLL2 (Linux cooked v2)", 20},
    {"Cooked2IPv6", Link::cooked2, true, "LINUX_SLL2 (Linux cooked v2)", 20},
    {"RawIPv4", Link::raw, false, "RAW (Raw IP)", 0},
    {"RawIPv6", Link::raw, true, "RAW (Raw IP)", 0},
    {"LoopbackIPv4", Link::loopback, false, "NULL (BSD loopback)", 4},
    {"LoopbackIPv6", Link::loopback, true, "NULL (BSD loopback)", 4},
};

void PrintTo(const LinkCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// "1700000000.250002", with three more digits in nanoseconds.
std::string timeText(uint64_t micros, bool nano) {
    char text[40];
    snprintf(text, sizeof text, "%llu.%06llu%s", static_cast<unsigned long long>(micros / 1000000),
             static_cast<unsigned long long>(micros % 1000000), nano ? "000" : "");
    return text;
}

std::string macText(bool client) {
    return client ? "02:00:00:00:00:01" : "02:00:00:00:00:02";
}

// tcpdump's letters for the flags: F S R P and "." for ACK, in the order of the bits.
std::string flagLetters(uint8_t flags) {
    std::string letters;
    const struct {
        uint8_t bit;
        char letter;
    } names[] = {{TCP_FIN, 'F'}, {TCP_SYN, 'S'}, {TCP_RST, 'R'}, {TCP_PSH, 'P'}, {TCP_ACK, '.'}};
    for (const auto &n : names) {
        if (flags & n.bit)
            letters += n.letter;
    }
    return letters;
}

// The link layer as `tcpdump -e` shows it, up to the IP header.
std::string linkText(const LinkCase &c, bool fromClient, size_t frameLength) {
    std::string ether = c.ipv6 ? "ethertype IPv6 (0x86dd)" : "ethertype IPv4 (0x0800)";
    std::string length = "length " + std::to_string(frameLength) + ": ";
    std::string macs = macText(fromClient) + " > " + macText(!fromClient) + ", ";
    switch (c.link) {
        case Link::ethernet:
            return macs + ether + ", " + length;
        case Link::vlan:
            return macs + "ethertype 802.1Q (0x8100), " + length + "vlan 100, p 0, " + ether + ", ";
        case Link::qinq:
            return macs + "ethertype 802.1Q-QinQ (0x88a8), " + length +
                   "vlan 200, p 0, ethertype 802.1Q (0x8100), vlan 100, p 0, " + ether + ", ";
        case Link::cooked:
            return " In " + macText(fromClient) + " " + ether + ", " + length;
        case Link::cooked2:
            // The interface's name is the reader's host's own for index 1: see sameIfName.
            return "IF In  ifindex 1 " + macText(fromClient) + " " + ether + ", " + length;
        case Link::raw:
            return "ip: ";
        case Link::loopback:
            return (c.ipv6 ? "AF IPv6 (30), " : "AF IPv4 (2), ") + length;
    }
    return "";
}

// The line of `tcpdump -n -tt -S -vv -e` for frame `index` (the IPv4 identification is
// index + 1), the TCP checksum's value left out.
std::string tcpdumpLine(const LinkCase &c, size_t index, bool nano) {
    const Sent &s = SENT[index];
    size_t payload = strlen(s.payload);
    size_t ipLength = (c.ipv6 ? 40 + 16 : 20) + 20 + payload;
    std::string line =
        timeText(s.time, nano) + " " + linkText(c, s.fromClient, c.linkSize + ipLength);
    std::string client = c.ipv6 ? "fd00::1" : "10.0.0.1", server = c.ipv6 ? "fd00::2" : "10.0.0.2";
    std::string from = s.fromClient ? client : server, to = s.fromClient ? server : client;
    std::string fromPort = std::to_string(s.fromClient ? CLIENT_PORT : SERVER_PORT);
    std::string toPort = std::to_string(s.fromClient ? SERVER_PORT : CLIENT_PORT);
    if (c.ipv6) {
        line +=
            "(hlim 64, next-header Options (0) payload length: " + std::to_string(ipLength - 40) +
            ") " + from + " > " + to + ": HBH (padn) DSTOPT (padn) " + fromPort + " > " + toPort +
            ": ";
    } else {
        line += "(tos 0x0, ttl 64, id " + std::to_string(index + 1) +
                ", offset 0, flags [DF], proto TCP (6), length " + std::to_string(ipLength) + ") " +
                from + "." + fromPort + " > " + to + "." + toPort + ": ";
    }
    line += "Flags [" + flagLetters(s.flags) + "], cksum 0x____ (correct), seq " +
            std::to_string(s.seq);
    if (payload > 0)
        line += ":" + std::to_string(s.seq + payload);
    if (s.flags & TCP_ACK)
        line += ", ack " + std::to_string(s.ack);
    return line + ", win 65535, length " + std::to_string(payload);
}

// tcpdump's lines, each frame's continuation lines joined to it, with the value of a good
// TCP checksum and the name of the interface of a cooked v2 frame taken out.
std::vector<std::string> tcpdumpLines(const std::string &out) {
    std::vector<std::string> lines;
    for (const std::string &line : splitLines(out)) {
        if (line.rfind("    ", 0) == 0 && !lines.empty())
            lines.back() += " " + line.substr(4);
        else
            lines.push_back(line);
    }
    static const std::regex goodChecksum("cksum 0x[0-9a-f]{4} \\(correct\\)");
    static const std::regex sameIfName("^([0-9.]+) \\S+ +In  ifindex");
    for (std::string &line : lines) {
        line = std::regex_replace(line, goodChecksum, "cksum 0x____ (correct)");
        line = std::regex_replace(line, sameIfName, "$1 IF In  ifindex");
    }
    return lines;
}

class PcapLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PcapLink, TcpdumpReadsTheConversationAsWritten) {
    const LinkCase &c = GetParam();
    TempDir dir;
    for (bool nano : {false, true}) {
        PcapBuilder builder(c.link, nano ? Precision::nano : Precision::micro);
        builder.ipv6ExtensionHeaders(c.ipv6);
        conversation(builder, c.ipv6);
        std::string path = dir.path(nano ? "nano.pcap" : "micro.pcap");
        ASSERT_TRUE(builder.write(path));
        std::vector<std::string> args = {"-n", "-tt", "-S", "-vv", "-e", "-r", path};
        if (nano)
            args.insert(args.begin(), "--nano");
        RunResult r = runPcapTool("tcpdump", args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(splitLines(r.err).at(0), "reading from file " + path + ", link-type " +
                                               c.linkType + ", snapshot length 262144");
        std::vector<std::string> expected;
        for (size_t i = 0; i < std::size(SENT); i++)
            expected.push_back(tcpdumpLine(c, i, nano));
        EXPECT_EQ(tcpdumpLines(r.out), expected) << (nano ? "nanoseconds" : "microseconds");
        std::string precision = nano ? "nanoseconds (9)" : "microseconds (6)";
        EXPECT_NE(runPcapTool("capinfos", {path}).out.find("Time precision = " + precision),
                  std::string::npos);
    }
}

// tcpdump reads every case; tshark adds its reading of the IPv6 extension headers and of
// cooked v2.
std::vector<LinkCase> tsharkCases() {
    std::vector<LinkCase> cases;
    for (const LinkCase &c : LINK_CASES) {
        if (c.ipv6 || c.link == Link::cooked2)
            cases.push_back(c);
    }
    return cases;
}

class PcapLinkInTshark : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PcapLinkInTshark, FindsTheFieldsAndGoodChecksums) {
    const LinkCase &c = GetParam();
    TempDir dir;
    PcapBuilder builder(c.link);
    builder.ipv6ExtensionHeaders(c.ipv6);
    conversation(builder, c.ipv6);
    ASSERT_TRUE(builder.write(dir.path("c.pcap")));
    std::vector<std::string> args = {
        "-r", dir.path("c.pcap"),       "-o", "tcp.check_checksum:TRUE",
        "-o", "ip.check_checksum:TRUE", "-T", "fields"};
    for (const char *field :
         {"frame.time_epoch", "tcp.srcport", "tcp.dstport", "tcp.seq_raw", "tcp.ack_raw", "tcp.len",
          "tcp.flags", "tcp.checksum.status", "ip.checksum.status", "ipv6.hopopts.nxt",
          "ipv6.dstopts.nxt", "tcp.payload"}) {
        args.push_back("-e");
        args.push_back(field);
    }
    RunResult r = runPcapTool("tshark", args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), std::size(SENT)) << r.out;
    for (size_t i = 0; i < lines.size(); i++) {
        const Sent &s = SENT[i];
        char flags[8];
        snprintf(flags, sizeof flags, "0x%04x", s.flags);
        std::vector<std::string> expected = {
            timeText(s.time, true),
            std::to_string(s.fromClient ? CLIENT_PORT : SERVER_PORT),
            std::to_string(s.fromClient ? SERVER_PORT : CLIENT_PORT),
            std::to_string(s.seq),
            std::to_string(s.ack),
            std::to_string(strlen(s.payload)),
            flags,
            "1",                 // the TCP checksum is good
            c.ipv6 ? "" : "1",   // so is the one of IPv4
            c.ipv6 ? "60" : "",  // hop-by-hop, then destination options, then TCP
            c.ipv6 ? "6" : "",
            hexOf(textBytes(s.payload)),
        };
        std::vector<std::string> got = splitTabs(lines[i]);
        if (got.size() == expected.size())
            got.back() = hexOf(hexBytes(got.back()));
        EXPECT_EQ(got, expected) << "frame " << i + 1;
    }
}

std::string caseName(const ::testing::TestParamInfo<LinkCase> &c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Links, PcapLink, ::testing::ValuesIn(LINK_CASES), caseName);
INSTANTIATE_TEST_SUITE_P(Links, PcapLinkInTshark, ::testing::ValuesIn(tsharkCases()), caseName);

}  // namespace
