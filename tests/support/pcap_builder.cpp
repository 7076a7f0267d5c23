// Test support: pcap files of TCP conversations written with libpcap, and editcap and
// mergecap run on them.
#include "support/pcap_builder.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/tshark.h"

namespace {

constexpr uint16_t ETHERTYPE_IPV4 = 0x0800, ETHERTYPE_IPV6 = 0x86dd;
constexpr uint16_t TPID_CUSTOMER = 0x8100, TPID_SERVICE = 0x88a8;
constexpr uint16_t VLAN_INNER = 100, VLAN_OUTER = 200;
constexpr uint16_t ARPHRD_ETHERNET = 1;
constexpr uint8_t PROTOCOL_TCP = 6, NEXT_HOP_BY_HOP = 0, NEXT_DESTINATION_OPTIONS = 60;
// DLT_NULL's families: the BSDs agree on 2 for IPv4 but not on IPv6; tcpdump and tshark
// take 30 (the Darwin value) as IPv6 on every host, Linux's 10 on none.
constexpr uint32_t LOOPBACK_INET = 2, LOOPBACK_INET6 = 30;

void put16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void put32(Bytes &out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

void set16(Bytes &out, size_t at, uint16_t value) {
    out[at] = static_cast<unsigned char>(value >> 8);
    out[at + 1] = static_cast<unsigned char>(value);
}

void append(Bytes &out, const Bytes &more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The address in network order: 4 bytes for IPv4, 16 for IPv6.
Bytes addressBytes(const std::string &text) {
    bool ipv6 = text.find(':') != std::string::npos;
    Bytes out(ipv6 ? 16 : 4);
    if (inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), out.data()) != 1)
        throw std::invalid_argument("not an IPv4 or IPv6 address: " + text);
    return out;
}

// The one's complement sum of the bytes in 16-bit words, not yet folded.
uint32_t sumOf(const Bytes &bytes, uint32_t sum = 0) {
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t high = bytes[i];
        uint32_t low = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        sum += high << 8 | low;
    }
    return sum;
}

uint16_t checksumOf(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// A locally administered MAC address that ends in the last byte of the IP address, so
// that the two ends read apart in a hex dump.
Bytes macOf(const Bytes &address) {
    return {0x02, 0x00, 0x00, 0x00, 0x00, address.back()};
}

// A hop-by-hop or destination options header of 8 bytes: the next header, the length in
// 8-byte units after the first 8 (0), and a PadN option over the other 6 bytes.
Bytes optionsHeader(uint8_t next) {
    return {next, 0, 1, 4, 0, 0, 0, 0};
}

}  // namespace

PcapBuilder::PcapBuilder(Link link, Precision precision) : link_(link), precision_(precision) {}

PcapBuilder &PcapBuilder::ipv6ExtensionHeaders(bool on) {
    ipv6Extensions_ = on;
    return *this;
}

PcapBuilder &PcapBuilder::ipv4HeaderLength(int words) {
    ipv4HeaderLength_ = words;
    return *this;
}

PcapBuilder &PcapBuilder::tcpDataOffset(int words) {
    tcpDataOffset_ = words;
    return *this;
}

PcapBuilder &PcapBuilder::snapLength(uint32_t bytes) {
    snapLength_ = bytes;
    return *this;
}

PcapBuilder &PcapBuilder::fileLinkType(uint32_t linkType) {
    fileLinkType_ = linkType;
    return *this;
}

Bytes PcapBuilder::linkHeader(bool ipv6, const Bytes &source, const Bytes &destination) const {
    uint16_t ethertype = ipv6 ? ETHERTYPE_IPV6 : ETHERTYPE_IPV4;
    Bytes out;
    switch (link_) {
        case Link::ethernet:
        case Link::vlan:
        case Link::qinq:
            append(out, macOf(destination));
            append(out, macOf(source));
            if (link_ == Link::qinq) {
                put16(out, TPID_SERVICE);
                put16(out, VLAN_OUTER);
            }
            if (link_ != Link::ethernet) {
                put16(out, TPID_CUSTOMER);
                put16(out, VLAN_INNER);
            }
            put16(out, ethertype);
            break;
        case Link::cooked:
            // Packet type 0 (sent to this host), the hardware type, the address length
            // and the source address in 8 bytes, the protocol.
            put16(out, 0);
            put16(out, ARPHRD_ETHERNET);
            put16(out, 6);
            append(out, macOf(source));
            put16(out, 0);
            put16(out, ethertype);
            break;
        case Link::cooked2:
            // The protocol, 2 reserved bytes, the interface index, the hardware type, the
            // packet type, the address length and the source address in 8 bytes.
            put16(out, ethertype);
            put16(out, 0);
            put32(out, 1);
            put16(out, ARPHRD_ETHERNET);
            out.push_back(0);
            out.push_back(6);
            append(out, macOf(source));
            put16(out, 0);
            break;
        case Link::raw:
            break;
        case Link::loopback: {
            uint32_t family = ipv6 ? LOOPBACK_INET6 : LOOPBACK_INET;
            unsigned char host[4];
            memcpy(host, &family, sizeof host);
            out.assign(host, host + sizeof host);
            break;
        }
    }
    return out;
}

