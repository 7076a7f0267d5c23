// The text output: packet descriptions as the lines of the print stream.
#pragma once

#include "display/describe.h"

extern const PacketOutput textOutput;
