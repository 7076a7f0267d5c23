// Escaped text and hex dumps of network bytes.
#include "display/bytes.h"

#include <cstdint>
#include <cstring>
#include <utility>

static constexpr char hexDigitChars[] = "0123456789abcdef";

int escapeByte(unsigned char c, char *to) {
    if (c < 0x20 || c > 0x7e) {
        to[0] = '\\';
        to[1] = hexDigitChars[c >> 4];
        to[2] = hexDigitChars[c & 0x0f];
        return 3;
    }
    if (c == '\\') {
        to[0] = '\\';
        to[1] = '\\';
        return 2;
    }
    to[0] = static_cast<char>(c);
    return 1;
}

void printString(FILE *file, const unsigned char *data, int length) {
    if (data == nullptr)
        return;
    // Escaped in chunks, so that an unbuffered stream gets a few writes, not one a byte.
    char chunk[256];
    int used = 0;
    for (int i = 0; i < length; i++) {
        if (used > static_cast<int>(sizeof chunk) - 3) {
            fwrite(chunk, 1, static_cast<size_t>(used), file);
            used = 0;
        }
        used += escapeByte(data[i], chunk + used);
    }
    if (used > 0)
        fwrite(chunk, 1, static_cast<size_t>(used), file);
}

// One line of a hex dump: a tab, 16 columns of three characters (the last without its
// blank), four blanks, up to 16 text bytes and a newline.
constexpr int HEX_LINE_SIZE = 1 + 16 * 3 - 1 + 4 + 16 + 1;
constexpr int HEX_DUMP_SIZE = 256 * HEX_LINE_SIZE;  // lines formatted between two writes

// Each byte's two hex digits and two blanks, and the character that shows it as text.
struct HexTables {
    char cells[256][4];
    char shown[256];
};

static constexpr HexTables makeHexTables() {
    HexTables t{};
    for (int b = 0; b < 256; b++) {
        t.cells[b][0] = hexDigitChars[b >> 4];
        t.cells[b][1] = hexDigitChars[b & 0x0f];
        t.cells[b][2] = ' ';
        t.cells[b][3] = ' ';
        t.shown[b] = (b >= 0x20 && b <= 0x7e) ? static_cast<char>(b) : '.';
    }
    return t;
}

static constexpr HexTables hexTables = makeHexTables();
static constexpr int TEXT_COLUMN = 1 + 16 * 3 - 1 + 4;

// Eight bytes as text at once: each byte from 0x20 to 0x7e stays, every other becomes a
// dot. The sums stay inside their byte, so no lane carries into the next.
static inline uint64_t shownWord(uint64_t bytes) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    uint64_t low = bytes & ~highs;
    uint64_t fromBlank = low + (0x80 - 0x20) * ones;  // high bit: low seven bits >= 0x20
    uint64_t isDelete = low + ones;                   // high bit: low seven bits == 0x7f
    uint64_t printable = ~bytes & fromBlank & ~isDelete & highs;
    uint64_t keep = (printable >> 7) * 0xff;
    return (bytes & keep) | ('.' * ones & ~keep);
}

// Stores the cells of the bytes `j` at three characters apart, spelled out for each: a
// loop is not always unrolled.
template <int... j>
static inline void putHexCells(char *out, const unsigned char *data,
                               std::integer_sequence<int, j...>) {
    (memcpy(out + 3 * j, hexTables.cells[data[j]], 4), ...);
}

// Formats a line of 16 bytes at `out`; returns its end. Each byte's cell is stored four
// bytes wide, its two blanks overwritten by the next cell; the last ones start the gap.
static inline char *formatFullHexLine(char *out, const unsigned char *data) {
    out[0] = '\t';
    putHexCells(out + 1, data, std::make_integer_sequence<int, 16>{});
    static constexpr char gap[4] = {' ', ' ', ' ', ' '};
    memcpy(out + TEXT_COLUMN - sizeof gap, gap, sizeof gap);
    uint64_t text[2];
    memcpy(text, data, sizeof text);
    text[0] = shownWord(text[0]);
    text[1] = shownWord(text[1]);
    memcpy(out + TEXT_COLUMN, text, sizeof text);
    out[TEXT_COLUMN + 16] = '\n';
    return out + HEX_LINE_SIZE;
}

// Formats the last line of `count` (1 to 15) bytes at `out`; returns its end. The blanks
// come from a blank line laid down first, the digits and text are stored over it.
static char *formatShortHexLine(char *out, const unsigned char *data, int count) {
    static const char blankLine[HEX_LINE_SIZE + 1] =
        "\t                                                                    ";
    memcpy(out, blankLine, HEX_LINE_SIZE);
    for (int j = 0; j < count; j++)
        memcpy(out + 1 + 3 * j, hexTables.cells[data[j]], 2);
    for (int j = 0; j < count; j++)
        out[TEXT_COLUMN + j] = hexTables.shown[data[j]];
    out[TEXT_COLUMN + count] = '\n';
    return out + TEXT_COLUMN + count + 1;
}

void printHexData(FILE *file, const unsigned char *data, int length) {
    if (data == nullptr)
        return;
    // Whole lines are gathered and written together, one write for up to 4 KB of data.
    char dump[HEX_DUMP_SIZE];
    char *p = dump;
    int full = length - length % 16;
    for (int i = 0; i < full; i += 16) {
        p = formatFullHexLine(p, data + i);
        if (p - dump > HEX_DUMP_SIZE - HEX_LINE_SIZE) {
            fwrite(dump, 1, static_cast<size_t>(p - dump), file);
            p = dump;
        }
    }
    if (full < length)
        p = formatShortHexLine(p, data + full, length - full);
    if (p > dump)
        fwrite(dump, 1, static_cast<size_t>(p - dump), file);
}
