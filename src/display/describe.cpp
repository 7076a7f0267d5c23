// The output that renders the packet descriptions of the print stream.
#include "display/describe.h"

#include "decode/stream.h"
#include "frame/message.h"
#include "frame/output.h"
#include "frame/settings.h"

const PacketOutput *out;

namespace {

const PacketOutput *printOutput;    // the output of the print stream itself
const PacketOutput *commentTarget;  // the pcapng comments of -W, or none

// With -W every description goes to the pcapng comments as well as to the print stream,
// which may be off.
void bothPacket(const HostState *stream, int port, const char *type, const char *shown) {
    if (settings.printFile != nullptr)
        printOutput->packet(stream, port, type, shown);
    commentTarget->packet(stream, port, type, shown);
}

void bothField(const Field &field) {
    if (settings.printFile != nullptr)
        printOutput->field(field);
    commentTarget->field(field);
}

void bothGap(const char *text) {
    if (settings.printFile != nullptr)
        printOutput->gap(text);
    commentTarget->gap(text);
}

void bothLine() {
    if (settings.printFile != nullptr)
        printOutput->line();
    commentTarget->line();
}

void bothDump(const unsigned char *data, int length, DumpKind kind) {
    if (settings.printFile != nullptr)
        printOutput->dump(data, length, kind);
}

void bothEnd() {
    if (settings.printFile != nullptr)
        printOutput->end();
    commentTarget->end();
}

void bothFinish(const unsigned char *packet, int length) {
    if (settings.printFile != nullptr)
        printOutput->finish(packet, length);
}

void bothChunk(const HostState *stream, const unsigned char *data, int length) {
    if (settings.printFile != nullptr)
        printOutput->chunk(stream, data, length);
    commentTarget->chunk(stream, data, length);
}

void bothMessage(int code, int clock, const unsigned char *text, int length) {
    if (settings.printFile != nullptr)
        printOutput->message(code, clock, text, length);
    commentTarget->message(code, clock, text, length);
}

void printProgress() {
    printOutput->progress();
}

const PacketOutput bothOutputs = {
    .packet = bothPacket,
    .field = bothField,
    .gap = bothGap,
    .line = bothLine,
    .dump = bothDump,
    .end = bothEnd,
    .finish = bothFinish,
    .chunk = bothChunk,
    .message = bothMessage,
    .progress = printProgress,
};

}  // namespace

// The sink of reported messages: a line of the print stream and of the pcapng comments.
static void describeReportedMessage(int code, int clock, const unsigned char *text, int length) {
    if (describing() && (settings.option & SEL_STATUS))
        describeMessage(out, code, clock, text, length);
}

// A decoded packet: the framing's last call of its description, when it was selected.
static void describedPacket(const PacketEvent &packet) {
    if (packet.selected && settings.printFile != nullptr)
        finishPacket(out, packet.bytes, packet.length);
}

// A fast-mode chunk, shown with its contents when they are selected.
static void describedChunk(HostState *stream, int, const unsigned char *bytes, int length) {
    uint32_t shown = SHOW_HEX | (stream->isClient ? SEL_WRITE : SEL_READ);
    if (describing() && (settings.option & shown) != 0)
        describeChunk(out, stream, bytes, length);
}

void useOutputs(const PacketOutput *print, const PacketOutput *comments) {
    printOutput = print;
    commentTarget = comments;
    out = comments != nullptr ? &bothOutputs : print;
    setOutput(OUTPUT_PRINT, {.packet = describedPacket, .chunk = describedChunk});
    setMessageSink(SINK_DESCRIBE, {.message = describeReportedMessage, .flush = nullptr});
}

bool describing() {
    return settings.printFile != nullptr || out == &bothOutputs;
}
