// Capture file format: the big-endian codec of its records.
#include "capture/records.h"

#include <cstring>

// Only the low 16 bits are kept: 500 (0x01F4) is stored as 01 F4, and 65536 would be stored as 0.
void encode_u2(unsigned char *buffer, unsigned value) {
    buffer[0] = static_cast<unsigned char>(value >> 8);
    buffer[1] = static_cast<unsigned char>(value);
}

void encode_u4(unsigned char *buffer, uint32_t value) {
    buffer[0] = static_cast<unsigned char>(value >> 24);
    buffer[1] = static_cast<unsigned char>(value >> 16);
    buffer[2] = static_cast<unsigned char>(value >> 8);
    buffer[3] = static_cast<unsigned char>(value);
}

bool isMessageCode(int code) {
    return code == REC_ERROR || code == REC_ERROR_LOG || code == REC_STATUS;
}

bool isDataCode(int code) {
    return code == REC_CLIENT_DATA || code == REC_SERVER_DATA;
}

int encodeHeader(unsigned char *buffer, uint32_t seconds, unsigned milliseconds) {
    // The field size counts the terminating NUL, so the copy takes it from magicText along with
    // the text.
    memcpy(buffer, magicText, MAGIC_FIELD_SIZE);
    encode_u4(buffer + START_SECONDS_OFFSET, seconds);
    encode_u2(buffer + START_MILLISECONDS_OFFSET, milliseconds);
    return HEADER_SIZE;
}

int encodeRecordHead(unsigned char *buffer, int code, uint32_t clock, int length) {
    buffer[0] = static_cast<unsigned char>(code);
    encode_u4(buffer + RECORD_CLOCK_OFFSET, clock);
    // A reset ends after its clock: `length` is ignored and the two length bytes are left
    // unwritten.
    if (code == REC_RESET)
        return RECORD_HEAD_SIZE;
    // The field has 16 bits, so a caller must split anything longer than MAX_RECORD_PAYLOAD, as
    // writeData does.
    encode_u2(buffer + RECORD_LENGTH_OFFSET, static_cast<unsigned>(length));
    return SIZED_HEAD_SIZE;
}

int encodeRecord(unsigned char *buffer, int code, uint32_t clock, const void *payload, int length) {
    int head = encodeRecordHead(buffer, code, clock, length);
    // With no bytes to follow, `payload` is not read and may be null.
    if (code == REC_RESET || length <= 0)
        return head;
    memcpy(buffer + head, payload, static_cast<size_t>(length));
    return head + length;
}

// A start time whose milliseconds are not 0 to 999 is no time at all.
bool matchesMagic(const unsigned char *p, int length) {
    return memcmp(p, magicText, static_cast<size_t>(length)) == 0;
}

// Reads the last two bytes of the header, so all 24 must be held.
static bool validStartMilliseconds(const unsigned char *p) {
    return decode_u2(p + START_MILLISECONDS_OFFSET) <= MAX_MILLISECONDS;
}

int recordLength(const unsigned char *p, int avail) {
    if (avail <= 0)
        return 0;
    if (p[0] == REC_HEADER) {
        // Only the bytes held are compared: with 3 held, a match of those 3 already yields 24,
        // which tells the caller that 21 are still to come.
        int held = avail < MAGIC_FIELD_SIZE ? avail : MAGIC_FIELD_SIZE;
        if (!matchesMagic(p, held))
            return -1;
        // The milliseconds are judged only once the whole header is held, so a header accepted
        // while partial can still turn out to be -1 later.
        return avail < HEADER_SIZE || validStartMilliseconds(p) ? HEADER_SIZE : -1;
    }
    if (p[0] == REC_RESET)
        return RECORD_HEAD_SIZE;
    if (!isMessageCode(p[0]) && !isDataCode(p[0]))
        return -1;
    // The length field ends at byte 7; a reset, which has none, was answered above from its code
    // byte alone.
    if (avail < SIZED_HEAD_SIZE)
        return 0;
    int length = payloadLength(p);
    // Only text has this lower limit: n = 1003 gives 1010, n = 1004 gives -1, while data may use
    // all 65535.
    if (isMessageCode(p[0]) && length > MAX_RECORDED_TEXT)
        return -1;
    return SIZED_HEAD_SIZE + length;
}

// `start` is written only after both checks pass, so a refused header leaves it unchanged.
bool parseHeader(const unsigned char *p, CaptureStart *start) {
    // The magic field must hold the text and its NUL exactly.
    if (!matchesMagic(p, MAGIC_FIELD_SIZE) || !validStartMilliseconds(p))
        return false;
    start->seconds = decode_u4(p + START_SECONDS_OFFSET);
    start->milliseconds = static_cast<int>(decode_u2(p + START_MILLISECONDS_OFFSET));
    return true;
}

uint32_t recordClock(const unsigned char *p) {
    return decode_u4(p + RECORD_CLOCK_OFFSET);
}

// The result is 0 to 65535, never negative. It has no meaning for a reset, whose record ends where
// this field would begin.
int payloadLength(const unsigned char *p) {
    return static_cast<int>(decode_u2(p + RECORD_LENGTH_OFFSET));
}
