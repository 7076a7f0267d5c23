// The JSON output of -j: the escape of network bytes, one scenario per packet family with
// the text form of the same packets beside it, messages, chunks, progress reports, the
// options that add members, and the print stream's selection and destination. Every line
// produced is parsed by jq and by Python's json module.
#include "display/json_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/json_lines.h"

namespace {

using namespace std::string_literals;

TEST(JsonOutput, EscapeGivesEachByteTheCharacterOfTheSameValue) {
    // The table sits on the edges of the rules: control bytes with a short escape beside those
    // without (0x08 and 0x01), the last control byte and the space (0x1f, 0x20), the quote and
    // backslash, the slash that stays bare, and 0x7e beside 0x7f, from where escapes begin again.
    // Hex digits are expected in lower case.
    static const struct {
        unsigned char byte;
        const char *json;
    } cases[] = {
        {0x00, "\\u0000"}, {0x01, "\\u0001"}, {0x08, "\\b"},     {0x09, "\\t"},
        {0x0a, "\\n"},     {0x0c, "\\f"},     {0x0d, "\\r"},     {0x1b, "\\u001b"},
        {0x1f, "\\u001f"}, {0x20, " "},       {0x22, "\\\""},    {0x2f, "/"},
        {0x41, "A"},       {0x5c, "\\\\"},    {0x7e, "~"},       {0x7f, "\\u007f"},
        {0x80, "\\u0080"}, {0xc3, "\\u00c3"}, {0xe9, "\\u00e9"}, {0xff, "\\u00ff"},
    };
    for (const auto &c : cases) {
        char text[8] = {};
        int length = jsonEscape(c.byte, text);
        // The string is built from the returned length, so a wrong length fails even when the
        // characters are right. The cast to int makes a failure show the byte as a number and not
        // as a raw character.
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.json) << "byte " << int(c.byte);
    }
}

// The JSON string is left open after the point: each expectation adds three digits of milliseconds
// and the closing quote, as in 150Z" for clock 150. It therefore fits only fixtures that start at
// START with no milliseconds and whose clocks stay below 1000. Being a std::string, it also lets
// the literals around it be joined with +. It must stay above HEADER_STATUS and FAMILIES, which
// are built from it during start-up in the order of their definitions.
const std::string T0 = "\"time\":\"2001-09-09T01:46:40.";  // the START of the fixtures
const std::string HEADER_STATUS = "{\"kind\":\"status\"," + T0 +
                                  "000Z\",\"clock\":0,\"offset\":0,"
                                  "\"text\":\"Valid File Header - Sun Sep  9 01:46:40 2001\"}\n";

// The fields of the text form that show their value bare, without "name=".
bool bareInText(const std::string &name) {
    // In the text these stand as "range 16 - 31" (low and high), "reqType=1 (read)" (request) and
    // "brate=16  (115200.00)" (baud), so a search for "name=" would fail on them.
    return name == "low" || name == "high" || name == "request" || name == "baud";
}

