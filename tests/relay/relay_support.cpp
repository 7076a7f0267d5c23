// Support for the relay scenarios: the peer simulator in the background and loopback
// sockets held by the test itself.
#include "relay/relay_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "tools/loopback.h"

// Runs qvpeersim with `-l 0` and learns the port from the first line it prints. The caller's extra
// arguments go ahead of these, and the script path comes last.
int startServerPeer(Process &peer, const TempDir &dir, const std::string &script,
                    const std::vector<std::string> &extra) {
    std::string path = dir.path("server-script.txt");
    writeFile(path, script);
    std::vector<std::string> args = extra;
    for (const char *a : {"-l", "0"})
        args.push_back(a);
    args.push_back(path);
    peer.start(QVPEERSIM_PATH, "qvpeersim", args);
    // Waiting for the newline, not just for some output, means the port number is complete when it
    // is parsed.
    if (!peer.waitForOutput("\n", 5000))
        return -1;
    std::string out = peer.outSoFar();
    if (out.rfind("listening ", 0) != 0)
        return -1;
    // The prefix "listening " is 10 characters long, so "listening 40123" yields 40123; atoi stops
    // at the first character that is no digit.
    return atoi(out.c_str() + 10);
}

void startClientPeer(Process &peer, const TempDir &dir, int port, const std::string &script,
                     const std::vector<std::string> &extra) {
    // A name of its own for each peer, also for two started within one millisecond.
    static int started = 0;
    std::string path = dir.path("client-script-" + std::to_string(++started) + ".txt");
    writeFile(path, script);
    std::vector<std::string> args = extra;
    args.push_back("-c");
    args.push_back(std::to_string(port));
    args.push_back(path);
    peer.start(QVPEERSIM_PATH, "qvpeersim", args);
}

std::string maskClientPort(const std::string &out) {
    static const std::regex port("(Client address [^ \n]+ port )[0-9]+");
    return std::regex_replace(out, port, "$1P");
}

void startQvtrace(Process &qv, const std::vector<std::string> &args) {
    qv.start(QVTRACE_PATH, "qvtrace", args);
}

int listenLoopback(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (!bindLoopback(fd, 0) || listen(fd, 4) < 0) {
        close(fd);
        return -1;
    }
    *port = boundPort(fd);
    return fd;
}

int acceptWithin(int listenFd, int timeoutMs) {
    pollfd p = {listenFd, POLLIN, 0};
    // poll returns 0 on time-out and -1 on an error, an interrupting signal included; all of these
    // give -1.
    if (poll(&p, 1, timeoutMs) != 1)
        return -1;
    return accept(listenFd, nullptr, nullptr);
}

int connectWithin(int port, int timeoutMs) {
    int64_t end = nowMs() + timeoutMs;
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connectLoopback(fd, port))
            return fd;
        // Each retry takes a new socket, since the state of one whose connect failed is not
        // portable to reuse.
        close(fd);
        // The deadline is checked after the attempt, so a timeoutMs of 0 still makes one.
        if (nowMs() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// `address`:port as a socket address of its own family; false for no literal.
static bool socketAddress(const std::string &address, int port, sockaddr_storage *out,
                          socklen_t *length) {
    *out = {};
    sockaddr_in *four = reinterpret_cast<sockaddr_in *>(out);
    sockaddr_in6 *six = reinterpret_cast<sockaddr_in6 *>(out);
    // inet_pton returns 1 only for a valid literal, so host names fail both tests. Both pointers
    // view the same zeroed storage, and only the family that parsed is filled in.
    if (inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<uint16_t>(port));
        *length = sizeof *four;
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<uint16_t>(port));
        *length = sizeof *six;
        return true;
    }
    return false;
}

// Binds to port 0, which lets the system choose a free port, and reads the choice back into *port.
// The caller owns the returned descriptor.
static int boundSocket(const std::string &address, int *port) {
    sockaddr_storage a;
    socklen_t length;
    if (!socketAddress(address, 0, &a, &length))
        return -1;
    int fd = socket(a.ss_family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), length) < 0) {
        close(fd);
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    *port = ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in &>(a).sin_port
                                         : reinterpret_cast<sockaddr_in6 &>(a).sin6_port);
    return fd;
}

int listenOn(const std::string &address, int *port) {
    int fd = boundSocket(address, port);
    if (fd >= 0 && listen(fd, 4) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connectFrom(const std::string &from, const std::string &to, int port, int *localPort) {
    int fd = boundSocket(from, localPort);
    sockaddr_storage a;
    socklen_t length;
    // The order matters: a failed bind skips the rest, and connect sees `a` and `length` only once
    // socketAddress has filled them.
    if (fd < 0 || !socketAddress(to, port, &a, &length) ||
        connect(fd, reinterpret_cast<sockaddr *>(&a), length) < 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const Bytes &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

Bytes receiveWithin(int fd, size_t count, int timeoutMs) {
    Bytes got;
    int64_t end = nowMs() + timeoutMs;
    unsigned char buffer[4096];
    while (got.size() < count) {
        // One deadline covers the whole call: each poll gets only the time left, so a trickle of
        // bytes cannot extend it.
        int left = static_cast<int>(end - nowMs());
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) != 1)
            break;
        size_t want = count - got.size();
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next call. For a count of 5000, the first recv asks for 4096 and, if that comes in full,
        // the second for 904.
        ssize_t n = recv(fd, buffer, want < sizeof buffer ? want : sizeof buffer, 0);
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}
