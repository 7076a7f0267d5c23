// Rotation over a set of capture files, as the built program writes it while replaying:
// which file each record lands in, which files are removed, truncated or appended to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/harness.h"

namespace {

// Data packet number n: a 16-bit-count packet for port 3 with 300 bytes of n, so that
// each data record of the replay is 310 bytes long in the written file.
Bytes numberedPacket(int n) {
    Bytes packet(303, static_cast<unsigned char>(n));
    packet[0] = 0x93;
    packet[1] = 0x01;
    packet[2] = 0x2c;
    return packet;
}

// A capture of one session with `count` client data records numbered from 1, record n at
// the clock n * step.
Bytes numberedCapture(int count, int step = 10) {
    CaptureBuilder in;
    in.header(START, 0).reset(0);
    for (int n = 1; n <= count; n++)
        in.data(true, static_cast<uint32_t>(n * step), numberedPacket(n));
    return in.bytes;
}

// The records of a written file in short form: H a header, S a status message, R a reset
// marker, and the number of each data record (whose payload is checked whole).
std::string shape(const Bytes &file) {
    std::string out;
    for (const CaptureRecord &r : parseCapture(file)) {
        if (!out.empty())
            out += ' ';
        if (r.code == 0x4B) {
            out += 'H';
        } else if (r.code == 0xE2) {
            out += 'S';
        } else if (r.code == 0xE7) {
            out += 'R';
        } else if (r.code == 0xE8 && r.payload.size() == 303) {
            int n = r.payload[3];
            out += std::to_string(n);
            if (r.payload != numberedPacket(n))
                out += "(corrupt)";
        } else {
            out += '?';
            out += std::to_string(r.code);
        }
    }
    return out;
}

size_t countOf(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

std::string fileShape(const TempDir &dir, const std::string &name) {
    if (!fileExists(dir.path(name)))
        return "missing";
    return shape(readBytes(dir.path(name)));
}

TEST(Rotation, SequencesOfTheSet) {
    static const struct {
        const char *name;
        std::vector<std::string> args;
        // cap, cap00, cap01, cap02, cap03
        std::vector<std::string> files;
    } cases[] = {
        // cap00 reaches 1024 bytes with record 3; the ring then goes 01, 02, 01, ...
        {"-o -s 3,1",
         {"-o", "cap", "-s", "3,1"},
         {"missing", "H S R H R 1 2 3", "H 12 13 14", "H 8 9 10 11", "missing"}},
        {"-o -s 1,1 truncates file 01 at every rotation",
         {"-o", "cap", "-s", "1,1"},
         {"missing", "H S R H R 1 2 3", "H 12 13 14", "missing", "missing"}},
        {"a count of 0 is no rotation",
         {"-o", "cap", "-s", "0,100"},
         {"H S R H R 1 2 3 4 5 6 7 8 9 10 11 12 13 14", "missing", "missing", "missing",
          "missing"}},
        {"a size of 0 sets no limit",
         {"-o", "cap", "-s", "3,0"},
         {"missing", "H S R H R 1 2 3 4 5 6 7 8 9 10 11 12 13 14", "missing", "missing",
          "missing"}},
        {"a size of 0 with a count of 1",
         {"-o", "cap", "-s", "1,0"},
         {"missing", "H S R H R 1 2 3 4 5 6 7 8 9 10 11 12 13 14", "missing", "missing",
          "missing"}},
        // Turned by time, the ring goes round over file 00 too; the size still turns it
        // first when it is reached first.
        {"-G with a size limit that comes first",
         {"-o", "cap", "-s", "3,1", "-G", "100"},
         {"missing", "H 12 13 14", "H 4 5 6 7", "H 8 9 10 11", "missing"}},
    };
    static const char *const names[] = {"cap", "cap00", "cap01", "cap02", "cap03"};
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), numberedCapture(14));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-v", "-i", "in.cap"});
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        for (size_t i = 0; i < 5; i++)
            EXPECT_EQ(fileShape(dir, names[i]), c.files[i]) << c.name << ", " << names[i];
    }
}

