// The command line: option scan, positional parameters, the checks that join them and
// the defaults; it fills the settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/settings.h"

// A letter of an option that takes a list of letters (-p, -t), and the bits it sets.
struct OptionLetter {
    char letter;
    uint32_t bits;
};

// One entry per option letter, in the order of the usage text: the letters without a
// parameter, then those with one, two to a line. The scan, the usage text and the
// manual's option list all hold to this table.
struct OptionEntry {
    char letter = 0;
    const char *parameter = nullptr;        // its name in the usage; none for a lone letter
    const OptionLetter *letters = nullptr;  // the parameter is a list of these letters
    int letterCount = 0;
    uint32_t bits = 0;    // set in `option` before the handler runs
    int usageColumn = 0;  // width of the usage column it opens, when not the usual one
    void (*apply)(const char *parameter) = nullptr;  // none when setting the bits is all
};

extern const OptionEntry optionTable[];
extern const int optionCount;

inline bool takesParameter(const OptionEntry &entry) {
    return entry.parameter != nullptr || entry.letters != nullptr;
}

// The parameter as the usage names it: its name, or its letters in brackets written into
// `text` ("[adrs]"); none for a lone letter.
const char *optionParameter(const OptionEntry &entry, char *text, size_t size);

// Reads the whole argument vector; returns only when it is valid, else ends the
// program with status 2 (status 0 for -h and -V). Every setting it fills starts again
// from its initial value, so a command line may be decoded more than once.
void decodeCommandLine(int argc, char **argv);

// N or N:M with 0 <= low <= high, both within 32 bits; 1 on success, else 0.
int getRange(const char *text, int *low, int *high);

// [[[MM]DD]hh]mm from the first `length` characters; the field count (1 to 4) or 0.
int getDate(const char *text, int length, int *packed);

// An IPv4 or IPv6 literal into *address with all its bits; false for anything else.
bool parseNetAddress(const char *text, NetAddress *address);
// An -A entry, address[/bits] (the bits 0 up to the address's own length, default all of
// them), into *entry; an IPv4-mapped IPv6 entry of 96 bits or more becomes the IPv4 entry
// of the bits after the mapping prefix. False when the text is not an entry.
bool parseClientAddress(const char *text, NetAddress *entry);
// The metrics address of -M: "a.b.c.d:port" or "[v6]:port", a port from 1 on.
bool parseMetricsAddress(const char *text, NetAddress *address, int *port);

// One -D parameter appended to dateRange; 1 on success, 0 on a format error.
int appendDateRange(const char *text);
