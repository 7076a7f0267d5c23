// A live relay recording into a set turned by time (-G 1 -s 4,0) over a run of five
// seconds, with a follower on the set's first file: the files are cut once a second (by
// the relay's clock, which starts before the traffic) and go round to file 00, each
// replays, and the follower sees every packet once, in order,
// moving from file to file as the writer does.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/relay.h"
#include "support/waits.h"

namespace {

// A data packet of port 0 with the one byte `n`.
std::string numbered(int n) {
    char hex[16];
    snprintf(hex, sizeof hex, "90 00 01 %02x", n);
    return hex;
}

TEST(RotationByTime, LiveSetIsCutEverySecondAndFollowedRound) {
    TempDir dir;
    std::string base = dir.path("X");
    Process qv;
    SocketRelay relay;
    relay.start(qv, {"-v", "-o", base, "-s", "4,0", "-G", "1"});
    ASSERT_TRUE(waitUntil([&] { return fileExists(base + "00"); }));
    Process follower;
    follower.start(QVTRACE_PATH, "qvtrace", {"-v", "-j", "-p", "ws", "-I", base + "00"}, dir.dir);
    relay.connectThrough();

    // Four packets a second for five seconds.
    constexpr int PACKETS = 20;
    int64_t start = nowMs();
    for (int n = 0; n < PACKETS; n++) {
        int64_t due = start + n * 250;
        waitUntil([&] { return nowMs() >= due; }, 1000);
        passes(relay.daemon, relay.terminal, numbered(n));
    }
    std::string last = "\"data\":\"" + std::string(numbered(PACKETS - 1)).substr(9) + "\"";
    EXPECT_TRUE(follower.waitForOutput(last, 10000)) << follower.outSoFar();
    follower.signal(SIGTERM);
    RunResult followed = follower.wait(5000);
    relay.closeConnection();
    qv.signal(SIGTERM);
    RunResult relayed = qv.wait(5000);
    EXPECT_EQ(relayed.status, 0) << relayed.err;
    EXPECT_EQ(followed.err, "");

    // Every packet once, in order.
    size_t at = 0;
    for (int n = 0; n < PACKETS; n++) {
        std::string data = "\"data\":\"" + std::string(numbered(n)).substr(9) + "\"";
        size_t found = followed.out.find(data, at);
        ASSERT_NE(found, std::string::npos) << "packet " << n << "\n" << followed.out;
        at = found + data.size();
        EXPECT_EQ(occurrences(followed.out, data), 1u) << "packet " << n;
    }
    // Through the set and round to file 00.
    at = 0;
    for (const char *index : {"01", "02", "03", "00"}) {
        std::string move = "\"text\":\"Following " + base + index + "\"";
        size_t found = followed.out.find(move, at);
        ASSERT_NE(found, std::string::npos) << move << "\n" << followed.out;
        at = found + move.size();
    }

    // Four files, each of records within one second of its first, each replaying whole.
    EXPECT_FALSE(fileExists(base + "04"));
    int recorded = 0;
    for (const char *index : {"00", "01", "02", "03"}) {
        std::string name = base + index;
        std::vector<CaptureRecord> records = parseCapture(readBytes(name));
        ASSERT_FALSE(records.empty()) << name;
        uint32_t first = 0, lastClock = 0;
        bool seen = false;
        int data = 0;
        for (const CaptureRecord &r : records) {
            if (r.code == 0x4B || r.code == 0xE7)
                continue;
            if (!seen)
                first = r.clock;
            seen = true;
            lastClock = r.clock;
            data += r.code == 0xE8 ? 1 : 0;
        }
        EXPECT_LT(lastClock - first, 1000u) << name;
        EXPECT_GE(data, 1) << name;
        recorded += data;
        RunResult replay = runQvtrace({"-p", "a", "-i", name});
        EXPECT_EQ(replay.status, 0) << name;
        EXPECT_EQ(replay.err, "") << name;
        EXPECT_EQ(occurrences(replay.out, "WRITE data"), static_cast<size_t>(data)) << name;
    }
    // What file 00 held of the first second was written over when the ring came round.
    EXPECT_LT(recorded, PACKETS);
}

}  // namespace
