// Packet framing: cuts a stream into Quorvane packets and queues the selected ones.
#pragma once

struct HostState;

extern int packetNumber;  // packet being decoded, counted over the whole run
extern long fileOffset;   // offset in the replayed file of the packet being decoded

void processPackets(HostState *stream);
