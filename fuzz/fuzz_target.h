// A fuzz target: one input in, no crash, no hang, no access outside a buffer. The same
// entry point serves libFuzzer and the bundled driver.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Runs body in a child process and returns 0 when it ended by exit (any status: the
// program's own fatal exits are defined behaviour), or aborts the run when the child
// died of a signal (a sanitizer report with abort_on_error, or a crash). The child's
// standard output and error go to /dev/null.
int runInChild(void (*body)(const uint8_t *data, size_t size), const uint8_t *data, size_t size);
