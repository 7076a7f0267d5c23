// Writes the seed inputs of the fuzz targets into a corpus folder (fuzz/corpus): a short
// Quorvane session (identification, opens, line settings, buffer sizes, windows, data
// both ways, events, a second module, closes) as receives of both streams, as a capture
// file written with the program's capture codec, and a few command lines; a short TCP
// conversation as packet captures written with libpcap, and its frames one by one on
// every link type the program reads.
//
//   make_seeds CORPUS_FOLDER
#include <pcap/pcap.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/frames.h"
#include "capture/records.h"
#include "link_types.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::vector<std::string> CLIENT = {
    "fb 01",
    "b2 0a 00",
    "b2 28 00 10 08 b0 00 00 00 00 00 00",
    "b2 14",
    "b2 2a 00 0f 3c",
    "a2 04 00",
    "82 0d 68 65 6c 6c 6f 20 77 6f 72 6c 64 0d 0a",
    "82 06 61 64 6d 69 6e 0d",
    "f1 b1 0a 00",
    "b1 14",
    "a1 01 00",
    "31 41 54 5a 0d",
    "f8 14 b4 0a 00",
    "94 00 05 61 62 63 64 65",
    "f0 b2 0a 03",
    "f1 b1 0a 03",
};
const std::vector<std::string> SERVER = {
    "fc 01 00 14 01 02 03 04 01 00 02 05 51 56 2d 31 36 20 54 53",
    "b2 0b 00 00 00 02",
    "b2 15 04 00 04 00",
    "a2 00 0d",
    "82 07 6c 6f 67 69 6e 3a 20",
    "a2 00 13",
    "c2 b0 00 01",
    "f1 b1 0b 00 00 00 11",
    "b1 15 02 00 02 00",
    "a1 00 04",
    "21 4f 4b 0d",
    "f0 b2 0b 03 00 00 02",
    "f1 b1 0b 03 00 00 11",
};

// Packets that carry text from the network and the rarer bodies, for the JSON output.
std::string repeated(const char *hex, int count) {
    std::string s;
    for (int i = 0; i < count; i++)
        s += std::string(i > 0 ? " " : "") + hex;
    return s;
}
const std::vector<std::string> TEXT_CLIENT = {
    "fd 01 02 00 00 00 00 00 12 34 00 04 " + repeated("7f", 128),
    "fe 00 00 03 00 22 5c",
    "ff 06 00 0a 22 5c 7f ff",
    "b2 2e 11 13 16 91 93",
    "b2 3f ff",
};
const std::vector<std::string> TEXT_SERVER = {
    "fc 01 00 1a 01 02 03 04 01 02 03 04 48 75 62 20 22 38 22 20 5c 01 e9 00 78 78",
    "fc 02 00 0c 00 10 00 02 00 00 ff ff",
    "b2 17 01 02 00 01 c2 00 00 00 00 1c 20 00 00 00 00 03 81 02 " + repeated("00", 12),
    "c2 ff ff ff",
    "f8 3f fb 07",
};
const std::vector<std::string> ERROR_CLIENT = {"00 41", "d0 01 02", "00 42"};

const std::vector<std::vector<std::string>> COMMAND_LINES = {
    {"-pcd", "-x", "-t", "ar", "ts1"},
    {"-D", "1600:30", "-T", "60", "-T", "10:20", "-N", "3:5", "-i", "f"},
    {"-s", "3,10", "-o", "cap", "-P", "0:15", "-P", "17", "host", "771"},
    {"-S", "56K", "-H", "40", "-d", "-l", "7710", "-1", "-m", "srv"},
    {"-r", "+raw", "-w", "w", "-e", "name", "-c", "-a", "out", "-I", "in"},
    {"-f", "-q", "-v", "-b", "-n", "-B", "--", "-server"},
    {"-D", "06010000:302359", "-D", "2300:0100", "-tadrs", "-p", "acdefgikmnrsw", "x"},
    {"-j", "-x", "-m", "-p", "a", "-t", "s", "-i", "f"},
    {"-M", "[::1]:9771", "-a", "cap", "-s", "168,0", "-G", "3600", "ts1"},
    {"-M", "127.0.0.1:9771", "-E", "eth1", "-F", "tcp port 771"},
};

// "b2 0a 00" to its bytes.
Bytes hexBytes(const std::string &hex) {
    Bytes bytes;
    for (size_t at = 0; at + 1 < hex.size();) {
        if (hex[at] == ' ') {
            at++;
            continue;
        }
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
        at += 2;
    }
    return bytes;
}

