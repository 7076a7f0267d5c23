// The range and date parsers, and the settings that accepted command lines leave behind.
#include "frame/options.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "capture/raw.h"
#include "frame/lifecycle.h"
#include "support/harness.h"

namespace {

// An argument vector whose strings outlive the settings that point into it.
struct Arguments {
    // The arguments are copied into text first, so the caller may pass a temporary list, and
    // whatever the parser does to the characters leaves the caller's strings as they were.
    explicit Arguments(const std::vector<std::string> &args) : text(args) {
        // The program name goes in before any pointer is taken. The insertion moves the strings
        // and may reallocate, and a short std::string can keep its characters inside the object,
        // so a pointer taken earlier could dangle.
        text.insert(text.begin(), "qvtrace");
        // Iterates by reference, because data() of a loop copy would dangle as soon as the
        // iteration ends.
        for (std::string &s : text)
            pointers.push_back(s.data());
        // By the C convention argv[argc] is a null pointer, and a parser may stop there instead of
        // counting.
        pointers.push_back(nullptr);
    }
    // Counts the strings and not the pointers, which hold one more for the closing null: {"-x",
    // "host"} gives 3.
    int argc() const { return static_cast<int>(text.size()); }
    char **argv() { return pointers.data(); }
    // Must stay unchanged after construction, or pointers goes stale. A copy of the struct would
    // still point into the strings of the original, so keep one object in place for as long as the
    // settings are read.
    std::vector<std::string> text;
    std::vector<char *> pointers;
};

using Pairs = std::vector<std::pair<int, int>>;

// The defaults are what the plain command line "qvtrace host" must leave, so a case names just the
// fields in which it differs. Designated initializers have to follow the declaration order, so a
// field moved here breaks the cases that name it.
struct Expected {
    uint32_t option;
    int verify = 1;
    // Compared with the global quiet, which is not a member of settings.
    int quiet = 0;
    int simHeader = 46;
    // The speed given to -S divided by 8000: 56000 gives 7.0, 9600 gives 1.2 and 2 gives 0.00025.
    double simSpeed = 7.0;
    // Depends on the source of the data as well as on -l: "-l 0 host" still expects 771, while the
    // cases that read a file with -i or -I expect 0.
    int listenSocket = 771;
    const char *serverName = "host";
    int serverSocket = 771;
    const char *inFileName = nullptr;
    const char *outFileName = nullptr;
    const char *progName = "qvtrace";
    bool printToStdout = false;
    int outFileCount = 0;
    // In bytes, while -s takes units of 1024: "4,100" gives 4 files of 102400 bytes. The largest
    // case, 1000000, gives 1024000000, which still fits an int.
    int outFileSize = 0;
    Pairs packets = {};
    Pairs seconds = {};
    std::vector<DateRange> dates = {};
    // Both ends index an array of PORT_COUNT elements in expectSettings, so a range must stay
    // below that count.
    Pairs ports = {{0, 1023}};  // the selected ports, as inclusive ranges
};

// Makes two C strings comparable by content, since EXPECT_EQ on the bare pointers would compare
// addresses. A std::string must not be built from null, so null becomes a visible text that also
// differs from an empty name.
std::string orNull(const char *text) {
    return text != nullptr ? text : "(null)";
}

// Compares the global settings with one expected state. The ASSERT lines return from this function
// alone, so a caller that loops over cases goes on with its next one. The trace puts the command
// line into the failure messages.
void expectSettings(const std::string &name, const Expected &want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(settings.option, want.option) << std::hex << "option 0x" << settings.option;
    EXPECT_EQ(settings.verify, want.verify);
    EXPECT_EQ(quiet, want.quiet);
    EXPECT_EQ(settings.simHeader, want.simHeader);
    EXPECT_DOUBLE_EQ(settings.simSpeed, want.simSpeed);
    EXPECT_EQ(settings.listenSocket, want.listenSocket);
    EXPECT_EQ(orNull(settings.serverName), orNull(want.serverName));
    EXPECT_EQ(settings.serverSocket, want.serverSocket);
    EXPECT_EQ(orNull(settings.inFileName), orNull(want.inFileName));
    EXPECT_EQ(orNull(settings.outFileName), orNull(want.outFileName));
    EXPECT_EQ(orNull(settings.progName), orNull(want.progName));
    // Compares the stream pointer itself: either it is stdout or nothing is printed to.
    EXPECT_EQ(settings.printFile, want.printToStdout ? stdout : nullptr);
    EXPECT_EQ(settings.outFileCount, want.outFileCount);
    EXPECT_EQ(settings.outFileSize, want.outFileSize);
    // The cases checked here open no raw files. A test that does open them has to set both globals
    // back to null, or later calls of this function fail.
    EXPECT_EQ(rawReadFile, nullptr);
    EXPECT_EQ(rawWriteFile, nullptr);
    // The counts must agree before the loop runs, because it uses the actual count to index the
    // expected vector and would read past its end if settings held more ranges.
    ASSERT_EQ(settings.packetRangeCount, static_cast<int>(want.packets.size()));
    for (int i = 0; i < settings.packetRangeCount; ++i) {
        EXPECT_EQ(settings.packetRange[i].low, want.packets[i].first) << "packet range " << i;
        EXPECT_EQ(settings.packetRange[i].high, want.packets[i].second) << "packet range " << i;
    }
    ASSERT_EQ(settings.secondRangeCount, static_cast<int>(want.seconds.size()));
    for (int i = 0; i < settings.secondRangeCount; ++i) {
        EXPECT_EQ(settings.secondRange[i].low, want.seconds[i].first) << "second range " << i;
        EXPECT_EQ(settings.secondRange[i].high, want.seconds[i].second) << "second range " << i;
    }
    // Unlike the low and high pairs above, a date range is a start, a count and a mask over packed
    // date values, so all three are compared.
    ASSERT_EQ(settings.dateRangeCount, static_cast<int>(want.dates.size()));
    for (int i = 0; i < settings.dateRangeCount; ++i) {
        EXPECT_EQ(settings.dateRange[i].start, want.dates[i].start) << "date range " << i;
        EXPECT_EQ(settings.dateRange[i].count, want.dates[i].count) << "date range " << i;
        EXPECT_EQ(settings.dateRange[i].mask, want.dates[i].mask) << "date range " << i;
    }
    // Expands the expected ranges into one flag for each port, so the comparison also catches
    // ports that are selected but should not be. Overlapping ranges do no harm, since a flag is
    // set and not counted.
    unsigned char selected[PORT_COUNT] = {};
    for (const auto &[low, high] : want.ports) {
        for (int port = low; port <= high; ++port)
            selected[port] = 1;
    }
    for (int port = 0; port < PORT_COUNT; ++port) {
        // Stops at the first wrong port, because a wrong default would otherwise print a failure
        // for a large part of the table. The flag must be exactly 1, not just nonzero.
        ASSERT_EQ(settings.portSelect[port], selected[port]) << "port " << port;
    }
}

// The selection expected when a command line has no -p. Once -p is given, its letters replace this
// default and add up among themselves: "a" gives 0x3cf9, "i" gives 0x83b, and "ai" gives 0x3cfb,
// the two combined by OR.
constexpr uint32_t INTERESTING = SEL_INTERESTING;

}  // namespace