// Each packet object names the packet of the text at the same place: its type is in the
// packet's header line and every field name stands in its lines as "name=", in the same
// order.
void expectFieldsOfTheText(const std::string &text, const std::string &json,
                           const std::string &name) {
    // Each packet object is reduced to its type, a bar and its field names, for example "Open
    // Response|openType responseCode openPort". keys_unsorted keeps the order in which the members
    // were written; keys would sort them and the check of the order would mean nothing. An object
    // with empty fields leaves nothing after the bar.
    std::string listed =
        jq("select(.kind == \"packet\") | [.type, (.fields | keys_unsorted | join(\" \"))] | "
           "join(\"|\")",
           json);
    std::stringstream packets(listed);
    std::string entry;
    // Where the search for the next packet header begins. It only moves forward, which is what
    // ties the order of the JSON objects to the order of the text.
    size_t at = 0;
    int count = 0;
    while (std::getline(packets, entry)) {
        // jq -c writes each result as a JSON string.
        ASSERT_GE(entry.size(), 2u) << name;
        // Drops the two JSON quotes. This is enough as long as types and field names hold no
        // character that JSON escapes.
        entry = entry.substr(1, entry.size() - 2);
        std::string type = entry.substr(0, entry.find('|'));
        // The text pads READ with a second space to line it up with WRITE, while the JSON type has
        // a single one.
        std::string shown = type == "READ data" ? "READ  data" : type;
        // A packet with a port has its type after "Client(3) ", one without a port after a bare
        // "Client ". The earlier of the two matches is taken, so a packet without a port is not
        // passed over for a later one of the same type that has a port.
        size_t header = text.find(") " + shown, at);
        if (header == std::string::npos || text.find(" " + shown, at) < header)
            header = text.find(" " + shown, at);
        ASSERT_NE(header, std::string::npos) << name << ": no text for " << type;
        // If the text ends without a newline, end becomes npos; the loop then stops and substr
        // below runs to the end of the text.
        size_t end = text.find("\n", header);
        // The packet's lines run to the next line that does not begin with a tab.
        while (end != std::string::npos && end + 1 < text.size() && text[end + 1] == '\t')
            end = text.find("\n", end + 1);
        std::string lines = text.substr(header, end - header);
        std::stringstream names(entry.substr(entry.find('|') + 1));
        std::string field;
        // The search position inside this packet's lines. Each hit moves it past the name, so a
        // field that stands earlier in the text than its predecessor in the JSON is not found.
        size_t from = 0;
        while (names >> field) {
            if (bareInText(field))
                continue;
            size_t found = lines.find(field + "=", from);
            EXPECT_NE(found, std::string::npos)
                << name << ": " << type << " field " << field << " not in order in " << lines;
            // After a miss the position stays where it was, so one missing field is reported once
            // and the fields behind it are still checked.
            if (found != std::string::npos)
                from = found + field.size();
        }
        // One past this header, so that a second packet of the same type, like the two Window
        // Packets of the first family, is matched with its own header and not with this one again.
        at = header + 1;
        count++;
    }
    // Without this, output that holds no packet object would pass, since the loop would have
    // nothing to compare.
    EXPECT_GT(count, 0) << name << ": no packets";
}

// One capture with the exact standard output expected in each form. The options are those common
// to both runs; the test adds the input file and -j itself, so they don't belong here. The entries
// use designated initializers, which must follow the order of these members.
struct FamilyCase {
    const char *name;
    Bytes capture;
    std::vector<std::string> options;
    std::string text;
    std::string json;
};

