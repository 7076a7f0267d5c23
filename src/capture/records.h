// Capture file format: the record codes, the offsets of their fields and the codec that
// encodes records into byte buffers and takes them apart again. Pure functions over bytes:
// the writer, the reader, the test support, the benchmark and the fuzz seeds all encode
// and decode the format through this one unit.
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

inline constexpr char magicText[] = "Kova-Quorvane-1.0";
constexpr int MAGIC_LENGTH = sizeof magicText - 1;
constexpr int MAGIC_FIELD_SIZE = MAGIC_LENGTH + 1;  // the text and its NUL

constexpr int REC_HEADER = magicText[0];  // a header begins with its magic text
constexpr int REC_ERROR = 0xE0;
constexpr int REC_ERROR_LOG = 0xE1;
constexpr int REC_STATUS = 0xE2;
constexpr int REC_RESET = 0xE7;
constexpr int REC_CLIENT_DATA = 0xE8;
constexpr int REC_SERVER_DATA = 0xE9;

// Whether the `length` bytes at p (at most MAGIC_FIELD_SIZE) are the first bytes of a
// header's magic field: how a file shows that it is a capture file, or may become one.
bool matchesMagic(const unsigned char *p, int length);

// A header: the magic field, then the start time.
constexpr int START_SECONDS_OFFSET = MAGIC_FIELD_SIZE;
constexpr int START_MILLISECONDS_OFFSET = START_SECONDS_OFFSET + 4;
constexpr int START_TIME_OFFSET = START_SECONDS_OFFSET;
constexpr int START_TIME_SIZE = 6;
constexpr int HEADER_SIZE = START_TIME_OFFSET + START_TIME_SIZE;
constexpr unsigned MAX_MILLISECONDS = 999;

// Every other record: the code and the clock; a message or data record then the length
// of what follows.
constexpr int RECORD_CLOCK_OFFSET = 1;
constexpr int RECORD_HEAD_SIZE = RECORD_CLOCK_OFFSET + 4;
constexpr int RECORD_LENGTH_OFFSET = RECORD_HEAD_SIZE;
constexpr int SIZED_HEAD_SIZE = RECORD_LENGTH_OFFSET + 2;
constexpr int MAX_RECORD_PAYLOAD = 65535;
constexpr int MAX_RECORDED_TEXT = 1003;  // longest text a reader accepts in a record

void encode_u2(unsigned char *buffer, unsigned value);
void encode_u4(unsigned char *buffer, uint32_t value);
// Inline: the decoders and the frame parser read every packet's numbers with them.
inline unsigned decode_u2(const unsigned char *p) {
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}
inline uint32_t decode_u4(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// True for the codes of message records, and of data records.
bool isMessageCode(int code);
bool isDataCode(int code);

// Encoders: each puts its bytes at `buffer`, which holds enough of them, and returns how
// many it put. A header of the start time (HEADER_SIZE bytes).
int encodeHeader(unsigned char *buffer, uint32_t seconds, unsigned milliseconds);
// The head of a record of `code`: its code and clock, and for a message or data record
// the length of the `length` bytes that follow it (RECORD_HEAD_SIZE or SIZED_HEAD_SIZE).
int encodeRecordHead(unsigned char *buffer, int code, uint32_t clock, int length);
// A whole message, reset or data record: its head, then `length` bytes of `payload`
// (none for a reset).
int encodeRecord(unsigned char *buffer, int code, uint32_t clock, const void *payload, int length);

// Length of the record that begins at p, with `avail` bytes of it held: from its head
// alone, so it may exceed avail; 0 when fewer bytes are held than its head needs; -1 when
// p does not begin a record a reader accepts.
int recordLength(const unsigned char *p, int avail);

// The start time of a header.
struct CaptureStart {
    uint32_t seconds;
    int milliseconds;
};
// Takes the start time from a held 24-byte header: true, or false when the magic differs
// or the milliseconds are over 999.
bool parseHeader(const unsigned char *p, CaptureStart *start);

// The fields of a held record head: its clock, and the length of a message's text or a
// data record's bytes, which begin at SIZED_HEAD_SIZE.
uint32_t recordClock(const unsigned char *p);
int payloadLength(const unsigned char *p);
