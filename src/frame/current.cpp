// The data in hand: the clock origin, the packet being decoded and where it came from.
#include "frame/current.h"

#include <sys/time.h>

// Keeps plain globals and measures time against them: initClock stores the wall-clock time as
// origin and getClock subtracts it, so initClock has to follow resetCurrent, which zeroes the
// origin.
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

ConversationInHand conversationInHand;
long long frameMicros = -1;

void resetCurrent() {
    conversationInHand = ConversationInHand{};
    // Not 0, which would itself be a time: -1 leaves the time to the clock.
    frameMicros = -1;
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

void initClock() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    startSeconds = static_cast<uint32_t>(now.tv_sec);
    startMilliseconds = static_cast<int>(now.tv_usec / 1000);
}

int getClock() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    uint32_t seconds = static_cast<uint32_t>(now.tv_sec) - startSeconds;
    // May wrap below zero, which the unsigned sum cancels: from 10 s 900 ms to 12 s 100 ms, 2000 -
    // 800 gives 1200.
    uint32_t millis = static_cast<uint32_t>(now.tv_usec / 1000 - startMilliseconds);
    return static_cast<int>(seconds * 1000u + millis);
}
