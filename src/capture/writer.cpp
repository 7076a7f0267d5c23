// Capture file writer: opening, appending, rotation and the pending-data buffer.
//
// The writer alone changes the capture file: every byte goes through appendToFile, which
// keeps outPosition, and the module each recorded stream expresses in the file
// (fileModuleBase, outRecordModule) is kept here only.
//
// With -s count,size the output goes to "<name>00", then round the ring "<name>01" to
// "<name>(count-1)"; file 00 keeps the beginning of the run. A record is never split
// across files: the size limit is tested only in front of data and message records.
#include "capture/writer.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "capture/raw.h"
#include "capture/records.h"
#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/output.h"
#include "frame/settings.h"

char *outName;
int outIndex;
FILE *outFile;
long outPosition;
unsigned char outBuf[OUT_BUF_SIZE];
int outCount;
HostState *outHost;
int outRecordModule;

WriterCounts writerCounts;

// outPosition when the file last took its buffered bytes: always the end of a record.
static long outFlushed;
// On a live link the session matters more than its recording: once the run has started,
// a file that fails is let go and the relay goes on. A replay, and a start that cannot
// write, end instead.
static bool recordingLive;
// With -G: the clock of the first record the current file took, and whether it has one.
static int fileClock;
static bool fileClockSet;

// The base name, the index ("%02d": at most three digits with the command line's
// bound on the count) and the NUL.
static std::vector<char> rotationName;

static void closeCaptureFile(int status);
static void recordMessage(int code, int clock, const unsigned char *text, int length);
static void flushCaptureBeforeErrorLine();
static void recordPacket(const PacketEvent &packet);
static void endPass(HostState *stream, int clock);
static void writeQueuedBeforeError(HostState *stream, int clock);
static void recordChunk(HostState *stream, int clock, const unsigned char *bytes, int length);

void resetWriter() {
    outName = nullptr;
    outIndex = 0;
    outFile = nullptr;
    outPosition = 0;
    outCount = 0;
    outHost = client;
    outRecordModule = 0;
    outFlushed = 0;
    recordingLive = false;
    fileClock = 0;
    fileClockSet = false;
    writerCounts = WriterCounts{};
    rotationName.clear();
    releaseOutputLock();
    finishers.writePending = writeOutput;
    finishers.closeCapture = closeCaptureFile;
    finishers.releaseLock = releaseOutputLock;
    setMessageSink(SINK_CAPTURE, {.message = recordMessage, .flush = flushCaptureBeforeErrorLine});
    // Not gated by the capture file: the end of every pass is the flush point of the raw
    // files too, with or without a capture file.
    setOutput(OUTPUT_CAPTURE, {.packet = recordPacket,
                               .passEnds = endPass,
                               .beforeError = writeQueuedBeforeError,
                               .chunk = recordChunk});
}

static bool liveLink() {
    return settings.inFileName == nullptr;
}

static bool rotating() {
    return settings.outFileCount > 0;
}

// A size of 0 sets no size limit: the set then turns by time alone.
static bool sizeReached() {
    return settings.outFileSize > 0 && outPosition >= settings.outFileSize;
}

// With -G, true once the current file has been written for the given seconds, measured in
// the clocks of the records it took, which wrap round at 2^32 milliseconds. The first
// record starts the file's time; a clock before it (the clocks of a later header start
// again) starts it anew.
static bool timeReached(int clock) {
    if (settings.rotationSeconds <= 0)
        return false;
    uint32_t elapsed = static_cast<uint32_t>(clock) - static_cast<uint32_t>(fileClock);
    if (!fileClockSet || elapsed >= 0x80000000u) {
        fileClock = clock;
        fileClockSet = true;
        return false;
    }
    return elapsed >= static_cast<uint32_t>(settings.rotationSeconds) * 1000u;
}

static void formRotationName(int index) {
    snprintf(outName, rotationName.size(), "%s%02d", settings.outFileName, index);
}

