// Flag and code name tables, and the renderers that turn numbers into their names.
#pragma once

#include <cstdint>

// A multi-bit field of a flag word: it matches when (value & mask) == value of the entry.
struct BitField {
    uint32_t mask;
    uint32_t value;
    const char *name;  // none in the entry that ends a list (mask 0)
};

// Bit-name lists: entry i names bit i, "" for an unnamed bit; a null entry ends the list.
extern const char *const mstatNames[];
extern const char *const estatNames[];
extern const char *const oflagNames[];
extern const char *const cflagNames[];
extern const char *const iflagNames[];
extern const char *const xflagNames[];
extern const char *const pcvectNames[];

// Field lists, each ended by an entry with mask 0.
extern const BitField oflagFields[];
extern const BitField cflagFields[];

// Enumeration lists: entry i names code i, "" for an unnamed code; a null entry ends them.
extern const char *const openTypeNames[];
extern const char *const openResponseNames[];
extern const char *const lineErrorRequestNames[];
extern const char *const lineErrorResponseNames[];
extern const char *const portTypeNames[];
extern const char *const brgTypeNames[];
extern const char *const availRequestNames[];
extern const char *const availResponseNames[];
extern const char *const availStatusNames[];
extern const char *const flushNames[];
extern const char *const idTypeNames[];
extern const char *const kmeRequestNames[];

// Named bits from the lowest, then matching fields in table order, then the unnamed rest
// in hexadecimal, joined by "|"; "0" when nothing applies. The text is a constant or a
// short-lived copy in the temporary-string ring.
const char *bitsToString(uint32_t value, const char *const *names, const BitField *fields);

// The entry for `index`, or none for a negative, unknown or unnamed code.
const char *knownName(int index, const char *const *names);
// The entry for `index`, or "*index*" for a negative, unknown or unnamed code.
const char *indexString(int index, const char *const *names);

const char *mstatString(uint32_t value);
const char *estatString(uint32_t value);
const char *oflagString(uint32_t value);
const char *cflagString(uint32_t value);
const char *iflagString(uint32_t value);
const char *xflagString(uint32_t value);
