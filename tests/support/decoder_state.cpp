// Test support for the in-process decoder and filter tests.
#include "support/decoder_state.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "capture/pcapng.h"
#include "capture/reader.h"
#include "capture/writer.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "display/filter.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/options.h"
#include "relay/slowlink.h"

void resetDecoderState() {
    progName = "qvtrace";
    option = 0;
    pcapngFileName = nullptr;
    resetPcapng();
    chooseOutput();
    verify = 1;
    quiet = 0;
    quitSignal = 0;
    quitCount = 0;
    paused = 0;
    memset(portSelect, 1, sizeof portSelect);
    packetRangeCount = 0;
    secondRangeCount = 0;
    dateRangeCount = 0;
    printFile = nullptr;
    outFile = nullptr;
    outName = nullptr;
    outIndex = 0;
    outPosition = 0;
    outCount = 0;
    outHost = client;
    outRecordModule = 0;
    outFileName = nullptr;
    outFileCount = 0;
    outFileSize = 0;
    rawReadFile = nullptr;
    rawReadName = nullptr;
    rawWriteFile = nullptr;
    rawWriteName = nullptr;
    for (HostState &h : host) {
        h.moduleBase = 0;
        h.fileModuleBase = 0;
        h.fastMode = 0;
        h.sendPos = 0;
        h.decodePos = 0;
        h.dataEnd = 0;
    }
    for (PortState &p : port)
        resetPort(&p);
    dateCacheQuarter = -1;
    dateCacheFields = 0;
    dateCacheHourStart = 0;
    packetNumber = 0;
    fileOffset = 0;
    fileBufferOffset = 0;
    readClock = 0;
    readDelay = 0;
    deltaClock = 0;
    lastFileOffset = 0;
    printFailed = 0;
    endingRun = 0;
    messageBuf[0] = '\0';
    startSeconds = 0;
    startMilliseconds = 0;
    relativeSeconds = 0;
    fileSeconds = 0;
}

PrintCapture::PrintCapture() {
    file = open_memstream(&data, &size);
    printFile = file;
}

PrintCapture::~PrintCapture() {
    if (printFile == file)
        printFile = nullptr;
    fclose(file);
    free(data);
}

std::string PrintCapture::text() {
    fflush(file);
    return std::string(data, size);
}

StderrCapture::StderrCapture() {
    fflush(stderr);
    file = tmpfile();
    saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    text();
}

std::string StderrCapture::text() {
    if (saved >= 0) {
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
        rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
            captured.append(buffer, n);
        fclose(file);
        file = nullptr;
    }
    return captured;
}

Bytes fileContents(FILE *file) {
    Bytes bytes;
    fflush(file);
    long end = ftell(file);
    rewind(file);
    bytes.resize(static_cast<size_t>(end));
    size_t got = fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(got);
    fseek(file, 0, SEEK_END);
    return bytes;
}

std::string fileText(FILE *file) {
    Bytes bytes = fileContents(file);
    return std::string(bytes.begin(), bytes.end());
}

bool samePort(const PortState &a, const PortState &b) {
    return a.open == b.open && a.tin == b.tin && a.tout == b.tout && a.tsize == b.tsize &&
           a.rin == b.rin && a.rwin == b.rwin && a.rsize == b.rsize;
}

std::string portText(const PortState &p) {
    char text[160];
    snprintf(text, sizeof text, "{open %d tin %d tout %d tsize %d rin %d rwin %d rsize %d}",
             static_cast<int>(p.open), p.tin, p.tout, p.tsize, p.rin, p.rwin, p.rsize);
    return text;
}
