// The output that renders the packet descriptions of the print stream.
#include "display/describe.h"

#include <cstring>

#include "display/json_output.h"
#include "display/text_output.h"
#include "frame/options.h"

const PacketOutput *out = &textOutput;

void chooseOutput() {
    out = (option & OPT_JSON) ? &jsonOutput : &textOutput;
}

int formatDecimal(long long value, char *to) {
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = end;
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    int length = static_cast<int>(end - p);
    memcpy(to, p, static_cast<size_t>(length));
    return length;
}
