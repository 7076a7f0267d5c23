// Data and window packets: flow accounting, violation checks, raw files and summaries.
#include "decode/data.h"

#include <cstdio>

#include "capture/records.h"
#include "decode/counters.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "display/filter.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"

static int wrap16(int value) {
    return value & 0xffff;
}

// A port whose open state the stream has not shown yet is not taken for closed.
void checkPort(PortState *p) {
    if (settings.verify && !p->open && portOpenKnown(static_cast<int>(p - port))) {
        reportMessage(REC_ERROR, readClock, "Reference to closed port %d",
                      static_cast<int>(p - port));
        countComplaint(COMPLAINT_CLOSED_PORT, static_cast<int>(p - port));
    }
}

// The summary line of a data packet: its count, the stream's counter and the window.
static void describeData(const HostState *stream, int n, const char *type, const char *shown,
                         int count, const char *counter, int counterValue, const char *window,
                         int windowValue) {
    describePacket(out, stream, n, type, shown);
    gap(out, " ");
    field(out, "count", count, 4);
    gap(out, "  ");
    field(out, counter, counterValue, 5);
    gap(out, "  ");
    field(out, window, windowValue, 4);
}

static int decodeClientData(int n, const unsigned char *data, int count) {
    PortState *p = &port[n];
    countPortData(0, n, count);
    p->tin = wrap16(p->tin + count);
    int txBytes = wrap16(p->tin - p->tout);
    if (settings.verify && portCountersKnown(n) && txBytes > p->tsize) {
        reportMessage(REC_ERROR, readClock, "Client(%d) Data window violation", n);
        countComplaint(COMPLAINT_DATA_WINDOW, n);
    }
    noteTransmitWindow(n);
    if (!inPortRange(n))
        return 0;
    if ((settings.option & (SEL_WRITE | SEL_DATA)) == 0)
        return 0;
    if (!describing())
        return 1;
    describeData(client, n, "WRITE data", nullptr, count, "TIN", p->tin, "txBytes", txBytes);
    if (settings.option & SEL_WRITE)
        dump(out, data, count, DUMP_CONTENTS);
    endPacket(out);
    return 1;
}

static int decodeServerData(int n, const unsigned char *data, int count) {
    PortState *p = &port[n];
    countPortData(1, n, count);
    int window = wrap16(p->rwin - p->rin);
    p->rin = wrap16(p->rin + count);
    if (settings.verify && portCountersKnown(n) && count > window) {
        reportMessage(REC_ERROR, readClock, "Server(%d) Data window violation", n);
        countComplaint(COMPLAINT_DATA_WINDOW, n);
    }
    noteReceiveWindow(n);
    if (!inPortRange(n))
        return 0;
    if ((settings.option & (SEL_READ | SEL_DATA)) == 0)
        return 0;
    if (!describing())
        return 1;
    describeData(server, n, "READ data", "READ  data", count, "RIN", p->rin, "rxAvail",
                 window - count);
    if (settings.option & SEL_READ)
        dump(out, data, count, DUMP_CONTENTS);
    endPacket(out);
    return 1;
}

int decodeData(HostState *stream, int n, const unsigned char *data, int count) {
    checkPort(&port[n]);
    return stream->isClient ? decodeClientData(n, data, count) : decodeServerData(n, data, count);
}

int decodeWindowSequence(HostState *stream, const unsigned char *packet) {
    int n = stream->moduleBase + (packet[0] & 0x0f);
    countPortPacket(stream->isClient ? 0 : 1, n);
    PortState *p = &port[n];
    checkPort(p);
    int sequence = static_cast<int>(decode_u2(packet + 1));
    int shown;  // rxAvail for the client, txBytes for the server
    if (stream->isClient) {
        int before = wrap16(p->rwin - p->rin);
        p->rwin = sequence;
        shown = wrap16(p->rwin - p->rin);
        if (settings.verify && portCountersKnown(n) && shown < before) {
            reportMessage(REC_ERROR, readClock, "Client Window Sequence violation");
            countComplaint(COMPLAINT_SEQUENCE, n);
        }
        noteWindowShown(n);
        noteReceiveWindow(n);
    } else {
        int before = wrap16(p->tin - p->tout);
        p->tout = sequence;
        shown = wrap16(p->tin - p->tout);
        if (settings.verify && portCountersKnown(n) && shown > before) {
            reportMessage(REC_ERROR, readClock, "Server Window Sequence violation");
            countComplaint(COMPLAINT_SEQUENCE, n);
        }
        noteTransmitWindow(n);
    }
    if (!inPortRange(n) || (settings.option & SEL_FLOW) == 0)
        return 0;
    if (!describing())
        return 1;
    describePacket(out, stream, n, "Window Packet");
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
