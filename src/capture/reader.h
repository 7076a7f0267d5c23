// Capture file reader: replay and follow mode.
#pragma once

#include <cstdint>

#include "frame/current.h"

constexpr int IN_BUF_SIZE = 130000;

extern int inFD;                          // the input file
extern unsigned char inBuf[IN_BUF_SIZE];  // read buffer
extern int inRX;                          // bytes held in inBuf
extern int inDX;                          // index of the first record not consumed
extern long inByte;                       // file offset of that record

// No input file, nothing held in inBuf.
void resetReader();
// Refuses what the input's kind does not allow, before any output is opened: -F with a
// capture file.
void checkInputKind();
// Replays or follows settings.inFileName, a capture file or a packet capture; the run's
// exit status.
int readPacketFile();
// Takes the start time from a held 24-byte header, which puts both streams back on module
// 0: 1, or 0 when the magic differs or the milliseconds are over 999.
int decodeHeader(const unsigned char *p);
void processInputBuffer();
