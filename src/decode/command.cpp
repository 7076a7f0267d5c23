// Command packets: port requests of the port daemon and the terminal server's responses.
#include "decode/command.h"

#include <cstdint>
#include <cstdio>

#include "capture/records.h"
#include "decode/counters.h"
#include "decode/data.h"
#include "decode/names.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "display/filter.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"

// Total packet length, the two header bytes included, by command code.
const unsigned char commandLength[256] = {
    0, 0, 0, 0,  0, 0, 0, 0,  0,  0, 3, 6, 3, 3, 2, 6,  // 0x00
    2, 5, 6, 14, 2, 6, 2, 32, 3,  4, 0, 0, 0, 0, 0, 0,  // 0x10
    0, 0, 0, 0,  0, 0, 0, 0,  12, 0, 5, 4, 5, 6, 7, 6,  // 0x20
    6, 0, 0, 0,  0, 0, 0, 0,  0,  0, 0, 0, 3, 4, 3, 3,  // 0x30
    3,                                                  // 0x40, the rest undefined
};

const char *const commandName[256] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Open Request",
    "Open Response",
    "Synchronize Request",
    "Synchronize Response",
    "Sequence Request",
    "Sequence Response",
    "Status Request",
    "Status Response",
    "Line Error Request",
    "Line Error Response",
    "Buffer Request",
    "Buffer Response",
    "Port Capability Request",
    "Port Capability Response",
    "Port Availability Request",
    "Port Availability Response",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Set Baud Rate and Flags",
    nullptr,
    "Select Event Conditions",
    "Set Window Trigger",
    "Set Modem Outputs and Flow Control",
    "Set High/Low Water Marks",
    "Set Flow Control Characters",
    "Set RMAX and RTIME",
    "Set TMAX and TTIME",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Send Character Immediate",
    "Send Break Immediate",
    "Flush Buffers",
    "Pause Input/Output",
    "Unpause Input/Output",
};

enum CommandCode {
    OPEN_REQUEST = 10,
    OPEN_RESPONSE = 11,
    SYNC_REQUEST = 12,
    SYNC_RESPONSE = 13,
    SEQUENCE_RESPONSE = 15,
    STATUS_RESPONSE = 17,
    LINE_ERROR_REQUEST = 18,
    LINE_ERROR_RESPONSE = 19,
    BUFFER_RESPONSE = 21,
    CAPABILITY_REQUEST = 22,
    CAPABILITY_RESPONSE = 23,
    AVAIL_REQUEST = 24,
    AVAIL_RESPONSE = 25,
    SET_BAUD_AND_FLAGS = 40,
    SELECT_EVENTS = 42,
    SET_WINDOW_TRIGGER = 43,
    SET_MODEM_OUTPUTS = 44,
    SET_WATER_MARKS = 45,
    SET_FLOW_CHARACTERS = 46,
    SET_RMAX_RTIME = 47,
    SET_TMAX_TTIME = 48,
    SEND_CHARACTER = 60,
    SEND_BREAK = 61,
    FLUSH_BUFFERS = 62,
    PAUSE = 63,
    UNPAUSE = 64,
};

static int u2(const unsigned char *packet, int offset) {
    return static_cast<int>(decode_u2(packet + offset));
}

// Open and close change the port that the response names, not the packet's own port.
// `n` is the packet's own port.
static void applyOpenResponse(const unsigned char *packet, int n) {
    int openType = packet[2];
    int responseCode = packet[3];
    int m = u2(packet, 4);
    if (m >= PORT_COUNT) {
        if (settings.verify) {
            reportMessage(REC_ERROR, readClock, "Port number out of range\n");
            countComplaint(COMPLAINT_PORT_RANGE, n);
        }
        return;
    }
    if (responseCode != 0)
        return;
    if (openType <= 2) {
        // Opening shows the open state, not the counters: a port opened again while open
        // keeps counting.
        port[m].open = 1;
        portUnknown[m] &= static_cast<unsigned char>(~PORT_OPEN_UNKNOWN);
        countOpen(m);
    } else if (openType <= 4) {
        resetPort(&port[m]);
        countClose(m);
    }
}

