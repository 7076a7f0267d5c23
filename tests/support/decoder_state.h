// Test support for the in-process decoder and filter tests: global resets and captured
// output streams.
#pragma once

#include <cstdio>
#include <string>

#include "decode/stream.h"
#include "support/harness.h"

// Puts every global back to a known start through the reset of each group: no options,
// verify on, collection on, no signal, no ranges, no streams or files, nothing pending,
// both directions empty and on module 0, all ports closed and zero, clocks and counters
// at 0; and, unlike a command line with -P, every port selected.
void resetDecoderState();

// The print stream as an in-memory stream for as long as the object lives.
struct PrintCapture {
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture &) = delete;
    PrintCapture &operator=(const PrintCapture &) = delete;
    std::string text();  // everything printed so far
    char *data = nullptr;
    size_t size = 0;
    FILE *file = nullptr;
};

// Standard error redirected to a temporary file until text() or the end of the object.
struct StderrCapture {
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    std::string text();  // restores standard error and returns what was written
    FILE *file = nullptr;
    int saved = -1;
    std::string captured;
};

// Everything written to `file` so far, read from its start; the position stays at the end.
Bytes fileContents(FILE *file);
std::string fileText(FILE *file);

bool samePort(const PortState &a, const PortState &b);
std::string portText(const PortState &p);  // the seven fields, for failure messages
