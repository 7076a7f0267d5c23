// Test support: run the built program, temporary folders, files and capture fixtures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// "b0 0a 00" or "b00a00" to bytes; blanks are ignored.
Bytes hexBytes(const std::string &hex);
Bytes textBytes(const std::string &text);
Bytes concat(std::initializer_list<Bytes> parts);
// Bytes to "b0 0a 00", the form hexBytes reads, for comparisons and failure messages.
std::string hexOf(const Bytes &bytes);
std::string hexOf(const std::string &bytes);

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, or 128 + signal number when killed by a signal
};

// A temporary folder, removed with everything in it when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return dir + "/" + name; }
    std::string dir;
};

std::string readFile(const std::string &path);
Bytes readBytes(const std::string &path);
void writeFile(const std::string &path, const std::string &contents);
void writeBytes(const std::string &path, const Bytes &contents);
bool fileExists(const std::string &path);

// Runs build/qvtrace with the arguments (argv[0] is "qvtrace"), TZ=UTC, the working
// folder `cwd` (or the current one), the given standard input, and a time limit after
// which the program is killed (status 128 + 9).
RunResult runQvtrace(const std::vector<std::string> &args, const std::string &input = "",
                     int timeoutMs = 20000, const std::string &cwd = "");
// The same with TZ set to `zone`.
RunResult runQvtraceInZone(const std::string &zone, const std::vector<std::string> &args,
                           const std::string &cwd = "");

// A program started in the background, its outputs kept in files until it ends.
struct Process {
    Process() = default;
    ~Process();  // kills the program if it still runs
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    // argv[0] of the program is `name`; the environment gets TZ=zone; standard input
    // reads `input`.
    void start(const std::string &path, const std::string &name,
               const std::vector<std::string> &args, const std::string &cwd = "",
               const std::string &input = "");
    void signal(int number);
    // Waits at most timeoutMs for the end; kills the program after that.
    RunResult wait(int timeoutMs = 20000);
    bool running();
    // Output so far (while running or after wait).
    std::string outSoFar() const;
    std::string errSoFar() const;
    // Polls until the standard output (or error) holds `text`; false after timeoutMs.
    bool waitForOutput(const std::string &text, int timeoutMs = 10000, bool onErr = false);
    pid_t pid = -1;
    std::string zone = "UTC";  // the program's TZ
    TempDir files;
    int finalStatus = -1;
    // Descriptors the program gets as standard output and error instead of the files
    // (a pipe, /dev/full); -1 for the files. Set before start; the caller closes them.
    int outFd = -1;
    int errFd = -1;
};

// Builds capture file contents record by record.
struct CaptureBuilder {
    CaptureBuilder &header(uint32_t seconds, unsigned milliseconds);
    CaptureBuilder &message(int code, uint32_t clock, const std::string &text);
    CaptureBuilder &reset(uint32_t clock);
    CaptureBuilder &data(bool isClient, uint32_t clock, const Bytes &payload);
    CaptureBuilder &raw(const Bytes &more);
    Bytes bytes;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

// Milliseconds of a monotonic clock.
int64_t nowMs();
