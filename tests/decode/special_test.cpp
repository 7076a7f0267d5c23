// Special and event packets: lengths reported to the framing, module selects, ID, KME,
// debug and reset packets, and events.
#include "decode/special.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "support/decoder_state.h"
#include "support/harness.h"

namespace {

// SetUp runs once for each TEST_F, not for each row of a table. Tests that loop over cases
// therefore call resetDecoderState again themselves, so that a module base or an option from one
// row can't leak into the next.
class SpecialTest : public ::testing::Test {
   protected:
    void SetUp() override { resetDecoderState(); }
};

// What one decodeSpecial call gave back. result is 1 for a packet that was decoded and selected,
// else 0. length tells the zero cases apart: -1 for a refused packet, more than the bytes given
// for an incomplete one, and the packet's own length for one that was merely not selected.
struct SpecialResult {
    int result;
    int length;
};

// Decodes a copy of exactly the available bytes, so that a read past them shows.
SpecialResult decodeAvailable(HostState *stream, const Bytes &bytes, size_t available) {
    // available must not exceed bytes.size(), or the range would run past the end of the source.
    Bytes held(bytes.begin(), bytes.begin() + static_cast<long>(available));
    // length works both ways: it goes in as the number of bytes in hand and comes back as the
    // decoder's answer.
    int length = static_cast<int>(available);
    int result = decodeSpecial(stream, held.data(), &length);
    return {result, length};
}

// Builds a whole KME packet of 140 bytes: 10 bytes of head, 2 of size and 128 of data. The total
// is the same whatever size says, so a test can announce 5 or 300 bytes without changing the
// packet's length.
Bytes kmePacket(int type, int size) {
    Bytes p = hexBytes("fd 02 00 01 03 00 00 12 34 56");
    // Byte 2 is only a placeholder here. It prints as reqType, and the last three bytes, 12 34 56,
    // print as the address.
    p[2] = static_cast<unsigned char>(type);
    // The size goes high byte first: 300 becomes 01 2c.
    p.push_back(static_cast<unsigned char>(size >> 8));
    p.push_back(static_cast<unsigned char>(size & 0xff));
    // The pattern stays within printable characters, 0x20 to 0x79, and starts again at i = 90.
    // That is why the sixth dump line goes from 79 back to 20.
    for (int i = 0; i < 128; i++)
        p.push_back(static_cast<unsigned char>(0x20 + i % 90));
    return p;
}

// Pads the head with 'A' up to total bytes, so a 4-byte head and a total of 1000 give 996 filler
// bytes. A total below the head's own length would cut the head instead.
Bytes sized(const char *head, size_t total) {
    Bytes p = hexBytes(head);
    p.resize(total, 0x41);
    return p;
}

// A module covers 16 ports. The short forms carry its number in the first byte, so 0xF3 gives 3 *
// 16 = 48 and 0xF7 gives 112. 0xF8 takes it from the next byte: 0x3F gives 63 * 16 = 1008, the
// last one accepted, and 0x40 would start at 1024 and is refused.
TEST_F(SpecialTest, ModuleSelect) {
    static const struct {
        const char *name;
        bool isClient;
        const char *packet;
        size_t available;
        uint32_t options;
        // A base other than 0 lets the refused and waiting cases show that the old module stays in
        // force: they start at 32 and must still be at 32 afterwards.
        int startBase;
        // Zero has three causes in this table: the option is off, the module is refused, or a byte
        // is still to come. Only the first of them moves the module base, so result must be read
        // together with length and moduleBase.
        int result;
        int length;
        int moduleBase;
        const char *line;
        // Refusals go to stderr and not to the printed trace. The port named is the second byte
        // times 16, so 0xFF gives 4080.
        const char *err;
    } cases[] = {
        {.name = "0xF3 selected",
         .isClient = true,
         .packet = "f3",
         .available = 1,
         .options = SEL_MODULE,
         .startBase = 0,
         .result = 1,
         .length = 1,
         .moduleBase = 48,
         .line = "Client Module select range 48 - 63\n",
         .err = ""},
        {.name = "0xF3 not selected still moves the module",
         .isClient = true,
         .packet = "f3",
         .available = 1,
         .options = SEL_GLOBAL,
         .startBase = 0,
         .result = 0,
         .length = 1,
         .moduleBase = 48,
         .line = "",
         .err = ""},
        {.name = "0xF0 back to module 0",
         .isClient = false,
         .packet = "f0",
         .available = 1,
         .options = SEL_MODULE,
         .startBase = 48,
         .result = 1,
         .length = 1,
         .moduleBase = 0,
         .line = "Server Module select range 0 - 15\n",
         .err = ""},
        {.name = "0xF7, the last short form",
         .isClient = false,
         .packet = "f7",
         .available = 1,
         .options = SEL_MODULE,
         .startBase = 0,
         .result = 1,
         .length = 1,
         .moduleBase = 112,
         .line = "Server Module select range 112 - 127\n",
         .err = ""},
        {.name = "0xF8 0x3F",
         .isClient = false,
         .packet = "f8 3f",
         .available = 2,
         .options = SEL_MODULE,
         .startBase = 0,
         .result = 1,
         .length = 2,
         .moduleBase = 1008,
         .line = "Server Module select range 1008 - 1023\n",
         .err = ""},
        {.name = "0xF8 0x03",
         .isClient = true,
         .packet = "f8 03",
         .available = 2,
         .options = SEL_MODULE,
         .startBase = 0,
         .result = 1,
         .length = 2,
         .moduleBase = 48,
         .line = "Client Module select range 48 - 63\n",
         .err = ""},
        {.name = "0xF8 0x40 is refused",
         .isClient = false,
         .packet = "f8 40",
         .available = 2,
         .options = SEL_MODULE,
         .startBase = 32,
         .result = 0,
         .length = -1,
         .moduleBase = 32,
         .line = "",
         .err = "qvtrace: Server Module select above port 1024\n"},
        {.name = "0xF8 0xFF is refused",
         .isClient = true,
         .packet = "f8 ff",
         .available = 2,
         .options = SEL_MODULE,
         .startBase = 32,
         .result = 0,
         .length = -1,
         .moduleBase = 32,
         .line = "",
         .err = "qvtrace: Client Module select above port 4080\n"},
        {.name = "0xF8 alone waits",
         .isClient = true,
         .packet = "f8",
         .available = 1,
         .options = SEL_MODULE,
         .startBase = 32,
         .result = 0,
         .length = 2,
         .moduleBase = 32,
         .line = "",
         .err = ""},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = c.options;
        HostState *stream = c.isClient ? client : server;
        stream->decoding->moduleBase = c.startBase;
        // Capturing starts after the setup, so the text compared below comes from the decode call
        // alone.
        StderrCapture err;
        SpecialResult r = decodeAvailable(stream, hexBytes(c.packet), c.available);
        EXPECT_EQ(err.text(), c.err) << c.name;
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.length, c.length) << c.name;
        EXPECT_EQ(stream->decoding->moduleBase, c.moduleBase) << c.name;
        // Each direction has its own module base. Only the stream under test was given startBase,
        // so its peer must still hold the 0 left by the reset.
        EXPECT_EQ(stream->peer->decoding->moduleBase, 0)
            << c.name << ": the other stream keeps its module";
        EXPECT_EQ(print.text(), c.line) << c.name;
    }
}

