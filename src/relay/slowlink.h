// Slow-link model: pacing of forwarded chunks and the link delay estimate.
#pragma once

struct HostState;

extern int readDelay;  // estimated link delay of the data in hand, in milliseconds
