// Connection records: the two directions of a connection, their bytes, and the decoding
// state they share (modules, modes and the 1024 ports).
#pragma once

#include <cstdint>

constexpr int STREAM_BUF_SIZE = 130000;  // bytes in each stream's buffer
constexpr int CHUNK_SLOTS = 5000;        // slots in each stream's chunk ring
constexpr int PORTS_PER_MODULE = 16;

// What the packets of one direction established: the module it selected last and
// whether it is still decoded. Starts again with every connection.
struct StreamDecoding {
    int32_t fastMode = 0;        // 1: passed on in raw chunks, no longer decoded
    int32_t moduleBase = 0;      // first port of the module this stream selected last
    int32_t fileModuleBase = 0;  // moduleBase the recorded packets of the current file established
    int32_t exportModuleBase = 0;  // moduleBase the packets exported by -W established
    // 1 while the module is not known: a stream of a packet capture after bytes it missed,
    // or seen without its beginning, until it selects one. Its packets are still counted
    // and filtered under moduleBase, but shown with the port in the module alone.
    int32_t moduleUnknown = 0;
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

constexpr int CONNECTION_PORTS = 1024;  // ports a connection addresses

// The decoding state of one connection: both directions' modules and modes and every
// port's record. A connection starts again by assigning a fresh value
// (freshConnectionState), never field by field.
struct ConnectionState {
    StreamDecoding stream[2] = {};                     // the client's and the server's
    PortState port[CONNECTION_PORTS] = {};             // indexed by port number
    unsigned char portUnknown[CONNECTION_PORTS] = {};  // PORT_*_UNKNOWN bits per port
};

// The bytes one direction holds: received, decoded and waiting to be forwarded.
struct StreamBuffer {
    alignas(8) unsigned char bytes[STREAM_BUF_SIZE];
    uint16_t chunkLength[CHUNK_SLOTS];  // lengths of decoded chunks waiting to be forwarded
};

// One direction of a connection: its positions in its buffer and its transport. Buffer
// offsets: 0 <= sendPos <= decodePos <= dataEnd. The pointers lead into the connection
// that owns the stream; the rest starts at zero.
struct HostState {
    const char *name = nullptr;          // "Client" or "Server"
    int32_t isClient = 0;                // 1 for the port daemon's direction
    HostState *peer = nullptr;           // the other direction
    StreamDecoding *decoding = nullptr;  // this direction's part of the connection's state
    ConnectionState *state = nullptr;    // the decoding state of the connection
    int32_t conversation = 0;         // its number in a packet capture, from 1; 0 for the one link
    char tag[16] = {};                // "#N ", which a conversation's lines start with
    int32_t recorded = 1;             // 1 while its packets go into the capture file
    int32_t socket = 0;               // this side's TCP connection (capture mode)
    int32_t readOpen = 0;             // the relay still reads this side's socket
    int32_t forwardOpen = 0;          // the relay still forwards this stream's bytes to the peer
    int32_t lastDataClock = 0;        // clock of the last received batch, for the delay estimate
    int32_t linkClock = 0;            // clock of the simulated slow link
    int32_t delayBacklog = 0;         // estimated backlog of a slow link, 0 to 99999 ms
    int32_t sendPos = 0;              // bytes before it have been forwarded
    int32_t dataEnd = 0;              // end of the received bytes
    int32_t decodePos = 0;            // bytes before it were consumed as whole packets
    unsigned char *buffer = nullptr;  // STREAM_BUF_SIZE bytes of the stream's StreamBuffer
    int32_t chunkHead = 0;            // next slot of the chunk ring to be filled
    int32_t chunkTail = 0;            // slot of the next chunk to be forwarded
    uint16_t *chunkLength = nullptr;  // CHUNK_SLOTS slots of the stream's StreamBuffer
};

// A connection: the two directions, their bytes and the decoding state they share.
// Several may decode at once; each decoder reaches its connection through its stream.
struct Connection {
    ConnectionState state;
    HostState host[2];  // host[0] the port daemon's side, host[1] the terminal server's
    StreamBuffer buffer[2];
};

// The fresh decoding state of a connection: every port closed, zero and known, both
// streams on module 0 and decoded unless `fastMode`.
ConnectionState freshConnectionState(int fastMode);
// The fresh record of direction `side` (0 client, 1 server) of `c`: empty, closed, linked
// to its peer, its buffer and its part of the state.
constexpr HostState freshStream(Connection *c, int side) {
    HostState stream;
    stream.name = side == 0 ? "Client" : "Server";
    stream.isClient = side == 0 ? 1 : 0;
    stream.peer = &c->host[1 - side];
    stream.decoding = &c->state.stream[side];
    stream.state = &c->state;
    stream.buffer = c->buffer[side].bytes;
    stream.chunkLength = c->buffer[side].chunkLength;
    return stream;
}
// Both streams of `c` empty and closed and its state fresh: the state before its first
// byte. The buffers' bytes are left as they are.
void setUpConnection(Connection *c);

// The connection of the run: the relay's link, or the one a capture file replays.
extern Connection runConnection;
extern HostState *const host;    // runConnection.host
extern HostState *const client;  // host[0], the port daemon's side
extern HostState *const server;  // host[1], the terminal server's side

// Which parts of a port's record may be unknown. A capture file that begins in the middle
// of a connection (a later file of a rotated set) meets ports that were opened and counted
// before its first byte: their records hold zeros that say nothing, so the checks that
// read them are skipped until the file shows the state. A reset marker shows every port
// closed and zero; a close shows one port so; an open shows only the open state.
constexpr unsigned char PORT_OPEN_UNKNOWN = 1;      // open may not be the port's state
constexpr unsigned char PORT_COUNTERS_UNKNOWN = 2;  // the counters and sizes may be off

// Port n of the connection back to a fresh record; its state is then known (closed,
// nothing counted).
inline void resetPort(ConnectionState *state, int n) {
    state->port[n] = PortState{};
    state->portUnknown[n] = 0;
}
// Every port's state becomes unknown until the stream shows it again.
void forgetPortStates(ConnectionState *state);
inline bool portOpenKnown(const ConnectionState *state, int n) {
    return (state->portUnknown[n] & PORT_OPEN_UNKNOWN) == 0;
}
inline bool portCountersKnown(const ConnectionState *state, int n) {
    return (state->portUnknown[n] & PORT_COUNTERS_UNKNOWN) == 0;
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