// Being quiet turns the result to 0 even with SEL_MODULE set, but the module must still move, here
// to 5 * 16 = 80. If it did not, the ports of later packets on this stream would be computed from
// the wrong base.
TEST_F(SpecialTest, ModuleSelectWhileQuiet) {
    settings.option = SEL_MODULE;
    quiet = 1;
    SpecialResult r = decodeAvailable(client, hexBytes("f5"), 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(client->decoding->moduleBase, 80);
}

// Fields appear only when the announced length covers them. An ID Response of type Product prints
// its first four fields at length 10 but no versions; at length 12 the versions appear with an
// empty description. Type Capability needs all 12 bytes and at 11 prints its heading alone.
TEST_F(SpecialTest, PrintedPackets) {
    static const struct {
        const char *name;
        bool isClient;
        // Held as Bytes rather than hex text because some packets are built by concat, sized or
        // kmePacket. Each one is complete, which is why the loop can expect the packet's own size
        // as the length.
        Bytes packet;
        uint32_t options;
        // The exact text, tabs and spacing included. Capabilities are hex with at least four
        // digits: 00 01 00 ff prints as 100ff and 00 00 00 1f as 001f. An ID type without a name
        // prints as its number between stars.
        const char *expected;
    } cases[] = {
        {.name = "ID Request",
         .isClient = true,
         .packet = hexBytes("fb 01"),
         .options = SEL_GLOBAL,
         .expected = "Client ID Request  type=Product\n"},
        {.name = "ID Request of an unknown type",
         .isClient = true,
         .packet = hexBytes("fb 07"),
         .options = SEL_GLOBAL,
         .expected = "Client ID Request  type=*7*\n"},
        {.name = "ID Response, Echo",
         .isClient = false,
         .packet = hexBytes("fc 00 00 06 12 34"),
         .options = SEL_GLOBAL,
         .expected = "Server ID Response  type=Echo\n"},
        {.name = "ID Response, Product",
         .isClient = false,
         .packet = concat({hexBytes("fc 01 00 14 05 06 07 08 02 01 03 04"), textBytes("Unit-One")}),
         .options = SEL_GLOBAL,
         .expected = "Server ID Response  type=Product\n"
                     "\tvendor=5   product=6   hardware=7   opsys=8\n"
                     "\thardVersion=2.1   softVersion=3.4\n\tdescription=Unit-One\n"},
        {.name = "ID Response, Product description ends at a zero byte",
         .isClient = false,
         .packet = hexBytes("fc 01 00 11 00 00 00 00 00 00 00 00 41 62 00 63 64"),
         .options = SEL_GLOBAL,
         .expected = "Server ID Response  type=Product\n"
                     "\tvendor=0   product=0   hardware=0   opsys=0\n"
                     "\thardVersion=0.0   softVersion=0.0\n\tdescription=Ab\n"},
        {.name = "ID Response, Product description with control bytes is escaped",
         .isClient = false,
         .packet = hexBytes("fc 01 00 13 00 00 00 00 00 00 00 00 1b 5b 32 4a 5c 0a 7f"),
         .options = SEL_GLOBAL,
         .expected = "Server ID Response  type=Product\n"
                     "\tvendor=0   product=0   hardware=0   opsys=0\n"
                     "\thardVersion=0.0   softVersion=0.0\n\tdescription=\\1b[2J\\\\\\0a\\7f\n"},
        {.name = "ID Response, Product without description",
         .isClient = false,
         .packet = hexBytes("fc 01 00 0c ff 00 01 02 0a 0b 0c 0d"),
         .options = SEL_GLOBAL,
         .expected = "Server ID Response  type=Product\n"
                     "\tvendor=255   product=0   hardware=1   opsys=2\n"
                     "\thardVersion=10.11   softVersion=12.13\n\tdescription=\n"},
        {.name = "ID Response, Product with only the first four fields",
         .isClient = false,
         .packet = hexBytes("fc 01 00 0a 05 06 07 08 02 01"),
         .options = SEL_GLOBAL,
         .expected =
             "Server ID Response  type=Product\n\tvendor=5   product=6   hardware=7   opsys=8\n"},
        {.name = "ID Response, Product with no fields",
         .isClient = false,
         .packet = hexBytes("fc 01 00 04"),
         .options = SEL_GLOBAL,
         .expected = "Server ID Response  type=Product\n"},
        {.name = "ID Response, Capability",
         .isClient = false,
         .packet = hexBytes("fc 02 00 0c 00 40 00 04 00 01 00 ff"),
         .options = SEL_GLOBAL,
         .expected =
             "Server ID Response  type=Capability\n\tports=64   groups=4   capabilities=100ff\n"},
        {.name = "ID Response, Capability with a small vector",
         .isClient = false,
         .packet = hexBytes("fc 02 00 0c 01 00 00 01 00 00 00 1f"),
         .options = SEL_GLOBAL,
         .expected =
             "Server ID Response  type=Capability\n\tports=256   groups=1   capabilities=001f\n"},
        {.name = "ID Response, Capability too short for its fields",
         .isClient = false,
         .packet = hexBytes("fc 02 00 0b 00 40 00 04 00 01 00"),
         .options = SEL_GLOBAL,
         .expected = "Server ID Response  type=Capability\n"},
        {.name = "ID Response of length 1000",
         .isClient = false,
         .packet = sized("fc 00 03 e8", 1000),
         .options = SEL_GLOBAL,
         .expected = "Server ID Response  type=Echo\n"},
        {.name = "server KME write response: no dump",
         .isClient = false,
         .packet = kmePacket(2, 16),
         .options = SEL_KME,
         .expected = "Server KME packet\n\tmodule=2   reqType=2 (write)   board=1   conc=3\n"
                     "\taddr=123456   size=16\n"},
        {.name = "client KME read request: no dump",
         .isClient = true,
         .packet = kmePacket(1, 16),
         .options = SEL_KME,
         .expected = "Client KME packet\n\tmodule=2   reqType=1 (read)   board=1   conc=3\n"
                     "\taddr=123456   size=16\n"},
        {.name = "KME of an undefined type: no dump",
         .isClient = true,
         .packet = kmePacket(9, 16),
         .options = SEL_KME,
         .expected = "Client KME packet\n\tmodule=2   reqType=9 (undef)   board=1   conc=3\n"
                     "\taddr=123456   size=16\n"},
        {.name = "debug packet",
         .isClient = true,
         .packet = hexBytes("fe 00 00 03 61 62 63"),
         .options = SEL_KME,
         .expected = "Client Debug packet\n"},
        {.name = "reset packet with an empty reason",
         .isClient = false,
         .packet = hexBytes("ff 00"),
         .options = SEL_GLOBAL,
         .expected = "Server Reset Packet\n\treason=\n"},
        {.name = "reset packet with a plain reason",
         .isClient = false,
         .packet = concat({hexBytes("ff 04"), textBytes("idle")}),
         .options = SEL_GLOBAL,
         .expected = "Server Reset Packet\n\treason=idle\n"},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = c.options;
        // The whole packet is in hand here; cut packets are left to LengthsAndDecodeErrors and
        // CutAtEveryByte.
        SpecialResult r = decodeAvailable(c.isClient ? client : server, c.packet, c.packet.size());
        EXPECT_EQ(r.result, 1) << c.name;
        EXPECT_EQ(r.length, static_cast<int>(c.packet.size())) << c.name;
        EXPECT_EQ(print.text(), c.expected) << c.name;
    }
}

// The data area of kmePacket as hex dump lines of 16 bytes.
const char *const KME_LINES[8] = {
    "\t20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f     !\"#$%&'()*+,-./\n",
    "\t30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f    0123456789:;<=>?\n",
    "\t40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f    @ABCDEFGHIJKLMNO\n",
    "\t50 51 52 53 54 55 56 57 58 59 5a 5b 5c 5d 5e 5f    PQRSTUVWXYZ[\\]^_\n",
    "\t60 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f    `abcdefghijklmno\n",
    "\t70 71 72 73 74 75 76 77 78 79 20 21 22 23 24 25    pqrstuvwxy !\"#$%\n",
    "\t26 27 28 29 2a 2b 2c 2d 2e 2f 30 31 32 33 34 35    &'()*+,-./012345\n",
    "\t36 37 38 39 3a 3b 3c 3d 3e 3f 40 41 42 43 44 45    6789:;<=>?@ABCDE\n",
};

// Data is dumped only in the direction that carries it: write, exec and reboot requests from the
// client, read and exec responses from the server. PrintedPackets holds the opposite cases, where
// the same 128 bytes are present but must not be shown.
TEST_F(SpecialTest, KmeDataDumps) {
    // The first operand has to be a std::string, since two plain character pointers can't be
    // added.
    const std::string all = std::string(KME_LINES[0]) + KME_LINES[1] + KME_LINES[2] + KME_LINES[3] +
                            KME_LINES[4] + KME_LINES[5] + KME_LINES[6] + KME_LINES[7];
    const struct {
        const char *name;
        bool isClient;
        int type;
        // The size announced in the packet, which decides how much is dumped, up to the 128 bytes
        // of the data area. 40 gives two full lines and one of 8 bytes, while 300 gives eight full
        // lines although the heading still says size=300.
        int size;
        const char *head;
        // A short last line is padded so that its text column lines up with that of a full line.
        // The runs of spaces in these strings are therefore part of what is checked.
        std::string dump;
    } cases[] = {
        {.name = "client write request",
         .isClient = true,
         .type = 2,
         .size = 16,
         .head = "Client KME packet\n\tmodule=2   reqType=2 (write)   board=1   conc=3\n"
                 "\taddr=123456   size=16\n",
         .dump = KME_LINES[0]},
        {.name = "client exec request",
         .isClient = true,
         .type = 3,
         .size = 5,
         .head = "Client KME packet\n\tmodule=2   reqType=3 (exec)   board=1   conc=3\n"
                 "\taddr=123456   size=5\n",
         .dump = "\t20 21 22 23 24                                      !\"#$\n"},
        {.name = "client reboot request",
         .isClient = true,
         .type = 4,
         .size = 1,
         .head = "Client KME packet\n\tmodule=2   reqType=4 (unit reboot)   board=1   conc=3\n"
                 "\taddr=123456   size=1\n",
         .dump = "\t20                                                  \n"},
        {.name = "server read response",
         .isClient = false,
         .type = 1,
         .size = 40,
         .head = "Server KME packet\n\tmodule=2   reqType=1 (read)   board=1   conc=3\n"
                 "\taddr=123456   size=40\n",
         .dump = std::string(KME_LINES[0]) + KME_LINES[1] +
                 "\t40 41 42 43 44 45 46 47                            @ABCDEFG\n"},
        {.name = "server exec response",
         .isClient = false,
         .type = 3,
         .size = 2,
         .head = "Server KME packet\n\tmodule=2   reqType=3 (exec)   board=1   conc=3\n"
                 "\taddr=123456   size=2\n",
         .dump = "\t20 21                                               !\n"},
        {.name = "size 300 dumps the 128 bytes of the data area",
         .isClient = true,
         .type = 2,
         .size = 300,
         .head = "Client KME packet\n\tmodule=2   reqType=2 (write)   board=1   conc=3\n"
                 "\taddr=123456   size=300\n",
         .dump = all},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        // SHOW_HEX is left out on purpose of the check: KME data is dumped with SEL_KME alone,
        // unlike the data of a debug packet.
        settings.option = SEL_KME;
        Bytes packet = kmePacket(c.type, c.size);
        SpecialResult r = decodeAvailable(c.isClient ? client : server, packet, packet.size());
        EXPECT_EQ(r.result, 1) << c.name;
        EXPECT_EQ(print.text(), c.head + c.dump) << c.name;
    }
}

// The same kind of packet prints only its heading in PrintedPackets, where SHOW_HEX is off. With
// it on, the 3 bytes announced by the count follow as one dump line.
TEST_F(SpecialTest, DebugDataWithHex) {
    PrintCapture print;
    settings.option = SEL_KME | SHOW_HEX;
    // The second byte, 09, shows up nowhere in the expected output; the count is in the two bytes
    // after it.
    Bytes packet = hexBytes("fe 09 00 03 61 62 63");
    SpecialResult r = decodeAvailable(client, packet, packet.size());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(print.text(),
              "Client Debug packet\n"
              "\t61 62 63                                           abc\n");
}

// Each reason byte is checked for what it turns into: 41 and 42 stay as letters, 5c becomes two
// backslashes, and 0a and 7f become a backslash and two hex digits. The literal below doubles
// every backslash once more for C++, so six of them stand for three printed ones.
TEST_F(SpecialTest, ResetReasonIsEscaped) {
    PrintCapture print;
    settings.option = SEL_GLOBAL;
    Bytes packet = hexBytes("ff 05 41 5c 0a 42 7f");
    SpecialResult r = decodeAvailable(server, packet, packet.size());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(print.text(), "Server Reset Packet\n\treason=A\\\\\\0aB\\7f\n");
}

// Each case returns 0, so the length alone tells waiting from failure. Waiting can take two steps:
// a debug packet asks for 4 bytes to learn its count, and with a count of 3 then asks for 4 + 3 =
// 7. A length that breaks the rules gives -1 even when all the announced bytes are in hand.
TEST_F(SpecialTest, LengthsAndDecodeErrors) {
    static const struct {
        const char *name;
        Bytes packet;
        // May be less than the packet's size. The case of debug count 200 passes only the 4 head
        // bytes, enough to accept the count and ask for 204.
        size_t available;
        // The ID Response counts its own head, so 1000 means 1000 bytes and anything below 4 is an
        // error. The debug and reset counts leave the head out, so a reset of 5 needs 2 + 5 = 7.
        int length;
    } cases[] = {
        {"0xF9", hexBytes("f9 00 00 00"), 4, -1},
        {"0xFA", hexBytes("fa"), 1, -1},
        {"ID Request waits for its type", hexBytes("fb"), 1, 2},
        {"ID Response waits for its length", hexBytes("fc 01 00"), 3, 4},
        {"ID Response waits for its body", sized("fc 00 03 e8", 1000), 500, 1000},
        {"ID Response of length 1001", sized("fc 00 03 e9", 1001), 1001, -1},
        {"ID Response of length 3", hexBytes("fc 00 00 03"), 4, -1},
        {"ID Response of length 0", hexBytes("fc 00 00 00"), 4, -1},
        {"KME waits for its 140th byte", kmePacket(2, 16), 139, 140},
        {"debug waits for its count", hexBytes("fe 00 00"), 3, 4},
        {"debug waits for its data", hexBytes("fe 00 00 03 61"), 5, 7},
        {"debug count 200 is accepted", sized("fe 00 00 c8", 204), 4, 204},
        {"debug count 201", sized("fe 00 00 c9", 205), 205, -1},
        {"reset waits for its length", hexBytes("ff"), 1, 2},
        {"reset waits for its reason", hexBytes("ff 05 41 42"), 4, 7},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        // With every selection on, a result of 0 can't be blamed on a packet kind that was not
        // selected.
        settings.option = SEL_ALL_BITS;
        SpecialResult r = decodeAvailable(client, c.packet, c.available);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.length, c.length) << c.name;
        EXPECT_EQ(print.text(), "") << c.name;
    }
}

