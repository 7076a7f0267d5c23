// Run counters and their reset.
#include "decode/counters.h"

#include "decode/stream.h"
#include "frame/settings.h"

RunCounters runCounters;
long long passTime;

void resetCounters() {
    runCounters = RunCounters{};
}

void noteFirstPacket() {
    runCounters.link.connectionPending = 0;
    runCounters.link.connections++;
    if (runCounters.link.firstPacket == NO_TIME)
        runCounters.link.firstPacket = passTime;
}

void countDecodeError() {
    runCounters.link.decodeErrors++;
}

void countChunk(const HostState *stream, int length) {
    if (runCounters.link.connectionPending)
        noteFirstPacket();
    runCounters.link.lastPacket = passTime;
    runCounters.link.chunks++;
    runCounters.link.bytes[stream->isClient ? 0 : 1] += length;
}

void countComplaint(ComplaintKind kind, int portNumber) {
    runCounters.link.complaints[kind]++;
    runCounters.ports[portNumber].complaints++;
}

void connectionStarted() {
    runCounters.link.connectionPending = 1;
}

void countOpen(int portNumber) {
    runCounters.ports[portNumber].opens++;
}

void countClose(const ConnectionState *connection, int portNumber) {
    PortCounters &p = runCounters.ports[portNumber];
    p.closes++;
    p.windowShown = 0;
    noteTransmitWindow(connection, portNumber);
    noteReceiveWindow(connection, portNumber);
}

void noteBaudRate(int portNumber, int divisor) {
    runCounters.ports[portNumber].baudDivisor = divisor;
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
    for (PortCounters &p : runCounters.ports) {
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
    const PortCounters &p = runCounters.ports[portNumber];
    return p.packets[0] + p.packets[1] > 0 || p.opens > 0 || p.closes > 0 || p.complaints > 0;
}

void resetConnection(ConnectionState *connection) {
    *connection = freshConnectionState((settings.option & OPT_FAST) ? 1 : 0);
    endWindowSpans();
    connectionStarted();
}
