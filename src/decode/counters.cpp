// Run counters and their reset.
#include "decode/counters.h"

#include "decode/stream.h"
#include "frame/settings.h"

// Keeps the tallies of link and port activity and merges them into sums. The counting functions
// write through the pointer counting, so they fill whichever RunCounters it points at, and they
// stamp times with passTime, which has to be set before a pass is counted. Window conditions are
// kept as spans that setSpan opens and closes, while spanSoFar reads one still under way without
// ending it. A new connection ends the spans and clears connectionCounted, so that the next packet
// or chunk counts it.
RunCounters runCounters;
RunCounters *counting = &runCounters;
long long passTime;

void resetCounters() {
    runCounters = RunCounters{};
    counting = &runCounters;
}

void noteFirstPacket() {
    LinkCounters &link = counting->link;
    link.connectionCounted = 1;
    // Tested before the increment below, so only the first connection sets firstPacket; later ones
    // leave it alone.
    if (link.connections == 0)
        link.firstPacket = passTime;
    link.connections++;
}

void countDecodeError(const HostState *stream, DecodeErrorKind kind) {
    counting->link.decodeErrorsBy[stream->isClient ? 0 : 1][kind]++;
}

void countChunk(const HostState *stream, int length) {
    LinkCounters &link = counting->link;
    if (link.connectionCounted == 0)
        noteFirstPacket();
    link.lastPacket = passTime;
    link.chunks++;
    link.bytes[stream->isClient ? 0 : 1] += length;
}

void countComplaint(ComplaintKind kind, int portNumber) {
    counting->link.complaints[kind]++;
    // portNumber indexes the table unchecked and must be below PORT_COUNT. For a response that
    // names a port out of range, applyOpenResponse therefore passes the packet's own port.
    counting->ports[portNumber].complaints++;
}

void connectionStarted() {
    counting->link.connectionCounted = 0;
}

void countOpen(int portNumber) {
    counting->ports[portNumber].opens++;
}

void countClose(const ConnectionState *connection, int portNumber) {
    PortCounters &p = counting->ports[portNumber];
    p.closes++;
    // Cleared before noteReceiveWindow, which then finds the window not closed and ends a receive
    // span under way. The transmit check reads the port's record, so applyOpenResponse calls
    // resetPort first.
    p.windowShown = 0;
    noteTransmitWindow(connection, portNumber);
    noteReceiveWindow(connection, portNumber);
}

void noteBaudRate(int portNumber, int divisor) {
    counting->ports[portNumber].baudSetting = divisor + 1;
}

// Starts the span at `now`, or ends it there, adding its length.
static void setSpan(WindowSpan *span, int on, long long now) {
    if (on) {
        // A span already under way keeps its start: on at 1000, on again at 1200 and off at 1500
        // adds 500.
        if (!span->on)
            span->since = now;
        span->on = 1;
        return;
    }
    if (!span->on)
        return;
    long long length = now - span->since;
    // If the clock stepped back since the start, the span counts as zero and cannot reduce the
    // total.
    if (length < 0)
        length = 0;
    span->total += length;
    if (length > span->longest)
        span->longest = length;
    span->on = 0;
}

void changeSpan(WindowSpan *span, int on) {
    setSpan(span, on, passTime);
}

void endWindowSpans() {
    long long now = packetTime();
    passTime = now;
    // Only ports that hold something are written, so that a conversation's table costs
    // the memory of the ports it used.
    for (PortCounters &p : counting->ports) {
        setSpan(&p.transmitFull, 0, now);
        setSpan(&p.receiveClosed, 0, now);
        if (p.windowShown)
            p.windowShown = 0;
    }
}

void spanSoFar(const WindowSpan &span, long long end, long long *longest, long long *total) {
    *longest = span.longest;
    *total = span.total;
    if (!span.on)
        return;
    // The part under way is added to the copies only: with since 5000, end 5200, longest 150 and
    // total 400, the results are 200 and 600.
    long long length = end - span.since;
    if (length < 0)
        length = 0;
    *total += length;
    if (length > *longest)
        *longest = length;
}

bool portActive(const PortCounters &p) {
    return p.packets[0] + p.packets[1] > 0 || p.opens > 0 || p.closes > 0 || p.complaints > 0;
}

void resetConnection(ConnectionState *connection) {
    *connection = freshConnectionState((settings.option & OPT_FAST) ? 1 : 0);
    endWindowSpans();
    connectionStarted();
}

// Adds what one link counted to a sum of links.
void addLinkCounters(LinkCounters *sum, const LinkCounters &link) {
    if (link.connections > 0) {
        // An empty sum holds time 0, which would win the minimum, so the first link with
        // connections sets both times outright. This needs sum->connections as it was before the
        // addition below.
        if (sum->connections == 0 || link.firstPacket < sum->firstPacket)
            sum->firstPacket = link.firstPacket;
        if (sum->connections == 0 || link.lastPacket > sum->lastPacket)
            sum->lastPacket = link.lastPacket;
    }
    sum->connections += link.connections;
    for (int side = 0; side < 2; side++)
        sum->bytes[side] += link.bytes[side];
    sum->chunks += link.chunks;
    for (int side = 0; side < 2; side++) {
        for (int kind = 0; kind < DECODE_ERROR_KINDS; kind++)
            sum->decodeErrorsBy[side][kind] += link.decodeErrorsBy[side][kind];
    }
    for (int row = 0; row < packetKindCount; row++) {
        for (int side = 0; side < 2; side++)
            sum->kindPackets[row][side] += link.kindPackets[row][side];
    }
    for (int kind = 0; kind < COMPLAINT_COUNT; kind++)
        sum->complaints[kind] += link.complaints[kind];
}

void countFamilies(const LinkCounters &link, long long packets[FAMILY_COUNT]) {
    for (int family = 0; family < FAMILY_COUNT; family++)
        packets[family] = 0;
    // Rows can share a family, so each adds to its family's total, both sides together.
    for (int row = 0; row < packetKindCount; row++)
        packets[packetKinds[row].family] += link.kindPackets[row][0] + link.kindPackets[row][1];
}

long long decodeErrorTotal(const LinkCounters &link) {
    long long total = 0;
    for (const auto &side : link.decodeErrorsBy) {
        for (long long count : side)
            total += count;
    }
    return total;
}

void addRunCounters(RunCounters *sum, const RunCounters &more) {
    addLinkCounters(&sum->link, more.link);
    for (int n = 0; n < PORT_COUNT; n++) {
        PortCounters &p = sum->ports[n];
        const PortCounters &q = more.ports[n];
        // Ports without activity are passed over, leaving their entries in the sum unwritten.
        if (!portActive(q))
            continue;
        for (int side = 0; side < 2; side++) {
            p.packets[side] += q.packets[side];
            p.dataBytes[side] += q.dataBytes[side];
        }
        if (q.lastPacket > p.lastPacket)
            p.lastPacket = q.lastPacket;
        p.complaints += q.complaints;
        p.opens += q.opens;
        p.closes += q.closes;
    }
}
