// Fuzz target of the capture file reader: the input is a capture file, replayed with
// every display item on and copied into a new capture file. A file that is not a
// capture file or does not decode ends the program by design; here that end returns
// to the target. Whatever the input, the copy must replay without a decode error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/reader.h"
#include "capture/writer.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "fuzz_target.h"

namespace {

std::string inputName;
std::string copyName;

// The command line and the start of main, then the replay, with the print stream sent
// to the null device.
void replayWith(std::initializer_list<const char *> options) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("qvtrace"));
    for (const char *o : options)
        argv.push_back(const_cast<char *>(o));
    argv.push_back(nullptr);
    settings.progName = argv[0];
    initClock();
    decodeCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
    if (settings.outFileName != nullptr)
        openOutput();
    settings.printFile = nullStream();
    readPacketFile();
    realExit(0);
}

void replayInput() {
    replayWith({"-pa", "-xbB", "-tadrs", "-c", "-o", copyName.c_str(), "-i", inputName.c_str()});
}

void replayCopy() {
    replayWith({"-pa", "-xbB", "-tadrs", "-i", copyName.c_str()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (inputName.empty()) {
        inputName = std::string(workFolder()) + "/input.cap";
        copyName = std::string(workFolder()) + "/copy.cap";
    }
    FILE *f = fopen(inputName.c_str(), "wb");
    if (f == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    runProgram(replayInput);
    int status = runProgram(replayCopy);
    if (status != 0) {
        fprintf(stderr, "the copy of the input ended its replay with status %d\n", status);
        abort();
    }
    emptyWorkFolder();
    return 0;
}
