// Entry point: defaults, the command line, the output, the signal handlers, then one of
// the two long loops.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "capture/pcapng.h"
#include "capture/raw.h"
#include "capture/reader.h"
#include "capture/writer.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "frame/startup.h"
#include "relay/relay.h"

int main(int argc, char **argv) {
    holdSummaryRequests();
    resetProgramState(argv[0]);
    releaseSummaryRequests();
    ignoreBrokenPipe();
    initClock();
    decodeCommandLine(argc, argv);
    // A recording, in a capture file or a pcapng file, takes the place of the text;
    // -c asks for both.
    if (settings.outFileName == nullptr && settings.pcapngFileName == nullptr)
        settings.printFile = stdout;
    // A file or pipe takes the printed lines in large writes; a terminal keeps its lines.
    static char printBuffer[1 << 16];
    if (settings.printFile == stdout && !isatty(STDOUT_FILENO))
        setvbuf(stdout, printBuffer, _IOFBF, sizeof printBuffer);
    // A pcapng export on standard output takes it over from the text.
    if (settings.pcapngFileName != nullptr && strcmp(settings.pcapngFileName, "-") == 0)
        settings.printFile = nullptr;
    if (settings.inFileName != nullptr) {
        refuseInputAsOutput();
        if (settings.outFileName != nullptr)
            openOutput();
        if (settings.pcapngFileName != nullptr)
            openPcapng();
        startRawFiles();
        installSignalHandlers();
        readPacketFile();
        printFinalSummary();
        // The normal end goes through realExit too, which checks the last capture bytes.
        realExit(0);
    }
    // A capture that cannot find the terminal server or take the listen port ends before
    // it touches the capture file or the raw files it would replace. The signals stop the name
    // lookup too.
    installSignalHandlers();
    startRelay();
    if (settings.outFileName != nullptr)
        openOutput();
    if (settings.pcapngFileName != nullptr)
        openPcapng();
    startRawFiles();
    int status = monitorConnection();
    printFinalSummary();
    realExit(status);
}
