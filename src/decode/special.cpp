// Special and event packets: module selects, ID, KME, debug, reset and events.
#include "decode/special.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "decode/decoder.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"

// Turns special and event packets into output and, for module selects, into decoding state.
// decodeSpecial takes raw stream bytes: it finds the row by first byte, has the packet measured,
// and hands a whole one to decodeSpecialKind, which picks the handler by the row's decoder. The
// handlers share one course: startPacketOf opens the packet, a packet not to be described returns
// early with start.selected, and otherwise the details are written to out and closed by endPacket.
// Only the module select changes the stream's decoding state here.
constexpr int ID_FIXED_SIZE = 12;  // the fixed fields of Product and Capability bodies
constexpr int KME_DATA_OFFSET = 12;
constexpr int KME_DATA_SIZE = 128;

enum IdType { ID_ECHO = 0, ID_PRODUCT = 1, ID_CAPABILITY = 2 };

// Takes no length: the caller must hold the whole event, and its first byte must have a row, since
// the lookup is dereferenced unchecked. The row's fixed byte count serves as the length.
int decodeEvent(HostState *stream, const unsigned char *packet) {
    const PacketKind &kind = *kindOfFirst(packet[0]);
    return decodeFields(stream, kind, packet, kind.length.bytes);
}

static int decodeModuleSelect(HostState *stream, const PacketKind &kind,
                              const unsigned char *packet) {
    // The callback returns false to refuse the select, before it has touched the decoding state.
    PacketStart start = startPacketOf(stream, kind, -1, [stream, packet](int) {
        int module = packet[0] & 0x0f;
        // Low bits 0 to 7 are the module itself; 8 means the second byte holds it. 0xF3 gives
        // module 3, ports 48 to 63; 0xF8 0x14 gives module 20, ports 320 to 335.
        if (module == 8)
            module = packet[1];
        // The module's last port must index the port table.
        if (module * PORTS_PER_MODULE + 15 >= PORT_COUNT) {
            printError("%s Module select above port %d", stream->name, module * PORTS_PER_MODULE);
            return false;
        }
        stream->decoding->moduleBase = module * PORTS_PER_MODULE;
        // An explicit select settles the module, so ports can be shown in full again.
        stream->decoding->moduleUnknown = 0;
        return true;
    });
    if (!start.describe)
        return start.selected;
    gap(out, " range ");
    bareField(out, "low", stream->decoding->moduleBase);
    gap(out, " - ");
    bareField(out, "high", stream->decoding->moduleBase + 15);
    endPacket(out);
    return 1;
}

// "%d.%d" of a major and a minor version byte.
static void versionField(const char *name, const unsigned char *version) {
    // Exactly enough for the longest version, "255.255": seven characters and the ending zero.
    char text[8];
    int length = snprintf(text, sizeof text, "%d.%d", version[0], version[1]);
    textField(out, name, reinterpret_cast<const unsigned char *>(text), length);
}

// A body too short for the fixed fields shows the lines whose fields are all present.
static void describeIdBody(const unsigned char *packet, int total) {
    if (packet[1] == ID_PRODUCT) {
        // The four one-byte fields occupy offsets 4 to 7, so 8 bytes are enough for this line.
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
            // The search is bounded by the packet, as the text may lack a zero byte. With exactly
            // 12 bytes nothing is searched and the description is empty.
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

static int decodeIdResponse(HostState *stream, const PacketKind &kind, const unsigned char *packet,
                            int length) {
    PacketStart start = startPacketOf(stream, kind, -1, noEffects);
    if (!start.describe)
        return start.selected;
    describeFields(kind, packet);
    describeIdBody(packet, length);
    endPacket(out);
    return 1;
}

// The data area carries data from the client for write, exec and reboot requests and
// from the server for read, exec and reboot responses.
static bool kmeCarriesData(const HostState *stream, int type) {
    // Type 1 from the client and type 2 from the server therefore get no dump.
    if (stream->isClient)
        return type == 2 || type == 3 || type == 4;
    return type == 1 || type == 3 || type == 4;
}

// Gets no length, so the packet must already hold the full 12 + 128 = 140 bytes.
static int decodeKme(HostState *stream, const PacketKind &kind, const unsigned char *packet) {
    PacketStart start = startPacketOf(stream, kind, -1, noEffects);
    if (!start.describe)
        return start.selected;
    describeFields(kind, packet);
    // The size comes from the packet and can be up to 65535, so the dump is capped at the data
    // area: 40 shows 40 bytes, 300 shows 128.
    int size = static_cast<int>(decode_u2(packet + 10));
    if (kmeCarriesData(stream, packet[2]))
        dump(out, packet + KME_DATA_OFFSET, size < KME_DATA_SIZE ? size : KME_DATA_SIZE,
             DUMP_ALWAYS);
    endPacket(out);
    return 1;
}

static int decodeDebug(HostState *stream, const PacketKind &kind, const unsigned char *packet,
                       int length) {
    PacketStart start = startPacketOf(stream, kind, -1, noEffects);
    if (!start.describe)
        return start.selected;
    // The row's byte count covers what precedes the data, so the rest of the packet is the data.
    // With 3 such bytes, a 10-byte packet dumps 7.
    dump(out, packet + kind.length.bytes, length - kind.length.bytes, DUMP_WITH_HEX);
    endPacket(out);
    return 1;
}

static int decodeReset(HostState *stream, const PacketKind &kind, const unsigned char *packet,
                       int length) {
    PacketStart start = startPacketOf(stream, kind, -1, noEffects);
    if (!start.describe)
        return start.selected;
    newLine(out);
    // The text's length comes from the packet's length, so no ending zero is needed.
    textField(out, "reason", packet + kind.length.bytes, length - kind.length.bytes);
    endPacket(out);
    return 1;
}

// Needs a whole packet, because the handlers read their fixed offsets without checking them
// against the length.
int decodeSpecialKind(HostState *stream, const PacketKind &kind, const unsigned char *packet,
                      int length) {
    switch (kind.decoder) {
        case DECODE_MODULE_SELECT:
            return decodeModuleSelect(stream, kind, packet);
        case DECODE_ID_RESPONSE:
            return decodeIdResponse(stream, kind, packet, length);
        case DECODE_KME:
            return decodeKme(stream, kind, packet);
        case DECODE_DEBUG:
            return decodeDebug(stream, kind, packet, length);
        case DECODE_RESET:
            return decodeReset(stream, kind, packet, length);
        default:
            return decodeFields(stream, kind, packet, length);
    }
}

int decodeSpecial(HostState *stream, const unsigned char *packet, int *length) {
    const PacketKind *kind = kindOfFirst(packet[0]);
    int available = *length;
    // The null test must come first. Rows of other families, events among them, are refused as
    // decode errors.
    if (kind == nullptr || kind->family != FAMILY_SPECIAL) {
        *length = -1;
        return 0;
    }
    // The row is passed by address, so measuring may replace it; the code below must use kind as
    // it stands afterwards. *length is overwritten too, hence the copy in available.
    Measure measure = measurePacket(&kind, packet, available, length);
    // *length keeps what measuring stored, the bytes needed, which tells this 0 from the error
    // returns that set -1.
    if (measure == MEASURE_WAITS)
        return 0;
    if (measure != MEASURE_WHOLE) {
        *length = -1;
        return 0;
    }
    int result = decodeSpecialKind(stream, *kind, packet, *length);
    // DECODE_BROKEN stops here: the caller sees it as 0 with a length of -1, like any other decode
    // error.
    if (result == DECODE_BROKEN) {
        *length = -1;
        return 0;
    }
    return result;
}
