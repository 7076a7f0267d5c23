// The output list and the short lists of its calls.
#include "frame/output.h"

// Turns the slot table into one compact list per call, which is what the framing's calls walk.
OutputCalls outputCalls;

namespace {

Output outputs[OUTPUTS];

template <typename Call>
void add(CallList<Call> *list, Call call, FILE *const *file) {
    if (call != nullptr)
        list->entries[list->count++] = {call, file};
}

void makeLists() {
    // Counts must restart at zero, or add would append behind the old entries and overrun them.
    outputCalls = OutputCalls{};
    for (const Output &output : outputs) {
        // The entry keeps the file pointer's address, so a later open or close needs no rebuild.
        add(&outputCalls.passBegins, output.passBegins, output.file);
        add(&outputCalls.packetBegins, output.packetBegins, output.file);
        add(&outputCalls.packet, output.packet, output.file);
        add(&outputCalls.passEnds, output.passEnds, output.file);
        add(&outputCalls.beforeError, output.beforeError, output.file);
        add(&outputCalls.chunk, output.chunk, output.file);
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
    // Empty slots leave each count at 0.
    makeLists();
}
