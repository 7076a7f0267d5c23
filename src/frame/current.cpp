// The data in hand: the clock origin, the packet being decoded and where it came from.
#include "frame/current.h"

uint32_t startSeconds;
int startMilliseconds;
int readClock;

int packetNumber;
long fileOffset;
long fileBufferOffset;
int relativeSeconds;
uint32_t fileSeconds;
int readDelay;
int lastRecordClock;

void resetCurrent() {
    startSeconds = 0;
    startMilliseconds = 0;
    readClock = 0;
    packetNumber = 0;
    fileOffset = 0;
    fileBufferOffset = 0;
    relativeSeconds = 0;
    fileSeconds = 0;
    readDelay = 0;
    lastRecordClock = 0;
}
