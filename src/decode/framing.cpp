// Packet framing: cuts a stream into Quorvane packets and queues the selected ones.
#include "decode/framing.h"

#include "decode/stream.h"

int packetNumber;
long fileOffset;

// Stand-in until the framing lands: everything received is one chunk.
void processPackets(HostState *stream) {
    stream->decodePos = stream->dataEnd;
    packetNumber++;
}
