// Capture file format: record codes and the big-endian codec routines.
//
// A capture file is a plain sequence of records; every number is big-endian and no
// record has a generic length, so an unknown first byte cannot be skipped.
//
//   header   24 bytes  "Kova-Quorvane-1.0" NUL, u4 start seconds, u2 start milliseconds
//   message  7 + n     code 0xE0 error / 0xE1 replayed error / 0xE2 status,
//                      u4 clock, u2 n (at most 1003), n text bytes without NUL
//   reset    5 bytes   0xE7, u4 clock: a connection (re)starts
//   data     7 + n     0xE8 client / 0xE9 server, u4 clock, u2 n, n protocol bytes
//
// A clock counts milliseconds from the start time of the most recent header. A file
// opens with a header, the version status and a reset; headers recur at rotations,
// appends and joins, and each one puts both recorded streams back on module 0.
#pragma once

#include <cstdint>

constexpr int REC_HEADER = 0x4B;  // 'K', the first character of the magic text
constexpr int REC_ERROR = 0xE0;
constexpr int REC_ERROR_LOG = 0xE1;
constexpr int REC_STATUS = 0xE2;
constexpr int REC_RESET = 0xE7;
constexpr int REC_CLIENT_DATA = 0xE8;
constexpr int REC_SERVER_DATA = 0xE9;

constexpr int HEADER_SIZE = 24;
constexpr int RECORD_HEAD_SIZE = 5;  // code and clock
constexpr int MAX_RECORD_PAYLOAD = 65535;
extern const char magicText[];  // "Kova-Quorvane-1.0"
constexpr int MAGIC_LENGTH = 17;
constexpr int START_SECONDS_OFFSET = 18;  // in a header
constexpr int START_MILLISECONDS_OFFSET = 22;
constexpr unsigned MAX_MILLISECONDS = 999;

void write_u1(unsigned value);
void write_u2(unsigned value);
void write_u4(uint32_t value);
void encode_u2(unsigned char *buffer, unsigned value);
void encode_u4(unsigned char *buffer, uint32_t value);
unsigned decode_u2(const unsigned char *p);
uint32_t decode_u4(const unsigned char *p);

// Length of the record that begins at p, with `avail` bytes of it held: from its head
// alone, so it may exceed avail; 0 when fewer bytes are held than its head needs; -1 when
// p does not begin a record a reader accepts.
int recordLength(const unsigned char *p, int avail);

// Takes the start time from a held 24-byte header: 1, or 0 when the magic differs or the
// milliseconds are over 999.
int decodeHeader(const unsigned char *p);
// Writes a header with the current start time.
void writeHeader();
// Ends the program after a failed write of the capture file.
[[noreturn]] void outputWriteFailed();
