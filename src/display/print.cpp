// The print stream: its flushes and failures, and the line prefix of times, numbers and
// offsets.
#include "display/print.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "capture/raw.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"

int deltaClock;
long lastFileOffset;
int printFailed;

// A pipe whose read end is closed, or a socket whose peer has gone, polls as an error.
static bool readerGone(int fd) {
    struct pollfd p = {fd, POLLOUT, 0};
    return fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// Stops printing when the print stream cannot take its bytes; true when it did. The
// descriptor then goes to the null device, so that nothing left in the stream's buffer
// is tried again, not even by the flush at the program's end.
static bool stopFailedPrinting() {
    if (settings.printFile == nullptr)
        return false;
    bool flushed = fflush(settings.printFile) == 0;
    int error = errno;
    if (flushed && !ferror(settings.printFile))
        return false;
    // A write cut short by a termination signal is no fault of the stream: the stop that
    // follows sends a stuck output to the null device itself.
    if (quitSignal != 0 && (flushed || error == EINTR)) {
        clearerr(settings.printFile);
        return false;
    }
    FILE *stream = settings.printFile;
    settings.printFile = nullptr;
    int fd = fileno(stream);
    // The bytes were lost in an earlier write whose error is gone; a pipe or socket whose
    // reader has gone still says so when it is polled.
    if (flushed)
        error = readerGone(fd) ? EPIPE : EIO;
    int null = fd >= 0 ? open("/dev/null", O_WRONLY) : -1;
    if (null >= 0) {
        dup2(null, fd);
        close(null);
    }
    clearerr(stream);
    // A reader that has gone (a pager quit, "| head") is no fault of the run.
    if (error != EPIPE) {
        errno = error;
        printError("Error writing print output - %s", errorString());
        printFailed = 1;
    }
    return true;
}

static bool printIsOnlyOutput() {
    return settings.inFileName != nullptr && settings.outFileName == nullptr &&
           rawReadName == nullptr && rawWriteName == nullptr && settings.pcapngFileName == nullptr;
}

void flushPrintStream() {
    if (stopFailedPrinting() && printIsOnlyOutput() && !endingRun)
        realExit(printFailed);
}

bool printStreamPending() {
    return settings.printFile != nullptr && __fpending(settings.printFile) > 0;
}

void checkPrintStream() {
    if (settings.printFile != nullptr && ferror(settings.printFile))
        flushPrintStream();
}

void finishPrintStream() {
    stopFailedPrinting();
}

// The last lines as the run ends; true when printing failed.
static bool closePrintStream() {
    finishPrintStream();
    return printFailed != 0;
}

// Without a print stream, standard output may still carry a pcapng export or a file.
static void flushPrintBeforeErrorLine() {
    if (settings.printFile != nullptr) {
        flushPrintStream();
    } else {
        fflush(stdout);
    }
}

void resetPrint() {
    deltaClock = 0;
    lastFileOffset = 0;
    printFailed = 0;
    finishers.closePrint = closePrintStream;
    setMessageSink(SINK_PRINT, {.message = nullptr, .flush = flushPrintBeforeErrorLine});
}

// "%*ld.%03d " for a millisecond count. A negative count keeps the width and puts one
// minus sign in front of its positive parts: -1500 prints as "-1.500", not "-1.-500".
static void printSeconds(FILE *file, long long milliseconds, int width) {
    if (milliseconds >= 0) {
        fprintf(file, "%*lld.%03d ", width, milliseconds / 1000,
                static_cast<int>(milliseconds % 1000));
        return;
    }
    long long magnitude = -milliseconds;
    char seconds[32];
    snprintf(seconds, sizeof seconds, "-%lld", magnitude / 1000);
    fprintf(file, "%*s.%03d ", width, seconds, static_cast<int>(magnitude % 1000));
}

long long absoluteTime(int clock, int *milliseconds) {
    long long s = clock / 1000;
    int ms = startMilliseconds + (clock - static_cast<int>(s) * 1000);
    long long t = static_cast<long long>(startSeconds) + s;
    if (ms >= 1000) {
        t += 1;
        ms -= 1000;
    }
    // A clock before the origin can leave the milliseconds below zero.
    if (ms < 0) {
        t -= 1;
        ms += 1000;
    }
    *milliseconds = ms;
    return t;
}

static void printAbsoluteTime(int clock) {
    int ms;
    time_t when = static_cast<time_t>(absoluteTime(clock, &ms));
    struct tm local;
    if (localtime_r(&when, &local) == nullptr)
        memset(&local, 0, sizeof local);
    fprintf(settings.printFile, "%2d/%02d %02d:%02d:%02d.%03d ", local.tm_mon + 1, local.tm_mday,
            local.tm_hour, local.tm_min, local.tm_sec, ms);
}

void printTime(int clock, int delay) {
    if (settings.printFile == nullptr)
        return;
    if (settings.option & OPT_BLANK)
        fputc('\n', settings.printFile);
    if (settings.option & SHOW_OFFSET) {
        // The offsets of a packet capture's packets are in the streams of their
        // conversations, which interleave.
        if (fileOffset < lastFileOffset && frameMicros < 0)
            fputs("===== Warning file offset decreased\n", settings.printFile);
        lastFileOffset = fileOffset;
        fprintf(settings.printFile, "<%ld> ", fileOffset);
    }
    if (settings.option & TIME_ABSOLUTE)
        printAbsoluteTime(clock);
    if (settings.option & TIME_RELATIVE) {
        printSeconds(settings.printFile, static_cast<long long>(relativeSeconds) * 1000 + clock, 4);
    }
    if (settings.option & TIME_DELTA) {
        // A line just after the clock's wrap follows the one before it.
        int d = clockSince(clock, deltaClock);
        deltaClock = clock;
        printSeconds(settings.printFile, d, 4);
    }
    if ((settings.option & TIME_SLOW) && delay >= 0)
        printSeconds(settings.printFile, delay, 3);
    if (settings.option & SHOW_NUMBER)
        fprintf(settings.printFile, "[%d] ", packetNumber);
}

void printPacketNumber() {
    printTime(readClock, readDelay);
}
