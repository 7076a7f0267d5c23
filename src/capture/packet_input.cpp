// Packet captures as a source: frames to TCP segments, segments to conversations, each
// direction reassembled and handed to the framing of the conversation's own connection.
#include "capture/packet_input.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "capture/frames.h"
#include "capture/pcap_library.h"
#include "capture/pcapng.h"
#include "capture/raw.h"
#include "capture/reassembly.h"
#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/decoder.h"
#include "decode/framing.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "display/metrics.h"
#include "display/print.h"
#include "display/summary.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"
#include "relay/metrics_server.h"

const char *const DEFAULT_CAPTURE_FILTER =
    "tcp port 771 or (vlan and (tcp port 771 or (vlan and tcp port 771)))";

namespace {

// Where a tagged filter cannot compile (a link type without VLAN tags), this one serves.
const char *const UNTAGGED_CAPTURE_FILTER = "tcp port 771";

constexpr uint16_t PROTOCOL_PORT = 771;
constexpr int LIVE_WAIT_MS = 200;    // the longest wait for a frame before the flags are looked at
constexpr int FRAMES_AT_ONCE = 256;  // frames of a file between two looks at the flags
constexpr int SNAP_LENGTH = 262144;  // bytes of a frame that a live capture keeps
constexpr long FOLLOW_WAIT_NS = 100000000;  // the wait at the end of a followed file
constexpr int INPUT_BUFFER_SIZE = 1 << 20;  // bytes of a packet capture read at once
constexpr int CONVERSATION_SLOTS = 8192;    // buckets of the table the segments are found by
constexpr int HISTORY_BYTES = 512;          // decoded bytes a stream buffer keeps in front
constexpr int COMPACT_AFTER = 16384;        // decoded bytes after which the buffer moves down

const char *const sideNames[2] = {"client", "server"};

struct Conversation;

// One direction of a conversation, as the reassembly's sink hands it back.
struct Side {
    Conversation *owner;
    int index;  // 0 the client's stream, 1 the server's
};

// A TCP connection of the capture. Allocated zeroed when it begins (the window and the
// stream buffers are then touched only as far as they are used) and freed when it ends.
struct Conversation {
    int number;                    // from 1, in the order they appear
    int family;                    // 4 or 6
    unsigned char address[2][16];  // the client's and the server's
    uint16_t port[2];
    bool framed[2];                // the stream is cut at known packet boundaries
    bool ended[2];                 // the stream's FIN was seen
    unsigned long long offset[2];  // bytes of each stream so far, the missing ones too
    Side side[2];
    ReassemblySink sink[2];
    int slot;                        // its bucket
    Conversation *nextInSlot;        // the next conversation of the same bucket
    Conversation *older;             // the conversations still open, in the order of their
    Conversation *newer;             // numbers
    ExportConversation exportState;  // what the pcapng export wrote of it
    TcpDirection direction[2];
    Connection connection;
    RunCounters counters;  // what its decoding counted, for its table of the summary
};

// The ends of a conversation that closed. Its last segments (the acknowledgement of a
// FIN, a retransmitted FIN) still pass after it, and begin no new one.
struct ClosedEnds {
    int family;
    unsigned char address[2][16];
    uint16_t port[2];
};
constexpr int CLOSED_REMEMBERED = 1024;

// The source in hand: the libpcap handle and the conversations it has brought.
struct CaptureSource {
    pcap_t *pcap = nullptr;
    int linkType = 0;
    long frames = 0;     // frames read, the one in hand included
    long badFrames = 0;  // frames that could not be read
    bool clockStarted = false;
    long long startMillis = 0;  // time of the first frame, in milliseconds
    int conversations = 0;      // conversations numbered so far
    int open = 0;               // conversations open now
    bool tableFull = false;     // the refusal of one more was reported
    Conversation *oldest = nullptr;
    Conversation *newest = nullptr;
    Conversation *recorded = nullptr;  // the conversation the capture file takes
    Conversation *last = nullptr;      // the one the last segment belonged to
    bool recordedBefore = false;       // the capture file took a conversation before
    Conversation *slots[CONVERSATION_SLOTS] = {};
    bpf_program program = {};  // the filter
    bool programCompiled = false;
    bool byPort = false;     // the default filter, applied here by the segments' ports
    bool byProgram = false;  // the filter of -F, applied here to each frame of a file
    ClosedEnds closed[CLOSED_REMEMBERED] = {};  // a ring of the last ones closed
    int closedCount = 0;                        // ends written to the ring so far
};

CaptureSource source;
const PcapLibrary *lib;  // libpcap, loaded when the first source opens

int addressLength(int family) {
    return family == 4 ? 4 : 16;
}

unsigned endHash(int family, const unsigned char *address, uint16_t port) {
    unsigned hash = 2166136261u ^ port;
    for (int i = 0; i < addressLength(family); i++)
        hash = (hash ^ address[i]) * 16777619u;
    return hash;
}

// The same bucket for both directions of a connection.
int slotOf(const TcpSegment &segment) {
    unsigned hash = endHash(segment.family, segment.source, segment.sourcePort) +
                    endHash(segment.family, segment.destination, segment.destinationPort);
    return static_cast<int>(hash % CONVERSATION_SLOTS);
}

// Addresses are compared whole, all 16 bytes: those an IPv4 address leaves are zero on
// both sides, and a comparison of a fixed size costs two loads.
bool sameEnd(const Conversation *c, int side, int family, const unsigned char *address,
             uint16_t port) {
    return c->port[side] == port && c->family == family &&
           memcmp(c->address[side], address, sizeof c->address[side]) == 0;
}

// The side of `c` that sent the segment, or -1 when the segment belongs to another.
int senderSide(const Conversation *c, const TcpSegment &s) {
    for (int side = 0; side < 2; side++) {
        if (sameEnd(c, side, s.family, s.source, s.sourcePort) &&
            sameEnd(c, 1 - side, s.family, s.destination, s.destinationPort))
            return side;
    }
    return -1;
}

Conversation *findConversation(const TcpSegment &segment, int *side) {
    // Most segments belong to the conversation of the one before.
    if (source.last != nullptr) {
        *side = senderSide(source.last, segment);
        if (*side >= 0)
            return source.last;
    }
    for (Conversation *c = source.slots[slotOf(segment)]; c != nullptr; c = c->nextInSlot) {
        *side = senderSide(c, segment);
        if (*side >= 0) {
            source.last = c;
            return c;
        }
    }
    return nullptr;
}

const char *addressText(int family, const unsigned char *address, char *text, size_t size) {
    if (inet_ntop(family == 4 ? AF_INET : AF_INET6, address, text, static_cast<socklen_t>(size)) ==
        nullptr)
        snprintf(text, size, "?");
    return text;
}

HostState *streamOf(Conversation *c, int side) {
    return &c->connection.host[side];
}

// Whether `length` bytes from `bytes` are whole valid packets, the last ending with them.
bool framesWhole(const unsigned char *bytes, int length) {
    int at = 0;
    while (at < length) {
        const PacketKind *kind = kindOfFirst(bytes[at]);
        int packetLength = 0;
        if (kind == nullptr ||
            measurePacket(&kind, bytes + at, length - at, &packetLength) != MEASURE_WHOLE)
            return false;
        at += packetLength;
    }
    return at == length;
}

// Moves the decoded bytes down to the last HISTORY_BYTES, which a decode error shows.
void compactStream(HostState *stream) {
    int shift = stream->decodePos - HISTORY_BYTES;
    if (shift <= 0)
        return;
    memmove(stream->buffer, stream->buffer + shift, static_cast<size_t>(stream->dataEnd - shift));
    stream->dataEnd -= shift;
    stream->decodePos -= shift;
}

// Appends the bytes to the stream in pieces that fit and decodes each piece.
void decodeBytes(Conversation *c, int side, const unsigned char *bytes, int length) {
    HostState *stream = streamOf(c, side);
    while (length > 0) {
        if (stream->decodePos > COMPACT_AFTER || stream->dataEnd + length > STREAM_BUF_SIZE)
            compactStream(stream);
        int piece = STREAM_BUF_SIZE - stream->dataEnd;
        if (piece > length)
            piece = length;
        memcpy(stream->buffer + stream->dataEnd, bytes, static_cast<size_t>(piece));
        stream->dataEnd += piece;
        bytes += piece;
        length -= piece;
        fileBufferOffset = static_cast<long>(c->offset[side]) - length - stream->dataEnd;
        processPackets(stream);
    }
}

void takeBytes(void *context, const unsigned char *bytes, int length) {
    Side *s = static_cast<Side *>(context);
    Conversation *c = s->owner;
    unsigned long long at = c->offset[s->index];
    c->offset[s->index] += static_cast<unsigned long long>(length);
    if (!c->framed[s->index]) {
        // Until the stream shows packet boundaries its bytes are counted and copied to the
        // raw files, but neither shown as packets nor recorded.
        if (!framesWhole(bytes, length)) {
            if (quiet == 0)
                writeRaw(s->index == 0, bytes, length, true);
            return;
        }
        c->framed[s->index] = true;
        c->connection.state.stream[s->index].fastMode = 0;
        fileOffset = static_cast<long>(at);
        reportMessage(REC_STATUS, readClock, "Connection #%d: %s stream decoded from byte %llu",
                      c->number, sideNames[s->index], at);
    }
    decodeBytes(c, s->index, bytes, length);
}

void takeGap(void *context, uint32_t missing) {
    Side *s = static_cast<Side *>(context);
    Conversation *c = s->owner;
    fileOffset = static_cast<long>(c->offset[s->index]);
    c->offset[s->index] += missing;
    reportMessage(REC_STATUS, readClock, "Connection #%d: %u bytes missing from the %s stream",
                  c->number, missing, sideNames[s->index]);
    // The packet the gap cut is gone, and what the missing bytes set is unknown.
    HostState *stream = streamOf(c, s->index);
    stream->dataEnd = stream->decodePos;
    c->framed[s->index] = false;
    forgetPortStates(&c->connection.state);
    c->connection.state.stream[s->index].moduleUnknown = 1;
}

void rememberClosed(const Conversation *c) {
    ClosedEnds &ends = source.closed[source.closedCount % CLOSED_REMEMBERED];
    source.closedCount++;
    ends.family = c->family;
    memcpy(ends.address, c->address, sizeof ends.address);
    ends.port[0] = c->port[0];
    ends.port[1] = c->port[1];
}

bool closedBefore(const TcpSegment &s) {
    int length = addressLength(s.family);
    int count = source.closedCount < CLOSED_REMEMBERED ? source.closedCount : CLOSED_REMEMBERED;
    for (int i = 0; i < count; i++) {
        const ClosedEnds &ends = source.closed[i];
        if (ends.family != s.family)
            continue;
        for (int side = 0; side < 2; side++) {
            if (ends.port[side] == s.sourcePort && ends.port[1 - side] == s.destinationPort &&
                memcmp(ends.address[side], s.source, static_cast<size_t>(length)) == 0 &&
                memcmp(ends.address[1 - side], s.destination, static_cast<size_t>(length)) == 0)
                return true;
        }
    }
    return false;
}

void unlinkConversation(Conversation *c) {
    Conversation **link = &source.slots[c->slot];
    while (*link != c)
        link = &(*link)->nextInSlot;
    *link = c->nextInSlot;
    if (c->older != nullptr)
        c->older->newer = c->newer;
    else
        source.oldest = c->newer;
    if (c->newer != nullptr)
        c->newer->older = c->older;
    else
        source.newest = c->older;
    source.open--;
}

// With -M, what the conversations that ended counted, and the sum of them with the open
// ones that a scrape is answered from.
RunCounters endedCounters;
RunCounters metricsSum;

const RunCounters &conversationCounts() {
    metricsSum = endedCounters;
    addRunCounters(&metricsSum, runCounters);
    for (const Conversation *c = source.oldest; c != nullptr; c = c->newer)
        addRunCounters(&metricsSum, c->counters);
    serviceCounts.current = source.open;
    return metricsSum;
}

// The counts of the metrics are those of every conversation.
void countMetricsOfConversations() {
    endedCounters = RunCounters{};
    if (settings.metricsText != nullptr)
        countMetricsFrom(conversationCounts);
}

// What the summary reads of a conversation.
ConversationCounters countersOf(const Conversation *c, char *client, char *server) {
    return {.number = c->number,
            .client = addressText(c->family, c->address[0], client, INET6_ADDRSTRLEN),
            .clientPort = c->port[0],
            .server = addressText(c->family, c->address[1], server, INET6_ADDRSTRLEN),
            .serverPort = c->port[1],
            .counters = &c->counters,
            .state = &c->connection.state};
}

void forEachOpen(void (*take)(const ConversationCounters &)) {
    char client[INET6_ADDRSTRLEN], server[INET6_ADDRSTRLEN];
    for (const Conversation *c = source.oldest; c != nullptr; c = c->newer)
        take(countersOf(c, client, server));
}

// Ends both streams (what waited behind a hole is handed on after its gap), reports how
// the conversation ended, keeps its table for the summary and lets it go.
void endConversation(Conversation *c, const char *format) {
    conversationInHand = {.number = c->number};
    counting = &c->counters;
    exportConversation(&c->exportState);
    for (int side = 0; side < 2; side++) {
        if (!c->ended[side]) {
            c->ended[side] = true;
            endDirection(&c->direction[side], c->sink[side]);
        }
    }
    fileOffset = 0;
    reportMessage(REC_STATUS, readClock, format, c->number);
    endExportConnection(readClock);
    exportConversation(nullptr);
    if (source.recorded == c)
        source.recorded = nullptr;
    conversationInHand = ConversationInHand{};
    endWindowSpans();
    char client[INET6_ADDRSTRLEN], server[INET6_ADDRSTRLEN];
    keepConversation(countersOf(c, client, server));
    if (settings.metricsText != nullptr)
        addRunCounters(&endedCounters, c->counters);
    counting = &runCounters;
    rememberClosed(c);
    if (source.last == c)
        source.last = nullptr;
    unlinkConversation(c);
    free(c);
}

// Which end of a new conversation is the terminal server: the one that answered the SYN,
// else the one on the protocol's port, else the one with the lower port. *fromPort is set
// when the handshake did not say.
bool serverSends(const TcpSegment &s, bool *fromPort) {
    *fromPort = false;
    if (s.flags & TCP_SYN)
        return (s.flags & TCP_ACK) != 0;
    *fromPort = true;
    if (s.sourcePort == PROTOCOL_PORT || s.destinationPort == PROTOCOL_PORT)
        return s.sourcePort == PROTOCOL_PORT;
    return s.sourcePort < s.destinationPort;
}

Conversation *beginConversation(const TcpSegment &s, int *side) {
    if (source.open == MAX_CONVERSATIONS) {
        if (!source.tableFull) {
            fileOffset = 0;
            reportMessage(REC_ERROR, readClock,
                          "More than %d connections open at once: the rest are left out",
                          MAX_CONVERSATIONS);
        }
        source.tableFull = true;
        return nullptr;
    }
    auto *c = static_cast<Conversation *>(calloc(1, sizeof(Conversation)));
    if (c == nullptr)
        fatalError(1, "Out of memory for connection #%d", source.conversations + 1);
    bool fromPort = false;
    *side = serverSends(s, &fromPort) ? 1 : 0;
    c->number = ++source.conversations;
    c->family = s.family;
    int length = addressLength(s.family);
    memcpy(c->address[*side], s.source, static_cast<size_t>(length));
    memcpy(c->address[1 - *side], s.destination, static_cast<size_t>(length));
    c->port[*side] = s.sourcePort;
    c->port[1 - *side] = s.destinationPort;
    for (int i = 0; i < 2; i++) {
        c->side[i] = {c, i};
        c->sink[i] = {.context = &c->side[i], .bytes = takeBytes, .gap = takeGap};
        c->connection.host[i] = freshStream(&c->connection, i);
        c->connection.host[i].conversation = c->number;
        snprintf(c->connection.host[i].tag, sizeof c->connection.host[i].tag, "#%d ", c->number);
    }
    counting = &c->counters;
    resetConnection(&c->connection.state);
    // A connection that began before the capture has ports open and counted that it has
    // not shown: nothing is checked until it does.
    if (fromPort) {
        forgetPortStates(&c->connection.state);
        c->connection.state.stream[0].moduleUnknown = 1;
        c->connection.state.stream[1].moduleUnknown = 1;
    }
    c->slot = slotOf(s);
    c->nextInSlot = source.slots[c->slot];
    source.slots[c->slot] = c;
    c->older = source.newest;
    if (source.newest != nullptr)
        source.newest->newer = c;
    else
        source.oldest = c;
    source.newest = c;
    source.open++;

    // A capture file takes the first conversation that begins while it holds none; it
    // begins there with a reset marker, as a relayed connection does.
    bool recorded = outFile != nullptr && source.recorded == nullptr;
    if (recorded) {
        // The file begins with the marker of its first.
        if (source.recordedBefore)
            writeCode(REC_RESET, readClock);
        source.recorded = c;
        source.recordedBefore = true;
    }
    char client[INET6_ADDRSTRLEN], server[INET6_ADDRSTRLEN];
    addressText(c->family, c->address[0], client, sizeof client);
    addressText(c->family, c->address[1], server, sizeof server);
    conversationInHand = {.number = c->number,
                          .client = client,
                          .clientPort = c->port[0],
                          .server = server,
                          .serverPort = c->port[1]};
    fileOffset = 0;
    reportMessage(REC_STATUS, readClock, "Connection #%d: client %s port %d, server %s port %d%s",
                  c->number, client, c->port[0], server, c->port[1],
                  fromPort ? " (server end taken from the port)" : "");
    conversationInHand = {.number = c->number};
    // The export keeps the conversation's addresses and ports.
    ExportEndpoint ends[2];
    for (int i = 0; i < 2; i++) {
        ends[i] = {.family = c->family == 4 ? AF_INET : AF_INET6, .bytes = {}, .port = c->port[i]};
        memcpy(ends[i].bytes, c->address[i], static_cast<size_t>(length));
    }
    exportConversation(&c->exportState);
    startExportConnection(ends[0], ends[1], readClock);
    if (outFile != nullptr && !recorded) {
        reportMessage(REC_ERROR, readClock,
                      "Connection #%d not recorded: a capture file holds one connection at a time",
                      c->number);
        c->connection.host[0].recorded = 0;
        c->connection.host[1].recorded = 0;
    }
    return c;
}

void takeSegment(const TcpSegment &s) {
    int side = 0;
    Conversation *c = findConversation(s, &side);
    if (c == nullptr) {
        // A reset of a connection never seen says nothing; the last segments of one that
        // closed belong to it. A SYN begins a new one on the same ends.
        if ((s.flags & TCP_RST) || (!(s.flags & TCP_SYN) && closedBefore(s)))
            return;
        c = beginConversation(s, &side);
        if (c == nullptr)
            return;
    }
    conversationInHand.number = c->number;
    counting = &c->counters;
    if (pcapngFile != nullptr)
        exportConversation(&c->exportState);
    TcpDirection *own = &c->direction[side];
    uint32_t seq = s.seq;
    if (s.flags & TCP_SYN) {
        // The stream begins with the byte after the SYN: its framing is known.
        if (!own->started) {
            startDirection(own, seq + 1);
            c->framed[side] = true;
        }
        seq++;
    }
    if (s.payloadLength > 0 && !c->ended[side])
        addSegment(own, seq, s.payload, s.payloadLength, c->sink[side]);
    // An acknowledgement past a hole of the other stream says that the hole will not fill.
    // A FIN takes a sequence number that no byte has, so an ended stream takes no ack.
    if ((s.flags & TCP_ACK) && !c->ended[1 - side])
        acknowledged(&c->direction[1 - side], s.ack, c->sink[1 - side]);
    if (s.flags & TCP_RST) {
        endConversation(c, "Connection #%d reset");
        return;
    }
    if ((s.flags & TCP_FIN) && !c->ended[side]) {
        c->ended[side] = true;
        endDirection(own, c->sink[side]);
        if (c->ended[1 - side])
            endConversation(c, "Connection #%d closed");
    }
}

// A frame's time as the file gives it, within what the clock can count: a time stamp of
// the far future (a pcapng file's are 64 bits) is taken as the latest that fits.
constexpr long long LATEST_SECONDS = 0xFFFFFFFFLL;  // the capture header's start time field

void takeTime(const timeval &stamp) {
    long long seconds = stamp.tv_sec < 0 ? 0 : stamp.tv_sec;
    if (seconds > LATEST_SECONDS)
        seconds = LATEST_SECONDS;
    long long fraction = stamp.tv_usec < 0 || stamp.tv_usec > 999999 ? 0 : stamp.tv_usec;
    long long micros = seconds * 1000000 + fraction;
    frameMicros = micros;
    if (!source.clockStarted) {
        source.clockStarted = true;
        source.startMillis = micros / 1000;
        startSeconds = static_cast<uint32_t>(seconds);
        startMilliseconds = static_cast<int>(fraction / 1000);
        // The capture file's clocks count from the first frame, as its header says.
        if (outFile != nullptr)
            writeHeader();
    }
    // The clock of the run is 32 bits of milliseconds, and wraps as the relay's does.
    long long since = micros / 1000 - source.startMillis;
    readClock = static_cast<int>(static_cast<uint32_t>(since < 0 ? 0 : since));
}

// Lets go of the source and every conversation it holds, as a run that ends in an error
// leaves them: a fuzz target goes on in the same process.
void releaseSource() {
    while (source.oldest != nullptr) {
        Conversation *c = source.oldest;
        unlinkConversation(c);
        free(c);
    }
    counting = &runCounters;
    if (source.programCompiled)
        lib->freeCode(&source.program);
    source.programCompiled = false;
    if (source.pcap != nullptr)
        lib->close(source.pcap);
    source.pcap = nullptr;
    frameMicros = -1;
}

// Ends the run with the message, the libpcap text (which lives in the handle) copied
// first; the source is let go before the exit.
[[noreturn]] void sourceFailed(bool atOnce, int status, const char *format, const char *name,
                               const char *text) {
    char copy[PCAP_ERRBUF_SIZE + 64];
    snprintf(copy, sizeof copy, "%s", text);
    releaseSource();
    if (atOnce)
        fatalErrorAtOnce(status, format, name, copy);
    fatalError(status, format, name, copy);
}

// The filter of -F, else the default; a link type without VLAN tags, on which the
// default cannot compile, takes it without them. A file read through the default is
// filtered here, by the port of each segment that was found anyway, which costs a
// fraction of running the filter program on every frame; the program still decides
// whether a frame that cannot be read was one of ours, before it is reported.
void applyFilter(bool inFile) {
    const char *filter =
        settings.captureFilter != nullptr ? settings.captureFilter : DEFAULT_CAPTURE_FILTER;
    // Frames of a link type that the compiler knows under another number are compiled
    // for that number, on a handle of its own.
    int compileAs = filterLinkType(source.linkType);
    pcap_t *compiler =
        compileAs != source.linkType ? lib->openDead(compileAs, SNAP_LENGTH) : source.pcap;
    if (compiler == nullptr)
        compiler = source.pcap;
    int compiled = lib->compile(compiler, &source.program, filter, 1, PCAP_NETMASK_UNKNOWN);
    if (compiled != 0 && settings.captureFilter == nullptr) {
        filter = UNTAGGED_CAPTURE_FILTER;
        compiled = lib->compile(compiler, &source.program, filter, 1, PCAP_NETMASK_UNKNOWN);
    }
    char problem[PCAP_ERRBUF_SIZE] = "";
    if (compiled != 0)
        snprintf(problem, sizeof problem, "%s", lib->geterr(compiler));
    if (compiler != source.pcap)
        lib->close(compiler);
    if (compiled != 0)
        sourceFailed(true, 2, "Invalid filter expression (%s) - %s", filter, problem);
    source.programCompiled = true;
    // A file is filtered frame by frame here, so that every frame is counted and a frame
    // that cannot be read is reported with its number in the file.
    source.byPort = inFile && settings.captureFilter == nullptr;
    source.byProgram = inFile && settings.captureFilter != nullptr;
    if (!inFile && lib->setFilter(source.pcap, &source.program) != 0) {
        sourceFailed(true, 2, "Invalid filter expression (%s) - %s", filter,
                     lib->geterr(source.pcap));
    }
}

void takeFrame(const pcap_pkthdr *header, const unsigned char *bytes) {
    source.frames++;
    if (source.byProgram && lib->offlineFilter(&source.program, header, bytes) == 0)
        return;
    takeTime(header->ts);
    TcpSegment segment;
    const char *problem = nullptr;
    switch (parseFrame(source.linkType, bytes, header->caplen, header->len, &segment, &problem)) {
        case SEGMENT_TCP:
            if (!source.byPort || segment.sourcePort == PROTOCOL_PORT ||
                segment.destinationPort == PROTOCOL_PORT)
                takeSegment(segment);
            conversationInHand.number = 0;
            counting = &runCounters;
            if (pcapngFile != nullptr)
                exportConversation(nullptr);
            break;
        case SEGMENT_SKIP:
            break;
        case SEGMENT_CUT:
        case SEGMENT_BAD:
            if (source.byPort && lib->offlineFilter(&source.program, header, bytes) == 0)
                break;
            source.badFrames++;
            fileOffset = 0;
            reportMessage(REC_ERROR, readClock, "Frame %ld of %s: %s", source.frames,
                          settings.inFileName, problem);
            break;
    }
}

}  // namespace