// A number may have leading blanks or a plus sign, also after the colon, but nothing may follow
// its digits except the one colon. Negative numbers, a low end above the high end and values
// beyond 2147483647 are refused.
TEST(GetRange, AcceptsOneNumberOrTwoJoinedByAColon) {
    static const struct {
        const char *text;
        // 1 when the text is accepted and 0 when it is refused.
        int result;
        int low;
        int high;
    } cases[] = {
        {"5", 1, 5, 5},
        {"0", 1, 0, 0},
        {"3:7", 1, 3, 7},
        {"5:5", 1, 5, 5},
        {" 4", 1, 4, 4},
        {"1: 5", 1, 1, 5},
        {"+7", 1, 7, 7},
        {"0:2147483647", 1, 0, 2147483647},
        {"5:3", 0, -9, -9},
        {"-1", 0, -9, -9},
        {"-3:5", 0, -9, -9},
        {"", 0, -9, -9},
        {"5:", 0, -9, -9},
        {":5", 0, -9, -9},
        {"5 ", 0, -9, -9},
        {"5x", 0, -9, -9},
        {"1 :2", 0, -9, -9},
        {"1:2:3", 0, -9, -9},
        {"1:2x", 0, -9, -9},
        {"2147483648", 0, -9, -9},
        {"0:99999999999999999999", 0, -9, -9},
    };
    for (const auto &c : cases) {
        // No accepted range holds a negative number, so -9 still standing afterwards proves that a
        // refused text leaves both outputs untouched, even when its first half was valid, as in
        // "5:3".
        int low = -9, high = -9;
        EXPECT_EQ(getRange(c.text, &low, &high), c.result) << "\"" << c.text << "\"";
        EXPECT_EQ(low, c.low) << "\"" << c.text << "\"";
        EXPECT_EQ(high, c.high) << "\"" << c.text << "\"";
    }
}

