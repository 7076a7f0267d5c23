// Capture file reader: replay and follow mode.
//
// Records are decoded in place in inBuf; a record that is not yet complete stays at
// inDX until the next read. The 512 bytes kept in front of inDX when the buffer is
// compacted are the history that a decode-error dump shows.
#include "capture/reader.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "capture/packet_input.h"
#include "capture/pcapng.h"
#include "capture/records.h"
#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "display/filter.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"
#include "relay/metrics_server.h"
#include "relay/slowlink.h"

int inFD = -1;
unsigned char inBuf[IN_BUF_SIZE];
int inRX;
int inDX;
long inByte;

constexpr int HISTORY_SIZE = 512;     // bytes kept before the next record or packet
constexpr int MIN_FREE_SPACE = 4096;  // inBuf is compacted when less than this is free
constexpr int FORMAT_TEST_SIZE = 8;   // leading magic characters that make a capture file
constexpr int POLL_MICROSECONDS = 100000;

// The start time of the input file's first header as recorded: follow mode compares it
// with what the file holds now to see that a writer refilled the file.
static unsigned char firstStartTime[START_TIME_SIZE];
// The start time of the last header read: that of the session in progress, which the
// next file of a rotated set carries on.
static unsigned char sessionStartTime[START_TIME_SIZE];
static bool firstHeaderRead;
static bool fileTimeKnown;  // a header has given the file's start time
static bool progressHeld;   // a JSON progress report waits for it

// Follow mode over a set of rotated files. A writer's set is named by its base name and
// an index of two digits ("%s%02d"; three from 100 on); when the file in hand stops
// growing and a later file of the same run has been begun, reading goes on with that one.
constexpr int MAX_SET_INDEX = 999;
constexpr int SET_NAME_SIZE = PATH_MAX + 8;  // a name, its index of up to three digits, NUL
struct InputFile {
    const char *name;  // the file being read: settings.inFileName or `held`
    char held[SET_NAME_SIZE];
    int baseLength;            // of the set's name before the index; -1 for a file of no set
    int index;                 // its index in the set
    char next[SET_NAME_SIZE];  // the name of the last candidate for the next file looked at
    int nextFD;                // the next file, found at the last end of file, or -1
    int nextIndex;
};
static InputFile inFile = {nullptr, {}, -1, 0, {}, -1, 0};

// The name of the file being read, for messages about it.
static const char *inputName() {
    return inFile.name != nullptr ? inFile.name : settings.inFileName;
}

void resetReader() {
    inFD = -1;
    inRX = 0;
    inDX = 0;
    inByte = 0;
    memset(firstStartTime, 0, sizeof firstStartTime);
    memset(sessionStartTime, 0, sizeof sessionStartTime);
    firstHeaderRead = false;
    fileTimeKnown = false;
    progressHeld = false;
    if (inFile.nextFD >= 0)
        close(inFile.nextFD);
    inFile.name = nullptr;
    inFile.baseLength = -1;
    inFile.index = 0;
    inFile.nextFD = -1;
}

// Reports an undecodable record at inBuf[at] with the bytes around it and ends the program.
[[noreturn]] static void fileDecodeError(int at) {
    flushPrintStream();
    fprintf(stderr, "File decode error byte %ld\n", inByte);
    int before = at < HISTORY_SIZE ? at : HISTORY_SIZE;
    fputs("\t---- Data before error ----\n", stderr);
    printHexData(stderr, inBuf + at - before, before);
    int after = inRX - at < HISTORY_SIZE ? inRX - at : HISTORY_SIZE;
    fputs("\t---- Data after error ----\n", stderr);
    printHexData(stderr, inBuf + at, after);
    cleanExit(1);
}

// The clock of a held record head, as the signed clock of the run.
static int clockOf(const unsigned char *p) {
    return static_cast<int>(recordClock(p));
}

int decodeHeader(const unsigned char *p) {
    CaptureStart start;
    if (!parseHeader(p, &start))
        return 0;
    startSeconds = start.seconds;
    startMilliseconds = start.milliseconds;
    deltaClock = 0;
    client->decoding->moduleBase = 0;
    server->decoding->moduleBase = 0;
    return 1;
}

static void setSlowLinkOrigin(HostState *stream) {
    stream->lastDataClock = 0;
    stream->delayBacklog = 0;
}

