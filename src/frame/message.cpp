// Status and error messages: recorded, printed and, for errors, sent to standard error.
#include "frame/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "capture/writer.h"
#include "display/describe.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/options.h"

char messageBuf[MESSAGE_BUF_SIZE];
const char *const dumpVersion =
    "Created by qvtrace $Revision: 1.22 $ "
    "$Date: 2001/10/31 14:04:54 $";

MessageCounts messageCounts;
int recordingFailed;

static char stoppedTexts[STOPPED_RECORDINGS][MESSAGE_BUF_SIZE];
static int stoppedCount;  // texts noted and not yet reported
static int reporting;     // 1 while a message is being reported

void resetMessage() {
    messageBuf[0] = '\0';
    messageCounts = MessageCounts{};
    recordingFailed = 0;
    stoppedCount = 0;
    reporting = 0;
}

void countMessage(int code) {
    if (code == REC_STATUS) {
        messageCounts.status++;
    } else {
        messageCounts.error++;
    }
}

void formatMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(messageBuf, sizeof messageBuf, format, args);
    va_end(args);
}

void reportMessageV(int code, int clock, const char *format, va_list args) {
    vsnprintf(messageBuf, sizeof messageBuf, format, args);
    writeMessage(code, clock);
}

void reportMessage(int code, int clock, const char *format, ...) {
    va_list args;
    va_start(args, format);
    reportMessageV(code, clock, format, args);
    va_end(args);
}

// A reader refuses message records longer than MAX_RECORDED_TEXT, so a longer text is
// recorded cut to that length; it is still printed whole.
static void recordMessage(int code, int clock, const unsigned char *text, int length) {
    writeMessageRecord(code, clock, text, length < MAX_RECORDED_TEXT ? length : MAX_RECORDED_TEXT);
}

// Everything written before the error line must reach the terminal before it.
static void flushBeforeError() {
    if (printFile != nullptr) {
        flushPrintStream();
        return;
    }
    FILE *const streams[] = {outFile, rawReadFile, rawWriteFile, stdout};
    for (FILE *stream : streams) {
        if (stream != nullptr)
            fflush(stream);
    }
}

static void writeMessageText(int code, int clock) {
    messageBuf[MESSAGE_BUF_SIZE - 1] = '\0';
    const unsigned char *text = reinterpret_cast<const unsigned char *>(messageBuf);
    int length = static_cast<int>(strlen(messageBuf));
    lastRecordClock = clock;
    // A replay counts the messages of its file instead, as it reads them.
    if (inFileName == nullptr)
        countMessage(code);
    if (outFile != nullptr)
        recordMessage(code, clock, text, length);
    if (describing() && (option & SEL_STATUS))
        describeMessage(out, code, clock, text, length);
    if (code == REC_ERROR) {
        flushBeforeError();
        fprintf(stderr, "%s: ", progName);
        printString(stderr, text, length);
        fputc('\n', stderr);
    }
}

void writeMessage(int code, int clock) {
    reporting++;
    writeMessageText(code, clock);
    reporting--;
    reportStoppedRecordings();
}

void writeVersion() {
    reportMessage(REC_STATUS, getClock(), "%s", dumpVersion);
}

void noteRecordingStopped(const char *format, ...) {
    recordingFailed = 1;
    if (stoppedCount == STOPPED_RECORDINGS)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(stoppedTexts[stoppedCount], MESSAGE_BUF_SIZE, format, args);
    va_end(args);
    stoppedCount++;
}

void reportStoppedRecordings() {
    if (reporting != 0)
        return;
    reporting++;
    // A report may stop another recording, whose text is then reported in turn.
    for (int i = 0; i < stoppedCount; i++) {
        reportMessage(REC_STATUS, getClock(), "%s", stoppedTexts[i]);
        flushBeforeError();
        printError("%s", stoppedTexts[i]);
    }
    stoppedCount = 0;
    reporting--;
}

void printStoppedRecordings() {
    for (int i = 0; i < stoppedCount; i++)
        printError("%s", stoppedTexts[i]);
    stoppedCount = 0;
}
