// Flag and code name tables, and the renderers that turn numbers into their names.
#include "decode/names.h"

#include <cstdio>

#include "frame/lifecycle.h"

// Turns flag words and codes into text through tables in which position is meaning: entry i names
// bit i of a word or code i of an enumeration. The walks stop at the null entry, so a gap must be
// an empty string, and a name put in at the wrong place shifts those after it. bitsToString and
// indexString build text in local buffers and return it through tempString, because those buffers
// end with the call. The wrappers at the end pair a flag word with its tables.
const char *const mstatNames[] = {"DTR", "RTS", "", "", "CTS", "DSR", "RI", "DCD", nullptr};

// The names cover bits 0 to 9; a higher bit falls to the hexadecimal rest, so 0x401 gives
// "OPU|400".
const char *const estatNames[] = {"OPU", "OPS", "OPX", "OPH", "IPU",  "IPS",
                                  "TXB", "TXI", "TXF", "RXB", nullptr};

// Bits 9 to 12 are the CR and TAB delay fields of oflagFields.
const char *const oflagNames[] = {"OPOST", "OLCUC", "ONLCR", "OCRNL", "ONOCR", "ONLRET",
                                  "OFILL", "OFDEL", "NLDLY", "",      "",      "",
                                  "",      "BSDLY", "VTDLY", "FFDLY", nullptr};

// Bits 4 and 5 are the character size field of cflagFields.
const char *const cflagNames[] = {"",      "",       "",       "",      "",       "",     "CSTOPB",
                                  "CREAD", "PARENB", "PARODD", "HUPCL", "CLOCAL", nullptr};

const char *const iflagNames[] = {"IGNBRK", "BRKINT", "IGNPAR", "PARMRK",  "INPCK", "ISTRIP",
                                  "INLCR",  "IGNCR",  "ICRNL",  "IUCLC",   "IXON",  "IXANY",
                                  "IXOFF",  "",       "",       "DOSMODE", nullptr};

// The blanks keep the later names on their bits: XTOSS is bit 6 and XIXON bit 13.
const char *const xflagNames[] = {"XPAR", "XMODEM", "XCASE", "XEDATA", "", "",      "XTOSS", "",
                                  "",     "",       "",      "",       "", "XIXON", nullptr};

const char *const pcvectNames[] = {"Space-parity", "Mark-parity", nullptr};

// No entry has the value 0, so a delay field that is zero adds nothing to the text.
const BitField oflagFields[] = {
    {0x0600, 0x0200, "CR1"},  {0x0600, 0x0400, "CR2"},  {0x0600, 0x0600, "CR3"},
    {0x1800, 0x0800, "TAB1"}, {0x1800, 0x1000, "TAB2"}, {0x1800, 0x1800, "TAB3"},
    {0, 0, nullptr},
};

// CS5 has the value 0, so one of the four sizes always matches, and a word of 0 gives "CS5" and
// not "0".
const BitField cflagFields[] = {
    {0x0030, 0x0000, "CS5"}, {0x0030, 0x0010, "CS6"}, {0x0030, 0x0020, "CS7"},
    {0x0030, 0x0030, "CS8"}, {0, 0, nullptr},
};

const char *const openTypeNames[] = {"Immediate open",
                                     "Persistent open",
                                     "Incoming open",
                                     "Cancel or Close immediate open",
                                     "Cancel or close persistent or incoming open",
                                     nullptr};

const char *const openResponseNames[] = {"Success",
                                         "Port busy",
                                         "No carrier",
                                         "Resource problem, try again",
                                         "Request not supported on this device",
                                         nullptr};

const char *const lineErrorRequestNames[] = {
    "Set periodic report time", "Set periodic report time with immediate reply",
    "Set automatic report time and zero all counters",
    "Set automatic report time with immediate reply and zero counters", nullptr};

const char *const lineErrorResponseNames[] = {"Periodic", "Immediate", nullptr};

// Code 0 is blank, so indexString shows it as "*0*".
const char *const portTypeNames[] = {"",           "Async only", "Sync only",
                                     "Async/Sync", "Parallel",   nullptr};

const char *const brgTypeNames[] = {"None",
                                    "Modem",
                                    "16 bit divisor (eg 16550)",
                                    "Binary prescaler with 8 bit divisor (Hitachi SCA)",
                                    "Power of 4 prescaler with 8 bit divisor (CD 2400)",
                                    nullptr};

