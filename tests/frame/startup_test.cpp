// The defaults phase: resetProgramState puts every group of globals back to its start.
#include "frame/startup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "capture/pcapng.h"
#include "capture/reader.h"
#include "capture/records.h"
#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/stream.h"
#include "display/filter.h"
#include "display/print.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"

namespace {

// One value of each group, changed as a run changes it, and how its start looks. A group
// whose reset is not called from resetProgramState keeps the changed value.
TEST(Startup, ResetProgramStatePutsEveryGroupBack) {
    // The lambdas capture nothing, so they convert to plain function pointers and reach the
    // program's state through its globals.
    static const struct {
        const char *group;
        // Has to move at least one value that atStart looks at, or the loop below stops at this
        // group.
        void (*change)();
        // May also look at values that change leaves alone, such as inFD in the reader group,
        // which must be -1 after the first reset already.
        bool (*atStart)();
    } cases[] = {
        {"settings",
         [] {
             settings.option = SEL_ALL_BITS;
             settings.verify = 0;
             settings.outFileCount = 3;
         },
         [] { return settings.option == 0 && settings.verify == 1 && settings.outFileCount == 0; }},
        {"program name", [] { settings.progName = "other"; },
         [] { return strcmp(settings.progName, "qvtrace") == 0; }},
        {"signal flags",
         [] {
             // These flags are globals outside settings, so the settings group above does not
             // cover them.
             quitSignal = 2;
             quitCount = 2;
             quiet = 1;
             summaryRequested = 1;
         },
         [] { return quitSignal == 0 && quitCount == 0 && quiet == 0 && summaryRequested == 0; }},
        {"string ring", [] { tempString("abc"); }, [] { return tempOffset == 0; }},
        {"data in hand",
         [] {
             packetNumber = 7;
             readClock = 99;
             readDelay = 5;
             fileOffset = 3;
         },
         [] { return packetNumber == 0 && readClock == 0 && readDelay == 0 && fileOffset == 0; }},
        {"message",
         [] {
             // Fills the message buffer and raises the status count, so the text and the counters
             // are both seen to be cleared.
             formatMessage("left over");
             countMessage(REC_STATUS);
         },
         [] { return messageBuf[0] == '\0' && messageCounts.status == 0; }},
        {"reader",
         [] {
             inRX = 10;
             inDX = 4;
             inByte = 40;
         },
         [] { return inRX == 0 && inDX == 0 && inByte == 0 && inFD == -1; }},
        {"writer",
         [] {
             outPosition = 100;
             outIndex = 2;
         },
         [] { return outPosition == 0 && outIndex == 0 && outCount == 0 && outFile == nullptr; }},
        {"pcapng export",
         [] {
             settings.pcapngFileName = "export.pcapng";
             // Any non-null stream will do to show that the pointer is cleared, and stdout needs
             // no file on disk.
             pcapngFile = stdout;
         },
         [] { return settings.pcapngFileName == nullptr && pcapngFile == nullptr; }},
        {"streams",
         [] {
             // Changes both directions and the connection state they work with, so a reset that
             // handled just one side would fail.
             client->decoding->moduleBase = 48;
             server->decoding->exportModuleBase = 48;
             server->dataEnd = 9;
             runConnection.state.port[5].open = 1;
         },
         [] {
             return client->decoding->moduleBase == 0 && server->decoding->exportModuleBase == 0 &&
                    server->dataEnd == 0 && runConnection.state.port[5].open == 0;
         }},
        {"line prefix",
         [] {
             deltaClock = 5;
             lastFileOffset = 8;
         },
         [] { return deltaClock == 0 && lastFileOffset == 0; }},
        {"run counters",
         [] {
             runCounters.link.connections = 2;
             runCounters.ports[5].opens = 1;
             runCounters.ports[5].lastPacket = 40;
             // counting is a pointer that must lead back to runCounters after a reset. Zeroing the
             // counters alone would not pass this group.
             counting = nullptr;
         },
         [] {
             return runCounters.link.connections == 0 && runCounters.link.firstPacket == 0 &&
                    runCounters.ports[5].opens == 0 && runCounters.ports[5].lastPacket == 0 &&
                    runCounters.ports[5].baudSetting == 0 && counting == &runCounters;
         }},
        {"date cache", [] { dateCacheQuarter = 12; }, [] { return dateCacheQuarter == -1; }},
    };
    // The first reset makes a group independent of what earlier groups or tests left behind, and
    // the second is the one under test.
    for (const auto &c : cases) {
        resetProgramState("qvtrace");
        // Fatal, since a group that is wrong before its change says nothing about the reset that
        // follows it.
        ASSERT_TRUE(c.atStart()) << c.group << " does not start at its start";
        c.change();
        // Guards against an empty check: if the change did not show, the last expectation would
        // hold even without a reset. One differing value satisfies it, so a value added to change
        // needs its own term in atStart.
        ASSERT_FALSE(c.atStart()) << c.group << ": the change must show";
        resetProgramState("qvtrace");
        // Not fatal, so a group that fails to reset does not hide the results of the groups after
        // it.
        EXPECT_TRUE(c.atStart()) << c.group;
    }
}

}  // namespace
