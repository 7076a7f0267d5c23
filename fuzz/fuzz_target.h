// A fuzz target: one input in, no crash, no hang, no access outside a buffer. The same
// entry point serves libFuzzer and the bundled driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "in_process.h"  // the target runs the program in its own process

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