static void describeStatus(const char *text) {
    describeMessage(out, REC_STATUS, readClock, reinterpret_cast<const unsigned char *>(text),
                    static_cast<int>(strlen(text)));
}

static void printHeaderLine() {
    time_t seconds = static_cast<time_t>(startSeconds);
    const char *date = ctime(&seconds);
    char text[80];
    int length = snprintf(text, sizeof text, "Valid File Header - %s", date != nullptr ? date : "");
    if (length > 0 && length < static_cast<int>(sizeof text) && text[length - 1] == '\n')
        text[length - 1] = '\0';
    describeStatus(text);
}

// A JSON progress report carries a time, which in replay is the file's. One that is due
// before the first header has given the file's start time waits for that header and is
// then written in its place, in front of the header's own line; while it waits, a report
// due again would say the same. A file that never shows a header gets it at its end.
static void reportProgress() {
    if ((settings.option & OPT_JSON) && !fileTimeKnown) {
        progressHeld = true;
        return;
    }
    describeProgress(out);
}

static void releaseProgress() {
    if (!progressHeld)
        return;
    progressHeld = false;
    describeProgress(out);
}

// A file that breaks off inside a record: the export says so where its streams end.
static void noteBrokenOff(int partial) {
    char text[80];
    int length = snprintf(text, sizeof text, "EOF file with %d partial packet bytes", partial);
    appendComment(text, length);
    endCommentLine();
}

// Each replay routine takes the record at inBuf[at] with `avail` bytes held from it and
// returns its size, or 0 while the record is not complete.

static int replayHeader(int at, int avail) {
    if (avail < HEADER_SIZE)
        return 0;
    fileOffset = inByte;
    uint32_t noted = startSeconds;
    if (!decodeHeader(inBuf + at))
        fileDecodeError(at);
    fileTimeKnown = true;
    releaseProgress();
    memcpy(sessionStartTime, inBuf + at + START_TIME_OFFSET, START_TIME_SIZE);
    if (inByte == 0) {
        memcpy(firstStartTime, inBuf + at + START_TIME_OFFSET, START_TIME_SIZE);
        firstHeaderRead = true;
    }
    // What follows a header may continue a connection that began before it (a later file
    // of a rotation); its reset marker, if any, shows the ports again.
    forgetPortStates(&runConnection.state);
    if (startSeconds != noted && inByte != 0) {
        // A new capture session: clocks restart from its start time.
        readClock = 0;
        // Modulo 2^32, like the start times themselves.
        relativeSeconds =
            static_cast<int>(static_cast<uint32_t>(relativeSeconds) + (startSeconds - noted));
        setSlowLinkOrigin(client);
        setSlowLinkOrigin(server);
    }
    if (outFile != nullptr)
        writeHeader();
    if ((settings.option & SEL_STATUS) && describing())
        printHeaderLine();
    return HEADER_SIZE;
}

static int replayMessage(int at, int avail) {
    const unsigned char *p = inBuf + at;
    if (avail < SIZED_HEAD_SIZE)
        return 0;
    // The record's offset and clock hold from its head on, also while its text is awaited.
    fileOffset = inByte;
    readClock = clockOf(p);
    int length = payloadLength(p);
    if (length > MAX_RECORDED_TEXT)
        fileDecodeError(at);
    if (avail < SIZED_HEAD_SIZE + length)
        return 0;
    countMessage(p[0]);
    const char *text = reinterpret_cast<const char *>(p + SIZED_HEAD_SIZE);
    // The packets of the gap that this message ends were not recorded: the ports may
    // have been opened, closed and counted meanwhile.
    if (p[0] == REC_STATUS && length == static_cast<int>(sizeof COLLECTION_STARTED) - 1 &&
        memcmp(text, COLLECTION_STARTED, sizeof COLLECTION_STARTED - 1) == 0)
        forgetPortStates(&runConnection.state);
    if ((settings.option & SEL_STATUS) && inPrintRange()) {
        if (p[0] == REC_ERROR) {
            reportMessage(REC_ERROR_LOG, readClock, "Error: %.*s", length, text);
        } else if (p[0] == REC_ERROR_LOG) {
            reportMessage(REC_ERROR_LOG, readClock, "Error Log: %.*s", length, text);
        } else {
            reportMessage(REC_STATUS, readClock, "%.*s", length, text);
        }
    }
    return SIZED_HEAD_SIZE + length;
}

