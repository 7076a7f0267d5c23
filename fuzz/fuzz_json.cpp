// Fuzz target of the JSON output (-j): both streams of a connection, fed as the stream
// target feeds them, printed as JSON Lines into memory, the summary of the run last;
// every line must be valid UTF-8 and one JSON object by the strict grammar of RFC 8259,
// with no name twice in an object, and the output must end with a newline. Anything
// else aborts the run. An input that begins as a capture file does is replayed as one
// instead, so that what a file holds (its headers' times, its message texts) reaches
// the output too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/reader.h"
#include "capture/records.h"
#include "display/describe.h"
#include "display/summary.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "frame/startup.h"
#include "fuzz_target.h"
#include "stream_feed.h"

namespace {

constexpr int MAX_DEPTH = 16;
constexpr int MAX_NAMES = 64;  // members of one object whose names are compared

struct Parser {
    const unsigned char *p;
    const unsigned char *end;
    int depth;
};

void skipBlanks(Parser &s) {
    while (s.p < s.end && (*s.p == ' ' || *s.p == '\t' || *s.p == '\r' || *s.p == '\n'))
        s.p++;
}

bool isHex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One UTF-8 sequence of two to four bytes, without overlong forms or surrogates.
bool utf8Sequence(Parser &s) {
    unsigned char c = *s.p;
    int more;
    unsigned low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        more = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
        more = 2;
        if (c == 0xe0)
            low = 0xa0;
        if (c == 0xed)
            high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        more = 3;
        if (c == 0xf0)
            low = 0x90;
        if (c == 0xf4)
            high = 0x8f;
    } else {
        return false;
    }
    s.p++;
    for (int i = 0; i < more; i++, s.p++) {
        if (s.p >= s.end || *s.p < (i == 0 ? low : 0x80) || *s.p > (i == 0 ? high : 0xbf))
            return false;
    }
    return true;
}

// A string; *from and *length give its raw text between the quotes.
bool quotedString(Parser &s, const unsigned char **from, size_t *length) {
    if (s.p >= s.end || *s.p != '"')
        return false;
    s.p++;
    *from = s.p;
    while (s.p < s.end && *s.p != '"') {
        unsigned char c = *s.p;
        if (c < 0x20)
            return false;
        if (c == '\\') {
            s.p++;
            if (s.p >= s.end)
                return false;
            if (*s.p == 'u') {
                for (int i = 1; i <= 4; i++) {
                    if (s.p + i >= s.end || !isHex(s.p[i]))
                        return false;
                }
                s.p += 5;
            } else if (strchr("\"\\/bfnrt", *s.p) != nullptr && *s.p != '\0') {
                s.p++;
            } else {
                return false;
            }
        } else if (c >= 0x80) {
            if (!utf8Sequence(s))
                return false;
        } else {
            s.p++;
        }
    }
    if (s.p >= s.end)
        return false;
    *length = static_cast<size_t>(s.p - *from);
    s.p++;
    return true;
}

bool digits(Parser &s) {
    const unsigned char *start = s.p;
    while (s.p < s.end && *s.p >= '0' && *s.p <= '9')
        s.p++;
    return s.p > start;
}

bool number(Parser &s) {
    if (s.p < s.end && *s.p == '-')
        s.p++;
    if (s.p < s.end && *s.p == '0') {
        s.p++;
    } else if (!(s.p < s.end && *s.p >= '1' && *s.p <= '9') || !digits(s)) {
        return false;
    }
    if (s.p < s.end && *s.p == '.') {
        s.p++;
        if (!digits(s))
            return false;
    }
    if (s.p < s.end && (*s.p == 'e' || *s.p == 'E')) {
        s.p++;
        if (s.p < s.end && (*s.p == '+' || *s.p == '-'))
            s.p++;
        if (!digits(s))
            return false;
    }
    return true;
}

bool literal(Parser &s, const char *word) {
    size_t n = strlen(word);
    if (static_cast<size_t>(s.end - s.p) < n || memcmp(s.p, word, n) != 0)
        return false;
    s.p += n;
    return true;
}

bool value(Parser &s);

enum Next { NEXT_MEMBER, NEXT_CLOSED, NEXT_BROKEN };