// An offset is the place in the capture of the packet's first byte. In the first family the first
// payload starts at 31 and has 3 bytes; with the 7 bytes in front of the next payload that gives
// 31 + 3 + 7 = 41. A second packet in the same record counts on from the first: 54 + 3 = 57.
// Changing a payload's length thus shifts every later offset. The number n runs on across both
// directions.
const FamilyCase FAMILIES[] = {
    {
        .name = "data and window packets",
        .capture = CaptureBuilder()
                       .header(START, 0)
                       .data(true, 100, hexBytes("b3 0a 00"))
                       .data(false, 150, hexBytes("b3 0b 00 00 00 03"))
                       .data(true, 200, hexBytes("13 41 42 a3 00 05"))
                       .data(false, 300, hexBytes("03 43 a3 00 02"))
                       .bytes,
        .options = {"-v", "-p", "cdfrw"},
        .text = "Client(3) Open Request\n"
                "\topenType=Immediate open\n"
                "Server(3) Open Response\n"
                "\topenType=Immediate open\n"
                "\tresponseCode=Success\n"
                "\topenPort=3\n"
                "Client(3) WRITE data count=2     TIN=2      txBytes=2   \n"
                "\t41 42                                              AB\n"
                "Client(3) Window Packet         RWIN=5      rxAvail=5\n"
                "Server(3) READ  data count=1     RIN=1      rxAvail=4   \n"
                "\t43                                                 C\n"
                "Server(3) Window Packet         TOUT=2      txBytes=0\n",
        .json = "{\"kind\":\"packet\"," + T0 +
                "100Z\",\"clock\":100,\"offset\":31,\"n\":0,\"from\":\"client\",\"port\":3,"
                "\"module\":0,\"type\":\"Open Request\",\"fields\":{\"openType\":\"Immediate "
                "open\"}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "150Z\",\"clock\":150,\"offset\":41,\"n\":1,\"from\":\"server\",\"port\":3,"
                "\"module\":0,\"type\":\"Open Response\",\"fields\":{\"openType\":\"Immediate "
                "open\",\"responseCode\":\"Success\",\"openPort\":3}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "200Z\",\"clock\":200,\"offset\":54,\"n\":2,\"from\":\"client\",\"port\":3,"
                "\"module\":0,\"type\":\"WRITE data\",\"fields\":{\"count\":2,\"TIN\":2,"
                "\"txBytes\":2},\"data\":\"4142\"}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "200Z\",\"clock\":200,\"offset\":57,\"n\":3,\"from\":\"client\",\"port\":3,"
                "\"module\":0,\"type\":\"Window Packet\",\"fields\":{\"RWIN\":5,\"rxAvail\":5}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "300Z\",\"clock\":300,\"offset\":67,\"n\":4,\"from\":\"server\",\"port\":3,"
                "\"module\":0,\"type\":\"READ data\",\"fields\":{\"count\":1,\"RIN\":1,"
                "\"rxAvail\":4},\"data\":\"43\"}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "300Z\",\"clock\":300,\"offset\":69,\"n\":5,\"from\":\"server\",\"port\":3,"
                "\"module\":0,\"type\":\"Window Packet\",\"fields\":{\"TOUT\":2,\"txBytes\":0}}\n",
    },
    {
        .name = "command packets",
        .capture = CaptureBuilder()
                       .header(START, 0)
                       .data(true, 10, hexBytes("b2 28 00 10 00 b3 00 41 1c 02 40 00"))
                       .data(false, 20,
                             hexBytes("b2 17 01 02 00 01 c2 00 00 00 00 1c 20 00 00 00 "
                                      "00 03 81 02 00 00 00 00 00 00 00 00 00 00 00 00"))
                       .data(false, 30, hexBytes("b2 13 01 05 00 01 00 02 00 03 00 04 00 05"))
                       .data(true, 40, hexBytes("b2 2e 11 13 16 91 93 b2 3f 45"))
                       .bytes,
        .options = {"-v", "-p", "c"},
        .text = "Client(2) Set Baud Rate and Flags\n"
                "\tbrate=16  (115200.00)\n"
                "\tcflags=CREAD|CS8|3\n"
                "\tiflags=IGNBRK|INLCR\n"
                "\toflags=OLCUC|CR2|TAB3\n"
                "\txflags=4000\n"
                "Server(2) Port Capability Response\n"
                "\tptype=Async only\n"
                "\tbrgtype=16 bit divisor (eg 16550)\n"
                "\tbrghz=115200   asynchz=28\n"
                "\tpcvect=20000000\n"
                "\tmsig=0\n"
                "\tmflow=DTR|RTS\n"
                "\tmhard=DTR|DCD\n"
                "Server(2) Line Error Response\n"
                "\tresp=Immediate   lflags=5\n"
                "\tnorun=1   noflow=2   nframe=3   nparity=4   nbreak=5\n"
                "Client(2) Set Flow Control Characters\n"
                "\txon=11   xoff=13   lnext=16   xxon=91   xxoff=93\n"
                "Client(2) Pause Input/Output\n"
                "\tpflags=OPU|OPX|TXB\n",
        .json = "{\"kind\":\"packet\"," + T0 +
                "010Z\",\"clock\":10,\"offset\":31,\"n\":0,\"from\":\"client\",\"port\":2,"
                "\"module\":0,\"type\":\"Set Baud Rate and Flags\",\"fields\":{\"brate\":16,"
                "\"baud\":115200.00,\"cflags\":[\"CREAD\",\"CS8\",1,2],\"iflags\":[\"IGNBRK\","
                "\"INLCR\"],\"oflags\":[\"OLCUC\",\"CR2\",\"TAB3\"],\"xflags\":[16384]}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "020Z\",\"clock\":20,\"offset\":50,\"n\":1,\"from\":\"server\",\"port\":2,"
                "\"module\":0,\"type\":\"Port Capability Response\",\"fields\":{\"ptype\":"
                "\"Async only\",\"brgtype\":\"16 bit divisor (eg 16550)\",\"brghz\":115200,"
                "\"asynchz\":28,\"pcvect\":[536870912],\"msig\":[],\"mflow\":[\"DTR\",\"RTS\"],"
                "\"mhard\":[\"DTR\",\"DCD\"]}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "030Z\",\"clock\":30,\"offset\":89,\"n\":2,\"from\":\"server\",\"port\":2,"
                "\"module\":0,\"type\":\"Line Error Response\",\"fields\":{\"resp\":"
                "\"Immediate\",\"lflags\":5,\"norun\":1,\"noflow\":2,\"nframe\":3,\"nparity\":4,"
                "\"nbreak\":5}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "040Z\",\"clock\":40,\"offset\":110,\"n\":3,\"from\":\"client\",\"port\":2,"
                "\"module\":0,\"type\":\"Set Flow Control Characters\",\"fields\":{\"xon\":17,"
                "\"xoff\":19,\"lnext\":22,\"xxon\":145,\"xxoff\":147}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "040Z\",\"clock\":40,\"offset\":117,\"n\":4,\"from\":\"client\",\"port\":2,"
                "\"module\":0,\"type\":\"Pause Input/Output\",\"fields\":{\"pflags\":[\"OPU\","
                "\"OPX\",\"TXB\"]}}\n",
    },
    {
        .name = "special and event packets",
        .capture = CaptureBuilder()
                       .header(START, 0)
                       .data(false, 5, hexBytes("c2 81 02 41"))
                       .data(true, 6, hexBytes("f1 fb 01"))
                       .data(false, 7,
                             concat({hexBytes("f8 09 fc 01 00 1a 01 02 03 04 01 02 03 04"),
                                     textBytes("Hub \"8\" \\\x01\xe9"), hexBytes("00 78 78")}))
                       .data(false, 8,
                             concat({hexBytes("fd 01 01 02 03 00 00 00 12 34 00 02 ab cd"),
                                     Bytes(126, 0)}))
                       .data(true, 9, hexBytes("fe 00 00 02 aa bb ff 03 61 0a 22"))
                       .bytes,
        .options = {"-v", "-p", "egkm"},
        .text = "Server(2) Event   mstat=DTR|DCD  estat=OPU|TXB|RXB\n"
                "Client Module select range 16 - 31\n"
                "Client ID Request  type=Product\n"
                "Server Module select range 144 - 159\n"
                "Server ID Response  type=Product\n"
                "\tvendor=1   product=2   hardware=3   opsys=4\n"
                "\thardVersion=1.2   softVersion=3.4\n"
                "\tdescription=Hub \"8\" \\\\\\01\\e9\n"
                "Server KME packet\n"
                "\tmodule=1   reqType=1 (read)   board=2   conc=3\n"
                "\taddr=001234   size=2\n"
                "\tab cd                                              ..\n"
                "Client Debug packet\n"
                "Client Reset Packet\n"
                "\treason=a\\0a\"\n",
        .json = "{\"kind\":\"packet\"," + T0 +
                "005Z\",\"clock\":5,\"offset\":31,\"n\":0,\"from\":\"server\",\"port\":2,"
                "\"module\":0,\"type\":\"Event\",\"fields\":{\"mstat\":[\"DTR\",\"DCD\"],"
                "\"estat\":[\"OPU\",\"TXB\",\"RXB\"]}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "006Z\",\"clock\":6,\"offset\":42,\"n\":1,\"from\":\"client\",\"module\":1,"
                "\"type\":\"Module select\",\"fields\":{\"low\":16,\"high\":31}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "006Z\",\"clock\":6,\"offset\":43,\"n\":2,\"from\":\"client\",\"module\":1,"
                "\"type\":\"ID Request\",\"fields\":{\"type\":\"Product\"}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "007Z\",\"clock\":7,\"offset\":52,\"n\":3,\"from\":\"server\",\"module\":9,"
                "\"type\":\"Module select\",\"fields\":{\"low\":144,\"high\":159}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "007Z\",\"clock\":7,\"offset\":54,\"n\":4,\"from\":\"server\",\"module\":9,"
                "\"type\":\"ID Response\",\"fields\":{\"type\":\"Product\",\"vendor\":1,"
                "\"product\":2,\"hardware\":3,\"opsys\":4,\"hardVersion\":\"1.2\","
                "\"softVersion\":\"3.4\",\"description\":\"Hub \\\"8\\\" \\\\\\u0001\\u00e9\"}}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "008Z\",\"clock\":8,\"offset\":87,\"n\":5,\"from\":\"server\",\"module\":9,"
                "\"type\":\"KME packet\",\"fields\":{\"module\":1,\"reqType\":1,\"request\":"
                "\"read\",\"board\":2,\"conc\":3,\"addr\":4660,\"size\":2},\"data\":\"abcd\"}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "009Z\",\"clock\":9,\"offset\":234,\"n\":6,\"from\":\"client\",\"module\":1,"
                "\"type\":\"Debug packet\",\"fields\":{},\"data\":\"aabb\"}\n"
                "{\"kind\":\"packet\"," +
                T0 +
                "009Z\",\"clock\":9,\"offset\":240,\"n\":7,\"from\":\"client\",\"module\":1,"
                "\"type\":\"Reset Packet\",\"fields\":{\"reason\":\"a\\n\\\"\"}}\n",
    },
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// FamilyCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const FamilyCase &c, std::ostream *os) {
    *os << c.name;
}

