// Runs the program's code many times in one process: every end of the program becomes
// a C++ exception thrown by the exit hook, caught where the run began. The exception
// unwinds the frames between, so nothing is left half done on the stack, and the globals
// are put back to their start before the next run.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/pcapng.h"
#include "capture/raw.h"
#include "capture/reader.h"
#include "capture/writer.h"
#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "fuzz_target.h"
#include "support/decoder_state.h"

namespace {

struct ProgramExit {
    int status;
};

[[noreturn]] void throwExit(int status) {
    throw ProgramExit{status};
}

void closeStream(FILE **file) {
    if (*file != nullptr && *file != stdout && *file != stderr && *file != nullStream())
        fclose(*file);
    *file = nullptr;
}

void closeRunFiles() {
    closeStream(&outFile);
    closeStream(&rawReadFile);
    closeStream(&rawWriteFile);
    closeStream(&pcapngFile);
    settings.printFile = nullptr;
    if (inFD >= 0) {
        close(inFD);
        inFD = -1;
    }
}

std::string folder;

void removeWorkFolder() {
    emptyWorkFolder();
    rmdir(folder.c_str());
}

}  // namespace

int runProgram(void (*body)()) {
    resetDecoderState();
    fencingStreams = true;
    exitHook = throwExit;
    int status = -1;
    try {
        body();
    } catch (const ProgramExit &end) {
        status = end.status;
    }
    exitHook = nullptr;
    closeRunFiles();
    return status;
}

FILE *nullStream() {
    static FILE *null = fopen("/dev/null", "w");
    return null;
}

const char *workFolder() {
    if (folder.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvfuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        folder = pattern;
        atexit(removeWorkFolder);
    }
    return folder.c_str();
}

void emptyWorkFolder() {
    DIR *dir = opendir(workFolder());
    if (dir == nullptr)
        return;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || strcmp(e->d_name, "..") == 0))
            continue;
        unlink((folder + "/" + e->d_name).c_str());
    }
    closedir(dir);
}

std::vector<char *> argvOf(std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}
