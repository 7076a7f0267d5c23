// The command line: option scan, positional parameters, the checks that join them, the
// defaults, and the global settings they fill.
#include "frame/options.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "display/describe.h"
#include "frame/lifecycle.h"

const char *progName;
uint32_t option;
int verify = 1;
int simHeader = 46;
double simSpeed = 56000.0 / 8000.0;
int listenSocket;
const char *serverName;
int serverSocket = DEFAULT_SOCKET;
const char *inFileName;
const char *outFileName;
const char *pcapngFileName;
const char *rawReadName;
FILE *rawReadFile;
const char *rawWriteName;
FILE *rawWriteFile;
int outFileCount;
int outFileSize;
FILE *printFile;
bool listenAddressGiven;
NetAddress listenAddress;

NumberRange packetRange[MAX_RANGES];
int packetRangeCount;
NumberRange secondRange[MAX_RANGES];
int secondRangeCount;
DateRange dateRange[MAX_RANGES];
int dateRangeCount;
unsigned char portSelect[PORT_COUNT];
NetAddress clientAddress[MAX_RANGES];
int clientAddressCount;

const char *const appendOption = "a";
const char *const truncateOption = "w";

static const char *const usageFormat =
    "\nusage %s: [-?1BbcdfhjmnqVvx]\n"
    "\t[-p [acdefgikmnrsw]]  [-t [adrs]]\n"
    "\t[-a outFile]          [-o outFile]\n"
    "\t[-I inFile]           [-i inFile]\n"
    "\t[-r rfile]            [-w wfile]\n"
    "\t[-P port[:port]]      [-N packetNum[:packetNum]]\n"
    "\t[-D date:date]        [-T sec[:sec]]\n"
    "\t[-S speed]            [-H hdrsize]\n"
    "\t[-l listenSocket]     [-e string]\n"
    "\t[-s count,size]       [-W pcapngFile]\n"
    "\t[-L listenAddress]    [-A clientAddress[/bits]]\n"
    "\t[serverName [serverSocket]]\n"
    "\nPrint the manual with: %s -h\n";

// Limits of -s: files in the rotation and KiB per file.
constexpr int MAX_OUT_FILE_COUNT = 1000;
constexpr int MAX_OUT_FILE_KIB = 1000000;

// Bits that -f cannot be combined with: every decoded selection but status, read, write
// and synchronisation.
constexpr uint32_t FAST_CONFLICTS =
    SEL_COMMANDS | SEL_DATA | SEL_EVENTS | SEL_FLOW | SEL_GLOBAL | SEL_KME | SEL_MODULE | OPT_PORTS;

static void printUsage() {
    fprintf(stderr, usageFormat, progName, progName);
}

// One parameter error: its line, the usage text, status 2.
[[noreturn]] static void parameterError(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
static void parameterError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    printUsage();
    realExit(2);
}

// A decimal number as "%ld" reads it: leading white space, an optional sign, digits.
// Advances `text` past it. A number that does not fit 64 bits is no number.
static bool scanLong(const char *&text, long long *value) {
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? 1ull + LLONG_MAX : LLONG_MAX;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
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
    const char *p = text;
    if (!scanLong(p, &wide) || wide < INT_MIN || wide > INT_MAX)
        return false;
    *value = static_cast<int>(wide);
    text = p;
    return true;
}

// "%d%c" with exactly one conversion: a number and nothing after it.
static bool scanWholeInt(const char *text, int *value) {
    return scanInt(text, value) && *text == '\0';
}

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
    if (first < 0 || first > last)
        return 0;
    *low = first;
    *high = last;
    return 1;
}