bool isPacketCapture(const unsigned char *head, int length) {
    static const unsigned char magics[][4] = {
        {0xa1, 0xb2, 0xc3, 0xd4}, {0xd4, 0xc3, 0xb2, 0xa1},  // pcap, microseconds
        {0xa1, 0xb2, 0x3c, 0x4d}, {0x4d, 0x3c, 0xb2, 0xa1},  // pcap, nanoseconds
        {0x0a, 0x0d, 0x0d, 0x0a},                            // pcapng section header
    };
    if (length < 4)
        return false;
    for (const auto &magic : magics) {
        if (memcmp(head, magic, 4) == 0)
            return true;
    }
    return false;
}

namespace {

// The frames so far are decoded; the conversations still open end with the source.
int endSource() {
    while (source.oldest != nullptr)
        endConversation(source.oldest, "Connection #%d open at end of capture");
    writeOutput();
    releaseSource();
    return source.badFrames > 0 ? 1 : 0;
}

void takeLinkType(const char *name) {
    source.linkType = lib->datalink(source.pcap);
    if (!linkTypeKnown(source.linkType)) {
        char text[32];
        snprintf(text, sizeof text, "%d", source.linkType);
        sourceFailed(false, 1, "error reading input file (%s) - link type %s is not read", name,
                     text);
    }
}

void takeFrames(unsigned char *, const pcap_pkthdr *header, const unsigned char *bytes) {
    takeFrame(header, bytes);
}

}  // namespace