// Records 400 ms apart: with -G 1 every file takes the records of one second of the
// file's clocks, and the fifth second goes round to file 00.
TEST(Rotation, TimeTurnsTheSetByTheClocksOfTheRecords) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), numberedCapture(14, 400));
    RunResult r =
        runQvtrace({"-v", "-o", "cap", "-s", "4,0", "-G", "1", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    static const char *const names[] = {"cap00", "cap01", "cap02", "cap03", "cap04"};
    static const char *const shapes[] = {"H 12 13 14", "H 3 4 5", "H 6 7 8", "H 9 10 11",
                                         "missing"};
    for (size_t i = 0; i < std::size(names); i++)
        EXPECT_EQ(fileShape(dir, names[i]), shapes[i]) << names[i];
    // Every file replays on its own, from its header.
    for (size_t i = 0; i < 4; i++) {
        RunResult replay = runQvtrace({"-p", "a", "-i", names[i]}, "", 20000, dir.dir);
        EXPECT_EQ(replay.status, 0) << names[i];
        EXPECT_EQ(replay.err, "") << names[i];
        EXPECT_EQ(countOf(replay.out, "WRITE data"), 3u) << names[i];
    }
}

TEST(Rotation, TimeParameters) {
    static const struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"-o", "cap", "-G", "10", "-i", "in.cap"}, "qvtrace: -G requires -s\n"},
        {{"-o", "cap", "-s", "0,10", "-G", "10", "-i", "in.cap"}, "qvtrace: -G requires -s\n"},
        {{"-o", "cap", "-s", "2,10", "-G", "0", "-i", "in.cap"},
         "qvtrace: -G requires seconds parameter\n"},
        {{"-o", "cap", "-s", "2,10", "-G", "1h", "-i", "in.cap"},
         "qvtrace: -G requires seconds parameter\n"},
        {{"-o", "cap", "-s", "2,10", "-G", "2147484", "-i", "in.cap"},
         "qvtrace: -G requires seconds parameter\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), numberedCapture(2));
        RunResult r = runQvtrace(c.args, "", 20000, dir.dir);
        EXPECT_EQ(r.status, 2) << c.args[3];
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.error) << c.args[3];
        EXPECT_FALSE(fileExists(dir.path("cap00"))) << c.args[3];
    }
}

TEST(Rotation, OutputRemovesTheWholeSetBeforeWriting) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), numberedCapture(2));
    for (const char *name : {"cap00", "cap01", "cap02", "cap03"})
        writeFile(dir.path(name), "old contents");
    RunResult r = runQvtrace({"-v", "-o", "cap", "-s", "3,1", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fileShape(dir, "cap00"), "H S R H R 1 2");
    EXPECT_FALSE(fileExists(dir.path("cap01")));
    EXPECT_FALSE(fileExists(dir.path("cap02")));
    EXPECT_EQ(readFile(dir.path("cap03")), "old contents");  // outside the set
}

// Existing files of a set for -a, with their sizes and modification times.
struct SetFile {
    const char *name;
    size_t size;  // 0: the file is missing
    time_t mtime;
};

// The contents of a file of a set: a capture file's magic and then filler that is no
// record, so that an append leaves it as it is.
std::string setContents(size_t size) {
    std::string contents = std::string("Kova-Quorvane-1.0") + '\0';
    contents.resize(size, 'x');
    return contents;
}

void makeSet(const TempDir &dir, const std::vector<SetFile> &files) {
    for (const SetFile &f : files) {
        if (f.size == 0)
            continue;
        writeFile(dir.path(f.name), setContents(f.size));
        struct timeval times[2] = {{f.mtime, 0}, {f.mtime, 0}};
        ASSERT_EQ(utimes(dir.path(f.name).c_str(), times), 0);
    }
}

