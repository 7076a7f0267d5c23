// The metrics server: a non-blocking listening socket and one request at a time, each in
// phases (read, answer, linger), every step a single system call when the wait says the
// socket is ready.
#include "relay/metrics_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "display/metrics.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"

constexpr int REQUEST_LIMIT = 8192;    // bytes of a request's line and headers
constexpr int REQUEST_TIME_MS = 2000;  // for reading and answering it, and for the linger
constexpr size_t ANSWER_HEAD_SIZE = 256;

enum MetricsPhase {
    PHASE_IDLE,      // waiting for a client on the listening socket
    PHASE_READING,   // reading the request's line and headers
    PHASE_WRITING,   // writing the answer
    PHASE_LINGERING  // the answer is out: what the client still sends is read and dropped
};

// The request in hand.
struct MetricsRequest {
    int fd = -1;
    MetricsPhase phase = PHASE_IDLE;
    long long deadline = 0;  // monotonic milliseconds
    int held = 0;            // bytes of the request in requestBytes
    size_t start = 0;        // offset of the answer in `answer`
    size_t length = 0;       // bytes of the answer
    size_t sent = 0;         // of them written
};

static int listenFD = -1;
static MetricsRequest request;
static char requestBytes[REQUEST_LIMIT];
static char answer[ANSWER_HEAD_SIZE + METRICS_TEXT_SIZE];

static long long monotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static double wallSeconds() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
}

void resetMetricsServer() {
    if (request.fd >= 0)
        close(request.fd);
    if (listenFD >= 0)
        close(listenFD);
    listenFD = -1;
    request = MetricsRequest{};
    resetMetrics(wallSeconds());
}