// After a member of an object or array: a comma, the closing character, or an error.
Next afterMember(Parser &s, unsigned char close) {
    skipBlanks(s);
    if (s.p < s.end && *s.p == ',') {
        s.p++;
        return NEXT_MEMBER;
    }
    if (s.p < s.end && *s.p == close) {
        s.p++;
        return NEXT_CLOSED;
    }
    return NEXT_BROKEN;
}

bool object(Parser &s) {
    s.p++;
    const unsigned char *names[MAX_NAMES];
    size_t lengths[MAX_NAMES];
    int count = 0;
    skipBlanks(s);
    if (s.p < s.end && *s.p == '}') {
        s.p++;
        return true;
    }
    for (;;) {
        skipBlanks(s);
        const unsigned char *name;
        size_t length;
        if (!quotedString(s, &name, &length))
            return false;
        for (int i = 0; i < count; i++) {
            if (lengths[i] == length && memcmp(names[i], name, length) == 0)
                return false;
        }
        if (count < MAX_NAMES) {
            names[count] = name;
            lengths[count++] = length;
        }
        skipBlanks(s);
        if (s.p >= s.end || *s.p != ':')
            return false;
        s.p++;
        if (!value(s))
            return false;
        Next next = afterMember(s, '}');
        if (next != NEXT_MEMBER)
            return next == NEXT_CLOSED;
    }
}

bool array(Parser &s) {
    s.p++;
    skipBlanks(s);
    if (s.p < s.end && *s.p == ']') {
        s.p++;
        return true;
    }
    for (;;) {
        if (!value(s))
            return false;
        Next next = afterMember(s, ']');
        if (next != NEXT_MEMBER)
            return next == NEXT_CLOSED;
    }
}

bool value(Parser &s) {
    skipBlanks(s);
    if (s.p >= s.end)
        return false;
    if (++s.depth > MAX_DEPTH)
        return false;
    bool ok;
    const unsigned char *from;
    size_t length;
    switch (*s.p) {
        case '{':
            ok = object(s);
            break;
        case '[':
            ok = array(s);
            break;
        case '"':
            ok = quotedString(s, &from, &length);
            break;
        case 't':
            ok = literal(s, "true");
            break;
        case 'f':
            ok = literal(s, "false");
            break;
        case 'n':
            ok = literal(s, "null");
            break;
        default:
            ok = number(s);
            break;
    }
    s.depth--;
    return ok;
}

// One line, without its newline: a JSON object and nothing else.
bool objectLine(const unsigned char *line, size_t length) {
    Parser s{line, line + length, 0};
    skipBlanks(s);
    if (s.p >= s.end || *s.p != '{')
        return false;
    if (!value(s))
        return false;
    skipBlanks(s);
    return s.p == s.end;
}

// Every byte sequence of the line is a whole UTF-8 character, whatever the grammar says.
bool validUtf8(const unsigned char *line, size_t length) {
    Parser s{line, line + length, 0};
    while (s.p < s.end) {
        if (*s.p < 0x80) {
            s.p++;
        } else if (!utf8Sequence(s)) {
            return false;
        }
    }
    return true;
}

bool lineAccepted(const char *text) {
    return objectLine(reinterpret_cast<const unsigned char *>(text), strlen(text));
}

