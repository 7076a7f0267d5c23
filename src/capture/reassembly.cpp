// TCP reassembly: one direction's bytes handed on in sequence order, once each, out of a
// circular window with a presence bit per byte.
#include "capture/reassembly.h"

#include <cstring>

// The window is indexed by the low bits of the sequence number, a presence bit per byte
// in eight-bit groups. Every held byte lies in (nextSeq, nextSeq + WINDOW), so no two
// share a slot, and the byte at nextSeq is never held between calls. A bit is cleared as
// its byte leaves; neither array is cleared per segment.
static_assert(REASSEMBLY_WINDOW > 0 && (REASSEMBLY_WINDOW & (REASSEMBLY_WINDOW - 1)) == 0 &&
                  REASSEMBLY_WINDOW % 8 == 0,
              "the window is indexed by the low bits of the sequence number");

static constexpr uint32_t WINDOW_SIZE = REASSEMBLY_WINDOW;
static constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
// Sequence numbers ahead of nextSeq by this much or more are behind it (modulo 2^32).
static constexpr uint32_t HALF_SEQUENCE_SPACE = 0x80000000u;

static bool isHeldByte(const TcpDirection *direction, uint32_t seq) {
    uint32_t slot = seq & WINDOW_MASK;
    return ((direction->present[slot >> 3] >> (slot & 7)) & 1) != 0;
}

// How many bytes from `seq` on are all held (`held` true) or all missing, at most `limit`.
static uint32_t presenceRunLength(const TcpDirection *direction, uint32_t seq, uint32_t limit,
                                  bool held) {
    const unsigned char whole = held ? 0xff : 0x00;
    uint32_t length = 0;
    while (length < limit) {
        uint32_t slot = (seq + length) & WINDOW_MASK;
        if ((slot & 7) == 0 && limit - length >= 8 && direction->present[slot >> 3] == whole) {
            length += 8;
        } else if (isHeldByte(direction, seq + length) == held) {
            length++;
        } else {
            break;
        }
    }
    return length;
}

static void clearHeldBits(TcpDirection *direction, uint32_t seq, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        uint32_t slot = (seq + done) & WINDOW_MASK;
        if ((slot & 7) == 0 && count - done >= 8) {
            direction->present[slot >> 3] = 0;
            done += 8;
        } else {
            direction->present[slot >> 3] &= static_cast<unsigned char>(~(1u << (slot & 7)));
            done++;
        }
    }
}

static void passBytes(TcpDirection *direction, const unsigned char *bytes, uint32_t length,
                      const ReassemblySink &sink) {
    if (length == 0)
        return;
    if (sink.bytes != nullptr)
        sink.bytes(sink.context, bytes, static_cast<int>(length));
    direction->nextSeq += length;
    direction->handedOn += length;
}

static void passGap(TcpDirection *direction, uint32_t missing, const ReassemblySink &sink) {
    if (missing == 0)
        return;
    if (sink.gap != nullptr)
        sink.gap(sink.context, missing);
    direction->nextSeq += missing;
    direction->handedOn += missing;
}

static bool startsSegment(const TcpDirection *direction, uint32_t seq) {
    uint32_t slot = seq & WINDOW_MASK;
    return ((direction->starts[slot >> 3] >> (slot & 7)) & 1) != 0;
}

// How many bytes from `seq` (the start of a piece) on, at most `limit`, come before the
// next held segment's start.
static uint32_t pieceLength(const TcpDirection *direction, uint32_t seq, uint32_t limit) {
    uint32_t length = 1;
    while (length < limit) {
        uint32_t slot = (seq + length) & WINDOW_MASK;
        if ((slot & 7) == 0 && limit - length >= 8 && direction->starts[slot >> 3] == 0) {
            length += 8;
        } else if (!startsSegment(direction, seq + length)) {
            length++;
        } else {
            break;
        }
    }
    return length;
}

// The held run that starts at nextSeq, when there is one, goes on segment by segment (a
// segment in two calls when it wraps the end of the window); firstHeld moves to the next
// held byte after the hole.
static void passHeldRun(TcpDirection *direction, const ReassemblySink &sink) {
    if (direction->held == 0 || direction->firstHeld != direction->nextSeq)
        return;
    uint32_t start = direction->nextSeq;
    uint32_t run = presenceRunLength(direction, start, direction->held, true);
    for (uint32_t done = 0; done < run;) {
        uint32_t piece = pieceLength(direction, start + done, run - done);
        uint32_t slot = (start + done) & WINDOW_MASK;
        uint32_t first = piece < WINDOW_SIZE - slot ? piece : WINDOW_SIZE - slot;
        passBytes(direction, direction->window + slot, first, sink);
        passBytes(direction, direction->window, piece - first, sink);
        done += piece;
    }
    clearHeldBits(direction, start, run);
    direction->held -= run;
    if (direction->held > 0) {
        uint32_t hole = presenceRunLength(direction, direction->nextSeq, WINDOW_SIZE, false);
        direction->firstHeld = direction->nextSeq + hole;
    }
}

// Nothing is held before `seq`: the bytes up to it will not come and are a gap; the held
// run at `seq`, if any, follows it.
static void giveUpTo(TcpDirection *direction, uint32_t seq, const ReassemblySink &sink) {
    passGap(direction, seq - direction->nextSeq, sink);
    passHeldRun(direction, sink);
}