// Both streams interleaved, each packet cut into receives of at most `cut` bytes; the
// first byte holds the settings of the connection.
Bytes receives(unsigned char settings, const std::vector<std::string> &client,
               const std::vector<std::string> &server, size_t cut) {
    Bytes out = {settings};
    const struct {
        unsigned char flag;
        const std::vector<std::string> *packets;
    } streams[] = {{0x00, &client}, {0x80, &server}};
    for (size_t i = 0; i < client.size() || i < server.size(); i++) {
        for (const auto &stream : streams) {
            if (i >= stream.packets->size())
                continue;
            Bytes data = hexBytes((*stream.packets)[i]);
            for (size_t at = 0; at < data.size(); at += cut) {
                size_t piece = data.size() - at < cut ? data.size() - at : cut;
                out.push_back(static_cast<unsigned char>(stream.flag | piece));
                out.insert(out.end(), data.begin() + static_cast<long>(at),
                           data.begin() + static_cast<long>(at + piece));
            }
        }
    }
    return out;
}

void header(Bytes *out, uint32_t seconds, unsigned milliseconds) {
    unsigned char bytes[HEADER_SIZE];
    encodeHeader(bytes, seconds, milliseconds);
    out->insert(out->end(), bytes, bytes + HEADER_SIZE);
}

void record(Bytes *out, int code, uint32_t clock, const Bytes &payload = {}) {
    size_t at = out->size();
    out->resize(at + SIZED_HEAD_SIZE + payload.size());
    int n = encodeRecord(out->data() + at, code, clock, payload.data(),
                         static_cast<int>(payload.size()));
    out->resize(at + static_cast<size_t>(n));
}

Bytes text(const char *s) {
    return Bytes(s, s + strlen(s));
}

// The session as a capture file, with a second session whose header gives `milliseconds`.
Bytes capture(unsigned milliseconds) {
    Bytes out;
    header(&out, 1000000000, 250);
    record(&out, REC_STATUS, 0, text("Created by qvtrace"));
    record(&out, REC_RESET, 1);
    uint32_t clock = 10;
    for (size_t i = 0; i < CLIENT.size() && i < SERVER.size(); i++) {
        record(&out, REC_CLIENT_DATA, clock, hexBytes(CLIENT[i]));
        record(&out, REC_SERVER_DATA, clock + 3, hexBytes(SERVER[i]));
        clock += 20;
    }
    record(&out, REC_ERROR, clock, text("Client(3) Data window violation"));
    record(&out, REC_ERROR_LOG, clock + 1, text("Error: earlier"));
    header(&out, 1000000100, milliseconds);
    record(&out, REC_RESET, 5);
    record(&out, REC_CLIENT_DATA, 9, hexBytes("93 00 03 61 62 63 f3 a3 00 10"));
    return out;
}

std::string corpus;

void write(const std::string &folder, const std::string &name, const Bytes &data) {
    std::string dir = corpus + "/" + folder;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "make_seeds: cannot create %s: %s\n", dir.c_str(), strerror(errno));
        exit(1);
    }
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fprintf(stderr, "make_seeds: cannot write %s: %s\n", path.c_str(), strerror(errno));
        exit(1);
    }
}

// A TCP conversation between a port daemon and a terminal server on the protocol's port:
// the handshake, an open of port 5 and data both ways, the close.
struct SegmentSeed {
    bool fromClient;
    uint8_t flags;
    const char *payload;
};
const std::vector<SegmentSeed> CONVERSATION = {
    {true, TCP_SYN, ""},
    {false, TCP_SYN | TCP_ACK, ""},
    {true, TCP_ACK, ""},
    {true, TCP_PSH | TCP_ACK, "b5 0a 00"},
    {false, TCP_PSH | TCP_ACK, "b5 0b 00 00 00 05"},
    {true, TCP_PSH | TCP_ACK, "95 00 03 41 41 41"},
    {false, TCP_PSH | TCP_ACK, "85 02 4f 4b"},
    {true, TCP_FIN | TCP_ACK, ""},
    {false, TCP_FIN | TCP_ACK, ""},
    {true, TCP_ACK, ""},
};

// The link layer in front of the IP packet: Ethernet (bare, with one 802.1Q tag, with an
// 802.1ad and an 802.1Q tag), Linux cooked v1 and v2, none, BSD loopback with the family
// in little-endian (DLT_NULL) and in big-endian order (DLT_LOOP).
enum class Link { ethernet, vlan, qinq, cooked, cooked2, raw, null, loop };

