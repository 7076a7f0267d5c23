// Slow-link model: pacing of forwarded chunks and the link delay estimate.
#include "relay/slowlink.h"

#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/options.h"

int readDelay;

void estimateBacklogDelay(HostState *stream, int count) {
    // In double precision: clocks read from a capture file may lie anywhere in 32 bits.
    double backlog = stream->delayBacklog - (static_cast<double>(readClock) - stream->lastDataClock);
    if (backlog < 0) backlog = 0;
    stream->lastDataClock = readClock;
    backlog += (count + simHeader) / simSpeed;
    if (backlog > 99999) backlog = 99999;
    stream->delayBacklog = static_cast<int>(backlog);
    readDelay = stream->delayBacklog;
}
