// Data and window packets: counters, flow-control checks, raw files and summary lines.
#include "decode/data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "capture/raw.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "support/decoder_state.h"

namespace {

// Drives decodeData and decodeWindowSequence straight from tables, without packet framing, and
// compares the result, the printed text, standard error and the port record afterwards. The two
// work on the same counters: client data raises tin and a server window packet sets tout, while
// server data raises rin and a client window packet sets rwin. The counters are 16 bits wide and
// wrap at 65536, so differences are taken across the wrap. Selection, the port filter and quiet
// decide only about printing; the counters and checks run regardless. These 16 bytes are the data
// of the tests, so no case may have a larger count.
const unsigned char payload[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                   'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};

// The hex dumps of the first 3 and of all 16 bytes of `payload`: a tab, the bytes, three
// blanks for each missing one, four blanks and the text column.
const char *const DUMP_OF_3 = "\t61 62 63                                           abc\n";
// A full row has no padding, only the four blanks before the text. In the row of 3 the 13 missing
// bytes add 39 more, which keeps the text column in the same place.
const char *const DUMP_OF_16 =
    "\t61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70    abcdefghijklmnop\n";

class DataTest : public ::testing::Test {
   protected:
    // Needed because the decoders read and change globals; the table tests repeat the reset for
    // each row.
    void SetUp() override { resetDecoderState(); }
};

// Data from the client: tin grows by count, txBytes is tin - tout, and more than tsize is a
// violation. With tin 65534, tout 65530 and 6 bytes, tin wraps to 4 and txBytes is 10, just
// allowed by a tsize of 10. Data from the server: rin grows by count and rxAvail is rwin - rin.
// With rin 100 and rwin 105, 5 bytes leave 0 and are allowed, while 6 leave -1 and are a
// violation. The counters move even when the check fails.
TEST_F(DataTest, DataPackets) {
    static const struct {
        const char *name;
        // Chooses the stream and with it the direction: true moves tin and prints a WRITE line,
        // false moves rin and prints a READ line.
        bool isClient;
        int portNumber;
        // The initializers are positional, so the order of the values matters: {1, 0, 0, 10, 0, 0,
        // 0} is an open port with a tsize of 10.
        PortState before;  // open, tin, tout, tsize, rin, rwin, rsize
        // SEL_DATA selects both directions and prints the summary line alone. SEL_READ selects
        // server data and SEL_WRITE client data, each with a hex dump after the line, unless
        // SHOW_HEX is set too.
        uint32_t options;
        // Switches only the messages. The pairs of cases that differ in this field expect the same
        // line and the same record after the packet.
        int verifyOn;
        // When false the result is 0 and nothing is printed, yet the bytes still count: leaving
        // them out would spoil the later window checks on that port.
        bool portSelected;
        // At most 16, the size of payload. The values sit on both sides of a limit, such as 10 and
        // 11 bytes against a tsize of 10.
        int count;
        int result;
        const char *line;
        const char *dump;  // the hex dump that follows the line, if any
        // The whole of standard error, in order. For the closed port 37 the closed-port message
        // has to come before the window violation.
        const char *err;
        // Only one counter differs from `before`, tin for the client and rin for the server. A
        // closed port is counted too and stays closed.
        PortState after;
    } cases[] = {
        {.name = "tsize 0: any outstanding byte is a violation",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 1,
         .result = 1,
         .line = "Client(3) WRITE data count=1     TIN=1      txBytes=1   \n",
         .dump = nullptr,
         .err = "qvtrace: Client(3) Data window violation\n",
         .after = {1, 1, 0, 0, 0, 0, 0}},
        {.name = "tsize 0 with verify off",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 0,
         .portSelected = true,
         .count = 1,
         .result = 1,
         .line = "Client(3) WRITE data count=1     TIN=1      txBytes=1   \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 1, 0, 0, 0, 0, 0}},
        {.name = "txBytes equal to tsize",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 10, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 10,
         .result = 1,
         .line = "Client(3) WRITE data count=10    TIN=10     txBytes=10  \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 10, 0, 10, 0, 0, 0}},
        {.name = "txBytes one past tsize",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 10, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 11,
         .result = 1,
         .line = "Client(3) WRITE data count=11    TIN=11     txBytes=11  \n",
         .dump = nullptr,
         .err = "qvtrace: Client(3) Data window violation\n",
         .after = {1, 11, 0, 10, 0, 0, 0}},
        {.name = "tin 65535 plus one is 0",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 65535, 65530, 8, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 1,
         .result = 1,
         .line = "Client(3) WRITE data count=1     TIN=0      txBytes=6   \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 0, 65530, 8, 0, 0, 0}},
        {.name = "txBytes across the wrap",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 65534, 65530, 10, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 6,
         .result = 1,
         .line = "Client(3) WRITE data count=6     TIN=4      txBytes=10  \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 4, 65530, 10, 0, 0, 0}},
        {.name = "server count equal to the window left",
         .isClient = false,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 100, 105, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 5,
         .result = 1,
         .line = "Server(3) READ  data count=5     RIN=105    rxAvail=0   \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 0, 0, 0, 105, 105, 0}},
        {.name = "server count one past the window left",
         .isClient = false,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 100, 105, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 6,
         .result = 1,
         .line = "Server(3) READ  data count=6     RIN=106    rxAvail=-1  \n",
         .dump = nullptr,
         .err = "qvtrace: Server(3) Data window violation\n",
         .after = {1, 0, 0, 0, 106, 105, 0}},
        {.name = "server past the window with verify off",
         .isClient = false,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 100, 105, 0},
         .options = SEL_DATA,
         .verifyOn = 0,
         .portSelected = true,
         .count = 6,
         .result = 1,
         .line = "Server(3) READ  data count=6     RIN=106    rxAvail=-1  \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 0, 0, 0, 106, 105, 0}},
        {.name = "server rin wraps",
         .isClient = false,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 65535, 3, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 2,
         .result = 1,
         .line = "Server(3) READ  data count=2     RIN=1      rxAvail=2   \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 0, 0, 0, 1, 3, 0}},
        {.name = "port filtered out: counters and checks only",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = false,
         .count = 4,
         .result = 0,
         .line = "",
         .dump = nullptr,
         .err = "qvtrace: Client(3) Data window violation\n",
         .after = {1, 4, 0, 0, 0, 0, 0}},
        {.name = "server port filtered out",
         .isClient = false,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 0, 10, 0},
         .options = SEL_DATA | SEL_READ,
         .verifyOn = 1,
         .portSelected = false,
         .count = 4,
         .result = 0,
         .line = "",
         .dump = nullptr,
         .err = "",
         .after = {1, 0, 0, 0, 4, 10, 0}},
        {.name = "SEL_READ only: client data not selected",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 100, 0, 0, 0},
         .options = SEL_READ,
         .verifyOn = 1,
         .portSelected = true,
         .count = 3,
         .result = 0,
         .line = "",
         .dump = nullptr,
         .err = "",
         .after = {1, 3, 0, 100, 0, 0, 0}},
        {.name = "SEL_READ only: server data with its dump",
         .isClient = false,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 0, 100, 0},
         .options = SEL_READ,
         .verifyOn = 1,
         .portSelected = true,
         .count = 3,
         .result = 1,
         .line = "Server(3) READ  data count=3     RIN=3      rxAvail=97  \n",
         .dump = DUMP_OF_3,
         .err = "",
         .after = {1, 0, 0, 0, 3, 100, 0}},
        {.name = "SEL_READ with -x: no dump here",
         .isClient = false,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 0, 100, 0},
         .options = SEL_READ | SHOW_HEX,
         .verifyOn = 1,
         .portSelected = true,
         .count = 3,
         .result = 1,
         .line = "Server(3) READ  data count=3     RIN=3      rxAvail=97  \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 0, 0, 0, 3, 100, 0}},
        {.name = "SEL_WRITE only: client data with its dump",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 100, 0, 0, 0},
         .options = SEL_WRITE,
         .verifyOn = 1,
         .portSelected = true,
         .count = 16,
         .result = 1,
         .line = "Client(3) WRITE data count=16    TIN=16     txBytes=16  \n",
         .dump = DUMP_OF_16,
         .err = "",
         .after = {1, 16, 0, 100, 0, 0, 0}},
        {.name = "SEL_WRITE with -x: no dump here",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 100, 0, 0, 0},
         .options = SEL_WRITE | SHOW_HEX,
         .verifyOn = 1,
         .portSelected = true,
         .count = 16,
         .result = 1,
         .line = "Client(3) WRITE data count=16    TIN=16     txBytes=16  \n",
         .dump = nullptr,
         .err = "",
         .after = {1, 16, 0, 100, 0, 0, 0}},
        {.name = "SEL_WRITE only: server data not selected",
         .isClient = false,
         .portNumber = 3,
         .before = {1, 0, 0, 0, 0, 100, 0},
         .options = SEL_WRITE,
         .verifyOn = 1,
         .portSelected = true,
         .count = 3,
         .result = 0,
         .line = "",
         .dump = nullptr,
         .err = "",
         .after = {1, 0, 0, 0, 3, 100, 0}},
        {.name = "no data bits: counters only",
         .isClient = true,
         .portNumber = 3,
         .before = {1, 0, 0, 100, 0, 0, 0},
         .options = SEL_COMMANDS,
         .verifyOn = 1,
         .portSelected = true,
         .count = 3,
         .result = 0,
         .line = "",
         .dump = nullptr,
         .err = "",
         .after = {1, 3, 0, 100, 0, 0, 0}},
        {.name = "closed port 37 is reported before the flow check",
         .isClient = true,
         .portNumber = 37,
         .before = {0, 0, 0, 0, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 1,
         .portSelected = true,
         .count = 2,
         .result = 1,
         .line = "Client(37) WRITE data count=2     TIN=2      txBytes=2   \n",
         .dump = nullptr,
         .err = "qvtrace: Reference to closed port 37\nqvtrace: Client(37) Data window violation\n",
         .after = {0, 2, 0, 0, 0, 0, 0}},
        {.name = "closed port with verify off",
         .isClient = false,
         .portNumber = 37,
         .before = {0, 0, 0, 0, 0, 0, 0},
         .options = SEL_DATA,
         .verifyOn = 0,
         .portSelected = true,
         .count = 2,
         .result = 1,
         .line = "Server(37) READ  data count=2     RIN=2      rxAvail=-2  \n",
         .dump = nullptr,
         .err = "",
         .after = {0, 0, 0, 0, 2, 0, 0}},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = c.options;
        settings.verify = c.verifyOn;
        // Filters just the port under test, by its full number, so 37 is looked up as 37.
        settings.portSelect[c.portNumber] = c.portSelected ? 1 : 0;
        // Has to follow the reset, which would wipe it. It also sets the open flag, so a case
        // decides by its first value whether the closed-port message appears.
        runConnection.state.port[c.portNumber] = c.before;
        HostState *stream = c.isClient ? client : server;
        StderrCapture err;
        int result = decodeData(stream, c.portNumber, payload, c.count);
        EXPECT_EQ(err.text(), c.err) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        std::string expected = c.line;
        // A null dump means that the summary line must be the whole output, so a dump printed by
        // mistake fails the comparison below.
        if (c.dump != nullptr)
            expected += c.dump;
        EXPECT_EQ(print.text(), expected) << c.name;
        // Compares whole records, so a change to a field of the other direction is caught as well;
        // portText shows the actual values on failure.
        EXPECT_TRUE(samePort(runConnection.state.port[c.portNumber], c.after))
            << c.name << ": " << portText(runConnection.state.port[c.portNumber]);
    }
}

// Without a PrintCapture there is nowhere to print, but the packet must still be reported as
// selected and its 4 bytes must be counted.
TEST_F(DataTest, SelectedWithoutPrintStream) {
    runConnection.state.port[3] = {1, 0, 0, 100, 0, 0, 0};
    settings.option = SEL_DATA;
    EXPECT_EQ(decodeData(client, 3, payload, 4), 1);
    EXPECT_EQ(runConnection.state.port[3].tin, 4);
}

// quiet wins over all three data bits: both directions return 0 and print nothing, while tin and
// rin move on as usual.
TEST_F(DataTest, QuietSelectsNothingButCounts) {
    PrintCapture print;
    // Wide enough for both packets, 4 bytes against a tsize of 100 and 5 against an rwin of 50, so
    // no violation message comes into play.
    runConnection.state.port[3] = {1, 0, 0, 100, 0, 50, 0};
    settings.option = SEL_DATA | SEL_READ | SEL_WRITE;
    quiet = 1;
    EXPECT_EQ(decodeData(client, 3, payload, 4), 0);
    EXPECT_EQ(decodeData(server, 3, payload, 5), 0);
    EXPECT_EQ(print.text(), "");
    EXPECT_EQ(runConnection.state.port[3].tin, 4);
    EXPECT_EQ(runConnection.state.port[3].rin, 5);
}

// A window packet replaces a counter instead of adding to it. From the client the sequence becomes
// rwin and the line shows rwin - rin; from the server it becomes tout and the line shows tin -
// tout. Repeating the old value is fine and moving back is a violation, judged across the wrap:
// 65534 to 2 is 4 forward, 50 to 40 is 10 back. A value that moved back is stored all the same, so
// the next packet is compared with it.
TEST_F(DataTest, WindowPackets) {
    static const struct {
        const char *name;
        bool isClient;
        PortState before;  // open, tin, tout, tsize, rin, rwin, rsize
        // A position in the byte stream, not a size: with rin 10, a sequence of 60 leaves 50 bytes
        // available. It must lie in 0 to 65535 to fit the two bytes of the packet.
        int sequence;
        // SEL_FLOW is the bit that selects window packets. With SEL_DATA alone the line is
        // missing, but the violation is still reported and rwin still changes.
        uint32_t options;
        int verifyOn;
        int result;
        const char *line;
        // The closed port case repeats tout 0, which is no step back, so the closed-port message
        // stands alone there.
        const char *err;
        PortState after;
    } cases[] = {
        {.name = "client repeats its sequence",
         .isClient = true,
         .before = {1, 0, 0, 0, 10, 50, 0},
         .sequence = 50,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Client(3) Window Packet         RWIN=50     rxAvail=40\n",
         .err = "",
         .after = {1, 0, 0, 0, 10, 50, 0}},
        {.name = "client window moves on",
         .isClient = true,
         .before = {1, 0, 0, 0, 10, 50, 0},
         .sequence = 60,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Client(3) Window Packet         RWIN=60     rxAvail=50\n",
         .err = "",
         .after = {1, 0, 0, 0, 10, 60, 0}},
        {.name = "client window moves back",
         .isClient = true,
         .before = {1, 0, 0, 0, 10, 50, 0},
         .sequence = 40,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Client(3) Window Packet         RWIN=40     rxAvail=30\n",
         .err = "qvtrace: Client Window Sequence violation\n",
         .after = {1, 0, 0, 0, 10, 40, 0}},
        {.name = "client window moves back, verify off",
         .isClient = true,
         .before = {1, 0, 0, 0, 10, 50, 0},
         .sequence = 40,
         .options = SEL_FLOW,
         .verifyOn = 0,
         .result = 1,
         .line = "Client(3) Window Packet         RWIN=40     rxAvail=30\n",
         .err = "",
         .after = {1, 0, 0, 0, 10, 40, 0}},
        {.name = "client window across the wrap",
         .isClient = true,
         .before = {1, 0, 0, 0, 65530, 65534, 0},
         .sequence = 2,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Client(3) Window Packet         RWIN=2      rxAvail=8\n",
         .err = "",
         .after = {1, 0, 0, 0, 65530, 2, 0}},
        {.name = "server repeats its sequence",
         .isClient = false,
         .before = {1, 100, 90, 0, 0, 0, 0},
         .sequence = 90,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Server(3) Window Packet         TOUT=90     txBytes=10\n",
         .err = "",
         .after = {1, 100, 90, 0, 0, 0, 0}},
        {.name = "server sequence moves on",
         .isClient = false,
         .before = {1, 100, 90, 0, 0, 0, 0},
         .sequence = 95,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Server(3) Window Packet         TOUT=95     txBytes=5\n",
         .err = "",
         .after = {1, 100, 95, 0, 0, 0, 0}},
        {.name = "server sequence moves back",
         .isClient = false,
         .before = {1, 100, 90, 0, 0, 0, 0},
         .sequence = 80,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Server(3) Window Packet         TOUT=80     txBytes=20\n",
         .err = "qvtrace: Server Window Sequence violation\n",
         .after = {1, 100, 80, 0, 0, 0, 0}},
        {.name = "server sequence across the wrap",
         .isClient = false,
         .before = {1, 4, 65530, 0, 0, 0, 0},
         .sequence = 65535,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Server(3) Window Packet         TOUT=65535  txBytes=5\n",
         .err = "",
         .after = {1, 4, 65535, 0, 0, 0, 0}},
        {.name = "not selected without SEL_FLOW",
         .isClient = true,
         .before = {1, 0, 0, 0, 10, 50, 0},
         .sequence = 40,
         .options = SEL_DATA,
         .verifyOn = 1,
         .result = 0,
         .line = "",
         .err = "qvtrace: Client Window Sequence violation\n",
         .after = {1, 0, 0, 0, 10, 40, 0}},
        {.name = "closed port",
         .isClient = false,
         .before = {0, 0, 0, 0, 0, 0, 0},
         .sequence = 0,
         .options = SEL_FLOW,
         .verifyOn = 1,
         .result = 1,
         .line = "Server(3) Window Packet         TOUT=0      txBytes=0\n",
         .err = "qvtrace: Reference to closed port 3\n",
         .after = {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = c.options;
        settings.verify = c.verifyOn;
        runConnection.state.port[3] = c.before;
        // The header's low four bits name port 3 and the sequence follows with its high byte
        // first, so 65535 becomes ff ff and 40 becomes 00 28. The casts are required because an
        // int that is not constant may not be narrowed inside braces.
        const unsigned char packet[3] = {0xa3, static_cast<unsigned char>(c.sequence >> 8),
                                         static_cast<unsigned char>(c.sequence & 0xff)};
        StderrCapture err;
        // Unlike decodeData, this call gets no port number: it works the port out from the
        // packet's header and the stream, so these cases stay on port 3 with a moduleBase of zero.
        int result = decodeWindowSequence(c.isClient ? client : server, packet);
        EXPECT_EQ(err.text(), c.err) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(print.text(), c.line) << c.name;
        EXPECT_TRUE(samePort(runConnection.state.port[3], c.after))
            << c.name << ": " << portText(runConnection.state.port[3]);
    }
}

// The port is the stream's moduleBase plus the low four bits of the header: 48 + 5 = 53. The
// packet sets tout to 2, and with tin 7 that leaves txBytes at 5. Using the four bits alone would
// change port 5 and leave the tout checked here at 0.
TEST_F(DataTest, WindowPortComesFromTheModule) {
    PrintCapture print;
    settings.option = SEL_FLOW;
    server->decoding->moduleBase = 48;
    runConnection.state.port[53] = {1, 7, 0, 0, 0, 0, 0};
    const unsigned char packet[3] = {0xa5, 0x00, 0x02};
    EXPECT_EQ(decodeWindowSequence(server, packet), 1);
    EXPECT_EQ(runConnection.state.port[53].tout, 2);
    EXPECT_EQ(print.text(), "Server(53) Window Packet         TOUT=2      txBytes=5\n");
    // Port 5 stays selected, so the 0 below shows that the filter uses the sum. Sending the same
    // packet again is harmless, as a repeated sequence is not a step back.
    settings.portSelect[53] = 0;
    EXPECT_EQ(decodeWindowSequence(server, packet), 0) << "-P filters on the full port";
}

}  // namespace
