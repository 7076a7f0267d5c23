// The command line: option scan, positional parameters, the checks that join them and
// the defaults, which fill the settings.
#include "frame/options.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "capture/raw.h"
#include "display/describe.h"
#include "frame/lifecycle.h"
#include "frame/manual.h"
#include "frame/startup.h"

// The program's path, argv[0], which the version line names whatever -e sets.
static const char *commandPath;

// Limits of -s: files in the rotation and KiB per file.
constexpr int MAX_OUT_FILE_COUNT = 1000;
// The most seconds of -G: a file's time is measured in clocks of 2^31 milliseconds.
constexpr int MAX_ROTATION_SECONDS = 2147483;
// Keeps the shift in setRotation within an int: 1000000 << 10 is 1,024,000,000 bytes, below
// 2,147,483,647.
constexpr int MAX_OUT_FILE_KIB = 1000000;

// Bits that -f cannot be combined with: every decoded selection but status, read, write
// and synchronisation.
constexpr uint32_t FAST_CONFLICTS =
    SEL_COMMANDS | SEL_DATA | SEL_EVENTS | SEL_FLOW | SEL_GLOBAL | SEL_KME | SEL_MODULE | OPT_PORTS;

static void printUsage();

// One parameter error: its line, the usage text, status 2.
[[noreturn]] static void parameterError(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
// Callers count on this not returning: they use the parsed value right after the check, with no
// else branch. The usage text it prints reads settings.progName, so settings must be reset before
// the first call.
static void parameterError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    printErrorV(format, args);
    va_end(args);
    printUsage();
    realExit(2);
}

// A decimal number as "%ld" reads it: leading white space, an optional sign, digits.
// Advances `text` past it. A number that does not fit 64 bits is no number.
static bool scanLong(const char *&text, long long *value) {
    // The scan runs on a copy, so a failure leaves both `text` and `*value` as they were.
    const char *p = text;
    // The cast matters where char is signed: a byte above 127 would reach isspace as a negative
    // number, which is undefined.
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    unsigned long long magnitude = 0;
    // The negative side reaches one further, to 9223372036854775808. That magnitude has no
    // positive long long, which is why it is gathered and negated as unsigned.
    const unsigned long long limit = negative ? 1ull + LLONG_MAX : LLONG_MAX;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tests before multiplying, so the product cannot overflow. For a positive number with
        // 922337203685477580 gathered, a next digit 7 gives (limit - 7) / 10 = 922337203685477580
        // and passes; an 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    *value =
        negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
    text = p;
    return true;
}

// As scanLong, for "%d": values outside the 32-bit range are no number.
static bool scanInt(const char *&text, int *value) {
    long long wide;
    // A second copy, because scanLong moves its pointer even for a number that is then too wide
    // for an int.
    const char *p = text;
    if (!scanLong(p, &wide) || wide < INT_MIN || wide > INT_MAX)
        return false;
    *value = static_cast<int>(wide);
    text = p;
    return true;
}

// "%d%c" with exactly one conversion: a number and nothing after it.
static bool scanWholeInt(const char *text, int *value) {
    // `text` is this function's own pointer, so the caller's does not move. `*value` can be set
    // even when the result is false: "12x" stores 12 and fails, so callers must test the result
    // first. Leading white space passes, trailing does not.
    return scanInt(text, value) && *text == '\0';
}

// Returns 1 and sets both ends, or returns 0 and sets neither. "7" gives 7 to 7 and "3:9" gives 3
// to 9, while "9:3", "-1:4" and "3:" are refused.
int getRange(const char *text, int *low, int *high) {
    int first, last;
    if (!scanInt(text, &first))
        return 0;
    if (*text == '\0') {
        last = first;
    } else if (*text == ':') {
        ++text;
        if (!scanInt(text, &last) || *text != '\0')
            return 0;
    } else {
        return 0;
    }
    // Testing `first` alone for a negative is enough, as `last` may not be below it. Callers use
    // `low` as an array index on the strength of this.
    if (first < 0 || first > last)
        return 0;
    *low = first;
    *high = last;
    return 1;
}

