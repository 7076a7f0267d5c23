// Special and event packets: module selects, ID, KME, debug, reset and events.
#include "decode/special.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "decode/counters.h"
#include "decode/data.h"
#include "decode/names.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "display/filter.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"

constexpr int MAX_ID_LENGTH = 1000;
constexpr int ID_HEAD_SIZE = 4;    // first byte, type and the 16-bit length
constexpr int ID_FIXED_SIZE = 12;  // the fixed fields of Product and Capability bodies
constexpr int KME_LENGTH = 140;
constexpr int KME_DATA_OFFSET = 12;
constexpr int KME_DATA_SIZE = 128;
constexpr int MAX_DEBUG_COUNT = 200;

enum IdType { ID_ECHO = 0, ID_PRODUCT = 1, ID_CAPABILITY = 2 };

int decodeEvent(HostState *stream, const unsigned char *packet) {
    int n = stream->moduleBase + (packet[0] & 0x0f);
    countPortPacket(stream->isClient ? 0 : 1, n);
    checkPort(&port[n]);
    if (!inPortRange(n) || (settings.option & SEL_EVENTS) == 0)
        return 0;
    if (!describing())
        return 1;
    describePacket(out, stream, n, "Event");
    gap(out, "   ");
    flagsField(out, "mstat", packet[1], mstatNames);
    gap(out, "  ");
    flagsField(out, "estat", decode_u2(packet + 2), estatNames);
    endPacket(out);
    return 1;
}

// True when the filters pass, the packet's kind is selected and the description goes
// somewhere; *selected is the packet's result either way.
static bool shouldPrint(uint32_t bit, int *selected) {
    *selected = (inPrintRange() && (settings.option & bit)) ? 1 : 0;
    return *selected && describing();
}

static int decodeModuleSelect(HostState *stream, const unsigned char *packet, int *length) {
    int available = *length;
    int module = packet[0] & 0x0f;
    if (module == 8) {
        *length = 2;
        if (available < 2)
            return 0;
        module = packet[1];
    } else {
        *length = 1;
    }
    // The module's last port must index the port table.
    if (module * PORTS_PER_MODULE + 15 >= PORT_COUNT) {
        printError("%s Module select above port %d", stream->name, module * PORTS_PER_MODULE);
        *length = -1;
        return 0;
    }
    stream->moduleBase = module * PORTS_PER_MODULE;
    int selected;
    if (!shouldPrint(SEL_MODULE, &selected))
        return selected;
    describePacket(out, stream, -1, "Module select");
    gap(out, " range ");
    bareField(out, "low", stream->moduleBase);
    gap(out, " - ");
    bareField(out, "high", stream->moduleBase + 15);
    endPacket(out);
    return 1;
}

static int decodeIdRequest(HostState *stream, const unsigned char *packet, int *length) {
    int available = *length;
    *length = 2;
    if (available < 2)
        return 0;
    int selected;
    if (!shouldPrint(SEL_GLOBAL, &selected))
        return selected;
    describePacket(out, stream, -1, "ID Request");
    gap(out, "  ");
    nameField(out, "type", indexString(packet[1], idTypeNames));
    endPacket(out);
    return 1;
}

// "%d.%d" of a major and a minor version byte.
static void versionField(const char *name, const unsigned char *version) {
    char text[8];
    int length = snprintf(text, sizeof text, "%d.%d", version[0], version[1]);
    textField(out, name, reinterpret_cast<const unsigned char *>(text), length);
}

// A body too short for the fixed fields shows the lines whose fields are all present.
static void describeIdBody(const unsigned char *packet, int total) {
    if (packet[1] == ID_PRODUCT) {
        if (total >= 8) {
            static const char *const names[] = {"vendor", "product", "hardware", "opsys"};
            newLine(out);
            for (int i = 0; i < 4; i++) {
                if (i > 0)
                    gap(out, "   ");
                field(out, names[i], packet[4 + i]);
            }
        }
        if (total >= ID_FIXED_SIZE) {
            newLine(out);
            versionField("hardVersion", packet + 8);
            gap(out, "   ");
            versionField("softVersion", packet + 10);
            // The description ends at a zero byte; like every text from the network it
            // is escaped, so that control bytes never reach the terminal raw.
            const unsigned char *text = packet + ID_FIXED_SIZE;
            const void *zero = memchr(text, 0, static_cast<size_t>(total - ID_FIXED_SIZE));
            int length = zero != nullptr
                             ? static_cast<int>(static_cast<const unsigned char *>(zero) - text)
                             : total - ID_FIXED_SIZE;
            newLine(out);
            textField(out, "description", text, length);
        }
    } else if (packet[1] == ID_CAPABILITY && total >= ID_FIXED_SIZE) {
        newLine(out);
        field(out, "ports", decode_u2(packet + 4));
        gap(out, "   ");
        field(out, "groups", decode_u2(packet + 6));
        gap(out, "   ");
        hexField(out, "capabilities", decode_u4(packet + 8), 4);
    }
}