// The fields are read from the right as minute, hour, day and month, and take six bits each, with
// the minute lowest. "302359" is day 30, 23:59: 30 * 4096 + 23 * 64 + 59 = 0x1e5fb. With an odd
// number of digits the leftmost field has one digit, so "123" is 1:23, or 64 + 23 = 0x57.
TEST(GetDate, PacksUpToFourTwoDigitFields) {
    static const struct {
        const char *text;
        // The number of characters to parse, which may end before the text does: "1600:30" with
        // length 4 is read as "1600". This lets one end of a range be parsed in place.
        int length;
        // How many two-digit fields were found, 1 to 4, or 0 for a refusal. Minutes above 59,
        // hours above 23 and a day or month of zero are among the refused values.
        int fields;
        int packed;
    } cases[] = {
        {"30", 2, 1, 30},
        {"5", 1, 1, 5},
        {"59", 2, 1, 59},
        {"123", 3, 2, 0x57},
        {"1600", 4, 2, 0x400},
        {"2359", 4, 2, 0x5fb},
        {"1600:30", 4, 2, 0x400},
        {"302359", 6, 3, 0x1e5fb},
        {"06010000", 8, 4, 0x181000},
        {"12312359", 8, 4, 0x31f5fb},
        {"01010000", 8, 4, 0x41000},
        {"60", 2, 0, -1},
        {"2400", 4, 0, -1},
        {"6000", 4, 0, -1},
        {"0060", 4, 0, -1},
        {"000000", 6, 0, -1},
        {"320000", 6, 0, -1},
        {"00010000", 8, 0, -1},
        {"13010000", 8, 0, -1},
        {"123456789", 9, 0, -1},
        {"", 0, 0, -1},
        {"1a", 2, 0, -1},
        {"-5", 2, 0, -1},
        {" 5", 2, 0, -1},
    };
    for (const auto &c : cases) {
        // Starts at -1, which no packed date equals, so the refused cases also show that the
        // output is left alone.
        int packed = -1;
        EXPECT_EQ(getDate(c.text, c.length, &packed), c.fields) << "\"" << c.text << "\"";
        EXPECT_EQ(packed, c.packed) << "\"" << c.text << "\"";
    }
}

