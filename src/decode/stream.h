// Stream and port records: the two directions of the connection and the 1024 ports.
#pragma once

#include <cstdint>

constexpr int STREAM_BUF_SIZE = 130000;  // bytes in each stream's buffer
constexpr int CHUNK_SLOTS = 5000;        // slots in each stream's chunk ring
constexpr int PORTS_PER_MODULE = 16;

// One direction of the connection. Buffer offsets: 0 <= sendPos <= decodePos <= dataEnd.
struct HostState {
    const char *name;          // "Client" or "Server"
    int32_t isClient;          // 1 for the port daemon's direction
    HostState *peer;           // the other direction
    int32_t fastMode;          // 1: passed on in raw chunks, no longer decoded
    int32_t moduleBase;        // first port of the module this stream selected last
    int32_t fileModuleBase;    // moduleBase the recorded packets of the current file established
    int32_t exportModuleBase;  // moduleBase the packets exported by -W established
    int32_t socket;            // this side's TCP connection (capture mode)
    int32_t readOpen;          // the relay still reads this side's socket
    int32_t forwardOpen;       // the relay still forwards this stream's bytes to the peer
    int32_t lastDataClock;     // clock of the last received batch, for the delay estimate
    int32_t linkClock;         // clock of the simulated slow link
    int32_t delayBacklog;      // estimated backlog of a slow link, 0 to 99999 ms
    int32_t sendPos;           // bytes before it have been forwarded
    int32_t dataEnd;           // end of the received bytes
    int32_t decodePos;         // bytes before it were consumed as whole packets
    alignas(8) unsigned char buffer[STREAM_BUF_SIZE];
    int32_t chunkHead;                  // next slot of the chunk ring to be filled
    int32_t chunkTail;                  // slot of the next chunk to be forwarded
    uint16_t chunkLength[CHUNK_SLOTS];  // lengths of decoded chunks waiting to be forwarded
};

// Protocol state of one port; counters are modulo 65536.
struct PortState {
    int32_t open;   // 1 while the port is open
    int32_t tin;    // data bytes the port daemon has written to the port
    int32_t tout;   // sequence number of the server's last window packet
    int32_t tsize;  // transmit buffer size, from the last Buffer Response
    int32_t rin;    // data bytes the terminal server has sent from the port
    int32_t rwin;   // sequence number of the client's last window packet
    int32_t rsize;  // receive buffer size, from the last Buffer Response
};

extern HostState host[2];
extern HostState *const client;  // host[0], the port daemon's side
extern HostState *const server;  // host[1], the terminal server's side
extern PortState port[1024];

// Which parts of a port's record may be unknown. A capture file that begins in the middle
// of a connection (a later file of a rotated set) meets ports that were opened and counted
// before its first byte: their records hold zeros that say nothing, so the checks that
// read them are skipped until the file shows the state. A reset marker shows every port
// closed and zero; a close shows one port so; an open shows only the open state.
constexpr unsigned char PORT_OPEN_UNKNOWN = 1;      // open may not be the port's state
constexpr unsigned char PORT_COUNTERS_UNKNOWN = 2;  // the counters and sizes may be off
extern unsigned char portUnknown[1024];

// Zeroes the record, an element of port; its state is then known (closed, nothing
// counted).
void resetPort(PortState *p);
// Both streams empty, closed and on module 0, every port closed and zero: the state before
// the first connection. The buffers' bytes are left as they are.
void resetStreams();
// Every port's state becomes unknown until the stream shows it again.
void forgetPortStates();
inline bool portOpenKnown(int n) {
    return (portUnknown[n] & PORT_OPEN_UNKNOWN) == 0;
}
inline bool portCountersKnown(int n) {
    return (portUnknown[n] & PORT_COUNTERS_UNKNOWN) == 0;
}

// Once the fuzz targets set fencingStreams, a build with the address checker marks the
// bytes of the stream buffer from `end` on as unreadable, so that a decoder that reads
// past the bytes received is caught; the bytes before `end` become readable and
// writable. Otherwise it does nothing. Whoever appends to the buffer opens the room first
// (end = dataEnd + length) and closes it after (end = dataEnd).
extern bool fencingStreams;
void fenceStreamBuffer(HostState *stream, int end);

// A packet whose first byte is one of these selects a module (0xF0 to 0xF7: modules 0
// to 7; 0xF8: the module in the next byte).
inline bool isModuleSelect(unsigned char first) {
    return first >= 0xF0 && first <= 0xF8;
}

constexpr int MAX_MODULE_SELECT = 2;  // bytes of the longest module select

// Writes into `select` the module select that puts a reader on the module of `base`, its
// first port; returns its length, 1 or 2.
int formModuleSelect(unsigned char *select, int base);

// The module select that a recording of a stream (the capture file or the export) needs in
// front of a packet that starts with `first`, when the stream is on the module of
// `moduleBase` and the recording expresses `expressedBase`: written into `select`, its
// length returned; 0 when none is needed. A module select packet establishes its module
// itself.
inline int moduleSelectBefore(int moduleBase, int expressedBase, unsigned char first,
                              unsigned char *select) {
    if (moduleBase == expressedBase || isModuleSelect(first))
        return 0;
    return formModuleSelect(select, moduleBase);
}
