// The first phase of start-up: every group of globals back to its defaults.
//
// This unit and main are the root of the program: they include the subsystems that
// everything else sits below.
#include "frame/startup.h"

#include "capture/pcapng.h"
#include "capture/reader.h"
#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/stream.h"
#include "display/filter.h"
#include "display/print.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/options.h"
#include "relay/relay.h"

void resetProgramState(const char *name) {
    // The relay first: it closes its wake pipe, whose write end the lifecycle's flags name.
    resetRelay();
    resetSettings(name);
    resetLifecycle();
    resetCurrent();
    resetMessage();
    resetReader();
    resetWriter();
    resetPcapng();
    resetStreams();
    resetCounters();
    resetPrint();
    resetFilter();
}