// The counterpart of the 4-byte case in LengthsAndDecodeErrors: with all 204 bytes in hand the
// largest accepted count must be decoded, not just asked for.
TEST_F(SpecialTest, DebugCount200IsDecoded) {
    settings.option = SEL_KME;
    Bytes packet = sized("fe 00 00 c8", 204);
    SpecialResult r = decodeAvailable(server, packet, packet.size());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.length, 204);
}

// Every packet cut at every byte: an incomplete one asks for more than it was given and
// prints nothing; the whole one reports its own length.
TEST_F(SpecialTest, CutAtEveryByte) {
    const Bytes packets[] = {
        hexBytes("f8 21"),
        hexBytes("fb 02"),
        concat({hexBytes("fc 01 00 14 05 06 07 08 02 01 03 04"), textBytes("Unit-One")}),
        hexBytes("fc 02 00 0c 00 40 00 04 00 01 00 ff"),
        kmePacket(2, 300),
        hexBytes("fe 00 00 03 61 62 63"),
        hexBytes("ff 03 61 62 63"),
    };
    for (const Bytes &packet : packets) {
        // Cuts start at 1 because the first byte is what tells the packet's kind, and end one
        // short of the whole packet, which is decoded separately below.
        for (size_t cut = 1; cut < packet.size(); cut++) {
            resetDecoderState();
            PrintCapture print;
            // SHOW_HEX is on as well, so that a dump begun too early would also land in the
            // captured text.
            settings.option = SEL_ALL_BITS | SHOW_HEX;
            SpecialResult r = decodeAvailable(client, packet, cut);
            EXPECT_EQ(r.result, 0) << "first byte " << int(packet[0]) << " cut at " << cut;
            // Asking for no more than was given would not show that the packet is incomplete. The
            // ID Response of 0x14 = 20 bytes asks for 4 while its length is cut off, and for 20
            // once that is known.
            EXPECT_GT(r.length, static_cast<int>(cut))
                << "first byte " << int(packet[0]) << " cut at " << cut;
            // Asking for more than the packet holds would make it wait for bytes that belong to
            // the next one.
            EXPECT_LE(r.length, static_cast<int>(packet.size()));
            EXPECT_EQ(print.text(), "");
            // This matters for "f8 21": its first byte alone must not move the module, which the
            // whole packet would set to 0x21 * 16 = 528.
            EXPECT_EQ(client->decoding->moduleBase, 0);
        }
        // The last cut's capture has gone out of scope, so the whole packet is decoded from a
        // fresh state and without one.
        resetDecoderState();
        settings.option = SEL_ALL_BITS;
        SpecialResult r = decodeAvailable(client, packet, packet.size());
        EXPECT_EQ(r.result, 1) << "first byte " << int(packet[0]);
        EXPECT_EQ(r.length, static_cast<int>(packet.size())) << "first byte " << int(packet[0]);
    }
}

