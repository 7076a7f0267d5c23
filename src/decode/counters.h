// Run counters: what happened on the link, in totals and per port, for the summary of -z
// and SIGUSR1.
//
// The decoders update these where they already track the state; the tables are fixed and
// nothing is allocated. Times are absolute milliseconds since the epoch, so that they
// stay in order across the capture files of a replay, whose clocks each start at 0.
#pragma once

#include <cstdint>

#include "frame/lifecycle.h"
#include "frame/options.h"

struct HostState;

// Packet families, by the packet's first byte.
enum PacketFamily {
    FAMILY_DATA,     // 0x00 to 0x9F
    FAMILY_WINDOW,   // 0xA0 to 0xAF
    FAMILY_COMMAND,  // 0xB0 to 0xBF
    FAMILY_EVENT,    // 0xC0 to 0xCF
    FAMILY_SPECIAL,  // 0xF0 to 0xFF
    FAMILY_COUNT,
};

// The checks the decoders make, by kind of complaint.
enum ComplaintKind {
    COMPLAINT_DATA_WINDOW,      // a data packet beyond the window
    COMPLAINT_SEQUENCE,         // a window packet that shrinks the window
    COMPLAINT_CLOSED_PORT,      // a packet for a port that is not open
    COMPLAINT_PORT_RANGE,       // an Open Response naming a port beyond the table
    COMPLAINT_COUNT,
};

constexpr long long NO_TIME = -1;  // no packet, or no span under way

struct LinkCounters {
    long long firstPacket;                 // time of the first packet or chunk, or NO_TIME
    long long lastPacket;                  // time of the last one, or NO_TIME
    int connections;                       // connections that carried packets
    int connectionPending;                 // 1: the next packet begins a connection
    long long packets[FAMILY_COUNT];       // decoded packets by family
    long long bytes[2];                    // Quorvane bytes from the client and the server
    long long dataBytes[2];                // data payload bytes from the client and the server
    long long chunks;                      // fast-mode chunks
    long long decodeErrors;                // streams that broke the framing
    long long complaints[COMPLAINT_COUNT];  // protocol complaints by kind
};

// The span of a condition of a port's window: under way since `since`, or NO_TIME.
struct WindowSpan {
    long long since;    // start of the span under way, or NO_TIME
    long long longest;  // longest finished span, in milliseconds
    long long total;    // sum of the finished spans, in milliseconds
};

struct PortCounters {
    int opens;              // successful Open Responses that open the port
    int closes;             // successful Open Responses that close it
    long long packets[2];   // packets on the port from the client and the server
    long long dataBytes[2];  // data payload bytes from the client and the server
    int baudDivisor;        // divisor of the last Set Baud Rate, -1 while none
    long long complaints;   // protocol complaints about the port
    int windowShown;        // 1 once the client sent a window since the port was reset
    WindowSpan transmitFull;   // written but unacknowledged bytes reached the buffer size
    WindowSpan receiveClosed;  // the client's window left the server nothing to send
    long long lastPacket;   // time of the port's last packet, or NO_TIME
};

extern LinkCounters linkCounters;
extern PortCounters portCounters[PORT_COUNT];

// Every counter back to the start of a run, the message counts included.
void resetCounters();

// The absolute time of readClock.
inline long long packetTime() {
    return static_cast<long long>(startSeconds) * 1000 + startMilliseconds + readClock;
}

// A decoded packet of `length` bytes from `stream` that begins with `first`.
void countPacket(const HostState *stream, unsigned char first, int length);
void countDecodeError();
// A fast-mode chunk of `length` bytes from `stream`.
void countChunk(const HostState *stream, int length);
void countDataBytes(const HostState *stream, int portNumber, int count);
// A complaint of the kind about port `portNumber`.
void countComplaint(ComplaintKind kind, int portNumber);
// A connection begins: counted with its first packet.
void connectionStarted();
// Opens and closes by Open Response, and the baud rate divisor of Set Baud Rate.
void countOpen(int portNumber);
void countClose(int portNumber);
void noteBaudRate(int portNumber, int divisor);
// The client sent a window for the port.
void noteWindowShown(int portNumber);
// Takes the port's window state from its record, after a change of it, at readClock.
void noteWindows(int portNumber);
// Ends every span under way at readClock, as the connection ends; the ports' window
// state starts again.
void endWindowSpans();
// A span's longest and total time with the part under way counted up to `end`.
void spanSoFar(const WindowSpan &span, long long end, long long *longest, long long *total);
// True for a port that saw packets, opens, closes or complaints.
bool portActive(int portNumber);
