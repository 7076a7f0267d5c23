// Command packets: port requests of the port daemon and the terminal server's responses.
#include "decode/command.h"

#include "decode/stream.h"
#include "display/filter.h"
#include "frame/options.h"

// Total packet length, the two header bytes included, by command code.
const unsigned char commandLength[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 6, 3, 3, 2, 6,     // 0x00
    2, 5, 6, 14, 2, 6, 2, 32, 3, 4, 0, 0, 0, 0, 0, 0,   // 0x10
    0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 5, 4, 5, 6, 7, 6,    // 0x20
    6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4, 3, 3,     // 0x30
    3,                                                  // 0x40, the rest undefined
};

const char *const commandName[256] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Open Request", "Open Response", "Synchronize Request", "Synchronize Response",
    "Sequence Request", "Sequence Response", "Status Request", "Status Response",
    "Line Error Request", "Line Error Response", "Buffer Request", "Buffer Response",
    "Port Capability Request", "Port Capability Response", "Port Availability Request",
    "Port Availability Response", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Set Baud Rate and Flags", nullptr, "Select Event Conditions", "Set Window Trigger",
    "Set Modem Outputs and Flow Control", "Set High/Low Water Marks",
    "Set Flow Control Characters", "Set RMAX and RTIME", "Set TMAX and TTIME", nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Send Character Immediate", "Send Break Immediate", "Flush Buffers", "Pause Input/Output",
    "Unpause Input/Output",
};

// Stand-in until the command decoder lands: the selection only.
int decodeCommand(HostState *stream, const unsigned char *packet, int) {
    int code = packet[1];
    int n = stream->moduleBase + (packet[0] & 0x0f);
    uint32_t bit = (code == 12 || code == 13) ? SEL_SYNC : SEL_COMMANDS;
    if (!inPortRange(n) || (option & bit) == 0) return 0;
    return 1;
}
