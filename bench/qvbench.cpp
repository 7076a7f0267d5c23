// qvbench: measures one loopback path between a port daemon and a terminal server, both
// played here: bulk throughput in each direction and the ping-pong round trip.
//
//   qvbench SERVER_PORT CONNECT_PORT [MEGABYTES] [ROUNDS]
//
// It listens on 127.0.0.1:SERVER_PORT as the terminal server and connects to
// 127.0.0.1:CONNECT_PORT as the port daemon: the same port for a direct connection, a
// relay's listening port otherwise. The traffic is Quorvane data packets (1027 bytes
// in bulk, 2 bytes in the ping-pong), so a decoding relay passes it packet by packet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const char *what) {
    fprintf(stderr, "qvbench: %s: %s\n", what, strerror(errno));
    exit(1);
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void sendAll(int fd, const unsigned char *bytes, size_t count) {
    while (count > 0) {
        ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
        if (n <= 0)
            die("send");
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void receiveAll(int fd, unsigned char *bytes, size_t count) {
    while (count > 0) {
        ssize_t n = recv(fd, bytes, count, 0);
        if (n <= 0)
            die(n == 0 ? "receive (peer closed)" : "receive");
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// A stream of 1027-byte data packets for port 0.
std::vector<unsigned char> packetBlock(size_t packets) {
    std::vector<unsigned char> block(packets * 1027);
    for (size_t p = 0; p < packets; p++) {
        unsigned char *at = block.data() + p * 1027;
        at[0] = 0x90;
        at[1] = 0x04;
        at[2] = 0x00;
        for (int i = 0; i < 1024; i++)
            at[3 + i] = static_cast<unsigned char>(i * 7 + p);
    }
    return block;
}

double bulk(int from, int to, size_t totalBytes) {
    std::vector<unsigned char> block = packetBlock(64);
    size_t blocks = totalBytes / block.size();
    double start = seconds();
    std::thread sender([&] {
        for (size_t i = 0; i < blocks; i++)
            sendAll(from, block.data(), block.size());
    });
    std::vector<unsigned char> sink(block.size());
    size_t left = blocks * block.size();
    while (left > 0) {
        ssize_t n = recv(to, sink.data(), left < sink.size() ? left : sink.size(), 0);
        if (n <= 0)
            die("bulk receive");
        left -= static_cast<size_t>(n);
    }
    double took = seconds() - start;
    sender.join();
    return static_cast<double>(blocks * block.size()) / took / 1e6;
}

double pingPong(int daemon, int terminal, int rounds) {
    const unsigned char ping[2] = {0x00, 0x61};
    const unsigned char pong[2] = {0x00, 0x62};
    std::thread echo([&] {
        unsigned char got[2];
        for (int i = 0; i < rounds; i++) {
            receiveAll(terminal, got, 2);
            sendAll(terminal, pong, 2);
        }
    });
    unsigned char got[2];
    double start = seconds();
    for (int i = 0; i < rounds; i++) {
        sendAll(daemon, ping, 2);
        receiveAll(daemon, got, 2);
    }
    double took = seconds() - start;
    echo.join();
    return took / rounds * 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: qvbench SERVER_PORT CONNECT_PORT [MEGABYTES] [ROUNDS]\n");
        return 2;
    }
    int serverPort = atoi(argv[1]);
    int connectPort = atoi(argv[2]);
    size_t megabytes = argc > 3 ? static_cast<size_t>(atol(argv[3])) : 64;
    int rounds = argc > 4 ? atoi(argv[4]) : 5000;

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(serverPort);
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
        die("bind");
    if (listen(listener, 1) < 0)
        die("listen");

    int daemon = -1;
    for (int attempt = 0; attempt < 250 && daemon < 0; attempt++) {
        daemon = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in c = loopback(connectPort);
        if (connect(daemon, reinterpret_cast<sockaddr *>(&c), sizeof c) < 0) {
            close(daemon);
            daemon = -1;
            usleep(20000);
        }
    }
    if (daemon < 0)
        die("connect");
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1)
        die("no connection to the terminal server");
    int terminal = accept(listener, nullptr, nullptr);
    if (terminal < 0)
        die("accept");
    noDelay(daemon);
    noDelay(terminal);

    size_t bytes = megabytes * 1000 * 1000;
    double up = bulk(daemon, terminal, bytes);
    double down = bulk(terminal, daemon, bytes);
    double rtt = pingPong(daemon, terminal, rounds);
    printf("daemon->server %8.1f MB/s   server->daemon %8.1f MB/s   round trip %7.1f us\n", up,
           down, rtt);
    shutdown(daemon, SHUT_WR);
    shutdown(terminal, SHUT_WR);
    unsigned char rest[256];
    while (recv(daemon, rest, sizeof rest, 0) > 0) {
    }
    while (recv(terminal, rest, sizeof rest, 0) > 0) {
    }
    close(daemon);
    close(terminal);
    close(listener);
    return 0;
}
