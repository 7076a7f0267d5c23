// Test support: run the built program, temporary folders, files and capture fixtures.
#include "support/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "capture/records.h"
#include "tools/loopback.h"

// The tests that run code of the program in their own process print local times too:
// they all run in UTC, whatever zone the caller of the tests is in.
[[maybe_unused]] static const bool inUtc = [] {
    // This runs as a static initializer, before main starts the tests; tzset makes the C library
    // take up the new zone.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

Bytes hexBytes(const std::string &hex) {
    Bytes out;
    // The first digit of a pair waits here; -1 means none is waiting. For "b0" it holds 11, then
    // the byte is 11 * 16 + 0 = 176. Blanks leave it alone, so "b 0" gives the same byte.
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n' || c == '\t')
            continue;
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0)
            throw std::invalid_argument("bad hex: " + hex);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    // A digit still waiting at the end means an odd number of digits.
    if (high >= 0)
        throw std::invalid_argument("odd hex: " + hex);
    return out;
}

Bytes textBytes(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string hexOf(const Bytes &bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        // The blank goes before each byte but the first, so there is none at either end. The
        // buffer just fits a blank, two digits and the final zero.
        snprintf(two, sizeof two, out.empty() ? "%02x" : " %02x", c);
        out += two;
    }
    return out;
}

std::string hexOf(const std::string &bytes) {
    return hexOf(textBytes(bytes));
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/qvtest.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code does not throw when a removal fails, which in a destructor
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A file that can't be opened reads as an empty string, just like an empty file; fileExists tells
// the two apart.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes readBytes(const std::string &path) {
    return textBytes(readFile(path));
}

