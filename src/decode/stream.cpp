// Connection records and their fresh values.
#include "decode/stream.h"

#ifndef __has_feature
#define __has_feature(feature) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QV_FENCE_STREAMS 1
#endif

ConnectionState freshConnectionState(int fastMode) {
    ConnectionState state;
    state.stream[0].fastMode = fastMode;
    state.stream[1].fastMode = fastMode;
    return state;
}

void setUpConnection(Connection *c) {
    c->state = freshConnectionState(0);
    c->host[0] = freshStream(c, 0);
    c->host[1] = freshStream(c, 1);
}

// Linked before any code runs (constinit: its 300 KB are never written at start-up).
constinit Connection runConnection = {
    .state = {},
    .host = {freshStream(&runConnection, 0), freshStream(&runConnection, 1)},
    .buffer = {},
};
HostState *const host = runConnection.host;
HostState *const client = &runConnection.host[0];
HostState *const server = &runConnection.host[1];

void forgetPortStates(ConnectionState *state) {
    for (unsigned char &unknown : state->portUnknown)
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
