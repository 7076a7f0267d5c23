// The metrics server of -M, run as the built program: its counters against what the peers
// sent, its answers to bad requests while the relay goes on forwarding, promtool's check
// of its text and a real Prometheus that scrapes it; its parameter and bind errors.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/json_lines.h"
#include "support/pcap_builder.h"
#include "support/relay.h"
#include "support/waits.h"

namespace {

// What the server at 127.0.0.1:port answers `request` with, read up to its close; "" when
// the connection could not be made. *closedMs: how long the server took to close.
std::string exchange(int port, const std::string &request, int timeoutMs = 5000,
                     int64_t *closedMs = nullptr) {
    int fd = connectWithin(port, 5000);
    if (fd < 0)
        return "";
    int64_t start = nowMs();
    sendAll(fd, textBytes(request));
    std::string answer;
    char buffer[65536];
    while (nowMs() - start < timeoutMs) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0)
            continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    if (closedMs != nullptr)
        *closedMs = nowMs() - start;
    close(fd);
    return answer;
}

std::string scrape(int port) {
    return exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The body of an answer, after its head.
std::string bodyOf(const std::string &answer) {
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// The value of the series `series` (name and labels as written), or -1 when it is not
// there.
long long valueOf(const std::string &text, const std::string &series) {
    size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos)
        return -1;
    return std::atoll(text.c_str() + at + series.size() + 2);
}

// A series and the value it must have.
struct SeriesValue {
    const char *series;
    long long value;
};

void expectValues(const std::string &text, std::initializer_list<SeriesValue> expected) {
    for (const SeriesValue &e : expected)
        EXPECT_EQ(valueOf(text, e.series), e.value) << e.series << "\n" << text;
}

// What promtool says of the text; "" when it finds nothing.
std::string promtoolProblems(const std::string &text) {
    Process check;
    check.start("/usr/bin/promtool", "promtool", {"check", "metrics"}, "", text);
    RunResult r = check.wait(20000);
    return r.status == 0 ? r.out + r.err
                         : "status " + std::to_string(r.status) + ": " + r.out + r.err;
}

// qvtrace relaying between the test's sockets, with `options` and its metrics on a port
// of its own, *metricsPort, once it listens there.
void startWithMetrics(Process &qv, SocketRelay &relay, std::vector<std::string> options,
                      int *metricsPort) {
    *metricsPort = freePort();
    options.insert(options.end(), {"-M", "127.0.0.1:" + std::to_string(*metricsPort)});
    relay.start(qv, options);
    int port = *metricsPort;
    ASSERT_TRUE(waitUntil([&] { return listeningOn(port); }));
}

// A window packet of port 0 and data packets of port 0 from each side, as hex.
const char *const CLIENT_PACKETS = "90 00 05 01 02 03 04 05 00 61";  // 2 WRITE data, 6 bytes
const char *const SERVER_PACKETS = "10 62 63";                       // 1 READ data, 2 bytes

TEST(Metrics, CountersEqualWhatThePeersSent) {
    Process qv;
    SocketRelay relay;
    int metricsPort = 0;
    ASSERT_NO_FATAL_FAILURE(startWithMetrics(qv, relay, {"-p", "s"}, &metricsPort));
    // Before any connection: every family is there, with nothing counted.
    std::string before = bodyOf(scrape(metricsPort));
    EXPECT_EQ(valueOf(before, "qvtrace_connections_accepted_total"), 0) << before;
    EXPECT_EQ(valueOf(before, "qvtrace_bytes_total{direction=\"client\"}"), 0) << before;
    EXPECT_EQ(before.find("qvtrace_port_packets_total{"), std::string::npos) << before;

    relay.connectThrough();
    for (int round = 0; round < 3; round++) {
        passes(relay.daemon, relay.terminal, CLIENT_PACKETS);
        passes(relay.terminal, relay.daemon, SERVER_PACKETS);
    }
    ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); }));
    std::string answer = scrape(metricsPort);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n\r\n") + 4).find("HTTP/1.1 200 OK\r\n"), 0u)
        << answer;
    EXPECT_NE(answer.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos);
    std::string text = bodyOf(answer);
    EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(text.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(promtoolProblems(text), "");
    // curl reads the same text while the link is idle.
    Process curl;
    curl.start("/usr/bin/curl", "curl",
               {"-s", "-f", "http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics"});
    RunResult fetched = curl.wait(10000);
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(fetched.out, text);
    expectValues(
        text, {
                  {"qvtrace_bytes_total{direction=\"client\"}", 30},
                  {"qvtrace_bytes_total{direction=\"server\"}", 9},
                  {"qvtrace_packets_total{direction=\"client\"}", 6},
                  {"qvtrace_packets_total{direction=\"server\"}", 3},
                  {"qvtrace_kind_packets_total{kind=\"WRITE data\",direction=\"client\"}", 6},
                  {"qvtrace_kind_packets_total{kind=\"READ data\",direction=\"server\"}", 3},
                  {"qvtrace_port_packets_total{port=\"0\",direction=\"client\"}", 6},
                  {"qvtrace_port_packets_total{port=\"0\",direction=\"server\"}", 3},
                  {"qvtrace_port_data_bytes_total{port=\"0\",direction=\"client\"}", 18},
                  {"qvtrace_port_data_bytes_total{port=\"0\",direction=\"server\"}", 6},
                  {"qvtrace_connections_accepted_total", 1},
                  {"qvtrace_connections_refused_total", 0},
                  {"qvtrace_connections", 1},
                  {"qvtrace_decode_errors_total{direction=\"client\",reason=\"undecodable\"}", 0},
                  {"qvtrace_fast_mode_fallbacks_total{direction=\"client\"}", 0},
                  {"qvtrace_recording", 0},
                  {"qvtrace_collecting", 1},
              });
    // Every packet went to a port that is not open: each complaint is counted.
    EXPECT_EQ(valueOf(text, "qvtrace_closed_port_references_total"),
              static_cast<long long>(occurrences(qv.outSoFar(), "Reference to closed port")));
    EXPECT_GT(valueOf(text, "qvtrace_closed_port_references_total"), 0);
    // Only the one port seen has series.
    EXPECT_EQ(occurrences(text, "qvtrace_port_packets_total{"), 2u);

    // A stream that breaks its framing is counted by side and reason.
    sendAll(relay.daemon, hexBytes("d0 d0 d0"));
    ASSERT_TRUE(waitUntil([&] { return qv.outSoFar().find("Decode error") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); }));
    text = bodyOf(scrape(metricsPort));
    EXPECT_EQ(
        valueOf(text, "qvtrace_decode_errors_total{direction=\"client\",reason=\"undecodable\"}"),
        1)
        << text;
    EXPECT_EQ(valueOf(text, "qvtrace_fast_mode_fallbacks_total{direction=\"client\"}"), 1);
    EXPECT_EQ(valueOf(text, "qvtrace_fast_chunks_total"), 1);
    relay.closeConnection();
    ASSERT_TRUE(waitUntil(
        [&] { return valueOf(bodyOf(scrape(metricsPort)), "qvtrace_connections") == 0; }));
}