namespace {

// What libpcap reads the file through: first the bytes that were read to tell its kind,
// then the file; with -I a read at the end of the file waits for it to grow.
struct InputCookie {
    int fd;
    unsigned char head[MAX_INPUT_HEAD];
    int headLength;
    int headUsed;
};

InputCookie inputCookie;

// At the end of a followed file: what was decoded goes out, then a short wait.
void waitForGrowth() {
    flushPrintStream();
    writeOutput();
    reportCollectionSwitch(readClock);
    printRequestedSummary();
    // The metrics server is served meanwhile; its requests may end the wait early.
    if (settings.metricsText != nullptr) {
        waitServingMetrics(static_cast<int>(FOLLOW_WAIT_NS / 1000000));
        return;
    }
    timespec wait = {0, FOLLOW_WAIT_NS};
    nanosleep(&wait, nullptr);
}

ssize_t readInput(void *cookie, char *buffer, size_t size) {
    auto *in = static_cast<InputCookie *>(cookie);
    if (in->headUsed < in->headLength) {
        size_t n = static_cast<size_t>(in->headLength - in->headUsed);
        if (n > size)
            n = size;
        memcpy(buffer, in->head + in->headUsed, n);
        in->headUsed += static_cast<int>(n);
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        ssize_t n = read(in->fd, buffer, size);
        if (n > 0 || (n < 0 && errno != EINTR))
            return n;
        // A signal, or the end of the file: a stop ends the reading as the end would.
        if (quitSignal != 0 || (n == 0 && !(settings.option & OPT_FOLLOW)))
            return 0;
        if (n == 0)
            waitForGrowth();
    }
}

int closeInput(void *cookie) {
    return close(static_cast<InputCookie *>(cookie)->fd);
}

}  // namespace

