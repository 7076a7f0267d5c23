// Flag and code name tables: bit sets with fields, and enumerations.
#include "decode/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/lifecycle.h"
#include "support/decoder_state.h"

namespace {

// Expected strings pin the order of the output: single-bit names from the lowest bit up, then
// field names, then bits nobody named as one lowercase hex number without 0x. For cflag 0x08BD,
// 0x80 gives CREAD, 0x800 gives CLOCAL, the masked value 0x30 gives CS8, and 0x0D is left over as
// "d". Zero renders as "0" unless a field names the value zero, which is why cflag 0 is "CS5"
// while oflag 0 stays "0".
TEST(Names, BitSetAccessors) {
    static const struct {
        const char *name;
        // The accessors share one signature, so a single table can drive them all; each one
        // supplies its own name lists.
        const char *(*render)(uint32_t);
        uint32_t value;
        const char *expected;
    } cases[] = {
        {"mstat 0", mstatString, 0, "0"},
        {"mstat unnamed bits only", mstatString, 0x0C, "c"},
        {"mstat DTR|CTS|DCD", mstatString, 0x91, "DTR|CTS|DCD"},
        {"mstat all", mstatString, 0xff, "DTR|RTS|CTS|DSR|RI|DCD|c"},
        {"mstat bits past the list", mstatString, 0x102, "RTS|100"},
        {"cflag 0 is CS5", cflagString, 0, "CS5"},
        {"cflag with size field and rest", cflagString, 0x08BD, "CREAD|CLOCAL|CS8|d"},
        {"cflag CS7 and unnamed bits", cflagString, 0x1021, "CS7|1001"},
        {"oflag 0", oflagString, 0, "0"},
        {"oflag TAB3", oflagString, 0x1805, "OPOST|ONLCR|TAB3"},
        {"oflag CR1", oflagString, 0x0200, "CR1"},
        {"oflag CR3 and TAB1 with FFDLY", oflagString, 0x8E00, "FFDLY|CR3|TAB1"},
        {"iflag unnamed bits only", iflagString, 0x6000, "6000"},
        {"iflag IXON|DOSMODE", iflagString, 0x8400, "IXON|DOSMODE"},
        {"xflag XPAR|XTOSS|XIXON", xflagString, 0x2041, "XPAR|XTOSS|XIXON"},
        {"xflag unnamed", xflagString, 0x0080, "80"},
        {"estat OPU|RXB", estatString, 0x0201, "OPU|RXB"},
        {"estat past the list", estatString, 0xfc00, "fc00"},
    };
    // Each result is compared before the next call, so these cases don't depend on how long a
    // rendered string stays valid.
    for (const auto &c : cases) {
        EXPECT_STREQ(c.render(c.value), c.expected) << c.name;
    }
}

// Either list may be null: a null name list leaves every bit to the hex remainder, and a null
// field list skips the field step.
TEST(Names, BitsToStringWithoutLists) {
    EXPECT_STREQ(bitsToString(0, nullptr, nullptr), "0");
    EXPECT_STREQ(bitsToString(0x1234, nullptr, nullptr), "1234");
    EXPECT_STREQ(bitsToString(0x3, pcvectNames, nullptr), "Space-parity|Mark-parity");
    // The list names only bits 0 and 1, so 0x2 becomes Mark-parity and 0x80000004 remains. The top
    // bit must survive as an unsigned digit, with no sign creeping in.
    EXPECT_STREQ(bitsToString(0x80000006u, pcvectNames, nullptr), "Mark-parity|80000004");
    EXPECT_STREQ(bitsToString(0xffffffffu, nullptr, nullptr), "ffffffff");
}

TEST(Names, ConstantAndPoolResults) {
    // The offset is shared state that other calls may already have moved, so it is set to a known
    // start before checking that rendering zero leaves it alone.
    tempOffset = 0;
    const char *zero = mstatString(0);
    EXPECT_EQ(tempOffset, 0) << "\"0\" is a constant, not a pool copy";
    EXPECT_STREQ(zero, "0");
    // Both calls come before either comparison on purpose: if the second result reused the first
    // one's storage, first would no longer read "DTR".
    const char *first = mstatString(0x01);
    const char *second = mstatString(0x02);
    EXPECT_STREQ(first, "DTR") << "two results stay valid together";
    EXPECT_STREQ(second, "RTS");
    // Together with the next check this proves that the pointer lies in the half-open range of the
    // pool, so a nonzero result is pool storage and not a list entry returned directly.
    EXPECT_GE(first, tempBuffer);
    EXPECT_LT(first, tempBuffer + TEMP_BUFFER_SIZE);
}

// An index without a usable name comes back as the decimal number between asterisks. That covers
// negative values, an empty entry such as port type 0, and anything at or past the closing null.
// Index 5 of the five open types lands exactly on that null, while 300 shows that the list must be
// walked to its end rather than indexed blindly.
TEST(Names, IndexString) {
    static const struct {
        const char *name;
        int index;
        const char *const *names;
        const char *expected;
    } cases[] = {
        {"open type past the end", 5, openTypeNames, "*5*"},
        {"open type last entry", 4, openTypeNames, "Cancel or close persistent or incoming open"},
        {"empty port type entry", 0, portTypeNames, "*0*"},
        {"port type 1", 1, portTypeNames, "Async only"},
        {"flush entry with a bar", 3, flushNames, "Input|Output"},
        {"negative index", -1, flushNames, "*-1*"},
        {"far past the end", 300, idTypeNames, "*300*"},
        {"id type capability", 2, idTypeNames, "Capability"},
        {"open response 4", 4, openResponseNames, "Request not supported on this device"},
        {"line error request 3", 3, lineErrorRequestNames,
         "Set automatic report time with immediate reply and zero counters"},
        {"line error response 1", 1, lineErrorResponseNames, "Immediate"},
        {"brg type 4", 4, brgTypeNames, "Power of 4 prescaler with 8 bit divisor (CD 2400)"},
        {"avail request 2", 2, availRequestNames, "Disable reporting"},
        {"avail response 2", 2, availResponseNames, "*2*"},
        {"avail status 1", 1, availStatusNames, "Not-Available"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(indexString(c.index, c.names), c.expected) << c.name;
    }
    // EXPECT_EQ on two char pointers compares addresses, not text, so this fails if a named entry
    // is ever copied into the pool.
    EXPECT_EQ(indexString(3, flushNames), flushNames[3]) << "a named entry is returned itself";
}

// Every list entry by entry, with the null entry that ends it right after the last one.
TEST(Names, EveryListEntry) {
    static const struct {
        const char *name;
        const char *const *list;
        // Position is meaning for the bit lists: entry i names bit 1 << i, so empty strings hold
        // the places of unnamed bits. In oflagNames entries 9 to 12 are blank because those bits,
        // 0x1E00, belong to the CR and TAB fields.
        std::vector<std::string> entries;
    } cases[] = {
        {"mstatNames", mstatNames, {"DTR", "RTS", "", "", "CTS", "DSR", "RI", "DCD"}},
        {"estatNames",
         estatNames,
         {"OPU", "OPS", "OPX", "OPH", "IPU", "IPS", "TXB", "TXI", "TXF", "RXB"}},
        {"oflagNames",
         oflagNames,
         {"OPOST", "OLCUC", "ONLCR", "OCRNL", "ONOCR", "ONLRET", "OFILL", "OFDEL", "NLDLY", "", "",
          "", "", "BSDLY", "VTDLY", "FFDLY"}},
        {"cflagNames",
         cflagNames,
         {"", "", "", "", "", "", "CSTOPB", "CREAD", "PARENB", "PARODD", "HUPCL", "CLOCAL"}},
        {"iflagNames",
         iflagNames,
         {"IGNBRK", "BRKINT", "IGNPAR", "PARMRK", "INPCK", "ISTRIP", "INLCR", "IGNCR", "ICRNL",
          "IUCLC", "IXON", "IXANY", "IXOFF", "", "", "DOSMODE"}},
        {"xflagNames",
         xflagNames,
         {"XPAR", "XMODEM", "XCASE", "XEDATA", "", "", "XTOSS", "", "", "", "", "", "", "XIXON"}},
        {"pcvectNames", pcvectNames, {"Space-parity", "Mark-parity"}},
        {"openTypeNames",
         openTypeNames,
         {"Immediate open", "Persistent open", "Incoming open", "Cancel or Close immediate open",
          "Cancel or close persistent or incoming open"}},
        {"openResponseNames",
         openResponseNames,
         {"Success", "Port busy", "No carrier", "Resource problem, try again",
          "Request not supported on this device"}},
        {"lineErrorRequestNames",
         lineErrorRequestNames,
         {"Set periodic report time", "Set periodic report time with immediate reply",
          "Set automatic report time and zero all counters",
          "Set automatic report time with immediate reply and zero counters"}},
        {"lineErrorResponseNames", lineErrorResponseNames, {"Periodic", "Immediate"}},
        {"portTypeNames", portTypeNames, {"", "Async only", "Sync only", "Async/Sync", "Parallel"}},
        {"brgTypeNames",
         brgTypeNames,
         {"None", "Modem", "16 bit divisor (eg 16550)",
          "Binary prescaler with 8 bit divisor (Hitachi SCA)",
          "Power of 4 prescaler with 8 bit divisor (CD 2400)"}},
        {"availRequestNames",
         availRequestNames,
         {"No change", "Enable reporting", "Disable reporting"}},
        {"availResponseNames", availResponseNames, {"Immediate", "Automatic"}},
        {"availStatusNames", availStatusNames, {"Available", "Not-Available"}},
        {"flushNames", flushNames, {"None", "Input", "Output", "Input|Output"}},
        {"idTypeNames", idTypeNames, {"Echo", "Product", "Capability"}},
    };
    for (const auto &c : cases) {
        size_t i = 0;
        for (; i < c.entries.size(); i++) {
            // This must be fatal, since the next line would otherwise compare a null pointer with
            // a std::string. It leaves the whole test, so lists after a short one go unchecked in
            // that run.
            ASSERT_NE(c.list[i], nullptr) << c.name << " ends early at entry " << i;
            EXPECT_EQ(c.list[i], c.entries[i]) << c.name << " entry " << i;
        }
        // After the loop i equals the expected count, so this reads the slot just behind the last
        // entry. An added name fails here until the table above gains it too.
        EXPECT_EQ(c.list[i], nullptr) << c.name << " runs on past entry " << i - 1;
    }
}

TEST(Names, EveryFieldListEntry) {
    static const struct {
        const char *name;
        const BitField *list;
        // A field entry matches when the bits under mask equal value, so entries sharing a mask
        // exclude one another: 0x0600 gives CR3 alone, not CR1 and CR2.
        std::vector<BitField> entries;
    } cases[] = {
        {"oflagFields",
         oflagFields,
         {{0x0600, 0x0200, "CR1"},
          {0x0600, 0x0400, "CR2"},
          {0x0600, 0x0600, "CR3"},
          {0x1800, 0x0800, "TAB1"},
          {0x1800, 0x1000, "TAB2"},
          {0x1800, 0x1800, "TAB3"}}},
        {"cflagFields",
         cflagFields,
         {{0x0030, 0x0000, "CS5"},
          {0x0030, 0x0010, "CS6"},
          {0x0030, 0x0020, "CS7"},
          {0x0030, 0x0030, "CS8"}}},
    };
    for (const auto &c : cases) {
        size_t i = 0;
        for (; i < c.entries.size(); i++) {
            // The end marker is a zero mask, not a zero value, because CS5 is a real entry whose
            // value is 0.
            ASSERT_NE(c.list[i].mask, 0u) << c.name << " ends early at entry " << i;
            EXPECT_EQ(c.list[i].mask, c.entries[i].mask) << c.name << " entry " << i;
            EXPECT_EQ(c.list[i].value, c.entries[i].value) << c.name << " entry " << i;
            // Names are plain char pointers on both sides here, so the text has to be compared
            // with STREQ; EXPECT_EQ would test addresses.
            EXPECT_STREQ(c.list[i].name, c.entries[i].name) << c.name << " entry " << i;
        }
        EXPECT_EQ(c.list[i].mask, 0u) << c.name << " runs on past entry " << i - 1;
    }
}

}  // namespace
