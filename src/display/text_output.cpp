// The text output: packet descriptions as the lines of the print stream, behind the line
// prefix, with the hex dumps and escaped texts of print.cpp.
//
// A packet's lines are gathered in a line buffer and written when the description ends
// or a dump follows, so that a packet costs a write or two, not one a field.
#include "display/text_output.h"

#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "decode/framing.h"
#include "decode/names.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"

namespace {

constexpr int TEXT_LINE_SIZE = 4096;  // bytes gathered before they are written
constexpr int NUMBER_ROOM = 48;       // most bytes that a number with its padding takes

char textLine[TEXT_LINE_SIZE];
int textUsed;
bool linePending;  // a line has been started and not ended

// A print stream that failed and stopped while a packet was in hand takes none of it.
void flushText() {
    if (textUsed > 0 && settings.printFile != nullptr)
        fwrite(textLine, 1, static_cast<size_t>(textUsed), settings.printFile);
    textUsed = 0;
}

// Names, gaps and table texts are short: they are copied a byte at a time, which costs
// less than measuring them first.
void putText(const char *text) {
    char *p = textLine + textUsed;
    char *const end = textLine + TEXT_LINE_SIZE;
    while (*text != '\0') {
        if (p == end) {
            textUsed = TEXT_LINE_SIZE;
            flushText();
            p = textLine;
        }
        *p++ = *text++;
    }
    textUsed = static_cast<int>(p - textLine);
}

void putChar(char c) {
    if (textUsed == TEXT_LINE_SIZE)
        flushText();
    textLine[textUsed++] = c;
}

// "%-*lld": the number, then blanks up to `width` characters.
void putNumber(long long value, int width) {
    if (textUsed > TEXT_LINE_SIZE - NUMBER_ROOM)
        flushText();
    char *p = textLine + textUsed;
    int length = formatDecimal(value, p);
    for (; length < width && length < NUMBER_ROOM - 1; length++)
        p[length] = ' ';
    textUsed += length;
}

void textPacket(const HostState *stream, int port, const char *, const char *shown) {
    printPacketNumber();
    // A packet capture can bring many conversations: each line names its own.
    if (stream->conversation > 0)
        putText(stream->tag);
    putText(stream->name);
    if (port >= 0 && stream->decoding->moduleUnknown) {
        // The port in a module not known: "(?+5)".
        putText("(?+");
        putNumber(port - stream->decoding->moduleBase, 0);
        putChar(')');
    } else if (port >= 0) {
        putChar('(');
        putNumber(port, 0);
        putChar(')');
    }
    putChar(' ');
    putText(shown);
    linePending = true;
}

void textField(const Field &f) {
    if (!f.bare) {
        putText(f.name);
        putChar('=');
    }
    if (f.type == FIELD_NUMBER) {
        putNumber(f.number, f.width);
        return;
    }
    if (f.type == FIELD_TEXT) {
        flushText();
        printString(settings.printFile, f.text, f.length);
        return;
    }
    char scratch[FIELD_TEXT_SIZE];
    int length;
    putText(fieldValueText(f, scratch, &length));
}

void textGap(const char *text) {
    putText(text);
}

void endLine() {
    if (linePending)
        putChar('\n');
    linePending = false;
}

void textNewLine() {
    endLine();
    putChar('\t');
    linePending = true;
}

void textDump(const unsigned char *data, int length, DumpKind kind) {
    bool hex = (settings.option & SHOW_HEX) != 0;
    if ((kind == DUMP_CONTENTS || kind == DUMP_UNDECODED) && hex)
        return;
    if (kind == DUMP_WITH_HEX && !hex)
        return;
    endLine();
    if (kind == DUMP_UNDECODED)
        putText("==== no command decode available\n");
    flushText();
    printHexData(settings.printFile, data, length);
}

void textEnd() {
    endLine();
    flushText();
}

void textFinish(const unsigned char *packet, int length) {
    if (!(settings.option & SHOW_HEX))
        return;
    if (settings.option & OPT_BLANK)
        fputc('\n', settings.printFile);
    printHexData(settings.printFile, packet, length);
}

void textChunk(const HostState *stream, const unsigned char *data, int length) {
    printTime(readClock, readDelay);
    fprintf(settings.printFile, "%s Fast Packet Data\n", stream->name);
    if (settings.option & SHOW_HEX)
        printHexData(settings.printFile, data, length);
}

void textMessage(int code, int clock, const unsigned char *text, int length) {
    printTime(clock, -1);
    if (code == REC_ERROR)
        fputs("=== ERROR === ", settings.printFile);
    printString(settings.printFile, text, length);
    fputc('\n', settings.printFile);
}

void textProgress() {
    fprintf(stderr, "\r  %d  \r", packetNumber);
}

}  // namespace

const char *fieldValueText(const Field &f, char *scratch, int *length) {
    const char *text = scratch;
    switch (f.type) {
        case FIELD_NUMBER: {
            // "%-*lld": the number, then blanks up to `width` characters.
            int used = formatDecimal(f.number, scratch);
            int width = f.width < FIELD_TEXT_SIZE - 1 ? f.width : FIELD_TEXT_SIZE - 1;
            while (used < width)
                scratch[used++] = ' ';
            *length = used;
            return scratch;
        }
        case FIELD_HEX:
            snprintf(scratch, FIELD_TEXT_SIZE, "%0*llx", f.width, f.number);
            break;
        case FIELD_REAL:
            snprintf(scratch, FIELD_TEXT_SIZE, "%.2f", f.real);
            break;
        case FIELD_FLAGS:
            text = bitsToString(static_cast<uint32_t>(f.number), f.names, f.bitFields);
            break;
        case FIELD_NAME:
            text = f.string;
            break;
        case FIELD_TEXT:
            scratch[0] = '\0';
            break;
    }
    *length = static_cast<int>(strlen(text));
    return text;
}

const PacketOutput textOutput = {
    .packet = textPacket,
    .field = textField,
    .gap = textGap,
    .line = textNewLine,
    .dump = textDump,
    .end = textEnd,
    .finish = textFinish,
    .chunk = textChunk,
    .message = textMessage,
    .progress = textProgress,
};