int readPacketCapture(int fd, const unsigned char *head, int headLength) {
    source = CaptureSource{};
    summarizeConversations(forEachOpen);
    countMetricsOfConversations();
    messageCounts.countReported = true;
    const char *problem = nullptr;
    lib = pcapLibrary(&problem);
    if (lib == nullptr) {
        close(fd);
        fatalError(1, "error reading input file (%s) - %s", settings.inFileName, problem);
    }
    inputCookie = {.fd = fd, .head = {}, .headLength = headLength, .headUsed = 0};
    memcpy(inputCookie.head, head, static_cast<size_t>(headLength));
    // A file read once to its end needs no stream of our own, and the C library's plain
    // one reads faster.
    cookie_io_functions_t functions = {
        .read = readInput, .write = nullptr, .seek = nullptr, .close = closeInput};
    bool plain = headLength == 0 && !(settings.option & OPT_FOLLOW);
    FILE *file = plain ? fdopen(fd, "rb") : fopencookie(&inputCookie, "rb", functions);
    if (file == nullptr)
        fatalError(2, "cannot open input file (%s) - %s", settings.inFileName, errorString());
    // libpcap reads every frame with two freads: a large buffer makes that one read of
    // the file per megabyte instead of one per 4 KB.
    static char inputBuffer[INPUT_BUFFER_SIZE];
    setvbuf(file, inputBuffer, _IOFBF, sizeof inputBuffer);
    // One thread reads it: the stream's lock, taken by each of those freads, is not needed.
    __fsetlocking(file, FSETLOCKING_BYCALLER);
    char error[PCAP_ERRBUF_SIZE] = "";
    source.pcap = lib->fopenOffline(file, PCAP_TSTAMP_PRECISION_MICRO, error);
    if (source.pcap == nullptr) {
        fclose(file);
        if (quitSignal != 0)
            cleanExit(0);
        fatalError(1, "error reading input file (%s) - %s", settings.inFileName, error);
    }
    takeLinkType(settings.inFileName);
    applyFilter(true);
    for (;;) {
        if (quitSignal != 0)
            break;
        reportCollectionSwitch(readClock);
        printRequestedSummary();
        checkPrintStream();
        int result = lib->dispatch(source.pcap, FRAMES_AT_ONCE, takeFrames, nullptr);
        if (result > 0)
            continue;
        // A stop while a frame was being read cut it: the stop is what it is.
        if (result == 0 || result == PCAP_ERROR_BREAK || quitSignal != 0)
            break;
        // What the frames before the fault brought is decoded to its end first.
        char text[PCAP_ERRBUF_SIZE + 64];
        snprintf(text, sizeof text, "%s", lib->geterr(source.pcap));
        endSource();
        fatalError(1, "error reading input file (%s) - %s", settings.inFileName, text);
    }
    int status = endSource();
    // A signal ends the run as it ends a replay, after the open conversations.
    if (quitSignal != 0)
        cleanExit(status);
    return status;
}

