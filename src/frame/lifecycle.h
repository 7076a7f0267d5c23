// Program lifecycle: exits, signals, the millisecond clock and short-lived strings.
#pragma once

#include <csignal>
#include <cstdint>

// The clock origin; in replay, the start time of the capture file header in hand.
extern uint32_t startSeconds;  // whole seconds since the epoch
extern int startMilliseconds;  // 0 to 999
extern int readClock;          // milliseconds since the origin of the data in hand

// Shared with the signal handlers.
extern volatile sig_atomic_t quitSignal;  // last termination signal, 0 while none
extern volatile sig_atomic_t quitCount;   // termination signals received while not paused
extern volatile sig_atomic_t paused;      // 1 while blocked in a wait
extern volatile sig_atomic_t quiet;       // 1 while data collection is off
extern volatile sig_atomic_t wakeFD;      // written by a termination signal, -1 for none

constexpr int TEMP_BUFFER_SIZE = 2000;
extern char tempBuffer[TEMP_BUFFER_SIZE];  // ring of short-lived strings
extern int tempOffset;                     // offset of the most recent string

extern int endingRun;  // 1 once the orderly stop has begun

// The broken-pipe signal is ignored for the whole run: a reader of standard output or a
// peer that goes away shows as a failed write, never ends the program.
void ignoreBrokenPipe();
[[noreturn]] void realExit(int status);
[[noreturn]] void cleanExit(int status);
void catchInterrupt(int signal);
// The check point of a second termination signal, between packets and between records:
// the first signal stops the run at the next wait or read, a second one at once.
inline void stopOnSecondSignal() {
    if (quitCount >= 2)
        cleanExit(0);
}
void quietOff(int signal);
void quietOn(int signal);
// The check point of the collection signals: when collection was switched since the
// last report, the status message "Data collection stopped" or "Data collection started"
// is written, so the capture file and the printed trace show the gap; true when it was.
bool reportCollectionSwitch(int clock);
// Installs the handlers of SIGHUP, SIGINT, SIGTERM, SIGTRAP and SIGABRT.
void installSignalHandlers();

void initClock();
int getClock();
// Milliseconds from clock value `earlier` to `later`. Clock values are 32 bits wide and
// wrap, their sign changing after 24.8 days, so the step is taken modulo 2^32.
inline int clockSince(int later, int earlier) {
    return static_cast<int>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

const char *tempString(const char *text);
const char *errorString();
