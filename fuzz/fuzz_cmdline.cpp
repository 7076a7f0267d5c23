// Fuzz target of the command line: the input is the argument list, split at NUL bytes,
// decoded in a child process, since a parameter error ends the program by design. Every
// "/" becomes "_", so that the raw files of -r and -w can only be opened in the working
// folder.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/startup.h"
#include "fuzz_target.h"

namespace {

constexpr size_t MAX_ARGS = 40;

void decode(const uint8_t *data, size_t size) {
    std::vector<std::string> args = {"qvtrace"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < MAX_ARGS; i++) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += data[i] == '/' ? '_' : static_cast<char>(data[i]);
        }
    }
    if (!current.empty() && args.size() < MAX_ARGS)
        args.push_back(current);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    resetProgramState(argv[0]);
    decodeCommandLine(static_cast<int>(args.size()), argv.data());
    _exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return runInChild(decode, data, size);
}