// The fixture holds no state; it only carries the parameter, and each run of the test makes its
// own directory.
class JsonFamily : public ::testing::TestWithParam<FamilyCase> {};

// Values may differ in form between the two outputs, and the expected strings pin this down: the
// text's hexadecimal xon=11 is the number 17 in JSON, addr=001234 is 4660, and the flags
// CREAD|CS8|3 become an array in which the unnamed bits stand as the numbers 1 and 2.
TEST_P(JsonFamily, FieldsAreThoseOfTheTextForm) {
    const FamilyCase &c = GetParam();
    TempDir dir;
    writeBytes(dir.path("in.cap"), c.capture);
    // A copy, because the parameter is const and the arguments grow twice below.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-i", "in.cap"});
    RunResult text = runQvtrace(args, "", 20000, dir.dir);
    EXPECT_EQ(text.out, c.text);
    // Only -j is added, so any difference between the two runs comes from the output format.
    args.push_back("-j");
    RunResult json = runQvtrace(args, "", 20000, dir.dir);
    EXPECT_EQ(json.out, c.json);
    // The format must not touch standard error: whatever the text run reports there, the JSON run
    // has to report as well.
    EXPECT_EQ(json.err, text.err);
    EXPECT_EQ(json.status, 0);
    // An empty string means that no line was found at fault. It is a check apart from the exact
    // comparison, which would also accept an expected string that is itself malformed.
    EXPECT_EQ(jsonLinesProblem(json.out), "");
    // Compares the two real outputs with each other, so expectations that were changed on one side
    // only, say by a new field in the JSON, still fail here.
    expectFieldsOfTheText(text.out, json.out, c.name);
}

