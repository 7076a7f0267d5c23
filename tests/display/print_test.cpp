// The line prefix, the hex dump and the escaped text.
#include "display/print.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "capture/reader.h"
#include "decode/framing.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "relay/slowlink.h"
#include "support/harness.h"

namespace {

// Both start times are given in UTC, and the expected dates match them only because SetUp sets the
// zone to UTC. From JUNE_30_LAST, a start of 500 ms and a clock of 500 ms add up to one full
// second, which moves the printed date to 7/01.
constexpr uint32_t JUNE_15_NOON = 992606400;  // 2001-06-15 12:00:00 UTC
constexpr uint32_t JUNE_30_LAST = 993945599;  // 2001-06-30 23:59:59 UTC

// OPT_BLANK is left out on purpose, so that two cases can share all other values and differ by
// just the newline in front of the prefix.
constexpr uint32_t EVERY_ITEM =
    SHOW_OFFSET | TIME_ABSOLUTE | TIME_RELATIVE | TIME_DELTA | TIME_SLOW | SHOW_NUMBER;

// Output of the print functions into memory, printFile pointing at it.
class PrintTest : public ::testing::Test {
   protected:
    // The print functions read and change process-wide variables, so each test starts from zeroed
    // ones. Without this, a deltaClock or lastFileOffset left by one test would alter what the
    // next one prints.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Needed after setenv, because the C library is not bound to reread TZ in calls such as
        // localtime_r.
        tzset();
        settings.option = 0;
        fileOffset = 0;
        lastFileOffset = 0;
        deltaClock = 0;
        startSeconds = 0;
        startMilliseconds = 0;
        relativeSeconds = 0;
        packetNumber = 0;
        readClock = 0;
        readDelay = 0;
        open();
    }
    // The stream is closed before its buffer is freed, since closing still writes to the buffer.
    // printFile is cleared so that it does not keep pointing at a closed stream.
    void TearDown() override {
        fclose(stream);
        free(buffer);
        settings.printFile = nullptr;
    }
    // Starts an empty memory stream and makes it the print stream. The caller must have closed the
    // former stream and freed its buffer, as the members are simply overwritten here.
    void open() {
        buffer = nullptr;
        size = 0;
        // The library stores the buffer's address and length in these two members when the stream
        // is flushed or closed, so neither may be read before that.
        stream = open_memstream(&buffer, &size);
        settings.printFile = stream;
    }
    // What was printed since the last call.
    std::string take() {
        // Closing flushes the stream and makes buffer and size final. A copy of the old stream
        // pointer is dead from here on, so tests must read the stream member again after each
        // take.
        fclose(stream);
        // Built from the length and not up to the first NUL, so a zero byte printed by mistake
        // would show up in the comparison.
        std::string text(buffer, size);
        free(buffer);
        open();
        return text;
    }
    // Allocated by the memory stream but owned by the fixture, which frees it in take or TearDown
    // after the stream is closed.
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = nullptr;
};

