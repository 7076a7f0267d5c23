// Status and error messages: recorded, printed and, for errors, sent to standard error.
#include "frame/message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "display/bytes.h"
#include "frame/current.h"
#include "frame/settings.h"

char messageBuf[MESSAGE_BUF_SIZE];
const char *const dumpVersion =
    "Created by qvtrace $Revision: 1.22 $ "
    "$Date: 2001/10/31 14:04:54 $";

MessageCounts messageCounts;
int recordingFailed;

char tempBuffer[TEMP_BUFFER_SIZE];
int tempOffset;

static MessageSink sinks[MESSAGE_SINKS];

static char stoppedTexts[STOPPED_RECORDINGS][MESSAGE_BUF_SIZE];
int stoppedCount;
static int reporting;  // 1 while a message is being reported

void resetMessage() {
    messageBuf[0] = '\0';
    messageCounts = MessageCounts{};
    recordingFailed = 0;
    stoppedCount = 0;
    reporting = 0;
    memset(tempBuffer, 0, sizeof tempBuffer);
    tempOffset = 0;
    for (MessageSink &sink : sinks)
        sink = MessageSink{};
}

void setMessageSink(MessageSinkSlot slot, const MessageSink &sink) {
    sinks[slot] = sink;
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

// Everything written before the error line must reach the terminal before it.
static void flushBeforeError() {
    for (const MessageSink &sink : sinks) {
        if (sink.flush != nullptr)
            sink.flush();
    }
}

static void writeMessageText(int code, int clock) {
    messageBuf[MESSAGE_BUF_SIZE - 1] = '\0';
    const unsigned char *text = reinterpret_cast<const unsigned char *>(messageBuf);
    int length = static_cast<int>(strlen(messageBuf));
    lastRecordClock = clock;
    // A replay counts the messages of its file instead, as it reads them.
    if (settings.inFileName == nullptr || messageCounts.countReported)
        countMessage(code);
    for (const MessageSink &sink : sinks) {
        if (sink.message != nullptr)
            sink.message(code, clock, text, length);
    }
    if (code == REC_ERROR) {
        flushBeforeError();
        fprintf(stderr, "%s: ", settings.progName);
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

void reportStoppedRecordingsNow() {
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

// The line goes out in one write when it fits the buffer, so that it is not interleaved
// with the output of another process on the same standard error. A live link's print
// stream holds the lines since the relay last waited: they go out first, so that a
// terminal shows them in order.
void printErrorV(const char *format, va_list args) {
    if (settings.inFileName == nullptr && settings.printFile != nullptr &&
        sinks[SINK_PRINT].flush != nullptr)
        sinks[SINK_PRINT].flush();
    char line[8192];
    va_list again;
    va_copy(again, args);
    int head = snprintf(line, sizeof line, "%s: ", settings.progName);
    int body = head < 0 || head >= static_cast<int>(sizeof line)
                   ? -1
                   : vsnprintf(line + head, sizeof line - static_cast<size_t>(head), format, args);
    if (body >= 0 && head + body + 1 < static_cast<int>(sizeof line)) {
        size_t length = static_cast<size_t>(head) + static_cast<size_t>(body);
        line[length] = '\n';
        fwrite(line, 1, length + 1, stderr);
    } else {
        fprintf(stderr, "%s: ", settings.progName);
        vfprintf(stderr, format, again);
        fputc('\n', stderr);
    }
    va_end(again);
}

void printError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    printErrorV(format, args);
    va_end(args);
}

const char *tempString(const char *text) {
    // A string that cannot fit the ring is cut to the longest one that does.
    size_t length = strnlen(text, TEMP_BUFFER_SIZE - 1);
    int n = static_cast<int>(length) + 1;
    if (tempOffset < n)
        tempOffset = TEMP_BUFFER_SIZE;
    tempOffset -= n;
    memcpy(tempBuffer + tempOffset, text, length);
    tempBuffer[tempOffset + length] = '\0';
    return tempBuffer + tempOffset;
}

const char *errorString() {
    int error = errno;
    const char *text = strerror(error);
    if (text != nullptr && strncmp(text, "Unknown error", 13) != 0)
        return text;
    char buffer[32];
    snprintf(buffer, sizeof buffer, "Error %d", error);
    return tempString(buffer);
}
