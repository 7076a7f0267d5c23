// Packet descriptions: a decoder says what a packet is, the output in use renders it.
//
// A description is a series of calls: describePacket names the packet (direction, port,
// type), the field calls follow in the order the text shows them, each a name and a
// typed value, and endPacket closes it. Layout calls (gap, newLine) shape the text and
// are ignored by outputs that have no layout. The framing adds the whole packet's bytes
// with finishPacket. Nothing is allocated: every output writes as the calls come.
#pragma once

#include <cstdint>
#include <cstdio>

struct BitField;
struct HostState;

enum FieldType : uint8_t {
    FIELD_NUMBER,  // a decimal number; the text pads it on the right to `width`
    FIELD_HEX,     // a number that the text shows as `width` zero-padded hex digits
    FIELD_REAL,    // a number with a fraction; the text shows two decimals
    FIELD_FLAGS,   // a bit set named by `names` and `bitFields`
    FIELD_NAME,    // a name from a table, `string`
    FIELD_TEXT,    // `length` bytes of text from the network, escaped by every output
};

struct Field {
    const char *name;           // the field's name
    FieldType type;             // how the value is held and shown
    bool bare;                  // the text shows the value without "name="
    int width;                  // FIELD_NUMBER, FIELD_HEX: text width
    long long number;           // FIELD_NUMBER, FIELD_HEX, FIELD_FLAGS
    double real;                // FIELD_REAL
    const char *const *names;   // FIELD_FLAGS: bit names, "" for unnamed bits
    const BitField *bitFields;  // FIELD_FLAGS: multi-bit fields, or none
    const char *string;         // FIELD_NAME
    const unsigned char *text;  // FIELD_TEXT
    int length;                 // bytes at text
};

// Bytes of a packet's body, shown under its fields.
enum DumpKind : uint8_t {
    DUMP_CONTENTS,   // data contents; the text leaves them out when -x dumps the packet
    DUMP_UNDECODED,  // a body without a field decode; likewise, with a heading line
    DUMP_WITH_HEX,   // the text shows them only under -x
    DUMP_ALWAYS,     // shown whenever the decoder gives them
};

// One output: text on the print stream, JSON Lines, or others that render descriptions.
// The calls below reach an output only through these; each output fills all of them.
struct PacketOutput {
    void (*packet)(const HostState *stream, int port, const char *type, const char *shown);
    void (*field)(const Field &field);
    void (*gap)(const char *text);  // layout: text between fields
    void (*line)();                 // layout: the next fields start a line
    void (*dump)(const unsigned char *data, int length, DumpKind kind);
    void (*end)();                                            // the decoder is done
    void (*finish)(const unsigned char *packet, int length);  // the framing is done
    void (*chunk)(const HostState *stream, const unsigned char *data, int length);
    void (*message)(int code, int clock, const unsigned char *text, int length);
    void (*progress)();
};

extern const PacketOutput *out;  // the output of the print stream

// Descriptions go to `print`, the output of the print stream, and with `comments` (the
// pcapng comments of -W) to both; reported messages go the same way.
void useOutputs(const PacketOutput *print, const PacketOutput *comments);

// Whether descriptions go anywhere: to the print stream, or to the pcapng comments.
bool describing();

// Writes `value` in decimal at `to` (at most 20 characters); returns how many.
inline int formatDecimal(long long value, char *to) {
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    int sign = value < 0 ? 1 : 0;
    to[0] = '-';
    int digits = 1;
    for (unsigned long long rest = magnitude / 10; rest != 0; rest /= 10)
        digits++;
    char *p = to + sign + digits;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return sign + digits;
}

inline Field namedField(const char *name, FieldType type) {
    Field f{};
    f.name = name;
    f.type = type;
    return f;
}

// A packet of `stream` on `portNumber` (-1: a packet of no port) of the given type; `shown`
// is the type as the text spells it, when that differs.
inline void describePacket(const PacketOutput *o, const HostState *stream, int portNumber,
                           const char *type, const char *shown = nullptr) {
    o->packet(stream, portNumber, type, shown != nullptr ? shown : type);
}

inline void field(const PacketOutput *o, const char *name, long long value, int width = 0) {
    Field f = namedField(name, FIELD_NUMBER);
    f.width = width;
    f.number = value;
    o->field(f);
}

inline void hexField(const PacketOutput *o, const char *name, long long value, int digits) {
    Field f = namedField(name, FIELD_HEX);
    f.width = digits;
    f.number = value;
    o->field(f);
}

inline void textField(const PacketOutput *o, const char *name, const unsigned char *text,
                      int length) {
    Field f = namedField(name, FIELD_TEXT);
    f.text = text;
    f.length = length;
    o->field(f);
}

// A number that the text shows bare, as "%d", after a gap.
inline void bareField(const PacketOutput *o, const char *name, long long value) {
    Field f = namedField(name, FIELD_NUMBER);
    f.bare = true;
    f.number = value;
    o->field(f);
}

// Text between two fields, or between the type and the first field.
inline void gap(const PacketOutput *o, const char *text) {
    o->gap(text);
}

// The fields that follow go on a line of their own.
inline void newLine(const PacketOutput *o) {
    o->line();
}

inline void dump(const PacketOutput *o, const unsigned char *data, int length, DumpKind kind) {
    o->dump(data, length, kind);
}

// The decoder's last call for the packet.
inline void endPacket(const PacketOutput *o) {
    o->end();
}

// The framing's call after a decoder described a packet: the whole packet's bytes.
inline void finishPacket(const PacketOutput *o, const unsigned char *packet, int length) {
    o->finish(packet, length);
}

// A raw chunk of a stream in fast mode.
inline void describeChunk(const PacketOutput *o, const HostState *stream, const unsigned char *data,
                          int length) {
    o->chunk(stream, data, length);
}

// A status (REC_STATUS) or error (REC_ERROR, REC_ERROR_LOG) message at `clock`.
inline void describeMessage(const PacketOutput *o, int code, int clock, const unsigned char *text,
                            int length) {
    o->message(code, clock, text, length);
}

// The progress line of -m, with the packet number.
inline void describeProgress(const PacketOutput *o) {
    o->progress();
}
