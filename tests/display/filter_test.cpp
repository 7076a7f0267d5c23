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
#include "frame/settings.h"
#include "support/decoder_state.h"
#include "support/harness.h"

namespace {

// 2026-06-15 16:00:00 UTC.
constexpr uint32_t JUNE15_1600 = 1781539200u;

// Every test starts in UTC with a fresh decoder state, so the date ranges can be written for UTC
// times. A test that moves to another zone sets UTC again at its end.
class FilterTest : public ::testing::Test {
   protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ before a local time is worked out.
        tzset();
        resetDecoderState();
    }
};

// Replaces the whole list, with the count serving as the next free index, so the ranges must fit
// the array in the settings. An empty list leaves the count at 0, which restricts nothing.
void setPacketRanges(const std::vector<NumberRange> &ranges) {
    settings.packetRangeCount = 0;
    for (const NumberRange &r : ranges)
        settings.packetRange[settings.packetRangeCount++] = r;
}

// Works like setPacketRanges, for the -T ranges. Two equal ends stand for the form with one
// number, which counts back from the time of the input file; different ends are seconds from the
// start.
void setSecondRanges(const std::vector<NumberRange> &ranges) {
    settings.secondRangeCount = 0;
    for (const NumberRange &r : ranges)
        settings.secondRange[settings.secondRangeCount++] = r;
}

// Quiet outweighs a range that holds the packet: with 0:9 set the answer stays 0 until quiet is
// cleared, and then the same range lets the packet through.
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

// Both ends of a range belong to it, and one matching range is enough. With 3:5 and 10:12, packets
// 5 and 10 pass, while 6 and 9 in the space between do not.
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
        // The reset drops the ranges and the packet number of the last case, so both must be set
        // after it.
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
        // Milliseconds of the start time, added to the clock before whole seconds are taken: 500 +
        // 939500 gives 940 s, while 500 + 939499 gives only 939 s.
        int startMs;
        // Milliseconds since the session started. With the start at 999000, a clock of 940000 is
        // second 999940, exactly 60 before the file's time, and 939999 is still second 999939.
        int clock;
        // Seconds that earlier sessions add to the clock in the two-ended form: 100 and a clock of
        // 15000 give second 115, inside 110:120. The one-number form ignores them.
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
        // The one-number form needs both of these. A number above 1000000 would put the limit
        // before time zero; it must select everything and not wrap round to a late time.
        fileSeconds = 1000000;
        startSeconds = 999000;
        setSecondRanges(c.ranges);
        startMilliseconds = c.startMs;
        readClock = c.clock;
        relativeSeconds = c.relative;
        EXPECT_EQ(inPrintRange(), c.expected) << c.name;
    }
}

// The kinds of filter must all pass, unlike the ranges of one kind, where one is enough. Packet 5
// fails the numbers though its time fits, and 25 s fails the seconds though packet 3 fits.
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
    // A range is a first value, a length in steps and a mask for the fields that count. The minute
    // takes the low six bits, so mask 0x3f leaves the hour out and 03:30 matches as well as 16:30.
    const DateRange minute30 = {30, 1, 0x3f};             // -D 30
    // The hour sits above the minute's six bits: 16 * 64 is 0x400. Minutes 0 to 30 are 31 steps,
    // since the last minute counts in full, up to 16:30:59.
    const DateRange afternoon = {0x400, 31, 0xfff};       // -D 1600:30
    // The length wraps through the mask: 01:00 is 64, and 64 + 1 - 1472 is -1407, which is 2689 in
    // twelve bits. So 00:30 lies 2654 steps after 23:00 and passes, while 01:01 lies exactly 2689
    // after it and does not.
    const DateRange midnight = {0x5c0, 2689, 0xfff};      // -D 2300:0100
    // The day starts at bit 12 and the month at bit 18, so June 1 is 0x181000. The end, day 30 at
    // 23:59, is 124411 without the month; less 4096 for day 1, plus one, that gives 120316.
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
        settings.dateRange[0] = c.range;
        settings.dateRangeCount = 1;
        // The offset may be negative, so the sum is formed in 64 bits and narrowed only
        // afterwards.
        startSeconds = static_cast<uint32_t>(JUNE15_1600 + c.offset);
        EXPECT_EQ(inPrintRange(), c.expected) << c.name;
    }
}