static bool laterOrSame(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Puts the name of file `index` of the set into outName; true when that file exists.
static bool rotationFileExists(int index, struct stat *status) {
    formRotationName(index);
    return stat(outName, status) == 0;
}

// True when another process holds the lock of the file open as `fd`. Otherwise the lock
// is now held through fd, for as long as its description stays open. Only regular files
// are locked: devices and pipes are shared by nature. A file system that cannot lock
// leaves the file unlocked rather than stopping the run.
static bool lockTaken(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// True when another process writes the existing regular file `name`; its lock is let go
// again at once.
static bool heldByAnother(const char *name) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fd = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = lockTaken(fd);
    close(fd);
    return held;
}

// Every existing file of the set must be a regular file this process may write and no
// other process writes. All are checked before any is removed, so a refused run leaves
// the set as it was.
static void checkRotationFiles() {
    for (int i = 0; i < settings.outFileCount; i++) {
        struct stat status;
        if (!rotationFileExists(i, &status))
            continue;
        if (!S_ISREG(status.st_mode)) {
            fatalErrorAtOnce(1, "cannot overwrite %s - not a regular file", outName);
        }
        if (access(outName, W_OK) != 0) {
            fatalErrorAtOnce(1, "no write access to %s - %s", outName, errorString());
        }
        if (heldByAnother(outName))
            fatalErrorAtOnce(1, "Output file %s is in use by another process", outName);
    }
}

// -o: removes every file of the set but file 00, which holds the lock and is emptied
// instead; a file that stays is truncated when its turn comes.
static void removeRotationFiles() {
    for (int i = 1; i < settings.outFileCount; i++) {
        struct stat status;
        if (!rotationFileExists(i, &status))
            continue;
        if (unlink(outName) != 0) {
            printError("could not remove file %s - %s", outName, errorString());
        }
    }
    outIndex = 0;
}

// -a: the newest file below the size limit, else the first missing one. Returns true
// when such a file was found (it is continued), false when every file is full (file 00
// starts again empty).
static bool chooseAppendFile() {
    bool chosen = false;
    struct timespec best = {0, 0};
    outIndex = 0;
    for (int i = 0; i < settings.outFileCount; i++) {
        struct stat status;
        if (!rotationFileExists(i, &status)) {
            if (!chosen) {
                outIndex = i;
                chosen = true;
                best = {1, 0};
            }
            continue;
        }
        // Of files with the same time the later index wins.
        if (laterOrSame(status.st_mtim, best) &&
            (settings.outFileSize == 0 || status.st_size < settings.outFileSize)) {
            outIndex = i;
            chosen = true;
            best = status.st_mtim;
        }
    }
    return chosen;
}

static bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] static void inputAsOutput(const char *name) {
    removeMadeRawFiles();
    fatalErrorAtOnce(2, "Output file %s is the input file", name);
}

static void refuseInputAsRawFile(const struct stat &input, FILE *file, const char *name) {
    struct stat output;
    if (file != nullptr && fstat(fileno(file), &output) == 0 && sameFile(output, input))
        inputAsOutput(name);
}

// Replaying a file into itself would destroy the input before it is read.
void refuseInputAsOutput() {
    struct stat input;
    if (settings.inFileName == nullptr || stat(settings.inFileName, &input) != 0)
        return;
    if (settings.outFileName != nullptr) {
        if (rotating()) {
            rotationName.assign(strlen(settings.outFileName) + 10, '\0');
            outName = rotationName.data();
        } else {
            outName = const_cast<char *>(settings.outFileName);
        }
        int count = rotating() ? settings.outFileCount : 1;
        for (int i = 0; i < count; i++) {
            if (rotating())
                formRotationName(i);
            struct stat output;
            if (stat(outName, &output) == 0 && sameFile(output, input))
                inputAsOutput(outName);
        }
    }
    refuseInputAsRawFile(input, rawReadFile, rawReadName);
    refuseInputAsRawFile(input, rawWriteFile, rawWriteName);
    struct stat output;
    if (settings.pcapngFileName != nullptr && strcmp(settings.pcapngFileName, "-") != 0 &&
        stat(settings.pcapngFileName, &output) == 0 && sameFile(output, input)) {
        inputAsOutput(settings.pcapngFileName);
    }
}

// The advisory lock on the capture file, or on file 00 of a set, that keeps a second run
// from writing the same files. Its descriptor stays open, and the lock held, until the
// program ends, across every rotation. Any other file of a set holds its own lock
// through the descriptor it is written with, while it is written.
static int lockFD = -1;
// With -a, a missing file 00 that the run does not write is made only to hold the lock,
// and removed at the end while it is still empty, so the set is left as it was.
static std::vector<char> lockOnlyName;

// True when `fd` is open on the file whose descriptor holds the lock of this run.
static bool heldByThisRun(int fd) {
    struct stat opened, locked;
    return lockFD >= 0 && fstat(fd, &opened) == 0 && fstat(lockFD, &locked) == 0 &&
           sameFile(opened, locked);
}

