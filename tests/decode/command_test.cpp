// Command packets: the code tables, the Open and Buffer Response state changes, the
// port check, the selection and the printed lines of every code.
#include "decode/command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/data.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"
#include "support/decoder_state.h"
#include "support/harness.h"

namespace {

// Feeds hand-written packets, given as hex text, to decodeCommand and compares the result, the
// printed lines, the messages on standard error and the port records in runConnection; the table
// behind commandKind is checked directly. The decoder works on globals (client, server, settings,
// quiet, runConnection), so state left by one case would leak into the next. A case therefore goes
// in a fixed order: reset, then settings and port records, then decode. A result of 1 means the
// packet was selected for printing, 0 that it was not; state changes and port checks take place
// either way.
class CommandTest : public ::testing::Test {
   protected:
    // SetUp runs once per test, not once per table row, which is why the loops below call
    // resetDecoderState again for each case.
    void SetUp() override { resetDecoderState(); }
};

// The packet starts at its header byte and the length passed on includes it, so "b1 10" goes in as
// 2 bytes.
int decode(HostState *stream, const Bytes &packet) {
    return decodeCommand(stream, packet.data(), static_cast<int>(packet.size()));
}

// Checks commandKind over the whole range of a code byte: the listed codes must give the expected
// entry, the others a null pointer.
TEST_F(CommandTest, CodeTables) {
    static const struct {
        int code;
        // Counts the whole packet with its header and code bytes. Sequence Request is 2 because
        // "b2 0e" is complete, and Open Request is 3 because one operand byte follows.
        int length;
        const char *name;
    } defined[] = {
        {10, 3, "Open Request"},
        {11, 6, "Open Response"},
        {12, 3, "Synchronize Request"},
        {13, 3, "Synchronize Response"},
        {14, 2, "Sequence Request"},
        {15, 6, "Sequence Response"},
        {16, 2, "Status Request"},
        {17, 5, "Status Response"},
        {18, 6, "Line Error Request"},
        {19, 14, "Line Error Response"},
        {20, 2, "Buffer Request"},
        {21, 6, "Buffer Response"},
        {22, 2, "Port Capability Request"},
        {23, 32, "Port Capability Response"},
        {24, 3, "Port Availability Request"},
        {25, 4, "Port Availability Response"},
        {40, 12, "Set Baud Rate and Flags"},
        {42, 5, "Select Event Conditions"},
        {43, 4, "Set Window Trigger"},
        {44, 5, "Set Modem Outputs and Flow Control"},
        {45, 6, "Set High/Low Water Marks"},
        {46, 7, "Set Flow Control Characters"},
        {47, 6, "Set RMAX and RTIME"},
        {48, 6, "Set TMAX and TTIME"},
        {60, 3, "Send Character Immediate"},
        {61, 4, "Send Break Immediate"},
        {62, 3, "Flush Buffers"},
        {63, 3, "Pause Input/Output"},
        {64, 3, "Unpause Input/Output"},
    };
    // Marks the codes of the table, so that the second loop can test the gaps (0 to 9, 26 to 39,
    // 41, 49 to 59 and 65 to 255) without a second list.
    bool seen[256] = {};
    for (const auto &d : defined) {
        seen[d.code] = true;
        const PacketKind *kind = commandKind(static_cast<unsigned char>(d.code));
        // ASSERT rather than EXPECT: the lines below read through kind, so the test has to stop
        // here when the code has no entry.
        ASSERT_NE(kind, nullptr) << "code " << d.code;
        EXPECT_EQ(kind->length.form, LENGTH_FIXED) << "code " << d.code;
        EXPECT_EQ(kind->length.bytes, d.length) << "code " << d.code;
        EXPECT_STREQ(kind->name, d.name) << "code " << d.code;
        EXPECT_EQ(kind->family, FAMILY_COMMAND) << "code " << d.code;
    }
    // The counter is an int because an unsigned char is always below 256 and the loop would never
    // end.
    for (int code = 0; code < 256; code++) {
        if (seen[code])
            continue;
        EXPECT_EQ(commandKind(static_cast<unsigned char>(code)), nullptr) << "code " << code;
    }
}

// One packet or more for each defined code, with the exact text it prints. Fields of several bytes
// are big-endian: 01 2c is ltime=300. A choice without a name prints between asterisks, as
// openType=*7*. Flags print by name and leftover bits follow in hex: cflags 08 bd gives
// CREAD|CLOCAL|CS8 and then d. The rate in brackets is 1843200 divided by brate, so 16 gives
// 115200.00 and 7 gives 263314.29; a brate of 0 prints 1843200.00 undivided.
TEST_F(CommandTest, PrintedLinesOfEveryCode) {
    static const struct {
        const char *packet;
        const char *expected;
    } cases[] = {
        {"b2 0a 01", "Client(2) Open Request\n\topenType=Persistent open\n"},
        {"b2 0a 07", "Client(2) Open Request\n\topenType=*7*\n"},
        {"b2 0b 02 03 00 02",
         "Client(2) Open Response\n\topenType=Incoming open\n"
         "\tresponseCode=Resource problem, try again\n\topenPort=2\n"},
        {"b2 0c 07", "Client(2) Synchronize Request\n\tsequenceNumber=7\n"},
        {"b2 0d ff", "Client(2) Synchronize Response\n\tsequenceNumber=255\n"},
        {"b2 0e", "Client(2) Sequence Request\n"},
        {"b2 0f 01 00 ff ff", "Client(2) Sequence Response\n\trin=256   rout=65535\n"},
        {"b2 10", "Client(2) Status Request\n"},
        {"b2 11 02 01 91", "Client(2) Status Response\n\testat=OPU|RXB   mstat=DTR|CTS|DCD\n"},
        {"b2 12 02 05 01 2c",
         "Client(2) Line Error Request\n\treq=Set automatic report time and zero all "
         "counters\n\tlflags=5   ltime=300\n"},
        {"b2 13 01 03 00 01 00 02 00 03 00 04 ff ff",
         "Client(2) Line Error Response\n\tresp=Immediate   lflags=3\n"
         "\tnorun=1   noflow=2   nframe=3   nparity=4   nbreak=65535\n"},
        {"b2 14", "Client(2) Buffer Request\n"},
        {"b2 15 02 00 04 00", "Client(2) Buffer Response\n\tRSIZE=512   TSIZE=1024\n"},
        {"b2 16", "Client(2) Port Capability Request\n"},
        {"b2 17 03 02 00 1c 20 00 ff ff ff fe 00 00 00 03 91 02 0c"
         " 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "Client(2) Port Capability Response\n\tptype=Async/Sync\n"
         "\tbrgtype=16 bit divisor (eg 16550)\n\tbrghz=1843200   asynchz=-2\n"
         "\tpcvect=Space-parity|Mark-parity\n\tmsig=DTR|CTS|DCD\n\tmflow=RTS\n\tmhard=c\n"},
        {"b2 17 00 09 00 00 00 00 00 00 00 01 00 00 00 04 00 00 00"
         " ff ff ff ff ff ff ff ff ff ff ff ff ff",
         "Client(2) Port Capability Response\n\tptype=*0*\n\tbrgtype=*9*\n"
         "\tbrghz=0   asynchz=1\n\tpcvect=4\n\tmsig=0\n\tmflow=0\n\tmhard=0\n"},
        {"b2 18 01", "Client(2) Port Availability Request\n\treq=Enable reporting\n"},
        {"b2 19 01 00",
         "Client(2) Port Availability Response\n\tresp=Automatic   status=Available\n"},
        {"b2 28 00 10 08 bd 84 00 18 05 20 41",
         "Client(2) Set Baud Rate and Flags\n\tbrate=16  (115200.00)\n"
         "\tcflags=CREAD|CLOCAL|CS8|d\n\tiflags=IXON|DOSMODE\n"
         "\toflags=OPOST|ONLCR|TAB3\n\txflags=XPAR|XTOSS|XIXON\n"},
        {"b2 28 00 00 00 00 00 00 00 00 00 00",
         "Client(2) Set Baud Rate and Flags\n\tbrate=0  (1843200.00)\n"
         "\tcflags=CS5\n\tiflags=0\n\toflags=0\n\txflags=0\n"},
        {"b2 28 00 07 00 30 00 00 02 00 00 00",
         "Client(2) Set Baud Rate and Flags\n\tbrate=7  (263314.29)\n"
         "\tcflags=CS8\n\tiflags=0\n\toflags=CR1\n\txflags=0\n"},
        {"b2 2a 00 c0 03", "Client(2) Select Event Conditions\n\testat=TXB|TXI   mstat=DTR|RTS\n"},
        {"b2 2b 00 40", "Client(2) Set Window Trigger\n\ttreq=64\n"},
        {"b2 2c 03 10 00",
         "Client(2) Set Modem Outputs and Flow Control\n\tmout=DTR|RTS\n\tmflow=CTS\n"
         "\tmctrl=0\n"},
        {"b2 2d 00 10 01 00", "Client(2) Set High/Low Water Marks\n\trlow=16   rhigh=256\n"},
        {"b2 2e 11 13 16 0a 0b",
         "Client(2) Set Flow Control Characters\n"
         "\txon=11   xoff=13   lnext=16   xxon=0a   xxoff=0b\n"},
        {"b2 2f 00 80 00 0a", "Client(2) Set RMAX and RTIME\n\trmax=128   rtime=10\n"},
        {"b2 30 01 00 00 05", "Client(2) Set TMAX and TTIME\n\ttmax=256   ttime=5\n"},
        {"b2 3c 1b", "Client(2) Send Character Immediate\n\tsic=1b\n"},
        {"b2 3d 00 fa", "Client(2) Send Break Immediate\n\tbtime=250\n"},
        {"b2 3e 03", "Client(2) Flush Buffers\n\tfflags=Input|Output\n"},
        {"b2 3e 04", "Client(2) Flush Buffers\n\tfflags=*4*\n"},
        {"b2 3f 05", "Client(2) Pause Input/Output\n\tpflags=OPU|OPX\n"},
        {"b2 40 00", "Client(2) Unpause Input/Output\n\tpflags=0\n"},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        // Both bits are needed, as the two Synchronize codes are selected by SEL_SYNC and the
        // other commands by SEL_COMMANDS.
        settings.option = SEL_COMMANDS | SEL_SYNC;
        // The b2 header names port 2. Left closed, it would draw a "Reference to closed port"
        // message from most of these codes and break the check for empty standard error.
        runConnection.state.port[2].open = 1;
        StderrCapture err;
        EXPECT_EQ(decode(client, hexBytes(c.packet)), 1) << c.packet;
        EXPECT_EQ(err.text(), "") << c.packet;
        EXPECT_EQ(print.text(), c.expected) << c.packet;
    }
}

// The low four bits of the header give only the port within a module; the stream's moduleBase is
// added. Here 16 + 1 makes port 17, which must appear in the printed header and be the one looked
// up in the port records.
TEST_F(CommandTest, HeaderUsesTheStreamAndItsModule) {
    PrintCapture print;
    settings.option = SEL_COMMANDS;
    server->decoding->moduleBase = 16;
    runConnection.state.port[17].open = 1;
    EXPECT_EQ(decode(server, hexBytes("b1 10")), 1);
    EXPECT_EQ(print.text(), "Server(17) Status Request\n");
    // Port 1 stays selected, so a filter that looked at the header's four bits alone would still
    // return 1 here.
    settings.portSelect[17] = 0;
    EXPECT_EQ(decode(server, hexBytes("b1 10")), 0) << "-P filters on the full port";
}

// An Open Response acts on the port in its last two bytes. Only response code 0 changes anything:
// open types 0 to 2 set the open flag and keep the counters, types 3 and 4 zero the whole record,
// and an unknown type leaves it alone.
TEST_F(CommandTest, OpenResponseChangesThePortItNames) {
    static const struct {
        const char *name;
        const char *packet;
        int verifyOn;
        // The port named by the last two bytes of the packet, 01 2c being 300. It is the record
        // that is filled in and compared, whatever the header says.
        int portNumber;
        PortState before;  // open, tin, tout, tsize, rin, rwin, rsize
        PortState after;
        const char *line;
    } cases[] = {
        {.name = "busy leaves the port as it was",
         .packet = "b5 0b 00 01 00 05",
         .verifyOn = 1,
         .portNumber = 5,
         .before = {0, 5, 3, 8, 2, 9, 4},
         .after = {0, 5, 3, 8, 2, 9, 4},
         .line = "Server(5) Open Response\n\topenType=Immediate open\n\tresponseCode=Port busy\n"
                 "\topenPort=5\n"},
        {.name = "immediate open keeps the counters",
         .packet = "b5 0b 00 00 00 05",
         .verifyOn = 1,
         .portNumber = 5,
         .before = {0, 5, 3, 8, 2, 9, 4},
         .after = {1, 5, 3, 8, 2, 9, 4},
         .line = "Server(5) Open Response\n\topenType=Immediate open\n\tresponseCode=Success\n"
                 "\topenPort=5\n"},
        {.name = "incoming open",
         .packet = "b5 0b 02 00 00 05",
         .verifyOn = 1,
         .portNumber = 5,
         .before = {0, 0, 0, 0, 0, 0, 0},
         .after = {1, 0, 0, 0, 0, 0, 0},
         .line = "Server(5) Open Response\n\topenType=Incoming open\n\tresponseCode=Success\n"
                 "\topenPort=5\n"},
        {.name = "close of an immediate open zeroes the record",
         .packet = "b5 0b 03 00 00 05",
         .verifyOn = 1,
         .portNumber = 5,
         .before = {1, 5, 3, 8, 2, 9, 4},
         .after = {0, 0, 0, 0, 0, 0, 0},
         .line = "Server(5) Open Response\n\topenType=Cancel or Close immediate open\n"
                 "\tresponseCode=Success\n\topenPort=5\n"},
        {.name = "close of a persistent open zeroes the record",
         .packet = "b5 0b 04 00 00 05",
         .verifyOn = 1,
         .portNumber = 5,
         .before = {1, 5, 3, 8, 2, 9, 4},
         .after = {0, 0, 0, 0, 0, 0, 0},
         .line = "Server(5) Open Response\n\topenType=Cancel or close persistent or incoming open\n"
                 "\tresponseCode=Success\n\topenPort=5\n"},
        {.name = "failed close changes nothing",
         .packet = "b5 0b 04 02 00 05",
         .verifyOn = 1,
         .portNumber = 5,
         .before = {1, 5, 3, 8, 2, 9, 4},
         .after = {1, 5, 3, 8, 2, 9, 4},
         .line = "Server(5) Open Response\n\topenType=Cancel or close persistent or incoming open\n"
                 "\tresponseCode=No carrier\n\topenPort=5\n"},
        {.name = "unknown open type changes nothing",
         .packet = "b5 0b 05 00 00 05",
         .verifyOn = 1,
         .portNumber = 5,
         .before = {0, 5, 3, 8, 2, 9, 4},
         .after = {0, 5, 3, 8, 2, 9, 4},
         .line = "Server(5) Open Response\n\topenType=*5*\n\tresponseCode=Success\n\topenPort=5\n"},
        {.name = "port 300 on module 0",
         .packet = "b3 0b 01 00 01 2c",
         .verifyOn = 1,
         .portNumber = 300,
         .before = {0, 0, 0, 0, 0, 0, 0},
         .after = {1, 0, 0, 0, 0, 0, 0},
         .line = "Server(3) Open Response\n\topenType=Persistent open\n\tresponseCode=Success\n"
                 "\topenPort=300\n"},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = SEL_COMMANDS;
        settings.verify = c.verifyOn;
        // Goes in after the reset, which would otherwise wipe it. Nonzero counters make it visible
        // whether an open kept them or a close cleared them.
        runConnection.state.port[c.portNumber] = c.before;
        StderrCapture err;
        EXPECT_EQ(decode(server, hexBytes(c.packet)), 1) << c.name;
        // Several cases start with the port closed and verify on, so this also shows that a
        // response that may itself open the port is not reported as a reference to a closed one.
        EXPECT_EQ(err.text(), "") << c.name << ": an Open Response checks no port";
        EXPECT_EQ(print.text(), c.line) << c.name;
        EXPECT_TRUE(samePort(runConnection.state.port[c.portNumber], c.after))
            << c.name << ": " << portText(runConnection.state.port[c.portNumber]);
        // Matters for the port 300 case, whose header b3 names port 3: a decoder that used the
        // header's port would open 3 instead.
        if (c.portNumber != 3) {
            EXPECT_EQ(runConnection.state.port[3].open, 0)
                << c.name << ": the packet's own port is not changed";
        }
    }
}

// Follows a close into the data decoder. The zeroed record has tsize 0, so one byte from the
// client gives both messages. Had the old counters survived, 5 + 1 - 3 = 3 bytes outstanding would
// fit in the tsize of 8 and the window message would be missing.
TEST_F(CommandTest, ClosedPortThenDataReportsIt) {
    settings.verify = 1;
    runConnection.state.port[5] = {1, 5, 3, 8, 2, 9, 4};
    // No selection bits are set in this test, hence the 0; the port is closed all the same.
    EXPECT_EQ(decode(server, hexBytes("b5 0b 04 00 00 05")), 0);
    const unsigned char data[1] = {'x'};
    // Starts after the close, so the text compared below comes from decodeData alone.
    StderrCapture err;
    decodeData(client, 5, data, 1);
    EXPECT_EQ(err.text(),
              "qvtrace: Reference to closed port 5\nqvtrace: Client(5) Data window violation\n");
}

// The bytes 04 00 name port 1024, which is out of range. The packet is still selected and printed
// with that number, but no port record may change, and the complaint depends on verify.
TEST_F(CommandTest, OpenResponseForPort1024) {
    static const struct {
        const char *name;
        int verifyOn;
        bool reported;
    } cases[] = {
        {"verify on: reported", 1, true},
        {"verify off: silent", 0, false},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = SEL_COMMANDS;
        settings.verify = c.verifyOn;
        // The first case leaves its text here and the second expects an empty buffer, so it is
        // cleared by hand before each decode.
        messageBuf[0] = '\0';
        StderrCapture err;
        EXPECT_EQ(decode(client, hexBytes("b0 0b 00 00 04 00")), 1) << c.name;
        std::string errText = err.text();
        if (c.reported) {
            EXPECT_STREQ(messageBuf, "Port number out of range\n") << c.name;
            // The text's own newline goes to standard error escaped.
            EXPECT_EQ(errText, "qvtrace: Port number out of range\\0a\n") << c.name;
        } else {
            EXPECT_STREQ(messageBuf, "") << c.name;
            EXPECT_EQ(errText, "") << c.name;
        }
        EXPECT_EQ(print.text(),
                  "Client(0) Open Response\n\topenType=Immediate open\n\tresponseCode=Success\n"
                  "\topenPort=1024\n")
            << c.name;
        // Looks at all records, since a number cut down to fit the table could open some other
        // port, such as 0.
        for (int p = 0; p < PORT_COUNT; p++) {
            if (runConnection.state.port[p].open)
                ADD_FAILURE() << c.name << ": port " << p << " opened";
        }
    }
}

// Later data checks depend on the buffer sizes, so they have to be stored even when the packet is
// not printed. 02 00 becomes rsize 512 and 04 00 becomes tsize 1024.
TEST_F(CommandTest, BufferResponseSetsSizesWhateverTheSelection) {
    static const struct {
        const char *name;
        uint32_t options;
        bool portSelected;
        // -1 is a mark of this table and not a value the decoder returns: it asks for quiet to be
        // set and for a result of 0. The options are those of the first case, so quiet alone makes
        // the difference.
        int result;
    } cases[] = {
        {"selected", SEL_COMMANDS, true, 1},
        {"port filtered out", SEL_COMMANDS, false, 0},
        {"commands not selected", SEL_DATA, true, 0},
        {"quiet", SEL_COMMANDS, true, -1},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        settings.option = c.options;
        settings.portSelect[4] = c.portSelected ? 1 : 0;
        runConnection.state.port[4].open = 1;
        if (c.result < 0)
            quiet = 1;
        EXPECT_EQ(decode(server, hexBytes("b4 15 02 00 04 00")), c.result < 0 ? 0 : c.result)
            << c.name;
        EXPECT_EQ(runConnection.state.port[4].rsize, 512) << c.name;
        EXPECT_EQ(runConnection.state.port[4].tsize, 1024) << c.name;
    }
}

// Codes 0a, 0b and 16 to 19 (hex) may concern a port that is not open, so they pass in silence;
// the others must report port 6, which is closed after the reset. The reset also leaves verify on,
// which the reports need.
TEST_F(CommandTest, PortCheckSkipsTheCodesThatNameNoOpenPort) {
    static const struct {
        const char *packet;
        bool checked;
    } cases[] = {
        {"b6 0a 00", false},
        {"b6 0b 00 01 00 06", false},
        {"b6 16", false},
        {"b6 17 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
         " 00 00 00 00 00 00 00 00 00 00 00 00 00",
         false},
        {"b6 18 00", false},
        {"b6 19 00 00", false},
        {"b6 0c 00", true},
        {"b6 0d 00", true},
        {"b6 0e", true},
        {"b6 0f 00 00 00 00", true},
        {"b6 10", true},
        {"b6 11 00 00 00", true},
        {"b6 12 00 00 00 00", true},
        {"b6 13 00 00 00 00 00 00 00 00 00 00 00 00", true},
        {"b6 14", true},
        {"b6 15 00 10 00 10", true},
        {"b6 28 00 10 00 00 00 00 00 00 00 00", true},
        {"b6 2a 00 00 00", true},
        {"b6 2b 00 00", true},
        {"b6 2c 00 00 00", true},
        {"b6 2d 00 00 00 00", true},
        {"b6 2e 00 00 00 00 00", true},
        {"b6 2f 00 00 00 00", true},
        {"b6 30 00 00 00 00", true},
        {"b6 3c 00", true},
        {"b6 3d 00 00", true},
        {"b6 3e 00", true},
        {"b6 3f 00", true},
        {"b6 40 00", true},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        settings.option = SEL_COMMANDS;
        StderrCapture err;
        // The result is ignored because the check does not depend on selection: the Synchronize
        // packets are not selected by SEL_COMMANDS, yet they must report the closed port.
        decode(client, hexBytes(c.packet));
        const char *expected = c.checked ? "qvtrace: Reference to closed port 6\n" : "";
        EXPECT_EQ(err.text(), expected) << c.packet;
    }
}

// SEL_SYNC and SEL_COMMANDS do not overlap: each selects its own codes and leaves out those of the
// other, and the data bits select no command.
TEST_F(CommandTest, SelectionBits) {
    static const struct {
        const char *name;
        uint32_t options;
        const char *packet;
        int result;
    } cases[] = {
        {"sync request with SEL_SYNC", SEL_SYNC, "b1 0c 01", 1},
        {"sync response with SEL_SYNC", SEL_SYNC, "b1 0d 01", 1},
        {"status request with SEL_SYNC only", SEL_SYNC, "b1 10", 0},
        {"open request with SEL_SYNC only", SEL_SYNC, "b1 0a 00", 0},
        {"sync request with SEL_COMMANDS only", SEL_COMMANDS, "b1 0c 01", 0},
        {"status request with SEL_COMMANDS", SEL_COMMANDS, "b1 10", 1},
        {"status request with the data bits", SEL_DATA | SEL_READ | SEL_WRITE, "b1 10", 0},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = c.options;
        runConnection.state.port[1].open = 1;
        EXPECT_EQ(decode(client, hexBytes(c.packet)), c.result) << c.name;
        if (c.result == 0) {
            // A packet that is not selected must not leave even its header line. The text of
            // selected ones is covered by PrintedLinesOfEveryCode.
            EXPECT_EQ(print.text(), "") << c.name;
        }
    }
}

// There is no PrintCapture here, so decoding has to cope without a print stream and still return
// 1: the result tells of selection, not of output.
TEST_F(CommandTest, SelectedWithoutPrintStream) {
    settings.option = SEL_COMMANDS;
    runConnection.state.port[1].open = 1;
    EXPECT_EQ(decode(client, hexBytes("b1 10")), 1);
}

}  // namespace