// All but the last case start from every selection bit and take away just one, so a result of 0
// shows that this bit governs the packet. ID and reset packets share SEL_GLOBAL; KME and debug
// packets share SEL_KME.
TEST_F(SpecialTest, SelectionAndFilters) {
    static const struct {
        const char *name;
        Bytes packet;
        uint32_t options;
        int result;
    } cases[] = {
        {"module select without SEL_MODULE", hexBytes("f1"), SEL_ALL_BITS & ~SEL_MODULE, 0},
        {"ID Request without SEL_GLOBAL", hexBytes("fb 00"), SEL_ALL_BITS & ~SEL_GLOBAL, 0},
        {"ID Response without SEL_GLOBAL", hexBytes("fc 00 00 04"), SEL_ALL_BITS & ~SEL_GLOBAL, 0},
        {"KME without SEL_KME", kmePacket(2, 16), SEL_ALL_BITS & ~SEL_KME, 0},
        {"debug without SEL_KME", hexBytes("fe 00 00 00"), SEL_ALL_BITS & ~SEL_KME, 0},
        {"reset without SEL_GLOBAL", hexBytes("ff 00"), SEL_ALL_BITS & ~SEL_GLOBAL, 0},
        {"reset with SEL_GLOBAL", hexBytes("ff 00"), SEL_GLOBAL, 1},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = c.options;
        SpecialResult r = decodeAvailable(client, c.packet, c.packet.size());
        EXPECT_EQ(r.result, c.result) << c.name;
        // The length must be right even for a packet that isn't selected, as it still has to be
        // stepped over to reach the next one.
        EXPECT_EQ(r.length, static_cast<int>(c.packet.size())) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(print.text(), "") << c.name;
        }
    }
    // Special packets name no port: -P does not filter them, -N does.
    resetDecoderState();
    settings.option = SEL_GLOBAL;
    memset(settings.portSelect, 0, sizeof settings.portSelect);
    EXPECT_EQ(decodeAvailable(client, hexBytes("ff 00"), 2).result, 1);
    // There is no reset between the two calls, and the bytes are the same. The change from 1 to 0
    // therefore comes from the packet range alone, which needs both the entry and the count to be
    // set.
    settings.packetRange[0] = {4, 4};
    settings.packetRangeCount = 1;
    EXPECT_EQ(decodeAvailable(client, hexBytes("ff 00"), 2).result, 0);
}

