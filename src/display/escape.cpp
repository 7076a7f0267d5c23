// Escaped text of network bytes.
#include "display/escape.h"

static constexpr char hexDigits[] = "0123456789abcdef";

int escapeByte(unsigned char c, char *to) {
    if (c < 0x20 || c > 0x7e) {
        to[0] = '\\';
        to[1] = hexDigits[c >> 4];
        to[2] = hexDigits[c & 0x0f];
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
