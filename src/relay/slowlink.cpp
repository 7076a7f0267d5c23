// Slow-link model: pacing of forwarded chunks and the link delay estimate.
#include "relay/slowlink.h"

int readDelay;
