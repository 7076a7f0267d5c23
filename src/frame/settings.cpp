// The settings of the run and their values before any command line was read.
#include "frame/settings.h"

#include <cstring>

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

void resetSettings(const char *name) {
    progName = name;
    option = 0;
    verify = 1;
    simHeader = 46;
    simSpeed = 56000.0 / 8000.0;
    listenSocket = 0;
    serverName = nullptr;
    serverSocket = DEFAULT_SOCKET;
    inFileName = nullptr;
    outFileName = nullptr;
    pcapngFileName = nullptr;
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
