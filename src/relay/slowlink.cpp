// Slow-link model: pacing of forwarded chunks and the link delay estimate.
#include "relay/slowlink.h"

#include <climits>
#include <cmath>

#include "decode/stream.h"
#include "frame/current.h"
#include "frame/settings.h"

// Truncation toward zero, held inside the int range (a very low speed or a long idle
// time could otherwise leave it).
static int truncToInt(double value) {
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

void idleLink(HostState *stream) {
    if (stream->sendPos == stream->decodePos)
        stream->linkClock = readClock;
}

int linkAllowance(const HostState *stream) {
    double elapsed = static_cast<double>(clockSince(readClock, stream->linkClock));
    return truncToInt(settings.simSpeed * elapsed - settings.simHeader);
}

int pacingWait(int avail, int allowance, int chunkLength) {
    int usable = avail < allowance ? avail : allowance;
    if (usable >= chunkLength)
        return 0;
    double shortBy = static_cast<double>(usable) - chunkLength;
    int wait = truncToInt(1.0 - shortBy / settings.simSpeed);
    return wait < 1 ? 1 : wait;
}

void advanceLinkClock(HostState *stream, int sent, bool chunkDone) {
    double counted = chunkDone ? static_cast<double>(sent) + settings.simHeader : sent;
    double value = stream->linkClock + counted / settings.simSpeed;
    // Past the top of its range the link clock wraps as the millisecond clock does.
    if (value > static_cast<double>(INT_MAX))
        value = std::trunc(value) - 4294967296.0;
    stream->linkClock = truncToInt(value);
}

void estimateBacklogDelay(HostState *stream, int count) {
    double backlog = static_cast<double>(stream->delayBacklog) -
                     (static_cast<double>(readClock) - stream->lastDataClock);
    if (backlog < 0)
        backlog = 0;
    stream->lastDataClock = readClock;
    backlog = backlog + (static_cast<double>(count) + settings.simHeader) / settings.simSpeed;
    if (backlog > MAX_DELAY_BACKLOG)
        backlog = MAX_DELAY_BACKLOG;
    stream->delayBacklog = truncToInt(backlog);
    readDelay = stream->delayBacklog;
}

void estimateSimulatedDelay(const HostState *stream) {
    double waiting = static_cast<double>(stream->dataEnd) - stream->sendPos;
    readDelay = truncToInt(static_cast<double>(clockSince(readClock, stream->linkClock)) +
                           waiting / settings.simSpeed);
}
