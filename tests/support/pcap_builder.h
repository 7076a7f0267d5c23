// Test support: packet capture files (pcap, written with libpcap) of TCP conversations as
// tcpdump and others would have captured them, on each link type, over IPv4 or IPv6, and
// the conversions and merges of editcap and mergecap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/frames.h"
#include "support/harness.h"

// The link layer in front of each IP packet, and the link type of the file:
//   ethernet  Ethernet II (DLT_EN10MB)
//   vlan      Ethernet with one 802.1Q tag (TPID 0x8100, VLAN 100)
//   qinq      Ethernet with two tags: outer 0x88a8 (VLAN 200), inner 0x8100 (VLAN 100)
//   cooked    Linux cooked capture v1 (DLT_LINUX_SLL, 16 bytes)
//   cooked2   Linux cooked capture v2 (DLT_LINUX_SLL2, 20 bytes)
//   raw       the IP packet alone (DLT_RAW, LINKTYPE_RAW in the file)
//   loopback  BSD loopback (DLT_NULL): the address family in 4 bytes of the host's order,
//             2 for IPv4 and 30 for IPv6, a value that tcpdump and tshark read on any host
enum class Link { ethernet, vlan, qinq, cooked, cooked2, raw, loopback };

// The resolution of the time stamps in the file; the times given are microseconds.
enum class Precision { micro, nano };

// An IPv4 ("10.0.0.1") or IPv6 ("fd00::1") address and a TCP port.
struct Endpoint {
    std::string address;
    uint16_t port;
};

// Collects frames and writes them as one pcap file. The settings apply to the frames
// appended after they are made; the IPv4 identification counts up from 1 in each builder.
class PcapBuilder {
   public:
    explicit PcapBuilder(Link link, Precision precision = Precision::micro);

    // One TCP segment in a frame of the builder's link: the link header, an IPv4 header
    // (checksum, DF, TTL 64) or an IPv6 header (hop limit 64), a TCP header of 20 bytes
    // (window 65535, checksum over the pseudo-header) and the payload. Both addresses must
    // be of one family; a bad address throws std::invalid_argument. A frame longer than
    // the snap length is cut to it, its original length kept.
    PcapBuilder &segment(const Endpoint &from, const Endpoint &to, uint32_t seq, uint32_t ack,
                         uint8_t flags, const Bytes &payload, uint64_t timeMicros);
    // A frame of exactly these bytes whose original length on the wire was
    // `originalLength` (0: the size of `bytes`), for truncated and cut frames.
    PcapBuilder &frame(const Bytes &bytes, uint64_t timeMicros, uint32_t originalLength = 0);

    // IPv6 segments carry a hop-by-hop and a destination options header (8 bytes each,
    // padding only) between the IPv6 header and TCP.
    PcapBuilder &ipv6ExtensionHeaders(bool on);
    // The header length field of IPv4 (in 4-byte words, 0..15) holds `words` whatever the
    // header's size; -1 for the true one. The checksum covers the field as written.
    PcapBuilder &ipv4HeaderLength(int words);
    // The data offset field of TCP (in 4-byte words, 0..15) holds `words`; -1 for the true
    // one (5). The checksum covers the field as written.
    PcapBuilder &tcpDataOffset(int words);
    // The snap length of the file header (262144 unless set; the file takes the last one
    // set); the segments appended after it are cut to it.
    PcapBuilder &snapLength(uint32_t bytes);
    // The link type field of the file header holds `linkType` instead of the link's own,
    // as systems that number raw IP 14 write it (0: the link's own).
    PcapBuilder &fileLinkType(uint32_t linkType);

    size_t frameCount() const { return frames_.size(); }
    // Writes the file; false when it cannot be opened or written.
    bool write(const std::string &path) const;

   private:
    struct StoredFrame {
        uint64_t timeMicros;
        uint32_t originalLength;
        Bytes bytes;  // what was captured
    };
    Bytes linkHeader(bool ipv6, const Bytes &source, const Bytes &destination) const;

    Link link_;
    Precision precision_;
    bool ipv6Extensions_ = false;
    int ipv4HeaderLength_ = -1;
    int tcpDataOffset_ = -1;
    uint32_t snapLength_ = 262144;
    uint32_t fileLinkType_ = 0;
    uint16_t ipv4Id_ = 1;
    std::vector<StoredFrame> frames_;
};

// A TCP connection between a client and a server whose segments go into a builder. Each
// side's SYN takes its initial sequence number and its data starts at the next, with or
// without the handshake in the file (a capture begun on an open connection); every segment
// but the first SYN acknowledges everything the other side sent so far.
class TcpConversation {
   public:
    TcpConversation(PcapBuilder &builder, Endpoint client, Endpoint server, uint32_t clientIsn,
                    uint32_t serverIsn);

    // SYN, SYN-ACK and ACK, all at `timeMicros`.
    TcpConversation &handshake(uint64_t timeMicros);
    // One segment of data (PSH, ACK) that moves the sender's sequence number on.
    TcpConversation &send(bool fromClient, const Bytes &payload, uint64_t timeMicros);
    // One segment of data (PSH, ACK) at byte `offset` of the sender's stream (0 is its
    // first byte after the SYN), the counters left as they are: for reordered, repeated,
    // overlapping and missing segments.
    TcpConversation &segmentAt(bool fromClient, uint32_t offset, const Bytes &payload,
                               uint64_t timeMicros);
    // A bare ACK.
    TcpConversation &ack(bool fromClient, uint64_t timeMicros);
    // FIN, ACK; the FIN takes one sequence number.
    TcpConversation &fin(bool fromClient, uint64_t timeMicros);
    // RST, ACK.
    TcpConversation &rst(bool fromClient, uint64_t timeMicros);

    // The sequence number of each side's next byte.
    uint32_t clientNext() const { return clientNext_; }
    uint32_t serverNext() const { return serverNext_; }

   private:
    void put(bool fromClient, uint32_t seq, uint8_t flags, const Bytes &payload,
             uint64_t timeMicros);

    PcapBuilder &builder_;
    Endpoint client_, server_;
    uint32_t clientIsn_, serverIsn_;
    uint32_t clientNext_, serverNext_;
};

// editcap -F `format` (pcapng, nsecpcap, pcap, ...) from `from` into `to`; true when it
// ends with status 0.
bool convertCapture(const std::string &from, const std::string &to, const std::string &format);
// mergecap -w `to` of the inputs, merged by time (pcapng unless `format` names another,
// as with -F pcap); true when it ends with status 0.
bool mergeCaptures(const std::vector<std::string> &inputs, const std::string &to,
                   const std::string &format = "");
