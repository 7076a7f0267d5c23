// Fuzz target of the packet framing and every decoder behind it: both streams of a
// connection, fed in receives of any size, decoded, printed, recorded and copied to the
// raw files, the way the relay feeds them. The input format is that of stream_feed.h.
#include "display/describe.h"
#include "fuzz_target.h"
#include "stream_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    startConnection(data[0], nullptr);
    chooseOutput();
    feedReceives(data, size);
    return 0;
}
