// Support for the relay scenarios: the peer simulator in the background, the relay
// runner that puts qvtrace between two of them, and loopback sockets held by the test
// itself.
#pragma once

#include <string>
#include <vector>

#include "support/child.h"
#include "support/harness.h"

// Starts qvpeersim as the terminal server on a port of its own choosing, running
// `script`; returns that port, or -1 when it did not report one within 5 s.
int startServerPeer(Process &peer, const TempDir &dir, const std::string &script,
                    const std::vector<std::string> &extra = {});

// Starts qvpeersim as the port daemon towards 127.0.0.1:port, running `script`.
void startClientPeer(Process &peer, const TempDir &dir, int port, const std::string &script,
                     const std::vector<std::string> &extra = {});

// `out` with the port number of every "Client address %s port %d" line replaced by "P":
// the port daemon's own port is the system's choice.
std::string maskClientPort(const std::string &out);

// Starts build/qvtrace in the background (argv[0] "qvtrace").
void startQvtrace(Process &qv, const std::vector<std::string> &args);

// `options` followed by "-l listenPort 127.0.0.1 serverPort".
std::vector<std::string> relayArgs(int listenPort, int serverPort,
                                   std::vector<std::string> options);

// qvtrace as the relay between two peer simulators: the terminal server on a port of its
// own choosing, qvtrace listening on a free port, the port daemon connecting there. The
// steps may be taken one by one, with the test's own waits between them.
struct PeerRelay {
    // Starts the terminal server peer; false when it reported no port.
    bool startServer(const std::string &script, const std::vector<std::string> &peerOptions = {});
    // Starts qvtrace with `options` and "-l", towards the terminal server peer.
    void startRelay(const std::vector<std::string> &options);
    // Starts the port daemon peer towards qvtrace.
    void startClient(const std::string &script, const std::vector<std::string> &peerOptions = {});
    // Waits for the port daemon, the terminal server and qvtrace to end, within the
    // deadlines; kills what is still running after its deadline.
    void finish(int peersMs = 30000, int qvtraceMs = 10000);
    TempDir dir;
    Process server, client, qv;
    int serverPort = -1;
    int listenPort = -1;
    RunResult serverResult{}, clientResult{}, qvResult{};
};

// Runs one connection through `qvtrace -1 <options>` with the two scripts and returns
// qvtrace's result; the peers must both end with status 0.
RunResult relayOnce(const std::vector<std::string> &options, const std::string &serverScript,
                    const std::string &clientScript,
                    const std::vector<std::string> &peerOptions = {});

// The port daemon and the terminal server, played by the test's own sockets.
struct SocketRelay {
    SocketRelay() = default;
    ~SocketRelay();
    SocketRelay(const SocketRelay &) = delete;
    SocketRelay &operator=(const SocketRelay &) = delete;
    // The terminal server's listening socket, and qvtrace started towards it with
    // `options` and "-l".
    void start(Process &qv, const std::vector<std::string> &options);
    // The daemon connects through qvtrace, which connects to the terminal server.
    void connectThrough();
    // Closes both ends of the connection, for the next one.
    void closeConnection();
    int listenFd = -1;  // the terminal server's listening socket
    int daemon = -1;    // the port daemon's connection to qvtrace
    int terminal = -1;  // qvtrace's connection to the terminal server
    int listenPort = 0;
    int serverPort = 0;
    int bufferBytes = 0;  // the sockets' send and receive buffers, 0 for the system's
};

// Bytes from one side that the other must receive whole.
void passes(int from, int to, const std::string &hex);
// A session played through the relay: `request` from the daemon, `reply` from the
// terminal server, then the daemon closes first and the close is passed on both ways.
void playSession(int daemon, int terminal, const std::string &request, const std::string &reply,
                 const std::string &what);
// The peer closes its sending side within timeoutMs, with no further byte.
bool closedWithin(int fd, int timeoutMs);
// Bytes that arrived on the socket and are not read yet.
int unreadBytes(int fd);
// Bytes the socket sent that its peer has not acknowledged yet; 0 once all reached the
// peer's receive queue.
int unacknowledgedBytes(int fd);

// A listening socket on 127.0.0.1 with a free port; -1 on failure.
int listenLoopback(int *port);
// Accepts one connection within timeoutMs; -1 on time-out.
int acceptWithin(int listenFd, int timeoutMs);
// Connects to 127.0.0.1:port, retrying refused attempts for up to timeoutMs (0: one
// attempt); -1 after. bufferBytes, when not 0, sets the socket's buffers first.
int connectWithin(int port, int timeoutMs, int bufferBytes = 0);
// The port of the other end of a connected IPv4 socket; -1 when it cannot be read.
int peerPort(int fd);
// A listening socket on the IPv4 or IPv6 literal `address` with a free port; -1 on failure.
int listenOn(const std::string &address, int *port);
// A connection from the literal `from` (any free port) to `to`:port, one attempt; -1 when
// it fails. *localPort receives the port it was made from.
int connectFrom(const std::string &from, const std::string &to, int port, int *localPort);
// Sends every byte; false on an error.
bool sendAll(int fd, const Bytes &bytes);
// Receives exactly `count` bytes within timeoutMs (fewer on time-out or close).
Bytes receiveWithin(int fd, size_t count, int timeoutMs);
