// Data and window packets: flow accounting, violation checks, raw files and summaries.
#include "decode/data.h"

#include "decode/stream.h"
#include "display/filter.h"
#include "frame/options.h"

void checkPort(PortState *) {}

// Stand-ins until the data decoder lands: the selection only.
int decodeData(HostState *stream, int port, const unsigned char *, int) {
    if (!inPortRange(port)) return 0;
    uint32_t bits = SEL_DATA | (stream->isClient ? SEL_WRITE : SEL_READ);
    return (option & bits) ? 1 : 0;
}

int decodeWindowSequence(HostState *stream, const unsigned char *packet) {
    int n = stream->moduleBase + (packet[0] & 0x0f);
    return (inPortRange(n) && (option & SEL_FLOW)) ? 1 : 0;
}