static int openForWriting(const char *name, bool append) {
    return open(name, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), 0666);
}

// Takes the lock on an open file before any of the files is truncated or removed, and
// keeps it for the whole run.
static void lockOutput(int fd, const char *name) {
    if (lockTaken(fd))
        fatalErrorAtOnce(1, "Output file %s is in use by another process", name);
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        lockFD = dup(fd);
}

void releaseOutputLock() {
    if (lockFD < 0)
        return;
    struct stat status;
    if (!lockOnlyName.empty() && fstat(lockFD, &status) == 0 && status.st_size == 0)
        unlink(lockOnlyName.data());
    lockOnlyName.clear();
    close(lockFD);
    lockFD = -1;
}

[[noreturn]] static void openFailed() {
    fatalErrorAtOnce(1, "could not create/open %s - %s", outName, errorString());
}

static void emptyFile(int fd) {
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0)
        openFailed();
}

// Bytes read at a time while walking the records of a file that is appended to.
constexpr int WALK_CHUNK = 65536;
static unsigned char walkBuffer[WALK_CHUNK];

// Offset just past the last whole record of the capture file open as `in`, `size` bytes
// long, walking from `from`, where a record begins; -1 when the file is not made of
// capture records up to its end.
static long lastRecordEnd(int in, long from, long size) {
    long held = from;  // file offset of walkBuffer[0]
    int heldLength = 0;
    long at = from;
    while (at < size) {
        // The buffer is refilled from the record on when its head may reach past it.
        if (at + HEADER_SIZE > held + heldLength && held + heldLength < size) {
            ssize_t n = pread(in, walkBuffer, sizeof walkBuffer, at);
            if (n <= 0)
                return -1;
            held = at;
            heldLength = static_cast<int>(n);
        }
        int avail = static_cast<int>(held + heldLength - at);
        int length = recordLength(walkBuffer + (at - held), avail);
        if (length < 0 || (at == 0 && walkBuffer[0] != REC_HEADER))
            return -1;
        if (length == 0 || at + length > size)
            return at;
        at += length;
    }
    return at;
}

// What a full disk or a crash leaves at the end of a capture file is a record cut short:
// it is cut off before appending, so the appended records can be read. Returns the
// number of bytes removed. A file that is not a capture file is left as it is.
static int cutIncompleteRecord(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
        return 0;
    int in = open(outName, O_RDONLY);
    if (in < 0)
        return 0;
    long end = lastRecordEnd(in, 0, static_cast<long>(status.st_size));
    close(in);
    if (end < 0 || end == status.st_size)
        return 0;
    if (ftruncate(fd, end) != 0)
        openFailed();
    return static_cast<int>(status.st_size - end);
}

// -a adds records only to a capture file: a file that holds anything else is left as it
// is. A file that holds no more than the start of the magic is a capture cut short.
static void refuseForeignFile(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
        return;
    int in = open(outName, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    unsigned char head[MAGIC_FIELD_SIZE];
    ssize_t n = pread(in, head, sizeof head, 0);
    close(in);
    if (n > 0 && !matchesMagic(head, static_cast<int>(n)))
        fatalErrorAtOnce(1, "cannot append to %s - not a capture file", outName);
}

// A capture file that failed on a live link: the bytes it had not taken are dropped and
// what it holds is cut back to its last whole record, so that it replays to its end.
static void stopCaptureFile(int error) {
    FILE *file = outFile;
    outFile = nullptr;
    outCount = 0;
    __fpurge(file);
    int fd = fileno(file);
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > outFlushed) {
        int in = open(outName, O_RDONLY | O_CLOEXEC);
        long end = in >= 0 ? lastRecordEnd(in, outFlushed, static_cast<long>(status.st_size)) : -1;
        if (in >= 0)
            close(in);
        if (ftruncate(fd, end >= 0 ? end : outFlushed) != 0) {
            // What stays is still readable up to the record that was cut.
        }
    }
    fclose(file);
    errno = error;
    noteRecordingStopped("Recording to %s stopped - %s", outName, errorString());
}

bool flushCaptureFile() {
    if (outFile == nullptr)
        return true;
    if (fflush(outFile) == 0) {
        outFlushed = outPosition;
        return true;
    }
    if (!recordingLive)
        return false;
    stopCaptureFile(errno);
    return true;
}