static bool namesOpenPort(int code) {
    switch (code) {
        case OPEN_REQUEST:
        case OPEN_RESPONSE:
        case CAPABILITY_REQUEST:
        case CAPABILITY_RESPONSE:
        case AVAIL_REQUEST:
        case AVAIL_RESPONSE:
            return false;
        default:
            return true;
    }
}

static void describeCapability(const unsigned char *packet) {
    newLine(out);
    nameField(out, "ptype", indexString(packet[2], portTypeNames));
    newLine(out);
    nameField(out, "brgtype", indexString(packet[3], brgTypeNames));
    newLine(out);
    field(out, "brghz", static_cast<int32_t>(decode_u4(packet + 4)));
    gap(out, "   ");
    field(out, "asynchz", static_cast<int32_t>(decode_u4(packet + 8)));
    newLine(out);
    flagsField(out, "pcvect", decode_u4(packet + 12), pcvectNames);
    newLine(out);
    flagsField(out, "msig", packet[16], mstatNames);
    newLine(out);
    flagsField(out, "mflow", packet[17], mstatNames);
    newLine(out);
    flagsField(out, "mhard", packet[18], mstatNames);
}

static void describeBaudAndFlags(const unsigned char *packet) {
    int brate = u2(packet, 2);
    newLine(out);
    field(out, "brate", brate);
    gap(out, "  (");
    realField(out, "baud", 1843200.0 / (brate == 0 ? 1 : brate));
    gap(out, ")");
    newLine(out);
    flagsField(out, "cflags", decode_u2(packet + 4), cflagNames, cflagFields);
    newLine(out);
    flagsField(out, "iflags", decode_u2(packet + 6), iflagNames);
    newLine(out);
    flagsField(out, "oflags", decode_u2(packet + 8), oflagNames, oflagFields);
    newLine(out);
    flagsField(out, "xflags", decode_u2(packet + 10), xflagNames);
}

// A field line of 16-bit numbers at the packet offsets, "   " between them.
static void numberLine(const unsigned char *packet, const char *first, int at, const char *second,
                       int secondAt) {
    newLine(out);
    field(out, first, u2(packet, at));
    gap(out, "   ");
    field(out, second, u2(packet, secondAt));
}

static void describeLineErrors(const unsigned char *packet) {
    newLine(out);
    nameField(out, "resp", indexString(packet[2], lineErrorResponseNames));
    gap(out, "   ");
    field(out, "lflags", packet[3]);
    static const char *const counters[] = {"norun", "noflow", "nframe", "nparity", "nbreak"};
    newLine(out);
    for (int i = 0; i < 5; i++) {
        if (i > 0)
            gap(out, "   ");
        field(out, counters[i], u2(packet, 4 + 2 * i));
    }
}

static void describeFlowCharacters(const unsigned char *packet) {
    static const char *const names[] = {"xon", "xoff", "lnext", "xxon", "xxoff"};
    newLine(out);
    for (int i = 0; i < 5; i++) {
        if (i > 0)
            gap(out, "   ");
        hexField(out, names[i], packet[2 + i], 2);
    }
}

static void describeModemOutputs(const unsigned char *packet) {
    newLine(out);
    flagsField(out, "mout", packet[2], mstatNames);
    newLine(out);
    flagsField(out, "mflow", packet[3], mstatNames);
    newLine(out);
    flagsField(out, "mctrl", packet[4], mstatNames);
}