int getDate(const char *text, int length, int *packed) {
    static const int lowest[] = {0, 0, 1, 1};  // minute, hour, day, month
    static const int highest[] = {59, 23, 31, 12};
    int fields = (length + 1) / 2;
    if (length < 1 || fields > 4)
        return 0;
    int value = 0;
    int at = 0;
    for (int field = fields - 1; field >= 0; --field) {
        int width = (field == fields - 1 && length % 2 == 1) ? 1 : 2;
        int number = 0;
        for (int i = 0; i < width; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9')
                return 0;
            number = number * 10 + (text[at] - '0');
        }
        if (number < lowest[field] || number > highest[field])
            return 0;
        value = (value << 6) | number;
    }
    *packed = value;
    return fields;
}

int appendDateRange(const char *text) {
    if (dateRangeCount >= MAX_RANGES)
        return 0;
    const char *colon = strchr(text, ':');
    int startLength =
        colon != nullptr ? static_cast<int>(colon - text) : static_cast<int>(strlen(text));
    const char *endText = colon != nullptr ? colon + 1 : text;
    int start, end;
    int a = getDate(text, startLength, &start);
    int b = getDate(endText, static_cast<int>(strlen(endText)), &end);
    if (a == 0 || b == 0)
        return 0;
    int maskA = (1 << (6 * a)) - 1;
    int maskB = (1 << (6 * b)) - 1;
    start |= end & ~maskA;
    end |= start & ~maskB;
    DateRange &entry = dateRange[dateRangeCount++];
    entry.start = start;
    entry.mask = maskA | maskB;
    entry.count = ((end - start) & entry.mask) + 1;
    return 1;
}

// Every setting back to its value before any command line was read.
static void resetSettings(const char *name) {
    progName = name;
    option = 0;
    verify = 1;
    quiet = 0;
    simHeader = 46;
    simSpeed = 56000.0 / 8000.0;
    listenSocket = 0;
    serverName = nullptr;
    serverSocket = DEFAULT_SOCKET;
    inFileName = nullptr;
    outFileName = nullptr;
    pcapngFileName = nullptr;
    rawReadName = nullptr;
    rawReadFile = nullptr;
    rawWriteName = nullptr;
    rawWriteFile = nullptr;
    outFileCount = 0;
    outFileSize = 0;
    printFile = nullptr;
    memset(packetRange, 0, sizeof packetRange);
    packetRangeCount = 0;
    memset(secondRange, 0, sizeof secondRange);
    secondRangeCount = 0;
    memset(dateRange, 0, sizeof dateRange);
    dateRangeCount = 0;
    memset(portSelect, 0, sizeof portSelect);
    listenAddressGiven = false;
    memset(&listenAddress, 0, sizeof listenAddress);
    memset(clientAddress, 0, sizeof clientAddress);
    clientAddressCount = 0;
}

static bool takesParameter(char letter) {
    return strchr("AaDeHIiLlNoPprSsTtWw", letter) != nullptr;
}

static void printManual() {
    for (int i = 0; i < manPageLines; ++i)
        printf("%s\n", manPage[i]);
}

// A raw data file of -r or -w: "+name" appends to name, anything else truncates.
static void openRawFile(const char *parameter, const char **name, FILE **file) {
    const char *mode = truncateOption;
    if (parameter[0] == '+') {
        mode = appendOption;
        ++parameter;
    }
    if (*file != nullptr)
        fclose(*file);
    *name = parameter;
    *file = fopen(parameter, mode);
    if (*file == nullptr) {
        parameterError("%s: Cannot open %s - %s\n", progName, parameter, errorString());
    }
}

static void selectPackets(const char *letters) {
    static const struct {
        char letter;
        uint32_t bits;
    } selections[] = {
        {'a', SEL_ALL_SET}, {'c', SEL_COMMANDS}, {'d', SEL_DATA},        {'e', SEL_EVENTS},
        {'f', SEL_FLOW},    {'g', SEL_GLOBAL},   {'i', SEL_INTERESTING}, {'k', SEL_KME},
        {'m', SEL_MODULE},  {'n', SEL_SYNC},     {'r', SEL_READ},        {'s', SEL_STATUS},
        {'w', SEL_WRITE},
    };
    const char *p = letters;
    do {
        bool known = false;
        for (const auto &selection : selections) {
            if (selection.letter == *p) {
                option |= selection.bits;
                known = true;
            }
        }
        if (!known)
            parameterError("%s: Display option %c not supported\n", progName, *p);
    } while (*++p != '\0');
}