// The bytes of a connection end at its reset marker. An incomplete packet left by a
// connection that was cut (recorded raw in fast mode) is dropped, as the relay drops it,
// rather than joined to the first bytes of the next connection; the bytes before
// decodePos stay as the history of a decode-error dump.
static void dropIncompletePacket(HostState *stream) {
    stream->dataEnd = stream->decodePos;
    fenceStreamBuffer(stream, stream->dataEnd);
}

static int replayReset(int at, int avail) {
    if (avail < RECORD_HEAD_SIZE)
        return 0;
    fileOffset = inByte;
    readClock = clockOf(inBuf + at);
    resetConnection(&runConnection.state);
    dropIncompletePacket(client);
    dropIncompletePacket(server);
    if (outFile != nullptr)
        writeCode(REC_RESET, readClock);
    expectReplayConnection(readClock);
    if ((settings.option & SEL_STATUS) && inPrintRange() && describing()) {
        describeStatus("Connection Reset");
    }
    return RECORD_HEAD_SIZE;
}

// Makes room for `length` more bytes at the end of a stream buffer; 0 when it cannot.
static int makeRoom(HostState *stream, int length) {
    if (stream->dataEnd + length <= STREAM_BUF_SIZE)
        return 1;
    int shift = stream->decodePos - HISTORY_SIZE;
    if (shift < 0)
        return 0;
    memmove(stream->buffer, stream->buffer + shift, static_cast<size_t>(stream->dataEnd - shift));
    stream->dataEnd -= shift;
    stream->decodePos -= shift;
    return stream->dataEnd + length <= STREAM_BUF_SIZE;
}

static int replayData(int at, int avail) {
    const unsigned char *p = inBuf + at;
    if (avail < SIZED_HEAD_SIZE)
        return 0;
    int length = payloadLength(p);
    if (avail < SIZED_HEAD_SIZE + length)
        return 0;
    HostState *stream = p[0] == REC_CLIENT_DATA ? client : server;
    readClock = clockOf(p);
    if (settings.option & TIME_SLOW)
        estimateBacklogDelay(stream, length);
    if (length > 0) {
        if (!makeRoom(stream, length))
            fileDecodeError(at);
        fileBufferOffset = inByte + SIZED_HEAD_SIZE - stream->dataEnd;
        fenceStreamBuffer(stream, stream->dataEnd + length);
        memcpy(stream->buffer + stream->dataEnd, p + SIZED_HEAD_SIZE, static_cast<size_t>(length));
        stream->dataEnd += length;
        fenceStreamBuffer(stream, stream->dataEnd);
        processPackets(stream);
    }
    return SIZED_HEAD_SIZE + length;
}

// Before the first record the file must begin as a capture file does. A file being
// followed that holds less than a header may still grow into one, so it is only held to
// the bytes it has.
static bool improperFormat() {
    int held = inRX - inDX;
    int tested = held < FORMAT_TEST_SIZE ? held : FORMAT_TEST_SIZE;
    bool growing = (settings.option & OPT_FOLLOW) && held < HEADER_SIZE;
    return (held < FORMAT_TEST_SIZE && !growing) || !matchesMagic(inBuf + inDX, tested);
}

void processInputBuffer() {
    if (inByte == 0 && improperFormat()) {
        releaseProgress();
        fatalError(2, "improper format input file (%s)", inputName());
    }
    int at = inDX;
    while (at < inRX) {
        stopOnSecondSignal();
        reportCollectionSwitch(readClock);
        int avail = inRX - at;
        int size;
        switch (inBuf[at]) {
            case REC_HEADER:
                size = replayHeader(at, avail);
                break;
            case REC_ERROR:
            case REC_ERROR_LOG:
            case REC_STATUS:
                size = replayMessage(at, avail);
                break;
            case REC_RESET:
                size = replayReset(at, avail);
                break;
            case REC_CLIENT_DATA:
            case REC_SERVER_DATA:
                size = replayData(at, avail);
                break;
            default:
                fileDecodeError(at);
        }
        if (size == 0)
            break;
        inByte += size;
        at += size;
    }
    inDX = at;
}

// Keeps the last HISTORY_SIZE bytes before the next record when little room is left.
static void compactInput() {
    if (inRX < IN_BUF_SIZE - MIN_FREE_SPACE || inDX < HISTORY_SIZE)
        return;
    int shift = inDX - HISTORY_SIZE;
    memmove(inBuf, inBuf + shift, static_cast<size_t>(inRX - shift));
    inRX -= shift;
    inDX -= shift;
}

