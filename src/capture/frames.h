// The TCP segment inside one frame of a packet capture: the link layer (Ethernet with its
// VLAN tags, Linux cooked captures, raw IP, BSD loopback), IPv4 or IPv6 with its
// extension headers, and the TCP header. Pure: the bytes are read where they lie, never
// past the captured length.
#pragma once

#include <cstdint>

// A TCP segment as a frame carries it, filled by parseFrame. The addresses are in network
// order, 4 or 16 bytes, the rest of an IPv4 address zero.
struct TcpSegment {
    int family;                // 4 or 6
    unsigned char source[16];  // the sender's address
    unsigned char destination[16];
    uint16_t sourcePort;
    uint16_t destinationPort;
    uint32_t seq;
    uint32_t ack;
    uint8_t flags;  // TCP_FIN, TCP_SYN, ...
    const unsigned char *payload;
    int payloadLength;
};

constexpr uint8_t TCP_FIN = 0x01;
constexpr uint8_t TCP_SYN = 0x02;
constexpr uint8_t TCP_RST = 0x04;
constexpr uint8_t TCP_PSH = 0x08;
constexpr uint8_t TCP_ACK = 0x10;

enum SegmentParse {
    SEGMENT_TCP,   // a whole TCP segment
    SEGMENT_SKIP,  // no TCP in it (another protocol, a later fragment): nothing to say
    SEGMENT_CUT,   // the capture kept only part of the frame (its snap length)
    SEGMENT_BAD,   // its headers contradict themselves or its length
};

// Whether frames of the link type (a DLT_ value of libpcap) can be read.
bool linkTypeKnown(int linkType);

// The link type that filter programs for frames of `linkType` are compiled for: raw IP
// under the number some systems give it is DLT_RAW, which libpcap's compiler knows.
int filterLinkType(int linkType);

// Finds the TCP segment in the `captured` bytes of a frame that was `length` bytes long
// on the wire. On SEGMENT_CUT and SEGMENT_BAD *problem says what is wrong.
SegmentParse parseFrame(int linkType, const unsigned char *frame, uint32_t captured,
                        uint32_t length, TcpSegment *segment, const char **problem);
