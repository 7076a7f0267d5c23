// Test support for the capture writer: global state resets, expected opening records,
// and small readers of the file format that tests use to look inside written files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

// The version line every opened capture file carries in its first status record.
extern const char *const expectedVersionText;

// Puts every global the writer reads or writes back to a clean state: no file open,
// no rotation, no pending bytes, both streams on module 0, progName "qvtrace", and the
// clock origin at the current second (so that getClock() is small).
void resetWriterGlobals();
// Closes the capture file a test left open.
void closeWriterOutput();

// The three records that open a capture file, with clocks 0.
Bytes openingRecords(uint32_t seconds, unsigned milliseconds);

// Copies `file` with the clock of every message and reset record set to 0, after
// checking that it is below 60000 ms (those clocks come from the running clock). A
// file that does not parse is returned unchanged, so that the comparison shows it.
Bytes zeroRunningClocks(const Bytes &file);

// A data packet found in a capture file, with the port a reader of the file would
// give it: the stream's module from the selects 0xF0..0xF8 since the last header.
struct RecordedPacket {
    bool isClient;
    int port;
    Bytes packet;
};
// Reads only headers, resets, messages and data records whose payloads hold module
// selects and short-form data packets (first byte 0x00..0x7F). Returns false, with a
// reason, on anything else.
bool readRecordedPackets(const Bytes &file, std::vector<RecordedPacket> &packets,
                         std::string &reason);

// Escapes `text` for a POSIX extended regular expression matched as a whole.
std::string exactly(const std::string &text);

// A test of the writer: a temporary folder for the files, the globals reset before and
// the capture file closed after.
struct WriterTest : ::testing::Test {
    void SetUp() override { resetWriterGlobals(); }
    void TearDown() override { closeWriterOutput(); }
    // Sets the globals of -o/-a base [-s count,sizeKiB] and opens the output.
    void open(const std::string &base, int count, int sizeKiB, bool append = false);
    // Contents of a file of the folder, with the open capture file flushed first.
    Bytes contents(const std::string &name);
    TempDir dir;
    std::string baseName;
};
using WriterDeathTest = WriterTest;

// A header with the current start time and 0 milliseconds.
Bytes currentHeader();

// As root, access() grants everything, so a test of write access runs its child as
// nobody. False when that is not possible here.
bool canLoseWriteAccess();
// In the child: gives up root, or ends the child with status 99.
void loseWriteAccess();
