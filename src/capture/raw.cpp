// Raw files: opening, emptying, writing and the stop of a file that fails on a live link.
#include "capture/raw.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "decode/stream.h"
#include "display/filter.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/output.h"
#include "frame/settings.h"

const char *rawReadName;
FILE *rawReadFile;
const char *rawWriteName;
FILE *rawWriteFile;

namespace {

// How the command line opened each raw file: a file to be emptied is emptied only once
// the run has started, and a file the scan made is removed again by a run refused before.
struct RawOpening {
    bool empty;  // to be emptied when the run starts (no "+")
    bool made;   // the scan created it
};
RawOpening rawReadOpening;
RawOpening rawWriteOpening;

// Without a print stream a raw file may be the terminal that shows the error line.
void flushRawBeforeErrorLine() {
    if (settings.printFile != nullptr)
        return;
    if (rawReadFile != nullptr)
        fflush(rawReadFile);
    if (rawWriteFile != nullptr)
        fflush(rawWriteFile);
}

void emptyRawFile(FILE *file, const char *name, const RawOpening &opening) {
    struct stat status;
    if (file == nullptr || !opening.empty || fstat(fileno(file), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return;
    if (ftruncate(fileno(file), 0) != 0) {
        fatalErrorAtOnce(1, "Error writing %s - %s", name, errorString());
    }
}

// A raw file that failed on a live link is let go and its stop reported: true. False in
// a replay, which ends the run instead.
bool stopRawFile(FILE **file, const char *name) {
    if (settings.inFileName != nullptr)
        return false;
    int error = errno;
    __fpurge(*file);
    fclose(*file);
    *file = nullptr;
    errno = error;
    noteRecordingStopped("Recording to %s stopped - %s", name, errorString());
    return true;
}

// The raw files are buffered, so a full disk mostly shows at their flush: it stops the
// recording or ends the run as a failed raw write does. The file is let go first, as the
// clean exit flushes again.
void flushRawFile(FILE **file, const char *name) {
    if (*file == nullptr || fflush(*file) == 0 || stopRawFile(file, name))
        return;
    *file = nullptr;
    fatalError(1, "Error writing %s - %s", name, errorString());
}

// A data packet's bytes go to the raw file of its side when the filters pass its port.
void rawPacket(const PacketEvent &packet) {
    if (packet.data == nullptr || (rawReadFile == nullptr && rawWriteFile == nullptr))
        return;
    if (inPortRange(packet.dataPort))
        writeRaw(packet.stream->isClient, packet.data, packet.dataCount, false);
}

// A fast-mode chunk goes whole, while collection is on.
void rawChunk(HostState *stream, int, const unsigned char *bytes, int length) {
    if (quiet == 0)
        writeRaw(stream->isClient, bytes, length, true);
}

}  // namespace

void resetRaw() {
    rawReadName = nullptr;
    rawReadFile = nullptr;
    rawWriteName = nullptr;
    rawWriteFile = nullptr;
    rawReadOpening = {};
    rawWriteOpening = {};
    setMessageSink(SINK_RAW, {.message = nullptr, .flush = flushRawBeforeErrorLine});
    setOutput(OUTPUT_RAW, {.packet = rawPacket, .chunk = rawChunk});
}

bool openRawFile(const char *parameter, bool read) {
    const char **name = read ? &rawReadName : &rawWriteName;
    FILE **file = read ? &rawReadFile : &rawWriteFile;
    RawOpening *opening = read ? &rawReadOpening : &rawWriteOpening;
    bool append = parameter[0] == '+';
    if (append)
        ++parameter;
    if (*file != nullptr)
        fclose(*file);
    *name = parameter;
    struct stat status;
    opening->empty = !append;
    opening->made = stat(parameter, &status) != 0;
    int fd = open(parameter, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), 0666);
    *file = fd < 0 ? nullptr : fdopen(fd, append ? appendOption : truncateOption);
    if (*file != nullptr)
        return true;
    int error = errno;
    if (fd >= 0)
        close(fd);
    errno = error;
    return false;
}

void startRawFiles() {
    emptyRawFile(rawReadFile, rawReadName, rawReadOpening);
    emptyRawFile(rawWriteFile, rawWriteName, rawWriteOpening);
}

void removeMadeRawFiles() {
    if (rawReadFile != nullptr && rawReadOpening.made)
        unlink(rawReadName);
    if (rawWriteFile != nullptr && rawWriteOpening.made)
        unlink(rawWriteName);
}

void writeRaw(bool fromClient, const unsigned char *bytes, int count, bool chunk) {
    FILE **file = fromClient ? &rawWriteFile : &rawReadFile;
    const char *name = fromClient ? rawWriteName : rawReadName;
    if (*file == nullptr || count <= 0)
        return;
    size_t size = static_cast<size_t>(count);
    if (fwrite(bytes, 1, size, *file) == size || stopRawFile(file, name))
        return;
    if (fromClient && chunk)
        fatalError(1, "Raw Client stream write error - %s", errorString());
    fatalError(1, "Error writing %s - %s", name, errorString());
}

void flushRawFiles() {
    // The end of every pass asks, raw files or not.
    if (rawReadFile == nullptr && rawWriteFile == nullptr)
        return;
    flushRawFile(&rawReadFile, rawReadName);
    flushRawFile(&rawWriteFile, rawWriteName);
}
