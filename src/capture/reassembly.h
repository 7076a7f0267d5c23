// TCP reassembly of one direction of a conversation: bytes are handed on once each, in
// sequence-number order, out of a window of fixed size; a hole that cannot fill is
// handed on as a gap. Nothing is allocated: the window is part of the record.
#pragma once

#include <cstdint>

constexpr int REASSEMBLY_WINDOW = 65536;  // bytes held out of order, per direction

// Where the bytes of a direction go, in order: runs of bytes, and gaps where bytes were
// never seen. `context` is handed back unchanged.
struct ReassemblySink {
    void *context = nullptr;
    // `length` bytes that follow every byte handed on before (and the gaps): one segment's, or
    // a part of one.
    void (*bytes)(void *context, const unsigned char *bytes, int length) = nullptr;
    // `missing` bytes that were never seen come here, before the bytes that follow them.
    void (*gap)(void *context, uint32_t missing) = nullptr;
};

// One direction. Sequence numbers compare modulo 2^32 (RFC 1982 style: a is before b when
// (int32_t)(a - b) < 0).
struct TcpDirection {
    bool started = false;    // nextSeq is known
    uint32_t nextSeq = 0;    // sequence number of the next byte to hand on
    uint64_t handedOn = 0;   // bytes handed on so far, gaps included: the stream offset of nextSeq
    uint32_t held = 0;       // bytes held in the window, waiting for a hole to fill
    uint32_t firstHeld = 0;  // when held > 0: sequence number of the earliest held byte
    unsigned char window[REASSEMBLY_WINDOW];       // byte of sequence s at s % WINDOW
    unsigned char present[REASSEMBLY_WINDOW / 8];  // bit of s % WINDOW set while held
    // Bit of s % WINDOW set where a held segment begins, so that held bytes go on segment
    // by segment, as in-order ones do; written with every byte stored, read only where a
    // byte is held.
    unsigned char starts[REASSEMBLY_WINDOW / 8];
};

// The direction starts at sequence number `first` (the one after the SYN's).
void startDirection(TcpDirection *direction, uint32_t first);

// A segment of `length` bytes at sequence number `seq`. A direction that has not started
// starts at `seq` (a capture that begins in the middle). Bytes before nextSeq were handed
// on already and are dropped (retransmissions; the first copy counts); bytes after it
// wait in the window until the hole before them fills. A segment that reaches beyond
// nextSeq + REASSEMBLY_WINDOW gives up the holes in front of it: each is a gap, and what
// follows it is handed on, until the segment fits.
void addSegment(TcpDirection *direction, uint32_t seq, const unsigned char *bytes, int length,
                const ReassemblySink &sink);

// The peer acknowledged every byte before `ack`: a hole before it will not fill (the
// capture missed those bytes), so it is a gap, and the held bytes after it are handed on.
// An ack at or before nextSeq, or before the direction started, changes nothing. An ack
// more than 2^31 ahead is taken as old and ignored.
void acknowledged(TcpDirection *direction, uint32_t ack, const ReassemblySink &sink);

// The direction ends (FIN, RST or the end of the source): every hole in front of held
// bytes is a gap, and the held bytes are handed on.
void endDirection(TcpDirection *direction, const ReassemblySink &sink);