// An end with fewer fields takes its missing high fields from the other end. In "1600:30" the end
// becomes 16:30, so the range runs from 0x400 to 0x41e, 31 values with both ends counted. In
// "30:1600" it is the start that is completed, to 16:30 or 0x41e.
TEST(AppendDateRange, FillsMissingFieldsFromTheOtherEnd) {
    static const struct {
        const char *text;
        int result;
        int start;
        // Covers the fields given, six bits for each: 0x3f for a minute alone, 0xfff with the
        // hour, 0xffffff for all four.
        int mask;
        // Counts steps of the packed value, not minutes, as an hour spans 64 steps. A range that
        // runs backwards wraps within the mask: "2300:0100" goes from 1472 to 64, and (64 - 1472)
        // & 0xfff is 2688, plus one for the inclusive end gives 2689.
        int count;
    } cases[] = {
        {.text = "1600:30", .result = 1, .start = 0x400, .mask = 0xfff, .count = 31},
        {.text = "06010000:302359",
         .result = 1,
         .start = 0x181000,
         .mask = 0xffffff,
         .count = 120316},
        {.text = "30", .result = 1, .start = 30, .mask = 0x3f, .count = 1},
        {.text = "123", .result = 1, .start = 0x57, .mask = 0xfff, .count = 1},
        {.text = "2359", .result = 1, .start = 0x5fb, .mask = 0xfff, .count = 1},
        {.text = "2300:0100", .result = 1, .start = 0x5c0, .mask = 0xfff, .count = 2689},
        {.text = "30:1600", .result = 1, .start = 0x41e, .mask = 0xfff, .count = 4067},
        {.text = "2400", .result = 0, .start = 0, .mask = 0, .count = 0},
        {.text = "6000", .result = 0, .start = 0, .mask = 0, .count = 0},
        {.text = ":30", .result = 0, .start = 0, .mask = 0, .count = 0},
        {.text = "30:", .result = 0, .start = 0, .mask = 0, .count = 0},
        {.text = "123456789", .result = 0, .start = 0, .mask = 0, .count = 0},
        {.text = "", .result = 0, .start = 0, .mask = 0, .count = 0},
        {.text = "1:2:3", .result = 0, .start = 0, .mask = 0, .count = 0},
        {.text = "1600-30", .result = 0, .start = 0, .mask = 0, .count = 0},
    };
    for (const auto &c : cases) {
        // An empty list makes the text land in entry 0, and the zeroed entry lets the refused
        // cases show that nothing was written there.
        settings.dateRangeCount = 0;
        settings.dateRange[0] = {0, 0, 0};
        EXPECT_EQ(appendDateRange(c.text), c.result) << "\"" << c.text << "\"";
        // Since the list was empty, the count equals the result: one entry after an accepted text,
        // none after a refused one.
        EXPECT_EQ(settings.dateRangeCount, c.result) << "\"" << c.text << "\"";
        EXPECT_EQ(settings.dateRange[0].start, c.start) << "\"" << c.text << "\"";
        EXPECT_EQ(settings.dateRange[0].mask, c.mask) << "\"" << c.text << "\"";
        EXPECT_EQ(settings.dateRange[0].count, c.count) << "\"" << c.text << "\"";
    }
    // settings is shared by the tests of this program, so the list is handed back empty.
    settings.dateRangeCount = 0;
}

// The second text completes its end from its own start, 16:00, and not from the entry before it,
// so its count is again 31.
TEST(AppendDateRange, AppendsBehindEarlierEntries) {
    settings.dateRangeCount = 0;
    ASSERT_EQ(appendDateRange("30"), 1);
    ASSERT_EQ(appendDateRange("1600:30"), 1);
    EXPECT_EQ(settings.dateRangeCount, 2);
    EXPECT_EQ(settings.dateRange[0].start, 30);
    EXPECT_EQ(settings.dateRange[1].start, 0x400);
    EXPECT_EQ(settings.dateRange[1].count, 31);
    settings.dateRangeCount = 0;
}

