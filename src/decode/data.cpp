// Data and window packets: flow accounting, violation checks, raw files and summaries.
#include "decode/data.h"

#include <cstdio>

#include "capture/records.h"
#include "decode/counters.h"
#include "decode/decoder.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "display/filter.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"

// Keeps 16-bit running byte counters for each port and derives from them the bytes outstanding or
// the room left. Client data advances tin and server data advances rin, while window packets
// replace rwin (from the client) or tout (from the server). Each decoder makes these changes in a
// callback that the shared prologue runs before its filters, so packets that are not shown still
// count. Fields are added only when the prologue has begun a line. Differences are masked so that
// a counter past 65535 still gives the right distance: tin 5 less tout 65530 is 11.
static int wrap16(int value) {
    return value & 0xffff;
}

// The summary line of a data packet after its type: its count, the stream's counter and
// the window.
[[gnu::always_inline]] inline void describeData(int count, const char *counter, int counterValue,
                                                const char *window, int windowValue) {
    gap(out, " ");
    field(out, "count", count, 4);
    gap(out, "  ");
    field(out, counter, counterValue, 5);
    gap(out, "  ");
    field(out, window, windowValue, 4);
}

// The data rows differ in their length rules alone; the short one names them all.
static const PacketKind &dataKind() {
    return *kindOfFirst(0x00);
}

static int decodeClientData(HostState *stream, int n, const unsigned char *data, int count) {
    ConnectionState *state = stream->state;
    PortState *p = &state->port[n];
    int txBytes = 0;
    PacketStart start = startPacketOf(stream, dataKind(), n, [state, p, count, &txBytes](int m) {
        countDataBytes(0, m, count);
        p->tin = wrap16(p->tin + count);
        // The packet's own bytes are counted before the check: with tin 1000, tout 900 and a count
        // of 200, txBytes is 300, a violation when tsize is 256.
        txBytes = wrap16(p->tin - p->tout);
        if (settings.verify && portCountersKnown(state, m) && txBytes > p->tsize) {
            reportMessage(REC_ERROR, readClock, "Client(%d) Data window violation", m);
            countComplaint(COMPLAINT_DATA_WINDOW, m);
        }
        noteTransmitWindow(state, m);
        return true;
    });
    // selected can be 1 without a begun line: the packet passed the filters, but describing() was
    // false.
    if (!start.describe)
        return start.selected;
    describeData(count, "TIN", p->tin, "txBytes", txBytes);
    if (settings.option & SEL_WRITE)
        dump(out, data, count, DUMP_CONTENTS);
    endPacket(out);
    return 1;
}

static int decodeServerData(HostState *stream, int n, const unsigned char *data, int count) {
    ConnectionState *state = stream->state;
    PortState *p = &state->port[n];
    int window = 0;
    PacketStart start = startPacketOf(stream, dataKind(), n, [state, p, count, &window](int m) {
        countDataBytes(1, m, count);
        // Unlike the client's check, the room is taken before the counter moves. With rwin 500 and
        // rin 300 it is 200, so a count of 250 is a violation.
        window = wrap16(p->rwin - p->rin);
        p->rin = wrap16(p->rin + count);
        if (settings.verify && portCountersKnown(state, m) && count > window) {
            reportMessage(REC_ERROR, readClock, "Server(%d) Data window violation", m);
            countComplaint(COMPLAINT_DATA_WINDOW, m);
        }
        noteReceiveWindow(state, m);
        return true;
    });
    if (!start.describe)
        return start.selected;
    // window still holds the room ahead of this packet, so count is taken off here.
    describeData(count, "RIN", p->rin, "rxAvail", window - count);
    if (settings.option & SEL_READ)
        dump(out, data, count, DUMP_CONTENTS);
    endPacket(out);
    return 1;
}

int decodeData(HostState *stream, int n, const unsigned char *data, int count) {
    return stream->isClient ? decodeClientData(stream, n, data, count)
                            : decodeServerData(stream, n, data, count);
}

int decodeWindowSequence(HostState *stream, const unsigned char *packet) {
    // The lookup needs no null check because the framing turns away a first byte that has no row
    // before it calls a decoder.
    const PacketKind &kind = *kindOfFirst(packet[0]);
    int shown = 0;  // rxAvail for the client, txBytes for the server
    PacketStart start = startPacket(stream, kind, packet, kind.length.bytes, [&](int n) {
        ConnectionState *state = stream->state;
        PortState *p = &state->port[n];
        int sequence = static_cast<int>(decode_u2(packet + 1));
        if (stream->isClient) {
            // Must be read before rwin is replaced, as a new edge may not take back room. With rin
            // 100, moving rwin from 600 to 500 cuts the room from 500 to 400 and is reported.
            int before = wrap16(p->rwin - p->rin);
            p->rwin = sequence;
            shown = wrap16(p->rwin - p->rin);
            if (settings.verify && portCountersKnown(state, n) && shown < before) {
                reportMessage(REC_ERROR, readClock, "Client Window Sequence violation");
                countComplaint(COMPLAINT_SEQUENCE, n);
            }
            noteWindowShown(n);
            noteReceiveWindow(state, n);
        } else {
            // Here the amount may only shrink. With tin 1000 and tout 700 it is 300; a sequence of
            // 600 makes it 400 and is reported. So is 1001, beyond tin, which wraps to 65535.
            int before = wrap16(p->tin - p->tout);
            p->tout = sequence;
            shown = wrap16(p->tin - p->tout);
            if (settings.verify && portCountersKnown(state, n) && shown > before) {
                reportMessage(REC_ERROR, readClock, "Server Window Sequence violation");
                countComplaint(COMPLAINT_SEQUENCE, n);
            }
            noteTransmitWindow(state, n);
        }
        return true;
    });
    if (!start.describe)
        return start.selected;
    const PortState *p = &stream->state->port[start.port];
    gap(out, "         ");
    if (stream->isClient) {
        field(out, "RWIN", p->rwin, 5);
        gap(out, "  ");
        field(out, "rxAvail", shown);
    } else {
        field(out, "TOUT", p->tout, 5);
        gap(out, "  ");
        field(out, "txBytes", shown);
    }
    endPacket(out);
    return 1;
}
