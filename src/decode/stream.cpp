// Stream and port records and their resets.
#include "decode/stream.h"

#include "frame/settings.h"

#ifndef __has_feature
#define __has_feature(feature) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QV_FENCE_STREAMS 1
#endif

// Every field but the three named ones starts at zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
HostState host[2] = {
    {.name = "Client", .isClient = 1, .peer = &host[1]},
    {.name = "Server", .isClient = 0, .peer = &host[0]},
};
#pragma GCC diagnostic pop
HostState *const client = &host[0];
HostState *const server = &host[1];
PortState port[1024];
unsigned char portUnknown[1024];

void resetPort(PortState *p) {
    *p = PortState{};
    portUnknown[p - port] = 0;
}

void resetStreams() {
    for (HostState &h : host) {
        h.fastMode = 0;
        h.moduleBase = 0;
        h.fileModuleBase = 0;
        h.exportModuleBase = 0;
        h.socket = 0;
        h.readOpen = 0;
        h.forwardOpen = 0;
        h.lastDataClock = 0;
        h.linkClock = 0;
        h.delayBacklog = 0;
        h.sendPos = 0;
        h.dataEnd = 0;
        h.decodePos = 0;
        h.chunkHead = 0;
        h.chunkTail = 0;
    }
    for (PortState &p : port)
        resetPort(&p);
}

void forgetPortStates() {
    for (unsigned char &unknown : portUnknown)
        unknown = PORT_OPEN_UNKNOWN | PORT_COUNTERS_UNKNOWN;
}

int formModuleSelect(unsigned char *select, int base) {
    int module = base / PORTS_PER_MODULE;
    if (module < 8) {
        select[0] = static_cast<unsigned char>(0xF0 + module);
        return 1;
    }
    select[0] = 0xF8;
    select[1] = static_cast<unsigned char>(module);
    return 2;
}

bool fencingStreams;

#ifdef QV_FENCE_STREAMS
void fenceStreamBuffer(HostState *stream, int end) {
    if (!fencingStreams)
        return;
    // The buffer starts on an 8-byte boundary, the checker's granule, so the readable
    // bytes end exactly at `end`.
    __asan_poison_memory_region(stream->buffer, STREAM_BUF_SIZE);
    __asan_unpoison_memory_region(stream->buffer, static_cast<size_t>(end));
}
#else
void fenceStreamBuffer(HostState *, int) {}
#endif
