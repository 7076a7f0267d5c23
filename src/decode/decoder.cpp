// What every decoder shares: packet lengths by their rows, the port check and the fields
// of a row.
#include "decode/decoder.h"

#include <cstdint>

#include "capture/records.h"
#include "decode/names.h"
#include "frame/current.h"
#include "frame/message.h"

// Prints a packet from its table row: the walk goes through the row's fields up to the entry
// without a name, reads each number at its offset and width, and passes it to the output in the
// form its type asks for. decodeFields puts that walk between the shared prologue, which can also
// report a closed port, and the end of the line. The packet must be whole by then, since fields
// are read without regard to its length.
void reportClosedPort(int portNumber) {
    reportMessage(REC_ERROR, readClock, "Reference to closed port %d", portNumber);
    countComplaint(COMPLAINT_CLOSED_PORT, portNumber);
}

static long long fieldValue(const PacketField &f, const unsigned char *packet) {
    const unsigned char *at = packet + f.offset;
    switch (f.width) {
        case 1:
            return at[0];
        case 2:
            return decode_u2(at);
        default: {
            uint32_t value = decode_u4(at);
            // The row decides the sign: 0xffffffff becomes -1 in a signed field and 4294967295 in
            // others.
            return f.isSigned ? static_cast<int32_t>(value) : static_cast<long long>(value);
        }
    }
}

void describeFields(const PacketKind &kind, const unsigned char *packet) {
    for (const PacketField *f = kind.fields; f->name != nullptr; f++) {
        if (f->gap != nullptr)
            gap(out, f->gap);
        if (f->line)
            newLine(out);
        long long value = fieldValue(*f, packet);
        Field shown = namedField(f->name, f->type);
        shown.bare = f->bare;
        switch (f->type) {
            case FIELD_NUMBER:
            case FIELD_HEX:
                shown.width = f->digits;
                shown.number = value;
                break;
            case FIELD_REAL:
                // A value of 0 divides as 1, so the dividend itself is shown.
                shown.real = f->dividend / static_cast<double>(value == 0 ? 1 : value);
                break;
            case FIELD_FLAGS:
                shown.number = value;
                shown.names = f->names;
                shown.bitFields = f->bitFields;
                break;
            case FIELD_NAME: {
                int code = static_cast<int>(value);
                // A code without a name shows the row's unknown text if it has one, else its
                // number in stars, such as *9*.
                const char *name = f->unknown != nullptr ? knownName(code, f->names) : nullptr;
                shown.string = name != nullptr         ? name
                               : f->unknown != nullptr ? f->unknown
                                                       : indexString(code, f->names);
                break;
            }
            case FIELD_TEXT:
                // Text has no fixed width: the rows that carry it decode it themselves.
                continue;
        }
        out->field(shown);
    }
}

int decodeFields(HostState *stream, const PacketKind &kind, const unsigned char *packet,
                 int length) {
    // noEffects never breaks the framing, so selected is 0 or 1 here.
    PacketStart start = startPacket(stream, kind, packet, length, noEffects);
    if (!start.describe)
        return start.selected;
    describeFields(kind, packet);
    endPacket(out);
    return 1;
}
