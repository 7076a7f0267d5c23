// Stream and port records and their resets.
#include "decode/stream.h"

#include "frame/options.h"

// Every field but the three named ones starts at zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
HostState host[2] = {
    {.name = "Client", .isClient = 1, .peer = &host[1]},
    {.name = "Server", .isClient = 0, .peer = &host[0]},
};
#pragma GCC diagnostic pop
HostState *const client = &host[0];
HostState *const server = &host[1];
PortState port[1024];
unsigned char portUnknown[1024];

void resetPort(PortState *p) {
    *p = PortState{};
    portUnknown[p - port] = 0;
}

void resetConnection() {
    client->moduleBase = 0;
    client->fileModuleBase = 0;
    client->exportModuleBase = 0;
    server->moduleBase = 0;
    server->fileModuleBase = 0;
    server->exportModuleBase = 0;
    int fast = (option & OPT_FAST) ? 1 : 0;
    client->fastMode = fast;
    server->fastMode = fast;
    for (PortState &p : port)
        resetPort(&p);
}

void forgetPortStates() {
    for (unsigned char &unknown : portUnknown)
        unknown = PORT_OPEN_UNKNOWN | PORT_COUNTERS_UNKNOWN;
}

int formModuleSelect(unsigned char *select, int base) {
    int module = base / PORTS_PER_MODULE;
    if (module < 8) {
        select[0] = static_cast<unsigned char>(0xF0 + module);
        return 1;
    }
    select[0] = 0xF8;
    select[1] = static_cast<unsigned char>(module);
    return 2;
}
