// Fuzz target of the frame parser of packet captures: the first byte chooses the link
// type (link_types.h), the next two give the frame's length on the wire (big-endian), the
// rest are the captured bytes, copied into a heap block of exactly their size so that a
// read past them is a bad access. A segment found lies within the captured bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture/frames.h"
#include "fuzz_target.h"
#include "link_types.h"

namespace {

[[noreturn]] void broken(const char *what, int linkType) {
    fprintf(stderr, "link type %d: %s\n", linkType, what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    int linkType = FUZZ_LINK_TYPES[data[0] % FUZZ_LINK_TYPE_COUNT];
    auto length = static_cast<uint32_t>(data[1] << 8 | data[2]);
    auto captured = static_cast<uint32_t>(size - 3);
    std::unique_ptr<unsigned char[]> frame(new unsigned char[captured]);
    memcpy(frame.get(), data + 3, captured);
    TcpSegment segment;
    const char *problem = nullptr;
    SegmentParse result = parseFrame(linkType, frame.get(), captured, length, &segment, &problem);
    if (linkTypeKnown(linkType) == (linkType == FUZZ_UNKNOWN_LINK_TYPE))
        broken("known or not against the table", linkType);
    if (!linkTypeKnown(linkType) && result != SEGMENT_SKIP)
        broken("a frame of a link type not read gave more than nothing", linkType);
    // A problem is named exactly when there is one.
    if ((problem != nullptr) != (result == SEGMENT_CUT || result == SEGMENT_BAD))
        broken("a problem named without one, or one without a name", linkType);
    // Only a frame that the capture kept less of than it had can be cut.
    if (result == SEGMENT_CUT && captured >= length)
        broken("cut although the capture kept the whole frame", linkType);
    if (result != SEGMENT_TCP)
        return 0;
    if (segment.family != 4 && segment.family != 6)
        broken("a segment of no IP version", linkType);
    if (segment.payloadLength < 0)
        broken("a negative payload length", linkType);
    const unsigned char *end = frame.get() + captured;
    if (segment.payload == nullptr || segment.payload < frame.get() || segment.payload > end ||
        segment.payloadLength > end - segment.payload)
        broken("a payload outside the captured bytes", linkType);
    // Every byte of the payload is read, where the address checker watches.
    unsigned sum = 0;
    for (int i = 0; i < segment.payloadLength; i++)
        sum += segment.payload[i];
    volatile unsigned kept = sum;
    (void)kept;
    return 0;
}
