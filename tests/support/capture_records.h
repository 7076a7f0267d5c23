// Test support: a capture file split into its records, for comparing what was recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.h"

struct CaptureRecord {
    int code;        // record code; 0x4B for a header
    uint32_t clock;  // clock of the record; for a header its start seconds
    Bytes payload;   // data bytes or message text; empty for a header or a reset
};

// The unsigned big-endian number of `size` bytes at `at`.
uint32_t bigEndianAt(const Bytes &bytes, size_t at, int size);

// The length of the record that begins at `at`, by the capture codec: 24 for a header, 5
// for a reset, 7 plus the payload for a message or data record; 0 when no whole record
// that a reader accepts begins there.
size_t recordLengthAt(const Bytes &bytes, size_t at);

// The records of a capture file in order. A record that is cut short or unknown ends the
// list and fails the running test.
std::vector<CaptureRecord> parseCapture(const Bytes &bytes);

// The records with one of the codes, in order.
std::vector<CaptureRecord> recordsWithCode(const std::vector<CaptureRecord> &records,
                                           std::initializer_list<int> codes);

// "[e8 @12: 03 41][e0 @0: "Client Decode error"]" for failure messages.
std::string describeRecords(const std::vector<CaptureRecord> &records);

// Compares code, clock and payload of each record; the failure names `what`.
void expectRecords(const std::vector<CaptureRecord> &expected,
                   const std::vector<CaptureRecord> &actual, const std::string &what);

// The start time of the capture fixtures and the line a replay prints for their header
// (under TZ=UTC, as runQvtrace runs the program).
constexpr uint32_t START = 1000000000;  // Sun Sep  9 01:46:40 2001 UTC
extern const std::string START_LINE;
// The version status that opens every capture file the program writes, as replayed.
extern const std::string VERSION_LINE;

// The bytes after the opening header, version status and reset marker of a capture file
// written by the program (they carry the time of the run); empty when the file does not
// begin with them.
Bytes afterOpening(const Bytes &file);

// The text after its first `count` lines.
std::string dropLines(const std::string &text, int count);
