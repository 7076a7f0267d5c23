// qvbench: the traffic of the benchmark, played live or written to files.
//
//   qvbench run KIND ROUNDS SERVER_PORT CONNECT_PORT   play both ends through a relay
//   qvbench files KIND ROUNDS CAPTURE PCAP             write the traffic as a capture
//                                                      file and as a pcap of the same bytes
//
// KIND is bulk (data packets of 4096 bytes, 6 one way for 1 the other), small (1 to 8
// data bytes) or ping (one short data packet, answered by a window packet).
//
// The traffic is valid Quorvane and the same on every run: the port daemon opens twelve
// ports, the terminal server answers and gives their buffer sizes, then both sides send
// rounds of data and window packets. A side sends its round r only once it has received
// the peer's round r - lag; the windows each round carries are worked out from that, so
// no window is exceeded, none moves back, and no side waits for the other forever.
//
// "run" listens on 127.0.0.1:SERVER_PORT as the terminal server and connects to
// 127.0.0.1:CONNECT_PORT as the port daemon, plays both ends, checks every byte that
// arrives at either end against the traffic, and prints one figure: MB/s both ways
// (bulk), packets per second (small), or the round trip's median and 99th percentile in
// microseconds (ping). A wrong byte, a lost byte or a hang (60 s) ends it with status 1.
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/records.h"
#include "loopback.h"

namespace {

constexpr int CLIENT_PORTS = 12;      // ports the port daemon writes to
constexpr int SERVER_PORTS = 4;       // ports the terminal server delivers from
constexpr size_t MAX_RECORD = 1600;   // bulk packets are grouped into records up to this size
constexpr int HANG_LIMIT_MS = 60000;  // a run that makes no progress for this long fails

[[noreturn]] void die(const char *what) {
    fprintf(stderr, "qvbench: %s: %s\n", what, errno != 0 ? strerror(errno) : "failed");
    exit(1);
}

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One direction of the traffic: its bytes, where each round ends and where each packet
// ends. Round 0 is the opening (port opens, buffer sizes, the first window).
struct Stream {
    std::vector<unsigned char> bytes;
    std::vector<size_t> roundEnd;
    std::vector<uint32_t> packetEnd;
    int lag = 0;               // round r waits for the peer's round r - lag
    bool packetSends = false;  // one send a packet, as an interactive link sends them
    void packet(std::initializer_list<unsigned char> head) {
        bytes.insert(bytes.end(), head);
        packetEnd.push_back(static_cast<uint32_t>(bytes.size()));
    }
};

struct Traffic {
    Stream client;  // from the port daemon
    Stream server;  // from the terminal server
    std::string kind;
    int rounds = 0;
};

// The deterministic data bytes: a linear congruential sequence.
struct Pattern {
    uint64_t state;
    unsigned char next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned char>(state >> 56);
    }
};

void dataPacket(Stream *s, int port, int count, Pattern *pattern) {
    if (count <= 8) {
        s->bytes.push_back(static_cast<unsigned char>(((count - 1) << 4) | port));
    } else {
        s->bytes.push_back(static_cast<unsigned char>(0x90 | port));
        s->bytes.push_back(static_cast<unsigned char>(count >> 8));
        s->bytes.push_back(static_cast<unsigned char>(count));
    }
    for (int i = 0; i < count; i++)
        s->bytes.push_back(pattern->next());
    s->packetEnd.push_back(static_cast<uint32_t>(s->bytes.size()));
}

void windowPacket(Stream *s, int port, uint64_t sequence) {
    s->packet({static_cast<unsigned char>(0xA0 | port), static_cast<unsigned char>(sequence >> 8),
               static_cast<unsigned char>(sequence)});
}

// Data counts of one round: per client data packet (port, count), per server one.
struct RoundPlan {
    std::vector<std::pair<int, int>> clientData;
    std::vector<std::pair<int, int>> serverData;
};

RoundPlan planRound(const std::string &kind, int r) {
    RoundPlan plan;
    // A port's data over the rounds that its window spans stays within 65535 bytes.
    if (kind == "bulk") {
        for (int p = 0; p < CLIENT_PORTS / 2; p++)
            plan.clientData.push_back({(r % 2) * (CLIENT_PORTS / 2) + p, 4096});
        plan.serverData.push_back({r % SERVER_PORTS, 4096});
    } else if (kind == "small") {
        for (int i = 0; i < 2000; i++)
            plan.clientData.push_back({i % CLIENT_PORTS, 1 + (i * 5 + r) % 8});
        for (int i = 0; i < 400; i++)
            plan.serverData.push_back({i % SERVER_PORTS, 1 + (i * 3 + r) % 8});
    } else {
        plan.clientData.push_back({0, 1 + r % 8});
    }
    return plan;
}