// GoogleTest accepts only letters, digits and underscores in a generated test name, and the names
// must differ. "data and window packets" becomes data_and_window_packets.
INSTANTIATE_TEST_SUITE_P(Families, JsonFamily, ::testing::ValuesIn(FAMILIES),
                         [](const ::testing::TestParamInfo<FamilyCase> &family) {
                             std::string name = family.param.name;
                             // The cast in the loop is needed because isalnum is undefined for a
                             // negative char.
                             for (char &ch : name)
                                 ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(JsonOutput, NetworkTextOfEveryByteParsesBackToTheSameCodePoints) {
    // Two Reset Packets whose reasons hold the bytes 0 to 254 and 255.
    Bytes all = hexBytes("ff ff");
    // The length of a reason is a single byte, at most 255, so the 256 byte values don't fit in
    // one packet. The first has length 0xff and takes 0 to 254.
    for (int i = 0; i < 255; i++)
        all.push_back(static_cast<unsigned char>(i));
    // The second packet: the type 0xff, the length 1 and the one remaining byte 0xff.
    all.push_back(0xff);
    all.push_back(0x01);
    all.push_back(0xff);
    TempDir dir;
    writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).data(true, 1, all).bytes);
    RunResult r = runQvtrace({"-v", "-p", "g", "-j", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 0);
    // Stops here on malformed output, as jq could not give a meaningful answer about it.
    ASSERT_EQ(jsonLinesProblem(r.out), "");
    std::string codes = "[";
    // explode turns a string into its code points, so the expected answer is the list 0,1,...,254
    // on one line and [255] on the next.
    for (int i = 0; i < 255; i++)
        codes += (i > 0 ? "," : "") + std::to_string(i);
    EXPECT_EQ(jq(".fields.reason | explode", r.out), codes + "]\n[255]\n");
}

// The record code decides kind and prefix: 0xE2 gives a status with the bare text, 0xE0 an error
// with "Error: " and 0xE1 an error with "Error Log: ". The data d0 01 02 cannot be decoded, which
// gives one error and then the bytes as a chunk; the data after it gives a chunk without a second
// error.
TEST(JsonOutput, MessagesStatusLinesAndChunks) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), CaptureBuilder()
                                       .header(START, 0)
                                       .reset(0)
                                       .message(0xE2, 1, "hello \"world\"")
                                       .message(0xE0, 2, "bad\x01\x7f")
                                       .message(0xE1, 3, "logged")
                                       .data(true, 4, hexBytes("d0 01 02"))
                                       .data(true, 5, hexBytes("03 04"))
                                       .bytes);
    RunResult r = runQvtrace({"-j", "-x", "-p", "sw", "-i", "in.cap"}, "", 20000, dir.dir);
    // Message offsets point at the start of the record, chunk offsets at the payload. The message
    // at 29 has 7 bytes of its own and 13 of text, so the next one is at 49; the first data record
    // starts at 74 and its payload at 81.
    EXPECT_EQ(r.out, HEADER_STATUS + "{\"kind\":\"status\"," + T0 +
                         "000Z\",\"clock\":0,\"offset\":24,\"text\":\"Connection Reset\"}\n"
                         "{\"kind\":\"status\"," +
                         T0 +
                         "001Z\",\"clock\":1,\"offset\":29,\"text\":\"hello \\\"world\\\"\"}\n"
                         "{\"kind\":\"error\"," +
                         T0 +
                         "002Z\",\"clock\":2,\"offset\":49,\"text\":\"Error: bad\\u0001\\u007f\"}\n"
                         "{\"kind\":\"error\"," +
                         T0 +
                         "003Z\",\"clock\":3,\"offset\":61,\"text\":\"Error Log: logged\"}\n"
                         "{\"kind\":\"error\"," +
                         T0 +
                         "004Z\",\"clock\":4,\"offset\":81,\"text\":\"Client Decode error\"}\n"
                         "{\"kind\":\"chunk\"," +
                         T0 +
                         "004Z\",\"clock\":4,\"offset\":81,\"n\":0,\"from\":\"client\","
                         "\"length\":3,\"bytes\":\"d00102\"}\n"
                         "{\"kind\":\"chunk\"," +
                         T0 +
                         "005Z\",\"clock\":5,\"offset\":91,\"n\":1,\"from\":\"client\","
                         "\"length\":2,\"bytes\":\"0304\"}\n");
    // Standard error keeps its text.
    EXPECT_EQ(r.err.substr(0, 29), "qvtrace: Client Decode error\n");
    // A decode error found in the capture is reported but does not make the replay fail.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(jsonLinesProblem(r.out), "");
}

