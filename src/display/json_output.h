// The JSON output of -j: one JSON object a line on the print stream.
#pragma once

#include "display/describe.h"

extern const PacketOutput jsonOutput;

// Objects of other kinds, written through the same buffer as the packets' objects:
// jsonBeginObject writes the head ("kind", "time", "clock" and in replay "offset"), the
// put calls add members as JSON text, jsonEndObject closes the object and its line. With
// no print stream the object goes to standard error.
void jsonBeginObject(const char *kind, int clock);
void jsonEndObject();
void jsonPut(const char *text);  // JSON text as it stands: names, punctuation, null
void jsonPutNumber(long long value);
void jsonPutString(const char *text);  // a JSON string of the text
// A JSON string of the time `milliseconds` since the epoch, as the "time" member shows.
void jsonPutTime(long long milliseconds);

// Writes the JSON string form of byte `c` (the character of the same value) at `to`, at
// most 6 characters; returns how many.
int jsonEscape(unsigned char c, char *to);
