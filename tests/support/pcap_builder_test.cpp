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

// Builds captures through PcapBuilder and TcpConversation, writes them into a temporary directory
// and compares what tcpdump, tshark, capinfos, editcap and mergecap make of them with expected
// text. The SENT table ties the parts together: conversation() produces its frames, while
// tcpdumpLine(), the tshark test and sentTimesPortsAndSeqs() derive their expectations from it, so
// the table and the calls in conversation() must change together. The later tests build their own
// small captures with expected rows written out. T0 is a whole second, which lets an offset such
// as 250002 read directly as the fraction .250002.
constexpr uint64_t T0 = 1700000000000000;  // 2023-11-14 22:13:20 UTC, in microseconds
// The client's number is above 2^31, so a reader that took sequence numbers as signed would show
// it negative.
constexpr uint32_t CLIENT_ISN = 4000000000u, SERVER_ISN = 123456;
constexpr uint16_t CLIENT_PORT = 40001, SERVER_PORT = 20771;

// One frame of the conversation as the readers should find it.
struct Sent {
    uint64_t time;  // microseconds
    bool fromClient;
    uint8_t flags;
    // Absolute, as tcpdump prints it with -S and tshark in tcp.seq_raw, not relative to the start
    // of the stream.
    uint32_t seq;
    uint32_t ack;  // 0 where the ACK flag is off
    // Measured with strlen, so a payload in this table cannot hold a zero byte.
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

// The calls must stay in the order of SENT, because each acknowledgement number comes from what
// was sent before. "hello" moves the client from 4000000001 to 4000000006, which the server's
// "hi!" then acknowledges. Each FIN takes one number: the server's FIN acknowledges 4000000028 and
// the last ACK 123463. The builder should be a new one, since the expected IPv4 identifications
// start at 1.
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

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores, as GoogleTest demands.
struct LinkCase {
    const char *name;
    Link link;
    bool ipv6;
    const char *linkType;  // as tcpdump names it
    // Added to the length of the IP packet to get the frame length that `tcpdump -e` prints.
    size_t linkSize;       // bytes in front of the IP header
};

// Both address families for each link type. The sizes follow from PcapBuilder::linkHeader:
// Ethernet has two addresses of 6 bytes and a type of 2, which makes 14, and each VLAN tag adds 4,
// hence 18 and 22.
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

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the bytes of the struct, so it has to stay in the namespace of LinkCase.
void PrintTo(const LinkCase &c, std::ostream *os) {
    *os << c.name;
}

// A final newline adds no empty line, but blank lines inside the text are kept. Empty text gives
// an empty vector.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Keeps empty fields, so that a position in the result always matches the field asked for. An
// empty line gives no fields at all.
std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    // getline reports nothing after a last tab, so the empty field there is added by hand: "a\t\t"
    // yields "a" and "" from the loop and a third, empty field here. Frames without payload end
    // this way when tcp.payload is the last field.
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// "1700000000.250002", with three more digits in nanoseconds.
std::string timeText(uint64_t micros, bool nano) {
    // Large enough for any input: at most 14 digits of seconds, the point, 9 digits and the
    // terminator. The padding to six digits keeps leading zeros, so T0 + 1 reads
    // 1700000000.000001. The three extra digits are zeros because the builder only multiplies its
    // microseconds by 1000.
    char text[40];
    snprintf(text, sizeof text, "%llu.%06llu%s", static_cast<unsigned long long>(micros / 1000000),
             static_cast<unsigned long long>(micros % 1000000), nano ? "000" : "");
    return text;
}

// Matches macOf() in the builder, which ends the MAC address in the last byte of the IP address.
// The client's addresses end in 1 and the server's in 2 in both families, so the family does not
// matter here.
std::string macText(bool client) {
    return client ? "02:00:00:00:00:01" : "02:00:00:00:00:02";
}

// tcpdump's letters for the flags: F S R P and "." for ACK, in the order of the bits.
std::string flagLetters(uint8_t flags) {
    std::string letters;
    // The order of this table is the order of the letters: SYN with ACK gives "S.", PSH with ACK
    // "P." and FIN with ACK "F.".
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
    // `frameLength` counts the link header too. Where it appears differs by link type, so each
    // case places `length` itself.
    std::string ether = c.ipv6 ? "ethertype IPv6 (0x86dd)" : "ethertype IPv4 (0x0800)";
    std::string length = "length " + std::to_string(frameLength) + ": ";
    std::string macs = macText(fromClient) + " > " + macText(!fromClient) + ", ";
    switch (c.link) {
        case Link::ethernet:
            return macs + ether + ", " + length;
        case Link::vlan:
            // The length follows the outermost type; the tag and the type of the inner packet come
            // after it.
            return macs + "ethertype 802.1Q (0x8100), " + length + "vlan 100, p 0, " + ether + ", ";
        case Link::qinq:
            return macs + "ethertype 802.1Q-QinQ (0x88a8), " + length +
                   "vlan 200, p 0, ethertype 802.1Q (0x8100), vlan 100, p 0, " + ether + ", ";
        case Link::cooked:
            // A cooked header carries only the sender's address, so no destination is shown. Both
            // directions read "In" because the builder writes packet type 0 for each. The leading
            // space joins the one that tcpdumpLine() puts after the time, giving two.
            return " In " + macText(fromClient) + " " + ether + ", " + length;
        case Link::cooked2:
            // The interface's name is the reader's host's own for index 1: see sameIfName.
            return "IF In  ifindex 1 " + macText(fromClient) + " " + ether + ", " + length;
        case Link::raw:
            // With no link header there is no frame length to print either.
            return "ip: ";
        case Link::loopback:
            return (c.ipv6 ? "AF IPv6 (30), " : "AF IPv4 (2), ") + length;
    }
    return "";
}

// The line of `tcpdump -n -tt -S -vv -e` for frame `index` (the IPv4 identification is
// index + 1), the TCP checksum's value left out.
std::string tcpdumpLine(const LinkCase &c, size_t index, bool nano) {
    // `index` must be below the size of SENT; it selects the frame and also gives its IPv4
    // identification.
    const Sent &s = SENT[index];
    size_t payload = strlen(s.payload);
    // The IPv6 header of 40 bytes is followed by two extension headers of 8 each, so this expects
    // ipv6ExtensionHeaders(true) on the builder. For "hello", IPv4 gives 20 + 20 + 5 = 45, a frame
    // of 59 bytes on Ethernet; IPv6 gives 40 + 16 + 20 + 5 = 81.
    size_t ipLength = (c.ipv6 ? 40 + 16 : 20) + 20 + payload;
    std::string line =
        timeText(s.time, nano) + " " + linkText(c, s.fromClient, c.linkSize + ipLength);
    std::string client = c.ipv6 ? "fd00::1" : "10.0.0.1", server = c.ipv6 ? "fd00::2" : "10.0.0.2";
    std::string from = s.fromClient ? client : server, to = s.fromClient ? server : client;
    std::string fromPort = std::to_string(s.fromClient ? CLIENT_PORT : SERVER_PORT);
    std::string toPort = std::to_string(s.fromClient ? SERVER_PORT : CLIENT_PORT);
    if (c.ipv6) {
        // The payload length of IPv6 leaves out the fixed 40 bytes but includes the extension
        // headers: 41 for "hello". The ports stand apart from the addresses, after the extension
        // headers, unlike in the IPv4 line.
        line +=
            "(hlim 64, next-header Options (0) payload length: " + std::to_string(ipLength - 40) +
            ") " + from + " > " + to + ": HBH (padn) DSTOPT (padn) " + fromPort + " > " + toPort +
            ": ";
    } else {
        // The identification holds only if every earlier frame of the builder was an IPv4 segment
        // too, since segment() counts it up once for each. Here the length covers the IP header as
        // well.
        line += "(tos 0x0, ttl 64, id " + std::to_string(index + 1) +
                ", offset 0, flags [DF], proto TCP (6), length " + std::to_string(ipLength) + ") " +
                from + "." + fromPort + " > " + to + "." + toPort + ": ";
    }
    line += "Flags [" + flagLetters(s.flags) + "], cksum 0x____ (correct), seq " +
            std::to_string(s.seq);
    // The range ends one past the last byte: "hello" reads 4000000001:4000000006. A SYN or FIN
    // without data has no range although it takes a sequence number.
    if (payload > 0)
        line += ":" + std::to_string(s.seq + payload);
    if (s.flags & TCP_ACK)
        line += ", ack " + std::to_string(s.ack);
    return line + ", win 65535, length " + std::to_string(payload);
}

// tcpdump's lines, each frame's continuation lines joined to it, with the value of a good
// TCP checksum and the name of the interface of a cooked v2 frame taken out.
std::vector<std::string> tcpdumpLines(const std::string &out) {
    // Joining makes one string a frame, so that the result can be compared with tcpdumpLine()
    // index by index.
    std::vector<std::string> lines;
    for (const std::string &line : splitLines(out)) {
        // Four leading spaces mark a continuation; they are replaced by one space. Such a line at
        // the very start has nothing to join and is kept by itself.
        if (line.rfind("    ", 0) == 0 && !lines.empty())
            lines.back() += " " + line.substr(4);
        else
            lines.push_back(line);
    }
    // Matches only a checksum that tcpdump calls correct. A bad one keeps its text, so the
    // comparison with the expected line fails, and the builder's checksums are tested without
    // repeating their values here.
    static const std::regex goodChecksum("cksum 0x[0-9a-f]{4} \\(correct\\)");
    // The name of interface 1 depends on the machine that reads the file, so it is replaced by the
    // "IF" that linkText() writes. The "ifindex" in the pattern leaves the lines of other link
    // types alone.
    static const std::regex sameIfName("^([0-9.]+) \\S+ +In  ifindex");
    for (std::string &line : lines) {
        line = std::regex_replace(line, goodChecksum, "cksum 0x____ (correct)");
        line = std::regex_replace(line, sameIfName, "$1 IF In  ifindex");
    }
    return lines;
}

class PcapLink : public ::testing::TestWithParam<LinkCase> {};

// Runs the whole conversation once for each precision. The builder is made anew inside the loop,
// which starts the IPv4 identifications at 1 again.
TEST_P(PcapLink, TcpdumpReadsTheConversationAsWritten) {
    const LinkCase &c = GetParam();
    TempDir dir;
    for (bool nano : {false, true}) {
        PcapBuilder builder(c.link, nano ? Precision::nano : Precision::micro);
        builder.ipv6ExtensionHeaders(c.ipv6);
        conversation(builder, c.ipv6);
        std::string path = dir.path(nano ? "nano.pcap" : "micro.pcap");
        ASSERT_TRUE(builder.write(path));
        // -S keeps sequence numbers absolute, -vv adds the IP details and the checksum verdict,
        // and -e shows the link layer; tcpdumpLine() relies on all three. -n prevents names in
        // place of addresses and ports.
        std::vector<std::string> args = {"-n", "-tt", "-S", "-vv", "-e", "-r", path};
        // Without it tcpdump prints six digits of the fraction even for a file in nanoseconds.
        if (nano)
            args.insert(args.begin(), "--nano");
        RunResult r = runPcapTool("tcpdump", args);
        EXPECT_EQ(r.status, 0) << r.err;
        // tcpdump announces the file on its error output. The link type there comes from the file
        // header, and 262144 is the builder's snap length when none is set.
        EXPECT_EQ(splitLines(r.err).at(0), "reading from file " + path + ", link-type " +
                                               c.linkType + ", snapshot length 262144");
        std::vector<std::string> expected;
        for (size_t i = 0; i < std::size(SENT); i++)
            expected.push_back(tcpdumpLine(c, i, nano));
        EXPECT_EQ(tcpdumpLines(r.out), expected) << (nano ? "nanoseconds" : "microseconds");
        // The digits from tcpdump do not prove what the file holds, because --nano would pad
        // microseconds with zeros too; capinfos reports the precision of the file itself.
        std::string precision = nano ? "nanoseconds (9)" : "microseconds (6)";
        EXPECT_NE(runPcapTool("capinfos", {path}).out.find("Time precision = " + precision),
                  std::string::npos);
    }
}

// tcpdump reads every case; tshark adds its reading of the IPv6 extension headers and of
// cooked v2.
std::vector<LinkCase> tsharkCases() {
    // Leaves eight cases: the seven link types over IPv6, and cooked v2 over IPv4.
    std::vector<LinkCase> cases;
    for (const LinkCase &c : LINK_CASES) {
        if (c.ipv6 || c.link == Link::cooked2)
            cases.push_back(c);
    }
    return cases;
}

// A fixture of its own, so that it can be instantiated with the shorter list of tsharkCases().
class PcapLinkInTshark : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PcapLinkInTshark, FindsTheFieldsAndGoodChecksums) {
    const LinkCase &c = GetParam();
    TempDir dir;
    PcapBuilder builder(c.link);
    builder.ipv6ExtensionHeaders(c.ipv6);
    conversation(builder, c.ipv6);
    ASSERT_TRUE(builder.write(dir.path("c.pcap")));
    // tshark does not verify these checksums unless told to; the status would then be 2
    // (unverified) instead of the 1 expected below.
    std::vector<std::string> args = {
        "-r", dir.path("c.pcap"),       "-o", "tcp.check_checksum:TRUE",
        "-o", "ip.check_checksum:TRUE", "-T", "fields"};
    // The order must be that of `expected` below. tcp.payload has to stay last, because the loop
    // rewrites the last field of each line.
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
    // Stops the test on a wrong count, since the loop uses the line number as an index into SENT.
    ASSERT_EQ(lines.size(), std::size(SENT)) << r.out;
    for (size_t i = 0; i < lines.size(); i++) {
        const Sent &s = SENT[i];
        char flags[8];
        snprintf(flags, sizeof flags, "0x%04x", s.flags);
        // tshark prints nine digits of the fraction for a microsecond file as well, hence the
        // nanosecond form of the time. A field that a frame lacks, such as the IPv4 checksum
        // status over IPv6, comes out empty.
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
        // Puts tshark's hex into the notation of hexOf(), so that only the bytes are compared. The
        // check on the size comes first because back() needs a non-empty vector, and a line with
        // the wrong number of fields is then shown as it came.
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

namespace {

// The fields of tshark -T fields, one vector a frame.
std::vector<std::vector<std::string>> tsharkFields(const std::string &path,
                                                   const std::vector<std::string> &fields) {
    // Each row has its columns in the order of `fields`, with an empty string where a frame lacks
    // the field. A failure of tshark is recorded, but the rows read so far are still returned.
    std::vector<std::string> args = {"-r", path, "-T", "fields"};
    for (const std::string &field : fields)
        args.insert(args.end(), {"-e", field});
    RunResult r = runPcapTool("tshark", args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> frames;
    for (const std::string &line : splitLines(r.out))
        frames.push_back(splitTabs(line));
    return frames;
}

TEST(TcpConversation, SegmentsAtChosenOffsetsLeaveTheCountersAlone) {
    TempDir dir;
    PcapBuilder builder(Link::ethernet);
    // No handshake: the capture starts on an open connection, the client's first byte at
    // sequence number 2^32 - 2, so that its stream wraps.
    TcpConversation c(builder, {"192.0.2.1", CLIENT_PORT}, {"192.0.2.2", SERVER_PORT}, 0xfffffffdu,
                      700);
    // The first byte has number 0xfffffffd + 1 = 4294967294, and four bytes later the 32-bit
    // counter has wrapped to 2.
    c.send(true, textBytes("abcd"), T0);
    EXPECT_EQ(c.clientNext(), 2u);
    // Offsets count from 4294967294 and wrap as well: 8 gives sequence number 6, 4 gives 2, and 2
    // gives 0.
    c.segmentAt(true, 8, textBytes("ijkl"), T0 + 1);  // ahead of a gap
    c.segmentAt(true, 4, textBytes("efgh"), T0 + 2);  // fills it
    c.segmentAt(true, 2, textBytes("cdef"), T0 + 3);  // overlaps
    c.segmentAt(false, 0, textBytes("XY"), T0 + 4);   // the server's first bytes
    EXPECT_EQ(c.clientNext(), 2u);
    EXPECT_EQ(c.serverNext(), 701u);
    c.send(false, textBytes("Z"), T0 + 5);  // at the server's counter, again from offset 0
    c.ack(true, T0 + 6);
    c.rst(false, T0 + 7);
    EXPECT_EQ(c.clientNext(), 2u);
    EXPECT_EQ(c.serverNext(), 702u);
    ASSERT_TRUE(builder.write(dir.path("c.pcap")));
    using Row = std::vector<std::string>;
    // The rows stand in the order of the calls, not of the sequence numbers. The flags are 0x0018
    // for PSH with ACK, 0x0010 for ACK alone and 0x0014 for RST with ACK. The client acknowledges
    // 701 until "Z" has moved the server's counter to 702.
    EXPECT_EQ(tsharkFields(dir.path("c.pcap"),
                           {"tcp.srcport", "tcp.seq_raw", "tcp.ack_raw", "tcp.flags", "tcp.len"}),
              (std::vector<Row>{
                  {"40001", "4294967294", "701", "0x0018", "4"},
                  {"40001", "6", "701", "0x0018", "4"},
                  {"40001", "2", "701", "0x0018", "4"},
                  {"40001", "0", "701", "0x0018", "4"},
                  {"20771", "701", "2", "0x0018", "2"},
                  {"20771", "701", "2", "0x0018", "1"},
                  {"40001", "2", "702", "0x0010", "0"},
                  {"20771", "702", "2", "0x0014", "0"},
              }));
    // tshark puts the client's stream back together across the wrap and the gap.
    std::array<Bytes, 2> streams = followStream(dir.path("c.pcap"), 0);
    // The overlapping "cdef" repeats bytes already sent, so the result does not depend on which
    // copy is kept. The server's side is not compared: "XY" and "Z" claim the same first byte with
    // different contents.
    EXPECT_EQ(hexOf(streams[0]), hexOf(textBytes("abcdefghijkl")));
}

}  // namespace

namespace {

const Endpoint CLIENT{"10.0.0.1", CLIENT_PORT}, SERVER{"10.0.0.2", SERVER_PORT};

// Each setting stays until it is changed, so every step puts the previous one back to -1 before
// trying the next. The plain frames are 14 + 20 + 20 + 3 = 57 bytes whatever their length fields
// say.
TEST(PcapBuilder, BadInputSettingsReachTheFramesAfterThem) {
    TempDir dir;
    PcapBuilder builder(Link::ethernet);
    Bytes abc = textBytes("abc");
    builder.segment(CLIENT, SERVER, 1, 2, TCP_ACK, abc, T0);
    // The field claims 16 bytes, less than the 20 an IPv4 header needs, so tshark reads no TCP
    // header and its columns stay empty.
    builder.ipv4HeaderLength(4).segment(CLIENT, SERVER, 1, 2, TCP_ACK, abc, T0 + 1);
    builder.ipv4HeaderLength(-1).tcpDataOffset(3).segment(CLIENT, SERVER, 1, 2, TCP_ACK, abc,
                                                          T0 + 2);
    // Claims a TCP header of 60 bytes where the segment has only 23.
    builder.tcpDataOffset(15).segment(CLIENT, SERVER, 1, 2, TCP_ACK, abc, T0 + 3);
    // Cut by the snap length: 14 + 20 + 20 + 100 bytes on the wire, 60 kept.
    builder.tcpDataOffset(-1).snapLength(60);
    // Of the 154 bytes, the 54 of the headers and 6 of the payload are kept, while frame.len still
    // gives 154.
    builder.segment(CLIENT, SERVER, 1, 2, TCP_ACK, Bytes(100, 'x'), T0 + 4);
    builder.segment(CLIENT, SERVER, 1, 2, TCP_ACK, abc, T0 + 5);  // shorter: whole
    // A frame as given, of 80 bytes on the wire of which 16 were kept.
    Bytes cut = hexBytes("02 00 00 00 00 02 02 00 00 00 00 01 08 00 45 00");
    // Ends after the first two bytes of an IPv4 header. The 0x45 among them is enough for tshark
    // to report a header length of 20.
    builder.frame(cut, T0 + 6, 80);
    builder.frame(abc, T0 + 7);
    EXPECT_EQ(builder.frameCount(), 8u);
    std::string path = dir.path("bad.pcap");
    ASSERT_TRUE(builder.write(path));
    using Row = std::vector<std::string>;
    // The IPv4 checksum covers the header length field as written.
    EXPECT_EQ(tsharkFields(path, {"frame.len", "frame.cap_len", "ip.hdr_len", "tcp.hdr_len",
                                  "ip.checksum.status"}),
              (std::vector<Row>{
                  {"57", "57", "20", "20", "2"},
                  {"57", "57", "16", "", ""},
                  {"57", "57", "20", "12", "2"},
                  {"57", "57", "20", "60", "2"},
                  {"154", "60", "20", "20", "2"},
                  {"57", "57", "20", "20", "2"},
                  {"80", "16", "20", "", ""},
                  {"3", "3", "", "", ""},
              }));
    // -xx dumps the bytes from the link header on. The snapshot length is 60 for the whole file,
    // although the first frames were added under the larger default.
    RunResult r = runPcapTool("tcpdump", {"-n", "-tt", "-xx", "-r", path});
    EXPECT_EQ(r.err, "reading from file " + path + ", link-type EN10MB (Ethernet), snapshot " +
                         "length 60\n");
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_GE(lines.size(), 4u);
    // Each of the last two frames takes one line of text and one row of hex, which holds up to 16
    // bytes.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{
                  "1700000000.000006 IP  [|ip]",
                  "\t0x0000:  0200 0000 0002 0200 0000 0001 0800 4500",
                  "1700000000.000007  [|ether]",
                  "\t0x0000:  6162 63",
              }));
}

TEST(PcapBuilder, WriteFailsWhereTheFileCannotBeWritten) {
    TempDir dir;
    PcapBuilder builder(Link::raw);
    builder.segment(CLIENT, SERVER, 1, 2, TCP_ACK, textBytes("abc"), T0);
    EXPECT_FALSE(builder.write(dir.path("missing/c.pcap")));
    // /dev/full can be opened but refuses the data, so this reaches the check of the flush in
    // write(), whereas the missing folder above fails at opening.
    EXPECT_FALSE(builder.write("/dev/full"));
    // A failed write leaves the frames in place, so the same builder can still produce the file.
    EXPECT_TRUE(builder.write(dir.path("c.pcap")));
}

// segment() checks both addresses before it stores anything, so a refused call leaves the frame
// count at 0.
TEST(PcapBuilder, AddressesOfTwoFamiliesOrNoneAreRefused) {
    PcapBuilder builder(Link::raw);
    EXPECT_THROW(builder.segment(CLIENT, {"fd00::2", 1}, 1, 2, TCP_ACK, {}, T0),
                 std::invalid_argument);
    EXPECT_THROW(builder.segment(CLIENT, {"10.0.0.256", 1}, 1, 2, TCP_ACK, {}, T0),
                 std::invalid_argument);
    EXPECT_EQ(builder.frameCount(), 0u);
}

}  // namespace

