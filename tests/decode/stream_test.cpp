// Stream and port records: the two directions, the port table and their resets.
#include "decode/stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "decode/counters.h"
#include "frame/settings.h"

namespace {

const PortState zero{};

TEST(Stream, TwoDirectionsLinkedAsPeers) {
    EXPECT_EQ(client, &host[0]);
    EXPECT_EQ(server, &host[1]);
    EXPECT_STREQ(client->name, "Client");
    EXPECT_STREQ(server->name, "Server");
    EXPECT_EQ(client->isClient, 1);
    EXPECT_EQ(server->isClient, 0);
    EXPECT_EQ(client->peer, server);
    EXPECT_EQ(server->peer, client);
    EXPECT_EQ(sizeof client->buffer, 130000u);
    EXPECT_EQ(sizeof client->chunkLength / sizeof client->chunkLength[0], 5000u);
    EXPECT_EQ(sizeof port / sizeof port[0], 1024u);
}

TEST(Stream, ResetPortClearsOneRecord) {
    PortState before = {1, 2, 3, 4, 5, 6, 7};
    port[9] = before;
    port[10] = before;
    port[11] = before;
    resetPort(&port[10]);
    EXPECT_EQ(memcmp(&port[10], &zero, sizeof(PortState)), 0);
    EXPECT_EQ(memcmp(&port[9], &before, sizeof(PortState)), 0);
    EXPECT_EQ(memcmp(&port[11], &before, sizeof(PortState)), 0);
    port[9] = PortState{};
    port[11] = PortState{};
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
        for (HostState &h : host) {
            h.fastMode = 1 - c.fastMode;
            h.moduleBase = 1008;
            h.fileModuleBase = 320;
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
            h.chunkHead = 4;
            h.chunkTail = 5;
            h.chunkLength[4] = 6;
        }
        for (int i = 0; i < 1024; i++)
            port[i] = {1, i, 3, 4, 5, 6, 1023 - i};
        settings.option = c.option;
        resetConnection();
        for (const HostState &h : host) {
            EXPECT_EQ(h.fastMode, c.fastMode) << c.name << " " << h.name;
            EXPECT_EQ(h.moduleBase, 0) << c.name << " " << h.name;
            EXPECT_EQ(h.fileModuleBase, 0) << c.name << " " << h.name;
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
            ASSERT_EQ(memcmp(&port[i], &zero, sizeof(PortState)), 0) << c.name << ": port " << i;
        }
    }
    settings.option = savedOption;
    for (HostState &h : host) {
        HostState kept = {};
        kept.name = h.name;
        kept.isClient = h.isClient;
        kept.peer = h.peer;
        h = kept;
    }
}

// Forgetting makes every port's open state and counters unknown; resetting one port shows
// that port's state, a connection reset shows every port's.
TEST(Stream, ResetsShowThePortStateThatForgettingHid) {
    const unsigned char both = PORT_OPEN_UNKNOWN | PORT_COUNTERS_UNKNOWN;
    forgetPortStates();
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(portUnknown[i], both) << "port " << i;
    EXPECT_FALSE(portOpenKnown(1023));
    EXPECT_FALSE(portCountersKnown(0));
    resetPort(&port[300]);
    EXPECT_EQ(portUnknown[300], 0);
    EXPECT_EQ(portUnknown[299], both);
    EXPECT_EQ(portUnknown[301], both);
    EXPECT_TRUE(portOpenKnown(300));
    EXPECT_TRUE(portCountersKnown(300));
    resetConnection();
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(portUnknown[i], 0) << "port " << i;
}

}  // namespace
