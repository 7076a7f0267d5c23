// Test support: a capture file split into its records.
#include "support/capture_records.h"

#include <gtest/gtest.h>

#include <cstdio>

uint32_t bigEndianAt(const Bytes &bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; i++)
        value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

size_t recordLengthAt(const Bytes &bytes, size_t at) {
    size_t left = bytes.size() - at;
    int code = bytes[at];
    if (code == 0x4B)
        return left >= 24 ? 24 : 0;
    if (code == 0xE7)
        return left >= 5 ? 5 : 0;
    bool sized = (code >= 0xE0 && code <= 0xE2) || code == 0xE8 || code == 0xE9;
    if (!sized || left < 7)
        return 0;
    size_t length = 7 + bigEndianAt(bytes, at + 5, 2);
    return left >= length ? length : 0;
}

std::vector<CaptureRecord> parseCapture(const Bytes &bytes) {
    std::vector<CaptureRecord> records;
    for (size_t at = 0; at < bytes.size();) {
        size_t length = recordLengthAt(bytes, at);
        int code = bytes[at];
        if (length == 0) {
            ADD_FAILURE() << "no whole record at offset " << at << " (code " << code << ")";
            break;
        }
        if (code == 0x4B) {
            records.push_back({code, bigEndianAt(bytes, at + 18, 4), {}});
        } else if (code == 0xE7) {
            records.push_back({code, bigEndianAt(bytes, at + 1, 4), {}});
        } else {
            auto first = bytes.begin() + static_cast<long>(at + 7);
            records.push_back({code, bigEndianAt(bytes, at + 1, 4),
                               Bytes(first, bytes.begin() + static_cast<long>(at + length))});
        }
        at += length;
    }
    return records;
}

std::vector<CaptureRecord> recordsWithCode(const std::vector<CaptureRecord> &records,
                                           std::initializer_list<int> codes) {
    std::vector<CaptureRecord> kept;
    for (const CaptureRecord &r : records) {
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
        bool text = r.code >= 0xE0 && r.code <= 0xE2;
        if (text)
            s += " \"" + std::string(r.payload.begin(), r.payload.end()) + "\"";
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
    const size_t header = 24;
    if (file.size() < header + 7)
        return {};
    size_t status = 7 + bigEndianAt(file, header + 5, 2);
    size_t reset = header + status;
    if (file[header] != 0xE2 || file.size() < reset + 5 || file[reset] != 0xE7)
        return {};
    return Bytes(file.begin() + static_cast<long>(reset + 5), file.end());
}

std::string dropLines(const std::string &text, int count) {
    size_t at = 0;
    for (int line = 0; line < count && at != std::string::npos; line++) {
        at = text.find('\n', at);
        if (at != std::string::npos)
            at++;
    }
    return at == std::string::npos ? "" : text.substr(at);
}
