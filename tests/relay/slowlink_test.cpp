// The slow-link model: allowance, release and pacing wait, link clock advance and the
// two forms of the delay estimate.
#include "relay/slowlink.h"

#include <gtest/gtest.h>

#include <climits>

#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/options.h"

namespace {

HostState stream;

void resetModel(double speed = 7.0, int header = 46) {
    simSpeed = speed;
    simHeader = header;
    readClock = 0;
    readDelay = 0;
    stream = HostState{};
}

TEST(SlowLink, AllowanceAndPacingWait) {
    static const struct {
        const char *name;
        double speed;
        int header;
        int linkClock, readClock;
        int avail, chunk;
        int allowance, wait;
    } cases[] = {
        {"idle link, 100-byte chunk at once", 7.0, 46, 1000, 1000, 100, 100, -46, 21},
        {"released after 21 ms", 7.0, 46, 1000, 1021, 100, 100, 101, 0},
        {"6 bytes short after 20 ms", 7.0, 46, 1000, 1020, 100, 100, 94, 1},
        {"fewer bytes waiting than the allowance", 7.0, 46, 0, 100, 50, 100, 654, 8},
        {"exactly enough", 7.0, 46, 0, 20, 94, 94, 94, 0},
        {"9600 bit/s, header 2", 1.2, 2, 500, 500, 10, 10, -2, 11},
        // The millisecond clock wraps after 2^32 ms, its sign changing on the way.
        {"10 ms across the sign change", 7.0, 46, INT_MAX - 4, INT_MIN + 5, 100, 24, 24, 0},
        {"idle link just after the sign change", 7.0, 46, INT_MIN, INT_MIN, 100, 100, -46, 21},
        {"21 ms across the wrap to 0", 7.0, 46, -10, 11, 100, 100, 101, 0},
    };
    for (const auto &c : cases) {
        resetModel(c.speed, c.header);
        stream.linkClock = c.linkClock;
        readClock = c.readClock;
        int allowance = linkAllowance(&stream);
        EXPECT_EQ(allowance, c.allowance) << c.name;
        EXPECT_EQ(pacingWait(c.avail, allowance, c.chunk), c.wait) << c.name;
    }
}

TEST(SlowLink, LinkClockAdvance) {
    static const struct {
        const char *name;
        int linkClock;
        int sent;
        bool chunkDone;
        int after;
    } cases[] = {
        {"whole 100-byte chunk: +146/7", 1021, 100, true, 1041},
        {"first 60 of a split chunk: no header", 1000, 60, false, 1008},
        {"last 40 of a split chunk: with header", 1008, 40, true, 1020},
        {"one byte, chunk not done", 0, 1, false, 0},
        {"over the top of the clock's range it wraps", INT_MAX - 10, 100, true, INT_MIN + 9},
    };
    for (const auto &c : cases) {
        resetModel();
        stream.linkClock = c.linkClock;
        advanceLinkClock(&stream, c.sent, c.chunkDone);
        EXPECT_EQ(stream.linkClock, c.after) << c.name;
    }
}

TEST(SlowLink, IdleLinkFollowsReadClockOnlyWhenNothingWaits) {
    resetModel();
    readClock = 5000;
    stream.linkClock = 100;
    stream.sendPos = stream.decodePos = 40;
    idleLink(&stream);
    EXPECT_EQ(stream.linkClock, 5000);
    stream.linkClock = 100;
    stream.decodePos = 41;
    idleLink(&stream);
    EXPECT_EQ(stream.linkClock, 100);
}

TEST(SlowLink, BacklogEstimateInReplay) {
    // Two 100-byte records 10 ms apart, the first after a long pause.
    resetModel();
    readClock = 60000;
    estimateBacklogDelay(&stream, 100);
    EXPECT_EQ(readDelay, 20);
    EXPECT_EQ(stream.delayBacklog, 20);
    EXPECT_EQ(stream.lastDataClock, 60000);
    readClock = 60010;
    estimateBacklogDelay(&stream, 100);
    EXPECT_EQ(readDelay, 30);
    EXPECT_EQ(stream.lastDataClock, 60010);
}

TEST(SlowLink, BacklogEstimateCases) {
    static const struct {
        const char *name;
        int backlog, lastData, readClock, count;
        int delay;
    } cases[] = {
        {"empty record counts the header", 0, 0, 0, 0, 6},
        {"drains at real time", 100, 1000, 1050, 0, 56},
        {"drains no lower than zero", 10, 0, 5000, 7, 7},
        {"capped at 99999", 99990, 0, 0, 1000, 99999},
        {"a full cap stays capped", 99999, 0, 0, 65535, 99999},
    };
    for (const auto &c : cases) {
        resetModel();
        stream.delayBacklog = c.backlog;
        stream.lastDataClock = c.lastData;
        readClock = c.readClock;
        estimateBacklogDelay(&stream, c.count);
        EXPECT_EQ(readDelay, c.delay) << c.name;
        EXPECT_EQ(stream.delayBacklog, c.delay) << c.name;
    }
}

TEST(SlowLink, SimulatedEstimateHasNoCapAndLeavesTheBacklogAlone) {
    static const struct {
        const char *name;
        int linkClock, readClock, sendPos, dataEnd;
        int delay;
    } cases[] = {
        {"link behind by 10 ms, 70 bytes waiting", 990, 1000, 100, 170, 20},
        {"nothing waiting, link idle", 1000, 1000, 50, 50, 0},
        {"link ahead of the clock", 1030, 1000, 0, 14, -28},
        {"no cap", 0, 200000, 0, 700, 200100},
        {"link behind by 10 ms across the sign change", INT_MAX - 4, INT_MIN + 5, 100, 170, 20},
    };
    for (const auto &c : cases) {
        resetModel();
        stream.linkClock = c.linkClock;
        stream.sendPos = c.sendPos;
        stream.dataEnd = c.dataEnd;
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
