// The data in hand: the clock origin, the packet being decoded and where it came from.
//
// Written by the relay, the reader, the framing and the slow-link model; read by the
// display, the filters and the messages. It includes nothing of the program, so that
// every unit can read these few numbers and the clock without depending on the units
// that set them.
#pragma once

#include <cstdint>

// The clock origin; in replay, the start time of the capture file header in hand.
extern uint32_t startSeconds;  // whole seconds since the epoch
extern int startMilliseconds;  // 0 to 999
extern int readClock;          // milliseconds since the origin of the data in hand

extern int packetNumber;       // packet being decoded, counted over the whole run
extern long fileOffset;        // offset in the replayed file of the packet being decoded
extern long fileBufferOffset;  // file offset of offset 0 of a stream buffer
extern int relativeSeconds;    // seconds from the first header to the current one
extern uint32_t fileSeconds;   // modification time of the input file
extern int readDelay;          // estimated link delay of the data in hand, in milliseconds
// Clock of the last record written to the capture file or message reported: a message
// held back and reported later takes no earlier clock, so the records stay in time order.
extern int lastRecordClock;

// The conversation of a packet capture that the data in hand belongs to: its number, 0
// for the one link of a relay or a capture file, and, while its first message is
// reported, its two ends.
struct ConversationInHand {
    int number = 0;
    const char *client = nullptr;  // the port daemon's address, while it is announced
    int clientPort = 0;
    const char *server = nullptr;  // the terminal server's address, while it is announced
    int serverPort = 0;
};
extern ConversationInHand conversationInHand;
// The time of the frame in hand of a packet capture, in microseconds since the epoch, or
// -1: the time is the clock's.
extern long long frameMicros;

// Every value above back to 0.
void resetCurrent();

// The clock: initClock sets the origin to now; getClock gives the milliseconds since.
void initClock();
int getClock();

// Milliseconds from clock value `earlier` to `later`. Clock values are 32 bits wide and
// wrap, their sign changing after 24.8 days, so the step is taken modulo 2^32.
inline int clockSince(int later, int earlier) {
    return static_cast<int>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}