Traffic makeTraffic(const std::string &kind, int rounds) {
    Traffic t;
    t.kind = kind;
    t.rounds = rounds;
    bool ping = kind == "ping";
    int lag = ping ? 0 : 14;
    t.client.lag = ping ? 1 : lag;
    t.server.lag = lag;
    t.client.packetSends = t.server.packetSends = kind != "bulk";

    // Counts first: a window names how far the peer's data may go, rounds ahead.
    std::vector<RoundPlan> plans(static_cast<size_t>(rounds) + 1);
    std::vector<std::vector<uint64_t>> tinThrough(plans.size(),
                                                  std::vector<uint64_t>(CLIENT_PORTS));
    std::vector<std::vector<uint64_t>> rinThrough(plans.size(),
                                                  std::vector<uint64_t>(SERVER_PORTS));
    for (int r = 1; r <= rounds; r++) {
        plans[r] = planRound(kind, r);
        tinThrough[r] = tinThrough[r - 1];
        rinThrough[r] = rinThrough[r - 1];
        for (auto [port, count] : plans[r].clientData)
            tinThrough[r][port] += static_cast<uint64_t>(count);
        for (auto [port, count] : plans[r].serverData)
            rinThrough[r][port] += static_cast<uint64_t>(count);
    }
    auto rinAt = [&](int r, int port) { return rinThrough[std::min(r, rounds)][port]; };

    Pattern clientPattern = {1}, serverPattern = {2};
    for (int p = 0; p < CLIENT_PORTS; p++) {
        auto byte0 = static_cast<unsigned char>(0xB0 | p);
        t.client.packet({byte0, 0x0A, 0x00});  // Open Request
        t.server.packet({byte0, 0x0B, 0x00, 0x00, 0x00, static_cast<unsigned char>(p)});
        t.server.packet({byte0, 0x15, 0xFF, 0xFF, 0xFF, 0xFF});  // Buffer Response
    }
    t.client.roundEnd.push_back(t.client.bytes.size());
    t.server.roundEnd.push_back(t.server.bytes.size());

    for (int r = 1; r <= rounds; r++) {
        for (auto [port, count] : plans[r].clientData)
            dataPacket(&t.client, port, count, &clientPattern);
        for (int p = 0; p < SERVER_PORTS && !ping; p++)
            windowPacket(&t.client, p, rinAt(r + lag, p));
        for (auto [port, count] : plans[r].serverData)
            dataPacket(&t.server, port, count, &serverPattern);
        // The terminal server passes on what it has received: up to round r - lag.
        if (r - t.server.lag >= 1 || ping) {
            for (int p = 0; p < CLIENT_PORTS; p++) {
                uint64_t passed = tinThrough[r - t.server.lag][p];
                if (!ping || p == 0)
                    windowPacket(&t.server, p, passed);
            }
        }
        t.client.roundEnd.push_back(t.client.bytes.size());
        t.server.roundEnd.push_back(t.server.bytes.size());
    }
    return t;
}

// ---- Live run ----

// One end: sends its stream as the peer's progress allows and checks what arrives.
struct Endpoint {
    int fd = -1;
    const Stream *out = nullptr;
    const Stream *in = nullptr;
    bool isServer = false;
    size_t sent = 0, received = 0;
    std::vector<double> roundSent;      // when each round had gone out
    std::vector<double> roundReceived;  // when each of the peer's rounds had arrived
    double done = 0;                    // when the last byte of the peer arrived
};

// How far the end may send: the end of its last round whose wait is met. Peer rounds
// before *inRound have arrived, own rounds before *allowed may go.
size_t sendLimit(const Endpoint &e, size_t *inRound, size_t *allowed) {
    while (*inRound < e.in->roundEnd.size() && e.received >= e.in->roundEnd[*inRound])
        (*inRound)++;
    const std::vector<size_t> &ends = e.out->roundEnd;
    while (*allowed < ends.size()) {
        long r = static_cast<long>(*allowed);
        // The terminal server's data waits for the first window, in the client's round 1.
        long first = e.isServer ? 1 : 0;
        long need = r == 0 ? (e.isServer ? 0 : -1) : std::max(first, r - e.out->lag);
        if (need >= static_cast<long>(*inRound))
            break;
        (*allowed)++;
    }
    return *allowed == 0 ? 0 : ends[*allowed - 1];
}

