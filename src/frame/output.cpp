// The output list and its calls.
#include "frame/output.h"

static Output outputs[OUTPUTS];

void setOutput(OutputSlot slot, const Output &output) {
    outputs[slot] = output;
}

void resetOutputs() {
    for (Output &output : outputs)
        output = Output{};
}

void outputsPassBegins(int clock) {
    for (const Output &output : outputs) {
        if (output.passBegins != nullptr)
            output.passBegins(clock);
    }
}

void outputsPacketBegins() {
    for (const Output &output : outputs) {
        if (output.packetBegins != nullptr)
            output.packetBegins();
    }
}

void outputsPacket(const PacketEvent &packet) {
    for (const Output &output : outputs) {
        if (output.packet != nullptr)
            output.packet(packet);
    }
}

void outputsPassEnd(HostState *stream, int clock) {
    for (const Output &output : outputs) {
        if (output.passEnds != nullptr)
            output.passEnds(stream, clock);
    }
}

void outputsBeforeError(HostState *stream, int clock) {
    for (const Output &output : outputs) {
        if (output.beforeError != nullptr)
            output.beforeError(stream, clock);
    }
}

void outputsChunk(HostState *stream, int clock, const unsigned char *bytes, int length) {
    for (const Output &output : outputs) {
        if (output.chunk != nullptr)
            output.chunk(stream, clock, bytes, length);
    }
}