// Options may be joined in one word or take their value from the next, so several rows spell the
// same request in different ways and expect equal settings. After "--", or a "-" that closes a
// group as in "-x-", words are operands even with a leading dash, while a lone "-" is skipped and
// options go on.
TEST(DecodeCommandLine, AcceptedCommandLinesLeaveTheseSettings) {
    static const struct {
        std::vector<std::string> args;
        Expected want;
    } cases[] = {
        {{"host"}, {.option = INTERESTING}},
        {{"-pcd", "host"}, {.option = SEL_COMMANDS | SEL_DATA}},
        {{"-p", "cd", "host"}, {.option = SEL_COMMANDS | SEL_DATA}},
        {{"-p", "c", "-p", "d", "host"}, {.option = SEL_COMMANDS | SEL_DATA}},
        {{"-xnp", "cd", "host"}, {.option = SHOW_HEX | SHOW_NUMBER | SEL_COMMANDS | SEL_DATA}},
        {{"-pa", "host"}, {.option = 0x3cf9}},
        {{"-p", "ai", "host"}, {.option = 0x3cfb}},
        {{"-p", "i", "host"}, {.option = 0x83b}},
        {{"-p", "efgkmnrsw", "host"},
         {.option = SEL_EVENTS | SEL_FLOW | SEL_GLOBAL | SEL_KME | SEL_MODULE | SEL_SYNC |
                    SEL_READ | SEL_STATUS | SEL_WRITE}},
        {{"-p", "s", "host"}, {.option = SEL_STATUS}},
        {{"-x", "host"}, {.option = SHOW_HEX | INTERESTING}},
        {{"-o", "out", "host"}, {.option = INTERESTING | OPT_ALL_TO_FILE, .outFileName = "out"}},
        {{"-oout", "-p", "c", "host"}, {.option = SEL_COMMANDS, .outFileName = "out"}},
        {{"-a", "out", "host"},
         {.option = OPT_APPEND | INTERESTING | OPT_ALL_TO_FILE, .outFileName = "out"}},
        {{"-c", "-o", "out", "-ps", "host"},
         {.option = OPT_ALL_TO_FILE | SEL_STATUS, .outFileName = "out", .printToStdout = true}},
        {{"-t", "ard", "host"},
         {.option = TIME_ABSOLUTE | TIME_RELATIVE | TIME_DELTA | INTERESTING}},
        {{"-ts", "host"}, {.option = TIME_SLOW | INTERESTING}},
        {{"-1bmqv", "host"},
         {.option = OPT_ONCE | OPT_BLANK | OPT_MONITOR | INTERESTING, .verify = 0, .quiet = 1}},
        {{"-d", "host"}, {.option = OPT_SIMULATE | INTERESTING}},
        {{"-H", "2", "host"}, {.option = OPT_SIMULATE | INTERESTING, .simHeader = 2}},
        {{"-H1000", "host"}, {.option = OPT_SIMULATE | INTERESTING, .simHeader = 1000}},
        {{"-S", "56K", "host"}, {.option = OPT_SIMULATE | INTERESTING, .simSpeed = 7.0}},
        {{"-S56k", "host"}, {.option = OPT_SIMULATE | INTERESTING, .simSpeed = 7.0}},
        {{"-S", "56000", "host"}, {.option = OPT_SIMULATE | INTERESTING, .simSpeed = 7.0}},
        {{"-S", "9600", "host"}, {.option = OPT_SIMULATE | INTERESTING, .simSpeed = 1.2}},
        {{"-S", "2", "host"}, {.option = OPT_SIMULATE | INTERESTING, .simSpeed = 0.00025}},
        {{"-l", "0", "host"}, {.option = INTERESTING, .listenSocket = 771}},
        {{"-l4000", "host"}, {.option = INTERESTING, .listenSocket = 4000}},
        {{"host", "4000"}, {.option = INTERESTING, .serverSocket = 4000}},
        {{"-l", "0", "-i", "in"},
         {.option = INTERESTING, .listenSocket = 0, .serverName = nullptr, .inFileName = "in"}},
        {{"-I", "in"},
         {.option = OPT_FOLLOW | INTERESTING,
          .listenSocket = 0,
          .serverName = nullptr,
          .inFileName = "in"}},
        {{"-B", "-i", "in"},
         {.option = SHOW_OFFSET | INTERESTING,
          .listenSocket = 0,
          .serverName = nullptr,
          .inFileName = "in"}},
        {{"-i", "in", "-T", "5:5", "-T60"},
         {.option = INTERESTING,
          .listenSocket = 0,
          .serverName = nullptr,
          .inFileName = "in",
          .seconds = {{5, 5}, {60, 60}}}},
        {{"-iin", "-N", "1:5", "-N7"},
         {.option = INTERESTING,
          .listenSocket = 0,
          .serverName = nullptr,
          .inFileName = "in",
          .packets = {{1, 5}, {7, 7}}}},
        {{"-i", "in", "-D", "1600:30", "-D30"},
         {.option = INTERESTING,
          .listenSocket = 0,
          .serverName = nullptr,
          .inFileName = "in",
          .dates = {{0x400, 31, 0xfff}, {30, 1, 0x3f}}}},
        {{"-P", "0:1023", "host"}, {.option = OPT_PORTS | INTERESTING, .ports = {{0, 1023}}}},
        {{"-P", "3:5", "-P7", "host"},
         {.option = OPT_PORTS | INTERESTING, .ports = {{3, 5}, {7, 7}}}},
        {{"-f", "host"}, {.option = OPT_FAST | INTERESTING}},
        {{"-f", "-p", "rws", "host"}, {.option = OPT_FAST | SEL_READ | SEL_WRITE | SEL_STATUS}},
        {{"-s", "4,100", "-o", "out", "host"},
         {.option = INTERESTING | OPT_ALL_TO_FILE,
          .outFileName = "out",
          .outFileCount = 4,
          .outFileSize = 102400}},
        {{"-s", "0 0", "host"}, {.option = INTERESTING}},
        {{"-s1000,1000000", "host"},
         {.option = INTERESTING, .outFileCount = 1000, .outFileSize = 1024000000}},
        {{"-e", "name", "host"}, {.option = INTERESTING, .progName = "name"}},
        {{"-x", "--", "-host"}, {.option = SHOW_HEX | INTERESTING, .serverName = "-host"}},
        {{"-x-", "-host", "-0"},
         {.option = SHOW_HEX | INTERESTING, .serverName = "-host", .serverSocket = 0}},
        {{"-l", "65535", "host", "65535"},
         {.option = INTERESTING, .listenSocket = 65535, .serverSocket = 65535}},
        {{"host", "0"}, {.option = INTERESTING, .serverSocket = 0}},
        {{"-", "-x", "host"}, {.option = SHOW_HEX | INTERESTING}},
    };
    // The rows share the global settings and nothing is reset between them, so this loop relies on
    // decodeCommandLine starting afresh, which the next test checks by itself.
    for (const auto &c : cases) {
        // Must live until expectSettings has run, since names in settings point into its strings.
        Arguments arguments(c.args);
        decodeCommandLine(arguments.argc(), arguments.argv());
        std::string name;
        for (const std::string &arg : c.args)
            name += " " + arg;
        expectSettings("qvtrace" + name, c.want);
    }
}

