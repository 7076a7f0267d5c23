// The JSON output of -j: every packet, chunk, message and progress report as one JSON
// object on one line of the print stream (JSON Lines).
//
// An object is gathered in a buffer and written whole when it ends; a packet's object
// stays open after its decoder ends it while -x still has the packet's bytes to add.
#include "display/json_output.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "capture/records.h"
#include "decode/framing.h"
#include "decode/names.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"

namespace {

// An object longer than the buffer is written in pieces; the line stays whole.
constexpr int JSON_BUF_SIZE = 32768;
constexpr int JSON_PIECE = 64;  // most bytes that one append step adds

enum JsonState {
    JSON_CLOSED,  // no object open
    JSON_FIELDS,  // inside the "fields" object of a packet
    JSON_OPEN,    // a packet's object, its fields closed
};

char jsonBuf[JSON_BUF_SIZE];
int jsonUsed;
JsonState jsonState;
bool firstField;  // no field written yet in the open "fields" object

const char hexDigits[] = "0123456789abcdef";

bool jsonToStderr;  // the object in hand is a progress report or summary, no print stream

// A print stream that failed and stopped while an object was in hand takes none of it.
void flushJson() {
    FILE *file = jsonToStderr ? stderr : settings.printFile;
    if (jsonUsed > 0 && file != nullptr)
        fwrite(jsonBuf, 1, static_cast<size_t>(jsonUsed), file);
    jsonUsed = 0;
}

// Room for JSON_PIECE more bytes.
inline void room() {
    if (jsonUsed > JSON_BUF_SIZE - JSON_PIECE)
        flushJson();
}

void put(const char *text, size_t length) {
    while (length > 0) {
        room();
        size_t step = length < JSON_PIECE ? length : JSON_PIECE;
        memcpy(jsonBuf + jsonUsed, text, step);
        jsonUsed += static_cast<int>(step);
        text += step;
        length -= step;
    }
}

void put(const char *text) {
    put(text, strlen(text));
}

void putNumber(long long value) {
    room();
    jsonUsed += formatDecimal(value, jsonBuf + jsonUsed);
}

// "00" to "ff": the two digits of each byte value, so that a dump copies one pair a byte.
struct HexPairs {
    char digits[512];
    constexpr HexPairs() : digits() {
        for (int i = 0; i < 256; i++) {
            digits[2 * i] = "0123456789abcdef"[i >> 4];
            digits[2 * i + 1] = "0123456789abcdef"[i & 0x0f];
        }
    }
};
constexpr HexPairs hexPairs;

void putHex(const unsigned char *data, int length) {
    while (length > 0) {
        room();
        int fit = (JSON_BUF_SIZE - jsonUsed) / 2;
        int step = length < fit ? length : fit;
        char *to = jsonBuf + jsonUsed;
        for (int i = 0; i < step; i++)
            memcpy(to + 2 * i, hexPairs.digits + 2 * data[i], 2);
        jsonUsed += 2 * step;
        data += step;
        length -= step;
    }
}

// The bytes that stand for themselves in a JSON string: 0x20 to 0x7E but the quote and
// the backslash.
struct PlainBytes {
    bool plain[256];
    constexpr PlainBytes() : plain() {
        for (int c = 0x20; c < 0x7f; c++)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes plainBytes;

// A JSON string of the bytes, each byte the character of the same value; runs of plain
// bytes are copied whole.
void putString(const unsigned char *text, int length) {
    room();
    jsonBuf[jsonUsed++] = '"';
    int i = 0;
    while (i < length) {
        int run = i;
        while (run < length && run - i < JSON_PIECE && plainBytes.plain[text[run]])
            run++;
        if (run > i) {
            put(reinterpret_cast<const char *>(text + i), static_cast<size_t>(run - i));
            i = run;
            continue;
        }
        room();
        jsonUsed += jsonEscape(text[i++], jsonBuf + jsonUsed);
    }
    room();
    jsonBuf[jsonUsed++] = '"';
}

void putString(const char *text) {
    putString(reinterpret_cast<const unsigned char *>(text), static_cast<int>(strlen(text)));
}

// "YYYY-MM-DDThh:mm:ss" of the last second shown, so that most objects skip the breakdown.
long long cachedSecond = -1;
char cachedTime[64];

void putTimeOf(long long seconds, int ms) {
    if (seconds != cachedSecond) {
        time_t when = static_cast<time_t>(seconds);
        struct tm utc;
        if (gmtime_r(&when, &utc) == nullptr)
            memset(&utc, 0, sizeof utc);
        snprintf(cachedTime, sizeof cachedTime, "%04d-%02d-%02dT%02d:%02d:%02d",
                 (utc.tm_year + 1900) % 10000, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                 utc.tm_sec);
        cachedSecond = seconds;
    }
    put("\"");
    put(cachedTime);
    char fraction[] = ".000Z\"";
    fraction[1] = static_cast<char>('0' + ms / 100);
    fraction[2] = static_cast<char>('0' + ms / 10 % 10);
    fraction[3] = static_cast<char>('0' + ms % 10);
    put(fraction, sizeof fraction - 1);
}

void putTime(int clock) {
    int ms;
    long long seconds = absoluteTime(clock, &ms);
    put("\"time\":");
    putTimeOf(seconds, ms);
}

void endObject() {
    put("}\n", 2);
    flushJson();
    jsonState = JSON_CLOSED;
}

void closeFields() {
    if (jsonState == JSON_FIELDS) {
        put("}", 1);
        jsonState = JSON_OPEN;
    }
}

// An object that a description left open is ended before the next one begins.
void closeOpen() {
    if (jsonState == JSON_CLOSED)
        return;
    closeFields();
    endObject();
}

void putHead(const char *kind, int clock, int delay) {
    closeOpen();
    jsonToStderr = false;
    put("{\"kind\":\"");
    put(kind);
    put("\",");
    putTime(clock);
    put(",\"clock\":");
    putNumber(clock);
    if (settings.inFileName != nullptr) {
        put(",\"offset\":");
        putNumber(fileOffset);
    }
    if ((settings.option & TIME_SLOW) && delay >= 0) {
        put(",\"delay\":");
        putNumber(delay);
    }
    // Every record of a conversation of a packet capture names it, its first its ends.
    const ConversationInHand &conversation = conversationInHand;
    if (conversation.number > 0) {
        put(",\"conn\":");
        putNumber(conversation.number);
    }
    if (conversation.client != nullptr) {
        put(",\"client\":{\"address\":");
        putString(conversation.client);
        put(",\"port\":");
        putNumber(conversation.clientPort);
        put("},\"server\":{\"address\":");
        putString(conversation.server);
        put(",\"port\":");
        putNumber(conversation.serverPort);
        put("}");
    }
}

void putStream(const HostState *stream) {
    put(",\"n\":");
    putNumber(packetNumber);
    put(stream->isClient ? ",\"from\":\"client\"" : ",\"from\":\"server\"");
}

void jsonPacket(const HostState *stream, int port, const char *type, const char *) {
    putHead("packet", readClock, readDelay);
    putStream(stream);
    if (port >= 0 && stream->decoding->moduleUnknown) {
        // A module not known: the port in the module alone.
        put(",\"port\":null,\"portInModule\":");
        putNumber(port - stream->decoding->moduleBase);
        put(",\"module\":null");
    } else {
        if (port >= 0) {
            put(",\"port\":");
            putNumber(port);
        }
        put(",\"module\":");
        putNumber(stream->decoding->moduleBase / PORTS_PER_MODULE);
    }
    put(",\"type\":");
    putString(type);
    put(",\"fields\":{");
    jsonState = JSON_FIELDS;
    firstField = true;
}

// The named bits from the lowest, then the matching multi-bit fields, then each bit that
// has no name, as its value: the order of the text form.
void putFlags(uint32_t value, const char *const *names, const BitField *fields) {
    put("[", 1);
    bool first = true;
    auto item = [&first]() {
        if (!first)
            put(",", 1);
        first = false;
    };
    uint32_t rest = value;
    if (names != nullptr) {
        for (int i = 0; i < 32 && names[i] != nullptr; i++) {
            uint32_t bit = 1u << i;
            if ((rest & bit) && names[i][0] != '\0') {
                item();
                putString(names[i]);
                rest &= ~bit;
            }
        }
    }
    if (fields != nullptr) {
        for (const BitField *f = fields; f->mask != 0; f++) {
            if ((value & f->mask) == f->value) {
                item();
                putString(f->name);
                rest &= ~f->mask;
            }
        }
    }
    for (int i = 0; i < 32; i++) {
        uint32_t bit = 1u << i;
        if (rest & bit) {
            item();
            putNumber(bit);
        }
    }
    put("]", 1);
}

void jsonField(const Field &f) {
    if (jsonState != JSON_FIELDS)
        return;
    if (!firstField)
        put(",", 1);
    firstField = false;
    putString(f.name);
    put(":", 1);
    char text[32];
    switch (f.type) {
        case FIELD_NUMBER:
        case FIELD_HEX:
            putNumber(f.number);
            break;
        case FIELD_REAL:
            snprintf(text, sizeof text, "%.2f", f.real);
            put(text);
            break;
        case FIELD_FLAGS:
            putFlags(static_cast<uint32_t>(f.number), f.names, f.bitFields);
            break;
        case FIELD_NAME:
            putString(f.string);
            break;
        case FIELD_TEXT:
            putString(f.text, f.length);
            break;
    }
}

void jsonGap(const char *) {}

void jsonNewLine() {}

void jsonDump(const unsigned char *data, int length, DumpKind) {
    if (jsonState == JSON_CLOSED)
        return;
    closeFields();
    put(",\"data\":\"");
    putHex(data, length);
    put("\"", 1);
}

void jsonEnd() {
    if (jsonState == JSON_CLOSED)
        return;
    closeFields();
    // With -x the framing adds the packet's bytes before the object ends.
    if (!(settings.option & SHOW_HEX))
        endObject();
}

void jsonFinish(const unsigned char *packet, int length) {
    if (jsonState == JSON_CLOSED)
        return;
    closeFields();
    if (settings.option & SHOW_HEX) {
        put(",\"bytes\":\"");
        putHex(packet, length);
        put("\"", 1);
    }
    endObject();
}

void jsonChunk(const HostState *stream, const unsigned char *data, int length) {
    putHead("chunk", readClock, readDelay);
    putStream(stream);
    put(",\"length\":");
    putNumber(length);
    if (settings.option & SHOW_HEX) {
        put(",\"bytes\":\"");
        putHex(data, length);
        put("\"", 1);
    }
    endObject();
}

void jsonMessage(int code, int clock, const unsigned char *text, int length) {
    putHead(code == REC_STATUS ? "status" : "error", clock, -1);
    put(",\"text\":");
    putString(text, length);
    endObject();
}

void jsonProgress() {
    putHead("progress", readClock, -1);
    jsonToStderr = settings.printFile == nullptr;
    put(",\"n\":");
    putNumber(packetNumber);
    endObject();
}

}  // namespace

void jsonBeginObject(const char *kind, int clock) {
    putHead(kind, clock, -1);
    jsonToStderr = settings.printFile == nullptr;
}

void jsonEndObject() {
    endObject();
}

void jsonPut(const char *text) {
    put(text);
}

void jsonPutNumber(long long value) {
    putNumber(value);
}

void jsonPutString(const char *text) {
    putString(text);
}

void jsonPutTime(long long milliseconds) {
    long long seconds = milliseconds / 1000;
    int ms = static_cast<int>(milliseconds % 1000);
    if (ms < 0) {
        seconds -= 1;
        ms += 1000;
    }
    putTimeOf(seconds, ms);
}

int jsonEscape(unsigned char c, char *to) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        to[0] = static_cast<char>(c);
        return 1;
    }
    to[0] = '\\';
    switch (c) {
        case '"':
        case '\\':
            to[1] = static_cast<char>(c);
            return 2;
        case '\b':
            to[1] = 'b';
            return 2;
        case '\f':
            to[1] = 'f';
            return 2;
        case '\n':
            to[1] = 'n';
            return 2;
        case '\r':
            to[1] = 'r';
            return 2;
        case '\t':
            to[1] = 't';
            return 2;
        default:
            to[1] = 'u';
            to[2] = '0';
            to[3] = '0';
            to[4] = hexDigits[c >> 4];
            to[5] = hexDigits[c & 0x0f];
            return 6;
    }
}

const PacketOutput jsonOutput = {
    .packet = jsonPacket,
    .field = jsonField,
    .gap = jsonGap,
    .line = jsonNewLine,
    .dump = jsonDump,
    .end = jsonEnd,
    .finish = jsonFinish,
    .chunk = jsonChunk,
    .message = jsonMessage,
    .progress = jsonProgress,
};
