// Program lifecycle: exits, signals, the millisecond clock and short-lived strings.
#pragma once

#include <csignal>
#include <cstdint>

#include "frame/current.h"

// Shared with the signal handlers.
extern volatile sig_atomic_t quitSignal;  // last termination signal, 0 while none
extern volatile sig_atomic_t quitCount;   // termination signals received while not paused
extern volatile sig_atomic_t paused;      // 1 while blocked in a wait
extern volatile sig_atomic_t quiet;       // 1 while data collection is off

constexpr int TEMP_BUFFER_SIZE = 2000;
extern char tempBuffer[TEMP_BUFFER_SIZE];  // ring of short-lived strings
extern int tempOffset;                     // offset of the most recent string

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
// Installs the handlers of SIGHUP, SIGINT, SIGTERM, SIGTRAP and SIGABRT.
void installSignalHandlers();

void initClock();
int getClock();

const char *tempString(const char *text);
const char *errorString();
