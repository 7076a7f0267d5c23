// A recording that fails on a live link: the file on a full disk (a small tmpfs mounted
// in the run's own mount namespace) is let go, cut back to a whole record or block, and
// the relay goes on, so both peers receive every byte and the other outputs go on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "relay/relay_support.h"
#include "support/capture_records.h"
#include "support/tshark.h"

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

}  // namespace
