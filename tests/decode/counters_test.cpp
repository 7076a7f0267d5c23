// Run counters: the spans of a full transmit window and a closed receive window, as the
// decoders feed them, and where a span ends.
#include "decode/counters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/framing.h"
#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "support/decoder_state.h"
#include "support/harness.h"

namespace {

constexpr int RESET = 2;  // a step that is a connection reset, not bytes of a side

struct Step {
    int clock;        // readClock of the step
    int side;         // 0: the client's bytes, 1: the server's, RESET
    const char *hex;  // the bytes
};

// Port 0 opened by the server at 10 ms.
const Step OPEN = {10, 1, "b0 0b 00 00 00 00"};

void run(const std::vector<Step> &steps) {
    for (const Step &step : steps) {
        readClock = step.clock;
        if (step.side == RESET) {
            resetConnection(&runConnection.state);
            continue;
        }
        HostState *stream = step.side == 0 ? client : server;
        Bytes bytes = hexBytes(step.hex);
        memcpy(stream->buffer + stream->dataEnd, bytes.data(), bytes.size());
        stream->dataEnd += static_cast<int>(bytes.size());
        processPackets(stream);
    }
}

}  // namespace

TEST(Counters, WindowSpans) {
    static const struct {
        const char *name;
        std::vector<Step> steps;
        long long end;          // the time up to which a span under way counts
        long long transmit[2];  // longest and total milliseconds the transmit window was full
        long long receive[2];   // the same for the receive window closed
    } cases[] = {
        {.name = "a 4-byte buffer filled at 100 ms and acknowledged at 350 ms",
         .steps = {OPEN,
                   {20, 1, "b0 15 00 10 00 04"},
                   {100, 0, "30 61 62 63 64"},
                   {350, 1, "a0 00 04"},
                   {900, 0, "00 61"}},
         .end = 1000,
         .transmit = {250, 250},
         .receive = {0, 0}},
        {.name = "two spans, 200 and 100 ms",
         .steps = {OPEN,
                   {20, 1, "b0 15 00 10 00 02"},
                   {100, 0, "10 61 62"},
                   {300, 1, "a0 00 02"},
                   {500, 0, "10 61 62"},
                   {600, 1, "a0 00 04"}},
         .end = 1000,
         .transmit = {200, 300},
         .receive = {0, 0}},
        {.name = "a larger buffer ends the span",
         .steps = {OPEN,
                   {20, 1, "b0 15 00 10 00 04"},
                   {100, 0, "30 61 62 63 64"},
                   {300, 1, "b0 15 00 10 00 08"}},
         .end = 1000,
         .transmit = {200, 200},
         .receive = {0, 0}},
        {.name = "the port closed while full",
         .steps = {OPEN,
                   {20, 1, "b0 15 00 10 00 04"},
                   {100, 0, "30 61 62 63 64"},
                   {450, 1, "b0 0b 03 00 00 00"}},
         .end = 1000,
         .transmit = {350, 350},
         .receive = {0, 0}},
        {.name = "full at the connection's reset",
         .steps = {OPEN,
                   {20, 1, "b0 15 00 10 00 04"},
                   {100, 0, "30 61 62 63 64"},
                   {600, RESET, ""},
                   {700, 1, "b0 0b 00 00 00 00"}},
         .end = 1000,
         .transmit = {500, 500},
         .receive = {0, 0}},
        {.name = "still full: counted up to the end",
         .steps = {OPEN, {20, 1, "b0 15 00 10 00 04"}, {100, 0, "30 61 62 63 64"}},
         .end = 1000,
         .transmit = {900, 900},
         .receive = {0, 0}},
        {.name = "no Buffer Response: never full",
         .steps = {OPEN, {100, 0, "30 61 62 63 64"}},
         .end = 1000,
         .transmit = {0, 0},
         .receive = {0, 0}},
        {.name = "a window of 0 from the client, opened at 400 ms",
         .steps = {OPEN, {100, 0, "a0 00 00"}, {400, 0, "a0 00 05"}},
         .end = 1000,
         .transmit = {0, 0},
         .receive = {300, 300}},
        {.name = "the server's bytes use up the window, and an overrun stays closed",
         .steps = {OPEN,
                   {100, 0, "a0 00 02"},
                   {200, 1, "10 61 62"},
                   {250, 1, "00 63"},
                   {700, 0, "a0 00 0a"}},
         .end = 1000,
         .transmit = {0, 0},
         .receive = {500, 500}},
        {.name = "before the client's first window nothing is closed",
         .steps = {OPEN, {100, 1, "00 63"}},
         .end = 1000,
         .transmit = {0, 0},
         .receive = {0, 0}},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        settings.verify = 0;  // the overruns of some steps need no messages
        resetConnection(&runConnection.state);
        run(c.steps);
        long long longest, total;
        spanSoFar(runCounters.ports[0].transmitFull, c.end, &longest, &total);
        EXPECT_EQ(longest, c.transmit[0]) << c.name;
        EXPECT_EQ(total, c.transmit[1]) << c.name;
        spanSoFar(runCounters.ports[0].receiveClosed, c.end, &longest, &total);
        EXPECT_EQ(longest, c.receive[0]) << c.name;
        EXPECT_EQ(total, c.receive[1]) << c.name;
    }
}

TEST(Counters, ConnectionsAreCountedByTheirFirstPacket) {
    resetDecoderState();
    settings.verify = 0;
    resetConnection(&runConnection.state);
    // A reset with nothing after it, as at the end of a recorded connection, counts none.
    run({{5, RESET, ""},
         {10, 0, "00 61"},
         {20, RESET, ""},
         {30, RESET, ""},
         {40, 1, "c0 00 00 00"},
         {50, RESET, ""}});
    EXPECT_EQ(runCounters.link.connections, 2);
    EXPECT_EQ(runCounters.link.firstPacket, 10);
    EXPECT_EQ(runCounters.link.lastPacket, 40);
    EXPECT_EQ(runCounters.ports[0].packets[0], 1);
    EXPECT_EQ(runCounters.ports[0].packets[1], 1);
    EXPECT_EQ(runCounters.ports[0].lastPacket, 40);
}
