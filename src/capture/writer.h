// Capture file writer: opening, appending, rotation and the pending-data buffer.
#pragma once

#include <cstdio>

struct HostState;

constexpr int OUT_BUF_SIZE = 130000;

extern char *outName;                       // name of the current file
extern int outIndex;                        // index of the current file of a rotation
extern FILE *outFile;                       // the open capture file, or none
extern long outPosition;                    // bytes in the current file
extern unsigned char outBuf[OUT_BUF_SIZE];  // packets queued for the next data record
extern int outCount;                        // bytes pending in outBuf
extern HostState *outHost;                  // stream the pending bytes belong to
extern int outRecordModule;  // module base the file expresses for outHost at outBuf[0]

void openOutput();
// Lets the lock on the output files go (the end of the program does it too).
void releaseOutputLock();
void advanceOutFile();
void writeCode(int code, int clock);
void writeData(HostState *stream, int clock, const unsigned char *bytes, int length);
// Payload bytes that the next data record takes whole, with room for a module select
// that writeData puts in front when the record begins a new file.
int recordRoom();
void writeOutput();
