// Test support: a capture file split into its records.
#include "support/capture_records.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "capture/records.h"

// Cuts the bytes of a capture file into records, then compares or prints them. parseCapture walks
// the file from offset 0, asks recordLengthAt for the size of the record at each step and moves on
// by that much; expectRecords compares two such lists and prints both through describeRecords when
// they differ. afterOpening uses the same length check to find where the opening of a file ends.
// Nothing is kept between calls, but parseCapture and expectRecords report to the running gtest
// test.
uint32_t bigEndianAt(const Bytes &bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; i++)
        value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

size_t recordLengthAt(const Bytes &bytes, size_t at) {
    // `at` must not lie past the end: the subtraction is unsigned and would wrap to a huge count.
    size_t left = bytes.size() - at;
    int length = recordLength(bytes.data() + at, static_cast<int>(left));
    // The sign is tested before the cast, which would turn a negative length into a huge one.
    return length > 0 && static_cast<size_t>(length) <= left ? static_cast<size_t>(length) : 0;
}

std::vector<CaptureRecord> parseCapture(const Bytes &bytes) {
    std::vector<CaptureRecord> records;
    for (size_t at = 0; at < bytes.size();) {
        size_t length = recordLengthAt(bytes, at);
        const unsigned char *p = bytes.data() + at;
        int code = p[0];
        if (length == 0) {
            ADD_FAILURE() << "no whole record at offset " << at << " (code " << code << ")";
            // A length of 0 would never move `at` on, so the loop has to end here; the records
            // before it are still returned.
            break;
        }
        if (code == REC_HEADER) {
            CaptureStart start{};
            if (!parseHeader(p, &start))
                ADD_FAILURE() << "no valid header at offset " << at;
            records.push_back({code, start.seconds, {}});
        } else if (code == REC_RESET) {
            records.push_back({code, recordClock(p), {}});
        } else {
            // The payload starts after the 7-byte head: a record of length 10 gives 3 bytes.
            records.push_back({code, recordClock(p), Bytes(p + SIZED_HEAD_SIZE, p + length)});
        }
        at += length;
    }
    return records;
}

std::vector<CaptureRecord> recordsWithCode(const std::vector<CaptureRecord> &records,
                                           std::initializer_list<int> codes) {
    std::vector<CaptureRecord> kept;
    for (const CaptureRecord &r : records) {
        // There is no break after a match, so a code listed twice keeps its records twice.
        for (int code : codes) {
            if (r.code == code)
                kept.push_back(r);
        }
    }
    return kept;
}

std::string describeRecords(const std::vector<CaptureRecord> &records) {
    std::string s;
    char item[48];
    for (const CaptureRecord &r : records) {
        snprintf(item, sizeof item, "[%02x @%u:", r.code, r.clock);
        s += item;
        bool text = isMessageCode(r.code);
        if (text)
            s += " \"" + std::string(r.payload.begin(), r.payload.end()) + "\"";
        // Data is cut after 24 bytes: 30 bytes print 24 and then " ... (30 bytes)", while exactly
        // 24 print in full without a marker.
        for (size_t i = 0; !text && i < r.payload.size(); i++) {
            if (i == 24) {
                snprintf(item, sizeof item, " ... (%zu bytes)", r.payload.size());
                s += item;
                break;
            }
            snprintf(item, sizeof item, " %02x", r.payload[i]);
            s += item;
        }
        s += "]";
    }
    return s;
}

void expectRecords(const std::vector<CaptureRecord> &expected,
                   const std::vector<CaptureRecord> &actual, const std::string &what) {
    bool same = expected.size() == actual.size();
    // Starting from the size comparison keeps the index inside both lists.
    for (size_t i = 0; same && i < expected.size(); i++) {
        same = expected[i].code == actual[i].code && expected[i].clock == actual[i].clock &&
               expected[i].payload == actual[i].payload;
    }
    EXPECT_TRUE(same) << what << "\n expected " << describeRecords(expected) << "\n actual   "
                      << describeRecords(actual);
}

const std::string START_LINE = "Valid File Header - Sun Sep  9 01:46:40 2001\n";
const std::string VERSION_LINE =
    "Created by qvtrace $Revision: 1.22 $ $Date: 2001/10/31 14:04:54 $\n";

Bytes afterOpening(const Bytes &file) {
    size_t status = file.size() > HEADER_SIZE ? recordLengthAt(file, HEADER_SIZE) : 0;
    size_t reset = HEADER_SIZE + status;
    // The order matters: each size or length is checked before the byte at that offset is read.
    if (status == 0 || file[HEADER_SIZE] != REC_STATUS || file.size() <= reset ||
        recordLengthAt(file, reset) == 0 || file[reset] != REC_RESET)
        return {};
    return Bytes(file.begin() + static_cast<long>(reset + RECORD_HEAD_SIZE), file.end());
}

std::string dropLines(const std::string &text, int count) {
    size_t at = 0;
    for (int line = 0; line < count && at != std::string::npos; line++) {
        // With "a\nb\n" and a count of 1, `at` becomes 2 and "b\n" is left; too few newlines give
        // npos and an empty result.
        at = text.find('\n', at);
        if (at != std::string::npos)
            at++;
    }
    return at == std::string::npos ? "" : text.substr(at);
}