void openOutput() {
    const char *mode = truncateOption;
    int fd = -1;
    // A lock of an earlier opening in this process is let go first.
    releaseOutputLock();
    refuseInputAsOutput();
    if (!rotating()) {
        outName = const_cast<char *>(settings.outFileName);
        if (settings.option & OPT_APPEND)
            mode = appendOption;
        fd = openForWriting(outName, mode == appendOption);
        if (fd < 0)
            openFailed();
        lockOutput(fd, outName);
    } else {
        rotationName.assign(strlen(settings.outFileName) + 10, '\0');
        outName = rotationName.data();
        checkRotationFiles();
        if ((settings.option & OPT_APPEND) && chooseAppendFile())
            mode = appendOption;
        else
            outIndex = 0;
        formRotationName(0);
        struct stat status;
        bool made = outIndex != 0 && stat(outName, &status) != 0;
        int first = openForWriting(outName, outIndex == 0 && mode == appendOption);
        if (first >= 0) {
            lockOutput(first, outName);
        } else if (outIndex == 0) {
            openFailed();
        }
        if (made && lockFD >= 0) {
            lockOnlyName.assign(outName, outName + strlen(outName) + 1);
        } else if (made && first >= 0) {
            unlink(outName);  // made for a lock that could not be taken
        }
        if (!(settings.option & OPT_APPEND))
            removeRotationFiles();
        formRotationName(outIndex);
        if (outIndex == 0) {
            fd = first;
        } else {
            if (first >= 0)
                close(first);
            fd = openForWriting(outName, mode == appendOption);
            if (fd < 0)
                openFailed();
            if (lockTaken(fd))
                fatalErrorAtOnce(1, "Output file %s is in use by another process", outName);
        }
    }
    int repaired = 0;
    if (mode == appendOption) {
        refuseForeignFile(fd);
        repaired = cutIncompleteRecord(fd);
    } else {
        emptyFile(fd);
    }
    // A stream without a position (a pipe) counts from 0.
    outPosition = mode == appendOption ? lseek(fd, 0, SEEK_END) : 0;
    if (outPosition < 0)
        outPosition = 0;
    outFile = fdopen(fd, mode);
    if (outFile == nullptr)
        openFailed();
    writeHeader();
    writeVersion();
    if (repaired > 0) {
        reportMessage(REC_STATUS, getClock(), "Removed %d bytes of an incomplete record", repaired);
    }
    writeCode(REC_RESET, getClock());
    // An output that cannot take bytes at all fails now, not at the first packet.
    if (fflush(outFile) != 0)
        outputWriteFailed();
    outFlushed = outPosition;
    recordingLive = liveLink();
}

// Moves to the next file when the current one has reached its size limit or, with -G, its
// time, before a record of `clock`; true if it did. On a live link a file that cannot be
// closed or opened, or that another process holds, stops the recording; the file another
// process holds is left untouched.
static bool rotateIfFull(int clock) {
    if (!rotating() || outFile == nullptr)
        return false;
    bool timeUp = timeReached(clock);
    if (!sizeReached() && !timeUp)
        return false;
    // Pushed out first, so that a failure can still cut the file back to a whole record.
    bool flushed = flushCaptureFile();
    if (outFile == nullptr)
        return false;
    int closed = fclose(outFile);
    outFile = nullptr;
    if (!flushed || closed != 0) {
        if (!recordingLive)
            fatalErrorAtOnce(1, "error closing file %s - %s", outName, errorString());
        noteRecordingStopped("Recording to %s stopped - %s", outName, errorString());
        return false;
    }
    // Turned by size, file 00 holds the beginning of the run and later rounds go over 01
    // and up; turned by time, every file is one period and the rounds go over them all.
    outIndex++;
    if (outIndex >= settings.outFileCount)
        outIndex = settings.rotationSeconds > 0 ? 0 : 1;
    formRotationName(outIndex);
    int fd = openForWriting(outName, false);
    if (fd < 0) {
        if (!recordingLive)
            fatalErrorAtOnce(1, "cannot create/open %s - %s", outName, errorString());
        noteRecordingStopped("Recording to %s stopped - %s", outName, errorString());
        return false;
    }
    // File 00 is held by the lock of the run itself, through another descriptor.
    if (!heldByThisRun(fd) && lockTaken(fd)) {
        close(fd);
        if (!recordingLive)
            fatalErrorAtOnce(1, "Output file %s is in use by another process", outName);
        noteRecordingStopped("Output file %s is in use by another process", outName);
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) {
        // A file that cannot be emptied is written from its start all the same.
    }
    outFile = fdopen(fd, truncateOption);
    if (outFile == nullptr) {
        close(fd);
        if (!recordingLive)
            fatalErrorAtOnce(1, "cannot create/open %s - %s", outName, errorString());
        noteRecordingStopped("Recording to %s stopped - %s", outName, errorString());
        return false;
    }
    outPosition = 0;
    outFlushed = 0;
    fileClock = clock;
    writeHeader();
    writerCounts.rotations++;
    return true;
}

