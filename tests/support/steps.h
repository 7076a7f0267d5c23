// Test support: the small steps scenarios are made of, repeated bytes, a file that grows
// while the program reads it, and pauses between the steps.
#pragma once

#include <cstddef>
#include <string>

#include "support/harness.h"

// `count` bytes of one value.
Bytes repeat(unsigned char value, size_t count);
// `part` `times` times over.
Bytes repeat(const Bytes &part, int times);
// A data packet of the 16-bit-count form for `port` (0..15) of the stream's module:
// 0x90 + port, the count in two bytes, then `count` bytes of `fill`.
Bytes longDataPacket(int port, unsigned count, unsigned char fill);

// Appends the bytes to the file at `path`, as a recorder writing it would.
void append(const std::string &path, const Bytes &bytes);

// Stops a follower with SIGTERM and expects a clean end, with `out` and nothing on
// standard error; `what` names the case in a failure.
void expectCleanStop(Process &p, const std::string &out, const std::string &what = "");

// Sleeps for `ms` milliseconds, to let a running program reach a state it polls in.
void pause(int ms);
