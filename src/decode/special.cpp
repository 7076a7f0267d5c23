// Special and event packets: module selects, ID, KME, debug, reset and events.
#include "decode/special.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "decode/data.h"
#include "decode/names.h"
#include "decode/stream.h"
#include "display/filter.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/options.h"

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
    checkPort(&port[n]);
    if (!inPortRange(n) || (option & SEL_EVENTS) == 0)
        return 0;
    if (printFile == nullptr)
        return 1;
    printPacketNumber();
    fprintf(printFile, "%s(%d) Event   mstat=%s  estat=%s\n", stream->name, n,
            mstatString(packet[1]), estatString(decode_u2(packet + 2)));
    return 1;
}

// True when the filters pass, the packet's kind is selected and there is a print
// stream to print on; *selected is the packet's result either way.
static bool shouldPrint(uint32_t bit, int *selected) {
    *selected = (inPrintRange() && (option & bit)) ? 1 : 0;
    return *selected && printFile != nullptr;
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
    printPacketNumber();
    fprintf(printFile, "%s Module select range %d - %d\n", stream->name, stream->moduleBase,
            stream->moduleBase + 15);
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
    printPacketNumber();
    fprintf(printFile, "%s ID Request  type=%s\n", stream->name,
            indexString(packet[1], idTypeNames));
    return 1;
}

// A body too short for the fixed fields prints the lines whose fields are all present.
static void printIdBody(const unsigned char *packet, int total) {
    if (packet[1] == ID_PRODUCT) {
        if (total >= 8) {
            fprintf(printFile, "\tvendor=%d   product=%d   hardware=%d   opsys=%d\n", packet[4],
                    packet[5], packet[6], packet[7]);
        }
        if (total >= ID_FIXED_SIZE) {
            fprintf(printFile, "\thardVersion=%d.%d   softVersion=%d.%d\n", packet[8], packet[9],
                    packet[10], packet[11]);
            // The description ends at a zero byte, and it is escaped like every text
            // from the network, so that control bytes never reach the terminal raw.
            const unsigned char *text = packet + ID_FIXED_SIZE;
            const void *zero = memchr(text, 0, static_cast<size_t>(total - ID_FIXED_SIZE));
            int length = zero != nullptr
                             ? static_cast<int>(static_cast<const unsigned char *>(zero) - text)
                             : total - ID_FIXED_SIZE;
            fputs("\tdescription=", printFile);
            printString(printFile, text, length);
            fputc('\n', printFile);
        }
    } else if (packet[1] == ID_CAPABILITY && total >= ID_FIXED_SIZE) {
        fprintf(printFile, "\tports=%d   groups=%d   capabilities=%04lx\n",
                static_cast<int>(decode_u2(packet + 4)), static_cast<int>(decode_u2(packet + 6)),
                static_cast<unsigned long>(decode_u4(packet + 8)));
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
    printPacketNumber();
    fprintf(printFile, "%s ID Response  type=%s\n", stream->name,
            indexString(packet[1], idTypeNames));
    printIdBody(packet, total);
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
    printPacketNumber();
    fprintf(printFile, "%s KME packet\n", stream->name);
    fprintf(printFile, "\tmodule=%d   reqType=%d (%s)   board=%d   conc=%d\n", packet[1], type,
            kmeRequestText(type), packet[3], packet[4]);
    fprintf(printFile, "\taddr=%06lx   size=%d\n",
            static_cast<unsigned long>(decode_u4(packet + 6)), size);
    if (kmeCarriesData(stream, type)) {
        printHexData(printFile, packet + KME_DATA_OFFSET,
                     size < KME_DATA_SIZE ? size : KME_DATA_SIZE);
    }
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
    printPacketNumber();
    fprintf(printFile, "%s Debug packet\n", stream->name);
    if (option & SHOW_HEX)
        printHexData(printFile, packet + 4, count);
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
    printPacketNumber();
    fprintf(printFile, "%s Reset Packet\n", stream->name);
    fputs("\treason=", printFile);
    printString(printFile, packet + 2, count);
    fputc('\n', printFile);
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