void advanceOutFile(int clock) {
    rotateIfFull(clock);
}

void appendToFile(const void *bytes, int length, AppendKind kind) {
    // A recording stopped in the middle of a record takes nothing more of it.
    if (length <= 0 || outFile == nullptr)
        return;
    size_t size = static_cast<size_t>(length);
    // A single byte is put with fputc, which only fills the buffer: on a stream that has
    // not written yet, fwrite tries the device first and fails before the buffer is full.
    bool written = size == 1 ? fputc(*static_cast<const unsigned char *>(bytes), outFile) != EOF
                             : fwrite(bytes, 1, size, outFile) == size;
    // A stream can take the bytes and still fail to pass them on: its error flag says so.
    if (kind == APPEND_TEXT && ferror(outFile))
        written = false;
    if (!written) {
        if (recordingLive) {
            stopCaptureFile(errno);
            return;
        }
        if (kind == APPEND_PAYLOAD)
            fatalErrorAtOnce(1, "output file write error - %s", errorString());
        outputWriteFailed();
    }
    outPosition += length;
    writerCounts.bytes += length;
}

void outputWriteFailed() {
    fatalErrorAtOnce(1, "Error writing output file - %s", errorString());
}

// The numbers of a record go in one byte at a time, as fputc puts them into the buffer
// (see appendToFile).
static void appendEach(const unsigned char *bytes, int length) {
    for (int i = 0; i < length; i++)
        appendToFile(bytes + i, 1, APPEND_RECORD);
}

void writeHeader() {
    unsigned char header[HEADER_SIZE];
    encodeHeader(header, startSeconds, static_cast<unsigned>(startMilliseconds));
    appendToFile(header, MAGIC_FIELD_SIZE, APPEND_RECORD);
    appendEach(header + START_TIME_OFFSET, START_TIME_SIZE);
    restartFileModules();
}

void restartFileModules() {
    client->decoding->fileModuleBase = 0;
    server->decoding->fileModuleBase = 0;
}

// The head of a record of `code` whose message or data bytes (`length` of them) follow.
static void writeHead(int code, int clock, int length) {
    lastRecordClock = clock;
    unsigned char head[SIZED_HEAD_SIZE];
    appendEach(head, encodeRecordHead(head, code, static_cast<uint32_t>(clock), length));
}

void writeCode(int code, int clock) {
    writeHead(code, clock, 0);
}

void writeData(HostState *stream, int clock, const unsigned char *bytes, int length) {
    if (length <= 0)
        return;
    int expressed = stream->decoding->fileModuleBase;
    unsigned char select[2];
    int selectLength = 0;
    // One batch is one unit for the rotation: a decoded packet never straddles files.
    if (rotateIfFull(clock)) {
        // The new file's header put its reader on module 0, but the batch was queued
        // against the old file: carry the module over. The new file then expresses the
        // module the batch ends with.
        if (outRecordModule != 0 && !isModuleSelect(bytes[0])) {
            selectLength = formModuleSelect(select, outRecordModule);
        }
        stream->decoding->fileModuleBase = expressed;
    }
    int code = stream->isClient ? REC_CLIENT_DATA : REC_SERVER_DATA;
    // A batch longer than the length field goes into consecutive records.
    while (length > 0) {
        int part = length;
        if (part > MAX_RECORD_PAYLOAD - selectLength)
            part = MAX_RECORD_PAYLOAD - selectLength;
        writeHead(code, clock, selectLength + part);
        appendToFile(select, selectLength, APPEND_PAYLOAD);
        appendToFile(bytes, part, APPEND_PAYLOAD);
        bytes += part;
        length -= part;
        selectLength = 0;
    }
}

int recordRoom() {
    if (rotating() && (sizeReached() || settings.rotationSeconds > 0))
        return MAX_RECORD_PAYLOAD - MAX_MODULE_SELECT;
    return MAX_RECORD_PAYLOAD;
}

