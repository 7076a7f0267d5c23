// Run counters: what happened on the link, in totals and per port, for the summary of -z
// and SIGUSR1.
//
// The decoders update these where they already track the state; the tables are fixed and
// nothing is allocated. Times are absolute milliseconds since the epoch, so that they
// stay in order across the capture files of a replay, whose clocks each start at 0.
#pragma once

#include <cstdint>

#include "decode/packets.h"
#include "decode/stream.h"
#include "frame/current.h"
#include "frame/settings.h"

// The checks the decoders make, by kind of complaint.
enum ComplaintKind {
    COMPLAINT_DATA_WINDOW,  // a data packet beyond the window
    COMPLAINT_SEQUENCE,     // a window packet that shrinks the window
    COMPLAINT_CLOSED_PORT,  // a packet for a port that is not open
    COMPLAINT_PORT_RANGE,   // an Open Response naming a port beyond the table
    COMPLAINT_COUNT,
};

// Why a stream broke its framing and fell back to passing raw chunks.
enum DecodeErrorKind {
    DECODE_ERROR_UNDECODABLE,  // bytes that begin no packet, or a packet that does not decode
    DECODE_ERROR_OVERSIZE,     // a data packet of excessive size
    DECODE_ERROR_KINDS,
};

// Every counter starts at zero, so that a record of them allocated zeroed is a fresh one.
// A time is shown only once something set it: the link's first and last packet once it
// counted a connection, a port's last packet once it counted a packet there.
struct LinkCounters {
    long long firstPacket = 0;  // time of the first packet or chunk
    long long lastPacket = 0;   // time of the last one
    int connections = 0;        // connections that carried packets
    int connectionCounted = 0;  // 0: the next packet begins a connection
    long long bytes[2] = {};    // Quorvane bytes from the client and the server
    long long chunks = 0;       // fast-mode chunks
    long long decodeErrorsBy[2][DECODE_ERROR_KINDS] = {};  // streams that broke the framing
    long long kindPackets[MAX_PACKET_KINDS][2] = {};       // packets by row of the table and side
    long long complaints[COMPLAINT_COUNT] = {};            // protocol complaints by kind
};

// The span of a condition of a port's window: under way since `since` while `on`.
struct WindowSpan {
    long long since = 0;    // start of the span under way
    long long longest = 0;  // longest finished span, in milliseconds
    long long total = 0;    // sum of the finished spans, in milliseconds
    int on = 0;             // 1 while a span is under way
};

// The fields every packet touches come first; 128 bytes, so that a port is found by a
// shift.
struct PortCounters {
    long long packets[2] = {};    // packets on the port from the client and the server
    long long lastPacket = 0;     // time of the port's last packet
    long long dataBytes[2] = {};  // data payload bytes from the client and the server
    WindowSpan transmitFull;      // written but unacknowledged bytes reached the buffer size
    WindowSpan receiveClosed;     // the client's window left the server nothing to send
    long long complaints = 0;     // protocol complaints about the port
    int opens = 0;                // successful Open Responses that open the port
    int closes = 0;               // successful Open Responses that close it
    int baudSetting = 0;          // divisor of the last Set Baud Rate plus 1, 0 while none
    int windowShown = 0;          // 1 once the client sent a window since the port was reset
};
static_assert(sizeof(PortCounters) == 128, "a port's counters fill 128 bytes");

// The counters of a run or of one conversation of a packet capture: the link's and each
// port's.
struct RunCounters {
    LinkCounters link;
    PortCounters ports[PORT_COUNT];
};
extern RunCounters runCounters;
// The counters the decoders count into: the run's, or those of the conversation in hand.
extern RunCounters *counting;
extern long long passTime;  // absolute time of the bytes of the framing's pass in hand

// Every counter back to the start of a run, counted into from then on; the message counts
// reset with the messages.
void resetCounters();

// The absolute time of readClock.
inline long long packetTime() {
    return static_cast<long long>(startSeconds) * 1000 + startMilliseconds + readClock;
}

// The framing's pass over newly received bytes begins: they carry readClock.
inline void notePassTime() {
    passTime = packetTime();
}

// The first packet of the run or of a connection.
void noteFirstPacket();

// A decoded packet of the kind. Called for every packet, so the counts are kept to a few
// stores: the decoders count a port's packets where they find its number (special
// packets belong to no port), and the pass counts the bytes and the time of its packets
// once, in countPass.
inline void countPacket(const HostState *stream, const PacketKind &kind) {
    counting->link.kindPackets[&kind - packetKinds][stream->isClient ? 0 : 1]++;
}

