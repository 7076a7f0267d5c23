// Run counters and their reset.
#include "decode/counters.h"

#include "decode/stream.h"
#include "frame/settings.h"

LinkCounters linkCounters;
PortCounters portCounters[PORT_COUNT];
long long passTime;

void resetCounters() {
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

void noteFirstPacket() {
    linkCounters.connectionPending = 0;
    linkCounters.connections++;
    if (linkCounters.firstPacket == NO_TIME)
        linkCounters.firstPacket = passTime;
}

void countDecodeError() {
    linkCounters.decodeErrors++;
}

void countChunk(const HostState *stream, int length) {
    if (linkCounters.connectionPending)
        noteFirstPacket();
    linkCounters.lastPacket = passTime;
    linkCounters.chunks++;
    linkCounters.bytes[stream->isClient ? 0 : 1] += length;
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
    noteTransmitWindow(portNumber);
    noteReceiveWindow(portNumber);
}

void noteBaudRate(int portNumber, int divisor) {
    portCounters[portNumber].baudDivisor = divisor;
}

// Starts the span at `now`, or ends it there, adding its length.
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

void changeSpan(WindowSpan *span, bool on) {
    setSpan(span, on, passTime);
}

void endWindowSpans() {
    long long now = packetTime();
    passTime = now;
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

void resetConnection() {
    client->moduleBase = 0;
    client->fileModuleBase = 0;
    client->exportModuleBase = 0;
    server->moduleBase = 0;
    server->fileModuleBase = 0;
    server->exportModuleBase = 0;
    int fast = (option & OPT_FAST) ? 1 : 0;
    client->fastMode = fast;
    server->fastMode = fast;
    for (PortState &p : port)
        resetPort(&p);
    endWindowSpans();
    connectionStarted();
}