// Reads up to four two-digit fields, ending with the minute, and packs them six bits each with the
// minute lowest. Returns the number of fields, 0 on bad input. "1430" has two fields: 14 << 6 | 30
// = 926.
int getDate(const char *text, int length, int *packed) {
    static const int lowest[] = {0, 0, 1, 1};  // minute, hour, day, month
    static const int highest[] = {59, 23, 31, 12};
    // Rounds up so that an odd length counts its lone leading digit as a field: "930" has (3 + 1)
    // / 2 = 2 fields, hour 9 and minute 30.
    int fields = (length + 1) / 2;
    if (length < 1 || fields > 4)
        return 0;
    int value = 0;
    int at = 0;
    for (int field = fields - 1; field >= 0; --field) {
        // Only the leading field may be one digit wide; the ones after it are full pairs.
        int width = (field == fields - 1 && length % 2 == 1) ? 1 : 2;
        int number = 0;
        for (int i = 0; i < width; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9')
                return 0;
            number = number * 10 + (text[at] - '0');
        }
        // Each field is held to its own bounds. The highest value, 59, fits the six bits the
        // packing gives it, so fields cannot run into each other.
        if (number < lowest[field] || number > highest[field])
            return 0;
        value = (value << 6) | number;
    }
    *packed = value;
    return fields;
}

// Parses both ends of a range, completes the shorter from the longer and stores the result.
// Returns 0, with nothing stored, for bad text or a full table.
int appendDateRange(const char *text) {
    if (settings.dateRangeCount >= MAX_RANGES)
        return 0;
    const char *colon = strchr(text, ':');
    int startLength =
        colon != nullptr ? static_cast<int>(colon - text) : static_cast<int>(strlen(text));
    // Without a colon both ends are read from the same text, so "1430" covers that one minute.
    const char *endText = colon != nullptr ? colon + 1 : text;
    int start, end;
    int a = getDate(text, startLength, &start);
    int b = getDate(endText, static_cast<int>(strlen(endText)), &end);
    if (a == 0 || b == 0)
        return 0;
    // Six bits for each field given: two fields make the mask 4095, covering hour and minute.
    int maskA = (1 << (6 * a)) - 1;
    int maskB = (1 << (6 * b)) - 1;
    // An end with fewer fields borrows the higher ones from the other. In "01021430:1500" the
    // second end has only hour and minute, so it takes month 1 and day 2 from the first. With
    // equal field counts both lines change nothing.
    start |= end & ~maskA;
    end |= start & ~maskB;
    DateRange &entry = settings.dateRange[settings.dateRangeCount++];
    entry.start = start;
    entry.mask = maskA | maskB;
    // The subtraction is taken modulo the mask, so a range may wrap round its highest field.
    // "2200:0200" packs to 1408 and 128; -1280 & 4095 is 2816, so the count is 2817 packed values,
    // running past midnight.
    entry.count = ((end - start) & entry.mask) + 1;
    return 1;
}

static void printManual() {
    for (int i = 0; i < manPageLines; ++i)
        printf("%s\n", manPage[i]);
}

static void openRawParameter(const char *parameter, bool read) {
    if (!openRawFile(parameter, read)) {
        // Only the message drops a leading '+'; openRawFile gets the parameter whole. errorString
        // reads errno, so a call placed between the failed open and this line could change the
        // reason shown.
        parameterError("Cannot open %s - %s", parameter[0] == '+' ? parameter + 1 : parameter,
                       errorString());
    }
}

// The letters of -p and of -t, each with the bits it sets.
static const OptionLetter packetLetters[] = {
    {'a', SEL_ALL_SET}, {'c', SEL_COMMANDS}, {'d', SEL_DATA},        {'e', SEL_EVENTS},
    {'f', SEL_FLOW},    {'g', SEL_GLOBAL},   {'i', SEL_INTERESTING}, {'k', SEL_KME},
    {'m', SEL_MODULE},  {'n', SEL_SYNC},     {'r', SEL_READ},        {'s', SEL_STATUS},
    {'w', SEL_WRITE},
};
// The usage text shows these letters in this order, as [adrs]. The message in selectTimes spells
// them out by hand and must follow any change here.
static const OptionLetter timeLetters[] = {
    {'a', TIME_ABSOLUTE},
    {'d', TIME_DELTA},
    {'r', TIME_RELATIVE},
    {'s', TIME_SLOW},
};

