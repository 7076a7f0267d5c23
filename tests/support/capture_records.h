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
