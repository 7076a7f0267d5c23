// Feeding fuzz input to both streams of a connection, the way the relay feeds them.
#include "stream_feed.h"

#include <cstring>

#include "capture/pcapng.h"
#include "capture/raw.h"
#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "in_process.h"

namespace {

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

}  // namespace

void startConnection(uint8_t flags, FILE *print) {
    settings.option = SEL_ALL_BITS;
    if (flags & 0x01)
        settings.option |= SHOW_HEX;
    if (flags & 0x02)
        settings.option |= TIME_ABSOLUTE | TIME_DELTA | TIME_RELATIVE | SHOW_NUMBER;
    if (flags & 0x04)
        settings.option |= OPT_FAST;
    settings.verify = (flags & 0x08) ? 0 : 1;
    quiet = (flags & 0x10) ? 1 : 0;
    if (flags & 0x20)
        settings.option &= ~SEL_ALL_BITS;
    if (flags & 0x40)
        settings.option |= TIME_SLOW | OPT_BLANK;
    settings.printFile = print != nullptr ? print : nullStream();
    outFile = nullStream();
    rawReadFile = nullStream();
    rawWriteFile = nullStream();
    // The pcapng export, its segments and comments, into the null device.
    if (flags & 0x80) {
        settings.pcapngFileName = "/dev/null";
        pcapngFile = nullStream();
    }
    resetConnection(&runConnection.state);
    for (HostState &h : runConnection.host)
        fenceStreamBuffer(&h, 0);
}

void feedReceives(const uint8_t *data, size_t size) {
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
}
