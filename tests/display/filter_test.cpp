// Packet selection filters: quiet, packet numbers, time, date and ports.
#include "display/filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "capture/reader.h"
#include "decode/framing.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "support/decoder_state.h"

namespace {

// 2026-06-15 16:00:00 UTC.
constexpr uint32_t JUNE15_1600 = 1781539200u;

class FilterTest : public ::testing::Test {
   protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        resetDecoderState();
    }
};

void setPacketRanges(const std::vector<NumberRange> &ranges) {
    packetRangeCount = 0;
    for (const NumberRange &r : ranges)
        packetRange[packetRangeCount++] = r;
}

void setSecondRanges(const std::vector<NumberRange> &ranges) {
    secondRangeCount = 0;
    for (const NumberRange &r : ranges)
        secondRange[secondRangeCount++] = r;
}

TEST_F(FilterTest, QuietSelectsNothing) {
    quiet = 1;
    EXPECT_EQ(inPrintRange(), 0);
    EXPECT_EQ(inPortRange(0), 0);
    setPacketRanges({{0, 9}});
    EXPECT_EQ(inPrintRange(), 0);
    quiet = 0;
    EXPECT_EQ(inPrintRange(), 1);
    EXPECT_EQ(inPortRange(0), 1);
}

TEST_F(FilterTest, PacketNumberRanges) {
    static const struct {
        const char *name;
        std::vector<NumberRange> ranges;
        int packet;
        int expected;
    } cases[] = {
        {"-N 0:9, packet 0", {{0, 9}}, 0, 1},
        {"-N 0:9, packet 9", {{0, 9}}, 9, 1},
        {"-N 0:9, packet 10", {{0, 9}}, 10, 0},
        {"-N 5, packet 4", {{5, 5}}, 4, 0},
        {"-N 5, packet 5", {{5, 5}}, 5, 1},
        {"-N 5, packet 6", {{5, 5}}, 6, 0},
        {"-N 3:5 -N 10:12, packet 2", {{3, 5}, {10, 12}}, 2, 0},
        {"-N 3:5 -N 10:12, packet 3", {{3, 5}, {10, 12}}, 3, 1},
        {"-N 3:5 -N 10:12, packet 5", {{3, 5}, {10, 12}}, 5, 1},
        {"-N 3:5 -N 10:12, packet 6", {{3, 5}, {10, 12}}, 6, 0},
        {"-N 3:5 -N 10:12, packet 9", {{3, 5}, {10, 12}}, 9, 0},
        {"-N 3:5 -N 10:12, packet 10", {{3, 5}, {10, 12}}, 10, 1},
        {"-N 3:5 -N 10:12, packet 12", {{3, 5}, {10, 12}}, 12, 1},
        {"-N 3:5 -N 10:12, packet 13", {{3, 5}, {10, 12}}, 13, 0},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        setPacketRanges(c.ranges);
        packetNumber = c.packet;
        EXPECT_EQ(inPrintRange(), c.expected) << c.name;
    }
}

