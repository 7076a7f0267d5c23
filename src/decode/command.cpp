// Command packets: port requests of the port daemon and the terminal server's responses.
// The rows of the packet-kind table say what each command is; here are its effects.
#include "decode/command.h"

#include "capture/records.h"
#include "decode/counters.h"
#include "decode/decoder.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "frame/current.h"
#include "frame/message.h"
#include "frame/settings.h"

static int u2(const unsigned char *packet, int offset) {
    return static_cast<int>(decode_u2(packet + offset));
}

// Open and close change the port that the response names, not the packet's own port.
// `n` is the packet's own port.
static void applyOpenResponse(ConnectionState *state, const unsigned char *packet, int n) {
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
        state->port[m].open = 1;
        state->portUnknown[m] &= static_cast<unsigned char>(~PORT_OPEN_UNKNOWN);
        countOpen(m);
    } else if (openType <= 4) {
        resetPort(state, m);
        countClose(state, m);
    }
}

static void applyEffect(ConnectionState *state, CommandEffect effect, const unsigned char *packet,
                        int n) {
    switch (effect) {
        case EFFECT_NONE:
            break;
        case EFFECT_OPEN:
            applyOpenResponse(state, packet, n);
            break;
        case EFFECT_BUFFER:
            state->port[n].rsize = u2(packet, 2);
            state->port[n].tsize = u2(packet, 4);
            noteTransmitWindow(state, n);
            break;
        case EFFECT_BAUD:
            noteBaudRate(n, u2(packet, 2));
            break;
    }
}

int decodeCommand(HostState *stream, const unsigned char *packet, int length) {
    const PacketKind *kind = commandKind(packet[1]);
    if (kind == nullptr)
        return 0;
    PacketStart start = startPacket(stream, *kind, packet, length, [stream, kind, packet](int n) {
        applyEffect(stream->state, kind->effect, packet, n);
        return true;
    });
    if (!start.describe)
        return start.selected;
    describeFields(*kind, packet);
    // A command without fields shows whatever follows its code.
    if (kind->fields[0].name == nullptr && kind->length.bytes > 2)
        dump(out, packet + 2, kind->length.bytes - 2, DUMP_UNDECODED);
    endPacket(out);
    return 1;
}
