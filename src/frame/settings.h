// The settings of the run: what the command line chose, read by every part.
//
// Every setting is written once by decodeCommandLine, before any file or socket is
// opened, and only read afterwards; printFile is the exception (main and a failed print
// stream change it). This header holds data only; the parser is frame/options.
#pragma once

#include <cstdint>
#include <cstdio>

// Option bits of `option`.
constexpr uint32_t SEL_COMMANDS = 0x00000001;     // port commands and responses
constexpr uint32_t SEL_DATA = 0x00000002;         // data packet summaries
constexpr uint32_t SHOW_HEX = 0x00000004;         // hex dump of every selected packet
constexpr uint32_t SEL_EVENTS = 0x00000008;       // event packets
constexpr uint32_t SEL_FLOW = 0x00000010;         // window packets
constexpr uint32_t SEL_GLOBAL = 0x00000020;       // packets not bound to a port
constexpr uint32_t SEL_KME = 0x00000040;          // KME and debug packets
constexpr uint32_t SEL_MODULE = 0x00000080;       // module select packets
constexpr uint32_t SHOW_NUMBER = 0x00000100;      // packet number in the line prefix
constexpr uint32_t SHOW_OFFSET = 0x00000200;      // input file offset in the line prefix
constexpr uint32_t SEL_READ = 0x00000400;         // contents of server data
constexpr uint32_t SEL_STATUS = 0x00000800;       // status and error messages
constexpr uint32_t SEL_SYNC = 0x00001000;         // synchronisation packets
constexpr uint32_t SEL_WRITE = 0x00002000;        // contents of client data
constexpr uint32_t OPT_APPEND = 0x00010000;       // -a: append to the output file
constexpr uint32_t OPT_BLANK = 0x00020000;        // blank line before every packet
constexpr uint32_t TIME_ABSOLUTE = 0x00040000;    // absolute time in the prefix
constexpr uint32_t TIME_DELTA = 0x00080000;       // delta time in the prefix
constexpr uint32_t OPT_SIMULATE = 0x00100000;     // pace forwarding like a slow link
constexpr uint32_t OPT_ALL_TO_FILE = 0x00200000;  // record every packet, selected or not
constexpr uint32_t OPT_FAST = 0x00400000;         // no decoding: pass raw chunks
constexpr uint32_t OPT_ONCE = 0x01000000;         // stop after one connection
constexpr uint32_t OPT_MONITOR = 0x02000000;      // progress line on standard error
constexpr uint32_t OPT_PORTS = 0x04000000;        // -P given
constexpr uint32_t OPT_SUMMARY = 0x08000000;      // -z: the summary at the end of the run
constexpr uint32_t OPT_JSON = 0x10000000;         // -j: JSON Lines instead of text lines
constexpr uint32_t TIME_RELATIVE = 0x20000000;    // relative time in the prefix
constexpr uint32_t TIME_SLOW = 0x40000000;        // slow-link delay in the prefix
constexpr uint32_t OPT_FOLLOW = 0x80000000;       // -I: wait for more input at end of file

// Recurring sets of bits.
constexpr uint32_t SEL_ALL_BITS = 0x3cfb;     // every SEL_ bit
constexpr uint32_t SEL_INTERESTING = 0x083b;  // -p i, and the default
constexpr uint32_t SEL_ALL_SET = 0x3cf9;      // -p a: every SEL_ bit but SEL_DATA

constexpr int MAX_RANGES = 10;       // entries in each filter table
constexpr int PORT_COUNT = 1024;     // addressable serial ports
constexpr int DEFAULT_SOCKET = 771;  // TCP port of both the listener and the server

struct NumberRange {
    int low;   // first value, inclusive
    int high;  // last value, inclusive
};

// An IPv4 or IPv6 address with the count of its leading bits that matter.
struct NetAddress {
    int family;               // AF_INET or AF_INET6
    unsigned char bytes[16];  // network order; IPv4 in the first 4
    int bits;                 // prefix length: 32 or 128 for a single host
};

struct DateRange {
    int start;  // packed first date (minute bits 0-5, hour 6-11, day 12-17, month 18-23)
    int count;  // packed values that belong to the range, counted from start
    int mask;   // bits of the fields the range constrains
};

// The settings, in one record: the command line fills it once, everything reads it.
struct Settings {
    const char *progName = nullptr;      // name in front of every message on standard error
    uint32_t option = 0;                 // SEL_, SHOW_, OPT_ and TIME_ bits
    int verify = 1;                      // 1 while protocol checks are reported
    int simHeader = 46;                  // bytes of TCP/IP header per chunk in the slow-link model
    double simSpeed = 56000.0 / 8000.0;  // simulated line speed in bytes per millisecond
    int listenSocket = 0;                // TCP port the capture listens on
    const char *serverName = nullptr;    // host name of the terminal server
    int serverSocket = DEFAULT_SOCKET;   // TCP port of the terminal server
    const char *inFileName = nullptr;    // capture file to replay
    const char *captureInterface = nullptr;  // network interface of -E
    const char *captureFilter = nullptr;     // filter expression of -F, for packet captures
    const char *outFileName = nullptr;       // capture file to write (base name with -s)
    const char *pcapngFileName = nullptr;    // pcapng export of -W; "-" for standard output
    int outFileCount = 0;                    // rotated output files; 0 means a single file
    int outFileSize = 0;                     // size limit of each rotated file, in bytes; 0: none
    int rotationSeconds = 0;            // -G: seconds each rotated file is written; 0: no limit
    FILE *printFile = nullptr;          // the print stream, or none
    bool listenAddressGiven = false;    // -L given
    NetAddress listenAddress = {};      // the local address of -L
    const char *metricsText = nullptr;  // -M as given, or none
    NetAddress metricsAddress = {};     // the address of -M
    int metricsPort = 0;                // the TCP port of -M

    // Filter tables, each with its count.
    NumberRange packetRange[MAX_RANGES] = {};  // -N packet number ranges
    int packetRangeCount = 0;
    NumberRange secondRange[MAX_RANGES] = {};  // -T second ranges
    int secondRangeCount = 0;
    DateRange dateRange[MAX_RANGES] = {};  // -D date ranges
    int dateRangeCount = 0;
    unsigned char portSelect[PORT_COUNT] = {};  // 1 where the port is selected
    NetAddress clientAddress[MAX_RANGES] = {};  // -A: the port daemons that are relayed
    int clientAddressCount = 0;
};
extern Settings settings;

constexpr int MAX_PORT_NUMBER = 65535;  // highest TCP port of -l and serverSocket

// Open modes of the output streams.
extern const char *const appendOption;    // "a"
extern const char *const truncateOption;  // "w"

// Every setting back to its value before any command line was read, with `name` as the
// program name.
void resetSettings(const char *name);
