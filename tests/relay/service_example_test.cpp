// The options of the service's example configuration, run as the service runs them: they
// parse, the relay and the metrics listen, and SIGTERM ends the run with the capture set
// closed on its "Exited on interrupt" record.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/relay.h"
#include "support/waits.h"

namespace {

// The words of the example's QVTRACE_OPTS="...".
std::vector<std::string> exampleOptions() {
    std::istringstream lines(
        readFile(std::string(QV_SOURCE_DIR) + "/packaging/systemd/example.conf"));
    std::string line;
    const std::string key = "QVTRACE_OPTS=\"";
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::istringstream words(line.substr(key.size(), line.rfind('"') - key.size()));
        std::vector<std::string> options;
        for (std::string word; words >> word;)
            options.push_back(word);
        return options;
    }
    return {};
}

TEST(ServiceExample, OptionsRunAndSigtermClosesTheSet) {
    std::vector<std::string> options = exampleOptions();
    ASSERT_GE(options.size(), 2u);
    // The terminal server and the ports become this machine's, the rest stays.
    int listenPort = freePort();
    int metricsPort = freePort();
    options.back() = "127.0.0.1";
    bool metricsSeen = false;
    for (size_t i = 0; i + 1 < options.size(); i++) {
        if (options[i] == "-M") {
            options[i + 1] = "127.0.0.1:" + std::to_string(metricsPort);
            metricsSeen = true;
        }
    }
    EXPECT_TRUE(metricsSeen);
    options.insert(options.begin(), {"-l", std::to_string(listenPort)});
    TempDir dir;
    Process qv;
    qv.start(QVTRACE_PATH, "qvtrace", options, dir.dir);
    ASSERT_TRUE(waitUntil([&] { return listeningOn(listenPort) && listeningOn(metricsPort); }))
        << qv.errSoFar();
    qv.signal(SIGTERM);
    RunResult r = qv.wait(5000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<CaptureRecord> records = parseCapture(readBytes(dir.path("capture00")));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(std::string(records.back().payload.begin(), records.back().payload.end()),
              "Exited on interrupt: 15");
}

}  // namespace
