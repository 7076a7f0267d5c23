// The packet kinds of the protocol, one row each: code, name, length rule, selection and
// fields. The framing measures packets by these rows, the decoders render their fields
// from them, and every output shows what the rows name; a tool that writes another
// program's dissector can read the table as it stands.
//
// A packet's first byte picks its row, but for commands: the row of the first bytes
// 0xB0 to 0xBF sends the framing to the row of the command code in the second byte.
// Offsets and widths are in bytes from the first byte; numbers are big-endian.
#pragma once

#include <cstdint>

#include "display/describe.h"

struct BitField;

// Packet families, as the summary counts them.
enum PacketFamily : uint8_t {
    FAMILY_DATA,     // 0x00 to 0x9F
    FAMILY_WINDOW,   // 0xA0 to 0xAF
    FAMILY_COMMAND,  // 0xB0 to 0xBF
    FAMILY_EVENT,    // 0xC0 to 0xCF
    FAMILY_SPECIAL,  // 0xF0 to 0xFF
    FAMILY_COUNT,
};

extern const char *const familyNames[FAMILY_COUNT];  // "data", "window", ...

enum LengthForm : uint8_t {
    LENGTH_FIXED,     // `bytes` bytes
    LENGTH_IN_FIRST,  // `bytes` and a count of the first byte's high four bits plus 1
    LENGTH_COUNT,     // `bytes` and a count of `countWidth` bytes at `countAt`
    LENGTH_TOTAL,     // the whole length in `countWidth` bytes at `countAt`
    LENGTH_COMMAND,   // the length of the command row of the code in the second byte
};

struct LengthRule {
    LengthForm form = LENGTH_FIXED;
    uint8_t bytes = 0;       // FIXED: the length; IN_FIRST, COUNT: the bytes besides the count
    uint8_t countAt = 0;     // COUNT, TOTAL: offset of the count
    uint8_t countWidth = 0;  // COUNT, TOTAL: 1 or 2 bytes
    uint8_t head = 0;        // bytes in hand before the length is known; TOTAL: least length
    uint16_t most = 0;       // COUNT, TOTAL: the largest count that is no error, 0 for any
    bool oversize = false;   // COUNT: a larger count is a data packet of excessive size
};

// The decoder that takes a packet of the kind; all but DECODE_FIELDS add code of their own
// to the row's fields.
enum PacketDecoder : uint8_t {
    DECODE_FIELDS,         // the row's fields alone
    DECODE_COMMAND,        // the row of the command code: its fields and its effect
    DECODE_DATA,           // flow counters, the window check and the contents
    DECODE_WINDOW,         // the window sequence and the window it leaves
    DECODE_MODULE_SELECT,  // moves the stream's module
    DECODE_ID_RESPONSE,    // the fields, then the body of the type
    DECODE_KME,            // the fields, then the data area of the direction
    DECODE_DEBUG,          // the data bytes
    DECODE_RESET,          // the reason text of the length byte
};

// What a command does to the port's state besides being described.
enum CommandEffect : uint8_t {
    EFFECT_NONE,
    EFFECT_OPEN,    // a successful Open Response opens or closes the port it names
    EFFECT_BUFFER,  // the buffer sizes of a Buffer Response
    EFFECT_BAUD,    // the baud rate divisor of Set Baud Rate, for the summary
};

// A field at a fixed offset. `gap` and `line` lay the text out in front of the field.
struct PacketField {
    const char *name = nullptr;           // as the JSON Lines name it; none ends the list
    uint8_t offset = 0;                   // from the first byte
    uint8_t width = 1;                    // 1, 2 or 4 bytes, big-endian
    FieldType type = FIELD_NUMBER;        // how the value is shown
    bool isSigned = false;                // a 4-byte number shown with its sign
    bool bare = false;                    // the text shows the value without "name="
    uint8_t digits = 0;                   // FIELD_HEX: hex digits; FIELD_NUMBER: text width
    const char *const *names = nullptr;   // FIELD_FLAGS: bit names; FIELD_NAME: code names
    const BitField *bitFields = nullptr;  // FIELD_FLAGS: multi-bit fields, or none
    const char *unknown = nullptr;        // FIELD_NAME: the name of an unnamed code, or "*n*"
    double dividend = 0;                  // FIELD_REAL: shown as dividend / value (0 as 1)
    const char *gap = nullptr;            // text in front of the field, or none
    bool line = false;                    // the field starts a line of its own (after gap)
};

constexpr int MAX_PACKET_FIELDS = 10;  // the most fields of a row, the ending entry too

struct PacketKind {
    const char *name = nullptr;         // the type as the JSON Lines name it
    const char *shown = nullptr;        // the type as the text spells it, when that differs
    const char *serverName = nullptr;   // the type from the server, when that differs
    const char *serverShown = nullptr;  // its text spelling, when that differs
    PacketFamily family = FAMILY_SPECIAL;
    uint8_t first = 0;          // the first first byte of the kind
    uint8_t last = 0;           // the last one
    int16_t code = -1;          // a command's code, the second byte; -1 for the others
    LengthRule length = {};     // how long a packet of the kind is
    uint32_t select = 0;        // the SEL_ bits of which one shows it
    uint32_t serverSelect = 0;  // from the server, when they differ
    bool hasPort = false;       // the first byte's low four bits name a port of the module
    bool checksOpen = false;    // a packet for a port that is not open is reported
    PacketDecoder decoder = DECODE_FIELDS;
    CommandEffect effect = EFFECT_NONE;
    PacketField fields[MAX_PACKET_FIELDS] = {};  // the fields at fixed offsets, in text order
};

constexpr int MAX_PACKET_KINDS = 64;  // room for the rows of the table, in counters by row

extern const PacketKind packetKinds[];
extern const int packetKindCount;

// The rows by first byte and by command code, made from the table when it is compiled.
struct PacketIndex {
    const PacketKind *byFirst[256];  // none for a first byte that is no packet
    const PacketKind *byCode[256];   // none for an undefined command
};
extern const PacketIndex packetIndex;

inline const PacketKind *kindOfFirst(unsigned char first) {
    return packetIndex.byFirst[first];
}

inline const PacketKind *commandKind(unsigned char code) {
    return packetIndex.byCode[code];
}