static int decodeIdResponse(HostState *stream, const unsigned char *packet, int *length) {
    int available = *length;
    if (available < ID_HEAD_SIZE) {
        *length = ID_HEAD_SIZE;
        return 0;
    }
    int total = static_cast<int>(decode_u2(packet + 2));
    // A length shorter than the packet's own head could never be consumed.
    if (total > MAX_ID_LENGTH || total < ID_HEAD_SIZE) {
        *length = -1;
        return 0;
    }
    *length = total;
    if (available < total)
        return 0;
    int selected;
    if (!shouldPrint(SEL_GLOBAL, &selected))
        return selected;
    describePacket(out, stream, -1, "ID Response");
    gap(out, "  ");
    nameField(out, "type", indexString(packet[1], idTypeNames));
    describeIdBody(packet, total);
    endPacket(out);
    return 1;
}

static const char *kmeRequestText(int type) {
    switch (type) {
        case 1:
            return "read";
        case 2:
            return "write";
        case 3:
            return "exec";
        case 4:
            return "unit reboot";
        default:
            return "undef";
    }
}

// The data area carries data from the client for write, exec and reboot requests and
// from the server for read, exec and reboot responses.
static bool kmeCarriesData(const HostState *stream, int type) {
    if (stream->isClient)
        return type == 2 || type == 3 || type == 4;
    return type == 1 || type == 3 || type == 4;
}

static int decodeKme(HostState *stream, const unsigned char *packet, int *length) {
    int available = *length;
    *length = KME_LENGTH;
    if (available < KME_LENGTH)
        return 0;
    int selected;
    if (!shouldPrint(SEL_KME, &selected))
        return selected;
    int type = packet[2];
    int size = static_cast<int>(decode_u2(packet + 10));
    describePacket(out, stream, -1, "KME packet");
    newLine(out);
    field(out, "module", packet[1]);
    gap(out, "   ");
    field(out, "reqType", type);
    gap(out, " (");
    nameField(out, "request", kmeRequestText(type), true);
    gap(out, ")   ");
    field(out, "board", packet[3]);
    gap(out, "   ");
    field(out, "conc", packet[4]);
    newLine(out);
    hexField(out, "addr", decode_u4(packet + 6), 6);
    gap(out, "   ");
    field(out, "size", size);
    if (kmeCarriesData(stream, type))
        dump(out, packet + KME_DATA_OFFSET, size < KME_DATA_SIZE ? size : KME_DATA_SIZE,
             DUMP_ALWAYS);
    endPacket(out);
    return 1;
}

static int decodeDebug(HostState *stream, const unsigned char *packet, int *length) {
    int available = *length;
    if (available < 4) {
        *length = 4;
        return 0;
    }
    int count = static_cast<int>(decode_u2(packet + 2));
    if (count > MAX_DEBUG_COUNT) {
        *length = -1;
        return 0;
    }
    *length = count + 4;
    if (available < count + 4)
        return 0;
    int selected;
    if (!shouldPrint(SEL_KME, &selected))
        return selected;
    describePacket(out, stream, -1, "Debug packet");
    dump(out, packet + 4, count, DUMP_WITH_HEX);
    endPacket(out);
    return 1;
}

static int decodeReset(HostState *stream, const unsigned char *packet, int *length) {
    int available = *length;
    if (available < 2) {
        *length = 2;
        return 0;
    }
    int count = packet[1];
    *length = count + 2;
    if (available < count + 2)
        return 0;
    int selected;
    if (!shouldPrint(SEL_GLOBAL, &selected))
        return selected;
    describePacket(out, stream, -1, "Reset Packet");
    newLine(out);
    textField(out, "reason", packet + 2, count);
    endPacket(out);
    return 1;
}

int decodeSpecial(HostState *stream, const unsigned char *packet, int *length) {
    int kind = packet[0] & 0x0f;
    if (kind <= 8)
        return decodeModuleSelect(stream, packet, length);
    switch (kind) {
        case 11:
            return decodeIdRequest(stream, packet, length);
        case 12:
            return decodeIdResponse(stream, packet, length);
        case 13:
            return decodeKme(stream, packet, length);
        case 14:
            return decodeDebug(stream, packet, length);
        case 15:
            return decodeReset(stream, packet, length);
        default:  // 0xF9 and 0xFA are no packets
            *length = -1;
            return 0;
    }
}