// Gives the settings values that neither the defaults nor this command line would produce, so
// anything that survives the call shows up in expectSettings.
TEST(DecodeCommandLine, StartsFromTheInitialValuesOnEveryCall) {
    // With all bits set, a decoder that merely added its bits by OR would leave the stale ones
    // visible.
    settings.option = 0xffffffff;
    settings.verify = 0;
    quiet = 1;
    settings.simHeader = 9;
    settings.simSpeed = 3.0;
    settings.listenSocket = 5;
    settings.serverSocket = 6;
    settings.outFileName = "stale";
    settings.outFileCount = 3;
    settings.outFileSize = 3072;
    settings.printFile = stdout;
    // Stale counts are enough here, as they decide how many entries of the range arrays are in
    // use.
    settings.packetRangeCount = 2;
    settings.secondRangeCount = 3;
    settings.dateRangeCount = 4;
    // With all ports selected beforehand, the expected {7, 7} holds only if the table is cleared
    // before -P marks its port.
    for (unsigned char &selected : settings.portSelect)
        selected = 1;
    Arguments arguments({"-P", "7", "host"});
    decodeCommandLine(arguments.argc(), arguments.argv());
    expectSettings("after stale settings", {.option = OPT_PORTS | INTERESTING, .ports = {{7, 7}}});
}

