// The first phase of start-up: every group of globals back to its defaults.
//
// This unit and main are the root of the program: they include the subsystems that
// everything else sits below.
#include "frame/startup.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "capture/pcapng.h"
#include "capture/raw.h"
#include "capture/reader.h"
#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/stream.h"
#include "display/comment_output.h"
#include "display/describe.h"
#include "display/filter.h"
#include "display/json_output.h"
#include "display/print.h"
#include "display/summary.h"
#include "display/text_output.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/output.h"
#include "frame/settings.h"
#include "relay/metrics_server.h"
#include "relay/relay.h"

void resetProgramState(const char *name) {
    // The relay first: it closes its wake pipe, whose write end the lifecycle's flags name.
    resetRelay();
    resetMetricsServer();
    // The outputs' message sinks and exit steps are filled in by their resets below.
    resetMessage();
    resetOutputs();
    resetLifecycle();
    resetSettings(name);
    resetRaw();
    chooseOutput();
    resetCurrent();
    resetReader();
    resetWriter();
    resetPcapng();
    setUpConnection(&runConnection);
    resetCounters();
    resetPrint();
    resetFilter();
    resetSummary();
}

void chooseOutput() {
    useOutputs((settings.option & OPT_JSON) ? &jsonOutput : &textOutput,
               settings.pcapngFileName != nullptr ? &commentOutput : nullptr);
}

void choosePrintStream() {
    // A recording, in a capture file or a pcapng file, takes the place of the text;
    // -c asks for both.
    if (settings.outFileName == nullptr && settings.pcapngFileName == nullptr)
        settings.printFile = stdout;
    // A file or pipe takes the printed lines in large writes; a terminal keeps its lines.
    static char printBuffer[1 << 16];
    if (settings.printFile == stdout && !isatty(STDOUT_FILENO))
        setvbuf(stdout, printBuffer, _IOFBF, sizeof printBuffer);
    // One thread writes it: the lock each fwrite would take is not needed.
    if (settings.printFile == stdout)
        __fsetlocking(stdout, FSETLOCKING_BYCALLER);
    // A pcapng export on standard output takes it over from the text.
    if (settings.pcapngFileName != nullptr && strcmp(settings.pcapngFileName, "-") == 0)
        settings.printFile = nullptr;
}

void openOutputs() {
    if (settings.outFileName != nullptr)
        openOutput();
    if (settings.pcapngFileName != nullptr)
        openPcapng();
    startRawFiles();
}
