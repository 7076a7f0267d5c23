// Line prefix, hex dump and escaped text.
#pragma once

#include <cstdio>

extern int deltaClock;       // clock of the previous line that printed a delta time
extern long lastFileOffset;  // offset printed in the previous offset prefix

// Seconds since the epoch of clock value `clock`, with its milliseconds (0 to 999).
long long absoluteTime(int clock, int *milliseconds);
void printTime(int clock, int delay);
void printPacketNumber();
void printHexData(FILE *file, const unsigned char *data, int length);
// The escaped form of one byte of network text at `to` (at most 3 characters): a byte
// outside 0x20 to 0x7e as a backslash and two hex digits, a backslash doubled.
int escapeByte(unsigned char c, char *to);
void printString(FILE *file, const unsigned char *data, int length);
