// Entry point: defaults, the command line, the output, the signal handlers, then one of
// the long loops.
#include "capture/packet_input.h"
#include "capture/reader.h"
#include "capture/writer.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "frame/startup.h"
#include "relay/metrics_server.h"
#include "relay/relay.h"

int main(int argc, char **argv) {
    holdSummaryRequests();
    resetProgramState(argv[0]);
    releaseSummaryRequests();
    ignoreBrokenPipe();
    initClock();
    decodeCommandLine(argc, argv);
    choosePrintStream();
    if (settings.captureInterface != nullptr) {
        openMetricsServer();
        openOutputs();
        installSignalHandlers();
        capturePackets();
    }
    if (settings.inFileName != nullptr) {
        refuseInputAsOutput();
        checkInputKind();
        openMetricsServer();
        openOutputs();
        installSignalHandlers();
        int status = readPacketFile();
        printFinalSummary();
        // The normal end goes through realExit too, which checks the last capture bytes.
        realExit(status);
    }
    // A capture that cannot find the terminal server or take the listen port ends before
    // it touches the capture file or the raw files it would replace. The signals stop the name
    // lookup too.
    installSignalHandlers();
    startRelay();
    openMetricsServer();
    openOutputs();
    int status = monitorConnection();
    printFinalSummary();
    realExit(status);
}