// The read name carries the leading "+" and the write name does not, so both forms are covered.
// The decoder opens the files itself, and they must exist under the names without the mark.
TEST(DecodeCommandLine, RawFileNamesLeaveTheAppendMarkOut) {
    TempDir dir;
    std::string readName = dir.path("server.raw");
    std::string writeName = dir.path("client.raw");
    Arguments arguments({"-r", "+" + readName, "-w" + writeName, "host"});
    decodeCommandLine(arguments.argc(), arguments.argv());
    EXPECT_EQ(orNull(rawReadName), readName);
    EXPECT_EQ(orNull(rawWriteName), writeName);
    // Fatal checks, because fclose must not be given a null pointer.
    ASSERT_NE(rawReadFile, nullptr);
    ASSERT_NE(rawWriteFile, nullptr);
    fclose(rawReadFile);
    fclose(rawWriteFile);
    // expectSettings requires both streams to be null, so the closed ones must not stay behind in
    // the globals.
    rawReadFile = nullptr;
    rawWriteFile = nullptr;
    EXPECT_TRUE(fileExists(readName));
    EXPECT_TRUE(fileExists(writeName));
}

TEST(DecodeCommandLine, ListenAndClientAddresses) {
    static const struct {
        std::vector<std::string> args;
        std::vector<std::string> want;  // "L family bits hex-bytes" and "A family bits hex-bytes"
    } cases[] = {
        {{"host"}, {}},
        {{"-L", "127.0.0.1", "host"}, {"L 4 32 7f000001"}},
        {{"-L", "::", "host"}, {"L 6 128 00000000000000000000000000000000"}},
        {{"-L::1", "host"}, {"L 6 128 00000000000000000000000000000001"}},
        {{"-A", "10.1.2.3", "host"}, {"A 4 32 0a010203"}},
        {{"-A", "10.1.0.0/16", "-A", "fe80::/10", "host"},
         {"A 4 16 0a010000", "A 6 10 fe800000000000000000000000000000"}},
        {{"-A", "0.0.0.0/0", "-A", "::ffff:1.2.3.4/128", "host"},
         {"A 4 0 00000000", "A 4 32 01020304"}},
        {{"-A", "::ffff:10.1.0.0/112", "-A", "::ffff:0.0.0.0/90", "host"},
         {"A 4 16 0a010000", "A 6 90 00000000000000000000ffff00000000"}},
        {{"-L", "::", "-A", "192.168.7.1/24", "host"},
         {"L 6 128 00000000000000000000000000000000", "A 4 24 c0a80701"}},
    };
    for (const auto &c : cases) {
        Arguments arguments(c.args);
        decodeCommandLine(arguments.argc(), arguments.argv());
        // Writes an address in the notation of the expected strings, so a mismatch prints as
        // readable text and one vector comparison covers letter, family, prefix length and bytes.
        auto describe = [](char letter, const NetAddress &address) {
            std::string text = std::string(1, letter) + " " +
                               (address.family == AF_INET ? "4" : "6") + " " +
                               std::to_string(address.bits) + " ";
            // Room for two hex digits and the terminating null.
            char hex[3];
            // An IPv4 address uses the first 4 bytes, and the rest are left out of the comparison.
            for (int i = 0; i < (address.family == AF_INET ? 4 : 16); ++i) {
                snprintf(hex, sizeof hex, "%02x", address.bytes[i]);
                text += hex;
            }
            return text;
        };
        std::vector<std::string> got;
        // The listen address goes in before the clients, whatever the order on the command line,
        // so the expected lists must put "L" first.
        if (settings.listenAddressGiven)
            got.push_back(describe('L', settings.listenAddress));
        for (int i = 0; i < settings.clientAddressCount; ++i)
            got.push_back(describe('A', settings.clientAddress[i]));
        std::string name;
        for (const std::string &arg : c.args)
            name += " " + arg;
        // Comparing whole vectors also catches surplus entries, such as a listen address left over
        // from the row before.
        EXPECT_EQ(got, c.want) << "qvtrace" << name;
    }
}