TEST(JsonOutput, HexAndDelayMembers) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), CaptureBuilder()
                                       .header(START, 0)
                                       .data(true, 100, hexBytes("00 41"))
                                       .data(true, 2000, hexBytes("11 42 43"))
                                       .bytes);
    // The list is used for both runs; the second appends to it, so -t is then given twice.
    std::vector<std::string> args = {"-v", "-x", "-t", "s", "-n", "-B", "-p", "d", "-i", "in.cap"};
    RunResult text = runQvtrace(args, "", 20000, dir.dir);
    EXPECT_EQ(text.out,
              "<31>   0.006 [0] Client(0) WRITE data count=1     TIN=1      txBytes=1   \n"
              "\t00 41                                              .A\n"
              "<40>   0.007 [1] Client(1) WRITE data count=2     TIN=2      txBytes=2   \n"
              "\t11 42 43                                           .BC\n");
    // Blank lines and the other time stamps change nothing.
    args.insert(args.end(), {"-j", "-b", "-t", "adr"});
    RunResult r = runQvtrace(args, "", 20000, dir.dir);
    // Each member matches a piece of the text above: <31> is the offset, 0.006 the delay 6, [0] is
    // n, and the dump 00 41 the bytes "0041". These bytes are the whole packet, with its leading
    // byte, and not only the data.
    EXPECT_EQ(jq("[.offset, .delay, .n, .bytes]", r.out),
              "[31,6,0,\"0041\"]\n[40,7,1,\"114243\"]\n");
    // jq answers null for a member that is not there: with -x the bytes take the place of data.
    EXPECT_EQ(jq(".data", r.out), "null\nnull\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(jsonLinesProblem(r.out), "");
}

