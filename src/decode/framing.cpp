// Packet framing: cuts a stream into Quorvane packets, hands each to its decoder and then
// to the output list, and passes a stream that broke the framing on as raw chunks.
#include "decode/framing.h"

#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "decode/command.h"
#include "decode/counters.h"
#include "decode/data.h"
#include "decode/decoder.h"
#include "decode/packets.h"
#include "decode/special.h"
#include "decode/stream.h"
#include "display/bytes.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/output.h"
#include "frame/settings.h"

constexpr int ERROR_DUMP_LIMIT = 512;  // bytes shown on each side of a decode error

enum FrameResult {
    FRAME_INCOMPLETE,  // more bytes must arrive before the packet can be decoded
    FRAME_DECODED,     // the packet was complete and its decoder ran
    FRAME_ERROR,       // the packet breaks the framing
    FRAME_OVERSIZE,    // a data count beyond its row's limit
};

// The decoder of the row; a data packet's bytes and port are noted in *event for the raw
// files.
static int runDecoder(HostState *stream, const PacketKind &kind, const unsigned char *packet,
                      int length, PacketEvent *event) {
    switch (kind.decoder) {
        case DECODE_FIELDS:
            return decodeFields(stream, kind, packet, length);
        case DECODE_COMMAND:
            return decodeCommand(stream, packet, length);
        case DECODE_DATA: {
            int portNumber = packetPort(stream, packet);
            const unsigned char *data = packet + kind.length.bytes;
            int count = length - kind.length.bytes;
            int selected = decodeData(stream, portNumber, data, count);
            event->data = data;
            event->dataCount = count;
            event->dataPort = portNumber;
            return selected;
        }
        case DECODE_WINDOW:
            return decodeWindowSequence(stream, packet);
        default:
            return decodeSpecialKind(stream, kind, packet, length);
    }
}

// Finds the length of the packet at `packet` and, when all of it is in hand, runs its
// decoder. On FRAME_DECODED *kind is the packet's row, *length its length and *selected
// the decoder's result; on FRAME_OVERSIZE *length is the size the packet claims. Reads
// nothing at or beyond packet + available.
static FrameResult decodePacket(HostState *stream, const unsigned char *packet, int available,
                                const PacketKind **kind, int *length, int *selected,
                                PacketEvent *event) {
    *kind = kindOfFirst(packet[0]);
    if (*kind == nullptr)
        return FRAME_ERROR;
    switch (measurePacket(kind, packet, available, length)) {
        case MEASURE_WHOLE:
            break;
        case MEASURE_WAITS:
            return FRAME_INCOMPLETE;
        case MEASURE_BROKEN:
            return FRAME_ERROR;
        case MEASURE_OVERSIZE:
            return FRAME_OVERSIZE;
    }
    *selected = runDecoder(stream, **kind, packet, *length, event);
    return *selected == DECODE_BROKEN ? FRAME_ERROR : FRAME_DECODED;
}

// Passes the `count` bytes from `start` (they end at dataEnd) on as one raw chunk.
static void passFast(HostState *stream, int start, int count) {
    countChunk(stream, count);
    outputsChunk(stream, readClock, stream->buffer + start, count);
    packetNumber++;
    stream->decodePos = stream->dataEnd;
}

// Reports the failing packet at `start` with its context and passes it and every byte
// after it on raw; the stream stays in fast mode until the next connection reset.
static void decodeError(HostState *stream, int start, int count, int oversize) {
    // Packets queued before the failure go into the files in front of the messages.
    outputsBeforeError(stream, readClock);
    if (oversize > 0) {
        reportMessage(REC_ERROR, readClock, "%s Data packet of excessive size %d bytes",
                      stream->name, oversize);
    }
    reportMessage(REC_ERROR, readClock, "%s Decode error", stream->name);
    int before = start < ERROR_DUMP_LIMIT ? start : ERROR_DUMP_LIMIT;
    int after = count < ERROR_DUMP_LIMIT ? count : ERROR_DUMP_LIMIT;
    fputs("\t---- Data before error ----\n", stderr);
    printHexData(stderr, stream->buffer + start - before, before);
    fputs("\t---- Data after error ----\n", stderr);
    printHexData(stderr, stream->buffer + start, after);
    printError("======== Continuing %s in FAST mode ========", stream->name);
    stream->decoding->fastMode = 1;
    countDecodeError(stream, oversize > 0 ? DECODE_ERROR_OVERSIZE : DECODE_ERROR_UNDECODABLE);
    passFast(stream, start, count);
}

void processPackets(HostState *stream) {
    outputsPassBegins(readClock);
    int position = stream->decodePos;
    int available = stream->dataEnd - position;
    fileOffset = fileBufferOffset + position;
    notePassTime();
    if (stream->decoding->fastMode) {
        if (available > 0)
            passFast(stream, position, available);
        reportStoppedRecordings();
        return;
    }
    int start = position;
    while (available > 0) {
        stopOnSecondSignal();
        const unsigned char *packet = stream->buffer + position;
        outputsPacketBegins();
        const PacketKind *kind = nullptr;
        int length = 0;
        int selected = 0;
        PacketEvent event;
        event.data = nullptr;
        FrameResult result =
            decodePacket(stream, packet, available, &kind, &length, &selected, &event);
        if (result == FRAME_INCOMPLETE)
            break;
        if (result != FRAME_DECODED) {
            countPass(stream, position - start);
            decodeError(stream, position, available, result == FRAME_OVERSIZE ? length : 0);
            return;
        }
        countPacket(stream, *kind);
        if (quiet == 0) {
            event.stream = stream;
            event.bytes = packet;
            event.length = length;
            event.selected = selected != 0;
            outputsPacket(event);
        }
        position += length;
        fileOffset += length;
        available -= length;
        packetNumber++;
    }
    countPass(stream, position - start);
    outputsPassEnd(stream, readClock);
    stream->decodePos = position;
}
