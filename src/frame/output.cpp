// The output list and its calls.
//
// Each call goes through a short list of the outputs that take it, made again whenever
// a slot changes, so that a packet costs one test and one call for each output that
// wants it, not a look at every slot.
#include "frame/output.h"

namespace {

Output outputs[OUTPUTS];

// The outputs that take one call, in slot order, with the file that gates each.
template <typename Call>
struct CallList {
    struct Entry {
        Call call;
        FILE *const *file;
    };
    Entry entries[OUTPUTS];
    int count;

    void add(Call call, FILE *const *file) {
        if (call == nullptr)
            return;
        entries[count++] = {call, file};
    }
};

// An output with a file takes nothing while the file is closed.
template <typename Entry>
inline bool live(const Entry &entry) {
    return entry.file == nullptr || *entry.file != nullptr;
}

CallList<void (*)(int)> passBeginsList;
CallList<void (*)()> packetBeginsList;
CallList<void (*)(const PacketEvent &)> packetList;
CallList<void (*)(HostState *, int)> passEndsList;
CallList<void (*)(HostState *, int)> beforeErrorList;
CallList<void (*)(HostState *, int, const unsigned char *, int)> chunkList;

void makeLists() {
    passBeginsList = {};
    packetBeginsList = {};
    packetList = {};
    passEndsList = {};
    beforeErrorList = {};
    chunkList = {};
    for (const Output &output : outputs) {
        passBeginsList.add(output.passBegins, output.file);
        packetBeginsList.add(output.packetBegins, output.file);
        packetList.add(output.packet, output.file);
        passEndsList.add(output.passEnds, output.file);
        beforeErrorList.add(output.beforeError, output.file);
        chunkList.add(output.chunk, output.file);
    }
}

}  // namespace

void setOutput(OutputSlot slot, const Output &output) {
    outputs[slot] = output;
    makeLists();
}

void resetOutputs() {
    for (Output &output : outputs)
        output = Output{};
    makeLists();
}

void outputsPassBegins(int clock) {
    for (int i = 0; i < passBeginsList.count; i++) {
        const auto &entry = passBeginsList.entries[i];
        if (live(entry))
            entry.call(clock);
    }
}

void outputsPacketBegins() {
    for (int i = 0; i < packetBeginsList.count; i++) {
        const auto &entry = packetBeginsList.entries[i];
        if (live(entry))
            entry.call();
    }
}

void outputsPacket(const PacketEvent &packet) {
    for (int i = 0; i < packetList.count; i++) {
        const auto &entry = packetList.entries[i];
        if (live(entry))
            entry.call(packet);
    }
}

void outputsPassEnd(HostState *stream, int clock) {
    for (int i = 0; i < passEndsList.count; i++) {
        const auto &entry = passEndsList.entries[i];
        if (live(entry))
            entry.call(stream, clock);
    }
}

void outputsBeforeError(HostState *stream, int clock) {
    for (int i = 0; i < beforeErrorList.count; i++) {
        const auto &entry = beforeErrorList.entries[i];
        if (live(entry))
            entry.call(stream, clock);
    }
}

void outputsChunk(HostState *stream, int clock, const unsigned char *bytes, int length) {
    for (int i = 0; i < chunkList.count; i++) {
        const auto &entry = chunkList.entries[i];
        if (live(entry))
            entry.call(stream, clock, bytes, length);
    }
}
