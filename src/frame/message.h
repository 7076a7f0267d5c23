// Status and error messages: recorded, printed and, for errors, sent to standard error.
#pragma once

#include <cstdarg>

constexpr int MESSAGE_BUF_SIZE = 1024;

extern char messageBuf[MESSAGE_BUF_SIZE];  // text of the message being reported
extern const char *const dumpVersion;      // the version status of every capture file

// Messages of the run, for its summary: those it reports live, and in replay those the
// file holds.
struct MessageCounts {
    long long status;  // status messages
    long long error;   // error messages, recorded errors included
};
extern MessageCounts messageCounts;

// messageBuf back to the empty text, and no message counted.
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

// A recording that a failed write stopped on a live link: its text, reported where a
// message may begin (never inside the report of another, whose text messageBuf holds) as
// a status message and on standard error. Each file stops once, so four texts are room
// enough: the capture file, the pcapng export and the two raw files.
constexpr int STOPPED_RECORDINGS = 4;
extern int recordingFailed;  // 1 once a recording stopped: the run ends with status 1
void noteRecordingStopped(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reports the noted texts, unless a message is being reported.
void reportStoppedRecordings();
// The noted texts on standard error only, as the program ends.
void printStoppedRecordings();