void writeFile(const std::string &path, const std::string &contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

void writeBytes(const std::string &path, const Bytes &contents) {
    writeFile(path, std::string(contents.begin(), contents.end()));
}

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int64_t nowMs() {
    using namespace std::chrono;
    // A steady clock does not jump when the system time is set, so deadlines hold; its values only
    // mean something as differences.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Process::~Process() {
    // A `finalStatus` of 0 or more means the child has been waited for. Its pid may then belong to
    // another process and must not be signalled.
    if (pid > 0 && finalStatus < 0) {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    }
}

void Process::start(const std::string &path, const std::string &name,
                    const std::vector<std::string> &args, const std::string &cwd,
                    const std::string &input) {
    std::string outPath = files.path("stdout"), errPath = files.path("stderr");
    std::string inPath = files.path("stdin");
    // The input is a complete file before the fork, so the program meets end of file after it and
    // the test never blocks on a full pipe.
    writeFile(inPath, input);
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        // A descriptor set by the test takes the place of the file. The file is still created but
        // stays empty, so outSoFar then returns nothing.
        dup2(outFd >= 0 ? outFd : out, 1);
        dup2(errFd >= 0 ? errFd : err, 2);
        // The folder changes before execv, so a relative program path would be looked up from
        // `cwd`. Status 126 means the folder could not be entered, 127 that the program could not
        // be started.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        setenv("TZ", zone.c_str(), 1);
        // Dispositions are inherited: start from the defaults.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGTRAP, SIGABRT})
            ::signal(s, SIG_DFL);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(name.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails; without it the child would go on as a second copy of the
        // test.
        _exit(127);
    }
}

void Process::signal(int number) {
    if (pid > 0 && finalStatus < 0)
        kill(pid, number);
}

bool Process::running() {
    if (pid <= 0 || finalStatus >= 0)
        return false;
    int status;
    // WNOHANG makes this a poll that also collects the child once it has ended.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
        // The system hands out an exit status only once, so it is kept for later calls. Exit 3 is
        // stored as 3, an end by signal 15 as 128 + 15 = 143.
        finalStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

RunResult Process::wait(int timeoutMs) {
    int64_t end = nowMs() + timeoutMs;
    // Once the status is known the loop is skipped, so wait can be called again and returns the
    // same status.
    while (running()) {
        if (nowMs() > end) {
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
            // A timeout is reported as 128 + 9 = 137, whatever the last waitpid found.
            finalStatus = 128 + SIGKILL;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return RunResult{outSoFar(), errSoFar(), finalStatus};
}

std::string Process::outSoFar() const {
    return readFile(files.path("stdout"));
}
std::string Process::errSoFar() const {
    return readFile(files.path("stderr"));
}

bool Process::waitForOutput(const std::string &text, int timeoutMs, bool onErr) {
    int64_t end = nowMs() + timeoutMs;
    // Only the files are looked at, not whether the program still runs: text of a program that has
    // ended is found, but text that never comes costs the whole timeout.
    while (nowMs() <= end) {
        std::string s = onErr ? errSoFar() : outSoFar();
        if (s.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

RunResult runQvtrace(const std::vector<std::string> &args, const std::string &input, int timeoutMs,
                     const std::string &cwd) {
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", args, cwd, input);
    // The outputs are copied into the result before `p` goes and removes its folder.
    return p.wait(timeoutMs);
}

RunResult runQvtraceInZone(const std::string &zone, const std::vector<std::string> &args,
                           const std::string &cwd) {
    Process p;
    // The zone must be set before start, because the child reads it right after the fork.
    p.zone = zone;
    p.start(QVTRACE_PATH, "qvtrace", args, cwd);
    return p.wait();
}

CaptureBuilder &CaptureBuilder::header(uint32_t seconds, unsigned milliseconds) {
    unsigned char header[HEADER_SIZE];
    encodeHeader(header, seconds, milliseconds);
    bytes.insert(bytes.end(), header, header + HEADER_SIZE);
    return *this;
}

// A record of the codec; the length field keeps the low 16 bits of a longer payload.
static void record(Bytes &bytes, int code, uint32_t clock, const void *payload, size_t length) {
    size_t at = bytes.size();
    // Room is made for the 7-byte head and the payload, then cut to the length encodeRecord
    // returns. A reset takes 5 bytes, so 2 of its 7 are dropped again.
    bytes.resize(at + SIZED_HEAD_SIZE + length);
    int n = encodeRecord(bytes.data() + at, code, clock, payload, static_cast<int>(length));
    bytes.resize(at + static_cast<size_t>(n));
}

CaptureBuilder &CaptureBuilder::message(int code, uint32_t clock, const std::string &text) {
    record(bytes, code, clock, text.data(), text.size());
    return *this;
}

CaptureBuilder &CaptureBuilder::reset(uint32_t clock) {
    record(bytes, REC_RESET, clock, nullptr, 0);
    return *this;
}

CaptureBuilder &CaptureBuilder::data(bool isClient, uint32_t clock, const Bytes &payload) {
    record(bytes, isClient ? REC_CLIENT_DATA : REC_SERVER_DATA, clock, payload.data(),
           payload.size());
    return *this;
}

CaptureBuilder &CaptureBuilder::raw(const Bytes &more) {
    // The bytes go in without the codec, so a test can also add records that are cut short or
    // unknown.
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

// Ports are drawn below the kernel's ephemeral range (32768 up): a port handed out here and
// bound a moment later by the program under test can then not be taken in between as the
// source port of another test's outgoing connection, which tests running in parallel do.
int freePort() {
    // The generator is seeded once per process, so test programs running side by side are unlikely
    // to draw the same ports in the same order.
    static std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> range(20000, 32000);
    for (int tries = 0; tries < 1000; tries++) {
        int port = range(draw);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        // Binding is the test for a free port. The socket is closed again before the return, since
        // the program under test has to bind the port itself.
        bool free = s >= 0 && bindLoopback(s, port);
        if (s >= 0)
            close(s);
        if (free)
            return port;
    }
    // After 1000 failed draws, port 0 lets the kernel choose, and boundPort reads back which one
    // it took.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    bindLoopback(s, 0);
    int p = boundPort(s);
    close(s);
    return p;
}