// The bits of `letter` in the list into *bits; false for a letter the list lacks.
static bool letterBits(const OptionLetter *letters, int count, char letter, uint32_t *bits) {
    for (int i = 0; i < count; i++) {
        if (letters[i].letter == letter) {
            *bits = letters[i].bits;
            return true;
        }
    }
    return false;
}

static void selectPackets(const char *letters) {
    const char *p = letters;
    // The body runs before the end test, so an empty list is an error instead of selecting
    // nothing, and `p` does not step past the NUL. Bits are added, so a repeated -p widens the
    // selection.
    do {
        uint32_t bits;
        if (!letterBits(packetLetters, std::size(packetLetters), *p, &bits))
            parameterError("Display option %c not supported", *p);
        settings.option |= bits;
    } while (*++p != '\0');
}

static void selectTimes(const char *letters) {
    const char *p = letters;
    // Letters combine as in selectPackets, and an empty list is refused the same way.
    do {
        uint32_t bits;
        if (!letterBits(timeLetters, std::size(timeLetters), *p, &bits))
            parameterError("Time must be %s", "(a)bsolute, (d)elta, (r)elative or (s)slow");
        settings.option |= bits;
    } while (*++p != '\0');
}

// "%ld%c%c": bits per second, or kilobits per second with a k or K after the number.
static void setLineSpeed(const char *text) {
    long long bitsPerSecond;
    // The slow-link model divides by the speed: it must be above 0.
    bool valid = scanLong(text, &bitsPerSecond) && bitsPerSecond > 0;
    // scanLong has moved `text` past the number, so text[0] is now the suffix, if there is one.
    if (valid && *text != '\0') {
        // The upper bound is tested before the multiplication by 1000, which could otherwise
        // overflow.
        valid = (text[0] == 'k' || text[0] == 'K') && text[1] == '\0' &&
                bitsPerSecond <= LLONG_MAX / 1000;
        if (valid)
            bitsPerSecond *= 1000;
    }
    if (!valid) {
        parameterError("Improper simulated line speed");
    }
    // Bits per second become bytes per millisecond: 8 bits times 1000 ms. "64k" is 64000, stored
    // as 8.0.
    settings.simSpeed = static_cast<double>(bitsPerSecond) / 8000.0;
}

// "%d%c%d%c": a count, any one separator, a size in KiB, nothing after it.
static void setRotation(const char *text) {
    int count, size;
    // The NUL test also guards the step over the separator below: for "10" alone, that step would
    // leave the string.
    bool valid = scanInt(text, &count) && *text != '\0';
    if (valid) {
        ++text;
        valid = scanInt(text, &size) && *text == '\0';
    }
    // Out of these bounds the writer's file count or byte limit would go wrong.
    if (!valid || count < 0 || count > MAX_OUT_FILE_COUNT || size < 0 || size > MAX_OUT_FILE_KIB) {
        parameterError("-s requires count,size parameter");
    }
    settings.outFileCount = count;
    // KiB to bytes: "10,500" keeps a count of 10 and a size of 512000.
    settings.outFileSize = size << 10;
}

static void nameOutputFile(const char *name) {
    // Both -a and -o come here, so giving one of each is refused as well as giving one twice.
    if (settings.outFileName != nullptr) {
        parameterError("Only one output file may be specified");
    }
    settings.outFileName = name;
}

static void nameInputFile(const char *name) {
    // Shared by -I and -i, which therefore exclude each other.
    if (settings.inFileName != nullptr) {
        parameterError("Only one input file may be specified");
    }
    settings.inFileName = name;
}

static void selectPorts(const char *text) {
    int low, high;
    // getRange ensures 0 <= low <= high, and the test against PORT_COUNT then keeps the memset
    // below inside portSelect.
    if (!getRange(text, &low, &high) || high >= PORT_COUNT) {
        parameterError("Invalid port range");
    }
    // Marks one byte per port, both ends included: "3:5" sets three. Repeated -P options add up.
    memset(settings.portSelect + low, 1, static_cast<size_t>(high - low) + 1);
}

