// Slow-link model: pacing of forwarded chunks and the link delay estimate.
//
// Every time is on the readClock scale (milliseconds); formulas run in double precision
// and every stored result is truncated toward zero. The speed (simSpeed, bytes per ms)
// and the header counted per chunk (simHeader) come from the command line.
#pragma once

#include "frame/current.h"

struct HostState;

constexpr int MAX_DELAY_BACKLOG = 99999;  // keeps the backlog estimate below 100 s

// Idle time earns no credit: with nothing waiting, the link clock follows readClock.
void idleLink(HostState *stream);

// Bytes the stream's link could have carried by readClock; may be negative.
int linkAllowance(const HostState *stream);

// 0 when a chunk of chunkLength bytes may go with `avail` bytes waiting and the given
// allowance; otherwise the wait in milliseconds (at least 1) until it may.
int pacingWait(int avail, int allowance, int chunkLength);

// After a send of `sent` bytes; the header counts once, with the send that ends a chunk.
void advanceLinkClock(HostState *stream, int sent, bool chunkDone);

// Backlog form: `count` bytes arrive on the stream at readClock; sets readDelay.
void estimateBacklogDelay(HostState *stream, int count);

// Simulated form, with the new bytes already in the stream's buffer; sets readDelay.
void estimateSimulatedDelay(const HostState *stream);
