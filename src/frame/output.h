// The output list: where the framing hands what it decoded. Each output fills its slot
// when it is reset or opened; the framing calls the slots in their fixed order and knows
// nothing of what stands behind them.
//
//   print    the lines of the print stream (text or JSON Lines) and the pcapng comments
//   export   the pcapng export of -W, which takes the comments of what was printed
//   capture  the capture file of -o and -a
//   raw      the raw files of -r and -w
#pragma once

#include <cstdio>

struct HostState;

// One decoded packet, as the framing hands it on.
struct PacketEvent {
    HostState *stream;           // the stream it came in
    const unsigned char *bytes;  // the whole packet
    int length;                  // its length
    bool selected;               // the filters chose it
    const unsigned char *data;   // a data packet's data bytes, else none
    int dataCount;               // bytes at data
    int dataPort;                // the data packet's port
};

struct Output {
    // The output's file: while it is none, the output is skipped (no file: never skipped).
    // A call that an output does not take stays empty.
    FILE *const *file = nullptr;
    // Bytes of a stream are about to be decoded.
    void (*passBegins)(int clock) = nullptr;
    // The next packet's decoding begins.
    void (*packetBegins)() = nullptr;
    // A packet was decoded.
    void (*packet)(const PacketEvent &packet) = nullptr;
    // The pass is done.
    void (*passEnds)(HostState *stream, int clock) = nullptr;
    // A decode error ends the pass: what the pass queued goes out before its messages.
    void (*beforeError)(HostState *stream, int clock) = nullptr;
    // A fast-mode chunk of the stream, undecoded.
    void (*chunk)(HostState *stream, int clock, const unsigned char *bytes, int length) = nullptr;
};

enum OutputSlot {
    OUTPUT_PRINT,
    OUTPUT_EXPORT,
    OUTPUT_CAPTURE,
    OUTPUT_RAW,
    OUTPUTS,
};

// Puts `output` in its slot, in place of what was there.
void setOutput(OutputSlot slot, const Output &output);
// Every slot empty.
void resetOutputs();

// The outputs that take one call, in slot order, with the file that gates each; made
// again whenever a slot changes, so that a packet costs one test and one call for each
// output that wants it, not a look at every slot.
template <typename Call>
struct CallList {
    struct Entry {
        Call call;
        FILE *const *file;
    };
    Entry entries[OUTPUTS];
    int count;
};
struct OutputCalls {
    CallList<void (*)(int)> passBegins;
    CallList<void (*)()> packetBegins;
    CallList<void (*)(const PacketEvent &)> packet;
    CallList<void (*)(HostState *, int)> passEnds;
    CallList<void (*)(HostState *, int)> beforeError;
    CallList<void (*)(HostState *, int, const unsigned char *, int)> chunk;
};
extern OutputCalls outputCalls;

// Calls each output of `list` that is live: one with a file takes nothing while the file
// is closed.
template <typename List, typename... Args>
inline void callOutputs(const List &list, Args... args) {
    for (int i = 0; i < list.count; i++) {
        const auto &entry = list.entries[i];
        if (entry.file == nullptr || *entry.file != nullptr)
            entry.call(args...);
    }
}

// The calls of the framing: each goes to every output that fills that entry, in order.
inline void outputsPassBegins(int clock) {
    callOutputs(outputCalls.passBegins, clock);
}
inline void outputsPacketBegins() {
    callOutputs(outputCalls.packetBegins);
}
inline void outputsPacket(const PacketEvent &packet) {
    callOutputs<decltype(outputCalls.packet), const PacketEvent &>(outputCalls.packet, packet);
}
inline void outputsPassEnd(HostState *stream, int clock) {
    callOutputs(outputCalls.passEnds, stream, clock);
}
inline void outputsBeforeError(HostState *stream, int clock) {
    callOutputs(outputCalls.beforeError, stream, clock);
}
inline void outputsChunk(HostState *stream, int clock, const unsigned char *bytes, int length) {
    callOutputs(outputCalls.chunk, stream, clock, bytes, length);
}
