// A recording that fails on a live link: the file on a full disk (a small tmpfs mounted
// in the run's own mount namespace) is let go, cut back to a whole record or block, and
// the relay goes on, so both peers receive every byte and the other outputs go on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/relay.h"
#include "support/tshark.h"
#include "support/waits.h"

namespace {

// 3000 data packets of 1027 bytes each way: more than the 2 MB file system takes.
const char *const SERVER_SCRIPT = "expectfillpkt 3081000\nexpectclose\nfillpkt 3081000\nshutdown\n";
const char *const CLIENT_SCRIPT = "fillpkt 3081000\nshutdown\nexpectfillpkt 3081000\nexpectclose\n";

bool mountNamespacesAllowed() {
    Process probe;
    probe.start("/usr/bin/unshare", "unshare",
                {"-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"});
    return probe.wait(10000).status == 0;
}

// The end of the last whole pcapng block, walking from the start.
size_t wholeBlocksEnd(const Bytes &file) {
    size_t at = 0;
    while (file.size() - at >= 12) {
        uint32_t total;
        memcpy(&total, file.data() + at + 4, 4);
        if (total < 12 || total % 4 != 0 || total > file.size() - at)
            break;
        at += total;
    }
    return at;
}

// The end of the last whole capture record, walking from the start.
size_t wholeRecordsEnd(const Bytes &file) {
    size_t at = 0;
    for (size_t length; at < file.size() && (length = recordLengthAt(file, at)) != 0 &&
                        at + length <= file.size();)
        at += length;
    return at;
}

TEST(RecordingStop, FullDiskStopsTheRecordingNotTheLink) {
    if (!mountNamespacesAllowed())
        GTEST_SKIP() << "no mount namespace with a tmpfs may be made here (unshare -m)";
    enum Kind { CAPTURE, PCAPNG, RAW };
    static const struct {
        const char *name;
        const char *option;  // the option that names the file on the small file system
        const char *file;
        Kind kind;
    } cases[] = {
        {"capture file", "-o", "x.cap", CAPTURE},
        {"pcapng export", "-W", "x.pcapng", PCAPNG},
        {"raw file of the server's data", "-r", "r.raw", RAW},
        {"raw file of the port daemon's data", "-w", "w.raw", RAW},
    };
    for (const auto &c : cases) {
        TempDir dir;
        mkdir(dir.path("small").c_str(), 0755);
        mkdir(dir.path("copy").c_str(), 0755);
        Process server, client, qv;
        int serverPort = startServerPeer(server, dir, SERVER_SCRIPT);
        ASSERT_GT(serverPort, 0) << c.name;
        int listenPort = freePort();
        const std::string small = dir.path("small/") + c.file;
        // A capture file beside the failing raw files, on the ordinary disk.
        std::string beside = c.kind == RAW ? "-o " + dir.path("beside.cap") : "";
        // The file is copied out before the namespace, and the mount with it, goes.
        std::string script = "mount -t tmpfs -o size=2m tmpfs " + dir.path("small") +
                             " || exit 99\n(exec -a qvtrace " QVTRACE_PATH " -1 -v -c -p s " +
                             beside + " " + c.option + " " + small + " -l " +
                             std::to_string(listenPort) + " 127.0.0.1 " +
                             std::to_string(serverPort) + ")\nstatus=$?\ncp " + small + " " +
                             dir.path("copy/") + "\nexit $status\n";
        qv.start("/usr/bin/unshare", "unshare", {"-m", "bash", "-c", script});
        ASSERT_TRUE(qv.waitForOutput("Resolved hostname", 10000)) << c.name << qv.errSoFar();
        startClientPeer(client, dir, listenPort, CLIENT_SCRIPT);
        RunResult cr = client.wait(60000);
        RunResult s = server.wait(60000);
        RunResult r = qv.wait(60000);
        // Every byte reached both peers: they checked each one.
        EXPECT_EQ(cr.status, 0) << c.name << ": " << cr.err;
        EXPECT_EQ(s.status, 0) << c.name << ": " << s.err;
        const std::string stopped = "Recording to " + small + " stopped - No space left on device";
        EXPECT_EQ(r.err, "qvtrace: " + stopped + "\n") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.out.find("\n" + stopped + "\n"), std::string::npos) << c.name << r.out;
        EXPECT_EQ(r.out.find(stopped), r.out.rfind(stopped)) << c.name << ": reported twice";
        // The relay went on to the end of the connection.
        EXPECT_NE(r.out.find("Connection closed\nExit after one connection\n"), std::string::npos)
            << c.name;
        Bytes kept = readBytes(dir.path("copy/") + c.file);
        EXPECT_GT(kept.size(), 100000u) << c.name;
        if (c.kind == CAPTURE) {
            EXPECT_EQ(wholeRecordsEnd(kept), kept.size()) << c.name;
            EXPECT_FALSE(parseCapture(kept).empty()) << c.name;
        } else if (c.kind == PCAPNG) {
            EXPECT_EQ(wholeBlocksEnd(kept), kept.size()) << c.name;
            EXPECT_EQ(pcapngProblem(dir.path("copy/") + c.file), "") << c.name;
        } else {
            // The other outputs went on: the capture file has every packet and the stop.
            std::vector<CaptureRecord> records = parseCapture(readBytes(dir.path("beside.cap")));
            size_t bytes[2] = {0, 0};
            bool noted = false;
            for (const CaptureRecord &record : records) {
                if (record.code == 0xE8 || record.code == 0xE9)
                    bytes[record.code - 0xE8] += record.payload.size();
                noted =
                    noted || (record.code == 0xE2 &&
                              std::string(record.payload.begin(), record.payload.end()) == stopped);
            }
            EXPECT_EQ(bytes[0], 3081000u) << c.name;
            EXPECT_EQ(bytes[1], 3081000u) << c.name;
            EXPECT_TRUE(noted) << c.name;
        }
    }
}