TEST_F(PrintTest, PrefixOfOneLine) {
    // Each row gives the variables before one call of printTime, the text expected from it and the
    // two variables that the call may move.
    static const struct {
        const char *name;
        // The bits choose the items but not their order, which is offset, absolute time, relative
        // time, delta, delay, packet number. Each item brings its own trailing space, so an empty
        // option yields an empty string.
        uint32_t option;
        long fileOffset;
        // Compared with fileOffset when SHOW_OFFSET is set: 500 followed by 100 gives the warning
        // line, 500 followed by 500 does not.
        long lastFileOffset;
        uint32_t startSeconds;
        // Added to the clock before the split into seconds and milliseconds: 877 + 5123 = 6000
        // prints as 12:00:06.000. A negative sum borrows a second: 100 - 250 = -150 from noon
        // prints as 11:59:59.850.
        int startMilliseconds;
        // Whole seconds added to the clock for the relative item alone: 100 s and 5123 ms print as
        // 105.123, -5 s and 1500 ms as -3.500. The start time's milliseconds play no part in it.
        int relativeSeconds;
        // The delta item is clock minus this value, taken modulo 2^32 and read as signed. From
        // INT_MAX - 5 to INT_MIN + 5 is therefore 11 ms forwards, printed as 0.011, and the
        // opposite way is -0.011.
        int deltaClock;
        int clock;
        // In milliseconds. With -1 the delay item is left out even though TIME_SLOW is set,
        // whereas 0 is a real delay and prints as 0.000.
        int delay;
        int packetNumber;
        // Relative time and delta are padded to eight columns and the delay to seven. A longer
        // number widens its column and is not cut: 12345678 ms prints as 12345.678.
        const char *expected;
        // Equals the row's clock where TIME_DELTA is set and the old deltaClock elsewhere; the row
        // without options keeps its 300.
        int deltaClockAfter;
        long lastFileOffsetAfter;
    } cases[] = {
        {.name = "every item",
         .option = EVERY_ITEM,
         .fileOffset = 1234,
         .lastFileOffset = 0,
         .startSeconds = JUNE_15_NOON - 5,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 5113,
         .clock = 5123,
         .delay = 250,
         .packetNumber = 42,
         .expected = "<1234>  6/15 12:00:00.123    5.123    0.010   0.250 [42] ",
         .deltaClockAfter = 5123,
         .lastFileOffsetAfter = 1234},
        {.name = "every item and the blank line",
         .option = EVERY_ITEM | OPT_BLANK,
         .fileOffset = 1234,
         .lastFileOffset = 0,
         .startSeconds = JUNE_15_NOON - 5,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 5113,
         .clock = 5123,
         .delay = 250,
         .packetNumber = 42,
         .expected = "\n<1234>  6/15 12:00:00.123    5.123    0.010   0.250 [42] ",
         .deltaClockAfter = 5123,
         .lastFileOffsetAfter = 1234},
        {.name = "no option",
         .option = 0,
         .fileOffset = 1234,
         .lastFileOffset = 99,
         .startSeconds = JUNE_15_NOON,
         .startMilliseconds = 0,
         .relativeSeconds = 7,
         .deltaClock = 300,
         .clock = 5123,
         .delay = 250,
         .packetNumber = 42,
         .expected = "",
         .deltaClockAfter = 300,
         .lastFileOffsetAfter = 99},
        {.name = "blank line only",
         .option = OPT_BLANK,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 5123,
         .delay = 250,
         .packetNumber = 42,
         .expected = "\n",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "milliseconds sum to 1000",
         .option = TIME_ABSOLUTE,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = JUNE_15_NOON,
         .startMilliseconds = 877,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 5123,
         .delay = -1,
         .packetNumber = 0,
         .expected = " 6/15 12:00:06.000 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "start 900 ms, clock 250",
         .option = TIME_ABSOLUTE,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = JUNE_15_NOON,
         .startMilliseconds = 900,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 250,
         .delay = -1,
         .packetNumber = 0,
         .expected = " 6/15 12:00:01.150 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "carry into the next month",
         .option = TIME_ABSOLUTE,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = JUNE_30_LAST,
         .startMilliseconds = 500,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 500,
         .delay = -1,
         .packetNumber = 0,
         .expected = " 7/01 00:00:00.000 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "clock before the origin",
         .option = TIME_ABSOLUTE,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = JUNE_15_NOON,
         .startMilliseconds = 100,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = -250,
         .delay = -1,
         .packetNumber = 0,
         .expected = " 6/15 11:59:59.850 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "relative adds the session seconds",
         .option = TIME_RELATIVE,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = JUNE_15_NOON,
         .startMilliseconds = 900,
         .relativeSeconds = 100,
         .deltaClock = 0,
         .clock = 5123,
         .delay = -1,
         .packetNumber = 0,
         .expected = " 105.123 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "relative below zero",
         .option = TIME_RELATIVE,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = -1500,
         .delay = -1,
         .packetNumber = 0,
         .expected = "  -1.500 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "relative below one second",
         .option = TIME_RELATIVE,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = -500,
         .delay = -1,
         .packetNumber = 0,
         .expected = "  -0.500 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "earlier session",
         .option = TIME_RELATIVE,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = -5,
         .deltaClock = 0,
         .clock = 1500,
         .delay = -1,
         .packetNumber = 0,
         .expected = "  -3.500 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "delta backwards",
         .option = TIME_DELTA,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 3000,
         .clock = 1500,
         .delay = -1,
         .packetNumber = 0,
         .expected = "  -1.500 ",
         .deltaClockAfter = 1500,
         .lastFileOffsetAfter = 0},
        {.name = "delta past its width",
         .option = TIME_DELTA,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 12345678,
         .delay = -1,
         .packetNumber = 0,
         .expected = "12345.678 ",
         .deltaClockAfter = 12345678,
         .lastFileOffsetAfter = 0},
        {.name = "delta across the clock's wrap",
         .option = TIME_DELTA,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = INT_MAX - 5,
         .clock = INT_MIN + 5,
         .delay = -1,
         .packetNumber = 0,
         .expected = "   0.011 ",
         .deltaClockAfter = INT_MIN + 5,
         .lastFileOffsetAfter = 0},
        {.name = "delta back across the wrap",
         .option = TIME_DELTA,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = INT_MIN + 5,
         .clock = INT_MAX - 5,
         .delay = -1,
         .packetNumber = 0,
         .expected = "  -0.011 ",
         .deltaClockAfter = INT_MAX - 5,
         .lastFileOffsetAfter = 0},
        {.name = "largest delta forwards",
         .option = TIME_DELTA,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = -1000,
         .clock = INT_MAX - 1000,
         .delay = -1,
         .packetNumber = 0,
         .expected = "2147483.647 ",
         .deltaClockAfter = INT_MAX - 1000,
         .lastFileOffsetAfter = 0},
        {.name = "no delay known",
         .option = TIME_SLOW | SHOW_NUMBER,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 100,
         .delay = -1,
         .packetNumber = 7,
         .expected = "[7] ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "delay of 0",
         .option = TIME_SLOW,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 100,
         .delay = 0,
         .packetNumber = 0,
         .expected = "  0.000 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "delay of 12.5 s",
         .option = TIME_SLOW,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 100,
         .delay = 12500,
         .packetNumber = 0,
         .expected = " 12.500 ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "first offset",
         .option = SHOW_OFFSET,
         .fileOffset = 0,
         .lastFileOffset = 0,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 0,
         .delay = -1,
         .packetNumber = 0,
         .expected = "<0> ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 0},
        {.name = "offset decreased",
         .option = SHOW_OFFSET,
         .fileOffset = 100,
         .lastFileOffset = 500,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 0,
         .delay = -1,
         .packetNumber = 0,
         .expected = "===== Warning file offset decreased\n<100> ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 100},
        {.name = "offset unchanged",
         .option = SHOW_OFFSET,
         .fileOffset = 500,
         .lastFileOffset = 500,
         .startSeconds = 0,
         .startMilliseconds = 0,
         .relativeSeconds = 0,
         .deltaClock = 0,
         .clock = 0,
         .delay = -1,
         .packetNumber = 0,
         .expected = "<500> ",
         .deltaClockAfter = 0,
         .lastFileOffsetAfter = 500},
    };
    // All variables are set again for each row, because printTime itself changes deltaClock and
    // lastFileOffset and the next row would otherwise inherit them.
    for (const auto &c : cases) {
        settings.option = c.option;
        fileOffset = c.fileOffset;
        lastFileOffset = c.lastFileOffset;
        startSeconds = c.startSeconds;
        startMilliseconds = c.startMilliseconds;
        relativeSeconds = c.relativeSeconds;
        deltaClock = c.deltaClock;
        packetNumber = c.packetNumber;
        printTime(c.clock, c.delay);
        EXPECT_EQ(take(), c.expected) << c.name;
        // The text alone would not reveal a wrong update of this state, which would surface only
        // in the line printed next.
        EXPECT_EQ(deltaClock, c.deltaClockAfter) << c.name;
        EXPECT_EQ(lastFileOffset, c.lastFileOffsetAfter) << c.name;
    }
}

TEST_F(PrintTest, OffsetWarnsOnlyWhenItDecreases) {
    settings.option = SHOW_OFFSET;
    std::string printed;
    // lastFileOffset carries over from call to call here. The last step, 5 to 30, shows that an
    // offset is compared with the one just before it; the repeated 5 shows that equality is no
    // decrease.
    for (long offset : {10L, 20L, 5L, 5L, 30L}) {
        fileOffset = offset;
        printTime(0, -1);
        // The bar marks where each call's output ends, so text that slipped into a neighbouring
        // line would break the comparison.
        printed += take() + "|";
    }
    EXPECT_EQ(printed, "<10> |<20> |===== Warning file offset decreased\n<5> |<5> |<30> |");
}

TEST_F(PrintTest, DeltaCountsFromThePreviousDeltaLine) {
    settings.option = TIME_DELTA;
    std::string printed;
    // SetUp leaves deltaClock at 0, so the first line shows the clock itself, 0.100. The others
    // show the steps 250, 0 and 1650 ms.
    for (int clock : {100, 350, 350, 2000}) {
        printTime(clock, -1);
        printed += take() + "|";
    }
    EXPECT_EQ(printed, "   0.100 |   0.250 |   0.000 |   1.650 |");

    // Lines printed without the delta item leave the previous delta line in place.
    settings.option = SHOW_NUMBER;
    // If this line moved deltaClock to 5000, the last one would print -2.500. It must stay at
    // 2000, which gives 2500 - 2000 = 500 ms.
    printTime(5000, -1);
    settings.option = TIME_DELTA;
    // Discards the packet number line, so that the final check sees the delta line alone.
    take();
    printTime(2500, -1);
    EXPECT_EQ(take(), "   0.500 ");
}

TEST_F(PrintTest, PacketNumberPrefixUsesTheDataInHand) {
    settings.option = TIME_RELATIVE | TIME_SLOW | SHOW_NUMBER;
    // printPacketNumber has no parameters: its clock and delay come from readClock and readDelay,
    // where printTime is handed them as arguments.
    readClock = 2500;
    readDelay = 40;
    packetNumber = 3;
    printPacketNumber();
    EXPECT_EQ(take(), "   2.500   0.040 [3] ");
}

TEST_F(PrintTest, NoPrintStreamPrintsAndChangesNothing) {
    settings.option = EVERY_ITEM;
    fileOffset = 50;
    // The fixture's stream stays open while printFile is null, so the final take can tell whether
    // anything was written to it regardless.
    settings.printFile = nullptr;
    printTime(700, 10);
    // With a print stream, these options would have moved deltaClock to 700 and lastFileOffset to
    // 50. Both must stay at 0, so that lines which were not printed do not count as predecessors.
    EXPECT_EQ(deltaClock, 0);
    EXPECT_EQ(lastFileOffset, 0);
    settings.printFile = stream;
    EXPECT_EQ(take(), "");
}

TEST_F(PrintTest, HexDump) {
    // A missing byte leaves three blanks, one for the separator and two for the digits, which
    // keeps the text column in place on a short last line.
    const std::string pad3(3, ' ');
    auto pads = [&](int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += pad3;
        return s;
    };
    // A full line is a tab, 16 pairs of digits with single blanks between them, four blanks and
    // the text.
    const std::string firstLine =
        "\t30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46    0123456789ABCDEF\n";
    static const struct {
        const char *name;
        std::string bytes;
        // Given apart from the bytes so that lengths of 0 and below can be tried on data that is
        // not empty; both must print nothing.
        int length;
    } inputs[] = {
        {"16 bytes", "0123456789ABCDEF", 16},
        {"17 bytes", "0123456789ABCDEFG", 17},
        {"20 bytes", "0123456789ABCDEFGHIJ", 20},
        {"32 bytes", "0123456789ABCDEF0123456789ABCDEF", 32},
        {"length 0", "0123", 0},
        {"negative length", "0123", -1},
        {"bytes outside the text range", std::string("\x00\x1f\x20\x7e\x7f\x80\xff", 7), 7},
    };
    // Matched to inputs by index, so a new case needs an entry at the same place in both arrays.
    // For 20 bytes the last line lacks 12 columns, hence 12 * 3 = 36 blanks before the usual gap
    // of four.
    const std::string expected[] = {
        firstLine,
        firstLine + "\t47" + pads(15) + "    G\n",
        firstLine + "\t47 48 49 4a" + std::string(36, ' ') + "    GHIJ\n",
        firstLine + firstLine,
        "",
        "",
        "\t00 1f 20 7e 7f 80 ff" + pads(9) + "    .. ~...\n",
    };
    for (size_t i = 0; i < std::size(inputs); i++) {
        // The stream member is read anew in each round, because take has replaced it since the
        // last one.
        printHexData(stream, reinterpret_cast<const unsigned char *>(inputs[i].bytes.data()),
                     inputs[i].length);
        EXPECT_EQ(take(), expected[i]) << inputs[i].name;
    }
}

// Every byte value in every column of a full line, and dumps longer than the lines that
// are gathered for one write, against a line built a byte at a time.
TEST_F(PrintTest, HexDumpOfEveryByteAndOfLongData) {
    // Deliberately plain, with no table or gathering of lines, so that it is unlikely to share a
    // mistake with the function it checks.
    auto reference = [](const std::string &bytes) {
        std::string dump;
        for (size_t at = 0; at < bytes.size(); at += 16) {
            std::string hex, text;
            for (size_t j = 0; j < 16; j++) {
                if (j > 0)
                    hex += ' ';
                // A missing byte pads the digits but adds nothing to the text, so a short line
                // ends right after its last character.
                if (at + j >= bytes.size()) {
                    hex += "  ";
                    continue;
                }
                // Plain char may be signed. Without the cast, 0x80 could become negative, and %02x
                // would then print ffffff80, cut short by the three-byte array.
                auto b = static_cast<unsigned char>(bytes[at + j]);
                char digits[3];
                snprintf(digits, sizeof digits, "%02x", b);
                hex += digits;
                text += b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
            }
            dump += "\t" + hex + "    " + text + "\n";
        }
        return dump;
    };
    // Each value once in each of the 16 columns: value (line * 17 + column) mod 256.
    std::string everyByte;
    // Since 17 is odd, line * 17 takes all 256 values modulo 256 as line runs from 0 to 255, and
    // adding a fixed column merely shifts them.
    for (int line = 0; line < 256; line++)
        for (int column = 0; column < 16; column++)
            everyByte += static_cast<char>((line * 17 + column) & 0xff);
    std::string longData;
    // 11209 bytes, which is 700 full lines and one of 9 bytes. The term i / 256 keeps the pattern
    // from repeating every 256 bytes, so a block printed twice or out of order would be noticed.
    for (int i = 0; i < 16 * 700 + 9; i++)
        longData += static_cast<char>((i * 7 + i / 256) & 0xff);
    // The two shortened inputs end exactly after 256 lines and one byte later, to try a dump that
    // stops at such a boundary and one that just crosses it.
    const std::string inputs[] = {everyByte, longData, longData.substr(0, 16 * 256),
                                  longData.substr(0, 16 * 256 + 1)};
    for (const auto &bytes : inputs) {
        printHexData(stream, reinterpret_cast<const unsigned char *>(bytes.data()),
                     static_cast<int>(bytes.size()));
        EXPECT_EQ(take(), reference(bytes)) << bytes.size() << " bytes";
    }
}

TEST_F(PrintTest, EscapedString) {
    // Each of these bytes grows to three characters, so 300 bytes of input become 900 of output.
    std::string controls(300, '\x01');
    std::string escapedControls;
    for (int i = 0; i < 300; i++)
        escapedControls += "\\01";
    // Bytes from blank to tilde pass unchanged except the backslash, which is doubled so that it
    // cannot be taken for the start of an escape. The rest become a backslash and two lower-case
    // hex digits, as newline becomes \0a.
    static const struct {
        const char *name;
        std::string bytes;
        int length;
        std::string expected;
    } cases[] = {
        {"A, backslash, newline", "A\\\n", 3, "A\\\\\\0a"},
        {"tab", "\t", 1, "\\09"},
        {"NUL", std::string("\0", 1), 1, "\\00"},
        {"text range edges", " ~", 2, " ~"},
        {"delete and high bytes", "\x7f\x80\xff", 3, "\\7f\\80\\ff"},
        {"length 0", "abc", 0, ""},
        {"negative length", "abc", -1, ""},
        {"only the given length", "abcdef", 3, "abc"},
    };
    for (const auto &c : cases) {
        printString(stream, reinterpret_cast<const unsigned char *>(c.bytes.data()), c.length);
        EXPECT_EQ(take(), c.expected) << c.name;
    }
    // Longer than one chunk of escaped output.
    printString(stream, reinterpret_cast<const unsigned char *>(controls.data()), 300);
    // A character lost or repeated where two chunks meet would break the regular run of \01.
    EXPECT_EQ(take(), escapedControls);
}

}  // namespace
