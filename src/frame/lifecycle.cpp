// Program lifecycle: exits, signals, the millisecond clock and short-lived strings.
//
// The handlers store to the signal-safe flags and use only signal-safe calls; nothing
// that is unsafe in a handler (stdio, the capture file) runs there. Termination signals
// are installed without the restart flag, so a blocking wait returns EINTR and the main
// flow runs the orderly stop at the check point that follows every wait and precedes
// every read of the input: at once while waiting, after the packets in hand while busy. A second
// signal while busy stops before the next packet or record.
#include "frame/lifecycle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/records.h"
#include "frame/message.h"
#include "frame/settings.h"

volatile sig_atomic_t quitSignal;
volatile sig_atomic_t quitCount;
volatile sig_atomic_t paused;
volatile sig_atomic_t quiet;
volatile sig_atomic_t summaryRequested;
volatile sig_atomic_t wakeFD = -1;

void (*exitHook)(int status);

int endingRun;
Finishers finishers;

// Collection as the trace last showed it: as the command line left it, then as the last
// report said.
static int reportedQuiet;

void resetLifecycle() {
    quitSignal = 0;
    quitCount = 0;
    paused = 0;
    quiet = 0;
    endingRun = 0;
    reportedQuiet = 0;
    summaryRequested = 0;
    wakeFD = -1;
    finishers = Finishers{};
}

void ignoreBrokenPipe() {
    signal(SIGPIPE, SIG_IGN);
}

void realExit(int status) {
    // The export's open connection ends with the run, so its streams are whole.
    if (finishers.closeExport != nullptr)
        finishers.closeExport(readClock);
    // The last records of the capture file leave its buffer here. The process exit would
    // flush them without a word, so a capture file that lost them would end as success.
    if (finishers.closeCapture != nullptr)
        finishers.closeCapture(status);
    bool printingFailed = finishers.closePrint != nullptr && finishers.closePrint();
    printStoppedRecordings();
    if (finishers.releaseLock != nullptr)
        finishers.releaseLock();
    if (status == 0 && (printingFailed || recordingFailed))
        status = 1;
    if (exitHook != nullptr)
        exitHook(status);
    exit(status);
}

void cleanExit(int status) {
    endingRun = 1;
    if (finishers.writePending != nullptr)
        finishers.writePending();
    if (quitSignal != 0) {
        reportMessage(REC_STATUS, getClock(), "Exited on interrupt: %d",
                      static_cast<int>(quitSignal));
    }
    // A fatal error ends the run with its own message, without a summary.
    if (status == 0)
        printFinalSummary();
    realExit(status);
}

void fatalError(int status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    printErrorV(format, args);
    va_end(args);
    cleanExit(status);
}

void fatalErrorAtOnce(int status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    printErrorV(format, args);
    va_end(args);
    realExit(status);
}

// A stop must not wait for a reader that takes nothing: standard output or error that
// cannot take a byte now (a pipe or terminal nobody reads) goes to the null device from
// here on, so a blocked write returns and the orderly stop, with the capture file, ends.
static void releaseStuckOutput(int fd) {
    pollfd ready = {fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 0)
        return;
    int null = open("/dev/null", O_WRONLY);
    if (null < 0)
        return;
    dup2(null, fd);
    close(null);
}

// Ends a wait that had not begun when the flags were checked: the wait watches the pipe.
static void wakeWait() {
    int fd = wakeFD;
    if (fd >= 0) {
        char byte = 0;
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
}

void catchInterrupt(int signal) {
    int error = errno;
    quitSignal = signal;
    if (paused == 0)
        quitCount = quitCount + 1;
    releaseStuckOutput(STDOUT_FILENO);
    releaseStuckOutput(STDERR_FILENO);
    // The signal ends the program at the check after that wait.
    wakeWait();
    errno = error;
}

// The collection signals end the wait too, so that the switch is reported at once, not
// at the next byte; the relay empties the pipe and waits again.
void quietOff(int) {
    int error = errno;
    quiet = 0;
    wakeWait();
    errno = error;
}

void quietOn(int) {
    int error = errno;
    quiet = 1;
    wakeWait();
    errno = error;
}

bool collectionSwitchPending() {
    return quiet != reportedQuiet;
}

void catchSummaryRequest(int) {
    int error = errno;
    summaryRequested = 1;
    // The relay empties the pipe and waits again.
    wakeWait();
    errno = error;
}

void printRequestedSummary() {
    if (summaryRequested == 0)
        return;
    summaryRequested = 0;
    if (finishers.summary != nullptr)
        finishers.summary();
}

void printFinalSummary() {
    if ((settings.option & OPT_SUMMARY) && finishers.summary != nullptr)
        finishers.summary();
}

bool reportCollectionSwitch(int clock) {
    int now = quiet;
    if (now == reportedQuiet)
        return false;
    reportedQuiet = now;
    reportMessage(REC_STATUS, clock, "%s", now ? "Data collection stopped" : COLLECTION_STARTED);
    return true;
}

static void installHandler(int signal, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

void installSignalHandlers() {
    // A termination signal inherited as ignored stays ignored.
    static const int stopSignals[] = {SIGHUP, SIGINT, SIGTERM};
    for (int signal : stopSignals) {
        struct sigaction ignore, previous;
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal, &ignore, &previous);
        if (previous.sa_handler != SIG_IGN)
            installHandler(signal, catchInterrupt, 0);
    }
    reportedQuiet = quiet;
    installHandler(SIGTRAP, quietOff, SA_RESTART);
    installHandler(SIGABRT, quietOn, SA_RESTART);
    // The restart flag resumes a write or read it interrupts; the waits of the relay and
    // the follow mode return and are entered again after the check point.
    installHandler(SIGUSR1, catchSummaryRequest, SA_RESTART);
}

static void maskSummarySignal(int how) {
    sigset_t summary;
    sigemptyset(&summary);
    sigaddset(&summary, SIGUSR1);
    sigprocmask(how, &summary, nullptr);
}

void holdSummaryRequests() {
    maskSummarySignal(SIG_BLOCK);
    installHandler(SIGUSR1, catchSummaryRequest, SA_RESTART);
}

// Also a mask inherited with SIGUSR1 blocked lets it through from here on.
void releaseSummaryRequests() {
    maskSummarySignal(SIG_UNBLOCK);
}
