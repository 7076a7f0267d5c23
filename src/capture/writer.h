// Capture file writer: opening, appending, rotation and the pending-data buffer.
#pragma once

#include <cstdio>

struct HostState;

constexpr int OUT_BUF_SIZE = 130000;

extern char *outName;                       // name of the current file
extern int outIndex;                        // index of the current file of a rotation
extern FILE *outFile;                       // the open capture file, or none
extern long outPosition;                    // bytes in the current file
extern unsigned char outBuf[OUT_BUF_SIZE];  // packets queued for the next data record
extern int outCount;                        // bytes pending in outBuf
extern HostState *outHost;                  // stream the pending bytes belong to
extern int outRecordModule;  // module base the file expresses for outHost at outBuf[0]

// What the writer did over the run.
struct WriterCounts {
    long long bytes = 0;      // bytes put into capture files, across every rotation
    long long rotations = 0;  // moves to the next file of a set
};
extern WriterCounts writerCounts;

// How a failed append ends the run.
enum AppendKind {
    APPEND_RECORD,   // record codes, clocks, lengths and headers: "Error writing output file"
    APPEND_PAYLOAD,  // data record payloads: "output file write error"
    APPEND_TEXT,     // message texts: as a record, and a stream error flag fails it too
};

// The one way bytes reach the capture file: appends `length` bytes to outFile and adds
// them to outPosition. A failed write ends the run at once.
void appendToFile(const void *bytes, int length, AppendKind kind);
// Ends the program after a failed write of the capture file.
[[noreturn]] void outputWriteFailed();
// Both recorded streams back on module 0, as a new header or connection puts a reader.
void restartFileModules();

// No capture file, no rotation in progress, nothing queued; outHost on the client's
// stream, so that it always names one.
void resetWriter();
// A replay whose capture file, raw file or pcapng export is its input file ends here,
// with status 2, before anything is opened for writing.
void refuseInputAsOutput();
void openOutput();
// Lets the lock on the output files go (the end of the program does it too).
void releaseOutputLock();
// Moves to the next file of a set before a record of `clock` when the current one is full
// or, with -G, has been written for its time.
void advanceOutFile(int clock);
// Writes a header with the current start time.
void writeHeader();
// A record of its code and clock alone: a reset marker.
void writeCode(int code, int clock);
void writeData(HostState *stream, int clock, const unsigned char *bytes, int length);
// Payload bytes that the next data record takes whole, with room for a module select
// that writeData puts in front when the record begins a new file.
int recordRoom();
// Queues a decoded packet of `stream` for the next data record, behind the module select
// that the file needs to give it its port.
void queuePacket(HostState *stream, const unsigned char *packet, int length);
// True while queued packets wait for their data record.
inline bool packetsQueued() {
    return outCount > 0;
}
// Records a chunk of a stream in fast mode as it came.
void writeRawChunk(HostState *stream, int clock, const unsigned char *bytes, int length);
// A message record: the pending packets first, then the record, in the next file when
// this one is full. `length` is what the record keeps of the text.
void writeMessageRecord(int code, int clock, const unsigned char *text, int length);
// The flush point of a pass: the queued packets as one data record, then the capture file
// and the raw files flushed. The print stream is flushed by its own rules.
void writeOutput();
// Pushes the capture file's buffered bytes out. On a live link a failure stops the
// recording: the file is cut back to its last whole record and let go. False only when
// a replay's file failed.
bool flushCaptureFile();