void playEnd(Endpoint *e) {
    std::vector<unsigned char> buffer(65536);
    size_t inRound = 0, outRound = 0, allowed = 0, outPacket = 0;
    int eagerSends = 0;
    bool shut = false, peerClosed = false;
    double lastProgress = seconds();
    e->roundSent.assign(e->out->roundEnd.size(), 0);
    e->roundReceived.assign(e->in->roundEnd.size(), 0);
    for (;;) {
        size_t limit = sendLimit(*e, &inRound, &allowed);
        if (e->out->packetSends) {
            while (e->out->packetEnd[outPacket] <= e->sent &&
                   outPacket + 1 < e->out->packetEnd.size())
                outPacket++;
            limit = std::min<size_t>(limit, e->out->packetEnd[outPacket]);
        }
        if (e->sent == e->out->bytes.size() && !shut) {
            shutdown(e->fd, SHUT_WR);
            shut = true;
        }
        if (shut && peerClosed)
            return;
        pollfd p = {e->fd,
                    static_cast<short>((peerClosed ? 0 : POLLIN) | (e->sent < limit ? POLLOUT : 0)),
                    0};
        // While sends go through, a few more go before the next look at what arrived.
        int ready;
        if (e->sent < limit && eagerSends > 0) {
            eagerSends--;
            p.revents = POLLOUT;
            ready = 1;
        } else {
            eagerSends = 32;
            ready = poll(&p, 1, 1000);
        }
        if (ready < 0 && errno != EINTR)
            die("poll");
        if (ready <= 0) {
            if ((seconds() - lastProgress) * 1000 > HANG_LIMIT_MS) {
                fprintf(stderr, "qvbench: %s end stalled: sent %zu of %zu, received %zu of %zu\n",
                        e->isServer ? "server" : "client", e->sent, e->out->bytes.size(),
                        e->received, e->in->bytes.size());
                exit(1);
            }
            continue;
        }
        lastProgress = seconds();
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(e->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                die("receive");
            if (n == 0) {
                peerClosed = true;
                if (e->received != e->in->bytes.size()) {
                    fprintf(stderr, "qvbench: %s end: peer closed after %zu of %zu bytes\n",
                            e->isServer ? "server" : "client", e->received, e->in->bytes.size());
                    exit(1);
                }
            } else if (n > 0) {
                size_t count = static_cast<size_t>(n);
                if (e->received + count > e->in->bytes.size() ||
                    memcmp(buffer.data(), e->in->bytes.data() + e->received, count) != 0) {
                    fprintf(stderr, "qvbench: %s end: wrong bytes at offset %zu\n",
                            e->isServer ? "server" : "client", e->received);
                    exit(1);
                }
                e->received += count;
                double now = seconds();
                for (size_t r = inRound;
                     r < e->in->roundEnd.size() && e->received >= e->in->roundEnd[r]; r++)
                    e->roundReceived[r] = now;
                if (e->received == e->in->bytes.size())
                    e->done = now;
            }
        }
        if (e->sent < limit && (p.revents & POLLOUT)) {
            ssize_t n = send(e->fd, e->out->bytes.data() + e->sent, limit - e->sent,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                die("send");
            if (n < 0)
                eagerSends = 0;
            if (n > 0) {
                e->sent += static_cast<size_t>(n);
                double now = seconds();
                while (outRound < e->out->roundEnd.size() && e->sent >= e->out->roundEnd[outRound])
                    e->roundSent[outRound++] = now;
            }
        }
    }
}

int connectRetrying(int port) {
    for (int attempt = 0; attempt < 500; attempt++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connectLoopback(fd, port))
            return fd;
        close(fd);
        usleep(10000);
    }
    die("connect");
}