PcapBuilder &PcapBuilder::segment(const Endpoint &from, const Endpoint &to, uint32_t seq,
                                  uint32_t ack, uint8_t flags, const Bytes &payload,
                                  uint64_t timeMicros) {
    Bytes source = addressBytes(from.address), destination = addressBytes(to.address);
    if (source.size() != destination.size())
        throw std::invalid_argument("addresses of two families: " + from.address + ", " +
                                    to.address);
    bool ipv6 = source.size() == 16;

    Bytes tcp;
    put16(tcp, from.port);
    put16(tcp, to.port);
    put32(tcp, seq);
    put32(tcp, ack);
    int offset = tcpDataOffset_ >= 0 ? tcpDataOffset_ : 5;
    tcp.push_back(static_cast<unsigned char>((offset & 0x0f) << 4));
    tcp.push_back(flags);
    put16(tcp, 65535);  // window
    put16(tcp, 0);      // checksum, set below
    put16(tcp, 0);      // urgent pointer
    append(tcp, payload);
    // The pseudo-header: both addresses, the protocol and the TCP length (in 32 bits for
    // IPv6, where the protocol is the last byte of another 32).
    Bytes pseudo = source;
    append(pseudo, destination);
    if (ipv6) {
        put32(pseudo, static_cast<uint32_t>(tcp.size()));
        put32(pseudo, PROTOCOL_TCP);
    } else {
        put16(pseudo, PROTOCOL_TCP);
        put16(pseudo, static_cast<uint16_t>(tcp.size()));
    }
    set16(tcp, 16, checksumOf(sumOf(tcp, sumOf(pseudo))));

    Bytes ip;
    if (ipv6) {
        Bytes extensions;
        if (ipv6Extensions_) {
            extensions = optionsHeader(NEXT_DESTINATION_OPTIONS);
            append(extensions, optionsHeader(PROTOCOL_TCP));
        }
        put32(ip, 0x60000000);  // version 6, traffic class and flow label 0
        put16(ip, static_cast<uint16_t>(extensions.size() + tcp.size()));
        ip.push_back(ipv6Extensions_ ? NEXT_HOP_BY_HOP : PROTOCOL_TCP);
        ip.push_back(64);  // hop limit
        append(ip, source);
        append(ip, destination);
        append(ip, extensions);
    } else {
        int words = ipv4HeaderLength_ >= 0 ? ipv4HeaderLength_ : 5;
        ip.push_back(static_cast<unsigned char>(0x40 | (words & 0x0f)));
        ip.push_back(0);  // type of service
        put16(ip, static_cast<uint16_t>(20 + tcp.size()));
        put16(ip, ipv4Id_++);
        put16(ip, 0x4000);  // don't fragment, offset 0
        ip.push_back(64);   // time to live
        ip.push_back(PROTOCOL_TCP);
        put16(ip, 0);  // checksum, set below
        append(ip, source);
        append(ip, destination);
        set16(ip, 10, checksumOf(sumOf(ip)));
    }

    Bytes bytes = linkHeader(ipv6, source, destination);
    append(bytes, ip);
    append(bytes, tcp);
    auto length = static_cast<uint32_t>(bytes.size());
    if (bytes.size() > snapLength_)
        bytes.resize(snapLength_);
    return frame(bytes, timeMicros, length);
}

PcapBuilder &PcapBuilder::frame(const Bytes &bytes, uint64_t timeMicros, uint32_t originalLength) {
    frames_.push_back(StoredFrame{
        timeMicros, originalLength != 0 ? originalLength : static_cast<uint32_t>(bytes.size()),
        bytes});
    return *this;
}