// No PrintCapture is made here, unlike in the other table tests. The result must still be 1,
// because it tells whether the packet was selected and not whether anything was written.
TEST_F(SpecialTest, SelectedWithoutPrintStream) {
    const Bytes packets[] = {
        hexBytes("f2"),
        hexBytes("fb 00"),
        hexBytes("fc 02 00 0c 00 40 00 04 00 01 00 ff"),
        kmePacket(2, 16),
        hexBytes("fe 00 00 01 00"),
        hexBytes("ff 01 41"),
    };
    for (const Bytes &packet : packets) {
        resetDecoderState();
        // SHOW_HEX sends the debug packet, which has one data byte, through its dump as well.
        settings.option = SEL_ALL_BITS | SHOW_HEX;
        SpecialResult r = decodeAvailable(server, packet, packet.size());
        EXPECT_EQ(r.result, 1) << "first byte " << int(packet[0]);
    }
}

// The port is the module base plus the low four bits of the first byte: c3 with base 16 is port
// 19. The second byte is mstat and the last two are estat, high byte first. Bits without a name
// print in hex, so 0c gives c and 10 00 gives 1000, and an empty set prints as 0.
TEST_F(SpecialTest, EventPackets) {
    constexpr uint32_t ALL_BUT_EVENTS = SEL_ALL_BITS & ~SEL_EVENTS;
    static const struct {
        const char *name;
        bool isClient;
        // This is the module base itself, not a module number, so 16 means the second group of
        // ports.
        int module;
        const char *packet;
        bool open;
        bool portSelected;
        uint32_t options;
        // An event on a closed port is reported but still selected and printed, so the result
        // stays 1. With the port outside the selection the result is 0, yet the message about the
        // closed port still appears.
        int result;
        const char *line;
        const char *err;
    } cases[] = {
        {.name = "event on an open port",
         .isClient = true,
         .module = 0,
         .packet = "c3 91 02 01",
         .open = true,
         .portSelected = true,
         .options = SEL_EVENTS,
         .result = 1,
         .line = "Client(3) Event   mstat=DTR|CTS|DCD  estat=OPU|RXB\n",
         .err = ""},
        {.name = "event with nothing set",
         .isClient = false,
         .module = 16,
         .packet = "c3 00 00 00",
         .open = true,
         .portSelected = true,
         .options = SEL_EVENTS,
         .result = 1,
         .line = "Server(19) Event   mstat=0  estat=0\n",
         .err = ""},
        {.name = "event on a closed port",
         .isClient = false,
         .module = 0,
         .packet = "c3 0c 10 00",
         .open = false,
         .portSelected = true,
         .options = SEL_EVENTS,
         .result = 1,
         .line = "Server(3) Event   mstat=c  estat=1000\n",
         .err = "qvtrace: Reference to closed port 3\n"},
        {.name = "event outside -P is checked but not selected",
         .isClient = true,
         .module = 0,
         .packet = "c3 91 02 01",
         .open = false,
         .portSelected = false,
         .options = SEL_EVENTS,
         .result = 0,
         .line = "",
         .err = "qvtrace: Reference to closed port 3\n"},
        {.name = "no SEL_EVENTS",
         .isClient = true,
         .module = 0,
         .packet = "c3 91 02 01",
         .open = true,
         .portSelected = true,
         .options = ALL_BUT_EVENTS,
         .result = 0,
         .line = "",
         .err = ""},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        PrintCapture print;
        settings.option = c.options;
        HostState *stream = c.isClient ? client : server;
        stream->decoding->moduleBase = c.module;
        // The 3 is the low digit of the first byte, which is c3 in each case. A new case with
        // another first byte needs this number changed too, or the wrong port is opened and
        // selected.
        int n = c.module + 3;
        runConnection.state.port[n].open = c.open ? 1 : 0;
        settings.portSelect[n] = c.portSelected ? 1 : 0;
        StderrCapture err;
        Bytes packet = hexBytes(c.packet);
        // decodeEvent is given no length, so the caller must have all 4 bytes of the event in hand
        // before calling it.
        EXPECT_EQ(decodeEvent(stream, packet.data()), c.result) << c.name;
        EXPECT_EQ(err.text(), c.err) << c.name;
        EXPECT_EQ(print.text(), c.line) << c.name;
    }
}

}  // namespace
