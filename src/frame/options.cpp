// Command line and global settings.
#include "frame/options.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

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
const char *rawReadName;
FILE *rawReadFile;
const char *rawWriteName;
FILE *rawWriteFile;
int outFileCount;
int outFileSize;
FILE *printFile;

NumberRange packetRange[MAX_RANGES];
int packetRangeCount;
NumberRange secondRange[MAX_RANGES];
int secondRangeCount;
DateRange dateRange[MAX_RANGES];
int dateRangeCount;
unsigned char portSelect[PORT_COUNT];

const char *const appendOption = "a";
const char *const truncateOption = "w";

int getRange(const char *, int *, int *) { return 0; }
int getDate(const char *, int, int *) { return 0; }
int appendDateRange(const char *) { return 0; }

// Stand-in until the full command line lands: a few letters, no checks.
void decodeCommandLine(int argc, char **argv) {
    int letter;
    while ((letter = getopt(argc, argv, "1cfmnqvxi:I:o:a:p:l:e:")) != -1) {
        switch (letter) {
            case '1': option |= OPT_ONCE; break;
            case 'c': option |= OPT_ALL_TO_FILE; printFile = stdout; break;
            case 'f': option |= OPT_FAST; break;
            case 'm': option |= OPT_MONITOR; break;
            case 'n': option |= SHOW_NUMBER; break;
            case 'q': quiet = 1; break;
            case 'v': verify = 0; break;
            case 'x': option |= SHOW_HEX; break;
            case 'I': option |= OPT_FOLLOW; inFileName = optarg; break;
            case 'i': inFileName = optarg; break;
            case 'o': outFileName = optarg; break;
            case 'a': option |= OPT_APPEND; outFileName = optarg; break;
            case 'p': option |= SEL_INTERESTING; break;
            case 'l': listenSocket = atoi(optarg); break;
            case 'e': progName = optarg; break;
            default: realExit(2);
        }
    }
    if (optind < argc) serverName = argv[optind++];
    if (optind < argc) serverSocket = atoi(argv[optind++]);
    if (listenSocket == 0) listenSocket = DEFAULT_SOCKET;
    if ((option & SEL_ALL_BITS) == 0) option |= SEL_INTERESTING;
    memset(portSelect, 1, sizeof portSelect);
}