// Month, day and hour are those of local time; the minute is the same in a zone a whole
// number of hours from UTC.
TEST_F(FilterTest, DateRangesUseLocalTime) {
    // In this notation a negative offset means east of UTC, so 16:10 UTC is 18:10 local. June 30
    // at 22:30 UTC is already July 1, which is why the July range takes it and the June range does
    // not.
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
        settings.dateRange[0] = c.range;
        settings.dateRangeCount = 1;
        startSeconds = static_cast<uint32_t>(JUNE15_1600 + c.offset);
        EXPECT_EQ(inPrintRange(), c.expected) << c.name;
    }
    // The zone belongs to the whole process, so it is set back for the tests that run after this
    // one.
    setenv("TZ", "UTC", 1);
    tzset();
}

// One matching entry is enough, even when the entries have different masks: the first looks at the
// minute alone, the second at hour and minute.
TEST_F(FilterTest, DateRangesAnyEntryPasses) {
    settings.dateRange[0] = {30, 1, 0x3f};
    settings.dateRange[1] = {0x400, 31, 0xfff};
    settings.dateRangeCount = 2;
    startSeconds = JUNE15_1600 + 600;  // 16:10: only the second entry
    EXPECT_EQ(inPrintRange(), 1);
    startSeconds = JUNE15_1600 + 3600 + 1800;  // 17:30: only the first entry
    EXPECT_EQ(inPrintRange(), 1);
    startSeconds = JUNE15_1600 + 3600 + 600;  // 17:10: neither
    EXPECT_EQ(inPrintRange(), 0);
}

TEST_F(FilterTest, DateCacheRefillsAtTheQuarterHour) {
    settings.dateRange[0] = {0x400, 2, 0xfff};  // -D 1600:1601
    settings.dateRangeCount = 1;
    // A clock of 0 falls on the last second of one quarter hour and a clock of 1000 on the first
    // of the next, so one second's step forces a refill.
    startSeconds = JUNE15_1600 - 1;  // the clock counts from one second before 16:00
    readClock = 0;
    EXPECT_EQ(inPrintRange(), 0) << "15:59:59";
    // The cache is keyed by the number of the quarter hour since the epoch: 1781539199 / 900 is
    // 1979487, and one second later it is 1979488.
    EXPECT_EQ(dateCacheQuarter, 1979487);
    // Month, day and hour without the minute: 6 << 18, 15 << 12 and 15 << 6 make 0x18F3C0.
    EXPECT_EQ(dateCacheFields, 0x18F3C0);  // June 15, 15h
    // The start of the local hour lets the minute be worked out without another calendar lookup:
    // 15:59:59 is 3599 seconds after it, which is minute 59.
    EXPECT_EQ(dateCacheHourStart, JUNE15_1600 - 3600);
    readClock = 1000;
    EXPECT_EQ(inPrintRange(), 1) << "16:00:00";
    EXPECT_EQ(dateCacheQuarter, 1979488);
    EXPECT_EQ(dateCacheFields, 0x18F400);  // June 15, 16h
    EXPECT_EQ(dateCacheHourStart, JUNE15_1600);
    // Time can also step back, so a quarter that merely differs from the cached one has to cause a
    // refill, not just a later one.
    readClock = 0;
    EXPECT_EQ(inPrintRange(), 0) << "15:59:59 again";
    EXPECT_EQ(dateCacheQuarter, 1979487);
}

