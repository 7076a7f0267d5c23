// Packet framing: cuts a stream into Quorvane packets and queues the selected ones.
#pragma once

#include "frame/current.h"

struct HostState;

void processPackets(HostState *stream);
