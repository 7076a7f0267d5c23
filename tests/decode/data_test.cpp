// Data and window packets: counters, flow-control checks, raw files and summary lines.
#include "decode/data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "support/decoder_state.h"

namespace {

const unsigned char payload[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                   'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};

// The hex dumps of the first 3 and of all 16 bytes of `payload`: a tab, the bytes, three
// blanks for each missing one, four blanks and the text column.
const char *const DUMP_OF_3 = "\t61 62 63                                           abc\n";
const char *const DUMP_OF_16 =
    "\t61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70    abcdefghijklmnop\n";

class DataTest : public ::testing::Test {
   protected:
    void SetUp() override { resetDecoderState(); }
};

TEST_F(DataTest, DataPackets) {
    static const struct {
        const char *name;
        bool isClient;
        int portNumber;
        PortState before;  // open, tin, tout, tsize, rin, rwin, rsize
        uint32_t options;
        int verifyOn;
        bool portSelected;
        int count;
        int result;
        const char *line;
        const char *dump;  // the hex dump that follows the line, if any
        const char *err;
        PortState after;
    } cases[] = {
        {"tsize 0: any outstanding byte is a violation",
         true,
         3,
         {1, 0, 0, 0, 0, 0, 0},
         SEL_DATA,
         1,
         true,
         1,
         1,
         "Client(3) WRITE data count=1     TIN=1      txBytes=1   \n",
         nullptr,
         "qvtrace: Client(3) Data window violation\n",
         {1, 1, 0, 0, 0, 0, 0}},
        {"tsize 0 with verify off",
         true,
         3,
         {1, 0, 0, 0, 0, 0, 0},
         SEL_DATA,
         0,
         true,
         1,
         1,
         "Client(3) WRITE data count=1     TIN=1      txBytes=1   \n",
         nullptr,
         "",
         {1, 1, 0, 0, 0, 0, 0}},
        {"txBytes equal to tsize",
         true,
         3,
         {1, 0, 0, 10, 0, 0, 0},
         SEL_DATA,
         1,
         true,
         10,
         1,
         "Client(3) WRITE data count=10    TIN=10     txBytes=10  \n",
         nullptr,
         "",
         {1, 10, 0, 10, 0, 0, 0}},
        {"txBytes one past tsize",
         true,
         3,
         {1, 0, 0, 10, 0, 0, 0},
         SEL_DATA,
         1,
         true,
         11,
         1,
         "Client(3) WRITE data count=11    TIN=11     txBytes=11  \n",
         nullptr,
         "qvtrace: Client(3) Data window violation\n",
         {1, 11, 0, 10, 0, 0, 0}},
        {"tin 65535 plus one is 0",
         true,
         3,
         {1, 65535, 65530, 8, 0, 0, 0},
         SEL_DATA,
         1,
         true,
         1,
         1,
         "Client(3) WRITE data count=1     TIN=0      txBytes=6   \n",
         nullptr,
         "",
         {1, 0, 65530, 8, 0, 0, 0}},
        {"txBytes across the wrap",
         true,
         3,
         {1, 65534, 65530, 10, 0, 0, 0},
         SEL_DATA,
         1,
         true,
         6,
         1,
         "Client(3) WRITE data count=6     TIN=4      txBytes=10  \n",
         nullptr,
         "",
         {1, 4, 65530, 10, 0, 0, 0}},
        {"server count equal to the window left",
         false,
         3,
         {1, 0, 0, 0, 100, 105, 0},
         SEL_DATA,
         1,
         true,
         5,
         1,
         "Server(3) READ  data count=5     RIN=105    rxAvail=0   \n",
         nullptr,
         "",
         {1, 0, 0, 0, 105, 105, 0}},
        {"server count one past the window left",
         false,
         3,
         {1, 0, 0, 0, 100, 105, 0},
         SEL_DATA,
         1,
         true,
         6,
         1,
         "Server(3) READ  data count=6     RIN=106    rxAvail=-1  \n",
         nullptr,
         "qvtrace: Server(3) Data window violation\n",
         {1, 0, 0, 0, 106, 105, 0}},
        {"server past the window with verify off",
         false,
         3,
         {1, 0, 0, 0, 100, 105, 0},
         SEL_DATA,
         0,
         true,
         6,
         1,
         "Server(3) READ  data count=6     RIN=106    rxAvail=-1  \n",
         nullptr,
         "",
         {1, 0, 0, 0, 106, 105, 0}},
        {"server rin wraps",
         false,
         3,
         {1, 0, 0, 0, 65535, 3, 0},
         SEL_DATA,
         1,
         true,
         2,
         1,
         "Server(3) READ  data count=2     RIN=1      rxAvail=2   \n",
         nullptr,
         "",
         {1, 0, 0, 0, 1, 3, 0}},
        {"port filtered out: counters and checks only",
         true,
         3,
         {1, 0, 0, 0, 0, 0, 0},
         SEL_DATA,
         1,
         false,
         4,
         0,
         "",
         nullptr,
         "qvtrace: Client(3) Data window violation\n",
         {1, 4, 0, 0, 0, 0, 0}},
        {"server port filtered out",
         false,
         3,
         {1, 0, 0, 0, 0, 10, 0},
         SEL_DATA | SEL_READ,
         1,
         false,
         4,
         0,
         "",
         nullptr,
         "",
         {1, 0, 0, 0, 4, 10, 0}},
        {"SEL_READ only: client data not selected",
         true,
         3,
         {1, 0, 0, 100, 0, 0, 0},
         SEL_READ,
         1,
         true,
         3,
         0,
         "",
         nullptr,
         "",
         {1, 3, 0, 100, 0, 0, 0}},
        {"SEL_READ only: server data with its dump",
         false,
         3,
         {1, 0, 0, 0, 0, 100, 0},
         SEL_READ,
         1,
         true,
         3,
         1,
         "Server(3) READ  data count=3     RIN=3      rxAvail=97  \n",
         DUMP_OF_3,
         "",
         {1, 0, 0, 0, 3, 100, 0}},
        {"SEL_READ with -x: no dump here",
         false,
         3,
         {1, 0, 0, 0, 0, 100, 0},
         SEL_READ | SHOW_HEX,
         1,
         true,
         3,
         1,
         "Server(3) READ  data count=3     RIN=3      rxAvail=97  \n",
         nullptr,
         "",
         {1, 0, 0, 0, 3, 100, 0}},
        {"SEL_WRITE only: client data with its dump",
         true,
         3,
         {1, 0, 0, 100, 0, 0, 0},
         SEL_WRITE,
         1,
         true,
         16,
         1,
         "Client(3) WRITE data count=16    TIN=16     txBytes=16  \n",
         DUMP_OF_16,
         "",
         {1, 16, 0, 100, 0, 0, 0}},
        {"SEL_WRITE with -x: no dump here",
         true,
         3,
         {1, 0, 0, 100, 0, 0, 0},
         SEL_WRITE | SHOW_HEX,
         1,
         true,
         16,
         1,
         "Client(3) WRITE data count=16    TIN=16     txBytes=16  \n",
         nullptr,
         "",
         {1, 16, 0, 100, 0, 0, 0}},
        {"SEL_WRITE only: server data not selected",
         false,
         3,
         {1, 0, 0, 0, 0, 100, 0},
         SEL_WRITE,
         1,
         true,
         3,
         0,
         "",
         nullptr,
         "",
         {1, 0, 0, 0, 3, 100, 0}},
        {"no data bits: counters only",
         true,
         3,
         {1, 0, 0, 100, 0, 0, 0},
         SEL_COMMANDS,
         1,
         true,
         3,
         0,
         "",
         nullptr,
         "",
         {1, 3, 0, 100, 0, 0, 0}},
        {"closed port 37 is reported before the flow check",
         true,
         37,
         {0, 0, 0, 0, 0, 0, 0},
         SEL_DATA,
         1,
         true,
         2,
         1,
         "Client(37) WRITE data count=2     TIN=2      txBytes=2   \n",
         nullptr,
         "qvtrace: Reference to closed port 37\nqvtrace: Client(37) Data window violation\n",
         {0, 2, 0, 0, 0, 0, 0}},
        {"closed port with verify off",
         false,
         37,
         {0, 0, 0, 0, 0, 0, 0},
         SEL_DATA,
         0,
         true,
         2,
         1,
         "Server(37) READ  data count=2     RIN=2      rxAvail=-2  \n",
         nullptr,
         "",
         {0, 0, 0, 0, 2, 0, 0}},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        option = c.options;
        verify = c.verifyOn;
        portSelect[c.portNumber] = c.portSelected ? 1 : 0;
        port[c.portNumber] = c.before;
        HostState *stream = c.isClient ? client : server;
        StderrCapture err;
        int result = decodeData(stream, c.portNumber, payload, c.count);
        EXPECT_EQ(err.text(), c.err) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        std::string expected = c.line;
        if (c.dump != nullptr)
            expected += c.dump;
        EXPECT_EQ(print.text(), expected) << c.name;
        EXPECT_TRUE(samePort(port[c.portNumber], c.after))
            << c.name << ": " << portText(port[c.portNumber]);
    }
}

TEST_F(DataTest, SelectedWithoutPrintStream) {
    port[3] = {1, 0, 0, 100, 0, 0, 0};
    option = SEL_DATA;
    EXPECT_EQ(decodeData(client, 3, payload, 4), 1);
    EXPECT_EQ(port[3].tin, 4);
}

TEST_F(DataTest, QuietSelectsNothingButCounts) {
    PrintCapture print;
    port[3] = {1, 0, 0, 100, 0, 50, 0};
    option = SEL_DATA | SEL_READ | SEL_WRITE;
    quiet = 1;
    EXPECT_EQ(decodeData(client, 3, payload, 4), 0);
    EXPECT_EQ(decodeData(server, 3, payload, 5), 0);
    EXPECT_EQ(print.text(), "");
    EXPECT_EQ(port[3].tin, 4);
    EXPECT_EQ(port[3].rin, 5);
}

TEST_F(DataTest, RawFilesGetTheDataOfPacketsThatPassTheFilters) {
    FILE *w = tmpfile();
    FILE *r = tmpfile();
    rawWriteFile = w;
    rawWriteName = "wfile";
    rawReadFile = r;
    rawReadName = "rfile";
    option = SEL_COMMANDS;  // the raw files do not depend on the -p letters
    verify = 0;
    EXPECT_EQ(decodeData(client, 3, payload, 3), 0);
    EXPECT_EQ(decodeData(server, 4, payload + 3, 2), 0);
    portSelect[5] = 0;
    EXPECT_EQ(decodeData(client, 5, payload + 8, 4), 0);
    EXPECT_EQ(decodeData(server, 5, payload + 8, 4), 0);
    EXPECT_EQ(decodeData(client, 3, payload + 5, 1), 0);
    char text[32] = {};
    rewind(w);
    EXPECT_EQ(fread(text, 1, sizeof text - 1, w), 4u);
    EXPECT_STREQ(text, "abcf");
    memset(text, 0, sizeof text);
    rewind(r);
    EXPECT_EQ(fread(text, 1, sizeof text - 1, r), 2u);
    EXPECT_STREQ(text, "de");
    rawWriteFile = nullptr;
    rawReadFile = nullptr;
    fclose(w);
    fclose(r);
}

TEST_F(DataTest, RawFileWriteFailureEndsTheProgram) {
    static const struct {
        const char *name;
        bool isClient;
        const char *expected;
    } cases[] = {
        {"client raw file", true, "^qvtrace: Error writing wfile - "},
        {"server raw file", false, "^qvtrace: Error writing rfile - "},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        verify = 0;
        FILE *readOnly = fopen("/dev/null", "r");
        ASSERT_NE(readOnly, nullptr);
        if (c.isClient) {
            rawWriteFile = readOnly;
            rawWriteName = "wfile";
        } else {
            rawReadFile = readOnly;
            rawReadName = "rfile";
        }
        EXPECT_EXIT(decodeData(c.isClient ? client : server, 3, payload, 3),
                    ::testing::ExitedWithCode(1), c.expected)
            << c.name;
        rawWriteFile = nullptr;
        rawReadFile = nullptr;
        fclose(readOnly);
    }
}

TEST_F(DataTest, WindowPackets) {
    static const struct {
        const char *name;
        bool isClient;
        PortState before;  // open, tin, tout, tsize, rin, rwin, rsize
        int sequence;
        uint32_t options;
        int verifyOn;
        int result;
        const char *line;
        const char *err;
        PortState after;
    } cases[] = {
        {"client repeats its sequence",
         true,
         {1, 0, 0, 0, 10, 50, 0},
         50,
         SEL_FLOW,
         1,
         1,
         "Client(3) Window Packet         RWIN=50     rxAvail=40\n",
         "",
         {1, 0, 0, 0, 10, 50, 0}},
        {"client window moves on",
         true,
         {1, 0, 0, 0, 10, 50, 0},
         60,
         SEL_FLOW,
         1,
         1,
         "Client(3) Window Packet         RWIN=60     rxAvail=50\n",
         "",
         {1, 0, 0, 0, 10, 60, 0}},
        {"client window moves back",
         true,
         {1, 0, 0, 0, 10, 50, 0},
         40,
         SEL_FLOW,
         1,
         1,
         "Client(3) Window Packet         RWIN=40     rxAvail=30\n",
         "qvtrace: Client Window Sequence violation\n",
         {1, 0, 0, 0, 10, 40, 0}},
        {"client window moves back, verify off",
         true,
         {1, 0, 0, 0, 10, 50, 0},
         40,
         SEL_FLOW,
         0,
         1,
         "Client(3) Window Packet         RWIN=40     rxAvail=30\n",
         "",
         {1, 0, 0, 0, 10, 40, 0}},
        {"client window across the wrap",
         true,
         {1, 0, 0, 0, 65530, 65534, 0},
         2,
         SEL_FLOW,
         1,
         1,
         "Client(3) Window Packet         RWIN=2      rxAvail=8\n",
         "",
         {1, 0, 0, 0, 65530, 2, 0}},
        {"server repeats its sequence",
         false,
         {1, 100, 90, 0, 0, 0, 0},
         90,
         SEL_FLOW,
         1,
         1,
         "Server(3) Window Packet         TOUT=90     txBytes=10\n",
         "",
         {1, 100, 90, 0, 0, 0, 0}},
        {"server sequence moves on",
         false,
         {1, 100, 90, 0, 0, 0, 0},
         95,
         SEL_FLOW,
         1,
         1,
         "Server(3) Window Packet         TOUT=95     txBytes=5\n",
         "",
         {1, 100, 95, 0, 0, 0, 0}},
        {"server sequence moves back",
         false,
         {1, 100, 90, 0, 0, 0, 0},
         80,
         SEL_FLOW,
         1,
         1,
         "Server(3) Window Packet         TOUT=80     txBytes=20\n",
         "qvtrace: Server Window Sequence violation\n",
         {1, 100, 80, 0, 0, 0, 0}},
        {"server sequence across the wrap",
         false,
         {1, 4, 65530, 0, 0, 0, 0},
         65535,
         SEL_FLOW,
         1,
         1,
         "Server(3) Window Packet         TOUT=65535  txBytes=5\n",
         "",
         {1, 4, 65535, 0, 0, 0, 0}},
        {"not selected without SEL_FLOW",
         true,
         {1, 0, 0, 0, 10, 50, 0},
         40,
         SEL_DATA,
         1,
         0,
         "",
         "qvtrace: Client Window Sequence violation\n",
         {1, 0, 0, 0, 10, 40, 0}},
        {"closed port",
         false,
         {0, 0, 0, 0, 0, 0, 0},
         0,
         SEL_FLOW,
         1,
         1,
         "Server(3) Window Packet         TOUT=0      txBytes=0\n",
         "qvtrace: Reference to closed port 3\n",
         {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        option = c.options;
        verify = c.verifyOn;
        port[3] = c.before;
        const unsigned char packet[3] = {0xa3, static_cast<unsigned char>(c.sequence >> 8),
                                         static_cast<unsigned char>(c.sequence & 0xff)};
        StderrCapture err;
        int result = decodeWindowSequence(c.isClient ? client : server, packet);
        EXPECT_EQ(err.text(), c.err) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(print.text(), c.line) << c.name;
        EXPECT_TRUE(samePort(port[3], c.after)) << c.name << ": " << portText(port[3]);
    }
}

TEST_F(DataTest, WindowPortComesFromTheModule) {
    PrintCapture print;
    option = SEL_FLOW;
    server->moduleBase = 48;
    port[53] = {1, 7, 0, 0, 0, 0, 0};
    const unsigned char packet[3] = {0xa5, 0x00, 0x02};
    EXPECT_EQ(decodeWindowSequence(server, packet), 1);
    EXPECT_EQ(port[53].tout, 2);
    EXPECT_EQ(print.text(), "Server(53) Window Packet         TOUT=2      txBytes=5\n");
    portSelect[53] = 0;
    EXPECT_EQ(decodeWindowSequence(server, packet), 0) << "-P filters on the full port";
}

}  // namespace
