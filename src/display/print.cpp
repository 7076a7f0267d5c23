// Line prefix, hex dump and escaped text.
#include "display/print.h"

#include "frame/lifecycle.h"
#include "frame/options.h"
#include "relay/slowlink.h"

int deltaClock;
long lastFileOffset;

// Stand-ins until the display lands.
void printTime(int, int) {}

void printPacketNumber() { printTime(readClock, readDelay); }

void printHexData(FILE *file, const unsigned char *data, int length) {
    for (int i = 0; i < length; i++) fprintf(file, "%s%02x", i % 16 ? " " : "\t", data[i]);
    if (length > 0) fputc('\n', file);
}

void printString(FILE *file, const unsigned char *data, int length) {
    for (int i = 0; i < length; i++) fputc(data[i], file);
}