static void selectTimes(const char *letters) {
    const char *p = letters;
    do {
        switch (*p) {
            case 'a':
                option |= TIME_ABSOLUTE;
                break;
            case 'd':
                option |= TIME_DELTA;
                break;
            case 'r':
                option |= TIME_RELATIVE;
                break;
            case 's':
                option |= TIME_SLOW;
                break;
            default:
                parameterError("%s: Time must be %s\n", progName,
                               "(a)bsolute, (d)elta, (r)elative or (s)slow");
        }
    } while (*++p != '\0');
}

// "%ld%c%c": bits per second, or kilobits per second with a k or K after the number.
static void setLineSpeed(const char *text) {
    long long bitsPerSecond;
    // The slow-link model divides by the speed: it must be above 0.
    bool valid = scanLong(text, &bitsPerSecond) && bitsPerSecond > 0;
    if (valid && *text != '\0') {
        valid = (text[0] == 'k' || text[0] == 'K') && text[1] == '\0' &&
                bitsPerSecond <= LLONG_MAX / 1000;
        if (valid)
            bitsPerSecond *= 1000;
    }
    if (!valid) {
        parameterError("%s: Improper simulated line speed\n", progName);
    }
    simSpeed = static_cast<double>(bitsPerSecond) / 8000.0;
}

// "%d%c%d%c": a count, any one separator, a size in KiB, nothing after it.
static void setRotation(const char *text) {
    int count, size;
    bool valid = scanInt(text, &count) && *text != '\0';
    if (valid) {
        ++text;
        valid = scanInt(text, &size) && *text == '\0';
    }
    // Out of these bounds the writer's file count or byte limit would go wrong.
    if (!valid || count < 0 || count > MAX_OUT_FILE_COUNT || size < 0 || size > MAX_OUT_FILE_KIB) {
        parameterError("%s: -s requires count,size parameter\n", progName);
    }
    outFileCount = count;
    outFileSize = size << 10;
}

static void nameOutputFile(const char *name) {
    if (outFileName != nullptr) {
        parameterError("%s: Only one output file may be specified\n", progName);
    }
    outFileName = name;
}

static void nameInputFile(const char *name) {
    if (inFileName != nullptr) {
        parameterError("%s: Only one input file may be specified\n", progName);
    }
    inFileName = name;
}

static void selectPorts(const char *text) {
    int low, high;
    if (!getRange(text, &low, &high) || high >= PORT_COUNT) {
        parameterError("%s: Invalid port range\n", progName);
    }
    memset(portSelect + low, 1, static_cast<size_t>(high - low + 1));
}

static void addPacketRange(const char *text) {
    int low, high;
    if (!getRange(text, &low, &high)) {
        parameterError("%s: Invalid packet number range\n", progName);
    }
    if (packetRangeCount >= MAX_RANGES)
        parameterError("%s: Too many packet ranges\n", progName);
    packetRange[packetRangeCount++] = {low, high};
}

static void addSecondRange(const char *text) {
    int low, high;
    if (secondRangeCount >= MAX_RANGES)
        parameterError("%s: too many time ranges\n", progName);
    if (!getRange(text, &low, &high))
        parameterError("%s: invalid second range\n", progName);
    secondRange[secondRangeCount++] = {low, high};
}

static void addDateRange(const char *text) {
    if (dateRangeCount >= MAX_RANGES)
        parameterError("%s: Too many date ranges\n", progName);
    if (!appendDateRange(text)) {
        parameterError("%s: Improperly formatted date range\n", progName);
    }
}

