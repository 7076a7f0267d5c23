// Fuzz target of the command line: the input is the argument list, split at NUL bytes.
// A parameter error ends the program by design; here that end returns to the target.
// Every "/" becomes "_", and each input runs in a folder of its own, so that the raw
// files of -r and -w can only be made there; they are removed after every input. The
// working folder of the process is back as it was when the target returns, as the
// fuzzer's own relative paths need it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/options.h"
#include "fuzz_target.h"
#include "in_process.h"

namespace {

constexpr size_t MAX_ARGS = 40;

std::vector<std::string> args;

void decode() {
    std::vector<char *> argv = argvOf(args);
    settings.progName = argv[0];
    decodeCommandLine(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(workFolder()) != 0)
        abort();
    args.assign(1, "qvtrace");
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
    runProgram(decode);
    emptyWorkFolder();
    if (fchdir(home) != 0)
        abort();
    close(home);
    return 0;
}
