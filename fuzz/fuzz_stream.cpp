// Fuzz target of the packet framing and every decoder behind it: both streams of a
// connection, fed in receives of any size, decoded, printed, recorded and copied to the
// raw files, the way the relay feeds them. The input format is that of stream_feed.h.
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"
#include "stream_feed.h"

namespace {

const uint8_t *input;
size_t inputSize;

void feedStreams() {
    startConnection(input[0], nullptr);
    feedReceives(input, inputSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    input = data;
    inputSize = size;
    int status = runProgram(feedStreams);
    // The streams never end the program: a malformed stream falls back to fast mode.
    if (status != -1) {
        fprintf(stderr, "the streams ended the program with status %d\n", status);
        abort();
    }
    return 0;
}
