// Packet framing: cuts a stream into Quorvane packets, hands each to its decoder and then
// to the output list, and passes a stream that broke the framing on as raw chunks.
#include "decode/framing.h"

#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "decode/command.h"
#include "decode/counters.h"
#include "decode/data.h"
#include "decode/special.h"
#include "decode/stream.h"
#include "display/bytes.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/output.h"
#include "frame/settings.h"

constexpr int DATA_COUNT_LIMIT = 4200;  // a 16-bit data count must stay below it
constexpr int ERROR_DUMP_LIMIT = 512;   // bytes shown on each side of a decode error

enum FrameResult {
    FRAME_INCOMPLETE,  // more bytes must arrive before the packet can be decoded
    FRAME_DECODED,     // the packet was complete and its decoder ran
    FRAME_ERROR,       // the packet breaks the framing
    FRAME_OVERSIZE,    // a 16-bit data count of DATA_COUNT_LIMIT or more
};

// The data bytes of a data packet, for the raw files.
static void noteData(PacketEvent *event, int portNumber, const unsigned char *data, int count) {
    event->data = data;
    event->dataCount = count;
    event->dataPort = portNumber;
}

// Finds the length of the packet at `packet` and, when all of it is in hand, runs its
// decoder. On FRAME_DECODED *length is the packet's length and *selected the decoder's
// result, and a data packet's bytes are noted in *event; on FRAME_OVERSIZE *length is
// the size the packet claims. Reads nothing at or beyond packet + available.
static FrameResult decodePacket(HostState *stream, const unsigned char *packet, int available,
                                int *length, int *selected, PacketEvent *event) {
    int kind = packet[0] >> 4;
    int portNumber = stream->moduleBase + (packet[0] & 0x0f);
    if (kind < 8) {
        int count = kind + 1;
        *length = count + 1;
        if (available < *length)
            return FRAME_INCOMPLETE;
        *selected = decodeData(stream, portNumber, packet + 1, count);
        noteData(event, portNumber, packet + 1, count);
        return FRAME_DECODED;
    }
    switch (kind) {
        case 0x8: {
            // The length byte alone is not enough: a packet of this form waits for 3 bytes.
            if (available < 3)
                return FRAME_INCOMPLETE;
            int count = packet[1];
            *length = count + 2;
            if (available < *length)
                return FRAME_INCOMPLETE;
            *selected = decodeData(stream, portNumber, packet + 2, count);
            noteData(event, portNumber, packet + 2, count);
            return FRAME_DECODED;
        }
        case 0x9: {
            if (available < 4)
                return FRAME_INCOMPLETE;
            int count = static_cast<int>(decode_u2(packet + 1));
            *length = count + 3;
            if (count >= DATA_COUNT_LIMIT)
                return FRAME_OVERSIZE;
            if (available < *length)
                return FRAME_INCOMPLETE;
            *selected = decodeData(stream, portNumber, packet + 3, count);
            noteData(event, portNumber, packet + 3, count);
            return FRAME_DECODED;
        }
        case 0xA:
            *length = 3;
            if (available < *length)
                return FRAME_INCOMPLETE;
            *selected = decodeWindowSequence(stream, packet);
            return FRAME_DECODED;
        case 0xB:
            if (available < 2)
                return FRAME_INCOMPLETE;
            *length = commandLength[packet[1]];
            if (*length == 0)
                return FRAME_ERROR;
            if (available < *length)
                return FRAME_INCOMPLETE;
            *selected = decodeCommand(stream, packet, *length);
            return FRAME_DECODED;
        case 0xC:
            *length = 4;
            if (available < *length)
                return FRAME_INCOMPLETE;
            *selected = decodeEvent(stream, packet);
            return FRAME_DECODED;
        case 0xF: {
            int reported = available;
            int result = decodeSpecial(stream, packet, &reported);
            // Below 1 the stream could never advance, so anything but a length is an error.
            if (reported < 1)
                return FRAME_ERROR;
            if (available < reported)
                return FRAME_INCOMPLETE;
            *length = reported;
            *selected = result;
            return FRAME_DECODED;
        }
        default:
            return FRAME_ERROR;
    }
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
    stream->fastMode = 1;
    countDecodeError();
    passFast(stream, start, count);
}

void processPackets(HostState *stream) {
    outputsPassBegins(readClock);
    int position = stream->decodePos;
    int available = stream->dataEnd - position;
    fileOffset = fileBufferOffset + position;
    notePassTime();
    if (stream->fastMode) {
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
        int length = 0;
        int selected = 0;
        PacketEvent event;
        event.data = nullptr;
        FrameResult result = decodePacket(stream, packet, available, &length, &selected, &event);
        if (result == FRAME_INCOMPLETE)
            break;
        if (result != FRAME_DECODED) {
            countPass(stream, position - start);
            decodeError(stream, position, available, result == FRAME_OVERSIZE ? length : 0);
            return;
        }
        countPacket(packet[0]);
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
