// Test support: waits for a condition with a deadline, and the kernel's view of a program.
#include "support/waits.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/harness.h"
#include "support/steps.h"

// Gives tests conditions to wait for, read from /proc, instead of fixed pauses. waitUntil repeats
// a condition until it holds or time runs out; the other functions each take one look at a process
// or at the socket table and answer at once. idleInWait and sleepsInCall both build on asleep,
// which rules out pending signals before it looks at the state. Nothing is kept between calls, so
// an answer holds only for the moment it was read.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs) {
    for (int64_t end = nowMs() + timeoutMs;; pause(2)) {
        // Tested before the clock, so the condition is tried at least once, and one that comes
        // true during a late last try still counts.
        if (condition())
            return true;
        if (nowMs() > end)
            return false;
    }
}

// The value of the line "key:\t..." of /proc/PID/status, or "" without one.
static std::string statusField(pid_t pid, const std::string &key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The match must start the line and include the colon; otherwise "voluntary_ctxt_switches"
        // would also be found inside "nonvoluntary_ctxt_switches".
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", key.size() + 1));
    }
    return "";
}

// Asleep in the kernel with no signal pending. A signal still pending has not been
// handled; once it is taken the program runs, and it is only seen asleep again after it
// has handled it.
static bool asleep(pid_t pid) {
    // The signal masks, of the thread and of the whole process, are read before the state. The
    // other way round, a signal taken between the two reads would leave an old "asleep" next to an
    // empty mask.
    for (const char *pending : {"SigPnd", "ShdPnd"}) {
        std::string mask = statusField(pid, pending);
        if (mask.empty() || mask.find_first_not_of('0') != std::string::npos)
            return false;
    }
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold blanks or ")", so the last ")" is
    // the one that ends it. In "12 (a b) S 1" the state is two characters further on.
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

bool idleInWait(pid_t pid) {
    if (!asleep(pid))
        return false;
    std::string where = readFile("/proc/" + std::to_string(pid) + "/wchan");
    // wchan names the kernel function the process sleeps in; that of epoll, ep_poll, matches
    // "poll" as well.
    return where.find("poll") != std::string::npos || where.find("select") != std::string::npos;
}

bool sleepsInCall(pid_t pid, long number, int fd) {
    if (!asleep(pid))
        return false;
    // "number first-argument ...", the arguments in hexadecimal.
    std::stringstream call(readFile("/proc/" + std::to_string(pid) + "/syscall"));
    long called = -1;
    std::string argument;
    // A process that is running shows the word "running" here, which does not read as a number and
    // gives false.
    if (!(call >> called >> argument) || called != number)
        return false;
    return fd < 0 || std::stol(argument, nullptr, 16) == fd;
}

long sleepsSoFar(pid_t pid) {
    std::string count = statusField(pid, "voluntary_ctxt_switches");
    return count.empty() ? -1 : std::stol(count);
}

int socketsHeld(pid_t pid) {
    std::error_code error;
    int sockets = 0;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
        // Descriptors of sockets are links of the form "socket:[inode]".
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0)
            sockets++;
    }
    return sockets;
}

bool readToTheEnd(pid_t pid, const std::string &path) {
    std::error_code error;
    // The links under fd show resolved paths, so `path` must be resolved too before the two are
    // compared.
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    const auto size = static_cast<long long>(std::filesystem::file_size(file, error));
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(entry.path(), error) != file)
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        std::string key;
        long long position = -1;
        // The first line of fdinfo is "pos:" and the offset. For a file of 300 bytes, 300 is the
        // end and 299 is not.
        if (info >> key >> position && key == "pos:" && position >= size)
            return true;
    }
    return false;
}

std::vector<TcpEntry> tcpTable() {
    std::vector<TcpEntry> entries;
    std::stringstream table(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::stringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues) || local.size() < 5 ||
            remote.size() < 5 || queues.find(':') == std::string::npos)
            continue;
        // Addresses read as "0100007F:1F90"; the last four hex digits are the port, here 8080. The
        // queues stand as sent:received, so the part after the colon is the one wanted.
        entries.push_back({std::stoi(local.substr(local.size() - 4), nullptr, 16),
                           std::stoi(remote.substr(remote.size() - 4), nullptr, 16),
                           std::stoi(state, nullptr, 16),
                           std::stol(queues.substr(queues.find(':') + 1), nullptr, 16)});
    }
    return entries;
}

// Looks in the table rather than connecting, so the listener gets no extra connection to accept.
// The local address is not compared.
bool listeningOn(int port) {
    for (const TcpEntry &entry : tcpTable()) {
        if (entry.state == 0x0A && entry.localPort == port)
            return true;
    }
    return false;
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    // Moves on by one character, not by the length of `part`: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}