TEST(Rotation, AppendChoosesTheNewestFileBelowTheLimit) {
    const size_t FULL = 10240;  // the limit of -s 3,10: a file this long is full
    static const struct {
        const char *name;
        std::vector<SetFile> files;
        const char *chosen;
        bool truncated;  // the chosen file starts again empty
    } cases[] = {
        {"the newer of two below the limit",
         {{"cap00", FULL, 1000}, {"cap01", 100, 3000}, {"cap02", 100, 2000}},
         "cap01",
         false},
        {"of equal times the higher index",
         {{"cap00", FULL, 1000}, {"cap01", 100, 2000}, {"cap02", 100, 2000}},
         "cap02",
         false},
        {"a newer full file is passed over",
         {{"cap00", 100, 1000}, {"cap01", FULL, 3000}, {"cap02", FULL + 5, 4000}},
         "cap00",
         false},
        {"the first missing file when the rest is full",
         {{"cap00", FULL, 1000}, {"cap01", 0, 0}, {"cap02", FULL, 2000}},
         "cap01",
         false},
        {"an existing file below the limit beats a missing one",
         {{"cap00", 0, 0}, {"cap01", 0, 0}, {"cap02", 100, 2000}},
         "cap02",
         false},
        {"file 00 again when every file is full",
         {{"cap00", FULL, 1000}, {"cap01", FULL, 3000}, {"cap02", FULL, 2000}},
         "cap00",
         true},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), numberedCapture(0));
        makeSet(dir, c.files);
        RunResult r = runQvtrace({"-a", "cap", "-s", "3,10", "-i", "in.cap"}, "", 20000, dir.dir);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        for (const SetFile &f : c.files) {
            std::string path = dir.path(f.name);
            if (f.name != std::string(c.chosen)) {
                if (f.size == 0) {
                    EXPECT_FALSE(fileExists(path)) << c.name << ", " << f.name;
                } else {
                    EXPECT_EQ(readFile(path), setContents(f.size)) << c.name << ", " << f.name;
                }
                continue;
            }
            Bytes got = readBytes(path);
            size_t kept = c.truncated ? 0 : f.size;
            ASSERT_GE(got.size(), kept) << c.name;
            EXPECT_EQ(std::string(got.begin(), got.begin() + static_cast<long>(kept)),
                      kept == 0 ? "" : setContents(kept))
                << c.name;
            EXPECT_EQ(shape(Bytes(got.begin() + static_cast<long>(kept), got.end())), "H S R H R")
                << c.name;
        }
        EXPECT_FALSE(fileExists(dir.path("cap"))) << c.name;
    }
}

// -a with a set turned by time: writing resumes in the newest file (a size of 0 is no
// limit), and the ring goes round to file 00, whose lock the run itself holds.
TEST(Rotation, AppendTurnedByTimeGoesRoundOverTheFileItLocks) {
    TempDir dir;
    makeSet(dir, {{"cap00", 100, 1000}, {"cap01", 100, 2000}});
    writeBytes(dir.path("in.cap"), numberedCapture(6, 400));
    RunResult r =
        runQvtrace({"-v", "-a", "cap", "-s", "2,0", "-G", "1", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fileShape(dir, "cap00"), "H 3 4 5");
    EXPECT_EQ(fileShape(dir, "cap01"), "H 6");
    EXPECT_FALSE(fileExists(dir.path("cap02")));
}

// The header appended at opening takes the chosen file to its limit: the status record
// and the reset marker already go to the next file.
TEST(Rotation, AppendedHeaderThatFillsTheFileMovesTheOpeningRecordsOn) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), numberedCapture(0));
    makeSet(dir, {{"cap00", 1024 - 24, 2000}});
    RunResult r = runQvtrace({"-a", "cap", "-s", "3,1", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 0);
    Bytes got = readBytes(dir.path("cap00"));
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(shape(Bytes(got.begin() + 1000, got.end())), "H");
    EXPECT_EQ(fileShape(dir, "cap01"), "H S R H R");
}

