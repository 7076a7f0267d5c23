// Fuzz target of packet captures through the program: the input is written as a file in
// the work folder and decoded with -i the way main does it, once with each set of options
// below: the text, JSON Lines, every packet with its bytes, and a capture file recorded
// into the work folder, which is then replayed. A pcap or pcapng file that cannot be read
// to its end, or has frames that cannot, ends the run with status 1 by design; any other
// status fails, and so does a file descriptor that a run left open. The capture file the
// program recorded replays with status 0. Inputs that are not packet captures are the
// reader target's.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/packet_input.h"
#include "capture/reader.h"
#include "capture/writer.h"
#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/options.h"
#include "frame/startup.h"
#include "fuzz_target.h"
#include "in_process.h"

namespace {

std::string inputName;
std::string copyName;
std::vector<std::string> args;
bool readerReturned;  // the run's reader came back, and the run ended as main ends it

// main's path for an input file, with the print stream sent to the null device and no
// signal handlers.
void decode() {
    std::vector<char *> argv = argvOf(args);
    settings.progName = argv[0];
    initClock();
    decodeCommandLine(static_cast<int>(args.size()), argv.data());
    if (settings.outFileName == nullptr && settings.pcapngFileName == nullptr)
        settings.printFile = nullStream();
    refuseInputAsOutput();
    checkInputKind();
    openOutputs();
    int status = readPacketFile();
    readerReturned = true;
    printFinalSummary();
    realExit(status);
}

// The file descriptors open in this process, in order.
std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        abort();
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(dir))
            fds.push_back(atoi(e->d_name));
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string linkOf(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string("?") : std::string(target, static_cast<size_t>(n));
}

[[noreturn]] void failed(const std::string &what) {
    fprintf(stderr, "qvtrace");
    for (size_t i = 1; i < args.size(); i++)
        fprintf(stderr, " %s", args[i].c_str());
    fprintf(stderr, ": %s\n", what.c_str());
    abort();
}

// One run with these options and -i `file`. It ends with status 0 or 1 (0 for the
// recorded copy) and leaves no file open. A run that ended inside the reader (a fatal
// error) leaves the input's descriptor, which the end of the process would close: here
// the target closes it.
void run(std::initializer_list<const char *> options, const std::string &file) {
    args.assign(1, "qvtrace");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-i");
    args.push_back(file);
    std::vector<int> before = openDescriptors();
    readerReturned = false;
    int status = runProgram(decode);
    if (status != 0 && (status != 1 || file == copyName))
        failed("ended with status " + std::to_string(status));
    for (int fd : openDescriptors()) {
        if (std::binary_search(before.begin(), before.end(), fd))
            continue;
        std::string name = linkOf(fd);
        if (readerReturned || name != file)
            failed("left descriptor " + std::to_string(fd) + " (" + name + ") open");
        close(fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!isPacketCapture(data, static_cast<int>(size < 4 ? size : 4)))
        return 0;
    if (inputName.empty()) {
        // The folder's own path as the descriptors name it.
        char *real = realpath(workFolder(), nullptr);
        if (real == nullptr)
            abort();
        inputName = std::string(real) + "/input.pcap";
        copyName = std::string(real) + "/copy.cap";
        free(real);
        nullStream();
    }
    FILE *f = fopen(inputName.c_str(), "wb");
    if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        abort();
    run({}, inputName);
    run({"-j"}, inputName);
    run({"-p", "a", "-x"}, inputName);
    run({"-o", copyName.c_str()}, inputName);
    if (access(copyName.c_str(), F_OK) == 0)
        run({"-p", "a", "-x"}, copyName);
    emptyWorkFolder();
    return 0;
}
