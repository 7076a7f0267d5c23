// Connection records: the two directions, the port table and their fresh values.
#include "decode/stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "decode/counters.h"
#include "frame/settings.h"

namespace {

// Checks that each direction of a connection points into its own connection's record, and that the
// three ways of starting over clear what they should and no more. resetPort covers one port,
// resetConnection the decoder state of both directions, and setUpConnection the relay fields and
// clocks as well. Beside the port table runs portUnknown, which says whether a port's state may be
// relied on; forgetPortStates sets its bits and the resets clear them. The tests work on the
// shared runConnection, so a test that leaves values in it puts them back or sets the connection
// up again. Whole port records are compared bytewise with this zero one.
const PortState zero{};

// The same checks run on runConnection as it stands and on a second connection set up here. Every
// expected address is taken from the connection under test, so a link from the second one into
// runConnection's state or buffers would fail.
TEST(Stream, TwoDirectionsLinkedAsPeers) {
    EXPECT_EQ(client, &runConnection.host[0]);
    EXPECT_EQ(server, &runConnection.host[1]);
    EXPECT_EQ(host, runConnection.host);
    Connection *other = new Connection;
    setUpConnection(other);
    for (Connection *c : {&runConnection, other}) {
        HostState *streams = c->host;
        EXPECT_STREQ(streams[0].name, "Client");
        EXPECT_STREQ(streams[1].name, "Server");
        EXPECT_EQ(streams[0].isClient, 1);
        EXPECT_EQ(streams[1].isClient, 0);
        EXPECT_EQ(streams[0].peer, &streams[1]);
        EXPECT_EQ(streams[1].peer, &streams[0]);
        for (int side = 0; side < 2; side++) {
            EXPECT_EQ(streams[side].state, &c->state);
            EXPECT_EQ(streams[side].decoding, &c->state.stream[side]);
            EXPECT_EQ(streams[side].buffer, c->buffer[side].bytes);
            EXPECT_EQ(streams[side].chunkLength, c->buffer[side].chunkLength);
        }
    }
    delete other;
    // These sizes are taken from the connection's own arrays, because a stream only refers to
    // them. The ring's size is divided by its element size to give entries: 10000 bytes of
    // uint16_t are 5000 chunk lengths.
    EXPECT_EQ(sizeof runConnection.buffer[0].bytes, 130000u);
    EXPECT_EQ(sizeof runConnection.buffer[0].chunkLength / sizeof(uint16_t), 5000u);
    EXPECT_EQ(sizeof runConnection.state.port / sizeof runConnection.state.port[0], 1024u);
}

// The neighbours 9 and 11 hold the same nonzero record as port 10, so a reset that is off by one
// or clears too many bytes shows up in one of them.
TEST(Stream, ResetPortClearsOneRecord) {
    PortState before = {1, 2, 3, 4, 5, 6, 7};
    runConnection.state.port[9] = before;
    runConnection.state.port[10] = before;
    runConnection.state.port[11] = before;
    resetPort(&runConnection.state, 10);
    EXPECT_EQ(memcmp(&runConnection.state.port[10], &zero, sizeof(PortState)), 0);
    EXPECT_EQ(memcmp(&runConnection.state.port[9], &before, sizeof(PortState)), 0);
    EXPECT_EQ(memcmp(&runConnection.state.port[11], &before, sizeof(PortState)), 0);
    // Port 10 is already zero from the reset; only the neighbours still need clearing before
    // another test uses the shared table.
    runConnection.state.port[9] = PortState{};
    runConnection.state.port[11] = PortState{};
}

// Every field of both streams of the run's connection set to a value no fresh record
// has; the decoding state's fast mode to `fastMode`.
void fillStreams(int fastMode) {
    // The writes pass through the stream's links into the connection's state, buffers and chunk
    // ring, so the connection must have been set up before this runs.
    for (HostState &h : runConnection.host) {
        h.decoding->fastMode = fastMode;
        h.decoding->moduleBase = 1008;
        h.decoding->fileModuleBase = 320;
        h.decoding->exportModuleBase = 16;
        h.socket = 7;
        h.readOpen = 1;
        h.forwardOpen = 1;
        h.lastDataClock = 100;
        h.linkClock = 200;
        h.delayBacklog = 300;
        h.sendPos = 1;
        h.decodePos = 2;
        h.dataEnd = 3;
        h.buffer[0] = 0x5a;
        // The head is 4 and the entry filled below is entry 4, so the ring holds a length just
        // where its head points.
        h.chunkHead = 4;
        h.chunkTail = 5;
        h.chunkLength[4] = 6;
    }
}

// A connection reset clears the modules, the port table and fast mode (to the -f
// setting) and leaves the buffers, the chunk ring, the relay fields and the clocks.
TEST(Stream, ResetConnectionClearsOnlyTheDecoderState) {
    static const struct {
        const char *name;
        uint32_t option;
        int fastMode;
    } cases[] = {{"decoding", SEL_INTERESTING, 0}, {"with -f", SEL_INTERESTING | OPT_FAST, 1}};
    uint32_t savedOption = settings.option;
    for (const auto &c : cases) {
        // Fast mode starts as the opposite of what the case expects, 1 for plain decoding and 0
        // for -f, so a reset that leaves it alone fails both cases.
        fillStreams(1 - c.fastMode);
        for (int i = 0; i < 1024; i++)
            runConnection.state.port[i] = {1, i, 3, 4, 5, 6, 1023 - i};
        // The option has to be in place before the reset, which takes the new fast mode from it.
        settings.option = c.option;
        resetConnection(&runConnection.state);
        for (const HostState &h : runConnection.host) {
            EXPECT_EQ(h.decoding->fastMode, c.fastMode) << c.name << " " << h.name;
            EXPECT_EQ(h.decoding->moduleBase, 0) << c.name << " " << h.name;
            EXPECT_EQ(h.decoding->fileModuleBase, 0) << c.name << " " << h.name;
            EXPECT_EQ(h.socket, 7) << c.name;
            EXPECT_EQ(h.readOpen, 1) << c.name;
            EXPECT_EQ(h.forwardOpen, 1) << c.name;
            EXPECT_EQ(h.lastDataClock, 100) << c.name;
            EXPECT_EQ(h.linkClock, 200) << c.name;
            EXPECT_EQ(h.delayBacklog, 300) << c.name;
            EXPECT_EQ(h.sendPos, 1) << c.name;
            EXPECT_EQ(h.decodePos, 2) << c.name;
            EXPECT_EQ(h.dataEnd, 3) << c.name;
            EXPECT_EQ(h.buffer[0], 0x5a) << c.name;
            EXPECT_EQ(h.chunkHead, 4) << c.name;
            EXPECT_EQ(h.chunkTail, 5) << c.name;
            EXPECT_EQ(h.chunkLength[4], 6) << c.name;
        }
        for (int i = 0; i < 1024; i++) {
            ASSERT_EQ(memcmp(&runConnection.state.port[i], &zero, sizeof(PortState)), 0)
                << c.name << ": port " << i;
        }
    }
    // The relay fields, clocks and ring positions are still filled, since a connection reset
    // leaves them, so the connection is set up again for the tests that follow.
    settings.option = savedOption;
    setUpConnection(&runConnection);
}

// Setting a connection up makes both streams fresh (empty, closed, on module 0, decoded)
// and every port closed, zero and known, and leaves the bytes of its buffers.
TEST(Stream, SetUpConnectionStartsFromAFreshRecord) {
    fillStreams(1);
    runConnection.state.port[5] = {1, 2, 3, 4, 5, 6, 7};
    // Hides the state of all ports, so that the two known checks at the end can pass only if the
    // setup cleared the marks.
    forgetPortStates(&runConnection.state);
    setUpConnection(&runConnection);
    for (const HostState &h : runConnection.host) {
        EXPECT_EQ(h.decoding->fastMode, 0) << h.name;
        EXPECT_EQ(h.decoding->moduleBase, 0) << h.name;
        EXPECT_EQ(h.decoding->fileModuleBase, 0) << h.name;
        EXPECT_EQ(h.decoding->exportModuleBase, 0) << h.name;
        EXPECT_EQ(h.socket, 0) << h.name;
        // The fields are checked as sums. The values filled in are all positive, so one left over
        // shows: the clocks and the backlog would add up to 600, the positions to 15.
        EXPECT_EQ(h.readOpen + h.forwardOpen, 0) << h.name;
        EXPECT_EQ(h.lastDataClock + h.linkClock + h.delayBacklog, 0) << h.name;
        EXPECT_EQ(h.sendPos + h.decodePos + h.dataEnd + h.chunkHead + h.chunkTail, 0) << h.name;
        EXPECT_EQ(h.buffer[0], 0x5a) << h.name << ": the bytes are left";
        EXPECT_EQ(h.peer->peer, &h) << h.name;
    }
    EXPECT_EQ(memcmp(&runConnection.state.port[5], &zero, sizeof(PortState)), 0);
    EXPECT_TRUE(portOpenKnown(&runConnection.state, 5));
    EXPECT_TRUE(portCountersKnown(&runConnection.state, 1023));
}

// Forgetting makes every port's open state and counters unknown; resetting one port shows
// that port's state, a connection reset shows every port's.
TEST(Stream, ResetsShowThePortStateThatForgettingHid) {
    const unsigned char both = PORT_OPEN_UNKNOWN | PORT_COUNTERS_UNKNOWN;
    forgetPortStates(&runConnection.state);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(runConnection.state.portUnknown[i], both) << "port " << i;
    EXPECT_FALSE(portOpenKnown(&runConnection.state, 1023));
    EXPECT_FALSE(portCountersKnown(&runConnection.state, 0));
    // Port 300 lies beyond the range of a byte, and its neighbours must keep both marks.
    resetPort(&runConnection.state, 300);
    EXPECT_EQ(runConnection.state.portUnknown[300], 0);
    EXPECT_EQ(runConnection.state.portUnknown[299], both);
    EXPECT_EQ(runConnection.state.portUnknown[301], both);
    EXPECT_TRUE(portOpenKnown(&runConnection.state, 300));
    EXPECT_TRUE(portCountersKnown(&runConnection.state, 300));
    // The other 1023 ports are still unknown here, so this reset has to clear the whole table.
    resetConnection(&runConnection.state);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(runConnection.state.portUnknown[i], 0) << "port " << i;
}

}  // namespace
