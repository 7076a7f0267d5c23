// Capture file format: big-endian codec routines and the header record.
#include "capture/records.h"

#include <cstdio>
#include <cstring>

#include "capture/writer.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/message.h"

const char magicText[] = "Kova-Quorvane-1.0";

void outputWriteFailed() {
    fatalErrorAtOnce(1, "Error writing output file - %s", errorString());
}

void write_u1(unsigned value) {
    unsigned char byte = static_cast<unsigned char>(value);
    appendToFile(&byte, 1, APPEND_RECORD);
}

void write_u2(unsigned value) {
    write_u1(value >> 8);
    write_u1(value);
}

void write_u4(uint32_t value) {
    write_u2(value >> 16);
    write_u2(value & 0xffff);
}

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

unsigned decode_u2(const unsigned char *p) {
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}

uint32_t decode_u4(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A start time whose milliseconds are not 0 to 999 is no time at all.
static bool validStartMilliseconds(const unsigned char *p) {
    return decode_u2(p + START_MILLISECONDS_OFFSET) <= MAX_MILLISECONDS;
}

int recordLength(const unsigned char *p, int avail) {
    if (avail <= 0)
        return 0;
    switch (p[0]) {
        case REC_HEADER: {
            int held = avail < MAGIC_LENGTH + 1 ? avail : MAGIC_LENGTH + 1;
            if (memcmp(p, magicText, static_cast<size_t>(held)) != 0)
                return -1;
            return avail < HEADER_SIZE || validStartMilliseconds(p) ? HEADER_SIZE : -1;
        }
        case REC_RESET:
            return RECORD_HEAD_SIZE;
        case REC_ERROR:
        case REC_ERROR_LOG:
        case REC_STATUS:
        case REC_CLIENT_DATA:
        case REC_SERVER_DATA:
            break;
        default:
            return -1;
    }
    if (avail < RECORD_HEAD_SIZE + 2)
        return 0;
    int length = static_cast<int>(decode_u2(p + RECORD_HEAD_SIZE));
    bool message = p[0] != REC_CLIENT_DATA && p[0] != REC_SERVER_DATA;
    if (message && length > MAX_RECORDED_TEXT)
        return -1;
    return RECORD_HEAD_SIZE + 2 + length;
}

int decodeHeader(const unsigned char *p) {
    // The magic field must hold the text and its NUL exactly.
    if (memcmp(p, magicText, MAGIC_LENGTH + 1) != 0 || !validStartMilliseconds(p))
        return 0;
    startSeconds = decode_u4(p + START_SECONDS_OFFSET);
    startMilliseconds = static_cast<int>(decode_u2(p + START_MILLISECONDS_OFFSET));
    deltaClock = 0;
    client->moduleBase = 0;
    server->moduleBase = 0;
    return 1;
}

void writeHeader() {
    appendToFile(magicText, MAGIC_LENGTH + 1, APPEND_RECORD);
    write_u4(startSeconds);
    write_u2(static_cast<unsigned>(startMilliseconds));
    restartFileModules();
}
