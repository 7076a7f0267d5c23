// Line prefix, hex dump and escaped text.
#pragma once

#include <cstdio>

#include "display/bytes.h"

extern int deltaClock;       // clock of the previous line that printed a delta time
extern long lastFileOffset;  // offset printed in the previous offset prefix
extern int printFailed;      // 1 once the print stream failed, other than by a closed pipe

// The print stream's failures are found where it is flushed. When it cannot take its bytes,
// printing stops for the rest of the run (printFile becomes none) and nothing more is
// written to it; any error but a closed pipe is reported on standard error and makes the
// run end with status 1. A replay whose only output was the print stream ends at once.
void flushPrintStream();
// The same for a failure of a write between two flushes; costs a flag test otherwise.
void checkPrintStream();
// True when the print stream holds bytes that its flush would write.
bool printStreamPending();
// Flushes the print stream as the program ends: stops printing on a failure, never exits.
void finishPrintStream();

// Seconds since the epoch of clock value `clock`, with its milliseconds (0 to 999).
long long absoluteTime(int clock, int *milliseconds);
// No delta or offset printed yet.
void resetPrint();
void printTime(int clock, int delay);
void printPacketNumber();