const char *const availRequestNames[] = {"No change", "Enable reporting", "Disable reporting",
                                         nullptr};

const char *const availResponseNames[] = {"Immediate", "Automatic", nullptr};

const char *const availStatusNames[] = {"Available", "Not-Available", nullptr};

const char *const flushNames[] = {"None", "Input", "Output", "Input|Output", nullptr};

const char *const idTypeNames[] = {"Echo", "Product", "Capability", nullptr};

// Request types of a KME packet; type 0 and those above 4 are shown as "undef".
const char *const kmeRequestNames[] = {"", "read", "write", "exec", "unit reboot", nullptr};

static constexpr int BITS_TEXT_SIZE = 200;

// Appends one item, "|" in front of all but the first; a text that would not fit the
// buffer is cut.
static void appendItem(char *text, int *used, const char *item) {
    int n = snprintf(text + *used, BITS_TEXT_SIZE - *used, "%s%s", *used > 0 ? "|" : "", item);
    if (n < 0)
        return;
    *used += n;
    // snprintf returns the length the item would have needed, not what was written. With 195 used,
    // "|CSTOPB" gives 202, which is brought back to 199, so the size left for the next call stays
    // at least 1.
    if (*used > BITS_TEXT_SIZE - 1)
        *used = BITS_TEXT_SIZE - 1;
}

const char *bitsToString(uint32_t value, const char *const *names, const BitField *fields) {
    char text[BITS_TEXT_SIZE];
    int used = 0;
    text[0] = '\0';
    uint32_t rest = value;
    if (names != nullptr && value != 0) {
        // The limit of 32 keeps the shift within the word even for a longer list.
        for (int i = 0; i < 32 && names[i] != nullptr && rest != 0; i++) {
            uint32_t bit = 1u << i;
            // A blank entry leaves its bit in rest, for the field list or the hexadecimal tail to
            // show.
            if ((rest & bit) && names[i][0] != '\0') {
                appendItem(text, &used, names[i]);
                rest &= ~bit;
            }
        }
    }
    if (fields != nullptr) {
        for (const BitField *f = fields; f->mask != 0; f++) {
            // Fields are tested against the full value, not rest, so bits already named cannot
            // change a match. The whole mask is then cleared to keep the field out of the tail:
            // cflag 0x1b0 gives "CREAD|PARENB|CS8".
            if ((value & f->mask) == f->value) {
                appendItem(text, &used, f->name);
                rest &= ~f->mask;
            }
        }
    }
    if (rest != 0) {
        char hex[12];
        snprintf(hex, sizeof hex, "%x", rest);
        appendItem(text, &used, hex);
    }
    // Reached with nothing appended only when the value is 0 and no field matched.
    if (used == 0)
        return "0";
    return tempString(text);
}

const char *knownName(int index, const char *const *names) {
    if (index < 0)
        return nullptr;
    // Walking to the index, instead of using it directly, makes a code beyond the table end at the
    // null entry and not read past it.
    for (int i = 0; names[i] != nullptr; i++) {
        if (i == index)
            return names[i][0] != '\0' ? names[i] : nullptr;
    }
    return nullptr;
}

const char *indexString(int index, const char *const *names) {
    const char *name = knownName(index, names);
    if (name != nullptr)
        return name;
    char text[16];
    // The longest int takes 11 characters, so with two stars and the terminator it fits in 16.
    snprintf(text, sizeof text, "*%d*", index);
    return tempString(text);
}

const char *mstatString(uint32_t value) {
    return bitsToString(value, mstatNames, nullptr);
}
const char *estatString(uint32_t value) {
    return bitsToString(value, estatNames, nullptr);
}
// For example, 0x0205 gives "OPOST|ONLCR|CR1".
const char *oflagString(uint32_t value) {
    return bitsToString(value, oflagNames, oflagFields);
}
const char *cflagString(uint32_t value) {
    return bitsToString(value, cflagNames, cflagFields);
}
// Without a field list, the blank bits 13 and 14 show as hexadecimal: 0x2001 gives "IGNBRK|2000".
const char *iflagString(uint32_t value) {
    return bitsToString(value, iflagNames, nullptr);
}
const char *xflagString(uint32_t value) {
    return bitsToString(value, xflagNames, nullptr);
}