struct FrameSettings {
    Link link = Link::ethernet;
    bool six = false;
    bool extensions = false;  // IPv6 hop-by-hop and destination options in front of TCP
};

void put16(Bytes *out, unsigned v) {
    out->push_back(static_cast<unsigned char>(v >> 8));
    out->push_back(static_cast<unsigned char>(v));
}

void put32(Bytes *out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

void put32Little(Bytes *out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void append(Bytes *out, const Bytes &more) {
    out->insert(out->end(), more.begin(), more.end());
}

// The 16-bit words of `bytes` added to `sum`, for the Internet checksum.
uint32_t addWords(const Bytes &bytes, uint32_t sum = 0) {
    for (size_t i = 0; i < bytes.size(); i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
    return sum;
}

void putChecksum(Bytes *out, size_t at, uint32_t sum) {
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    (*out)[at] = static_cast<unsigned char>(~sum >> 8);
    (*out)[at + 1] = static_cast<unsigned char>(~sum);
}

Bytes address(bool six, bool client) {
    unsigned char last = client ? 1 : 2;
    if (!six)
        return {10, 0, 0, last};
    Bytes a(16, 0);
    a[0] = 0xfd;
    a[15] = last;
    return a;
}

// The IP packet of one segment: a TCP header of 20 bytes and the payload behind an IPv4
// header or an IPv6 header, with its checksums.
Bytes ipPacket(const FrameSettings &settings, const SegmentSeed &s, uint32_t seq, uint32_t ack) {
    Bytes source = address(settings.six, s.fromClient);
    Bytes destination = address(settings.six, !s.fromClient);
    Bytes tcp;
    put16(&tcp, s.fromClient ? 40001 : 771);
    put16(&tcp, s.fromClient ? 771 : 40001);
    put32(&tcp, seq);
    put32(&tcp, (s.flags & TCP_ACK) ? ack : 0);
    tcp.push_back(0x50);
    tcp.push_back(s.flags);
    put16(&tcp, 0xffff);
    put32(&tcp, 0);  // the checksum and the urgent pointer
    append(&tcp, hexBytes(s.payload));
    // The pseudo-header: both addresses, the protocol and the TCP length.
    uint32_t pseudo = addWords(destination, addWords(source)) + 6 + tcp.size();
    putChecksum(&tcp, 16, addWords(tcp, pseudo));
    Bytes ip;
    if (!settings.six) {
        ip = {0x45, 0x00};
        put16(&ip, static_cast<unsigned>(20 + tcp.size()));
        put16(&ip, 1);
        put16(&ip, 0x4000);  // don't fragment
        ip.push_back(64);
        ip.push_back(6);
        put16(&ip, 0);
        append(&ip, source);
        append(&ip, destination);
        putChecksum(&ip, 10, addWords(ip));
    } else {
        Bytes options;
        if (settings.extensions)  // two option headers of padding only
            options = {60, 0, 1, 4, 0, 0, 0, 0, 6, 0, 1, 4, 0, 0, 0, 0};
        ip = {0x60, 0, 0, 0};
        put16(&ip, static_cast<unsigned>(options.size() + tcp.size()));
        ip.push_back(settings.extensions ? 0 : 6);
        ip.push_back(64);
        append(&ip, source);
        append(&ip, destination);
        append(&ip, options);
    }
    append(&ip, tcp);
    return ip;
}

// The frame of one segment on the link.
Bytes frameOf(const FrameSettings &settings, const SegmentSeed &s, uint32_t seq, uint32_t ack) {
    unsigned type = settings.six ? 0x86dd : 0x0800;
    Bytes sender = {0x02, 0, 0, 0, 0, static_cast<unsigned char>(s.fromClient ? 1 : 2)};
    Bytes receiver = {0x02, 0, 0, 0, 0, static_cast<unsigned char>(s.fromClient ? 2 : 1)};
    Bytes frame;
    switch (settings.link) {
        case Link::ethernet:
        case Link::vlan:
        case Link::qinq:
            frame = receiver;
            append(&frame, sender);
            if (settings.link == Link::qinq) {
                put16(&frame, 0x88a8);
                put16(&frame, 200);
            }
            if (settings.link != Link::ethernet) {
                put16(&frame, 0x8100);
                put16(&frame, 100);
            }
            put16(&frame, type);
            break;
        case Link::cooked:
            // Sent by this host or to it, an Ethernet device, its address, the type.
            put16(&frame, s.fromClient ? 4 : 0);
            put16(&frame, 1);
            put16(&frame, 6);
            append(&frame, sender);
            put16(&frame, 0);
            put16(&frame, type);
            break;
        case Link::cooked2:
            // The type, reserved, the interface index, the device, the packet type, the
            // address.
            put16(&frame, type);
            put16(&frame, 0);
            put32(&frame, 2);
            put16(&frame, 1);
            frame.push_back(s.fromClient ? 4 : 0);
            frame.push_back(6);
            append(&frame, sender);
            put16(&frame, 0);
            break;
        case Link::raw:
            break;
        case Link::null:
            put32Little(&frame, settings.six ? 30 : 2);
            break;
        case Link::loop:
            put32(&frame, settings.six ? 30 : 2);
            break;
    }
    append(&frame, ipPacket(settings, s, seq, ack));
    return frame;
}

// The frames of the conversation, each segment's numbers following the bytes before it.
std::vector<Bytes> conversationFrames(const FrameSettings &settings) {
    uint32_t next[2] = {1000, 5000};  // the client's and the server's
    std::vector<Bytes> frames;
    for (const SegmentSeed &s : CONVERSATION) {
        int own = s.fromClient ? 0 : 1;
        frames.push_back(frameOf(settings, s, next[own], next[1 - own]));
        next[own] += static_cast<uint32_t>(hexBytes(s.payload).size());
        if (s.flags & (TCP_SYN | TCP_FIN))
            next[own]++;
    }
    return frames;
}

constexpr uint32_t SNAP_LENGTH = 262144;
constexpr long FIRST_FRAME_SECONDS = 1000000000;
constexpr long FRAME_STEP_MICROS = 1500;

int linkTypeOf(Link link) {
    switch (link) {
        case Link::cooked:
            return DLT_LINUX_SLL;
        case Link::cooked2:
            return DLT_LINUX_SLL2;
        case Link::raw:
            return DLT_RAW;
        case Link::null:
            return DLT_NULL;
        case Link::loop:
            return DLT_LOOP;
        default:
            return DLT_EN10MB;
    }
}

[[noreturn]] void failed(const char *what) {
    fprintf(stderr, "make_seeds: %s\n", what);
    exit(1);
}

// The conversation as a pcap file, written by libpcap into memory.
Bytes pcapFile(const FrameSettings &settings) {
    char *data = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&data, &size);
    pcap_t *dead = pcap_open_dead(linkTypeOf(settings.link), SNAP_LENGTH);
    pcap_dumper_t *dumper =
        memory != nullptr && dead != nullptr ? pcap_dump_fopen(dead, memory) : nullptr;
    if (dumper == nullptr)
        failed("cannot write a pcap file");
    long micros = 0;
    for (const Bytes &frame : conversationFrames(settings)) {
        pcap_pkthdr header = {};
        header.ts.tv_sec = FIRST_FRAME_SECONDS + micros / 1000000;
        header.ts.tv_usec = micros % 1000000;
        header.caplen = header.len = static_cast<uint32_t>(frame.size());
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame.data());
        micros += FRAME_STEP_MICROS;
    }
    if (pcap_dump_flush(dumper) != 0)
        failed("cannot write a pcap file");
    pcap_dump_close(dumper);  // closes the memory stream
    pcap_close(dead);
    Bytes file(data, data + size);
    free(data);
    return file;
}

// An input of the frames target: the index of the link type in its table, the length of
// the frame on the wire (two bytes, big-endian), the captured bytes.
Bytes frameInput(int linkType, const Bytes &frame, size_t wireLength) {
    size_t index = 0;
    while (index < FUZZ_LINK_TYPE_COUNT && FUZZ_LINK_TYPES[index] != linkType)
        index++;
    Bytes input = {static_cast<unsigned char>(index)};
    put16(&input, static_cast<unsigned>(wireLength));
    append(&input, frame);
    return input;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds CORPUS_FOLDER\n");
        return 2;
    }
    corpus = argv[1];
    if (mkdir(corpus.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "make_seeds: cannot create %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    write("stream", "session-whole", receives(0x03, CLIENT, SERVER, 127));
    write("stream", "session-cut", receives(0x01, CLIENT, SERVER, 2));
    write("stream", "session-unchecked", receives(0x08, CLIENT, SERVER, 5));
    // 4200 bytes: an excessive count.
    std::string longData = "90 10 68 " + repeated("41", 0x1068);
    write("stream", "excessive-count", receives(0x02, {longData, "a0 00 10"}, {"fb 02"}, 100));
    // Bit 7 of the settings byte: the pcapng export as well.
    write("stream", "session-pcapng", receives(0x83, CLIENT, SERVER, 127));
    write("stream", "decode-error-pcapng", receives(0x80, ERROR_CLIENT, {"fb 01"}, 5));
    write("json", "session-hex", receives(0x01, CLIENT, SERVER, 127));
    write("json", "session-slow-link", receives(0x43, CLIENT, SERVER, 7));
    write("json", "session-fast", receives(0x05, CLIENT, SERVER, 64));
    write("json", "network-text", receives(0x01, TEXT_CLIENT, TEXT_SERVER, 127));
    write("json", "decode-error", receives(0x00, ERROR_CLIENT, {"fb 01"}, 127));
    // A capture file replayed for its JSON lines; one whose second header has a start
    // time of 65461 milliseconds.
    write("json", "session.cap", capture(0));
    write("json", "milliseconds.cap", capture(65461));
    write("reader", "session.cap", capture(0));
    Bytes session = capture(0);
    write("reader", "header-only.cap", Bytes(session.begin(), session.begin() + HEADER_SIZE));
    // The conversation in packet captures on the link types most seen.
    write("pcap", "ethernet-ipv4.pcap", pcapFile({Link::ethernet, false, false}));
    write("pcap", "ethernet-ipv6.pcap", pcapFile({Link::ethernet, true, false}));
    write("pcap", "vlan.pcap", pcapFile({Link::vlan, false, false}));
    write("pcap", "cooked.pcap", pcapFile({Link::cooked, false, false}));
    write("pcap", "loopback-ipv6.pcap", pcapFile({Link::null, true, false}));
    // The frame of the Open Request on every link type the parser reads, one cut by the
    // snap length and one of a link type that it does not read.
    const struct {
        const char *name;
        int linkType;
        FrameSettings settings;
    } frameSeeds[] = {
        {"ethernet-ipv4", DLT_EN10MB, {Link::ethernet, false, false}},
        {"ethernet-ipv6-options", DLT_EN10MB, {Link::ethernet, true, true}},
        {"vlan-ipv4", DLT_EN10MB, {Link::vlan, false, false}},
        {"qinq-ipv6", DLT_EN10MB, {Link::qinq, true, false}},
        {"cooked-ipv4", DLT_LINUX_SLL, {Link::cooked, false, false}},
        {"cooked2-ipv6", DLT_LINUX_SLL2, {Link::cooked2, true, false}},
        {"raw-ipv4", DLT_RAW, {Link::raw, false, false}},
        {"raw-other-ipv6", 14, {Link::raw, true, false}},
        {"ipv4", DLT_IPV4, {Link::raw, false, false}},
        {"ipv6-options", DLT_IPV6, {Link::raw, true, true}},
        {"null-ipv4", DLT_NULL, {Link::null, false, false}},
        {"loop-ipv6", DLT_LOOP, {Link::loop, true, false}},
        {"unknown-link", FUZZ_UNKNOWN_LINK_TYPE, {Link::ethernet, false, false}},
    };
    const size_t openRequest = 3;
    for (const auto &seed : frameSeeds) {
        Bytes frame = conversationFrames(seed.settings)[openRequest];
        write("frames", seed.name, frameInput(seed.linkType, frame, frame.size()));
    }
    Bytes whole = conversationFrames({Link::ethernet, false, false})[openRequest];
    write("frames", "ethernet-cut",
          frameInput(DLT_EN10MB, Bytes(whole.begin(), whole.begin() + 40), whole.size()));
    // Requests to the metrics server: each answer it gives, and one cut short.
    static const struct {
        const char *name;
        const char *text;
    } requests[] = {
        {"metrics", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9771\r\nAccept: */*\r\n\r\n"},
        {"metrics-query", "GET /metrics?name=x HTTP/1.0\n\n"},
        {"other-path", "GET /other HTTP/1.1\r\n\r\n"},
        {"other-method", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"no-request-line", "\r\n\r\n"},
        {"cut-short", "GET /metrics HTTP/1.1\r\nHost: 127"},
    };
    for (const auto &request : requests)
        write("metrics", request.name, Bytes(request.text, request.text + strlen(request.text)));
    for (size_t i = 0; i < COMMAND_LINES.size(); i++) {
        Bytes line;
        for (size_t a = 0; a < COMMAND_LINES[i].size(); a++) {
            if (a > 0)
                line.push_back(0);
            line.insert(line.end(), COMMAND_LINES[i][a].begin(), COMMAND_LINES[i][a].end());
        }
        write("cmdline", "line" + std::to_string(i), line);
    }
    return 0;
}
