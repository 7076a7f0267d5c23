// Run counters and their reset.
#include "decode/counters.h"

#include "decode/stream.h"
#include "frame/message.h"

LinkCounters linkCounters;
PortCounters portCounters[PORT_COUNT];

void resetCounters() {
    resetMessageCounts();
    linkCounters = LinkCounters{};
    linkCounters.firstPacket = NO_TIME;
    linkCounters.lastPacket = NO_TIME;
    linkCounters.connectionPending = 1;
    for (PortCounters &p : portCounters) {
        p = PortCounters{};
        p.baudDivisor = -1;
        p.transmitFull.since = NO_TIME;
        p.receiveClosed.since = NO_TIME;
        p.lastPacket = NO_TIME;
    }
}

static void notePacketTime(long long now) {
    if (linkCounters.firstPacket == NO_TIME)
        linkCounters.firstPacket = now;
    linkCounters.lastPacket = now;
    if (linkCounters.connectionPending) {
        linkCounters.connectionPending = 0;
        linkCounters.connections++;
    }
}

// Families by the high four bits of the first byte; 0xD and 0xE never pass the framing.
static const unsigned char familyOfKind[16] = {
    FAMILY_DATA,    FAMILY_DATA,    FAMILY_DATA,   FAMILY_DATA,    FAMILY_DATA,   FAMILY_DATA,
    FAMILY_DATA,    FAMILY_DATA,    FAMILY_DATA,   FAMILY_DATA,    FAMILY_WINDOW, FAMILY_COMMAND,
    FAMILY_EVENT,   FAMILY_SPECIAL, FAMILY_SPECIAL, FAMILY_SPECIAL,
};

void countPacket(const HostState *stream, unsigned char first, int length) {
    long long now = packetTime();
    notePacketTime(now);
    int side = stream->isClient ? 0 : 1;
    int family = familyOfKind[first >> 4];
    linkCounters.packets[family]++;
    linkCounters.bytes[side] += length;
    // Special packets belong to no port. The module select of a port packet is the one
    // its decoder used: only special packets change it.
    if (family != FAMILY_SPECIAL) {
        PortCounters &p = portCounters[stream->moduleBase + (first & 0x0f)];
        p.packets[side]++;
        p.lastPacket = now;
    }
}

void countDecodeError() {
    linkCounters.decodeErrors++;
}

void countChunk(const HostState *stream, int length) {
    notePacketTime(packetTime());
    linkCounters.chunks++;
    linkCounters.bytes[stream->isClient ? 0 : 1] += length;
}

void countDataBytes(const HostState *stream, int portNumber, int count) {
    int side = stream->isClient ? 0 : 1;
    linkCounters.dataBytes[side] += count;
    portCounters[portNumber].dataBytes[side] += count;
}

void countComplaint(ComplaintKind kind, int portNumber) {
    linkCounters.complaints[kind]++;
    portCounters[portNumber].complaints++;
}

void connectionStarted() {
    linkCounters.connectionPending = 1;
}

void countOpen(int portNumber) {
    portCounters[portNumber].opens++;
}

void countClose(int portNumber) {
    PortCounters &p = portCounters[portNumber];
    p.closes++;
    p.windowShown = 0;
    noteWindows(portNumber);
}

void noteBaudRate(int portNumber, int divisor) {
    portCounters[portNumber].baudDivisor = divisor;
}

void noteWindowShown(int portNumber) {
    portCounters[portNumber].windowShown = 1;
}

static void setSpan(WindowSpan *span, bool on, long long now) {
    if (on) {
        if (span->since == NO_TIME)
            span->since = now;
        return;
    }
    if (span->since == NO_TIME)
        return;
    long long length = now - span->since;
    if (length < 0)
        length = 0;
    span->total += length;
    if (length > span->longest)
        span->longest = length;
    span->since = NO_TIME;
}

// The transmit window is full once the bytes written and not yet acknowledged reach the
// buffer size the last Buffer Response gave; before one, nothing is known. The receive
// window is closed while the client's last window lies at or behind the bytes the server
// sent (a signed 16-bit step, so that an overrun counts as closed); before the client's
// first window it is not tracked. Counters that a file beginning inside a connection has
// not shown yet say nothing about either.
void noteWindows(int portNumber) {
    const PortState &state = port[portNumber];
    PortCounters &p = portCounters[portNumber];
    long long now = packetTime();
    bool known = portCountersKnown(portNumber);
    bool full =
        known && state.tsize > 0 && ((state.tin - state.tout) & 0xffff) >= state.tsize;
    setSpan(&p.transmitFull, full, now);
    bool closed =
        known && p.windowShown && static_cast<int16_t>(state.rwin - state.rin) <= 0;
    setSpan(&p.receiveClosed, closed, now);
}

void endWindowSpans() {
    long long now = packetTime();
    for (PortCounters &p : portCounters) {
        setSpan(&p.transmitFull, false, now);
        setSpan(&p.receiveClosed, false, now);
        p.windowShown = 0;
    }
}

void spanSoFar(const WindowSpan &span, long long end, long long *longest, long long *total) {
    *longest = span.longest;
    *total = span.total;
    if (span.since == NO_TIME)
        return;
    long long length = end - span.since;
    if (length < 0)
        length = 0;
    *total += length;
    if (length > *longest)
        *longest = length;
}

bool portActive(int portNumber) {
    const PortCounters &p = portCounters[portNumber];
    return p.packets[0] + p.packets[1] > 0 || p.opens > 0 || p.closes > 0 || p.complaints > 0;
}
