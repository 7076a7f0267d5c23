// The comment output: each packet and message as one text line in the comment of its
// pcapng segment.
#pragma once

#include "display/describe.h"

extern const PacketOutput commentOutput;