bool PcapBuilder::write(const std::string &path) const {
    int linkType = DLT_EN10MB;
    switch (link_) {
        case Link::ethernet:
        case Link::vlan:
        case Link::qinq:
            linkType = DLT_EN10MB;
            break;
        case Link::cooked:
            linkType = DLT_LINUX_SLL;
            break;
        case Link::cooked2:
            linkType = DLT_LINUX_SLL2;
            break;
        case Link::raw:
            linkType = DLT_RAW;
            break;
        case Link::loopback:
            linkType = DLT_NULL;
            break;
    }
    bool nano = precision_ == Precision::nano;
    pcap_t *dead = pcap_open_dead_with_tstamp_precision(
        linkType, static_cast<int>(snapLength_),
        nano ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
    if (dead == nullptr)
        return false;
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) {
        pcap_close(dead);
        return false;
    }
    for (const StoredFrame &f : frames_) {
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(f.timeMicros / 1000000);
        // A file of nanoseconds keeps them in the field of the microseconds.
        uint64_t fraction = f.timeMicros % 1000000;
        header.ts.tv_usec = static_cast<suseconds_t>(nano ? fraction * 1000 : fraction);
        header.caplen = static_cast<bpf_u_int32>(f.bytes.size());
        header.len = f.originalLength;
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, f.bytes.data());
    }
    // pcap_dump says nothing of a failed write; the flush does.
    bool written = pcap_dump_flush(dumper) == 0;
    pcap_dump_close(dumper);
    pcap_close(dead);
    if (written && fileLinkType_ != 0) {
        // The file header's last field, in the byte order of the host that wrote it.
        FILE *file = fopen(path.c_str(), "r+b");
        written = file != nullptr && fseek(file, 20, SEEK_SET) == 0 &&
                  fwrite(&fileLinkType_, sizeof fileLinkType_, 1, file) == 1;
        if (file != nullptr)
            written = fclose(file) == 0 && written;
    }
    return written;
}

TcpConversation::TcpConversation(PcapBuilder &builder, Endpoint client, Endpoint server,
                                 uint32_t clientIsn, uint32_t serverIsn)
    : builder_(builder),
      client_(std::move(client)),
      server_(std::move(server)),
      clientIsn_(clientIsn),
      serverIsn_(serverIsn),
      clientNext_(clientIsn + 1),
      serverNext_(serverIsn + 1) {}

void TcpConversation::put(bool fromClient, uint32_t seq, uint8_t flags, const Bytes &payload,
                          uint64_t timeMicros) {
    builder_.segment(fromClient ? client_ : server_, fromClient ? server_ : client_, seq,
                     fromClient ? serverNext_ : clientNext_, flags, payload, timeMicros);
}

TcpConversation &TcpConversation::handshake(uint64_t timeMicros) {
    builder_.segment(client_, server_, clientIsn_, 0, TCP_SYN, {}, timeMicros);
    put(false, serverIsn_, TCP_SYN | TCP_ACK, {}, timeMicros);
    put(true, clientNext_, TCP_ACK, {}, timeMicros);
    return *this;
}

TcpConversation &TcpConversation::send(bool fromClient, const Bytes &payload, uint64_t timeMicros) {
    uint32_t &next = fromClient ? clientNext_ : serverNext_;
    put(fromClient, next, TCP_PSH | TCP_ACK, payload, timeMicros);
    next += static_cast<uint32_t>(payload.size());
    return *this;
}

TcpConversation &TcpConversation::segmentAt(bool fromClient, uint32_t offset, const Bytes &payload,
                                            uint64_t timeMicros) {
    uint32_t first = (fromClient ? clientIsn_ : serverIsn_) + 1;
    put(fromClient, first + offset, TCP_PSH | TCP_ACK, payload, timeMicros);
    return *this;
}

TcpConversation &TcpConversation::ack(bool fromClient, uint64_t timeMicros) {
    put(fromClient, fromClient ? clientNext_ : serverNext_, TCP_ACK, {}, timeMicros);
    return *this;
}

TcpConversation &TcpConversation::fin(bool fromClient, uint64_t timeMicros) {
    uint32_t &next = fromClient ? clientNext_ : serverNext_;
    put(fromClient, next, TCP_FIN | TCP_ACK, {}, timeMicros);
    next += 1;
    return *this;
}

TcpConversation &TcpConversation::rst(bool fromClient, uint64_t timeMicros) {
    put(fromClient, fromClient ? clientNext_ : serverNext_, TCP_RST | TCP_ACK, {}, timeMicros);
    return *this;
}

bool convertCapture(const std::string &from, const std::string &to, const std::string &format) {
    return runPcapTool("editcap", {"-F", format, from, to}).status == 0;
}

bool mergeCaptures(const std::vector<std::string> &inputs, const std::string &to,
                   const std::string &format) {
    std::vector<std::string> args;
    if (!format.empty())
        args.insert(args.end(), {"-F", format});
    args.insert(args.end(), {"-w", to});
    args.insert(args.end(), inputs.begin(), inputs.end());
    return runPcapTool("mergecap", args).status == 0;
}
