// The pcapng export: section and interface blocks, the TCP conversation's segments with
// their headers and checksums, and the comments that carry the decoded text.
//
// Everything is built in fixed buffers: a block is assembled whole and written with one
// call, so the buffered stream sees one write per segment.
#include "capture/pcapng.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/output.h"
#include "frame/settings.h"

FILE *pcapngFile;

// Bytes the export has handed to its stream, and how many of them it had taken at its
// last flush: always the end of a block.
static long exportWritten;
static long exportFlushed;
// Set once the export's opening blocks are out on a live link: from then on a failed
// write stops the export and the relay goes on.
static bool exportLive;

namespace {

constexpr uint32_t SECTION_HEADER_BLOCK = 0x0A0D0D0A;
constexpr uint32_t INTERFACE_BLOCK = 0x00000001;
constexpr uint32_t ENHANCED_PACKET_BLOCK = 0x00000006;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t LINK_ETHERNET = 1;
constexpr uint32_t SNAP_LENGTH = 262144;

constexpr uint16_t OPT_END = 0;
constexpr uint16_t OPT_COMMENT = 1;
constexpr uint16_t OPT_EPB_FLAGS = 2;
constexpr uint16_t OPT_SHB_USERAPPL = 4;
constexpr uint16_t OPT_IF_TSRESOL = 9;
constexpr uint32_t FLAG_INBOUND = 1;  // direction bits 0-1: 01 inbound, 10 outbound
constexpr uint32_t FLAG_OUTBOUND = 2;

constexpr int ETHERNET_SIZE = 14;
constexpr int IPV4_SIZE = 20;
constexpr int IPV6_SIZE = 40;
constexpr int TCP_SIZE = 20;
constexpr int SYN_OPTIONS_SIZE = 4;  // NOP and a window scale: the 16-bit window is too small
constexpr int WINDOW_SHIFT = 14;
constexpr uint16_t WINDOW = 0xFFFF;

constexpr uint8_t TCP_FIN = 0x01;
constexpr uint8_t TCP_SYN = 0x02;
constexpr uint8_t TCP_RST = 0x04;
constexpr uint8_t TCP_PSH = 0x08;
constexpr uint8_t TCP_ACK = 0x10;

// A comment stays well within its option's 16-bit length; what does not fit is counted.
constexpr int COMMENT_SIZE = 16384;
constexpr int COMMENT_TAIL = 40;  // room kept for the line that counts the missing lines

constexpr int EPB_HEAD_SIZE = 28;
constexpr int FILE_BUFFER_SIZE = 1 << 18;
// A segment's block is written in three parts, the payload straight from where it lies:
// the head up to the TCP header, the payload, and the tail of padding, options and
// the trailing length.
constexpr int HEAD_SIZE = EPB_HEAD_SIZE + ETHERNET_SIZE + IPV6_SIZE + TCP_SIZE + SYN_OPTIONS_SIZE;
constexpr int TAIL_SIZE = 3 + 8 + 4 + COMMENT_SIZE + 3 + 4 + 4;

// Where each end of the conversation sits in a frame: 0 the port daemon, 1 the server.
constexpr int DAEMON = 0;
constexpr int SERVER = 1;
const unsigned char macAddress[2][6] = {
    {0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
    {0x02, 0x00, 0x00, 0x00, 0x00, 0x02},
};
constexpr unsigned char REPLAY_DAEMON[4] = {192, 0, 2, 1};
constexpr unsigned char REPLAY_SERVER[4] = {192, 0, 2, 2};

unsigned char blockHead[HEAD_SIZE];
unsigned char blockTail[TAIL_SIZE];
ExportConversation linkConversation;               // the relay's or the replay's one connection
ExportConversation *exported = &linkConversation;  // the conversation in hand
int connectionCount;                               // connections opened so far

unsigned char segmentBuf[MAX_SEGMENT_PAYLOAD];  // packets queued for the next segment
int segmentCount;

char comment[COMMENT_SIZE];
int commentUsed;
int commentLineStart;  // where the line being written begins
int commentMark;       // where the current packet's text begins
bool lineCut;          // the line being written did not fit
int linesMissing;      // lines of the pending comment that did not fit

void put16(unsigned char *p, uint16_t value) {
    memcpy(p, &value, 2);
}

void put32(unsigned char *p, uint32_t value) {
    memcpy(p, &value, 4);
}

void net16(unsigned char *p, unsigned value) {
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

void net32(unsigned char *p, uint32_t value) {
    net16(p, value >> 16);
    net16(p + 2, value & 0xFFFF);
}

int padded(int length) {
    return (length + 3) & ~3;
}

bool onStandardOutput() {
    return strcmp(settings.pcapngFileName, "-") == 0;
}

// The file as messages name it.
const char *exportName() {
    return onStandardOutput() ? "standard output" : settings.pcapngFileName;
}

// Offset just past the last whole block of the export open as `fd`, `size` bytes long,
// walking from `from`, where a block begins. Block lengths are in the writer's order.
long lastBlockEnd(int fd, long from, long size) {
    long at = from;
    while (size - at >= 12) {
        unsigned char head[8];
        if (pread(fd, head, sizeof head, at) != static_cast<ssize_t>(sizeof head))
            break;
        uint32_t total;
        memcpy(&total, head + 4, 4);
        if (total < 12 || total % 4 != 0 || total > static_cast<uint64_t>(size - at))
            break;
        at += total;
    }
    return at;
}

// On a live link the export that failed is let go: the bytes it had not taken are
// dropped and the file is cut back to its last whole block. Anywhere else the run ends.
void pcapngWriteFailed() {
    FILE *file = pcapngFile;
    pcapngFile = nullptr;
    if (!exportLive)
        fatalErrorAtOnce(1, "Error writing %s - %s", exportName(), errorString());
    int error = errno;
    __fpurge(file);
    struct stat status;
    int fd = fileno(file);
    if (file != stdout && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        int in = open(settings.pcapngFileName, O_RDONLY | O_CLOEXEC);
        long end = in >= 0 ? lastBlockEnd(in, exportFlushed, status.st_size) : exportFlushed;
        if (in >= 0)
            close(in);
        if (ftruncate(fd, end) != 0) {
            // What stays is still readable up to the block that was cut.
        }
    }
    if (file != stdout)
        fclose(file);
    errno = error;
    noteRecordingStopped("Recording to %s stopped - %s", exportName(), errorString());
}

void writeBlock(const unsigned char *bytes, int length) {
    // An export stopped in the middle of a segment takes nothing more of it.
    if (pcapngFile == nullptr)
        return;
    if (fwrite(bytes, 1, static_cast<size_t>(length), pcapngFile) != static_cast<size_t>(length)) {
        pcapngWriteFailed();
        return;
    }
    exportWritten += length;
}

// An option at p: code, length, value, padding; returns the bytes it took.
int putOption(unsigned char *p, uint16_t code, const void *value, int length) {
    put16(p, code);
    put16(p + 2, static_cast<uint16_t>(length));
    memcpy(p + 4, value, static_cast<size_t>(length));
    memset(p + 4 + length, 0, static_cast<size_t>(padded(length) - length));
    return 4 + padded(length);
}

// Closes a block of `length` bytes so far (its trailing length not counted) at `block`.
int closeBlock(unsigned char *start, int length) {
    put16(start + length, OPT_END);
    put16(start + length + 2, 0);
    length += 4;
    uint32_t total = static_cast<uint32_t>(length + 4);
    put32(start + 4, total);
    put32(start + length, total);
    return length + 4;
}

void writeHeaderBlocks() {
    unsigned char head[64];
    put32(head, SECTION_HEADER_BLOCK);
    put32(head + 8, BYTE_ORDER_MAGIC);
    put16(head + 12, 1);
    put16(head + 14, 0);
    put32(head + 16, 0xFFFFFFFF);  // section length unknown
    put32(head + 20, 0xFFFFFFFF);
    int length = 24 + putOption(head + 24, OPT_SHB_USERAPPL, "qvtrace", 7);
    writeBlock(head, closeBlock(head, length));

    put32(head, INTERFACE_BLOCK);
    put16(head + 8, LINK_ETHERNET);
    put16(head + 10, 0);
    put32(head + 12, SNAP_LENGTH);
    const unsigned char microseconds = 6;
    length = 16 + putOption(head + 16, OPT_IF_TSRESOL, &microseconds, 1);
    writeBlock(head, closeBlock(head, length));
}

// Ones' complement sum of `length` bytes taken as 16-bit words in network order, added to
// `sum`. The words are added in the host's order, four bytes at a time: the folded sum of
// the words in either order holds the same two bytes, so one look at those bytes turns
// it into network order whatever the host's.
uint32_t sumBytes(const unsigned char *p, int length, uint32_t sum) {
    uint64_t total = 0;
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        uint32_t word;
        memcpy(&word, p + i, 4);
        total += word;
    }
    unsigned char rest[4] = {0, 0, 0, 0};
    memcpy(rest, p + i, static_cast<size_t>(length - i));
    uint32_t word;
    memcpy(&word, rest, 4);
    total += word;
    while (total >> 16)
        total = (total & 0xFFFF) + (total >> 16);
    uint16_t folded = static_cast<uint16_t>(total);
    unsigned char bytes[2];
    memcpy(bytes, &folded, 2);
    uint32_t network = sum + static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
    while (network >> 16)
        network = (network & 0xFFFF) + (network >> 16);
    return network;
}

uint16_t foldChecksum(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// The IP header from `from` to the other end at p, for `tcpLength` bytes of TCP; returns
// its size and adds the pseudo header to *sum.
int putIpHeader(unsigned char *p, int from, int tcpLength, uint32_t *sum) {
    const ExportEndpoint &source = exported->end[from];
    const ExportEndpoint &target = exported->end[1 - from];
    unsigned char pseudo[40];
    if (source.family == AF_INET6) {
        net32(p, 0x60000000);
        net16(p + 4, static_cast<unsigned>(tcpLength));
        p[6] = 6;  // TCP
        p[7] = 64;
        memcpy(p + 8, source.bytes, 16);
        memcpy(p + 24, target.bytes, 16);
        memcpy(pseudo, source.bytes, 16);
        memcpy(pseudo + 16, target.bytes, 16);
        net32(pseudo + 32, static_cast<uint32_t>(tcpLength));
        net32(pseudo + 36, 6);
        *sum = sumBytes(pseudo, 40, 0);
        return IPV6_SIZE;
    }
    p[0] = 0x45;
    p[1] = 0;
    net16(p + 2, static_cast<unsigned>(IPV4_SIZE + tcpLength));
    net16(p + 4, exported->ipId[from]++);
    net16(p + 6, 0x4000);  // do not fragment
    p[8] = 64;
    p[9] = 6;
    net16(p + 10, 0);
    memcpy(p + 12, source.bytes, 4);
    memcpy(p + 16, target.bytes, 4);
    net16(p + 10, foldChecksum(sumBytes(p, IPV4_SIZE, 0)));
    memcpy(pseudo, source.bytes, 4);
    memcpy(pseudo + 4, target.bytes, 4);
    net16(pseudo + 8, 6);
    net16(pseudo + 10, static_cast<unsigned>(tcpLength));
    *sum = sumBytes(pseudo, 12, 0);
    return IPV4_SIZE;
}

// Puts the comment option for the text before `end` at p, with a line that counts the
// lines that did not fit; returns the bytes it took (0 for no comment).
int putComment(unsigned char *p, int end) {
    int length = end;
    if (length > 0 && comment[length - 1] == '\n')
        length--;
    char note[COMMENT_TAIL];
    int noteLength = 0;
    if (linesMissing > 0) {
        noteLength =
            snprintf(note, sizeof note, "%s(%d more lines)", length > 0 ? "\n" : "", linesMissing);
        linesMissing = 0;
    }
    int total = length + noteLength;
    if (total == 0)
        return 0;
    put16(p, OPT_COMMENT);
    put16(p + 2, static_cast<uint16_t>(total));
    memcpy(p + 4, comment, static_cast<size_t>(length));
    memcpy(p + 4 + length, note, static_cast<size_t>(noteLength));
    memset(p + 4 + total, 0, static_cast<size_t>(padded(total) - total));
    return 4 + padded(total);
}

// Drops the first `end` bytes of the pending comment, keeping what follows.
void dropComment(int end) {
    memmove(comment, comment + end, static_cast<size_t>(commentUsed - end));
    commentUsed -= end;
    commentLineStart -= end;
    commentMark = 0;
}

// One segment from `from` at `clock`, carrying the comment text before `commentEnd`.
void writeSegment(int from, int clock, uint8_t flags, const unsigned char *payload, int length,
                  int commentEnd) {
    ExportConversation &c = *exported;
    unsigned char *frame = blockHead + EPB_HEAD_SIZE;
    bool syn = (flags & TCP_SYN) != 0;
    int tcpLength = TCP_SIZE + (syn ? SYN_OPTIONS_SIZE : 0) + length;
    int ethernetType = c.end[from].family == AF_INET6 ? 0x86DD : 0x0800;
    memcpy(frame, macAddress[1 - from], 6);
    memcpy(frame + 6, macAddress[from], 6);
    net16(frame + 12, static_cast<unsigned>(ethernetType));
    uint32_t sum;
    int ipLength = putIpHeader(frame + ETHERNET_SIZE, from, tcpLength, &sum);
    unsigned char *tcp = frame + ETHERNET_SIZE + ipLength;
    net16(tcp, static_cast<unsigned>(c.end[from].port));
    net16(tcp + 2, static_cast<unsigned>(c.end[1 - from].port));
    net32(tcp + 4, c.nextSeq[from]);
    net32(tcp + 8, (flags & TCP_ACK) ? c.nextSeq[1 - from] : 0);
    int headerLength = tcpLength - length;
    tcp[12] = static_cast<unsigned char>(headerLength / 4 << 4);
    tcp[13] = flags;
    net16(tcp + 14, WINDOW);
    net16(tcp + 16, 0);
    net16(tcp + 18, 0);
    if (syn) {
        tcp[20] = 1;  // NOP
        tcp[21] = 3;  // window scale
        tcp[22] = 3;
        tcp[23] = WINDOW_SHIFT;
    }
    // The TCP header is of even length, so the payload's sum follows on from its sum.
    sum = sumBytes(tcp, headerLength, sum);
    if (length > 0)
        sum = sumBytes(payload, length, sum);
    net16(tcp + 16, foldChecksum(sum));
    c.nextSeq[from] += static_cast<uint32_t>(length) + (syn ? 1 : 0) + ((flags & TCP_FIN) ? 1 : 0);

    int frameLength = ETHERNET_SIZE + ipLength + tcpLength;
    int headLength = EPB_HEAD_SIZE + frameLength - length;
    // A frame of a packet capture keeps its own time, to the microsecond.
    int64_t micros =
        frameMicros >= 0
            ? frameMicros
            : (static_cast<int64_t>(startSeconds) * 1000 + startMilliseconds + clock) * 1000;
    put32(blockHead, ENHANCED_PACKET_BLOCK);
    put32(blockHead + 8, 0);
    put32(blockHead + 12, static_cast<uint32_t>(static_cast<uint64_t>(micros) >> 32));
    put32(blockHead + 16, static_cast<uint32_t>(micros));
    put32(blockHead + 20, static_cast<uint32_t>(frameLength));
    put32(blockHead + 24, static_cast<uint32_t>(frameLength));
    int at = padded(frameLength) - frameLength;
    memset(blockTail, 0, static_cast<size_t>(at));
    uint32_t direction = from == DAEMON ? FLAG_OUTBOUND : FLAG_INBOUND;
    at += putOption(blockTail + at, OPT_EPB_FLAGS, &direction, 4);
    at += putComment(blockTail + at, commentEnd);
    dropComment(commentEnd);
    put16(blockTail + at, OPT_END);
    put16(blockTail + at + 2, 0);
    at += 4;
    uint32_t total = static_cast<uint32_t>(headLength + length + at + 4);
    put32(blockHead + 4, total);
    put32(blockTail + at, total);
    at += 4;
    writeBlock(blockHead, headLength);
    if (length > 0)
        writeBlock(payload, length);
    writeBlock(blockTail, at);
}

ExportEndpoint asIpv6(const ExportEndpoint &end) {
    if (end.family == AF_INET6)
        return end;
    ExportEndpoint mapped = {AF_INET6, {}, end.port};
    mapped.bytes[10] = 0xFF;
    mapped.bytes[11] = 0xFF;
    memcpy(mapped.bytes + 12, end.bytes, 4);
    return mapped;
}

// A new connection between the two ends, IPv4-mapped where one end is IPv6 and the
// other not, as one conversation has one IP version.
void setUpConversation(const ExportEndpoint &daemon, const ExportEndpoint &server) {
    ExportConversation &c = *exported;
    c.expected = false;
    c.end[DAEMON] = daemon.family == server.family ? daemon : asIpv6(daemon);
    c.end[SERVER] = daemon.family == server.family ? server : asIpv6(server);
    // Sequence numbers of a connection's ends; Wireshark shows them relative anyway.
    c.nextSeq[DAEMON] = 0x10000000u + static_cast<uint32_t>(connectionCount) * 0x01000000u;
    c.nextSeq[SERVER] = 0x80000000u + static_cast<uint32_t>(connectionCount) * 0x01000000u;
    c.finished[DAEMON] = false;
    c.finished[SERVER] = false;
    c.ipId[DAEMON] = 1;
    c.ipId[SERVER] = 1;
    connectionCount++;
}

void openConversation(const ExportEndpoint &daemon, const ExportEndpoint &server, int clock) {
    setUpConversation(daemon, server);
    exported->open = true;
    // Each SYN takes one sequence number, so the answers acknowledge it + 1.
    writeSegment(DAEMON, clock, TCP_SYN, nullptr, 0, commentUsed);
    writeSegment(SERVER, clock, TCP_SYN | TCP_ACK, nullptr, 0, commentUsed);
    writeSegment(DAEMON, clock, TCP_ACK, nullptr, 0, commentUsed);
}

void openReplayConversation(int clock) {
    ExportEndpoint daemon = {AF_INET, {}, REPLAY_FIRST_PORT + connectionCount};
    ExportEndpoint server = {AF_INET, {}, DEFAULT_SOCKET};
    memcpy(daemon.bytes, REPLAY_DAEMON, 4);
    memcpy(server.bytes, REPLAY_SERVER, 4);
    openConversation(daemon, server, exported->expected ? exported->expectedClock : clock);
}

int endOf(const HostState *stream) {
    return stream->isClient ? DAEMON : SERVER;
}

// Whether a segment from `from` can be written now; opens a replayed connection.
bool segmentRoom(int from, int clock) {
    if (pcapngFile == nullptr)
        return false;
    if (!exported->open)
        openReplayConversation(clock);
    return !exported->finished[from];
}

// Writes `length` bytes from `from`, cut to what IPv4 carries; the first part takes the
// comment text before `commentEnd`.
void writeData(int from, int clock, const unsigned char *bytes, int length, int commentEnd) {
    while (length > 0) {
        int part = length < MAX_SEGMENT_PAYLOAD ? length : MAX_SEGMENT_PAYLOAD;
        writeSegment(from, clock, TCP_PSH | TCP_ACK, bytes, part, commentEnd);
        commentEnd = 0;
        bytes += part;
        length -= part;
    }
}

}  // namespace

// Without -p every packet is exported, with it the selected ones.
static void exportPacket(const PacketEvent &packet) {
    if ((packet.selected || (settings.option & OPT_ALL_TO_FILE)) && pcapngFile != nullptr)
        queueExportPacket(packet.stream, packet.bytes, packet.length);
}

// The pass's packets make one segment.
static void endExportPass(HostState *stream, int clock) {
    exportQueued(stream, clock);
}

static void exportRawChunk(HostState *stream, int clock, const unsigned char *bytes, int length) {
    exportChunk(stream, clock, bytes, length);
}

void resetPcapng() {
    pcapngFile = nullptr;
    exportWritten = 0;
    exportFlushed = 0;
    exportLive = false;
    linkConversation = ExportConversation{};
    exported = &linkConversation;
    connectionCount = 0;
    segmentCount = 0;
    commentUsed = 0;
    commentLineStart = 0;
    commentMark = 0;
    lineCut = false;
    linesMissing = 0;
    finishers.closeExport = finishPcapng;
    setOutput(OUTPUT_EXPORT, {.file = &pcapngFile,
                              .passBegins = prepareExport,
                              .packetBegins = markCommentPacket,
                              .packet = exportPacket,
                              .passEnds = endExportPass,
                              .beforeError = endExportPass,
                              .chunk = exportRawChunk});
}

void openPcapng() {
    if (onStandardOutput()) {
        pcapngFile = stdout;
    } else {
        pcapngFile = fopen(settings.pcapngFileName, truncateOption);
        if (pcapngFile == nullptr)
            fatalErrorAtOnce(1, "could not create/open %s - %s", settings.pcapngFileName,
                             errorString());
        // A segment is a block of its own: large writes keep a bulk export from being a
        // stream of small system calls.
        static char fileBuffer[FILE_BUFFER_SIZE];
        setvbuf(pcapngFile, fileBuffer, _IOFBF, sizeof fileBuffer);
    }
    writeHeaderBlocks();
    flushPcapng();
    exportLive = settings.inFileName == nullptr;
}

void flushPcapng() {
    if (pcapngFile == nullptr)
        return;
    if (fflush(pcapngFile) != 0) {
        pcapngWriteFailed();
        return;
    }
    exportFlushed = exportWritten;
}

void finishPcapng(int clock) {
    if (pcapngFile == nullptr)
        return;
    endExportConnection(clock);
    flushPcapng();
    FILE *file = pcapngFile;
    pcapngFile = nullptr;
    if (file == nullptr || file == stdout || fclose(file) == 0)
        return;
    if (!exportLive)
        fatalErrorAtOnce(1, "Error writing %s - %s", exportName(), errorString());
    noteRecordingStopped("Recording to %s stopped - %s", exportName(), errorString());
}

void startExportConnection(const ExportEndpoint &daemon, const ExportEndpoint &terminalServer,
                           int clock) {
    if (pcapngFile == nullptr)
        return;
    endExportConnection(clock);
    openConversation(daemon, terminalServer, clock);
}

void refuseExportConnection(const ExportEndpoint &daemon, const ExportEndpoint &terminalServer,
                            int clock) {
    if (pcapngFile == nullptr)
        return;
    endExportConnection(clock);
    setUpConversation(daemon, terminalServer);
    writeSegment(DAEMON, clock, TCP_SYN, nullptr, 0, commentUsed);
    // The answer to a SYN on a closed port: RST with the SYN acknowledged, sequence 0.
    exported->nextSeq[SERVER] = 0;
    writeSegment(SERVER, clock, TCP_RST | TCP_ACK, nullptr, 0, commentUsed);
}

void exportConversation(ExportConversation *conversation) {
    exported = conversation != nullptr ? conversation : &linkConversation;
}

void expectReplayConnection(int clock) {
    if (pcapngFile == nullptr)
        return;
    endExportConnection(clock);
    exported->expected = true;
    exported->expectedClock = clock;
}

void endExportDirection(const HostState *stream, int clock) {
    int from = endOf(stream);
    if (pcapngFile == nullptr || !exported->open || exported->finished[from])
        return;
    writeSegment(from, clock, TCP_FIN | TCP_ACK, nullptr, 0, commentUsed);
    exported->finished[from] = true;
}

void endExportConnection(int clock) {
    if (pcapngFile == nullptr || !exported->open)
        return;
    int first = -1;  // the end whose FIN came first answers the last one
    for (int from = DAEMON; from <= SERVER; from++) {
        if (exported->finished[from]) {
            if (first < 0)
                first = from;
            continue;
        }
        writeSegment(from, clock, TCP_FIN | TCP_ACK, nullptr, 0, commentUsed);
        exported->finished[from] = true;
        if (first < 0)
            first = from;
    }
    writeSegment(first, clock, TCP_ACK, nullptr, 0, commentUsed);
    exported->open = false;
}

void prepareExport(int clock) {
    if (pcapngFile != nullptr && !exported->open)
        openReplayConversation(clock);
}

void queueExportPacket(HostState *stream, const unsigned char *packet, int length) {
    if (pcapngFile == nullptr)
        return;
    unsigned char select[MAX_MODULE_SELECT];
    int selectLength = moduleSelectBefore(stream->decoding->moduleBase,
                                          stream->decoding->exportModuleBase, packet[0], select);
    // A segment that would outgrow an IPv4 packet goes now, without this packet's text.
    if (segmentCount > 0 && segmentCount + selectLength + length > MAX_SEGMENT_PAYLOAD) {
        int from = endOf(stream);
        if (segmentRoom(from, readClock))
            writeData(from, readClock, segmentBuf, segmentCount, commentMark);
        segmentCount = 0;
    }
    memcpy(segmentBuf + segmentCount, select, static_cast<size_t>(selectLength));
    segmentCount += selectLength;
    memcpy(segmentBuf + segmentCount, packet, static_cast<size_t>(length));
    segmentCount += length;
    stream->decoding->exportModuleBase = stream->decoding->moduleBase;
}

void exportQueued(const HostState *stream, int clock) {
    if (segmentCount == 0)
        return;
    int from = endOf(stream);
    if (segmentRoom(from, clock))
        writeData(from, clock, segmentBuf, segmentCount, commentUsed);
    segmentCount = 0;
}

void exportChunk(const HostState *stream, int clock, const unsigned char *bytes, int length) {
    int from = endOf(stream);
    if (length > 0 && segmentRoom(from, clock))
        writeData(from, clock, bytes, length, commentUsed);
}

void appendComment(const char *text, int length) {
    if (pcapngFile == nullptr || lineCut)
        return;
    if (commentUsed + length + 1 > COMMENT_SIZE - COMMENT_TAIL) {
        commentUsed = commentLineStart;
        lineCut = true;
        return;
    }
    memcpy(comment + commentUsed, text, static_cast<size_t>(length));
    commentUsed += length;
}

void endCommentLine() {
    if (pcapngFile == nullptr)
        return;
    if (lineCut) {
        linesMissing++;
        lineCut = false;
    } else {
        comment[commentUsed++] = '\n';
    }
    commentLineStart = commentUsed;
}

void markCommentPacket() {
    commentMark = commentUsed;
}