// End of file in follow mode: push the outputs out and wait for more data.
static void pollInput() {
    flushPrintStream();
    if (outFile != nullptr)
        fflush(outFile);
    flushPcapng();
    // The metrics server is served meanwhile; its requests may end the wait early.
    if (settings.metricsText != nullptr) {
        waitServingMetrics(POLL_MICROSECONDS / 1000);
        return;
    }
    struct timeval wait = {0, POLL_MICROSECONDS};
    if (select(0, nullptr, nullptr, nullptr, &wait) < 0 && errno != EINTR) {
        printError("Select() call failed - %s", errorString());
    }
}

static void takeFileStatus() {
    struct stat status;
    if (fstat(inFD, &status) != 0) {
        fatalErrorAtOnce(1, "Error getting status for file (%s) - %s", inputName(), errorString());
    }
    fileSeconds = static_cast<uint32_t>(status.st_mtime);
}

// The input is read again from its first byte as a new file: nothing read before, no
// session seen, both streams empty and at the start of a connection.
static void startInputAgain() {
    takeFileStatus();
    inByte = 0;
    inRX = 0;
    inDX = 0;
    firstHeaderRead = false;
    relativeSeconds = 0;
    readClock = 0;
    lastFileOffset = 0;
    resetConnection(&runConnection.state);
    runConnection.host[0] = freshStream(&runConnection, 0);
    runConnection.host[1] = freshStream(&runConnection, 1);
}

static bool startTimeChanged() {
    unsigned char now[START_TIME_SIZE];
    return firstHeaderRead &&
           pread(inFD, now, START_TIME_SIZE, START_TIME_OFFSET) == START_TIME_SIZE &&
           memcmp(now, firstStartTime, START_TIME_SIZE) != 0;
}

// Whether the incomplete record held at the end of inBuf is still what the file holds at
// its place.
static bool heldRecordChanged() {
    static unsigned char now[HISTORY_SIZE];
    off_t offset = static_cast<off_t>(inByte);
    for (int at = inDX; at < inRX;) {
        int want = inRX - at < HISTORY_SIZE ? inRX - at : HISTORY_SIZE;
        if (pread(inFD, now, static_cast<size_t>(want), offset) != want ||
            memcmp(now, inBuf + at, static_cast<size_t>(want)) != 0)
            return true;
        at += want;
        offset += want;
    }
    return false;
}

// Follow mode, after a wait at the end of the file. A writer may have rewritten the file
// meanwhile (a rotation empties and refills it) or put another file in its place: then
// everything is read again from the start. When only the incomplete record at the end
// changed (appending to a cut file cuts it off first), reading goes on at its start.
static void followRewrites() {
    struct stat opened;
    if (fstat(inFD, &opened) != 0 || !S_ISREG(opened.st_mode))
        return;
    // Only a regular file is taken in place of the old one: opening anything else could
    // wait for a writer.
    struct stat named;
    bool replaced = stat(inFile.name, &named) == 0 && S_ISREG(named.st_mode) &&
                    (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino);
    if (replaced || opened.st_size < inByte || startTimeChanged()) {
        if (replaced) {
            int fd = open(inFile.name, O_RDONLY);
            if (fd < 0)
                return;  // tried again after the next wait
            close(inFD);
            inFD = fd;
        } else if (lseek(inFD, 0, SEEK_SET) != 0) {
            return;
        }
        reportMessage(REC_STATUS, readClock, "Input file truncated - reading from the start");
        startInputAgain();
        return;
    }
    if (inRX > inDX && heldRecordChanged() && lseek(inFD, inByte, SEEK_SET) == inByte)
        inRX = inDX;
}

static bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the file `name` exists.
static bool exists(const char *name) {
    struct stat status;
    return stat(name, &status) == 0;
}

// Puts the name of file `index` of the input's set into inFile.next.
static void formSetName(int index) {
    snprintf(inFile.next, sizeof inFile.next, "%.*s%02d", inFile.baseLength, inFile.name, index);
}

