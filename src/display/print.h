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
void printString(FILE *file, const unsigned char *data, int length);
