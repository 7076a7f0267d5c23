// Frames of packet captures down to their TCP segments.
#include "capture/frames.h"

#include <pcap/dlt.h>

#include <cstring>

#include "capture/records.h"

namespace {

constexpr uint16_t ETHER_IPV4 = 0x0800;
constexpr uint16_t ETHER_IPV6 = 0x86DD;
constexpr uint16_t ETHER_VLAN = 0x8100;
constexpr uint16_t ETHER_QINQ = 0x88A8;
constexpr uint16_t ETHER_QINQ_OLD = 0x9100;
constexpr int MAX_VLAN_TAGS = 4;
constexpr int IP_TCP = 6;

// DLT_RAW is 12 on most systems and 14 on some; the link types 228 and 229 name the
// version outright.
constexpr int LINK_RAW_OTHER = 14;

// The bytes of a frame still to read, and whether the capture cut them.
struct Cursor {
    const unsigned char *at;
    uint32_t left;  // captured bytes from `at` on
    bool cut;       // the capture kept less than the frame had
};

// The cursor `bytes` on; they are held.
Cursor skip(Cursor c, uint32_t bytes) {
    return {c.at + bytes, c.left - bytes, c.cut};
}

struct Outcome {
    SegmentParse result;
    const char *problem;
};

constexpr Outcome TCP_FOUND = {SEGMENT_TCP, nullptr};
constexpr Outcome NOTHING = {SEGMENT_SKIP, nullptr};

// Bytes a header needs are not there: the capture cut the frame, or the frame itself is
// too short for what it claims.
Outcome missing(const Cursor &c, const char *what) {
    return c.cut ? Outcome{SEGMENT_CUT, "cut by the snap length"} : Outcome{SEGMENT_BAD, what};
}

Outcome parseTcp(Cursor c, uint32_t ipPayload, TcpSegment *segment) {
    if (ipPayload < 20)
        return {SEGMENT_BAD, "TCP header beyond the IP packet"};
    if (c.left < 20)
        return missing(c, "TCP header beyond the frame");
    uint32_t headerLength = static_cast<uint32_t>(c.at[12] >> 4) * 4;
    if (headerLength < 20)
        return {SEGMENT_BAD, "TCP header length below 20 bytes"};
    if (headerLength > ipPayload)
        return {SEGMENT_BAD, "TCP header beyond the IP packet"};
    if (headerLength > c.left)
        return missing(c, "TCP header beyond the frame");
    if (ipPayload > c.left)
        return missing(c, "IP packet beyond the frame");
    segment->sourcePort = decode_u2(c.at);
    segment->destinationPort = decode_u2(c.at + 2);
    segment->seq = decode_u4(c.at + 4);
    segment->ack = decode_u4(c.at + 8);
    segment->flags = c.at[13];
    segment->payload = c.at + headerLength;
    segment->payloadLength = static_cast<int>(ipPayload - headerLength);
    return TCP_FOUND;
}

Outcome parseIpv4(Cursor c, TcpSegment *segment) {
    if (c.left < 20)
        return missing(c, "IPv4 header beyond the frame");
    uint32_t headerLength = static_cast<uint32_t>(c.at[0] & 0x0f) * 4;
    if (headerLength < 20)
        return {SEGMENT_BAD, "IPv4 header length below 20 bytes"};
    uint32_t total = decode_u2(c.at + 2);
    if (total < headerLength)
        return {SEGMENT_BAD, "IPv4 total length below its header length"};
    if (headerLength > c.left)
        return missing(c, "IPv4 header beyond the frame");
    if (c.at[9] != IP_TCP)
        return NOTHING;
    // A later fragment, or a first one whose rest is elsewhere, is no whole segment.
    uint16_t fragment = decode_u2(c.at + 6);
    if ((fragment & 0x3fff) != 0)
        return NOTHING;
    segment->family = 4;
    memcpy(segment->source, c.at + 12, 4);
    memcpy(segment->destination, c.at + 16, 4);
    return parseTcp(skip(c, headerLength), total - headerLength, segment);
}

bool isExtension(int header) {
    switch (header) {
        case 0:    // hop-by-hop options
        case 43:   // routing
        case 44:   // fragment
        case 51:   // authentication
        case 60:   // destination options
        case 135:  // mobility
        case 139:  // host identity
        case 140:  // shim6
            return true;
        default:
            return false;
    }
}

// The length of an extension header of the kind, from its first 8 bytes at `p`.
uint32_t extensionLength(int header, const unsigned char *p) {
    switch (header) {
        case 44:
            return 8;
        case 51:
            return (p[1] + 2u) * 4;
        default:
            return (p[1] + 1u) * 8;
    }
}

Outcome parseIpv6(Cursor c, TcpSegment *segment) {
    if (c.left < 40)
        return missing(c, "IPv6 header beyond the frame");
    uint32_t payload = decode_u2(c.at + 4);
    int next = c.at[6];
    segment->family = 6;
    memcpy(segment->source, c.at + 8, 16);
    memcpy(segment->destination, c.at + 24, 16);
    Cursor rest = skip(c, 40);
    while (next != IP_TCP) {
        if (!isExtension(next))
            return NOTHING;
        // Every extension header is at least 8 bytes long.
        if (payload < 8)
            return {SEGMENT_BAD, "IPv6 extension header beyond the packet"};
        if (rest.left < 8)
            return missing(rest, "IPv6 extension header beyond the frame");
        uint32_t length = extensionLength(next, rest.at);
        if (next == 44 && (decode_u2(rest.at + 2) & 0xfff9) != 0)
            return NOTHING;  // a fragment
        if (length > payload)
            return {SEGMENT_BAD, "IPv6 extension header beyond the packet"};
        if (length > rest.left)
            return missing(rest, "IPv6 extension header beyond the frame");
        next = rest.at[0];
        rest = skip(rest, length);
        payload -= length;
    }
    return parseTcp(rest, payload, segment);
}

Outcome parseIp(Cursor c, TcpSegment *segment) {
    if (c.left < 1)
        return missing(c, "IP header beyond the frame");
    switch (c.at[0] >> 4) {
        case 4:
            return parseIpv4(c, segment);
        case 6:
            return parseIpv6(c, segment);
        default:
            return NOTHING;
    }
}

// What follows an Ethernet type field, in an Ethernet frame or a Linux cooked header (which
// keeps a tagged frame's tags): up to MAX_VLAN_TAGS tags, then IPv4 or IPv6.
Outcome parseEthertype(Cursor c, uint16_t type, TcpSegment *segment) {
    for (int tags = 0; type == ETHER_VLAN || type == ETHER_QINQ || type == ETHER_QINQ_OLD; tags++) {
        if (tags == MAX_VLAN_TAGS)
            return NOTHING;
        if (c.left < 4)
            return missing(c, "VLAN tag beyond the frame");
        type = decode_u2(c.at + 2);
        c = skip(c, 4);
    }
    switch (type) {
        case ETHER_IPV4:
            return parseIpv4(c, segment);
        case ETHER_IPV6:
            return parseIpv6(c, segment);
        default:
            return NOTHING;
    }
}

Outcome parseEthernet(Cursor c, TcpSegment *segment) {
    if (c.left < 14)
        return missing(c, "Ethernet header beyond the frame");
    return parseEthertype(skip(c, 14), decode_u2(c.at + 12), segment);
}

// The address family of BSD loopback, in the byte order of the host that captured it.
Outcome parseLoopback(Cursor c, bool bigEndian, TcpSegment *segment) {
    if (c.left < 4)
        return missing(c, "loopback header beyond the frame");
    uint32_t big = decode_u4(c.at);
    uint32_t little = static_cast<uint32_t>(c.at[3]) << 24 | static_cast<uint32_t>(c.at[2]) << 16 |
                      static_cast<uint32_t>(c.at[1]) << 8 | c.at[0];
    uint32_t family = bigEndian || little > 0xffff ? big : little;
    c = skip(c, 4);
    switch (family) {
        case 2:  // AF_INET everywhere
            return parseIpv4(c, segment);
        case 10:  // AF_INET6 of Linux
        case 24:  // of the BSDs
        case 28:
        case 30:
            return parseIpv6(c, segment);
        default:
            return NOTHING;
    }
}

}  // namespace

