// Program lifecycle: exits and signals.
//
// The exit path knows the outputs only through the steps they register in `finishers`,
// which it runs in the order of the record.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstdint>

#include "frame/current.h"
#include "frame/message.h"

// Shared with the signal handlers.
extern volatile sig_atomic_t quitSignal;        // last termination signal, 0 while none
extern volatile sig_atomic_t quitCount;         // termination signals received while not paused
extern volatile sig_atomic_t paused;            // 1 while blocked in a wait
extern volatile sig_atomic_t quiet;             // 1 while data collection is off
extern volatile sig_atomic_t summaryRequested;  // 1 from a SIGUSR1 until its summary
extern volatile sig_atomic_t wakeFD;            // written by each signal handler, -1 for none

// What the exit path runs, in this order; each step is filled in by the unit that owns
// it, and an empty one is skipped. cleanExit runs writePending, reports an interrupt and
// prints the summary (status 0 only); realExit then closes the outputs.
struct Finishers {
    void (*writePending)();          // the capture bytes still queued, and the flushes
    void (*summary)();               // the summary so far (-z, SIGUSR1)
    void (*closeExport)(int clock);  // the pcapng export: its connection ends, it is pushed out
    // The capture file's last bytes; a failure ends the run through outputWriteFailed
    // when `status` is 0.
    void (*closeCapture)(int status);
    bool (*closePrint)();   // the print stream's last bytes; true when printing failed
    void (*releaseLock)();  // the lock of the capture file
};
extern Finishers finishers;

// The signal flags back to their start (no signal, collection on) and no finisher.
void resetLifecycle();

extern int endingRun;  // 1 once the orderly stop has begun

// The broken-pipe signal is ignored for the whole run: a reader of standard output or a
// peer that goes away shows as a failed write, never ends the program.
void ignoreBrokenPipe();
[[noreturn]] void realExit(int status);
// The fuzz targets run the program many times in one process: when set, realExit closes
// the capture file and calls the hook instead of ending the process. The hook must not
// return; it unwinds to the fuzz target.
extern void (*exitHook)(int status);
[[noreturn]] void cleanExit(int status);
// The error line, then the end of the run through cleanExit, which first writes what is
// pending for the capture file.
[[noreturn]] void fatalError(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// The error line, then the end of the run at once through realExit: for failures of the
// capture file itself and for start-up, when nothing is pending.
[[noreturn]] void fatalErrorAtOnce(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void catchInterrupt(int signal);
// The check point of a second termination signal, between packets and between records:
// the first signal stops the run at the next wait or read, a second one at once.
inline void stopOnSecondSignal() {
    if (quitCount >= 2)
        cleanExit(0);
}
void quietOff(int signal);
void quietOn(int signal);
// Handler for SIGUSR1: asks for the summary so far, and nothing else.
void catchSummaryRequest(int signal);
// The check point of SIGUSR1, beside those of the termination signals: prints the
// summary that a signal asked for since the last one.
void printRequestedSummary();
// The summary of -z as the run ends normally or on a termination signal.
void printFinalSummary();
// The check point of the collection signals: when collection was switched since the
// last report, the status message "Data collection stopped" or "Data collection started"
// is written, so the capture file and the printed trace show the gap; true when it was.
bool reportCollectionSwitch(int clock);
// The text of the status message that ends a gap in a capture file.
constexpr char COLLECTION_STARTED[] = "Data collection started";
// True while collection was switched since the last report.
bool collectionSwitchPending();
// Installs the handlers of SIGHUP, SIGINT, SIGTERM, SIGTRAP, SIGABRT and SIGUSR1.
void installSignalHandlers();
// SIGUSR1 ends a process that has no handler for it: the program installs its handler
// before anything else and holds the signal back until its state is reset, so that a
// summary asked for while it starts is printed at the first check point instead.
void holdSummaryRequests();
void releaseSummaryRequests();