bool parseNetAddress(const char *text, NetAddress *address) {
    memset(address, 0, sizeof *address);
    if (inet_pton(AF_INET, text, address->bytes) == 1) {
        address->family = AF_INET;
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
    if (!parseNetAddress(text, &listenAddress)) {
        parameterError("%s: Invalid listen address\n", progName);
    }
    listenAddressGiven = true;
}

// address[/bits]: the bits, 0 up to the address's own length, default all of them.
static void addClientAddress(const char *text) {
    char address[INET6_ADDRSTRLEN];
    const char *slash = strchr(text, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - text) : strlen(text);
    NetAddress entry = {};
    bool valid = length < sizeof address;
    if (valid) {
        memcpy(address, text, length);
        address[length] = '\0';
        valid = parseNetAddress(address, &entry);
    }
    if (valid && slash != nullptr) {
        int bits = 0;
        valid = isdigit(static_cast<unsigned char>(slash[1])) && scanWholeInt(slash + 1, &bits) &&
                bits <= entry.bits;
        entry.bits = bits;
    }
    if (!valid)
        parameterError("%s: Invalid client address\n", progName);
    if (clientAddressCount >= MAX_RANGES)
        parameterError("%s: Too many client addresses\n", progName);
    clientAddress[clientAddressCount++] = entry;
}

// A TCP port number of -l or the command line: "%d" with nothing after it, 0 to 65535.
static bool scanPortNumber(const char *text, int *port) {
    int number;
    if (!scanWholeInt(text, &number) || number < 0 || number > MAX_PORT_NUMBER)
        return false;
    *port = number;
    return true;
}

// A letter that takes a parameter; its bit is set before the parameter is checked.
static void applyParameterOption(char letter, const char *parameter) {
    int number;
    switch (letter) {
        case 'A':
            addClientAddress(parameter);
            break;
        case 'a':
            option |= OPT_APPEND;
            nameOutputFile(parameter);
            break;
        case 'D':
            addDateRange(parameter);
            break;
        case 'e':
            progName = parameter;
            break;
        case 'H':
            option |= OPT_SIMULATE;
            if (!scanWholeInt(parameter, &number) || number < 2 || number > 1000) {
                parameterError("%s: improper simulated header size\n", progName);
            }
            simHeader = number;
            break;
        case 'I':
            option |= OPT_FOLLOW;
            nameInputFile(parameter);
            break;
        case 'i':
            nameInputFile(parameter);
            break;
        case 'L':
            setListenAddress(parameter);
            break;
        case 'l':
            if (!scanPortNumber(parameter, &number)) {
                parameterError("%s: Invalid listen port number\n", progName);
            }
            listenSocket = number;
            break;
        case 'N':
            addPacketRange(parameter);
            break;
        case 'o':
            nameOutputFile(parameter);
            break;
        case 'P':
            option |= OPT_PORTS;
            selectPorts(parameter);
            break;
        case 'p':
            selectPackets(parameter);
            break;
        case 'r':
            openRawFile(parameter, &rawReadName, &rawReadFile);
            break;
        case 'S':
            option |= OPT_SIMULATE;
            setLineSpeed(parameter);
            break;
        case 's':
            setRotation(parameter);
            break;
        case 'T':
            addSecondRange(parameter);
            break;
        case 't':
            selectTimes(parameter);
            break;
        case 'W':
            pcapngFileName = parameter;
            break;
        case 'w':
            openRawFile(parameter, &rawWriteName, &rawWriteFile);
            break;
    }
}

// A letter without a parameter. -?, -h and -V end the program here.
static void applyFlag(char letter, const char *programPath) {
    switch (letter) {
        case '?':
            printUsage();
            realExit(2);
        case '1':
            option |= OPT_ONCE;
            break;
        case 'B':
            option |= SHOW_OFFSET;
            break;
        case 'b':
            option |= OPT_BLANK;
            break;
        case 'c':
            option |= OPT_ALL_TO_FILE;
            printFile = stdout;
            break;
        case 'd':
            option |= OPT_SIMULATE;
            break;
        case 'f':
            option |= OPT_FAST;
            break;
        case 'h':
            printManual();
            realExit(0);
        case 'j':
            option |= OPT_JSON;
            break;
        case 'm':
            option |= OPT_MONITOR;
            break;
        case 'n':
            option |= SHOW_NUMBER;
            break;
        case 'q':
            quiet = 1;
            break;
        case 'V':
            // The identification follows the 5-character "@(#) " marker.
            fprintf(stderr, "%s: Version %s\n", programPath, version + 5);
            realExit(0);
        case 'v':
            verify = 0;
            break;
        case 'x':
            option |= SHOW_HEX;
            break;
        default:
            parameterError("%s: Unknown option -- %c\n", progName, letter);
    }
}

// Reads the options from argv[1] on; returns the index of the first positional one.
static int scanOptions(int argc, char **argv, const char *programPath) {
    int index = 1;
    while (index < argc) {
        const char *argument = argv[index];
        if (argument[0] != '-')
            break;
        ++index;
        for (const char *p = argument + 1; *p != '\0'; ++p) {
            char letter = *p;
            if (letter == '-') {
                if (p[1] != '\0')
                    parameterError("%s: No --name parameters supported\n", progName);
                return index;
            }
            if (!takesParameter(letter)) {
                applyFlag(letter, programPath);
                continue;
            }
            const char *parameter = p + 1;
            if (*parameter == '\0') {
                if (index >= argc) {
                    parameterError("%s: Option %c requires a parameter\n", progName, letter);
                }
                parameter = argv[index++];
            }
            applyParameterOption(letter, parameter);
            break;
        }
    }
    return index;
}

static void readPositionals(int argc, char **argv, int index) {
    if (index < argc) {
        serverName = argv[index++];
        if (listenSocket == 0)
            listenSocket = DEFAULT_SOCKET;
    } else if (inFileName == nullptr) {
        parameterError("%s: A nodename or input file must be specified\n", progName);
    }
    serverSocket = DEFAULT_SOCKET;
    if (index < argc) {
        if (!scanPortNumber(argv[index], &serverSocket)) {
            parameterError("%s: Invalid port number\n", progName);
        }
        ++index;
    }
    if (index < argc)
        parameterError("%s: Only two positional parameters allowed\n", progName);
}

static void checkCombinations() {
    bool replay = inFileName != nullptr;
    bool anyRange = packetRangeCount > 0 || secondRangeCount > 0 || dateRangeCount > 0;
    if (!replay && ((option & SHOW_OFFSET) != 0 || anyRange)) {
        parameterError("%s: options -B -D -N -T require option -i\n", progName);
    }
    if (replay && serverName != nullptr) {
        parameterError("%s: server-name conflicts with option -i\n", progName);
    }
    if (replay && (listenSocket != 0 || (option & OPT_ONCE) != 0)) {
        parameterError("%s: options -1 -l conflict with option -i\n", progName);
    }
    if (replay && (listenAddressGiven || clientAddressCount > 0)) {
        parameterError("%s: options -L -A conflict with option -i\n", progName);
    }
    if ((option & OPT_FAST) != 0 && ((option & FAST_CONFLICTS) != 0 || packetRangeCount > 0)) {
        parameterError("%s: warning -p acdefgikm conflict with -f\n", progName);
    }
}

static void applyDefaults() {
    if ((option & SEL_ALL_BITS) == 0) {
        option |= SEL_INTERESTING;
        if (outFileName != nullptr || pcapngFileName != nullptr)
            option |= OPT_ALL_TO_FILE;
    }
    if ((option & OPT_PORTS) == 0)
        memset(portSelect, 1, sizeof portSelect);
}

void decodeCommandLine(int argc, char **argv) {
    const char *programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "qvtrace";
    resetSettings(programPath);
    int index = scanOptions(argc, argv, programPath);
    readPositionals(argc, argv, index);
    checkCombinations();
    applyDefaults();
    chooseOutput();
}