// The fields that follow the header line.
static void describeFields(const unsigned char *packet, int length, int n) {
    switch (packet[1]) {
        case OPEN_REQUEST:
            newLine(out);
            nameField(out, "openType", indexString(packet[2], openTypeNames));
            break;
        case OPEN_RESPONSE:
            newLine(out);
            nameField(out, "openType", indexString(packet[2], openTypeNames));
            newLine(out);
            nameField(out, "responseCode", indexString(packet[3], openResponseNames));
            newLine(out);
            field(out, "openPort", u2(packet, 4));
            break;
        case SYNC_REQUEST:
        case SYNC_RESPONSE:
            newLine(out);
            field(out, "sequenceNumber", packet[2]);
            break;
        case SEQUENCE_RESPONSE:
            numberLine(packet, "rin", 2, "rout", 4);
            break;
        case STATUS_RESPONSE:
        case SELECT_EVENTS:
            newLine(out);
            flagsField(out, "estat", decode_u2(packet + 2), estatNames);
            gap(out, "   ");
            flagsField(out, "mstat", packet[4], mstatNames);
            break;
        case LINE_ERROR_REQUEST:
            newLine(out);
            nameField(out, "req", indexString(packet[2], lineErrorRequestNames));
            newLine(out);
            field(out, "lflags", packet[3]);
            gap(out, "   ");
            field(out, "ltime", u2(packet, 4));
            break;
        case LINE_ERROR_RESPONSE:
            describeLineErrors(packet);
            break;
        case BUFFER_RESPONSE:
            newLine(out);
            field(out, "RSIZE", port[n].rsize);
            gap(out, "   ");
            field(out, "TSIZE", port[n].tsize);
            break;
        case CAPABILITY_RESPONSE:
            describeCapability(packet);
            break;
        case AVAIL_REQUEST:
            newLine(out);
            nameField(out, "req", indexString(packet[2], availRequestNames));
            break;
        case AVAIL_RESPONSE:
            newLine(out);
            nameField(out, "resp", indexString(packet[2], availResponseNames));
            gap(out, "   ");
            nameField(out, "status", indexString(packet[3], availStatusNames));
            break;
        case SET_BAUD_AND_FLAGS:
            describeBaudAndFlags(packet);
            break;
        case SET_WINDOW_TRIGGER:
            newLine(out);
            field(out, "treq", u2(packet, 2));
            break;
        case SET_MODEM_OUTPUTS:
            describeModemOutputs(packet);
            break;
        case SET_WATER_MARKS:
            numberLine(packet, "rlow", 2, "rhigh", 4);
            break;
        case SET_FLOW_CHARACTERS:
            describeFlowCharacters(packet);
            break;
        case SET_RMAX_RTIME:
            numberLine(packet, "rmax", 2, "rtime", 4);
            break;
        case SET_TMAX_TTIME:
            numberLine(packet, "tmax", 2, "ttime", 4);
            break;
        case SEND_CHARACTER:
            newLine(out);
            hexField(out, "sic", packet[2], 2);
            break;
        case SEND_BREAK:
            newLine(out);
            field(out, "btime", u2(packet, 2));
            break;
        case FLUSH_BUFFERS:
            newLine(out);
            nameField(out, "fflags", indexString(packet[2], flushNames));
            break;
        case PAUSE:
        case UNPAUSE:
            newLine(out);
            flagsField(out, "pflags", packet[2], estatNames);
            break;
        default:
            // Sequence, Status, Buffer and Port Capability Requests carry no fields.
            if (length > 2)
                dump(out, packet + 2, length - 2, DUMP_UNDECODED);
            break;
    }
}

int decodeCommand(HostState *stream, const unsigned char *packet, int length) {
    int code = packet[1];
    // The framing layer hands over whole packets of the table length; anything shorter
    // cannot hold the fields read below.
    if (commandLength[code] == 0 || length < commandLength[code])
        return 0;
    int n = stream->moduleBase + (packet[0] & 0x0f);
    countPortPacket(stream->isClient ? 0 : 1, n);
    if (code == OPEN_RESPONSE)
        applyOpenResponse(packet, n);
    if (code == BUFFER_RESPONSE) {
        port[n].rsize = u2(packet, 2);
        port[n].tsize = u2(packet, 4);
        noteTransmitWindow(n);
    }
    if (code == SET_BAUD_AND_FLAGS)
        noteBaudRate(n, u2(packet, 2));
    if (namesOpenPort(code))
        checkPort(&port[n]);
    uint32_t bit = (code == SYNC_REQUEST || code == SYNC_RESPONSE) ? SEL_SYNC : SEL_COMMANDS;
    if (!inPortRange(n) || (settings.option & bit) == 0)
        return 0;
    if (!describing())
        return 1;
    describePacket(out, stream, n, commandName[code]);
    describeFields(packet, commandLength[code], n);
    endPacket(out);
    return 1;
}
