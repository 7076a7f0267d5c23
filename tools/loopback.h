// Sockets on the IPv4 loopback address, 127.0.0.1: the peer simulator and the tests talk
// to the program there only, never to another host.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// 127.0.0.1 with `port`; port 0 lets a bind pick a free one.
inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Binds `fd` to 127.0.0.1:port; false when that fails.
inline bool bindLoopback(int fd, int port) {
    sockaddr_in a = loopbackAddress(port);
    return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

// Connects `fd` to 127.0.0.1:port; false when that fails (errno tells why).
inline bool connectLoopback(int fd, int port) {
    sockaddr_in a = loopbackAddress(port);
    return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

// The port a bound socket has, or -1 when it cannot be read.
inline int boundPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return -1;
    return ntohs(a.sin_port);
}
