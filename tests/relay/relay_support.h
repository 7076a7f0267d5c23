// Support for the relay scenarios: the peer simulator in the background and loopback
// sockets held by the test itself.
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

// A listening socket on 127.0.0.1 with a free port; -1 on failure.
int listenLoopback(int *port);
// Accepts one connection within timeoutMs; -1 on time-out.
int acceptWithin(int listenFd, int timeoutMs);
// Connects to 127.0.0.1:port, retrying refused attempts for up to timeoutMs (0: one
// attempt); -1 after.
int connectWithin(int port, int timeoutMs);
// A listening socket on the IPv4 or IPv6 literal `address` with a free port; -1 on failure.
int listenOn(const std::string &address, int *port);
// A connection from the literal `from` (any free port) to `to`:port, one attempt; -1 when
// it fails. *localPort receives the port it was made from.
int connectFrom(const std::string &from, const std::string &to, int port, int *localPort);
// Sends every byte; false on an error.
bool sendAll(int fd, const Bytes &bytes);
// Receives exactly `count` bytes within timeoutMs (fewer on time-out or close).
Bytes receiveWithin(int fd, size_t count, int timeoutMs);
