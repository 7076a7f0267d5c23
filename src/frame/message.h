// Status and error messages: counted, handed to the outputs that take them and, for
// errors, sent to standard error; the error line and the texts of system errors.
//
// Messages reach the outputs only through the sinks they register, in the fixed order of
// the slots: the capture file records a message before the print stream shows it.
#pragma once

#include <cstdarg>

constexpr int MESSAGE_BUF_SIZE = 1024;

extern char messageBuf[MESSAGE_BUF_SIZE];  // text of the message being reported
extern const char *const dumpVersion;      // the version status of every capture file

// Messages of the run, for its summary: those it reports live, and in replay those the
// file holds; a packet capture holds none, and its reader counts those it reports.
struct MessageCounts {
    long long status;    // status messages
    long long error;     // error messages, recorded errors included
    bool countReported;  // reported messages are counted in replay too
};
extern MessageCounts messageCounts;

// An output that takes messages. `message` gets each one (its text without a NUL, cut to
// what the output keeps); `flush` pushes out what the output holds before an error line
// goes to standard error, so that a terminal shows both in order.
struct MessageSink {
    void (*message)(int code, int clock, const unsigned char *text, int length);
    void (*flush)();
};
enum MessageSinkSlot {
    SINK_CAPTURE,   // the capture file
    SINK_DESCRIBE,  // the print stream's lines and the pcapng comments
    SINK_PRINT,     // the print stream itself: flush only
    SINK_RAW,       // the raw files: flush only
    MESSAGE_SINKS,
};
// Puts `sink` in its slot, in place of what was there.
void setMessageSink(MessageSinkSlot slot, const MessageSink &sink);

// messageBuf back to the empty text, no message counted and no sink.
void resetMessage();
// One message of the code (REC_STATUS, REC_ERROR or REC_ERROR_LOG).
void countMessage(int code);

// Reports the text in messageBuf with code REC_ERROR, REC_ERROR_LOG or REC_STATUS.
void writeMessage(int code, int clock);
// Formats into messageBuf within its bound (a longer text is cut).
void formatMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats the text into messageBuf and reports it with writeMessage: the one shape of
// every event reported while data flows.
void reportMessage(int code, int clock, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void reportMessageV(int code, int clock, const char *format, va_list args);
void writeVersion();

// One error line on standard error: the program name, ": ", the formatted text, a newline.
void printError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void printErrorV(const char *format, va_list args);

constexpr int TEMP_BUFFER_SIZE = 2000;
extern char tempBuffer[TEMP_BUFFER_SIZE];  // ring of short-lived strings
extern int tempOffset;                     // offset of the most recent string
// Copies `text` into the ring; the copy lives until the ring comes round to it again.
const char *tempString(const char *text);
// The system's text of errno, or "Error N" for a number it has no text for.
const char *errorString();

// A recording that a failed write stopped on a live link: its text, reported where a
// message may begin (never inside the report of another, whose text messageBuf holds) as
// a status message and on standard error. Each file stops once, so four texts are room
// enough: the capture file, the pcapng export and the two raw files.
constexpr int STOPPED_RECORDINGS = 4;
extern int recordingFailed;  // 1 once a recording stopped: the run ends with status 1
void noteRecordingStopped(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern int stoppedCount;  // texts noted and not yet reported
void reportStoppedRecordingsNow();
// Reports the noted texts, unless a message is being reported; a test of a count while
// none was noted, as the end of every pass asks.
inline void reportStoppedRecordings() {
    if (stoppedCount != 0)
        reportStoppedRecordingsNow();
}
// The noted texts on standard error only, as the program ends.
void printStoppedRecordings();