int run(const Traffic &t, int serverPort, int connectPort) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!bindLoopback(listener, serverPort))
        die("bind");
    if (listen(listener, 1) < 0)
        die("listen");
    Endpoint daemon, terminal;
    daemon.fd = connectRetrying(connectPort);
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1)
        die("no connection to the terminal server");
    terminal.fd = accept(listener, nullptr, nullptr);
    if (terminal.fd < 0)
        die("accept");
    for (int fd : {daemon.fd, terminal.fd})
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    daemon.out = &t.client;
    daemon.in = &t.server;
    terminal.out = &t.server;
    terminal.in = &t.client;
    terminal.isServer = true;

    double start = seconds();
    std::thread serverThread(playEnd, &terminal);
    playEnd(&daemon);
    serverThread.join();
    double took = std::max(daemon.done, terminal.done) - start;
    close(daemon.fd);
    close(terminal.fd);
    close(listener);

    if (t.kind == "bulk") {
        double bytes = static_cast<double>(t.client.bytes.size() + t.server.bytes.size());
        printf("%.1f\n", bytes / took / 1e6);
    } else if (t.kind == "small") {
        double packets = static_cast<double>(t.client.packetEnd.size() + t.server.packetEnd.size());
        printf("%.0f\n", packets / took);
    } else {
        // Round r's trip: from its last byte out to the last byte of its answer in.
        std::vector<double> trips;
        for (size_t r = 1; r < daemon.roundSent.size(); r++)
            trips.push_back((daemon.roundReceived[r] - daemon.roundSent[r]) * 1e6);
        std::sort(trips.begin(), trips.end());
        printf("%.2f %.2f\n", trips[trips.size() / 2], trips[trips.size() * 99 / 100]);
    }
    return 0;
}

// ---- Files ----

