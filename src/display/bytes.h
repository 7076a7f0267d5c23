// Bytes from the network shown as text: escaped (every byte outside printable ASCII, and
// the backslash) or as a hex dump. The one place that escapes text and dumps hex.
#pragma once

#include <cstdio>

// The escaped form of one byte of network text at `to` (at most 3 characters): a byte
// outside 0x20 to 0x7e as a backslash and two hex digits, a backslash doubled.
int escapeByte(unsigned char c, char *to);
void printString(FILE *file, const unsigned char *data, int length);
// Hex dump lines of `length` bytes: a tab, 16 bytes in hex, four blanks, their text.
void printHexData(FILE *file, const unsigned char *data, int length);
