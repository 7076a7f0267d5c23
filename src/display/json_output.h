// The JSON output of -j: one JSON object a line on the print stream.
#pragma once

#include "display/describe.h"

extern const PacketOutput jsonOutput;

// Writes the JSON string form of byte `c` (the character of the same value) at `to`, at
// most 6 characters; returns how many.
int jsonEscape(unsigned char c, char *to);