// Whether a held byte lies before `seq`, which is `distance` bytes after nextSeq.
static bool heldBefore(const TcpDirection *direction, uint32_t distance) {
    return direction->held > 0 && direction->firstHeld - direction->nextSeq < distance;
}

// A segment at nextSeq goes straight on from the caller's bytes, except where the window
// holds an earlier copy of them: the held copy goes on in their place.
static void passInOrder(TcpDirection *direction, const unsigned char *bytes, uint32_t length,
                        const ReassemblySink &sink) {
    while (length > 0) {
        if (direction->held > 0 && direction->firstHeld == direction->nextSeq) {
            uint32_t before = direction->nextSeq;
            passHeldRun(direction, sink);
            uint32_t covered = direction->nextSeq - before;
            if (covered >= length)
                return;
            bytes += covered;
            length -= covered;
            continue;
        }
        uint32_t part = length;
        if (direction->held > 0 && direction->firstHeld - direction->nextSeq < part)
            part = direction->firstHeld - direction->nextSeq;
        passBytes(direction, bytes, part, sink);
        bytes += part;
        length -= part;
    }
    passHeldRun(direction, sink);
}

// A segment after nextSeq, inside the window, waits there; bytes already held stay as
// they are (the first copy counts). The segment's first stored byte begins a piece, and
// so does one that follows bytes an earlier segment held.
static void holdSegment(TcpDirection *direction, uint32_t seq, const unsigned char *bytes,
                        uint32_t length) {
    uint32_t stored = 0;
    bool storing = false;  // the byte before was stored by this segment
    for (uint32_t done = 0; done < length;) {
        uint32_t slot = (seq + done) & WINDOW_MASK;
        unsigned char &bits = direction->present[slot >> 3];
        unsigned char &starts = direction->starts[slot >> 3];
        if ((slot & 7) == 0 && length - done >= 8 && bits == 0) {
            memcpy(direction->window + slot, bytes + done, 8);
            bits = 0xff;
            starts = storing ? 0x00 : 0x01;
            storing = true;
            done += 8;
            stored += 8;
            continue;
        }
        unsigned char bit = static_cast<unsigned char>(1u << (slot & 7));
        if ((bits & bit) == 0) {
            direction->window[slot] = bytes[done];
            bits |= bit;
            if (storing)
                starts &= static_cast<unsigned char>(~bit);
            else
                starts |= bit;
            storing = true;
            stored++;
        } else {
            storing = false;
        }
        done++;
    }
    if (stored == 0)
        return;
    // The first byte of the segment is stored whenever it comes before every held byte.
    if (direction->held == 0 ||
        seq - direction->nextSeq < direction->firstHeld - direction->nextSeq)
        direction->firstHeld = seq;
    direction->held += stored;
}

void startDirection(TcpDirection *direction, uint32_t first) {
    direction->started = true;
    direction->nextSeq = first;
    direction->handedOn = 0;
    direction->held = 0;
    direction->firstHeld = 0;
    // Once per direction, so that a record that held bytes before (or was never zeroed)
    // keeps no stale presence bits.
    memset(direction->present, 0, sizeof direction->present);
}

void addSegment(TcpDirection *direction, uint32_t seq, const unsigned char *bytes, int length,
                const ReassemblySink &sink) {
    if (length < 0 || (length > 0 && bytes == nullptr))
        return;
    if (!direction->started)
        startDirection(direction, seq);
    auto remaining = static_cast<uint32_t>(length);
    for (;;) {
        if (remaining == 0)
            return;
        uint32_t distance = seq - direction->nextSeq;
        if (distance >= HALF_SEQUENCE_SPACE) {
            // Handed on (or given up) already: a retransmission, whose first copy counts.
            uint32_t old = direction->nextSeq - seq;
            if (old >= remaining)
                return;
            seq = direction->nextSeq;
            bytes += old;
            remaining -= old;
            distance = 0;
        }
        if (distance == 0 || uint64_t{distance} + remaining <= WINDOW_SIZE)
            break;
        // Too far ahead: the hole in front goes, and the held run behind it, one at a time.
        if (heldBefore(direction, distance)) {
            giveUpTo(direction, direction->firstHeld, sink);
        } else {
            // Nothing held in front: the gap runs to where the segment just fits, or to the
            // segment itself when it is longer than the window (it then goes straight on).
            uint64_t fit = uint64_t{distance} + remaining - WINDOW_SIZE;
            giveUpTo(direction,
                     fit < distance ? direction->nextSeq + static_cast<uint32_t>(fit) : seq, sink);
        }
    }
    if (seq == direction->nextSeq)
        passInOrder(direction, bytes, remaining, sink);
    else
        holdSegment(direction, seq, bytes, remaining);
}

void acknowledged(TcpDirection *direction, uint32_t ack, const ReassemblySink &sink) {
    if (!direction->started)
        return;
    for (;;) {
        uint32_t distance = ack - direction->nextSeq;
        if (distance == 0 || distance >= HALF_SEQUENCE_SPACE)
            return;
        giveUpTo(direction, heldBefore(direction, distance) ? direction->firstHeld : ack, sink);
    }
}

void endDirection(TcpDirection *direction, const ReassemblySink &sink) {
    while (direction->held > 0)
        giveUpTo(direction, direction->firstHeld, sink);
}