void put(std::vector<unsigned char> *out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void putLittle(std::vector<unsigned char> *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Classic pcap: Ethernet, IPv4 and TCP headers in front of each record's bytes.
struct PcapWriter {
    FILE *file = nullptr;
    uint32_t seq[2] = {1000, 5000};  // per direction, client first
    uint16_t ipId = 1;
    std::vector<unsigned char> frame;

    void start() {
        frame.clear();
        putLittle(&frame, 0xa1b2c3d4, 4);
        putLittle(&frame, 2, 2);
        putLittle(&frame, 4, 2);
        putLittle(&frame, 0, 8);
        putLittle(&frame, 262144, 4);
        putLittle(&frame, 1, 4);  // Ethernet
        fwrite(frame.data(), 1, frame.size(), file);
    }
    void segment(bool fromClient, uint32_t seconds, uint32_t micros, const unsigned char *data,
                 size_t length) {
        int d = fromClient ? 0 : 1;
        frame.clear();
        size_t captured = 14 + 20 + 20 + length;
        putLittle(&frame, seconds, 4);
        putLittle(&frame, micros, 4);
        putLittle(&frame, captured, 4);
        putLittle(&frame, captured, 4);
        unsigned char clientMac[6] = {2, 0, 0, 0, 0, 1}, serverMac[6] = {2, 0, 0, 0, 0, 2};
        const unsigned char *dst = fromClient ? serverMac : clientMac;
        const unsigned char *src = fromClient ? clientMac : serverMac;
        frame.insert(frame.end(), dst, dst + 6);
        frame.insert(frame.end(), src, src + 6);
        put(&frame, 0x0800, 2);
        size_t ip = frame.size();
        uint32_t clientIp = 0x0a000001, serverIp = 0x0a000002;
        put(&frame, 0x4500, 2);
        put(&frame, 20 + 20 + length, 2);
        put(&frame, ipId++, 2);
        put(&frame, 0x4000, 2);  // don't fragment
        put(&frame, 0x4006, 2);  // TTL 64, TCP
        put(&frame, 0, 2);       // checksum, below
        put(&frame, fromClient ? clientIp : serverIp, 4);
        put(&frame, fromClient ? serverIp : clientIp, 4);
        uint32_t sum = 0;
        for (size_t i = ip; i < ip + 20; i += 2)
            sum += static_cast<uint32_t>(frame[i] << 8 | frame[i + 1]);
        while (sum > 0xFFFF)
            sum = (sum & 0xFFFF) + (sum >> 16);
        frame[ip + 10] = static_cast<unsigned char>(~sum >> 8);
        frame[ip + 11] = static_cast<unsigned char>(~sum);
        put(&frame, fromClient ? 40001 : 771, 2);
        put(&frame, fromClient ? 771 : 40001, 2);
        put(&frame, seq[d], 4);
        put(&frame, seq[1 - d], 4);
        put(&frame, 0x5018, 2);  // header of 5 words, PSH and ACK
        put(&frame, 65535, 2);
        put(&frame, 0, 4);  // checksum left out, urgent pointer
        seq[d] += static_cast<uint32_t>(length);
        fwrite(frame.data(), 1, frame.size(), file);
        fwrite(data, 1, length, file);
    }
};

// The capture file, encoded by the program's own capture codec.
struct CaptureWriter {
    FILE *file;
    unsigned char head[HEADER_SIZE];
    void start(uint32_t startSeconds) {
        fwrite(head, 1, static_cast<size_t>(encodeHeader(head, startSeconds, 0)), file);
        static const char text[] = "qvbench traffic";
        unsigned char status[SIZED_HEAD_SIZE + sizeof text];
        int n = encodeRecord(status, REC_STATUS, 0, text, sizeof text - 1);
        fwrite(status, 1, static_cast<size_t>(n), file);
        n = encodeRecord(head, REC_RESET, 0, nullptr, 0);
        fwrite(head, 1, static_cast<size_t>(n), file);
    }
    void record(bool fromClient, uint32_t clock, const unsigned char *data, size_t length) {
        int n = encodeRecordHead(head, fromClient ? REC_CLIENT_DATA : REC_SERVER_DATA, clock,
                                 static_cast<int>(length));
        fwrite(head, 1, static_cast<size_t>(n), file);
        fwrite(data, 1, length, file);
    }
};

// Writes one round of a stream as records of whole packets, up to `limit` bytes each (a
// larger packet on its own).
void writeRound(const Stream &s, bool fromClient, size_t from, size_t to, size_t limit,
                size_t *packet, uint32_t clock, CaptureWriter *capture, PcapWriter *pcap,
                uint32_t startSeconds) {
    size_t recordStart = from;
    while (recordStart < to) {
        size_t recordEnd = s.packetEnd[*packet];
        (*packet)++;
        while (*packet < s.packetEnd.size() && s.packetEnd[*packet] <= to &&
               s.packetEnd[*packet] - recordStart <= limit) {
            recordEnd = s.packetEnd[*packet];
            (*packet)++;
        }
        const unsigned char *data = s.bytes.data() + recordStart;
        capture->record(fromClient, clock, data, recordEnd - recordStart);
        pcap->segment(fromClient, startSeconds + clock / 1000, (clock % 1000) * 1000, data,
                      recordEnd - recordStart);
        recordStart = recordEnd;
    }
}

int files(const Traffic &t, const char *captureName, const char *pcapName) {
    CaptureWriter capture = {fopen(captureName, "wb"), {}};
    PcapWriter pcap;
    pcap.file = fopen(pcapName, "wb");
    if (capture.file == nullptr || pcap.file == nullptr)
        die("cannot create the files");
    const uint32_t startSeconds = 1700000000;
    capture.start(startSeconds);
    pcap.start();
    size_t clientPacket = 0, serverPacket = 0;
    // Small packets come one a record, as an interactive link delivers them; bulk packets
    // come as the relay receives them.
    size_t limit = t.kind == "bulk" ? MAX_RECORD : 0;
    for (size_t r = 0; r < t.client.roundEnd.size(); r++) {
        size_t clientFrom = r == 0 ? 0 : t.client.roundEnd[r - 1];
        size_t serverFrom = r == 0 ? 0 : t.server.roundEnd[r - 1];
        uint32_t clock = static_cast<uint32_t>(r);
        writeRound(t.client, true, clientFrom, t.client.roundEnd[r], limit, &clientPacket, clock,
                   &capture, &pcap, startSeconds);
        writeRound(t.server, false, serverFrom, t.server.roundEnd[r], limit, &serverPacket, clock,
                   &capture, &pcap, startSeconds);
    }
    if (fclose(capture.file) != 0 || fclose(pcap.file) != 0)
        die("cannot write the files");
    printf("%zu packets, %zu bytes\n", t.client.packetEnd.size() + t.server.packetEnd.size(),
           t.client.bytes.size() + t.server.bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6 || (strcmp(argv[2], "bulk") != 0 && strcmp(argv[2], "small") != 0 &&
                      strcmp(argv[2], "ping") != 0)) {
        fprintf(stderr,
                "usage: qvbench run bulk|small|ping ROUNDS SERVER_PORT CONNECT_PORT\n"
                "       qvbench files bulk|small|ping ROUNDS CAPTURE PCAP\n");
        return 2;
    }
    Traffic t = makeTraffic(argv[2], atoi(argv[3]));
    if (strcmp(argv[1], "run") == 0)
        return run(t, atoi(argv[4]), atoi(argv[5]));
    return files(t, argv[4], argv[5]);
}
