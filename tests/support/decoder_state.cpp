// Test support for the in-process decoder and filter tests.
#include "support/decoder_state.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "frame/settings.h"
#include "frame/startup.h"

// Gives decoder tests a known global state and lets them read what the code prints.
// resetDecoderState comes first; a PrintCapture then puts its own stream into settings.printFile,
// and a StderrCapture swaps descriptor 2 for a temporary file. Both change state of the whole
// process and undo it in their destructors.
void resetDecoderState() {
    resetProgramState("qvtrace");
    // The decoders' tests start with every port selected, as a command line without -P.
    memset(settings.portSelect, 1, sizeof settings.portSelect);
}

PrintCapture::PrintCapture() {
    file = open_memstream(&data, &size);
    settings.printFile = file;
}

PrintCapture::~PrintCapture() {
    // The setting is cleared only if it still points to this stream, so a stream set later stays
    // in place.
    if (settings.printFile == file)
        settings.printFile = nullptr;
    // Closing can still update the buffer, so the free has to come after it.
    fclose(file);
    free(data);
}

std::string PrintCapture::text() {
    // open_memstream brings `data` and `size` up to date only on a flush or close.
    fflush(file);
    return std::string(data, size);
}

StderrCapture::StderrCapture() {
    // Earlier buffered text must go to the real standard error, not into the capture.
    fflush(stderr);
    file = tmpfile();
    saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    text();
}

std::string StderrCapture::text() {
    // `saved` is -1 once standard error is restored, so a second call, such as the destructor's,
    // just returns the kept text.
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
    // The position is taken as the length, so the stream must stand at its end on entry.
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
