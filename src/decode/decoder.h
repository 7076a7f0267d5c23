// What every decoder shares: the length of a packet by its row, the prologue that finds
// a packet's port, counts and checks it and names it, and the row's fixed fields.
#pragma once

#include "capture/records.h"
#include "decode/counters.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "display/filter.h"
#include "frame/settings.h"

// A decoder's result for a packet that breaks the framing.
constexpr int DECODE_BROKEN = -1;

enum Measure {
    MEASURE_WHOLE,     // the packet is in hand
    MEASURE_WAITS,     // more bytes must arrive
    MEASURE_BROKEN,    // the packet breaks the framing
    MEASURE_OVERSIZE,  // a data count beyond the row's limit
};

// Measures the packet at `packet` of `available` bytes (at least 1) by its row, *kind.
// *length becomes its length; while it waits, the bytes it needs to go on; for an
// oversize packet the length it claims. A command's row becomes that of its code.
// Reads nothing at or beyond packet + available.
// Inline: the framing measures every packet.
inline Measure measurePacket(const PacketKind **kind, const unsigned char *packet, int available,
                             int *length) {
    const LengthRule &rule = (*kind)->length;
    if (available < rule.head) {
        *length = rule.head;
        return MEASURE_WAITS;
    }
    switch (rule.form) {
        case LENGTH_FIXED:
            *length = rule.bytes;
            break;
        case LENGTH_IN_FIRST:
            *length = rule.bytes + (packet[0] >> 4) + 1;
            break;
        case LENGTH_COUNT:
        case LENGTH_TOTAL: {
            const unsigned char *at = packet + rule.countAt;
            int count = rule.countWidth == 1 ? at[0] : static_cast<int>(decode_u2(at));
            bool total = rule.form == LENGTH_TOTAL;
            *length = total ? count : rule.bytes + count;
            if (rule.most != 0 && count > rule.most)
                return rule.oversize ? MEASURE_OVERSIZE : MEASURE_BROKEN;
            // A length shorter than the packet's own head could never be consumed.
            if (total && count < rule.head)
                return MEASURE_BROKEN;
            break;
        }
        case LENGTH_COMMAND: {
            const PacketKind *command = commandKind(packet[1]);
            if (command == nullptr)
                return MEASURE_BROKEN;
            *kind = command;
            *length = command->length.bytes;
            break;
        }
    }
    return available < *length ? MEASURE_WAITS : MEASURE_WHOLE;
}

void reportClosedPort(int portNumber);

// A port whose open state the stream has not shown yet is not taken for closed. Inline:
// every packet of a port is checked.
inline void checkPort(const ConnectionState *state, int portNumber) {
    if (settings.verify && !state->port[portNumber].open && portOpenKnown(state, portNumber))
        reportClosedPort(portNumber);
}

// The port of a packet of a port: its first byte's low four bits in the stream's module.
inline int packetPort(const HostState *stream, const unsigned char *packet) {
    return stream->decoding->moduleBase + (packet[0] & 0x0f);
}

struct PacketStart {
    int port;       // the packet's port, or -1 for a packet of no port
    int selected;   // the decoder's result: 1 when the filters and the selection pass
    bool describe;  // the packet's line is begun: the decoder adds fields and ends it
};

// No state changes besides the prologue's own.
inline bool noEffects(int) {
    return true;
}

// The prologue of every decoder, for a packet of `length` bytes of the kind: a packet
// shorter than a fixed-length row is not decoded; then the port's packet is counted and
// a packet for a closed port reported, `effects(port)` makes the kind's own changes of
// state (false: the packet breaks the framing), and a selected packet's line begins,
// after any message those steps reported. `portNumber` is the port the packet names, for
// decoders that are handed it.
template <typename Effects>
inline PacketStart startPacketOf(HostState *stream, const PacketKind &kind, int portNumber,
                                 Effects effects) {
    PacketStart start = {.port = kind.hasPort ? portNumber : -1, .selected = 0, .describe = false};
    if (start.port >= 0) {
        countPortPacket(stream->isClient ? 0 : 1, start.port);
        if (kind.checksOpen)
            checkPort(stream->state, start.port);
    }
    if (!effects(start.port)) {
        start.selected = DECODE_BROKEN;
        return start;
    }
    bool fromServer = !stream->isClient;
    uint32_t bits = fromServer && kind.serverSelect != 0 ? kind.serverSelect : kind.select;
    bool inRange = start.port >= 0 ? inPortRange(start.port) != 0 : inPrintRange() != 0;
    if (!inRange || (settings.option & bits) == 0)
        return start;
    start.selected = 1;
    if (!describing())
        return start;
    start.describe = true;
    if (fromServer && kind.serverName != nullptr)
        describePacket(out, stream, start.port, kind.serverName, kind.serverShown);
    else
        describePacket(out, stream, start.port, kind.name, kind.shown);
    return start;
}

template <typename Effects>
inline PacketStart startPacket(HostState *stream, const PacketKind &kind,
                               const unsigned char *packet, int length, Effects effects) {
    if (kind.length.form == LENGTH_FIXED && length < kind.length.bytes)
        return {.port = -1, .selected = 0, .describe = false};
    return startPacketOf(stream, kind, packetPort(stream, packet), effects);
}

// The row's fields, each with the layout in front of it.
void describeFields(const PacketKind &kind, const unsigned char *packet);

// The decoder of a row whose fields say it all: the prologue, the fields, the end.
int decodeFields(HostState *stream, const PacketKind &kind, const unsigned char *packet,
                 int length);
