// Data and window packets: flow accounting, violation checks, raw files and summaries.
#include "decode/data.h"

#include <cstdio>

#include "capture/records.h"
#include "decode/stream.h"
#include "display/filter.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/options.h"

static int wrap16(int value) {
    return value & 0xffff;
}

// A port whose open state the stream has not shown yet is not taken for closed.
void checkPort(PortState *p) {
    if (verify && !p->open && portOpenKnown(static_cast<int>(p - port))) {
        reportMessage(REC_ERROR, readClock, "Reference to closed port %d",
                      static_cast<int>(p - port));
    }
}

static void writeRaw(FILE *file, const char *name, const unsigned char *data, int count) {
    if (file == nullptr || count <= 0)
        return;
    if (fwrite(data, 1, static_cast<size_t>(count), file) != static_cast<size_t>(count)) {
        fatalError(1, "Error writing %s - %s", name, errorString());
    }
}

static int decodeClientData(int n, const unsigned char *data, int count) {
    PortState *p = &port[n];
    p->tin = wrap16(p->tin + count);
    int txBytes = wrap16(p->tin - p->tout);
    if (verify && portCountersKnown(n) && txBytes > p->tsize) {
        reportMessage(REC_ERROR, readClock, "Client(%d) Data window violation", n);
    }
    if (!inPortRange(n))
        return 0;
    writeRaw(rawWriteFile, rawWriteName, data, count);
    if ((option & (SEL_WRITE | SEL_DATA)) == 0)
        return 0;
    if (printFile == nullptr)
        return 1;
    printPacketNumber();
    fprintf(printFile, "Client(%d) WRITE data count=%-4d  TIN=%-5d  txBytes=%-4d\n", n, count,
            p->tin, txBytes);
    // With SHOW_HEX the framing layer dumps the whole packet instead.
    if ((option & SEL_WRITE) && !(option & SHOW_HEX))
        printHexData(printFile, data, count);
    return 1;
}

static int decodeServerData(int n, const unsigned char *data, int count) {
    PortState *p = &port[n];
    int window = wrap16(p->rwin - p->rin);
    p->rin = wrap16(p->rin + count);
    if (verify && portCountersKnown(n) && count > window) {
        reportMessage(REC_ERROR, readClock, "Server(%d) Data window violation", n);
    }
    if (!inPortRange(n))
        return 0;
    writeRaw(rawReadFile, rawReadName, data, count);
    if ((option & (SEL_READ | SEL_DATA)) == 0)
        return 0;
    if (printFile == nullptr)
        return 1;
    printPacketNumber();
    fprintf(printFile, "Server(%d) READ  data count=%-4d  RIN=%-5d  rxAvail=%-4d\n", n, count,
            p->rin, window - count);
    if ((option & SEL_READ) && !(option & SHOW_HEX))
        printHexData(printFile, data, count);
    return 1;
}

int decodeData(HostState *stream, int n, const unsigned char *data, int count) {
    checkPort(&port[n]);
    return stream->isClient ? decodeClientData(n, data, count) : decodeServerData(n, data, count);
}

int decodeWindowSequence(HostState *stream, const unsigned char *packet) {
    int n = stream->moduleBase + (packet[0] & 0x0f);
    PortState *p = &port[n];
    checkPort(p);
    int sequence = static_cast<int>(decode_u2(packet + 1));
    int shown;  // rxAvail for the client, txBytes for the server
    if (stream->isClient) {
        int before = wrap16(p->rwin - p->rin);
        p->rwin = sequence;
        shown = wrap16(p->rwin - p->rin);
        if (verify && portCountersKnown(n) && shown < before) {
            reportMessage(REC_ERROR, readClock, "Client Window Sequence violation");
        }
    } else {
        int before = wrap16(p->tin - p->tout);
        p->tout = sequence;
        shown = wrap16(p->tin - p->tout);
        if (verify && portCountersKnown(n) && shown > before) {
            reportMessage(REC_ERROR, readClock, "Server Window Sequence violation");
        }
    }
    if (!inPortRange(n) || (option & SEL_FLOW) == 0)
        return 0;
    if (printFile == nullptr)
        return 1;
    printPacketNumber();
    if (stream->isClient) {
        fprintf(printFile, "Client(%d) Window Packet         RWIN=%-5d  rxAvail=%d\n", n, p->rwin,
                shown);
    } else {
        fprintf(printFile, "Server(%d) Window Packet         TOUT=%-5d  txBytes=%d\n", n, p->tout,
                shown);
    }
    return 1;
}