TEST(JsonOutput, SelectionFiltersAndThePrintStream) {
    TempDir dir;
    // One record with three packets, numbered 0 to 2 and on ports 0 to 2, with one, two and three
    // data bytes.
    writeBytes(dir.path("in.cap"), CaptureBuilder()
                                       .header(START, 0)
                                       .data(true, 100, hexBytes("00 41 11 42 43 22 44 45 46"))
                                       .bytes);
    RunResult some = runQvtrace({"-v", "-j", "-p", "d", "-N", "1:2", "-P", "1:2", "-i", "in.cap"},
                                "", 20000, dir.dir);
    // The packets left out are still counted: the first one printed keeps its number 1.
    EXPECT_EQ(jq("[.n, .port]", some.out), "[1,1]\n[2,2]\n");
    // A capture file without -c: no print stream, nothing printed.
    RunResult none =
        runQvtrace({"-v", "-j", "-p", "d", "-i", "in.cap", "-o", "out.cap"}, "", 20000, dir.dir);
    // An empty output could also come from a run that failed, so the checks below ask for a silent
    // standard error and a written capture file too.
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "");
    EXPECT_TRUE(fileExists(dir.path("out.cap")));
    RunResult both = runQvtrace({"-v", "-j", "-c", "-p", "d", "-i", "in.cap", "-o", "copy.cap"}, "",
                                20000, dir.dir);
    EXPECT_EQ(jq("select(.kind == \"packet\") | .n", both.out), "0\n1\n2\n");
    EXPECT_EQ(jsonLinesProblem(both.out), "");
}