bool linkTypeKnown(int linkType) {
    switch (linkType) {
        case DLT_NULL:
        case DLT_LOOP:
        case DLT_EN10MB:
        case DLT_RAW:
        case LINK_RAW_OTHER:
        case DLT_IPV4:
        case DLT_IPV6:
        case DLT_LINUX_SLL:
        case DLT_LINUX_SLL2:
            return true;
        default:
            return false;
    }
}

int filterLinkType(int linkType) {
    return linkType == LINK_RAW_OTHER ? DLT_RAW : linkType;
}

SegmentParse parseFrame(int linkType, const unsigned char *frame, uint32_t captured,
                        uint32_t length, TcpSegment *segment, const char **problem) {
    *segment = TcpSegment{};
    Cursor c = {frame, captured, captured < length};
    Outcome outcome = NOTHING;
    switch (linkType) {
        case DLT_EN10MB:
            outcome = parseEthernet(c, segment);
            break;
        case DLT_LINUX_SLL:
            outcome = c.left < 16 ? missing(c, "cooked header beyond the frame")
                                  : parseEthertype(skip(c, 16), decode_u2(c.at + 14), segment);
            break;
        case DLT_LINUX_SLL2:
            outcome = c.left < 20 ? missing(c, "cooked header beyond the frame")
                                  : parseEthertype(skip(c, 20), decode_u2(c.at), segment);
            break;
        case DLT_RAW:
        case LINK_RAW_OTHER:
        case DLT_IPV4:
        case DLT_IPV6:
            outcome = parseIp(c, segment);
            break;
        case DLT_NULL:
            outcome = parseLoopback(c, false, segment);
            break;
        case DLT_LOOP:
            outcome = parseLoopback(c, true, segment);
            break;
        default:
            break;
    }
    *problem = outcome.problem;
    return outcome.result;
}