TEST_F(FilterTest, SecondRanges) {
    // The input file was modified at 1000000; its session started at 999000.
    static const struct {
        const char *name;
        std::vector<NumberRange> ranges;
        int startMs;
        int clock;
        int relative;
        int expected;
    } cases[] = {
        {.name = "-T 60, 61 s before the end",
         .ranges = {{60, 60}},
         .startMs = 0,
         .clock = 939999,
         .relative = 0,
         .expected = 0},
        {.name = "-T 60, 60 s before the end",
         .ranges = {{60, 60}},
         .startMs = 0,
         .clock = 940000,
         .relative = 0,
         .expected = 1},
        {.name = "-T 60, at the end",
         .ranges = {{60, 60}},
         .startMs = 0,
         .clock = 1000000,
         .relative = 0,
         .expected = 1},
        {.name = "-T 60, origin milliseconds carry into the second",
         .ranges = {{60, 60}},
         .startMs = 500,
         .clock = 939500,
         .relative = 0,
         .expected = 1},
        {.name = "-T 60, origin milliseconds short of the second",
         .ranges = {{60, 60}},
         .startMs = 500,
         .clock = 939499,
         .relative = 0,
         .expected = 0},
        {.name = "-T 60, relative seconds do not count",
         .ranges = {{60, 60}},
         .startMs = 0,
         .clock = 939999,
         .relative = 5000,
         .expected = 0},
        {.name = "-T longer than the file's age selects all",
         .ranges = {{2000000, 2000000}},
         .startMs = 0,
         .clock = 0,
         .relative = 0,
         .expected = 1},
        {.name = "-T as long as the file's age",
         .ranges = {{1000000, 1000000}},
         .startMs = 0,
         .clock = 0,
         .relative = 0,
         .expected = 1},
        {.name = "-T 10:20, relative 9",
         .ranges = {{10, 20}},
         .startMs = 0,
         .clock = 9999,
         .relative = 0,
         .expected = 0},
        {.name = "-T 10:20, relative 10",
         .ranges = {{10, 20}},
         .startMs = 0,
         .clock = 10000,
         .relative = 0,
         .expected = 1},
        {.name = "-T 10:20, relative 20.999",
         .ranges = {{10, 20}},
         .startMs = 0,
         .clock = 20999,
         .relative = 0,
         .expected = 1},
        {.name = "-T 10:20, relative 21",
         .ranges = {{10, 20}},
         .startMs = 0,
         .clock = 21000,
         .relative = 0,
         .expected = 0},
        {.name = "-T 10:20 -T 110:120, first session 15 s",
         .ranges = {{10, 20}, {110, 120}},
         .startMs = 0,
         .clock = 15000,
         .relative = 0,
         .expected = 1},
        {.name = "-T 10:20 -T 110:120, second session 15 s",
         .ranges = {{10, 20}, {110, 120}},
         .startMs = 0,
         .clock = 15000,
         .relative = 100,
         .expected = 1},
        {.name = "-T 10:20 -T 110:120, second session 5 s",
         .ranges = {{10, 20}, {110, 120}},
         .startMs = 0,
         .clock = 5000,
         .relative = 100,
         .expected = 0},
        {.name = "-T 10:20 -T 110:120, second session 21 s",
         .ranges = {{10, 20}, {110, 120}},
         .startMs = 0,
         .clock = 21000,
         .relative = 100,
         .expected = 0},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        fileSeconds = 1000000;
        startSeconds = 999000;
        setSecondRanges(c.ranges);
        startMilliseconds = c.startMs;
        readClock = c.clock;
        relativeSeconds = c.relative;
        EXPECT_EQ(inPrintRange(), c.expected) << c.name;
    }
}

TEST_F(FilterTest, FiltersAreAnded) {
    static const struct {
        const char *name;
        int packet;
        int clock;
        int expected;
    } cases[] = {
        {"packet 3 at 15 s", 3, 15000, 1},
        {"packet 5 at 15 s", 5, 15000, 0},
        {"packet 3 at 25 s", 3, 25000, 0},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        setSecondRanges({{10, 20}});
        setPacketRanges({{0, 4}});
        packetNumber = c.packet;
        readClock = c.clock;
        EXPECT_EQ(inPrintRange(), c.expected) << c.name;
    }
}

TEST_F(FilterTest, DateRanges) {
    const DateRange minute30 = {30, 1, 0x3f};             // -D 30
    const DateRange afternoon = {0x400, 31, 0xfff};       // -D 1600:30
    const DateRange midnight = {0x5c0, 2689, 0xfff};      // -D 2300:0100
    const DateRange june = {0x181000, 120316, 0xffffff};  // -D 06010000:302359
    static const struct {
        const char *name;
        DateRange range;
        int64_t offset;  // seconds after 2026-06-15 16:00:00 UTC
        int expected;
    } cases[] = {
        {"-D 30 at 16:30", minute30, 1800, 1},
        {"-D 30 at 16:30:59", minute30, 1859, 1},
        {"-D 30 at 16:31", minute30, 1860, 0},
        {"-D 30 at 03:30 next day", minute30, 41400, 1},
        {"-D 30 at 16:29", minute30, 1740, 0},
        {"-D 1600:30 at 16:00", afternoon, 0, 1},
        {"-D 1600:30 at 16:30", afternoon, 1800, 1},
        {"-D 1600:30 at 16:30:59", afternoon, 1859, 1},
        {"-D 1600:30 at 16:31", afternoon, 1860, 0},
        {"-D 1600:30 at 15:59", afternoon, -60, 0},
        {"-D 1600:30 at 16:15 next day", afternoon, 87300, 1},
        {"-D 2300:0100 at 22:59", midnight, 25140, 0},
        {"-D 2300:0100 at 23:00", midnight, 25200, 1},
        {"-D 2300:0100 at 00:30", midnight, 30600, 1},
        {"-D 2300:0100 at 01:00:59", midnight, 32459, 1},
        {"-D 2300:0100 at 01:01", midnight, 32460, 0},
        {"-D 06010000:302359 at June 30 23:59", june, 1324740, 1},
        {"-D 06010000:302359 at July 1 00:00", june, 1324800, 0},
        {"-D 06010000:302359 at May 31 23:59", june, -1267260, 0},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        dateRange[0] = c.range;
        dateRangeCount = 1;
        startSeconds = static_cast<uint32_t>(JUNE15_1600 + c.offset);
        EXPECT_EQ(inPrintRange(), c.expected) << c.name;
    }
}