// The last report counts 2 packets although -p s prints none of them: the count is of packets
// read, not of packets shown.
TEST(JsonOutput, ProgressReportsGoToThePrintStream) {
    TempDir dir;
    writeBytes(dir.path("in.cap"),
               CaptureBuilder().header(START, 0).data(true, 100, hexBytes("00 41 00 42")).bytes);
    RunResult r = runQvtrace({"-v", "-j", "-m", "-p", "s", "-i", "in.cap"}, "", 20000, dir.dir);
    // One before the first read, one before the read that meets the end of the file.
    EXPECT_EQ(jq("select(.kind == \"progress\") | [.clock, .n]", r.out), "[0,0]\n[100,2]\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(jsonLinesProblem(r.out), "");
}

TEST(JsonOutput, ProgressReportsOfAReplayCarryTheTimeOfTheFile) {
    // The file was written long before the replay: the report before the first read
    // waits for the header's start time and keeps its place in front of the header's line.
    TempDir dir;
    // The start has 250 milliseconds, so a report that left out the fraction would show. Clock 100
    // then gives 40.350 seconds.
    writeBytes(dir.path("in.cap"),
               CaptureBuilder().header(START, 250).data(true, 100, hexBytes("00 41 00 42")).bytes);
    RunResult r = runQvtrace({"-v", "-j", "-m", "-p", "s", "-i", "in.cap"}, "", 20000, dir.dir);
    // Compared as a whole, because the order of the lines matters here. The last offset, 35, is
    // the end of the file: the payload starts at 31 and has 4 bytes.
    EXPECT_EQ(r.out,
              "{\"kind\":\"progress\",\"time\":\"2001-09-09T01:46:40.250Z\",\"clock\":0,"
              "\"offset\":0,\"n\":0}\n"
              "{\"kind\":\"status\",\"time\":\"2001-09-09T01:46:40.250Z\",\"clock\":0,"
              "\"offset\":0,\"text\":\"Valid File Header - Sun Sep  9 01:46:40 2001\"}\n"
              "{\"kind\":\"progress\",\"time\":\"2001-09-09T01:46:40.350Z\",\"clock\":100,"
              "\"offset\":35,\"n\":2}\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// The jq one-liners of the README, run on the golden capture: "qvtrace ARGS | jq OPTS 'F'".
TEST(JsonOutput, ReadmeOneLinersAnswerTheirQuestions) {
    std::stringstream readme(readFile(std::string(QV_SOURCE_DIR) + "/README.md"));
    std::vector<std::string> answers;
    std::string line;
    while (std::getline(readme, line)) {
        size_t pipe = line.find(" | jq ");
        // Only lines indented by four spaces that start with "qvtrace -j" and pipe into jq are
        // taken. A one-liner written in another way is skipped without a message, and the count
        // below is what notices it.
        if (line.rfind("    qvtrace -j ", 0) != 0 || pipe == std::string::npos)
            continue;
        // The arguments are split at white space and no shell is involved, so a README command
        // cannot use quotes or wildcards before the pipe.
        std::stringstream words(line.substr(4, pipe - 4));
        std::vector<std::string> args;
        std::string word;
        words >> word;  // the program
        while (words >> word)
            args.push_back(word);
        std::string jqPart = line.substr(pipe + 6);
        size_t quote = jqPart.find('\'');
        ASSERT_NE(quote, std::string::npos) << line;
        // The filter is what stands between the first and the last single quote of the line. Of
        // jq's own options only -n is looked at; others are not passed on.
        std::string filter = jqPart.substr(quote + 1, jqPart.rfind('\'') - quote - 1);
        // With -n the filter reads the objects itself, through inputs.
        bool readsInputs = jqPart.find("-n") < quote;
        // Runs in the directory of the golden files, so the README can name its capture without a
        // path.
        RunResult r = runQvtrace(args, "", 20000, std::string(QV_SOURCE_DIR) + "/tests/golden");
        EXPECT_EQ(r.status, 0) << line;
        ASSERT_EQ(jsonLinesProblem(r.out), "") << line;
        answers.push_back(jq(filter, r.out, readsInputs));
    }
    // A one-liner added to the README needs its answer added here. The assertion also protects the
    // indexing below, which relies on the README's order.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0],
              "{\"port\":2,\"code\":\"Success\"}\n{\"port\":17,\"code\":\"Success\"}\n"
              "{\"port\":2,\"code\":\"Success\"}\n{\"port\":17,\"code\":\"Success\"}\n");
    EXPECT_EQ(answers[1], "{\"2\":15,\"17\":10}\n");
}

}  // namespace