// The link's decoded packets by family, from its counts by row of the table.
void countFamilies(const LinkCounters &link, long long packets[FAMILY_COUNT]);
// The streams of the link that broke the framing, of either side and for either reason.
long long decodeErrorTotal(const LinkCounters &link);

// A packet of the port from side `side` (0 client, 1 server).
inline void countPortPacket(int side, int portNumber) {
    PortCounters &p = counting->ports[portNumber];
    p.packets[side]++;
    p.lastPacket = passTime;
}

// The `count` payload bytes of a data packet of the port, counted as a packet of the port
// too; the totals are the ports' sums.
inline void countDataBytes(int side, int portNumber, int count) {
    counting->ports[portNumber].dataBytes[side] += count;
}

// The `length` bytes of the whole packets that a pass over `stream` decoded.
inline void countPass(const HostState *stream, int length) {
    if (length == 0)
        return;
    LinkCounters &link = counting->link;
    if (link.connectionCounted == 0)
        noteFirstPacket();
    link.lastPacket = passTime;
    link.bytes[stream->isClient ? 0 : 1] += length;
}

// A decode error of the kind that sent `stream` to fast mode.
void countDecodeError(const HostState *stream, DecodeErrorKind kind);
// A fast-mode chunk of `length` bytes from `stream`.
void countChunk(const HostState *stream, int length);

// A complaint of the kind about port `portNumber`.
void countComplaint(ComplaintKind kind, int portNumber);
// A connection begins: counted with its first packet.
void connectionStarted();
// Opens and closes by Open Response, and the baud rate divisor of Set Baud Rate.
void countOpen(int portNumber);
void countClose(const ConnectionState *connection, int portNumber);
void noteBaudRate(int portNumber, int divisor);
// The client sent a window for the port.
inline void noteWindowShown(int portNumber) {
    counting->ports[portNumber].windowShown = 1;
}
// Starts or ends the span when the condition changed, at passTime.
void changeSpan(WindowSpan *span, int on);

// The port's window state from its record, after a change of the counters it reads.
// Counters that a file beginning inside a connection has not shown yet say nothing.
//
// The transmit window is full once the bytes written and not yet acknowledged reach the
// buffer size the last Buffer Response gave; before one, nothing is known.
inline void noteTransmitWindow(const ConnectionState *connection, int portNumber) {
    const PortState &state = connection->port[portNumber];
    WindowSpan &span = counting->ports[portNumber].transmitFull;
    int full = ((state.tin - state.tout) & 0xffff) >= state.tsize && state.tsize > 0 &&
               portCountersKnown(connection, portNumber);
    if (full != span.on)
        changeSpan(&span, full);
}

// The receive window is closed while the client's last window lies at or behind the
// bytes the server sent (a signed 16-bit step, so that an overrun counts as closed);
// before the client's first window it is not tracked.
inline void noteReceiveWindow(const ConnectionState *connection, int portNumber) {
    const PortState &state = connection->port[portNumber];
    PortCounters &p = counting->ports[portNumber];
    int closed = static_cast<int16_t>(state.rwin - state.rin) <= 0 && p.windowShown &&
                 portCountersKnown(connection, portNumber);
    if (closed != p.receiveClosed.on)
        changeSpan(&p.receiveClosed, closed);
}
// Ends every span under way at readClock, as the connection ends; the ports' window
// state starts again. A packet in hand gets readClock from then on.
void endWindowSpans();
// A span's longest and total time with the part under way counted up to `end`.
void spanSoFar(const WindowSpan &span, long long end, long long *longest, long long *total);
// True for a port that saw packets, opens, closes or complaints.
bool portActive(const PortCounters &p);
// Adds what one link counted to a sum of links.
void addLinkCounters(LinkCounters *sum, const LinkCounters &link);
// Adds the counts of a run or conversation, the link's and its ports' packets, bytes,
// complaints, opens and closes, to a sum of them (its spans and settings are left alone).
void addRunCounters(RunCounters *sum, const RunCounters &more);

// A connection (re)starts: its state fresh (both streams on module 0 and in the mode the
// command line chose, every port closed and known), the window spans ended and the
// connection counted.
void resetConnection(ConnectionState *connection);
