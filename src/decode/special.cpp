// Special and event packets: module selects, ID, KME, debug, reset and events.
#include "decode/special.h"

#include <cstdio>

#include "capture/records.h"
#include "decode/stream.h"
#include "display/filter.h"
#include "frame/options.h"

// Stand-in until the event decoder lands: the selection only.
int decodeEvent(HostState *stream, const unsigned char *packet) {
    int n = stream->moduleBase + (packet[0] & 0x0f);
    return (inPortRange(n) && (option & SEL_EVENTS)) ? 1 : 0;
}

static int selected(uint32_t bit) { return (inPrintRange() && (option & bit)) ? 1 : 0; }

// Lengths, the module select and the selection; the printed lines come with the decoder.
int decodeSpecial(HostState *stream, const unsigned char *packet, int *length) {
    int available = *length;
    int kind = packet[0] & 0x0f;
    if (kind <= 8) {
        int module = kind;
        *length = kind == 8 ? 2 : 1;
        if (available < *length) return 0;
        if (kind == 8) module = packet[1];
        if (module * PORTS_PER_MODULE + 15 >= 1024) {
            fprintf(stderr, "%s: %s Module select above port %d\n", progName, stream->name,
                    module * PORTS_PER_MODULE);
            *length = -1;
            return 0;
        }
        stream->moduleBase = module * PORTS_PER_MODULE;
        return selected(SEL_MODULE);
    }
    switch (kind) {
        case 9:
        case 10:
            *length = -1;
            return 0;
        case 11:
            *length = 2;
            return available < 2 ? 0 : selected(SEL_GLOBAL);
        case 12: {
            if (available < 4) {
                *length = 4;
                return 0;
            }
            int total = static_cast<int>(decode_u2(packet + 2));
            if (total > 1000 || total < 4) {
                *length = -1;
                return 0;
            }
            *length = total;
            return available < total ? 0 : selected(SEL_GLOBAL);
        }
        case 13:
            *length = 140;
            return available < 140 ? 0 : selected(SEL_KME);
        case 14: {
            if (available < 4) {
                *length = 4;
                return 0;
            }
            int count = static_cast<int>(decode_u2(packet + 2));
            if (count > 200) {
                *length = -1;
                return 0;
            }
            *length = count + 4;
            return available < count + 4 ? 0 : selected(SEL_KME);
        }
        default: {
            if (available < 2) {
                *length = 2;
                return 0;
            }
            *length = packet[1] + 2;
            return available < *length ? 0 : selected(SEL_GLOBAL);
        }
    }
}