static void addPacketRange(const char *text) {
    int low, high;
    if (!getRange(text, &low, &high)) {
        parameterError("Invalid packet number range");
    }
    if (settings.packetRangeCount >= MAX_RANGES)
        parameterError("Too many packet ranges");
    settings.packetRange[settings.packetRangeCount++] = {low, high};
}

static void addSecondRange(const char *text) {
    int low, high;
    if (settings.secondRangeCount >= MAX_RANGES)
        parameterError("too many time ranges");
    if (!getRange(text, &low, &high))
        parameterError("invalid second range");
    settings.secondRange[settings.secondRangeCount++] = {low, high};
}

static void addDateRange(const char *text) {
    // appendDateRange also refuses a full table, but with the same 0 as for bad text. Testing here
    // first gives that case its own message.
    if (settings.dateRangeCount >= MAX_RANGES)
        parameterError("Too many date ranges");
    if (!appendDateRange(text)) {
        parameterError("Improperly formatted date range");
    }
}

// A whole number from `low` to `high`, or the parameter error `error`.
static int wholeNumber(const char *parameter, int low, int high, const char *error) {
    int number;
    // The message goes through "%s", so a percent sign in it would be printed and not taken as a
    // conversion.
    if (!scanWholeInt(parameter, &number) || number < low || number > high)
        parameterError("%s", error);
    return number;
}

bool parseNetAddress(const char *text, NetAddress *address) {
    // An IPv4 address fills only the first four bytes; the rest must be zero so that equal
    // addresses have equal bytes.
    memset(address, 0, sizeof *address);
    if (inet_pton(AF_INET, text, address->bytes) == 1) {
        address->family = AF_INET;
        // The full length stands for a single host. parseClientAddress also uses it as the upper
        // limit for a prefix after a slash.
        address->bits = 32;
        return true;
    }
    if (inet_pton(AF_INET6, text, address->bytes) == 1) {
        address->family = AF_INET6;
        address->bits = 128;
        return true;
    }
    return false;
}

static void setListenAddress(const char *text) {
    if (!parseNetAddress(text, &settings.listenAddress)) {
        parameterError("Invalid listen address");
    }
    settings.listenAddressGiven = true;
}

// Port daemons that reach an IPv6 socket over IPv4 are compared as IPv4, so an entry of
// IPv4-mapped addresses is made the IPv4 entry that matches them.
static void unmapEntry(NetAddress *entry) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    constexpr int MAPPED_BITS = 96;
    // A prefix shorter than 96 bits takes in more than the mapped addresses, so no IPv4 entry
    // could stand for it and it stays IPv6.
    if (entry->family != AF_INET6 || entry->bits < MAPPED_BITS ||
        memcmp(entry->bytes, mapped, sizeof mapped) != 0)
        return;
    entry->family = AF_INET;
    entry->bits -= MAPPED_BITS;
    memmove(entry->bytes, entry->bytes + sizeof mapped, 4);
    // The 0xFF pair and the old copy of the address still lie past the fourth byte. Clearing them
    // gives the same bytes as an entry typed in IPv4 form.
    memset(entry->bytes + 4, 0, sizeof entry->bytes - 4);
}

// Splits at the slash, parses the address part, then narrows its length to the prefix. The entry
// is meaningful only when the result is true, since a refused prefix may already have been stored.
bool parseClientAddress(const char *text, NetAddress *entry) {
    char address[INET6_ADDRSTRLEN];
    const char *slash = strchr(text, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - text) : strlen(text);
    *entry = {};
    // INET6_ADDRSTRLEN counts the NUL, so a text that fills the buffer is too long to be an
    // address and would leave no room for the terminator.
    bool valid = length < sizeof address;
    if (valid) {
        memcpy(address, text, length);
        address[length] = '\0';
        valid = parseNetAddress(address, entry);
    }
    if (valid && slash != nullptr) {
        int bits = 0;
        // scanWholeInt alone would take "/+8" or "/ 8"; asking for a digit first refuses them,
        // along with a minus sign and an empty prefix.
        valid = isdigit(static_cast<unsigned char>(slash[1])) && scanWholeInt(slash + 1, &bits) &&
                bits <= entry->bits;
        entry->bits = bits;
    }
    // Has to come after the prefix is stored, because the conversion depends on its length.
    if (valid)
        unmapEntry(entry);
    return valid;
}