// A capture with `count` client data records for port 3 of 300 bytes each, numbered in
// their bytes: each makes a 310-byte record of a written file.
Bytes numberedCapture(int count) {
    CaptureBuilder in;
    in.header(START, 0).reset(0);
    for (int n = 1; n <= count; n++) {
        Bytes packet(303, static_cast<unsigned char>(n));
        packet[0] = 0x93;
        packet[1] = 0x01;
        packet[2] = 0x2c;
        in.data(true, static_cast<uint32_t>(n * 10), packet);
    }
    return in.bytes;
}

// Polls until the capture file `path` ends with a whole data record, as a follower's
// output does once it has taken its input and waits; false after timeoutMs.
bool endsWithDataWithin(const std::string &path, int timeoutMs) {
    return waitUntil(
        [&] {
            Bytes file = fileExists(path) ? readBytes(path) : Bytes();
            size_t at = 0, last = 0;
            for (size_t length; at < file.size() && (length = recordLengthAt(file, at)) != 0 &&
                                at + length <= file.size();) {
                last = at;
                at += length;
            }
            return !file.empty() && at == file.size() && file[last] == 0xE8;
        },
        timeoutMs);
}

// Every file of a set is locked while it is written: a second run on the file that a
// rotation writes now is refused, and so is a run whose set holds a file that another
// qvtrace writes, before it touches any of the set.
TEST(RecordingStop, FileOfASetInUseIsRefused) {
    TempDir dir;
    // 11 records of 310 bytes: the follower's rotation over files of 1 KiB is on X02
    // when it has taken them all (X00 the opening and 3, X01 and X02 4 each).
    writeBytes(dir.path("in.cap"), numberedCapture(11));
    writeBytes(dir.path("one.cap"), numberedCapture(1));
    Process rotating, single;
    rotating.start(QVTRACE_PATH, "qvtrace", {"-v", "-I", "in.cap", "-o", "X", "-s", "3,1"},
                   dir.dir);
    single.start(QVTRACE_PATH, "qvtrace", {"-v", "-I", "one.cap", "-o", "Y02"}, dir.dir);
    ASSERT_TRUE(endsWithDataWithin(dir.path("X02"), 10000));
    ASSERT_TRUE(endsWithDataWithin(dir.path("Y02"), 10000));
    writeFile(dir.path("Y00"), "Y00 of an earlier run");
    writeFile(dir.path("Y01"), "Y01 of an earlier run");
    static const struct {
        const char *name;
        std::vector<std::string> args;
        const char *held;  // the file named as in use; the others of its set stay too
    } cases[] = {
        {"the file that a rotation writes now", {"-o", "X02"}, "X02"},
        {"a set that holds a file another run writes", {"-o", "Y", "-s", "4,20"}, "Y02"},
        {"an append to that set", {"-a", "Y", "-s", "4,20"}, "Y02"},
    };
    for (const auto &c : cases) {
        const std::vector<std::string> names = {"X00", "X01", "X02", "Y00", "Y01", "Y02"};
        std::vector<Bytes> before;
        before.reserve(names.size());
        for (const std::string &name : names)
            before.push_back(readBytes(dir.path(name)));
        std::vector<std::string> args = {"-v", "-i", "one.cap"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(r.err,
                  "qvtrace: Output file " + std::string(c.held) + " is in use by another process\n")
            << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_EQ(readBytes(dir.path(names[i])), before[i]) << c.name << ": " << names[i];
        EXPECT_FALSE(fileExists(dir.path("Y03"))) << c.name;
    }
    rotating.signal(SIGTERM);
    single.signal(SIGTERM);
    EXPECT_EQ(rotating.wait(10000).status, 0);
    EXPECT_EQ(single.wait(10000).status, 0);
}

// The other order: a rotation that reaches a file another qvtrace took meanwhile leaves
// it alone and stops the recording; the relay goes on.
TEST(RecordingStop, RotationLeavesAFileThatAnotherProcessHolds) {
    TempDir dir;
    Process server, client, relay, other;
    int serverPort = startServerPeer(server, dir, "expectfillpkt 102700\nexpectclose\nshutdown\n");
    ASSERT_GT(serverPort, 0);
    int listenPort = freePort();
    relay.start(QVTRACE_PATH, "qvtrace",
                {"-1", "-v", "-c", "-p", "s", "-o", "X", "-s", "3,1", "-l",
                 std::to_string(listenPort), "127.0.0.1", std::to_string(serverPort)},
                dir.dir);
    ASSERT_TRUE(relay.waitForOutput("Resolved hostname", 10000)) << relay.errSoFar();
    writeBytes(dir.path("in.cap"), numberedCapture(1));
    other.start(QVTRACE_PATH, "qvtrace", {"-v", "-I", "in.cap", "-o", "X02"}, dir.dir);
    ASSERT_TRUE(endsWithDataWithin(dir.path("X02"), 10000));
    Bytes held = readBytes(dir.path("X02"));
    startClientPeer(client, dir, listenPort, "fillpkt 102700\nshutdown\nexpectclose\n");
    RunResult c = client.wait(30000);
    RunResult s = server.wait(30000);
    RunResult r = relay.wait(30000);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(s.status, 0) << s.err;
    const std::string stopped = "Output file X02 is in use by another process";
    EXPECT_EQ(r.err, "qvtrace: " + stopped + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n" + stopped + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Connection closed\nExit after one connection\n"), std::string::npos);
    EXPECT_EQ(readBytes(dir.path("X02")), held);
    // The other run's own stop comes after what it had written.
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait(10000).status, 0);
    Bytes last = readBytes(dir.path("X02"));
    ASSERT_GE(last.size(), held.size());
    EXPECT_EQ(Bytes(last.begin(), last.begin() + static_cast<long>(held.size())), held);
}

}  // namespace