void capturePackets() {
    source = CaptureSource{};
    summarizeConversations(forEachOpen);
    countMetricsOfConversations();
    messageCounts.countReported = true;
    const char *name = settings.captureInterface;
    const char *problem = nullptr;
    lib = pcapLibrary(&problem);
    if (lib == nullptr)
        fatalErrorAtOnce(2, "cannot capture on %s - %s", name, problem);
    char error[PCAP_ERRBUF_SIZE] = "";
    source.pcap = lib->create(name, error);
    if (source.pcap == nullptr)
        fatalErrorAtOnce(2, "cannot capture on %s - %s", name, error);
    // Immediate mode: each frame is handed over as it passes, so its lines appear then.
    lib->setSnaplen(source.pcap, SNAP_LENGTH);
    lib->setImmediateMode(source.pcap, 1);
    lib->setTstampPrecision(source.pcap, PCAP_TSTAMP_PRECISION_MICRO);
    int activated = lib->activate(source.pcap);
    if (activated < 0) {
        const char *text = lib->geterr(source.pcap);
        if (text[0] == '\0')
            text = lib->statusText(activated);
        sourceFailed(true, 2, "cannot capture on %s - %s", name, text);
    }
    takeLinkType(name);
    applyFilter(false);
    if (lib->setNonblock(source.pcap, 1, error) != 0)
        sourceFailed(true, 2, "cannot capture on %s - %s", name, error);
    int fd = lib->selectableFd(source.pcap);
    while (quitSignal == 0) {
        reportCollectionSwitch(readClock);
        printRequestedSummary();
        // Nothing waits behind the lines printed so far while no frame passes.
        flushPrintStream();
        // The metrics server's entry follows the interface's.
        pollfd ready[2] = {{fd, POLLIN, 0}, {}};
        nfds_t watched = 1 + static_cast<nfds_t>(metricsPollEntry(&ready[1]));
        int result =
            poll(ready, watched, watched > 1 ? metricsTimeout(LIVE_WAIT_MS) : LIVE_WAIT_MS);
        if (result < 0 && errno != EINTR)
            sourceFailed(false, 1, "cannot capture on %s - %s", name, errorString());
        if (watched > 1)
            serveMetrics(result > 0 ? &ready[1] : nullptr);
        if (result <= 0 || ready[0].revents == 0)
            continue;
        if (lib->dispatch(source.pcap, -1, takeFrames, nullptr) == PCAP_ERROR)
            sourceFailed(false, 1, "cannot capture on %s - %s", name, lib->geterr(source.pcap));
    }
    // A signal ends the capture as it ends a replay, after the open conversations.
    cleanExit(endSource());
}
