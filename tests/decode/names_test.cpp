// Flag and code name tables: bit sets with fields, and enumerations.
#include "decode/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/lifecycle.h"
#include "support/decoder_state.h"

namespace {

TEST(Names, BitSetAccessors) {
    static const struct {
        const char *name;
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
    for (const auto &c : cases) {
        EXPECT_STREQ(c.render(c.value), c.expected) << c.name;
    }
}

TEST(Names, BitsToStringWithoutLists) {
    EXPECT_STREQ(bitsToString(0, nullptr, nullptr), "0");
    EXPECT_STREQ(bitsToString(0x1234, nullptr, nullptr), "1234");
    EXPECT_STREQ(bitsToString(0x3, pcvectNames, nullptr), "Space-parity|Mark-parity");
    EXPECT_STREQ(bitsToString(0x80000006u, pcvectNames, nullptr), "Mark-parity|80000004");
    EXPECT_STREQ(bitsToString(0xffffffffu, nullptr, nullptr), "ffffffff");
}

TEST(Names, ConstantAndPoolResults) {
    tempOffset = 0;
    const char *zero = mstatString(0);
    EXPECT_EQ(tempOffset, 0) << "\"0\" is a constant, not a pool copy";
    EXPECT_STREQ(zero, "0");
    const char *first = mstatString(0x01);
    const char *second = mstatString(0x02);
    EXPECT_STREQ(first, "DTR") << "two results stay valid together";
    EXPECT_STREQ(second, "RTS");
    EXPECT_GE(first, tempBuffer);
    EXPECT_LT(first, tempBuffer + TEMP_BUFFER_SIZE);
}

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
    EXPECT_EQ(indexString(3, flushNames), flushNames[3]) << "a named entry is returned itself";
}

}  // namespace