// Takes the followed file for a file of a rotated set when its name ends in an index of
// two digits. An index of three digits (100 and up) is taken where the set's first file
// shows that the third digit is not the base name's.
static void recogniseSet() {
    inFile.baseLength = -1;
    int length = static_cast<int>(strlen(inFile.name));
    if (!(settings.option & OPT_FOLLOW) || length + 4 > SET_NAME_SIZE || length < 2 ||
        !isDigit(inFile.name[length - 1]) || !isDigit(inFile.name[length - 2]))
        return;
    inFile.baseLength = length - 2;
    inFile.index = (inFile.name[length - 2] - '0') * 10 + (inFile.name[length - 1] - '0');
    if (length >= 3 && inFile.name[length - 3] >= '1' && inFile.name[length - 3] <= '9') {
        int baseLength = inFile.baseLength;
        inFile.baseLength = length - 3;
        formSetName(0);
        if (exists(inFile.next)) {
            inFile.index += (inFile.name[length - 3] - '0') * 100;
            return;
        }
        inFile.baseLength = baseLength;
    }
}

// Whether time a is later than b, or the same when `same` allows it.
static bool later(const struct timespec &a, const struct timespec &b, bool same) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec) ||
           (same && a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec);
}

// Opens file `index` of the set when it is the next file of the run: a regular file
// other than the one in hand, modified after it, that begins with a header of
// the start time of the session in progress. Its descriptor, or -1. (A set written from a
// replay opens with a header of the writing run's time, then the replayed session's
// header, whose time every later file carries.) A file's time counts in the ticks of the
// kernel's clock: a fast writer may begin the next file in the tick in which it finished
// the one in hand, so the following index may have the same time; a file that the writer
// went round to may not, since a file of an earlier round written in the same tick would
// pass for it. Its next write gives it a later time.
static int openNextCandidate(int index, const struct stat &current, bool sameTime) {
    formSetName(index);
    struct stat status;
    // Only a regular file is opened: opening anything else could wait for a writer.
    if (stat(inFile.next, &status) != 0 || !S_ISREG(status.st_mode) ||
        !later(status.st_mtim, current.st_mtim, sameTime))
        return -1;
    int fd = open(inFile.next, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    unsigned char head[HEADER_SIZE];
    CaptureStart start;
    bool next = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                (status.st_dev != current.st_dev || status.st_ino != current.st_ino) &&
                later(status.st_mtim, current.st_mtim, sameTime) &&
                pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                parseHeader(head, &start) &&
                memcmp(head + START_TIME_OFFSET, sessionStartTime, START_TIME_SIZE) == 0;
    if (!next) {
        close(fd);
        return -1;
    }
    return fd;
}

// Follow mode, after a wait at the end of a file of a set: looks for the file the writer
// went on with, which is the next index, or the first or second file when the writer has
// gone round. A file of an earlier round is older than the one in hand, one of another
// run has another start time.
static void lookForNextFile() {
    struct stat current;
    if (inFile.baseLength < 0 || inFile.nextFD >= 0 || !firstHeaderRead ||
        fstat(inFD, &current) != 0 || !S_ISREG(current.st_mode))
        return;
    const int candidates[] = {inFile.index + 1, 0, 1};
    for (int index : candidates) {
        if (index == inFile.index || index > MAX_SET_INDEX)
            continue;
        inFile.nextFD = openNextCandidate(index, current, index == inFile.index + 1);
        if (inFile.nextFD >= 0) {
            inFile.nextIndex = index;
            return;
        }
    }
}

// The file in hand gave nothing more after the next file was found: the writer had
// finished it. Reading goes on with the next file as a continuation of the run; only the
// offsets start again.
static void moveToNextFile() {
    if (inRX != inDX) {
        printError("EOF file with %d partial packet bytes", inRX - inDX);
        noteBrokenOff(inRX - inDX);
    }
    close(inFD);
    inFD = inFile.nextFD;
    inFile.nextFD = -1;
    inFile.index = inFile.nextIndex;
    memcpy(inFile.held, inFile.next, sizeof inFile.held);
    inFile.name = inFile.held;
    reportMessage(REC_STATUS, readClock, "Following %s", inFile.name);
    takeFileStatus();
    inByte = 0;
    inRX = 0;
    inDX = 0;
    lastFileOffset = 0;
}

// Data came after all: the file in hand had not been finished.
static void forgetNextFile() {
    if (inFile.nextFD < 0)
        return;
    close(inFile.nextFD);
    inFile.nextFD = -1;
}

static bool readsStandardInput() {
    return strcmp(settings.inFileName, "-") == 0;
}

// A pipe (a named one, or the name a shell gives a process's output), a socket or a
// character device is read once from its start, as standard input is; its first bytes
// cannot be looked at in place.
static bool isStream(const struct stat &status) {
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode);
}