namespace {

// "File type:" of capinfos, e.g. "Wireshark/... - pcapng".
std::string fileType(const std::string &path) {
    // Gives an empty string when capinfos prints no such line, for instance because it could not
    // read the file, and the comparison in the caller then fails.
    for (const std::string &line : splitLines(runPcapTool("capinfos", {"-t", path}).out)) {
        // The label is 10 characters long; the search starts behind it and skips the padding in
        // front of the value.
        if (line.rfind("File type:", 0) == 0)
            return line.substr(line.find_first_not_of(' ', 10));
    }
    return "";
}

// Each frame's time and TCP source port and sequence number, as tshark reads them.
std::vector<std::vector<std::string>> timesPortsAndSeqs(const std::string &path) {
    return tsharkFields(path, {"frame.time_epoch", "tcp.srcport", "tcp.seq_raw"});
}

// Uses nine digits for the time because tshark prints that many for every format tested here.
std::vector<std::vector<std::string>> sentTimesPortsAndSeqs() {
    std::vector<std::vector<std::string>> rows;
    for (const Sent &s : SENT)
        rows.push_back({timeText(s.time, true),
                        std::to_string(s.fromClient ? CLIENT_PORT : SERVER_PORT),
                        std::to_string(s.seq)});
    return rows;
}

TEST(PcapTools, EditcapConvertsToPcapngAndToNanosecondPcap) {
    TempDir dir;
    PcapBuilder builder(Link::ethernet);
    conversation(builder, false);
    ASSERT_TRUE(builder.write(dir.path("c.pcap")));
    EXPECT_EQ(fileType(dir.path("c.pcap")), "Wireshark/tcpdump/... - pcap");
    const struct {
        const char *format;
        const char *type;
    } cases[] = {
        {"pcapng", "Wireshark/... - pcapng"},
        {"nsecpcap", "Wireshark/tcpdump/... - nanosecond pcap"},
    };
    for (const auto &c : cases) {
        std::string to = dir.path(std::string("c.") + c.format);
        // Ends the test on failure, as the checks after it read the converted file.
        ASSERT_TRUE(convertCapture(dir.path("c.pcap"), to, c.format)) << c.format;
        EXPECT_EQ(fileType(to), c.type);
        EXPECT_EQ(timesPortsAndSeqs(to), sentTimesPortsAndSeqs()) << c.format;
    }
    EXPECT_FALSE(convertCapture(dir.path("missing.pcap"), dir.path("out"), "pcapng"));
    EXPECT_FALSE(convertCapture(dir.path("c.pcap"), dir.path("out"), "no-such-format"));
}

TEST(PcapTools, MergecapInterleavesTwoFilesByTime) {
    TempDir dir;
    PcapBuilder first(Link::ethernet);
    conversation(first, false);
    ASSERT_TRUE(first.write(dir.path("first.pcap")));
    PcapBuilder second(Link::ethernet);
    // Starts without a handshake: the client's first byte has number 11 and the server's 21. "one"
    // moves the client to 14, the number its FIN carries.
    TcpConversation c(second, {"10.0.0.3", 40002}, SERVER, 10, 20);
    // These times fall between those of the first file and the FIN after its last frame, so
    // putting one file behind the other would not give the expected order.
    c.send(true, textBytes("one"), T0 + 2).send(false, textBytes("two"), T0 + 750000);
    c.fin(true, T0 + 3000000);
    ASSERT_TRUE(second.write(dir.path("second.pcap")));
    using Row = std::vector<std::string>;
    // Ten frames of the first file and three of the second. The three at the same microsecond keep
    // the order they had in their file.
    const std::vector<Row> merged = {
        {"1700000000.000001000", "40001", "4000000000"},
        {"1700000000.000001000", "20771", "123456"},
        {"1700000000.000001000", "40001", "4000000001"},
        {"1700000000.000002000", "40002", "11"},
        {"1700000000.250002000", "40001", "4000000001"},
        {"1700000000.500003000", "20771", "123457"},
        {"1700000000.750000000", "20771", "21"},
        {"1700000000.999999000", "40001", "4000000006"},
        {"1700000001.000000000", "20771", "123460"},
        {"1700000001.500004000", "40001", "4000000027"},
        {"1700000002.000005000", "20771", "123462"},
        {"1700000002.000006000", "40001", "4000000028"},
        {"1700000003.000000000", "40002", "14"},
    };
    std::vector<std::string> inputs = {dir.path("first.pcap"), dir.path("second.pcap")};
    ASSERT_TRUE(mergeCaptures(inputs, dir.path("m.pcapng")));
    EXPECT_EQ(fileType(dir.path("m.pcapng")), "Wireshark/... - pcapng");
    EXPECT_EQ(timesPortsAndSeqs(dir.path("m.pcapng")), merged);
    ASSERT_TRUE(mergeCaptures(inputs, dir.path("m.pcap"), "pcap"));
    EXPECT_EQ(fileType(dir.path("m.pcap")), "Wireshark/tcpdump/... - pcap");
    EXPECT_EQ(timesPortsAndSeqs(dir.path("m.pcap")), merged);
    // One input that cannot be read fails the whole merge, even though the other is good.
    EXPECT_FALSE(
        mergeCaptures({dir.path("first.pcap"), dir.path("missing.pcap")}, dir.path("n.pcapng")));
}

}  // namespace
