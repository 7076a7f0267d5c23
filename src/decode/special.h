// Special and event packets: module selects, ID, KME, debug, reset and events.
#pragma once

struct HostState;
struct PacketKind;

int decodeEvent(HostState *stream, const unsigned char *packet);
// *length: bytes available on entry; on return the packet's length, the bytes needed
// before it can be decoded, or -1 for a decode error.
int decodeSpecial(HostState *stream, const unsigned char *packet, int *length);
// A whole special packet of the kind, `length` bytes; DECODE_BROKEN when it breaks the
// framing.
int decodeSpecialKind(HostState *stream, const PacketKind &kind, const unsigned char *packet,
                      int length);