void checkInputKind() {
    // Standard input and other streams cannot be looked at twice: their kind is checked
    // when they are read. Opening a pipe here would wait for its writer, and closing it
    // again could end that writer with SIGPIPE.
    struct stat status;
    if (readsStandardInput() || (stat(settings.inFileName, &status) == 0 && isStream(status)))
        return;
    int fd = open(settings.inFileName, O_RDONLY);
    if (fd < 0)
        return;  // readPacketFile says why
    unsigned char head[4];
    bool packets = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                   isPacketCapture(head, sizeof head);
    close(fd);
    if (!packets && settings.captureFilter != nullptr) {
        printError("Option F applies only to packet captures");
        realExit(2);
    }
}

// Reads the first bytes of standard input into inBuf, as many as tell a packet capture
// from a capture file and a capture file from anything else, or fewer at its end: a pipe
// may hand them over in pieces.
static int readHead() {
    static_assert(PACKET_CAPTURE_MAGIC <= FORMAT_TEST_SIZE && FORMAT_TEST_SIZE <= MAX_INPUT_HEAD);
    int held = 0;
    while (held < FORMAT_TEST_SIZE) {
        ssize_t n = read(inFD, inBuf + held, static_cast<size_t>(FORMAT_TEST_SIZE - held));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fatalError(1, "error reading input file (%s) - %s", inputName(), errorString());
        if (n == 0)
            break;
        held += static_cast<int>(n);
    }
    return held;
}

int readPacketFile() {
    inFile.name = settings.inFileName;
    inFD = readsStandardInput() ? STDIN_FILENO : open(settings.inFileName, O_RDONLY);
    if (inFD < 0) {
        fatalError(2, "cannot open input file (%s) - %s", settings.inFileName, errorString());
    }
    // A pcap or pcapng file is told apart by its first bytes: a file is looked at in
    // place, standard input and other streams are read into inBuf, where a capture file
    // goes on from them.
    int held = 0;
    unsigned char head[PACKET_CAPTURE_MAGIC];
    bool packets = false;
    struct stat status;
    if (readsStandardInput() || (fstat(inFD, &status) == 0 && isStream(status))) {
        held = readHead();
        packets = isPacketCapture(inBuf, held);
    } else {
        packets = pread(inFD, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                  isPacketCapture(head, sizeof head);
    }
    if (packets) {
        int fd = inFD;
        inFD = -1;
        return readPacketCapture(fd, inBuf, held);
    }
    if (settings.captureFilter != nullptr)
        fatalErrorAtOnce(2, "Option F applies only to packet captures");
    recogniseSet();
    takeFileStatus();
    inByte = 0;
    inRX = held;
    inDX = 0;
    if (held > 0)
        processInputBuffer();
    bool showProgress = true;
    for (;;) {
        if (showProgress && (settings.option & OPT_MONITOR))
            reportProgress();
        showProgress = true;
        if (quitSignal != 0)
            cleanExit(0);
        reportCollectionSwitch(readClock);
        printRequestedSummary();
        checkPrintStream();
        ssize_t n = read(inFD, inBuf + inRX, static_cast<size_t>(IN_BUF_SIZE - inRX));
        if (n < 0) {
            if (errno == EINTR) {
                showProgress = false;
                continue;
            }
            fatalError(1, "error reading input file (%s) - %s", inputName(), errorString());
        }
        if (n > 0) {
            forgetNextFile();
            inRX += static_cast<int>(n);
            processInputBuffer();
            compactInput();
            continue;
        }
        if (inByte == 0)
            printError("Empty input file (%s)", inputName());
        if (!(settings.option & OPT_FOLLOW)) {
            releaseProgress();
            if (inRX != inDX) {
                printError("EOF file with %d partial packet bytes", inRX - inDX);
                noteBrokenOff(inRX - inDX);
            }
            close(inFD);
            inFD = -1;
            return 0;
        }
        if (inFile.nextFD >= 0) {
            moveToNextFile();
            continue;
        }
        pollInput();
        followRewrites();
        lookForNextFile();
    }
}
