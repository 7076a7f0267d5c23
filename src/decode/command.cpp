// Command packets: port requests of the port daemon and the terminal server's responses.
#include "decode/command.h"

#include <cstdint>
#include <cstdio>

#include "capture/records.h"
#include "decode/data.h"
#include "decode/names.h"
#include "decode/stream.h"
#include "display/filter.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/options.h"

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
static void applyOpenResponse(const unsigned char *packet) {
    int openType = packet[2];
    int responseCode = packet[3];
    int m = u2(packet, 4);
    if (m >= PORT_COUNT) {
        if (verify) {
            reportMessage(REC_ERROR, readClock, "Port number out of range\n");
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
    } else if (openType <= 4) {
        resetPort(&port[m]);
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

static void printCapability(const unsigned char *packet) {
    fprintf(printFile, "\tptype=%s\n", indexString(packet[2], portTypeNames));
    fprintf(printFile, "\tbrgtype=%s\n", indexString(packet[3], brgTypeNames));
    fprintf(printFile, "\tbrghz=%ld   asynchz=%ld\n\tpcvect=%s\n",
            static_cast<long>(static_cast<int32_t>(decode_u4(packet + 4))),
            static_cast<long>(static_cast<int32_t>(decode_u4(packet + 8))),
            bitsToString(decode_u4(packet + 12), pcvectNames, nullptr));
    fprintf(printFile, "\tmsig=%s\n\tmflow=%s\n\tmhard=%s\n", mstatString(packet[16]),
            mstatString(packet[17]), mstatString(packet[18]));
}

static void printBaudAndFlags(const unsigned char *packet) {
    int brate = u2(packet, 2);
    fprintf(printFile, "\tbrate=%d  (%.2f)\n", brate, 1843200.0 / (brate == 0 ? 1 : brate));
    fprintf(printFile, "\tcflags=%s\n\tiflags=%s\n", cflagString(decode_u2(packet + 4)),
            iflagString(decode_u2(packet + 6)));
    fprintf(printFile, "\toflags=%s\n\txflags=%s\n", oflagString(decode_u2(packet + 8)),
            xflagString(decode_u2(packet + 10)));
}

// The field lines that follow the header line.
static void printFields(const unsigned char *packet, int length, int n) {
    FILE *f = printFile;
    switch (packet[1]) {
        case OPEN_REQUEST:
            fprintf(f, "\topenType=%s\n", indexString(packet[2], openTypeNames));
            break;
        case OPEN_RESPONSE:
            fprintf(f, "\topenType=%s\n\tresponseCode=%s\n\topenPort=%d\n",
                    indexString(packet[2], openTypeNames),
                    indexString(packet[3], openResponseNames), u2(packet, 4));
            break;
        case SYNC_REQUEST:
        case SYNC_RESPONSE:
            fprintf(f, "\tsequenceNumber=%d\n", packet[2]);
            break;
        case SEQUENCE_RESPONSE:
            fprintf(f, "\trin=%d   rout=%d\n", u2(packet, 2), u2(packet, 4));
            break;
        case STATUS_RESPONSE:
        case SELECT_EVENTS:
            fprintf(f, "\testat=%s   mstat=%s\n", estatString(decode_u2(packet + 2)),
                    mstatString(packet[4]));
            break;
        case LINE_ERROR_REQUEST:
            fprintf(f, "\treq=%s\n", indexString(packet[2], lineErrorRequestNames));
            fprintf(f, "\tlflags=%d   ltime=%d\n", packet[3], u2(packet, 4));
            break;
        case LINE_ERROR_RESPONSE:
            fprintf(f, "\tresp=%s   lflags=%d\n", indexString(packet[2], lineErrorResponseNames),
                    packet[3]);
            fprintf(f, "\tnorun=%d   noflow=%d   nframe=%d", u2(packet, 4), u2(packet, 6),
                    u2(packet, 8));
            fprintf(f, "   nparity=%d   nbreak=%d\n", u2(packet, 10), u2(packet, 12));
            break;
        case BUFFER_RESPONSE:
            fprintf(f, "\tRSIZE=%d   TSIZE=%d\n", port[n].rsize, port[n].tsize);
            break;
        case CAPABILITY_RESPONSE:
            printCapability(packet);
            break;
        case AVAIL_REQUEST:
            fprintf(f, "\treq=%s\n", indexString(packet[2], availRequestNames));
            break;
        case AVAIL_RESPONSE:
            fprintf(f, "\tresp=%s   status=%s\n", indexString(packet[2], availResponseNames),
                    indexString(packet[3], availStatusNames));
            break;
        case SET_BAUD_AND_FLAGS:
            printBaudAndFlags(packet);
            break;
        case SET_WINDOW_TRIGGER:
            fprintf(f, "\ttreq=%d\n", u2(packet, 2));
            break;
        case SET_MODEM_OUTPUTS:
            fprintf(f, "\tmout=%s\n\tmflow=%s\n\tmctrl=%s\n", mstatString(packet[2]),
                    mstatString(packet[3]), mstatString(packet[4]));
            break;
        case SET_WATER_MARKS:
            fprintf(f, "\trlow=%d   rhigh=%d\n", u2(packet, 2), u2(packet, 4));
            break;
        case SET_FLOW_CHARACTERS:
            fprintf(f, "\txon=%02x   xoff=%02x   lnext=%02x", packet[2], packet[3], packet[4]);
            fprintf(f, "   xxon=%02x   xxoff=%02x\n", packet[5], packet[6]);
            break;
        case SET_RMAX_RTIME:
            fprintf(f, "\trmax=%d   rtime=%d\n", u2(packet, 2), u2(packet, 4));
            break;
        case SET_TMAX_TTIME:
            fprintf(f, "\ttmax=%d   ttime=%d\n", u2(packet, 2), u2(packet, 4));
            break;
        case SEND_CHARACTER:
            fprintf(f, "\tsic=%02x\n", packet[2]);
            break;
        case SEND_BREAK:
            fprintf(f, "\tbtime=%d\n", u2(packet, 2));
            break;
        case FLUSH_BUFFERS:
            fprintf(f, "\tfflags=%s\n", indexString(packet[2], flushNames));
            break;
        case PAUSE:
        case UNPAUSE:
            fprintf(f, "\tpflags=%s\n", estatString(packet[2]));
            break;
        default:
            // Sequence, Status, Buffer and Port Capability Requests carry no fields.
            if (length > 2 && !(option & SHOW_HEX)) {
                fputs("==== no command decode available\n", f);
                printHexData(f, packet + 2, length - 2);
            }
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
    if (code == OPEN_RESPONSE)
        applyOpenResponse(packet);
    if (code == BUFFER_RESPONSE) {
        port[n].rsize = u2(packet, 2);
        port[n].tsize = u2(packet, 4);
    }
    if (namesOpenPort(code))
        checkPort(&port[n]);
    uint32_t bit = (code == SYNC_REQUEST || code == SYNC_RESPONSE) ? SEL_SYNC : SEL_COMMANDS;
    if (!inPortRange(n) || (option & bit) == 0)
        return 0;
    if (printFile == nullptr)
        return 1;
    printPacketNumber();
    fprintf(printFile, "%s(%d) %s\n", stream->name, n, commandName[code]);
    printFields(packet, commandLength[code], n);
    return 1;
}
