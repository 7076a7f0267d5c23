// The text output: packet descriptions as the lines of the print stream.
#pragma once

#include "display/describe.h"

extern const PacketOutput textOutput;

constexpr int FIELD_TEXT_SIZE = 48;  // room for a field's value as the text shows it

// A field's value as the text shows it, but for FIELD_TEXT, which each output escapes
// itself: in `scratch` (FIELD_TEXT_SIZE bytes) or in a table; its length at *length.
const char *fieldValueText(const Field &f, char *scratch, int *length);