static void addClientAddress(const char *text) {
    NetAddress entry;
    bool valid = parseClientAddress(text, &entry);
    if (!valid)
        parameterError("Invalid client address");
    if (settings.clientAddressCount >= MAX_RANGES)
        parameterError("Too many client addresses");
    settings.clientAddress[settings.clientAddressCount++] = entry;
}

// -M: an IPv4 address, or an IPv6 one in brackets, a colon and a TCP port.
bool parseMetricsAddress(const char *text, NetAddress *address, int *port) {
    char host[INET6_ADDRSTRLEN + 2];
    const char *colon = nullptr;
    const char *start = text;
    const char *end = nullptr;
    if (text[0] == '[') {
        // IPv6 addresses hold colons of their own, so the brackets mark where the host ends.
        // "[::1]:9100" gives the host "::1" and the digits "9100".
        start = text + 1;
        end = strchr(start, ']');
        if (end == nullptr || end[1] != ':')
            return false;
        colon = end + 1;
    } else {
        // Without brackets the last colon splits off the port. "::1:9100" leaves "::1" as host,
        // which then fails because only IPv4 is tried for this form.
        colon = strrchr(text, ':');
        end = colon;
        if (colon == nullptr)
            return false;
    }
    size_t length = static_cast<size_t>(end - start);
    if (length == 0 || length >= sizeof host)
        return false;
    memcpy(host, start, length);
    host[length] = '\0';
    int family = text[0] == '[' ? AF_INET6 : AF_INET;
    *address = {};
    if (inet_pton(family, host, address->bytes) != 1)
        return false;
    address->family = family;
    address->bits = family == AF_INET ? 32 : 128;
    const char *digits = colon + 1;
    int number = 0;
    // The digit test refuses a sign or a space before the port. Port 0 is refused too, unlike for
    // -l, and `*port` is set only once all tests pass.
    if (!isdigit(static_cast<unsigned char>(*digits)) || !scanWholeInt(digits, &number) ||
        number < 1 || number > MAX_PORT_NUMBER)
        return false;
    *port = number;
    return true;
}

static void setMetricsAddress(const char *text) {
    if (!parseMetricsAddress(text, &settings.metricsAddress, &settings.metricsPort))
        parameterError("Invalid metrics address");
    // checkCombinations takes a non-null metricsText as the sign that -M was given.
    settings.metricsText = text;
}

static void setRotationTime(const char *parameter) {
    // The upper limit keeps the time in milliseconds below 2^31: 2147483 * 1000 is 2,147,483,000,
    // against 2,147,483,648. The lower limit of 1 lets a positive value mean that -G was given.
    settings.rotationSeconds =
        wholeNumber(parameter, 1, MAX_ROTATION_SECONDS, "-G requires seconds parameter");
}

static void setHeaderSize(const char *parameter) {
    settings.simHeader = wholeNumber(parameter, 2, 1000, "improper simulated header size");
}

static void setListenSocket(const char *parameter) {
    // Port 0 is accepted; with a server name, readPositionals then replaces it with
    // DEFAULT_SOCKET.
    settings.listenSocket =
        wholeNumber(parameter, 0, MAX_PORT_NUMBER, "Invalid listen port number");
}