// The checker must tell good lines from bad ones, or the target proves nothing.
void checkTheChecker() {
    static const char *const good[] = {
        "{}",
        "{\"a\":[1,-0.5,2e3,true,false,null,{\"b\":\"\\u00e9\\n\"}]}",
        "{\"\xc3\xa9\":\"x\"}",
    };
    static const char *const bad[] = {
        "",
        "[]",
        "{\"a\":1,}",
        "{\"a\":01}",
        "{\"a\":\"\x01\"}",
        "{\"a\":.5}",
        "{\"a\":\"\\x\"}",
        "{\"a\":1}{}",
        "{\"a\":1,\"a\":2}",
        "{\"a\":\"\xff\"}",
        "{\"a\":nul}",
        "{\"a\":1.}",
        "{\"a\":\"\\u12\"}",
        "{'a':1}",
        "{\"a\":NaN}",
    };
    for (const char *line : good) {
        if (!lineAccepted(line)) {
            fprintf(stderr, "JSON checker refuses %s\n", line);
            abort();
        }
    }
    for (const char *line : bad) {
        if (lineAccepted(line)) {
            fprintf(stderr, "JSON checker accepts %s\n", line);
            abort();
        }
    }
    static const char *const utf8[] = {"",
                                       "a\x7f",
                                       "\xc2\x80",
                                       "\xe2\x82\xac",
                                       "\xed\x9f\xbf",
                                       "\xf0\x90\x80\x80",
                                       "\xf4\x8f\xbf\xbf"};
    static const char *const notUtf8[] = {
        "\xb5",
        "a\x80",
        "\xc0\xaf",
        "\xc1\xbf",
        "\xc3",
        "\xe0\x9f\xbf",
        "\xed\xa0\x80",
        "\xe2\x82",
        "\xf0\x8f\xbf\xbf",
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "\xff",
        "\xe2\x28\xa1",
        "\"\xc3\"",
    };
    for (const char *text : utf8) {
        if (!validUtf8(reinterpret_cast<const unsigned char *>(text), strlen(text))) {
            fprintf(stderr, "UTF-8 checker refuses a valid sequence\n");
            abort();
        }
    }
    for (const char *text : notUtf8) {
        if (validUtf8(reinterpret_cast<const unsigned char *>(text), strlen(text))) {
            fprintf(stderr, "UTF-8 checker accepts an invalid sequence\n");
            abort();
        }
    }
}

void checkLines(const char *text, size_t size) {
    if (size > 0 && text[size - 1] != '\n') {
        fprintf(stderr, "JSON output does not end with a newline\n");
        abort();
    }
    const char *line = text;
    const char *end = text + size;
    while (line < end) {
        const char *newline = static_cast<const char *>(memchr(line, '\n', end - line));
        size_t length = static_cast<size_t>(newline - line);
        if (!validUtf8(reinterpret_cast<const unsigned char *>(line), length)) {
            fprintf(stderr, "not UTF-8: %.*s\n", static_cast<int>(length), line);
            abort();
        }
        if (!objectLine(reinterpret_cast<const unsigned char *>(line), length)) {
            fprintf(stderr, "not a JSON object line: %.*s\n", static_cast<int>(length), line);
            abort();
        }
        line = newline + 1;
    }
}

const uint8_t *input;
size_t inputSize;
FILE *print;

void feedStreams() {
    startConnection(input[0], print);
    settings.option |= OPT_JSON;
    chooseOutput();
    feedReceives(input, inputSize);
    // The summary of what the streams did is one more object of the same grammar.
    printSummary();
}

std::string captureName;

bool isCapture(const uint8_t *data, size_t size) {
    return size >= MAGIC_LENGTH && matchesMagic(data, MAGIC_LENGTH);
}

// The command line and the start of main, then the replay of the file into memory.
void replayCapture() {
    char *argv[] = {const_cast<char *>("qvtrace"), const_cast<char *>("-jxm"),
                    const_cast<char *>("-i"), captureName.data(), nullptr};
    settings.progName = argv[0];
    initClock();
    decodeCommandLine(4, argv);
    settings.printFile = print;
    readPacketFile();
    printSummary();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool checked = false;
    if (!checked) {
        checkTheChecker();
        checked = true;
    }
    if (size == 0)
        return 0;
    char *text = nullptr;
    size_t length = 0;
    print = open_memstream(&text, &length);
    if (isCapture(data, size)) {
        // A file that does not decode ends the program by design, after what came before.
        if (captureName.empty())
            captureName = std::string(workFolder()) + "/input.cap";
        FILE *f = fopen(captureName.c_str(), "wb");
        if (f == nullptr || fwrite(data, 1, size, f) != size)
            abort();
        fclose(f);
        runProgram(replayCapture);
        emptyWorkFolder();
        fclose(print);
        checkLines(text, length);
        free(text);
        return 0;
    }
    input = data;
    inputSize = size;
    int status = runProgram(feedStreams);
    // The streams never end the program: a malformed stream falls back to fast mode.
    if (status != -1) {
        fprintf(stderr, "the streams ended the program with status %d\n", status);
        abort();
    }
    fclose(print);
    checkLines(text, length);
    free(text);
    return 0;
}
