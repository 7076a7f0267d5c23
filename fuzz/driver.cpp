// Stand-alone driver for the fuzz targets, for compilers without libFuzzer: runs every
// seed file, then a fixed number of mutations of them from a fixed seed, so that a run
// is repeatable. An input that aborts the run (a sanitizer report, a failed check) or
// hangs for longer than 20 seconds is written to crash-input in the working folder.
//
//   fuzz_<target> [-runs N] [-seed S] [-max_len L] [-quiet] seedfile|seedfolder...
//
// -quiet sends standard output and error to /dev/null while the inputs run (the lines a
// decoder prints for bad input are many); a failing run is repeated without it to see
// why.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz_target.h"

#ifdef __has_feature
#define QV_HAS_FEATURE(feature) __has_feature(feature)
#else
#define QV_HAS_FEATURE(feature) 0
#endif

namespace {

using Input = std::vector<uint8_t>;

// An input that runs longer than this counts as hung.
constexpr unsigned HANG_SECONDS = 20;

// The input in hand, for the handler of the signal that ends a failed run, and the
// standard error of the driver itself (kept open while -quiet silences the targets').
const Input *current;
int driverErr = STDERR_FILENO;

void saveCurrentInput(int signal) {
    int fd = open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && current != nullptr) {
        size_t done = 0;
        while (done < current->size()) {
            ssize_t n = write(fd, current->data() + done, current->size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    static const char note[] = "\nthe input of the failed run is in crash-input\n";
    if (write(driverErr, note, sizeof note - 1) < 0) {
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void runInput(const Input &input) {
    current = &input;
    alarm(HANG_SECONDS);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    alarm(0);
}

Input readInput(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void addSeeds(const std::string &path, std::vector<Input> *seeds) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "no seed %s\n", path.c_str());
        exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        seeds->push_back(readInput(path));
        return;
    }
    DIR *dir = opendir(path.c_str());
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.')
            names.push_back(path + "/" + e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        addSeeds(name, seeds);
}

// Mutations of the kinds that find framing faults: flipped bits, interesting bytes,
// inserted and erased runs, copies within the input and splices with another seed.
Input mutate(const Input &base, const std::vector<Input> &seeds, std::mt19937 &rng, size_t maxLen) {
    static const uint8_t interesting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, 0x10,
                                          0x4b, 0xe0, 0xe7, 0xe8, 0xf8, 0xfb, 0xfc};
    Input out = base;
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; s++) {
        size_t at = out.empty() ? 0 : rng() % (out.size() + 1);
        switch (rng() % 7) {
            case 0:
                if (!out.empty())
                    out[at % out.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!out.empty())
                    out[at % out.size()] = interesting[rng() % sizeof interesting];
                break;
            case 2:
                if (!out.empty())
                    out[at % out.size()] = static_cast<uint8_t>(rng());
                break;
            case 3: {
                size_t n = 1 + rng() % 8;
                for (size_t i = 0; i < n; i++)
                    out.insert(out.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
                break;
            }
            case 4:
                if (!out.empty()) {
                    size_t from = at % out.size();
                    size_t n = 1 + rng() % (out.size() - from);
                    out.erase(out.begin() + static_cast<long>(from),
                              out.begin() + static_cast<long>(from + n));
                }
                break;
            case 5:
                if (!out.empty()) {
                    size_t from = rng() % out.size();
                    size_t n = 1 + rng() % (out.size() - from);
                    Input part(out.begin() + static_cast<long>(from),
                               out.begin() + static_cast<long>(from + n));
                    out.insert(out.begin() + static_cast<long>(at), part.begin(), part.end());
                }
                break;
            default: {
                const Input &other = seeds[rng() % seeds.size()];
                if (!other.empty()) {
                    size_t from = rng() % other.size();
                    out.resize(at);
                    out.insert(out.end(), other.begin() + static_cast<long>(from), other.end());
                }
                break;
            }
        }
    }
    if (out.size() > maxLen)
        out.resize(maxLen);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    long runs = 1000;
    unsigned seed = 1;
    size_t maxLen = 8192;
    bool quietErrors = false;
    std::vector<Input> seeds;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-runs") == 0 && i + 1 < argc) {
            runs = atol(argv[++i]);
        } else if (strcmp(argv[i], "-seed") == 0 && i + 1 < argc) {
            seed = static_cast<unsigned>(atol(argv[++i]));
        } else if (strcmp(argv[i], "-max_len") == 0 && i + 1 < argc) {
            maxLen = static_cast<size_t>(atol(argv[++i]));
        } else if (strcmp(argv[i], "-quiet") == 0) {
            quietErrors = true;
        } else {
            addSeeds(argv[i], &seeds);
        }
    }
    if (seeds.empty())
        seeds.push_back({});
    printf("%zu seeds, %ld mutations from seed %u\n", seeds.size(), runs, seed);
    fflush(stdout);
    int savedOut = dup(STDOUT_FILENO);
    driverErr = dup(STDERR_FILENO);
    if (quietErrors) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    signal(SIGABRT, saveCurrentInput);
    signal(SIGALRM, saveCurrentInput);
#if !defined(__SANITIZE_ADDRESS__) && !QV_HAS_FEATURE(address_sanitizer)
    // The address checker reports a bad access itself and then aborts.
    signal(SIGSEGV, saveCurrentInput);
    signal(SIGBUS, saveCurrentInput);
#endif
    for (const Input &s : seeds)
        runInput(s);
    std::mt19937 rng(seed);
    for (long n = 0; n < runs; n++) {
        Input input = mutate(seeds[rng() % seeds.size()], seeds, rng, maxLen);
        runInput(input);
    }
    fflush(stdout);
    static const char passed[] = "all passed\n";
    if (write(savedOut, passed, sizeof passed - 1) < 0)
        return 1;
    return 0;
}