// scanOptions adds an entry's bits and then calls its `apply`. A lone letter may lack `apply` and
// gets a null argument; an entry that takes a parameter must have one, as it is called untested.
// The usage text follows the order of the table.
const OptionEntry optionTable[] = {
    {.letter = '?',
     .apply =
         [](const char *) {
             printUsage();
             realExit(2);
         }},
    {.letter = '1', .bits = OPT_ONCE},
    {.letter = 'B', .bits = SHOW_OFFSET},
    {.letter = 'b', .bits = OPT_BLANK},
    {.letter = 'c',
     .bits = OPT_ALL_TO_FILE,
     .apply = [](const char *) { settings.printFile = stdout; }},
    {.letter = 'd', .bits = OPT_SIMULATE},
    {.letter = 'f', .bits = OPT_FAST},
    {.letter = 'h',
     .apply =
         [](const char *) {
             // -h, -V and -? end the program during the scan, so arguments after them are not
             // looked at.
             printManual();
             realExit(0);
         }},
    {.letter = 'j', .bits = OPT_JSON},
    {.letter = 'm', .bits = OPT_MONITOR},
    {.letter = 'n', .bits = SHOW_NUMBER},
    {.letter = 'q', .apply = [](const char *) { quiet = 1; }},
    {.letter = 'V',
     .apply =
         [](const char *) {
             // The identification follows the 5-character "@(#) " marker.
             fprintf(stderr, "%s: Version %s\n", commandPath, version + 5);
             realExit(0);
         }},
    {.letter = 'v', .apply = [](const char *) { settings.verify = 0; }},
    {.letter = 'x', .bits = SHOW_HEX},
    {.letter = 'z', .bits = OPT_SUMMARY},
    {.letter = 'p',
     .letters = packetLetters,
     .letterCount = std::size(packetLetters),
     .apply = selectPackets},
    {.letter = 't',
     .letters = timeLetters,
     .letterCount = std::size(timeLetters),
     .apply = selectTimes},
    {.letter = 'a', .parameter = "outFile", .bits = OPT_APPEND, .apply = nameOutputFile},
    {.letter = 'o', .parameter = "outFile", .apply = nameOutputFile},
    {.letter = 'I', .parameter = "inFile", .bits = OPT_FOLLOW, .apply = nameInputFile},
    {.letter = 'i', .parameter = "inFile", .apply = nameInputFile},
    {.letter = 'r',
     .parameter = "rfile",
     .apply = [](const char *p) { openRawParameter(p, true); }},
    {.letter = 'w',
     .parameter = "wfile",
     .apply = [](const char *p) { openRawParameter(p, false); }},
    {.letter = 'P', .parameter = "port[:port]", .bits = OPT_PORTS, .apply = selectPorts},
    {.letter = 'N', .parameter = "packetNum[:packetNum]", .apply = addPacketRange},
    {.letter = 'D', .parameter = "date:date", .apply = addDateRange},
    {.letter = 'T', .parameter = "sec[:sec]", .apply = addSecondRange},
    {.letter = 'S', .parameter = "speed", .bits = OPT_SIMULATE, .apply = setLineSpeed},
    {.letter = 'H', .parameter = "hdrsize", .bits = OPT_SIMULATE, .apply = setHeaderSize},
    {.letter = 'l', .parameter = "listenSocket", .apply = setListenSocket},
    {.letter = 'e', .parameter = "string", .apply = [](const char *p) { settings.progName = p; }},
    {.letter = 's', .parameter = "count,size", .apply = setRotation},
    {.letter = 'W',
     .parameter = "pcapngFile",
     .apply = [](const char *p) { settings.pcapngFileName = p; }},
    {.letter = 'L', .parameter = "listenAddress", .apply = setListenAddress},
    {.letter = 'A', .parameter = "clientAddress[/bits]", .apply = addClientAddress},
    {.letter = 'E',
     .parameter = "interface",
     .apply = [](const char *p) { settings.captureInterface = p; }},
    {.letter = 'F',
     .parameter = "filterExpression",
     .apply = [](const char *p) { settings.captureFilter = p; }},
    {.letter = 'M', .parameter = "address:port", .usageColumn = 23, .apply = setMetricsAddress},
    {.letter = 'G', .parameter = "seconds", .apply = setRotationTime},
};

const int optionCount = std::size(optionTable);

// For an entry with a letter list the result is built in `text` and lives only as long as that
// buffer; otherwise it is the table's own string. `size` must be at least 3, for the brackets and
// the NUL.
const char *optionParameter(const OptionEntry &entry, char *text, size_t size) {
    if (entry.letters == nullptr)
        return entry.parameter;
    size_t used = 0;
    text[used++] = '[';
    // Two places stay free for the closing bracket and the NUL; letters beyond that are cut.
    for (int i = 0; i < entry.letterCount && used + 2 < size; i++)
        text[used++] = entry.letters[i].letter;
    text[used++] = ']';
    text[used] = '\0';
    return text;
}

static const OptionEntry *findOption(char letter) {
    for (const OptionEntry &entry : optionTable) {
        if (entry.letter == letter)
            return &entry;
    }
    return nullptr;
}

