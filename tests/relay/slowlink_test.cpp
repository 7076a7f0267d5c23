// The slow-link model: allowance, release and pacing wait, link clock advance and the
// two forms of the delay estimate.
#include "relay/slowlink.h"

#include <gtest/gtest.h>

#include <climits>

#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"

namespace {

// Shared by the tests below, which pass its address to the model's functions. It keeps what the
// last case left in it, so each case calls resetModel() before setting its own fields.
HostState stream;

// The model also reads global settings and clocks, so these are put back along with the stream.
// Cases assign their values after this call, because it would overwrite them. Speed is in bytes
// per millisecond: 7.0 is 56000 bit/s, and the 1.2 used below is 9600 bit/s.
void resetModel(double speed = 7.0, int header = 46) {
    settings.simSpeed = speed;
    settings.simHeader = header;
    readClock = 0;
    readDelay = 0;
    stream = HostState{};
}

// The allowance is the number of data bytes the link could have carried since linkClock, with the
// header charged first: 21 ms * 7 - 46 = 101. With no time elapsed it is negative, -46.
TEST(SlowLink, AllowanceAndPacingWait) {
    static const struct {
        const char *name;
        double speed;
        int header;
        // Signed millisecond clocks. Only their wrapped difference counts: from INT_MAX - 4 to
        // INT_MIN + 5 is 10 ms, giving 10 * 7 - 46 = 24.
        int linkClock, readClock;
        // The smaller of avail and the allowance is what can go now, and the wait covers what the
        // chunk still lacks. With 50 bytes available and an allowance of 654, a 100-byte chunk is
        // 50 short.
        int avail, chunk;
        // The expected wait is 0 when nothing is short, else the shortfall over the speed, cut to
        // whole milliseconds, plus one. So 146 / 7 gives 21, and an exact 12 / 1.2 = 10 still
        // gives 11.
        int allowance, wait;
    } cases[] = {
        {.name = "idle link, 100-byte chunk at once",
         .speed = 7.0,
         .header = 46,
         .linkClock = 1000,
         .readClock = 1000,
         .avail = 100,
         .chunk = 100,
         .allowance = -46,
         .wait = 21},
        {.name = "released after 21 ms",
         .speed = 7.0,
         .header = 46,
         .linkClock = 1000,
         .readClock = 1021,
         .avail = 100,
         .chunk = 100,
         .allowance = 101,
         .wait = 0},
        {.name = "6 bytes short after 20 ms",
         .speed = 7.0,
         .header = 46,
         .linkClock = 1000,
         .readClock = 1020,
         .avail = 100,
         .chunk = 100,
         .allowance = 94,
         .wait = 1},
        {.name = "fewer bytes waiting than the allowance",
         .speed = 7.0,
         .header = 46,
         .linkClock = 0,
         .readClock = 100,
         .avail = 50,
         .chunk = 100,
         .allowance = 654,
         .wait = 8},
        {.name = "exactly enough",
         .speed = 7.0,
         .header = 46,
         .linkClock = 0,
         .readClock = 20,
         .avail = 94,
         .chunk = 94,
         .allowance = 94,
         .wait = 0},
        {.name = "9600 bit/s, header 2",
         .speed = 1.2,
         .header = 2,
         .linkClock = 500,
         .readClock = 500,
         .avail = 10,
         .chunk = 10,
         .allowance = -2,
         .wait = 11},
        // The millisecond clock wraps after 2^32 ms, its sign changing on the way.
        {.name = "10 ms across the sign change",
         .speed = 7.0,
         .header = 46,
         .linkClock = INT_MAX - 4,
         .readClock = INT_MIN + 5,
         .avail = 100,
         .chunk = 24,
         .allowance = 24,
         .wait = 0},
        {.name = "idle link just after the sign change",
         .speed = 7.0,
         .header = 46,
         .linkClock = INT_MIN,
         .readClock = INT_MIN,
         .avail = 100,
         .chunk = 100,
         .allowance = -46,
         .wait = 21},
        {.name = "21 ms across the wrap to 0",
         .speed = 7.0,
         .header = 46,
         .linkClock = -10,
         .readClock = 11,
         .avail = 100,
         .chunk = 100,
         .allowance = 101,
         .wait = 0},
    };
    for (const auto &c : cases) {
        resetModel(c.speed, c.header);
        stream.linkClock = c.linkClock;
        readClock = c.readClock;
        // The computed allowance, not the expected one, goes on to pacingWait(), so the two
        // functions are checked as a chain.
        int allowance = linkAllowance(&stream);
        EXPECT_EQ(allowance, c.allowance) << c.name;
        EXPECT_EQ(pacingWait(c.avail, allowance, c.chunk), c.wait) << c.name;
    }
}

// The clock moves by the sending time in whole milliseconds, with the fraction dropped: 146 / 7
// adds 20, and a single byte without header adds 0.
TEST(SlowLink, LinkClockAdvance) {
    static const struct {
        const char *name;
        int linkClock;
        int sent;
        // The header is charged only with the piece that completes the chunk, so splitting does
        // not charge it twice: 60 / 7 = 8 and (40 + 46) / 7 = 12 add up to the 20 of the unsplit
        // chunk.
        bool chunkDone;
        int after;
    } cases[] = {
        {.name = "whole 100-byte chunk: +146/7",
         .linkClock = 1021,
         .sent = 100,
         .chunkDone = true,
         .after = 1041},
        {.name = "first 60 of a split chunk: no header",
         .linkClock = 1000,
         .sent = 60,
         .chunkDone = false,
         .after = 1008},
        {.name = "last 40 of a split chunk: with header",
         .linkClock = 1008,
         .sent = 40,
         .chunkDone = true,
         .after = 1020},
        {.name = "one byte, chunk not done",
         .linkClock = 0,
         .sent = 1,
         .chunkDone = false,
         .after = 0},
        {.name = "over the top of the clock's range it wraps",
         .linkClock = INT_MAX - 10,
         .sent = 100,
         .chunkDone = true,
         .after = INT_MIN + 9},
    };
    for (const auto &c : cases) {
        resetModel();
        stream.linkClock = c.linkClock;
        advanceLinkClock(&stream, c.sent, c.chunkDone);
        EXPECT_EQ(stream.linkClock, c.after) << c.name;
    }
}

// An idle link must not save up unused time, or the next data would get an allowance for the whole
// pause. While a byte waits, the clock has to stay, since that elapsed time is what releases the
// byte.
TEST(SlowLink, IdleLinkFollowsReadClockOnlyWhenNothingWaits) {
    resetModel();
    readClock = 5000;
    stream.linkClock = 100;
    stream.sendPos = stream.decodePos = 40;
    idleLink(&stream);
    EXPECT_EQ(stream.linkClock, 5000);
    stream.linkClock = 100;
    // One decoded byte is now unsent, which is enough to hold the link clock at 100.
    stream.decodePos = 41;
    idleLink(&stream);
    EXPECT_EQ(stream.linkClock, 100);
}

TEST(SlowLink, BacklogEstimateInReplay) {
    // Two 100-byte records 10 ms apart, the first after a long pause.
    resetModel();
    // The 60000 ms since lastDataClock 0 drain an empty backlog, which stays at 0, so the first
    // record costs just (100 + 46) / 7 = 20.
    readClock = 60000;
    estimateBacklogDelay(&stream, 100);
    EXPECT_EQ(readDelay, 20);
    EXPECT_EQ(stream.delayBacklog, 20);
    EXPECT_EQ(stream.lastDataClock, 60000);
    // In these 10 ms the backlog of 20 drains to 10, then the second record adds its 20, making
    // 30.
    readClock = 60010;
    estimateBacklogDelay(&stream, 100);
    EXPECT_EQ(readDelay, 30);
    EXPECT_EQ(stream.lastDataClock, 60010);
}

// The order is drain, floor at zero, add the record with its header, then cap. A backlog of 10
// after 5000 ms becomes 0, not negative, and 7 bytes add 53 / 7 = 7.
TEST(SlowLink, BacklogEstimateCases) {
    static const struct {
        const char *name;
        int backlog, lastData, readClock, count;
        int delay;
    } cases[] = {
        {.name = "empty record counts the header",
         .backlog = 0,
         .lastData = 0,
         .readClock = 0,
         .count = 0,
         .delay = 6},
        {.name = "drains at real time",
         .backlog = 100,
         .lastData = 1000,
         .readClock = 1050,
         .count = 0,
         .delay = 56},
        {.name = "drains no lower than zero",
         .backlog = 10,
         .lastData = 0,
         .readClock = 5000,
         .count = 7,
         .delay = 7},
        {.name = "capped at 99999",
         .backlog = 99990,
         .lastData = 0,
         .readClock = 0,
         .count = 1000,
         .delay = 99999},
        {.name = "a full cap stays capped",
         .backlog = 99999,
         .lastData = 0,
         .readClock = 0,
         .count = 65535,
         .delay = 99999},
    };
    for (const auto &c : cases) {
        resetModel();
        stream.delayBacklog = c.backlog;
        stream.lastDataClock = c.lastData;
        readClock = c.readClock;
        estimateBacklogDelay(&stream, c.count);
        EXPECT_EQ(readDelay, c.delay) << c.name;
        // The capped value is stored as well as reported, so the next record starts from at most
        // 99999.
        EXPECT_EQ(stream.delayBacklog, c.delay) << c.name;
    }
}

// Here the delay is the link's lag behind readClock plus the sending time of the waiting bytes,
// without a header: 10 + 70 / 7 = 20. A link clock ahead of readClock makes it negative: -30 + 14
// / 7 = -28.
TEST(SlowLink, SimulatedEstimateHasNoCapAndLeavesTheBacklogAlone) {
    static const struct {
        const char *name;
        // The waiting bytes are those from sendPos up to dataEnd.
        int linkClock, readClock, sendPos, dataEnd;
        int delay;
    } cases[] = {
        {.name = "link behind by 10 ms, 70 bytes waiting",
         .linkClock = 990,
         .readClock = 1000,
         .sendPos = 100,
         .dataEnd = 170,
         .delay = 20},
        {.name = "nothing waiting, link idle",
         .linkClock = 1000,
         .readClock = 1000,
         .sendPos = 50,
         .dataEnd = 50,
         .delay = 0},
        {.name = "link ahead of the clock",
         .linkClock = 1030,
         .readClock = 1000,
         .sendPos = 0,
         .dataEnd = 14,
         .delay = -28},
        {.name = "no cap",
         .linkClock = 0,
         .readClock = 200000,
         .sendPos = 0,
         .dataEnd = 700,
         .delay = 200100},
        {.name = "link behind by 10 ms across the sign change",
         .linkClock = INT_MAX - 4,
         .readClock = INT_MIN + 5,
         .sendPos = 100,
         .dataEnd = 170,
         .delay = 20},
    };
    for (const auto &c : cases) {
        resetModel();
        stream.linkClock = c.linkClock;
        stream.sendPos = c.sendPos;
        stream.dataEnd = c.dataEnd;
        // Nonzero marks that differ from the reset state and from the expected delays, so a write
        // to either backlog field would show in the checks below.
        stream.delayBacklog = 77;
        stream.lastDataClock = 5;
        readClock = c.readClock;
        estimateSimulatedDelay(&stream);
        EXPECT_EQ(readDelay, c.delay) << c.name;
        EXPECT_EQ(stream.delayBacklog, 77) << c.name;
        EXPECT_EQ(stream.lastDataClock, 5) << c.name;
    }
}

}  // namespace
