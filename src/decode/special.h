// Special and event packets: module selects, ID, KME, debug, reset and events.
#pragma once

struct HostState;

int decodeEvent(HostState *stream, const unsigned char *packet);
// *length: bytes available on entry; on return the packet's length, the bytes needed
// before it can be decoded, or -1 for a decode error.
int decodeSpecial(HostState *stream, const unsigned char *packet, int *length);
