// Fuzz target of the packet framing and every decoder behind it: both streams of a
// connection, fed in receives of any size, decoded, printed, recorded and copied to the
// raw files, the way the relay feeds them.
//
// Input: one byte of settings, then receives, each a head byte (bit 7: the server's
// direction; bits 0-6: the length) and that many bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/writer.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "fuzz_target.h"

namespace {

const uint8_t *input;
size_t inputSize;

void startConnection(uint8_t settings) {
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
    printFile = nullStream();
    outFile = nullStream();
    rawReadFile = nullStream();
    rawWriteFile = nullStream();
    resetConnection();
    for (HostState &h : host)
        fenceStreamBuffer(&h, 0);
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
    fenceStreamBuffer(stream, stream->dataEnd + length);
    memcpy(stream->buffer + stream->dataEnd, bytes, static_cast<size_t>(length));
    stream->dataEnd += length;
    fenceStreamBuffer(stream, stream->dataEnd);
    processPackets(stream);
    stream->sendPos = stream->decodePos;
}

void feedStreams() {
    startConnection(input[0]);
    size_t at = 1;
    while (at < inputSize) {
        HostState *stream = (input[at] & 0x80) ? server : client;
        size_t length = input[at] & 0x7f;
        at++;
        if (length > inputSize - at)
            length = inputSize - at;
        receive(stream, input + at, static_cast<int>(length));
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    input = data;
    inputSize = size;
    int status = runProgram(feedStreams);
    // The streams never end the program: a malformed stream falls back to fast mode.
    if (status != -1) {
        fprintf(stderr, "the streams ended the program with status %d\n", status);
        abort();
    }
    return 0;
}