// Appends to a text of a bounded size, cutting what does not fit.
struct UsageText {
    // Left unset at first, so it is a string only after the first add.
    char text[1024];
    size_t used = 0;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length it wanted, not what it wrote, hence the clamp below. With
        // 1000 used, a text of 50 is cut to 23 characters and `used` becomes 1023, so the next
        // call still has one byte for its NUL.
        int n = vsnprintf(text + used, sizeof text - used, format, args);
        va_end(args);
        if (n > 0)
            used = std::min(used + static_cast<size_t>(n), sizeof text - 1);
    }
};

// The usage text, from the table: the lone letters in one group, then each letter with
// its parameter, two to a line in columns of USAGE_COLUMN characters.
static void printUsage() {
    constexpr int USAGE_COLUMN = 22;
    UsageText usage;
    usage.add("[-");
    for (const OptionEntry &entry : optionTable) {
        if (!takesParameter(entry))
            usage.add("%c", entry.letter);
    }
    usage.add("]\n");
    bool lineOpen = false;
    for (const OptionEntry &entry : optionTable) {
        if (!takesParameter(entry))
            continue;
        char letters[40];
        char item[64];
        snprintf(item, sizeof item, "[-%c %s]", entry.letter,
                 optionParameter(entry, letters, sizeof letters));
        if (lineOpen) {
            usage.add("%s\n", item);
            lineOpen = false;
        } else {
            // A usageColumn of 0 selects the common width. The width only pads: a longer item is
            // printed whole and pushes the right-hand one along.
            usage.add("\t%-*s", entry.usageColumn != 0 ? entry.usageColumn : USAGE_COLUMN, item);
            lineOpen = true;
        }
    }
    // An odd number of items leaves the last line without its newline.
    if (lineOpen)
        usage.add("\n");
    fprintf(stderr, "\nusage %s: %s\t[serverName [serverSocket]]\n\nPrint the manual with: %s -h\n",
            settings.progName, usage.text, settings.progName);
}

// Reads the options from argv[1] on; returns the index of the first positional one.
static int scanOptions(int argc, char **argv) {
    int index = 1;
    while (index < argc) {
        const char *argument = argv[index];
        if (argument[0] != '-')
            break;
        // Moves on before the letters are read, so argv[index] is already the next argument when a
        // letter needs it as its parameter. A lone "-" has no letters and is simply passed over.
        ++index;
        for (const char *p = argument + 1; *p != '\0'; ++p) {
            char letter = *p;
            // A "--" ends the options, and what follows is positional even if it begins with a
            // dash.
            if (letter == '-') {
                if (p[1] != '\0')
                    parameterError("No --name parameters supported");
                return index;
            }
            const OptionEntry *entry = findOption(letter);
            if (entry == nullptr)
                parameterError("Unknown option -- %c", letter);
            if (!takesParameter(*entry)) {
                settings.option |= entry->bits;
                if (entry->apply != nullptr)
                    entry->apply(nullptr);
                continue;
            }
            // The rest of the argument is the parameter if there is any: "-P3:5" and "-P 3:5" are
            // the same, and "-nP3:5" sets -n first.
            const char *parameter = p + 1;
            if (*parameter == '\0') {
                if (index >= argc) {
                    parameterError("Option %c requires a parameter", letter);
                }
                // Taken whatever it looks like: in "-o -x" the output file is named "-x".
                parameter = argv[index++];
            }
            settings.option |= entry->bits;
            entry->apply(parameter);
            // The parameter used up the rest of this argument, so its characters must not be read
            // as option letters.
            break;
        }
    }
    return index;
}

static void readPositionals(int argc, char **argv, int index) {
    if (index < argc) {
        settings.serverName = argv[index++];
        // The default is set only with a server name. checkCombinations reads a non-zero
        // listenSocket as a given -l, so filling it in for a replay would make that look like a
        // conflict.
        if (settings.listenSocket == 0)
            settings.listenSocket = DEFAULT_SOCKET;
    } else if (settings.inFileName == nullptr && settings.captureInterface == nullptr) {
        parameterError("A nodename or input file must be specified");
    }
    settings.serverSocket = DEFAULT_SOCKET;
    if (index < argc) {
        settings.serverSocket = wholeNumber(argv[index], 0, MAX_PORT_NUMBER, "Invalid port number");
        ++index;
    }
    if (index < argc)
        parameterError("Only two positional parameters allowed");
}

