// Slow-link model: pacing of forwarded chunks and the link delay estimate.
#pragma once

struct HostState;

extern int readDelay;  // estimated link delay of the data in hand, in milliseconds

// Backlog form of the delay estimate for `count` bytes arriving on `stream` at readClock:
// drains the stream's backlog by the time since its last data, adds the transmission
// time of the new bytes and one header, caps it at 99999 and sets readDelay from it.
void estimateBacklogDelay(HostState *stream, int count);