// The module select that puts the recorded stream on the stream's module in front of
// a packet that starts with `first`; its length, 0 when none is needed. A module select
// packet establishes its module itself.
static int moduleSelectFor(const HostState *stream, unsigned char first, unsigned char *select) {
    return moduleSelectBefore(stream->decoding->moduleBase, stream->decoding->fileModuleBase, first,
                              select);
}

// Writes the queued bytes as one data record, as writeOutput does, without its flushes.
static void writeQueued() {
    int n = outCount;
    outCount = 0;
    writeData(outHost, readClock, outBuf, n);
}

void queuePacket(HostState *stream, const unsigned char *packet, int length) {
    unsigned char select[MAX_MODULE_SELECT];
    int selectLength = moduleSelectFor(stream, packet[0], select);
    // The queue is written as one record, cut at packet boundaries to fit.
    if (outCount > 0 && outCount + selectLength + length > recordRoom()) {
        writeQueued();
        // Writing may have begun a new file, which puts the recorded stream on module 0.
        selectLength = moduleSelectFor(stream, packet[0], select);
    }
    if (outCount == 0) {
        outHost = stream;
        outRecordModule = stream->decoding->fileModuleBase;
    }
    memcpy(outBuf + outCount, select, static_cast<size_t>(selectLength));
    outCount += selectLength;
    stream->decoding->fileModuleBase = stream->decoding->moduleBase;
    memcpy(outBuf + outCount, packet, static_cast<size_t>(length));
    outCount += length;
}

void writeRawChunk(HostState *stream, int clock, const unsigned char *bytes, int length) {
    // Raw bytes carry no module the file must express, also not into a new file.
    outRecordModule = 0;
    writeData(stream, clock, bytes, length);
}

void writeMessageRecord(int code, int clock, const unsigned char *text, int length) {
    writeOutput();
    advanceOutFile(clock);
    writeHead(code, clock, length);
    appendToFile(text, length, APPEND_TEXT);
}

void writeOutput() {
    if (outCount > 0) {
        int n = outCount;
        outCount = 0;
        if (outFile != nullptr)
            writeData(outHost, readClock, outBuf, n);
    }
    if (!flushCaptureFile())
        outputWriteFailed();
    flushRawFiles();
    reportStoppedRecordings();
    // The print stream is left to its buffer: a live link's lines go out when the relay
    // is about to wait, at its timed flush and before every message on standard error; a
    // replay's when the reader checks the stream before every read of the file, waits for
    // a followed file, and at the end.
}

// A reader refuses message records longer than MAX_RECORDED_TEXT, so a longer text is
// recorded cut to that length; it is still printed whole.
static void recordMessage(int code, int clock, const unsigned char *text, int length) {
    if (outFile != nullptr)
        writeMessageRecord(code, clock, text,
                           length < MAX_RECORDED_TEXT ? length : MAX_RECORDED_TEXT);
}

// Without a print stream the capture file may be the terminal that shows the error line.
static void flushCaptureBeforeErrorLine() {
    if (settings.printFile == nullptr && outFile != nullptr)
        fflush(outFile);
}

// The last records leave the buffer as the run ends; on a live link a failure stops the
// recording, which ends the run with status 1.
static void closeCaptureFile(int status) {
    if (outFile == nullptr)
        return;
    bool flushed = flushCaptureFile();
    FILE *file = outFile;
    outFile = nullptr;
    if (!flushed && status == 0)
        outputWriteFailed();
    // A fuzz target goes on in the same process: its file is closed, not left to the exit.
    if (exitHook != nullptr && file != nullptr)
        fclose(file);
}

// Without -p every packet is recorded, with it the selected ones.
static void recordPacket(const PacketEvent &packet) {
    if ((packet.selected || (settings.option & OPT_ALL_TO_FILE)) && outFile != nullptr &&
        packet.stream->recorded)
        queuePacket(packet.stream, packet.bytes, packet.length);
}

// The end of every pass is the flush point of the files.
static void endPass(HostState *, int) {
    writeOutput();
}

static void writeQueuedBeforeError(HostState *, int) {
    if (packetsQueued())
        writeOutput();
}

static void recordChunk(HostState *stream, int clock, const unsigned char *bytes, int length) {
    if (outFile != nullptr && stream->recorded)
        writeRawChunk(stream, clock, bytes, length);
}
