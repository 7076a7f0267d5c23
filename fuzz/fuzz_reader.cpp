// Fuzz target of the capture file reader: the input is a capture file, replayed with
// every display item on and copied into a new capture file, in a child process, since a
// file that is not a capture file or does not decode ends the program by design.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/reader.h"
#include "capture/writer.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "frame/startup.h"
#include "fuzz_target.h"

namespace {

std::string inputName;
std::string copyName;

void replay(const uint8_t *, size_t) {
    char *argv[] = {const_cast<char *>("qvtrace"),
                    const_cast<char *>("-pa"),
                    const_cast<char *>("-xbB"),
                    const_cast<char *>("-tadrs"),
                    const_cast<char *>("-c"),
                    const_cast<char *>("-o"),
                    copyName.data(),
                    const_cast<char *>("-i"),
                    inputName.data(),
                    nullptr};
    resetProgramState(argv[0]);
    initClock();
    decodeCommandLine(9, argv);
    openOutput();
    printFile = stdout;
    readPacketFile();
    exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (inputName.empty()) {
        inputName = "/tmp/qvfuzz-reader-" + std::to_string(getpid());
        copyName = inputName + ".out";
    }
    FILE *f = fopen(inputName.c_str(), "wb");
    if (f == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    runInChild(replay, data, size);
    unlink(inputName.c_str());
    unlink(copyName.c_str());
    return 0;
}
