// The comment output: the text form of a packet's description on one line, without the
// line prefix and the dumps, for the comment of the pcapng segment that carries it. The
// lines the text puts under a packet's header line follow it after "; ".
#include "display/comment_output.h"

#include <cstring>

#include "capture/pcapng.h"
#include "capture/records.h"
#include "decode/stream.h"
#include "display/print.h"
#include "display/text_output.h"

namespace {

void put(const char *text) {
    appendComment(text, static_cast<int>(strlen(text)));
}

void putEscaped(const unsigned char *text, int length) {
    char escaped[192];
    int used = 0;
    for (int i = 0; i < length; i++) {
        if (used > static_cast<int>(sizeof escaped) - 3) {
            appendComment(escaped, used);
            used = 0;
        }
        used += escapeByte(text[i], escaped + used);
    }
    appendComment(escaped, used);
}

void commentPacket(const HostState *stream, int port, const char *, const char *shown) {
    put(stream->name);
    if (port >= 0) {
        // A module not known shows the port in the module alone: "(?+5)".
        char number[24];
        bool unknown = stream->decoding->moduleUnknown != 0;
        appendComment(unknown ? "(?+" : "(", unknown ? 3 : 1);
        int shownPort = unknown ? port - stream->decoding->moduleBase : port;
        appendComment(number, formatDecimal(shownPort, number));
        appendComment(")", 1);
    }
    appendComment(" ", 1);
    put(shown);
}

void commentField(const Field &f) {
    if (!f.bare) {
        put(f.name);
        appendComment("=", 1);
    }
    if (f.type == FIELD_TEXT) {
        putEscaped(f.text, f.length);
        return;
    }
    char scratch[FIELD_TEXT_SIZE];
    int length;
    const char *text = fieldValueText(f, scratch, &length);
    appendComment(text, length);
}

void commentGap(const char *text) {
    put(text);
}

void commentLine() {
    appendComment("; ", 2);
}

void commentDump(const unsigned char *, int, DumpKind) {}

void commentEnd() {
    endCommentLine();
}

void commentFinish(const unsigned char *, int) {}

void commentChunk(const HostState *stream, const unsigned char *, int) {
    put(stream->name);
    put(" Fast Packet Data");
    endCommentLine();
}

void commentMessage(int code, int, const unsigned char *text, int length) {
    if (code == REC_ERROR)
        put("=== ERROR === ");
    putEscaped(text, length);
    endCommentLine();
}

void commentProgress() {}

}  // namespace

const PacketOutput commentOutput = {
    .packet = commentPacket,
    .field = commentField,
    .gap = commentGap,
    .line = commentLine,
    .dump = commentDump,
    .end = commentEnd,
    .finish = commentFinish,
    .chunk = commentChunk,
    .message = commentMessage,
    .progress = commentProgress,
};
