// Capture file reader: replay and follow mode.
#include "capture/reader.h"

int inFD = -1;
unsigned char inBuf[IN_BUF_SIZE];
int inRX;
int inDX;
long inByte;
uint32_t fileSeconds;
long fileBufferOffset;
int relativeSeconds;

// Stand-ins until the reader lands.
void readPacketFile() {}
void processInputBuffer() {}
