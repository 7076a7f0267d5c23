// Fuzz target of the packet framing and every decoder behind it: both streams of a
// connection, fed in receives of any size, decoded, printed, recorded and copied to the
// raw files, the way the relay feeds them.
//
// Input: one byte of settings, then receives, each a head byte (bit 7: the server's
// direction; bits 0-6: the length) and that many bytes.
#include <cstdio>
#include <cstring>

#include "capture/writer.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "frame/startup.h"
#include "fuzz_target.h"

namespace {

FILE *sink() {
    static FILE *null = fopen("/dev/null", "w");
    return null;
}

void startConnection(uint8_t settings) {
    resetProgramState("qvtrace");
    option = SEL_ALL_BITS;
    if (settings & 0x01)
        option |= SHOW_HEX;
    if (settings & 0x02)
        option |= TIME_ABSOLUTE | TIME_DELTA | TIME_RELATIVE | SHOW_NUMBER;
    if (settings & 0x04)
        option |= OPT_FAST;
    verify = (settings & 0x08) ? 0 : 1;
    quiet = (settings & 0x10) ? 1 : 0;
    if (settings & 0x20)
        option &= ~SEL_ALL_BITS;
    memset(portSelect, 1, sizeof portSelect);
    printFile = sink();
    outFile = sink();
    rawReadFile = sink();
    rawWriteFile = sink();
    resetConnection();
}

// Appends a receive to the stream, moving the undecoded bytes down when it would not fit,
// then decodes and forwards what the pass consumed.
void receive(HostState *stream, const uint8_t *bytes, int length) {
    if (stream->dataEnd + length > STREAM_BUF_SIZE) {
        int keep = stream->dataEnd - stream->decodePos;
        memmove(stream->buffer, stream->buffer + stream->decodePos, static_cast<size_t>(keep));
        stream->sendPos = stream->decodePos = 0;
        stream->dataEnd = keep;
        if (stream->dataEnd + length > STREAM_BUF_SIZE)
            return;
    }
    memcpy(stream->buffer + stream->dataEnd, bytes, static_cast<size_t>(length));
    stream->dataEnd += length;
    processPackets(stream);
    stream->sendPos = stream->decodePos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    startConnection(data[0]);
    size_t at = 1;
    while (at < size) {
        HostState *stream = (data[at] & 0x80) ? server : client;
        size_t length = data[at] & 0x7f;
        at++;
        if (length > size - at)
            length = size - at;
        receive(stream, data + at, static_cast<int>(length));
        at += length;
    }
    return 0;
}