// Month, day and hour are those of local time; the minute is the same in a zone a whole
// number of hours from UTC.
TEST_F(FilterTest, DateRangesUseLocalTime) {
    setenv("TZ", "QVT-2", 1);  // two hours east of UTC, all year
    tzset();
    static const struct {
        const char *name;
        DateRange range;
        int64_t offset;  // seconds after 2026-06-15 16:00:00 UTC
        int expected;
    } cases[] = {
        {"-D 1800:30 at 16:10 UTC", {0x480, 31, 0xfff}, 600, 1},
        {"-D 1600:30 at 16:10 UTC", {0x400, 31, 0xfff}, 600, 0},
        {"-D 1600:30 at 14:10 UTC", {0x400, 31, 0xfff}, -7200 + 600, 1},
        {"-D 07010000:312359 at June 30 22:30 UTC", {0x1c1000, 124412, 0xffffff}, 1319400, 1},
        {"-D 06010000:302359 at June 30 22:30 UTC", {0x181000, 120316, 0xffffff}, 1319400, 0},
        {"-D 06010000:302359 at June 30 21:59 UTC", {0x181000, 120316, 0xffffff}, 1317540, 1},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        dateRange[0] = c.range;
        dateRangeCount = 1;
        startSeconds = static_cast<uint32_t>(JUNE15_1600 + c.offset);
        EXPECT_EQ(inPrintRange(), c.expected) << c.name;
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(FilterTest, DateRangesAnyEntryPasses) {
    dateRange[0] = {30, 1, 0x3f};
    dateRange[1] = {0x400, 31, 0xfff};
    dateRangeCount = 2;
    startSeconds = JUNE15_1600 + 600;  // 16:10: only the second entry
    EXPECT_EQ(inPrintRange(), 1);
    startSeconds = JUNE15_1600 + 3600 + 1800;  // 17:30: only the first entry
    EXPECT_EQ(inPrintRange(), 1);
    startSeconds = JUNE15_1600 + 3600 + 600;  // 17:10: neither
    EXPECT_EQ(inPrintRange(), 0);
}

TEST_F(FilterTest, DateCacheRefillsAtTheHour) {
    dateRange[0] = {0x400, 2, 0xfff};  // -D 1600:1601
    dateRangeCount = 1;
    startSeconds = JUNE15_1600 - 1;  // the clock counts from one second before 16:00
    readClock = 0;
    EXPECT_EQ(inPrintRange(), 0) << "15:59:59";
    EXPECT_EQ(dateCacheHour, 494871);
    EXPECT_EQ(dateCacheFields, 0x18F3C0);  // June 15, 15h
    readClock = 1000;
    EXPECT_EQ(inPrintRange(), 1) << "16:00:00";
    EXPECT_EQ(dateCacheHour, 494872);
    EXPECT_EQ(dateCacheFields, 0x18F400);  // June 15, 16h
    readClock = 0;
    EXPECT_EQ(inPrintRange(), 0) << "15:59:59 again";
    EXPECT_EQ(dateCacheHour, 494871);
}

TEST_F(FilterTest, DateCacheIsUsedWithinTheHour) {
    dateRange[0] = {0x400, 31, 0xfff};  // -D 1600:30
    dateRangeCount = 1;
    startSeconds = JUNE15_1600;
    EXPECT_EQ(inPrintRange(), 1);
    // A cache that claims 15h for the same epoch hour is taken as it is.
    dateCacheFields = 0x18F3C0;
    EXPECT_EQ(inPrintRange(), 0);
}

TEST_F(FilterTest, PortRange) {
    memset(portSelect, 0, sizeof portSelect);
    for (int p = 3; p <= 5; p++)
        portSelect[p] = 1;  // -P 3:5
    EXPECT_EQ(inPrintRange(), 1);
    EXPECT_EQ(inPortRange(7), 0);
    EXPECT_EQ(inPortRange(2), 0);
    EXPECT_EQ(inPortRange(3), 1);
    EXPECT_EQ(inPortRange(5), 1);
    setPacketRanges({{1, 1}});
    EXPECT_EQ(inPortRange(4), 0) << "the print range applies as well";
    resetDecoderState();
    EXPECT_EQ(inPortRange(0), 1);
    EXPECT_EQ(inPortRange(1023), 1);
    EXPECT_EQ(inPortRange(1024), 0) << "no port table entry";
    EXPECT_EQ(inPortRange(-1), 0) << "no port table entry";
}

}  // namespace
