// Capture file reader: replay and follow mode.
#pragma once

#include <cstdint>

constexpr int IN_BUF_SIZE = 130000;

extern int inFD;                          // the input file
extern unsigned char inBuf[IN_BUF_SIZE];  // read buffer
extern int inRX;                          // bytes held in inBuf
extern int inDX;                          // index of the first record not consumed
extern long inByte;                       // file offset of that record
extern uint32_t fileSeconds;              // modification time of the input file
extern long fileBufferOffset;             // file offset of offset 0 of a stream buffer
extern int relativeSeconds;               // seconds from the first header to the current one

void readPacketFile();
void processInputBuffer();