// In zones whose offset is not a whole number of hours the minute is the local one, and
// the hour changes at local hour boundaries, also between packets served by the cache.
// Each zone's packets run in order, forwards and back, through one cache.
TEST_F(FilterTest, DateRangesUseTheLocalMinuteOffTheWholeHour) {
    // The offsets in the table count from noon UTC. Local hours begin at 12:30 UTC in Kolkata and
    // at 12:15 in Kathmandu, so a cache kept for a whole UTC hour would give the wrong hour for
    // part of it. A boundary at each quarter hour catches both.
    const uint32_t JUNE15_1200 = JUNE15_1600 - 4 * 3600;
    const DateRange at1740 = {17 << 6 | 40, 1, 0xfff};              // -D 1740
    const DateRange at1800 = {18 << 6, 2, 0xfff};                   // -D 1800:1801
    const DateRange at0930 = {9 << 6 | 30, 1, 0xfff};               // -D 0930
    const DateRange at2200 = {22 << 6, 1, 0xfff};                   // -D 2200
    // The whole of June 15: 23:59 is 23 * 64 + 59, or 1531 steps after midnight, and the length is
    // one more. With month and day in the mask, the change of date at 14:30 UTC in Adelaide is
    // tested too.
    const DateRange june15 = {6 << 18 | 15 << 12, 1532, 0xffffff};  // -D 06150000:152359
    static const struct {
        const char *zone;
        DateRange range;
        int offset;  // seconds after 12:00 UTC on June 15
        int expected;
    } cases[] = {
        {"Asia/Kolkata", at1740, 599, 0},   // 17:39:59 local
        {"Asia/Kolkata", at1740, 600, 1},   // 17:40:00
        {"Asia/Kolkata", at1740, 659, 1},   // 17:40:59
        {"Asia/Kolkata", at1740, 660, 0},   // 17:41:00
        {"Asia/Kolkata", at1800, 1799, 0},  // 17:59:59
        {"Asia/Kolkata", at1800, 1800, 1},  // 18:00:00, 12:30 UTC
        {"Asia/Kolkata", at1800, 1919, 1},  // 18:01:59
        {"Asia/Kolkata", at1800, 1920, 0},
        {"Asia/Kolkata", at1800, 1799, 0},   // back in the hour before
        {"Asia/Kathmandu", at1800, 899, 0},  // 17:59:59 local
        {"Asia/Kathmandu", at1800, 900, 1},  // 18:00:00, 12:15 UTC
        {"Asia/Kathmandu", at1800, 1019, 1},
        {"Asia/Kathmandu", at1800, 1020, 0},
        {"America/St_Johns", at0930, -1, 0},  // 09:29:59 local, summer time
        {"America/St_Johns", at0930, 0, 1},
        {"America/St_Johns", at0930, 59, 1},
        {"America/St_Johns", at0930, 60, 0},
        {"Australia/Adelaide", at2200, 1799, 0},  // 21:59:59 local, winter
        {"Australia/Adelaide", at2200, 1800, 1},
        {"Australia/Adelaide", june15, 1800, 1},  // 22:00 on June 15
        {"Australia/Adelaide", june15, 9000, 0},  // 00:00 on June 16, 14:30 UTC
        {"Australia/Adelaide", june15, 8999, 1},  // 23:59:59 on June 15
        {"Europe/Berlin", at1740, 13200, 1},      // 17:40 local, a whole-hour zone
        {"Europe/Berlin", at1740, 13260, 0},
    };
    std::string zone;
    for (const auto &c : cases) {
        // The state is reset only when the zone changes. Resetting for each case would empty the
        // cache between packets, and the moves forwards and back within a zone would no longer
        // test it.
        if (zone != c.zone) {
            zone = c.zone;
            setenv("TZ", c.zone, 1);
            tzset();
            resetDecoderState();
            settings.dateRangeCount = 1;
            // Starting an hour early keeps the clock positive for the case at offset -1, which
            // becomes 3599000.
            startSeconds = JUNE15_1200 - 3600;  // the clock counts from 11:00 UTC
        }
        settings.dateRange[0] = c.range;
        // The clock is in milliseconds: offset 600 becomes 4200000, which is 12:10 UTC and 17:40
        // in Kolkata.
        readClock = (3600 + c.offset) * 1000;
        EXPECT_EQ(inPrintRange(), c.expected) << c.zone << " +" << c.offset;
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

// A replay prints its times with -t a in the zone of TZ, and -D selects the records whose
// printed minute it names. Status records at 12:09:59, 12:10:00, 12:10:59, 12:11:00,
// 12:29:59 and 12:30:00 UTC; each zone's two ranges name the local minutes of the second
// and the last.
TEST(DateFilterReplay, SelectsThePrintedLocalMinute) {
    const uint32_t JUNE15_1200 = 1781524800u;
    static const struct {
        const char *zone;
        const char *first;
        const char *second;
        // The header line is expected in each zone although its minute lies in neither range, so
        // the date filter does not hold it back. The messages m1, m4 and m5 have to be missing.
        const char *out;
    } cases[] = {
        {"Asia/Kolkata", "1740", "1800",
         " 6/15 17:30:00.000 Valid File Header - Mon Jun 15 17:30:00 2026\n"
         " 6/15 17:40:00.000 m2\n 6/15 17:40:59.000 m3\n 6/15 18:00:00.000 m6\n"},
        {"Asia/Kathmandu", "1755", "1815",
         " 6/15 17:45:00.000 Valid File Header - Mon Jun 15 17:45:00 2026\n"
         " 6/15 17:55:00.000 m2\n 6/15 17:55:59.000 m3\n 6/15 18:15:00.000 m6\n"},
        {"America/St_Johns", "0940", "1000",
         " 6/15 09:30:00.000 Valid File Header - Mon Jun 15 09:30:00 2026\n"
         " 6/15 09:40:00.000 m2\n 6/15 09:40:59.000 m3\n 6/15 10:00:00.000 m6\n"},
        {"Australia/Adelaide", "2140", "2200",
         " 6/15 21:30:00.000 Valid File Header - Mon Jun 15 21:30:00 2026\n"
         " 6/15 21:40:00.000 m2\n 6/15 21:40:59.000 m3\n 6/15 22:00:00.000 m6\n"},
        {"Europe/Berlin", "1410", "1430",
         " 6/15 14:00:00.000 Valid File Header - Mon Jun 15 14:00:00 2026\n"
         " 6/15 14:10:00.000 m2\n 6/15 14:10:59.000 m3\n 6/15 14:30:00.000 m6\n"},
    };
    TempDir dir;
    // One file serves all zones, as its times do not depend on the zone. The header sets noon UTC,
    // and each message gives milliseconds after it: 600000 is 12:10:00.
    writeBytes(dir.path("in.cap"), CaptureBuilder()
                                       .header(JUNE15_1200, 0)
                                       .message(0xE2, 599000, "m1")
                                       .message(0xE2, 600000, "m2")
                                       .message(0xE2, 659000, "m3")
                                       .message(0xE2, 660000, "m4")
                                       .message(0xE2, 1799000, "m5")
                                       .message(0xE2, 1800000, "m6")
                                       .bytes);
    for (const auto &c : cases) {
        // The zone goes to the program that is run, so this process keeps its own. The two -D
        // options add up, and a record passes when either names its minute.
        RunResult r = runQvtraceInZone(
            c.zone, {"-t", "a", "-D", c.first, "-D", c.second, "-i", dir.path("in.cap")});
        EXPECT_EQ(r.out, c.out) << c.zone;
        EXPECT_EQ(r.err, "") << c.zone;
        EXPECT_EQ(r.status, 0) << c.zone;
    }
}

TEST_F(FilterTest, DateCacheIsUsedWithinTheHour) {
    settings.dateRange[0] = {0x400, 31, 0xfff};  // -D 1600:30
    settings.dateRangeCount = 1;
    startSeconds = JUNE15_1600;
    // Fills the cache for this quarter hour, so that the second call at the same time finds it
    // valid and does not look the hour up again.
    EXPECT_EQ(inPrintRange(), 1);
    // A cache that claims 15h for the same epoch hour is taken as it is.
    dateCacheFields = 0x18F3C0;
    // With the altered fields the packet counts as 15:00, before the range starts, so a 0 here
    // shows that the cached hour was used.
    EXPECT_EQ(inPrintRange(), 0);
}

TEST_F(FilterTest, PortRange) {
    // A fresh state selects all ports, so the table is cleared before ports 3 to 5 are chosen.
    memset(settings.portSelect, 0, sizeof settings.portSelect);
    for (int p = 3; p <= 5; p++)
        settings.portSelect[p] = 1;  // -P 3:5
    // The port choice does not affect inPrintRange; only inPortRange looks at it, on top of the
    // print range.
    EXPECT_EQ(inPrintRange(), 1);
    EXPECT_EQ(inPortRange(7), 0);
    EXPECT_EQ(inPortRange(2), 0);
    EXPECT_EQ(inPortRange(3), 1);
    EXPECT_EQ(inPortRange(5), 1);
    // Port 4 is among those chosen, but the current packet is not number 1, so the packet range
    // alone turns it down.
    setPacketRanges({{1, 1}});
    EXPECT_EQ(inPortRange(4), 0) << "the print range applies as well";
    // Drops the port choice and the packet range together, so the checks below depend on the port
    // number alone: 0 and 1023 are the ends of the table, and a number outside it is refused even
    // with all ports selected.
    resetDecoderState();
    EXPECT_EQ(inPortRange(0), 1);
    EXPECT_EQ(inPortRange(1023), 1);
    EXPECT_EQ(inPortRange(1024), 0) << "no port table entry";
    EXPECT_EQ(inPortRange(-1), 0) << "no port table entry";
}

}  // namespace