// Requests the server does not answer with metrics, each while the relay forwards: the
// status, or a close after the time-out for a client that never finishes.
TEST(Metrics, BadRequestsGetTheirStatusAndForwardingGoesOn) {
    Process qv;
    SocketRelay relay;
    int metricsPort = 0;
    ASSERT_NO_FATAL_FAILURE(startWithMetrics(qv, relay, {"-q"}, &metricsPort));
    relay.connectThrough();
    static const struct {
        const char *name;
        std::string request;
        const char *statusLine;  // none: closed without an answer
    } cases[] = {
        {"no request line", "\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"not HTTP", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"another version", "GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"a header of 100 KiB",
         "GET /metrics HTTP/1.1\r\nX-Long: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"another path", "GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"a longer path", "GET /metricsx HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n"},
        {"another method", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"HTTP/1.0 with a query", "GET /metrics?x=1 HTTP/1.0\r\n\n", "HTTP/1.0 200 OK\r\n"},
        {"a slow client that never finishes", "GET /metrics HTTP/1.1\r\n", nullptr},
    };
    for (const auto &c : cases) {
        // The relay forwards while the request is read.
        int fd = connectWithin(metricsPort, 5000);
        ASSERT_GE(fd, 0) << c.name;
        passes(relay.daemon, relay.terminal, CLIENT_PACKETS);
        sendAll(fd, textBytes(c.request));
        passes(relay.terminal, relay.daemon, SERVER_PACKETS);
        int64_t start = nowMs();
        std::string answer;
        char buffer[4096];
        while (nowMs() - start < 5000) {
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) {
                passes(relay.daemon, relay.terminal, CLIENT_PACKETS);
                continue;
            }
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        int64_t took = nowMs() - start;
        close(fd);
        if (c.statusLine != nullptr) {
            EXPECT_EQ(answer.substr(0, answer.find("\r\n") + 2), c.statusLine) << c.name;
            EXPECT_LT(took, 1500) << c.name;
        } else {
            EXPECT_EQ(answer, "") << c.name;
            EXPECT_GE(took, 1900) << c.name;
            EXPECT_LT(took, 4000) << c.name;
        }
    }
    // A request after all of them is answered, and the relay lost no byte meanwhile.
    passes(relay.daemon, relay.terminal, CLIENT_PACKETS);
    EXPECT_EQ(scrape(metricsPort).substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST(Metrics, PrometheusScrapesTheBytesCounter) {
    Process qv;
    SocketRelay relay;
    int metricsPort = 0;
    ASSERT_NO_FATAL_FAILURE(startWithMetrics(qv, relay, {"-q"}, &metricsPort));
    relay.connectThrough();
    passes(relay.daemon, relay.terminal, CLIENT_PACKETS);

    TempDir dir;
    int webPort = freePort();
    writeFile(dir.path("prometheus.yml"),
              "global:\n  scrape_interval: 1s\n"
              "scrape_configs:\n  - job_name: qvtrace\n    static_configs:\n"
              "      - targets: ['127.0.0.1:" +
                  std::to_string(metricsPort) + "']\n");
    Process prometheus;
    prometheus.start(
        "/usr/bin/prometheus", "prometheus",
        {"--config.file=" + dir.path("prometheus.yml"), "--storage.tsdb.path=" + dir.path("data"),
         "--web.listen-address=127.0.0.1:" + std::to_string(webPort)},
        dir.dir);
    // The API answers the counter once a scrape has stored it.
    std::string value;
    bool scraped = waitUntil(
        [&] {
            std::string answer = exchange(
                webPort,
                "GET /api/v1/query?query=qvtrace_bytes_total%7Bdirection%3D%22client%22%7D "
                "HTTP/1.0\r\n\r\n");
            // Until it is ready, the server answers with a text of its own.
            std::string body = bodyOf(answer);
            if (answer.find("HTTP/1.0 200 ") != 0 || body.empty() || body[0] != '{')
                return false;
            value = jq(".data.result[0].value[1] // empty", body);
            return !value.empty();
        },
        30000);
    ASSERT_TRUE(scraped) << prometheus.errSoFar();
    EXPECT_EQ(value, "\"10\"\n");
}

TEST(Metrics, FollowedCaptureFileIsCounted) {
    TempDir dir;
    CaptureBuilder in;
    in.header(START, 0).reset(0);
    in.data(true, 10, hexBytes(CLIENT_PACKETS));
    in.data(false, 20, hexBytes(SERVER_PACKETS));
    writeBytes(dir.path("in.cap"), in.bytes);
    int metricsPort = freePort();
    Process qv;
    qv.start(QVTRACE_PATH, "qvtrace",
             {"-q", "-M", "127.0.0.1:" + std::to_string(metricsPort), "-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(waitUntil([&] { return readToTheEnd(qv.pid, dir.path("in.cap")); }));
    std::string text = bodyOf(scrape(metricsPort));
    EXPECT_EQ(valueOf(text, "qvtrace_bytes_total{direction=\"client\"}"), 10) << text;
    EXPECT_EQ(valueOf(text, "qvtrace_packets_total{direction=\"server\"}"), 1) << text;
    qv.signal(SIGTERM);
    EXPECT_EQ(qv.wait(5000).status, 0);
}

// A packet capture followed with -I: the counts are those of every conversation, the one
// that ended and the one still open.
TEST(Metrics, FollowedPacketCaptureCountsEveryConversation) {
    TempDir dir;
    PcapBuilder pcap(Link::ethernet);
    TcpConversation ended(pcap, {"10.0.0.1", 40000}, {"10.0.0.2", 771}, 1000, 5000);
    ended.handshake(1000)
        .send(true, hexBytes(CLIENT_PACKETS), 2000)
        .send(false, hexBytes(SERVER_PACKETS), 3000)
        .fin(true, 4000)
        .fin(false, 5000)
        .ack(true, 6000);
    TcpConversation open(pcap, {"10.0.0.1", 40001}, {"10.0.0.2", 771}, 2000, 7000);
    open.handshake(7000)
        .send(true, hexBytes(CLIENT_PACKETS), 8000)
        .send(false, hexBytes(SERVER_PACKETS), 9000);
    ASSERT_TRUE(pcap.write(dir.path("in.pcap")));
    int metricsPort = freePort();
    Process qv;
    qv.start(QVTRACE_PATH, "qvtrace",
             {"-q", "-M", "127.0.0.1:" + std::to_string(metricsPort), "-I", "in.pcap"}, dir.dir);
    ASSERT_TRUE(waitUntil([&] { return readToTheEnd(qv.pid, dir.path("in.pcap")); }));
    std::string text = bodyOf(scrape(metricsPort));
    expectValues(text,
                 {
                     {"qvtrace_bytes_total{direction=\"client\"}", 20},
                     {"qvtrace_bytes_total{direction=\"server\"}", 6},
                     {"qvtrace_packets_total{direction=\"client\"}", 4},
                     {"qvtrace_kind_packets_total{kind=\"READ data\",direction=\"server\"}", 2},
                     {"qvtrace_port_packets_total{port=\"0\",direction=\"client\"}", 4},
                     {"qvtrace_connections", 1},
                 });
    EXPECT_EQ(promtoolProblems(text), "");
    qv.signal(SIGTERM);
    EXPECT_EQ(qv.wait(5000).status, 0);
}

// A live capture (-E) serves its metrics while it waits for frames; a conversation that
// ends stays counted.
TEST(Metrics, LiveCaptureServesWhileItWaits) {
    int serverPort = 0;
    int listenFd = listenLoopback(&serverPort);
    ASSERT_GE(listenFd, 0);
    int metricsPort = freePort();
    Process qv;
    startQvtrace(qv, {"-q", "-E", "lo", "-F", "tcp port " + std::to_string(serverPort), "-M",
                      "127.0.0.1:" + std::to_string(metricsPort)});
    ASSERT_TRUE(waitUntil([&] { return !qv.running() || listeningOn(metricsPort); }));
    if (!qv.running()) {
        RunResult r = qv.wait();
        close(listenFd);
        if (r.status == 2 && r.err.rfind("qvtrace: cannot capture on lo - ", 0) == 0)
            GTEST_SKIP() << r.err;
        FAIL() << "qvtrace -E ended with status " << r.status << ": " << r.err;
    }
    ASSERT_TRUE(waitUntil([&] { return idleInWait(qv.pid); }));
    int client = connectWithin(serverPort, 5000);
    ASSERT_GE(client, 0);
    int server = acceptWithin(listenFd, 5000);
    ASSERT_GE(server, 0);
    passes(client, server, CLIENT_PACKETS);
    passes(server, client, SERVER_PACKETS);
    auto counted = [&](const char *series, long long value) {
        return waitUntil([&] { return valueOf(bodyOf(scrape(metricsPort)), series) == value; });
    };
    EXPECT_TRUE(counted("qvtrace_bytes_total{direction=\"client\"}", 10));
    EXPECT_TRUE(counted("qvtrace_connections", 1));
    close(client);
    close(server);
    close(listenFd);
    EXPECT_TRUE(counted("qvtrace_connections", 0));
    EXPECT_TRUE(counted("qvtrace_bytes_total{direction=\"server\"}", 3));
    qv.signal(SIGTERM);
    EXPECT_EQ(qv.wait(5000).status, 0);
}

// An IPv6 address in brackets: the server listens there, and only there.
TEST(Metrics, Ipv6AddressInBrackets) {
    int port = 0;
    int probe = listenOn("::1", &port);
    if (probe < 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    close(probe);
    TempDir dir;
    CaptureBuilder in;
    in.header(START, 0).reset(0);
    writeBytes(dir.path("in.cap"), in.bytes);
    Process qv;
    qv.start(QVTRACE_PATH, "qvtrace", {"-M", "[::1]:" + std::to_string(port), "-I", "in.cap"},
             dir.dir);
    int fd = -1;
    int local = 0;
    ASSERT_TRUE(waitUntil([&] {
        fd = connectFrom("::1", "::1", port, &local);
        return fd >= 0;
    }));
    sendAll(fd, textBytes("GET /metrics HTTP/1.0\r\n\r\n"));
    Bytes head = receiveWithin(fd, 17, 5000);
    close(fd);
    EXPECT_EQ(std::string(head.begin(), head.end()), "HTTP/1.0 200 OK\r\n");
    EXPECT_FALSE(listeningOn(port));  // not on IPv4
    qv.signal(SIGTERM);
    EXPECT_EQ(qv.wait(5000).status, 0);
}

TEST(Metrics, AddressAndBindErrors) {
    static const struct {
        std::vector<std::string> args;
        const char *error;  // the first line of standard error
        int status;
    } cases[] = {
        {{"-M", "127.0.0.1", "host"}, "qvtrace: Invalid metrics address\n", 2},
        {{"-M", "127.0.0.1:0", "host"}, "qvtrace: Invalid metrics address\n", 2},
        {{"-M", "127.0.0.1:65536", "host"}, "qvtrace: Invalid metrics address\n", 2},
        {{"-M", "::1:9771", "host"}, "qvtrace: Invalid metrics address\n", 2},
        {{"-M", "[127.0.0.1]:9771", "host"}, "qvtrace: Invalid metrics address\n", 2},
        {{"-M", "[::1]9771", "host"}, "qvtrace: Invalid metrics address\n", 2},
        {{"-M", "localhost:9771", "host"}, "qvtrace: Invalid metrics address\n", 2},
        {{"-M", "127.0.0.1:9771", "-i", "in.cap"},
         "qvtrace: option -M requires option -I in replay\n",
         2},
    };
    for (const auto &c : cases) {
        RunResult r = runQvtrace(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.error) << c.args[1];
    }
    // A port that is taken: the run ends before it opens the capture file.
    int taken = 0;
    int fd = listenLoopback(&taken);
    ASSERT_GE(fd, 0);
    TempDir dir;
    std::string address = "127.0.0.1:" + std::to_string(taken);
    RunResult r =
        runQvtrace({"-o", "cap", "-M", address, "-l", std::to_string(freePort()), "127.0.0.1"}, "",
                   10000, dir.dir);
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "qvtrace: Could not bind metrics socket " + address + " - Address already in use\n");
    EXPECT_FALSE(fileExists(dir.path("cap")));
}

}  // namespace