void openMetricsServer() {
    if (settings.metricsText == nullptr)
        return;
    sockaddr_storage local;
    memset(&local, 0, sizeof local);
    socklen_t length;
    uint16_t networkPort = htons(static_cast<uint16_t>(settings.metricsPort));
    if (settings.metricsAddress.family == AF_INET6) {
        sockaddr_in6 *six = reinterpret_cast<sockaddr_in6 *>(&local);
        six->sin6_family = AF_INET6;
        memcpy(&six->sin6_addr, settings.metricsAddress.bytes, sizeof six->sin6_addr);
        six->sin6_port = networkPort;
        length = sizeof *six;
    } else {
        sockaddr_in *four = reinterpret_cast<sockaddr_in *>(&local);
        four->sin_family = AF_INET;
        memcpy(&four->sin_addr, settings.metricsAddress.bytes, sizeof four->sin_addr);
        four->sin_port = networkPort;
        length = sizeof *four;
    }
    listenFD = socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    bool bound = listenFD >= 0 &&
                 setsockopt(listenFD, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                 (local.ss_family != AF_INET6 ||
                  setsockopt(listenFD, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
                 bind(listenFD, reinterpret_cast<sockaddr *>(&local), length) == 0 &&
                 listen(listenFD, 8) == 0;
    if (!bound) {
        fatalErrorAtOnce(1, "Could not bind metrics socket %s - %s", settings.metricsText,
                         errorString());
    }
}

static void endRequest() {
    close(request.fd);
    request = MetricsRequest{};
}

static const char *statusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        default:
            return "Bad Request";
    }
}

// The answer of `status`: the metrics for 200, else a line that names the status.
static void formAnswer(int status, char minorVersion) {
    const size_t bodyAt = ANSWER_HEAD_SIZE;
    size_t bodyLength;
    if (status == 200) {
        bodyLength = renderMetrics(answer + bodyAt, METRICS_TEXT_SIZE);
    } else {
        int n = snprintf(answer + bodyAt, METRICS_TEXT_SIZE, "%d %s\n", status, statusText(status));
        bodyLength = static_cast<size_t>(n);
    }
    char head[ANSWER_HEAD_SIZE];
    int headLength = snprintf(
        head, sizeof head,
        "HTTP/1.%c %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%sConnection: close\r\n\r\n",
        minorVersion, status, statusText(status),
        status == 200 ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain; charset=utf-8",
        bodyLength, status == 405 ? "Allow: GET\r\n" : "");
    // The head goes right in front of the body, which was written behind room for it.
    request.start = bodyAt - static_cast<size_t>(headLength);
    memcpy(answer + request.start, head, static_cast<size_t>(headLength));
    request.length = static_cast<size_t>(headLength) + bodyLength;
    request.sent = 0;
    request.phase = PHASE_WRITING;
    request.deadline = monotonicMs() + REQUEST_TIME_MS;
}

static bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// The status of a request line of `length` bytes (without its line end): "GET /metrics
// HTTP/1.x" is answered, any other method 405, any other path 404, anything malformed 400.
static int judgeLine(const char *line, int length, char *minorVersion) {
    int methodEnd = 0;
    while (methodEnd < length && isTokenCharacter(line[methodEnd]))
        methodEnd++;
    if (methodEnd == 0 || methodEnd >= length || line[methodEnd] != ' ')
        return 400;
    int targetAt = methodEnd + 1;
    int targetEnd = targetAt;
    while (targetEnd < length && line[targetEnd] > ' ' && line[targetEnd] < 0x7f)
        targetEnd++;
    if (targetEnd == targetAt || line[targetAt] != '/' || targetEnd >= length ||
        line[targetEnd] != ' ')
        return 400;
    static const char version[] = "HTTP/1.";
    int versionAt = targetEnd + 1;
    if (length - versionAt != 8 || memcmp(line + versionAt, version, 7) != 0 ||
        (line[versionAt + 7] != '0' && line[versionAt + 7] != '1'))
        return 400;
    *minorVersion = line[versionAt + 7];
    if (methodEnd != 3 || memcmp(line, "GET", 3) != 0)
        return 405;
    int pathEnd = targetAt;
    while (pathEnd < targetEnd && line[pathEnd] != '?')
        pathEnd++;
    static const char path[] = "/metrics";
    if (pathEnd - targetAt != static_cast<int>(sizeof path - 1) ||
        memcmp(line + targetAt, path, sizeof path - 1) != 0)
        return 404;
    return 200;
}

int judgeMetricsRequest(const char *bytes, int length, int limit, char *minorVersion) {
    *minorVersion = '1';
    // The headers end at a blank line, with or without carriage returns.
    bool ended = false;
    for (int i = 0; i + 1 < length && !ended; i++) {
        ended =
            bytes[i] == '\n' && (bytes[i + 1] == '\n' ||
                                 (i + 2 < length && bytes[i + 1] == '\r' && bytes[i + 2] == '\n'));
    }
    if (!ended)
        return length >= limit ? 400 : 0;
    const char *lineEnd =
        static_cast<const char *>(memchr(bytes, '\n', static_cast<size_t>(length)));
    int lineLength = static_cast<int>(lineEnd - bytes);
    if (lineLength > 0 && bytes[lineLength - 1] == '\r')
        lineLength--;
    return judgeLine(bytes, lineLength, minorVersion);
}

static void readRequest() {
    ssize_t n = recv(request.fd, requestBytes + request.held,
                     static_cast<size_t>(REQUEST_LIMIT - request.held), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        endRequest();  // the client went before it asked
        return;
    }
    request.held += static_cast<int>(n);
    char minorVersion = '1';
    int status = judgeMetricsRequest(requestBytes, request.held, REQUEST_LIMIT, &minorVersion);
    if (status != 0)
        formAnswer(status, minorVersion);
}

static void writeAnswer() {
    ssize_t n = send(request.fd, answer + request.start + request.sent,
                     request.length - request.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n < 0) {
        endRequest();
        return;
    }
    request.sent += static_cast<size_t>(n);
    if (request.sent < request.length)
        return;
    // The client reads the answer to its end and closes; what it sent besides the request
    // is read meanwhile, so that the close does not reset the connection under the answer.
    shutdown(request.fd, SHUT_WR);
    request.phase = PHASE_LINGERING;
    request.deadline = monotonicMs() + REQUEST_TIME_MS;
}

static void drainClient() {
    ssize_t n = recv(request.fd, requestBytes, sizeof requestBytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0)
        endRequest();
}

static void acceptRequest() {
    int fd = accept4(listenFD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;  // gone again, or out of descriptors: the next wait tries again
    request = MetricsRequest{};
    request.fd = fd;
    request.phase = PHASE_READING;
    request.deadline = monotonicMs() + REQUEST_TIME_MS;
}

int metricsPollEntry(pollfd *entry) {
    switch (request.phase) {
        case PHASE_IDLE:
            if (listenFD < 0)
                return 0;
            *entry = {listenFD, POLLIN, 0};
            return 1;
        case PHASE_WRITING:
            *entry = {request.fd, POLLOUT, 0};
            return 1;
        default:
            *entry = {request.fd, POLLIN, 0};
            return 1;
    }
}

int metricsTimeout(int timeoutMs) {
    if (request.phase == PHASE_IDLE)
        return timeoutMs;
    long long left = request.deadline - monotonicMs();
    int shortened = left < 0 ? 0 : static_cast<int>(left);
    return timeoutMs < 0 || shortened < timeoutMs ? shortened : timeoutMs;
}

void serveMetrics(const pollfd *entry) {
    if (entry != nullptr && entry->revents != 0) {
        switch (request.phase) {
            case PHASE_IDLE:
                acceptRequest();
                break;
            case PHASE_READING:
                readRequest();
                break;
            case PHASE_WRITING:
                writeAnswer();
                break;
            case PHASE_LINGERING:
                drainClient();
                break;
        }
    }
    // A client that is too slow to ask, to take its answer or to close is let go.
    if (request.phase != PHASE_IDLE && monotonicMs() >= request.deadline)
        endRequest();
}

void waitServingMetrics(int timeoutMs) {
    pollfd entry;
    int count = metricsPollEntry(&entry);
    int result = poll(&entry, static_cast<nfds_t>(count), metricsTimeout(timeoutMs));
    serveMetrics(result > 0 && count > 0 ? &entry : nullptr);
}