// The -E checks come first because a live capture counts as replay further down. By then a live
// run with a server name, -1, -l, -L or -A has ended, so the messages that name -i appear only for
// input files.
static void checkCombinations() {
    bool live = settings.captureInterface != nullptr;
    if (live && settings.serverName != nullptr) {
        parameterError("server-name conflicts with option -E");
    }
    if (live && settings.inFileName != nullptr) {
        parameterError("options -i -I conflict with option -E");
    }
    if (live && (settings.listenSocket != 0 || (settings.option & OPT_ONCE) != 0)) {
        parameterError("options -1 -l conflict with option -E");
    }
    if (live && (settings.listenAddressGiven || settings.clientAddressCount > 0)) {
        parameterError("options -L -A conflict with option -E");
    }
    // Whether an input file is a packet capture is seen when it is opened.
    if (settings.captureFilter != nullptr && settings.inFileName == nullptr && !live) {
        // Prints its line without the usage text that parameterError would add; the status is 2
        // all the same.
        printError("Option F applies only to packet captures");
        realExit(2);
    }
    // Counting a live capture as replay is what lets -B, -D, -N and -T be used with -E.
    bool replay = settings.inFileName != nullptr || live;
    bool anyRange = settings.packetRangeCount > 0 || settings.secondRangeCount > 0 ||
                    settings.dateRangeCount > 0;
    if (!replay && ((settings.option & SHOW_OFFSET) != 0 || anyRange)) {
        parameterError("options -B -D -N -T require option -i");
    }
    if (replay && settings.serverName != nullptr) {
        parameterError("server-name conflicts with option -i");
    }
    if (replay && (settings.listenSocket != 0 || (settings.option & OPT_ONCE) != 0)) {
        parameterError("options -1 -l conflict with option -i");
    }
    if (replay && (settings.listenAddressGiven || settings.clientAddressCount > 0)) {
        parameterError("options -L -A conflict with option -i");
    }
    // -P is caught through OPT_PORTS in FAST_CONFLICTS. -N sets no option bit, so its ranges are
    // tested by their count.
    if ((settings.option & OPT_FAST) != 0 &&
        ((settings.option & FAST_CONFLICTS) != 0 || settings.packetRangeCount > 0)) {
        parameterError("warning -p acdefgikm conflict with -f");
    }
    // A count of 0 covers both a missing -s and one given as "0,size".
    if (settings.rotationSeconds > 0 && settings.outFileCount == 0)
        parameterError("-G requires -s");
    // The metrics are served while the run waits for its input: a relay, a live capture
    // or a follow.
    if (settings.metricsText != nullptr && settings.inFileName != nullptr &&
        !(settings.option & OPT_FOLLOW))
        parameterError("option -M requires option -I in replay");
}

static void applyDefaults() {
    // Runs only when no selection bit is set. An explicit -p keeps exactly what it names, and
    // OPT_ALL_TO_FILE is then not added for an output file.
    if ((settings.option & SEL_ALL_BITS) == 0) {
        settings.option |= SEL_INTERESTING;
        if (settings.outFileName != nullptr || settings.pcapngFileName != nullptr)
            settings.option |= OPT_ALL_TO_FILE;
    }
    // Has to wait until the scan is over: -P only adds ports, so a table filled beforehand could
    // not be narrowed.
    if ((settings.option & OPT_PORTS) == 0)
        memset(settings.portSelect, 1, sizeof settings.portSelect);
}

void decodeCommandLine(int argc, char **argv) {
    const char *programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "qvtrace";
    // The resets come before the scan, which writes straight into settings, opens the files of -r
    // and -w as it meets them, and on an error prints settings.progName.
    resetSettings(programPath);
    resetRaw();
    commandPath = programPath;
    quiet = 0;
    int index = scanOptions(argc, argv);
    readPositionals(argc, argv, index);
    // Needs the positionals, since several conflicts depend on the server name, and precedes the
    // defaults, so that it judges the selection bits as they were typed.
    checkCombinations();
    applyDefaults();
    // Comes last, so a command line that was refused does not get this far.
    chooseOutput();
}
