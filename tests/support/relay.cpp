// Support for the relay scenarios: the peer simulator in the background, the relay
// runner, and loopback sockets held by the test itself.
#include "support/relay.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "tools/loopback.h"

// Blocks until the peer has printed a whole first line, so the port is known before anything that
// connects to it is started. The script path goes last, after `extra` and the port option. A first
// line of another form counts as a failed start, and the peer is left to its Process object.
int startServerPeer(Process &peer, const TempDir &dir, const std::string &script,
                    const std::vector<std::string> &extra) {
    std::string path = dir.path("server-script.txt");
    writeFile(path, script);
    std::vector<std::string> args = extra;
    for (const char *a : {"-l", "0"})
        args.push_back(a);
    args.push_back(path);
    peer.start(QVPEERSIM_PATH, "qvpeersim", args);
    if (!peer.waitForOutput("\n", 5000))
        return -1;
    std::string out = peer.outSoFar();
    if (out.rfind("listening ", 0) != 0)
        return -1;
    // Skips the 10 characters of "listening ", so "listening 40123\n" gives 40123. Text without
    // digits gives 0, which startServer also takes as a failure.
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

// Sets the send and receive buffers of `fd` to `bytes`.
static void setBuffers(int fd, int bytes) {
    // The size is a request: Linux doubles it for its own bookkeeping and holds it within system
    // limits.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

std::vector<std::string> relayArgs(int listenPort, int serverPort,
                                   std::vector<std::string> options) {
    for (const std::string &part : {std::string("-l"), std::to_string(listenPort),
                                    std::string("127.0.0.1"), std::to_string(serverPort)})
        options.push_back(part);
    return options;
}

bool PeerRelay::startServer(const std::string &script,
                            const std::vector<std::string> &peerOptions) {
    serverPort = startServerPeer(server, dir, script, peerOptions);
    return serverPort > 0;
}

// Uses the serverPort that startServer stored and sets the listenPort that startClient needs, so
// the three calls go in the order server, relay, client.
void PeerRelay::startRelay(const std::vector<std::string> &options) {
    listenPort = freePort();
    startQvtrace(qv, relayArgs(listenPort, serverPort, options));
}

void PeerRelay::startClient(const std::string &script,
                            const std::vector<std::string> &peerOptions) {
    startClientPeer(client, dir, listenPort, script, peerOptions);
}

// The waits follow one another, each with its own deadline, so the defaults can add up to 70
// seconds.
void PeerRelay::finish(int peersMs, int qvtraceMs) {
    clientResult = client.wait(peersMs);
    serverResult = server.wait(peersMs);
    qvResult = qv.wait(qvtraceMs);
}

RunResult relayOnce(const std::vector<std::string> &options, const std::string &serverScript,
                    const std::string &clientScript, const std::vector<std::string> &peerOptions) {
    PeerRelay relay;
    // EXPECT, because the ASSERT macros return without a value and cannot stand in a function that
    // returns a RunResult.
    EXPECT_TRUE(relay.startServer(serverScript, peerOptions)) << "the server peer did not start";
    std::vector<std::string> args = options;
    args.insert(args.begin(), "-1");
    relay.startRelay(args);
    relay.startClient(clientScript, peerOptions);
    relay.finish();
    EXPECT_EQ(relay.clientResult.status, 0) << "client peer: " << relay.clientResult.err;
    EXPECT_EQ(relay.serverResult.status, 0) << "server peer: " << relay.serverResult.err;
    return relay.qvResult;
}

SocketRelay::~SocketRelay() {
    closeConnection();
    if (listenFd >= 0)
        close(listenFd);
}

// bufferBytes must be set before this call. The listening socket comes first because its port is
// part of qvtrace's arguments.
void SocketRelay::start(Process &qv, const std::vector<std::string> &options) {
    listenFd = listenLoopback(&serverPort);
    ASSERT_GE(listenFd, 0);
    if (bufferBytes > 0)
        setBuffers(listenFd, bufferBytes);  // taken over by the accepted connection
    listenPort = freePort();
    startQvtrace(qv, relayArgs(listenPort, serverPort, options));
}

void SocketRelay::connectThrough() {
    // The retries in connectWithin cover the time qvtrace needs to start listening.
    daemon = connectWithin(listenPort, 5000, bufferBytes);
    ASSERT_GE(daemon, 0);
    // The listening socket stays open between connections, so after closeConnection this function
    // can be called again for the next one. Without that call the old descriptors would be
    // overwritten and leak.
    terminal = acceptWithin(listenFd, 5000);
    ASSERT_GE(terminal, 0);
}

void SocketRelay::closeConnection() {
    // Goes through pointers so the members themselves become -1. A second call, or the destructor
    // after an explicit call, then closes nothing twice.
    for (int *fd : {&daemon, &terminal}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void passes(int from, int to, const std::string &hex) {
    Bytes bytes = hexBytes(hex);
    ASSERT_TRUE(sendAll(from, bytes));
    // Compared as hex so a failure prints readable text. Bytes beyond the expected count stay
    // unread on the socket.
    EXPECT_EQ(hexOf(receiveWithin(to, bytes.size(), 5000)), hexOf(bytes));
}

void playSession(int daemon, int terminal, const std::string &request, const std::string &reply,
                 const std::string &what) {
    EXPECT_TRUE(sendAll(daemon, hexBytes(request))) << what;
    EXPECT_EQ(hexOf(receiveWithin(terminal, hexBytes(request).size(), 5000)),
              hexOf(hexBytes(request)))
        << what;
    EXPECT_TRUE(sendAll(terminal, hexBytes(reply))) << what;
    EXPECT_EQ(hexOf(receiveWithin(daemon, hexBytes(reply).size(), 5000)), hexOf(hexBytes(reply)))
        << what;
    // Only the sending direction is shut, so the daemon can still read and later see the
    // terminal's close arrive. Both descriptors remain open for the caller to close.
    shutdown(daemon, SHUT_WR);
    EXPECT_TRUE(closedWithin(terminal, 5000)) << what << ": the daemon's close was not passed on";
    shutdown(terminal, SHUT_WR);
    EXPECT_TRUE(closedWithin(daemon, 5000)) << what << ": the server's close was not passed on";
}

bool closedWithin(int fd, int timeoutMs) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return false;
    char byte;
    // poll reports a socket readable for data and for end of stream alike. recv tells them apart:
    // 0 is an orderly close, 1 a further byte, which is consumed, and -1 an error such as a reset.
    return recv(fd, &byte, 1, 0) == 0;
}

int peerPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return -1;
    return ntohs(a.sin_port);
}

int unreadBytes(int fd) {
    int count = -1;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

int unacknowledgedBytes(int fd) {
    int count = -1;
    // The count also includes bytes still waiting in the send queue, not yet put on the wire.
    return ioctl(fd, SIOCOUTQ, &count) == 0 ? count : -1;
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
    if (poll(&p, 1, timeoutMs) != 1)
        return -1;
    return accept(listenFd, nullptr, nullptr);
}

int connectWithin(int port, int timeoutMs, int bufferBytes) {
    int64_t end = nowMs() + timeoutMs;
    for (;;) {
        // Each attempt gets a new socket, since one whose connect failed cannot be portably
        // reused.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // Set before connecting, because TCP agrees on its window scaling during the handshake.
        if (bufferBytes > 0)
            setBuffers(fd, bufferBytes);
        if (connectLoopback(fd, port))
            return fd;
        close(fd);
        // Checked after the attempt, so a timeoutMs of 0 still tries once.
        if (nowMs() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// `address`:port as a socket address of its own family; false for no literal.
static bool socketAddress(const std::string &address, int port, sockaddr_storage *out,
                          socklen_t *length) {
    *out = {};
    // Both pointers view the same zeroed storage, which is large enough and aligned for either
    // family. Fields not set below stay 0.
    sockaddr_in *four = reinterpret_cast<sockaddr_in *>(out);
    sockaddr_in6 *six = reinterpret_cast<sockaddr_in6 *>(out);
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
    // Binding to port 0 let the system choose, so the address is read back to learn the real port.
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

// *localPort is already filled in when only the connect fails.
int connectFrom(const std::string &from, const std::string &to, int port, int *localPort) {
    int fd = boundSocket(from, localPort);
    sockaddr_storage a;
    socklen_t length;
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
        // send may take only part of the data, so the loop continues from `done`. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the test
        // program.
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
        // Recomputed each round, so the time limit covers the whole call and not each piece.
        int left = static_cast<int>(end - nowMs());
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) != 1)
            break;
        // Never asks for more than is missing, so later bytes are left for the next call. For a
        // count of 5000 the first read takes at most 4096, and if it does, the next at most 904.
        size_t want = count - got.size();
        ssize_t n = recv(fd, buffer, want < sizeof buffer ? want : sizeof buffer, 0);
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}