TEST(Rotation, AppendWithoutRotationFollowsTheOldContents) {
    TempDir dir;
    writeBytes(dir.path("in.cap"), numberedCapture(1));
    const Bytes old = numberedCapture(2);
    writeBytes(dir.path("cap"), old);
    RunResult r = runQvtrace({"-v", "-a", "cap", "-i", "in.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(r.status, 0);
    Bytes got = readBytes(dir.path("cap"));
    ASSERT_GE(got.size(), old.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(old.size())), old);
    EXPECT_EQ(shape(Bytes(got.begin() + static_cast<long>(old.size()), got.end())), "H S R H R 1");
}

// A session on port 3 (module 0) and port 18 (module 1) that keeps every protocol rule:
// both ports are opened and given buffers and windows, data goes both ways in rounds
// while the terminal server reports its progress, events and status come and go, and at
// the end both ports are closed. Each packet is a record of its own.
struct CleanSession {
    CaptureBuilder file;
    uint32_t clock = 0;
    int module[2] = {0, 0};  // module the client and the server stream selected last
    int tin[2] = {0, 0};     // per port of the session
    int rin[2] = {0, 0};

    // The packet's first byte gets the port's number within its module.
    void send(bool fromClient, int portNumber, Bytes packet) {
        packet[0] |= static_cast<unsigned char>(portNumber % 16);
        int &selected = module[fromClient ? 0 : 1];
        if (portNumber / 16 != selected) {
            selected = portNumber / 16;
            packet.insert(packet.begin(), static_cast<unsigned char>(0xF0 + selected));
        }
        clock += 7;
        file.data(fromClient, clock, packet);
    }
    static Bytes u2(int value) {
        return {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    }
    void open(int portNumber, int openType) {
        send(true, portNumber, {0xB0, 0x0A, static_cast<unsigned char>(openType)});
        send(false, portNumber,
             concat({{0xB0, 0x0B, static_cast<unsigned char>(openType), 0x00}, u2(portNumber)}));
    }
    void round(int which, int portNumber, int n) {
        send(true, portNumber, concat({{0x80, 40}, Bytes(40, 'w')}));
        tin[which] = (tin[which] + 40) & 0xffff;
        send(false, portNumber, concat({{0xA0}, u2(tin[which])}));
        send(false, portNumber, concat({{0x80, 40}, Bytes(40, 'r')}));
        rin[which] = (rin[which] + 40) & 0xffff;
        send(true, portNumber, concat({{0xA0}, u2(rin[which] + 256)}));
        if (n % 5 == 0) {
            send(false, portNumber, {0xC0, 0x00, 0x00, 0x00});
            send(true, portNumber, {0xB0, 0x10});
            send(false, portNumber, {0xB0, 0x11, 0x00, 0x00, 0x00});
        }
    }
    Bytes build(int rounds) {
        const int ports[2] = {3, 18};
        file.header(START, 0).reset(0);
        for (int which = 0; which < 2; which++) {
            open(ports[which], 0);
            send(true, ports[which], {0xB0, 0x14});
            send(false, ports[which], concat({{0xB0, 0x15}, u2(256), u2(256)}));
            send(true, ports[which], concat({{0xA0}, u2(256)}));
        }
        for (int n = 1; n <= rounds; n++) {
            for (int which = 0; which < 2; which++)
                round(which, ports[which], n);
        }
        for (int port : ports)
            open(port, 3);
        return file.bytes;
    }
};

// Every later file of a set begins in the middle of the connection, with both ports open
// and data flowing; replayed alone, each one reports no error, as the session did not.
TEST(Rotation, EveryFileOfTheSetReplaysAloneWithoutErrors) {
    TempDir dir;
    writeBytes(dir.path("session.cap"), CleanSession().build(200));
    RunResult whole = runQvtrace({"-p", "s", "-i", "session.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(whole.out, START_LINE + "Connection Reset\n");
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.status, 0);

    RunResult recorded =
        runQvtrace({"-o", "cap", "-s", "4,4", "-i", "session.cap"}, "", 20000, dir.dir);
    EXPECT_EQ(recorded.out, "");
    EXPECT_EQ(recorded.err, "");
    EXPECT_EQ(recorded.status, 0);

    RunResult first = runQvtrace({"-p", "s", "-i", "cap00"}, "", 20000, dir.dir);
    EXPECT_EQ(dropLines(first.out, 1),
              VERSION_LINE + "Connection Reset\n" + START_LINE + "Connection Reset\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    for (const char *name : {"cap01", "cap02", "cap03"}) {
        std::vector<CaptureRecord> records = parseCapture(readBytes(dir.path(name)));
        ASSERT_GT(records.size(), 40u) << name;
        EXPECT_EQ(records[0].code, 0x4B) << name;
        EXPECT_TRUE(recordsWithCode(records, {0xE7}).empty()) << name << ": no reset marker";
        RunResult alone = runQvtrace({"-p", "s", "-i", name}, "", 20000, dir.dir);
        EXPECT_EQ(alone.out, START_LINE) << name;
        EXPECT_EQ(alone.err, "") << name;
        EXPECT_EQ(alone.status, 0) << name;
    }
}

}  // namespace
