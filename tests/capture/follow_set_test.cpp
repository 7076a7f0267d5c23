// Follow mode (-I) over a rotated set of capture files: the follower goes on with the
// next file of the set when the writer does, round the set as the writer goes round it,
// and a file that is not of the run, or not of a set, is not taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/harness.h"
#include "support/steps.h"
#include "support/waits.h"

namespace {

// Waits until the follower has gone to sleep `count` more times than `since`: it has come
// to the end of its file and looked for more at least count - 1 times.
bool sleptSince(Process &p, long since, int count) {
    return waitUntil([&] { return sleepsSoFar(p.pid) >= since + count; }, 5000);
}

// A file of a set as the writer begins it: a header of `start`, then status messages.
Bytes setFile(uint32_t start, const std::vector<std::string> &texts) {
    CaptureBuilder file;
    file.header(start, 0);
    uint32_t clock = 10;
    for (const std::string &text : texts)
        file.message(0xE2, clock++, text);
    return file.bytes;
}

Bytes messages(const std::vector<std::string> &texts) {
    CaptureBuilder records;
    for (const std::string &text : texts)
        records.message(0xE2, 50, text);
    return records.bytes;
}

std::string moved(const std::string &name) {
    return "Following " + name + "\n" + START_LINE;
}

// One step of a simulated writer: file `name` begun anew (created, or emptied and
// refilled as a rotation does) or appended to; then the follower shows `shown`.
struct SetStep {
    std::string name;
    bool append;
    Bytes bytes;
    std::string shown;
    bool afterPolls = false;  // the follower looks at what is there a few times first
};

// Bytes `from` to `to` of a header of START.
Bytes headerPart(size_t from, size_t to) {
    Bytes header = setFile(START, {});
    return Bytes(header.begin() + static_cast<long>(from), header.begin() + static_cast<long>(to));
}

}  // namespace

// The follower starts on X00 after the first step; each later step is taken once the
// follower has shown what the one before it brought.
TEST(FollowSet, SimulatedWriterIsFollowedFromFileToFile) {
    static const struct {
        const char *name;
        std::vector<SetStep> steps;
    } cases[] = {
        {"size rotation goes round to 01, past an older 00 and another run's 03",
         {{"X00", false, setFile(START, {"in 00"}), START_LINE + "in 00\n"},
          {"X01", false, setFile(START, {"in 01"}), moved("X01") + "in 01\n"},
          {"X02", false, setFile(START, {"in 02", "more in 02"}),
           moved("X02") + "in 02\nmore in 02\n"},
          {"X03", false, setFile(START + 60, {"another run"}), ""},
          {"X01", false, setFile(START, {"01 again"}), moved("X01") + "01 again\n"},
          {"X01", true, messages({"appended to 01"}), "appended to 01\n"}}},
        {"time rotation goes round to 00, then on to 01",
         {{"X00", false, setFile(START, {"in 00"}), START_LINE + "in 00\n"},
          {"X01", false, setFile(START, {"in 01"}), moved("X01") + "in 01\n"},
          {"X02", false, setFile(START, {"in 02"}), moved("X02") + "in 02\n"},
          {"X00", false, setFile(START, {"00 again"}), moved("X00") + "00 again\n"},
          {"X01", false, setFile(START, {"01 again"}), moved("X01") + "01 again\n"},
          {"X02", false, setFile(START, {"02 again"}), moved("X02") + "02 again\n"}}},
        {"a file of another run is not followed; the run's own is",
         {{"X00", false, setFile(START, {"in 00"}), START_LINE + "in 00\n"},
          {"X01", false, setFile(START + 60, {"another run"}), ""},
          {"X00", true, messages({"still in 00"}), "still in 00\n", true},
          {"X01", false, setFile(START, {"in 01"}), moved("X01") + "in 01\n"}}},
        {"a next file that holds part of its header is waited for",
         {{"X00", false, setFile(START, {"in 00"}), START_LINE + "in 00\n"},
          {"X01", false, headerPart(0, 10), ""},
          {"X00", true, messages({"still in 00"}), "still in 00\n", true},
          {"X01", true, concat({headerPart(10, 24), messages({"in 01"})}),
           moved("X01") + "in 01\n"}}},
        {"the index goes from two digits to three",
         {{"X98", false, setFile(START, {"in 98"}), START_LINE + "in 98\n"},
          {"X99", false, setFile(START, {"in 99"}), moved("X99") + "in 99\n"},
          {"X100", false, setFile(START, {"in 100"}), moved("X100") + "in 100\n"},
          {"X101", false, setFile(START, {"in 101"}), moved("X101") + "in 101\n"}}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        Process p;
        std::string expected;
        long sleeps = 0;
        for (const SetStep &step : c.steps) {
            if (step.afterPolls) {
                ASSERT_TRUE(sleptSince(p, sleeps, 3)) << c.name;
            }
            if (step.append) {
                append(dir.path(step.name), step.bytes);
            } else {
                writeBytes(dir.path(step.name), step.bytes);
            }
            if (p.pid < 0)
                p.start(QVTRACE_PATH, "qvtrace", {"-I", step.name}, dir.dir);
            expected += step.shown;
            ASSERT_TRUE(p.waitForOutput(expected, 5000))
                << c.name << ", " << step.name << ": " << p.outSoFar() << p.errSoFar();
            sleeps = sleepsSoFar(p.pid);
        }
        expectCleanStop(p, expected, c.name);
    }
}

// The writer finishes a file before it begins the next one; a follower that finds the
// next file while the last records of the old one are still unread takes them first.
TEST(FollowSet, LastRecordsOfAFileAreReadBeforeTheMove) {
    TempDir dir;
    writeBytes(dir.path("X00"), setFile(START, {"first of 00"}));
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-I", "X00"}, dir.dir);
    std::string expected = START_LINE + "first of 00\n";
    ASSERT_TRUE(p.waitForOutput(expected, 5000)) << p.outSoFar();
    for (int i = 1; i <= 5; i++) {
        char old[8], next[8];
        snprintf(old, sizeof old, "%02d", i - 1);
        snprintf(next, sizeof next, "%02d", i);
        // Both in the same wait of the follower's.
        ASSERT_TRUE(waitUntil([&] { return idleInWait(p.pid); }, 5000));
        append(dir.path(std::string("X") + old), messages({std::string("last of ") + old}));
        writeBytes(dir.path(std::string("X") + next),
                   setFile(START, {std::string("first of ") + next}));
        expected += std::string("last of ") + old + "\n" + moved(std::string("X") + next) +
                    "first of " + next + "\n";
        ASSERT_TRUE(p.waitForOutput(expected, 5000)) << p.outSoFar() << p.errSoFar();
    }
    expectCleanStop(p, expected);
}

// The files of a set continue one run: packet numbers and relative times go on as in a
// replay of the files one after the other, and so does a copy into a capture file; only
// the offsets start again in each file.
TEST(FollowSet, NextFileContinuesTheRun) {
    TempDir dir;
    Bytes first = CaptureBuilder()
                      .header(START, 0)
                      .reset(0)
                      .data(true, 100, hexBytes("13 41 42"))
                      .data(false, 1200, hexBytes("03 43"))
                      .bytes;
    Bytes second = CaptureBuilder()
                       .header(START, 0)
                       .data(true, 2500, hexBytes("13 44 45"))
                       .message(0xE2, 2600, "in 01")
                       .bytes;
    writeBytes(dir.path("X00"), first);
    writeBytes(dir.path("X01"), second);
    writeBytes(dir.path("joined.cap"), concat({first, second}));
    RunResult joined = runQvtrace({"-v", "-n", "-t", "r", "-i", "joined.cap"}, "", 20000, dir.dir);
    ASSERT_EQ(joined.status, 0) << joined.err;

    Process p;
    p.start(QVTRACE_PATH, "qvtrace",
            {"-v", "-n", "-t", "r", "-B", "-c", "-I", "X00", "-o", "out.cap"}, dir.dir);
    // After the version line of out.cap, whose time is that of the run:
    const std::string lines =
        "<0>    0.000 [0] " + START_LINE + "<24>    0.000 [0] Connection Reset\n" +
        "<36>    0.100 [0] Client(3) WRITE data count=2     TIN=2      txBytes=2   \n" +
        "<46>    1.200 [1] Server(3) READ  data count=1     RIN=1      rxAvail=-1  \n" +
        "<48>    1.200 [2] Following X01\n" + "<0>    1.200 [2] " + START_LINE +
        "<31>    2.500 [2] Client(3) WRITE data count=2     TIN=4      txBytes=4   \n" +
        "<34>    2.600 [3] in 01\n";
    ASSERT_TRUE(waitUntil([&] { return dropLines(p.outSoFar(), 1) == lines; }, 5000))
        << p.outSoFar() << p.errSoFar();
    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    EXPECT_NE(r.out.substr(0, r.out.find('\n') + 1).find("] " + VERSION_LINE), std::string::npos)
        << r.out;
    EXPECT_EQ(dropLines(r.out, 1).substr(0, lines.size()), lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // Without the offsets and the line of the move, the replay of the joined files.
    std::string shown;
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at) + 1;
        std::string line = lines.substr(at, end - at);
        at = end;
        if (line.find("Following") == std::string::npos)
            shown += line.substr(line.find("> ") + 2);
    }
    EXPECT_EQ(joined.out.substr(0, shown.size()), shown);
    EXPECT_EQ(joined.out.find("Following"), std::string::npos);

    // The copy holds every data record once, in order, and the status of the move.
    std::vector<CaptureRecord> copied = parseCapture(readBytes(dir.path("out.cap")));
    std::vector<CaptureRecord> data = recordsWithCode(copied, {0xE8, 0xE9});
    expectRecords({{0xE8, 100, hexBytes("13 41 42")},
                   {0xE9, 1200, hexBytes("03 43")},
                   {0xE8, 2500, hexBytes("13 44 45")}},
                  data, "data records of the copy");
    std::vector<CaptureRecord> status = recordsWithCode(copied, {0xE2});
    bool movedAt1200 = false;
    for (const CaptureRecord &s : status)
        movedAt1200 |= s.clock == 1200 && s.payload == textBytes("Following X01");
    EXPECT_TRUE(movedAt1200) << describeRecords(status);
}

// A name that does not end in two digits, or a file of a set that no next file follows,
// is followed alone, exactly as before: a file beside it that would pass for the next one
// of a set is not looked at.
TEST(FollowSet, FileOfNoSetIsFollowedAlone) {
    static const struct {
        const char *name;
        const char *beside;  // a later file of the same start time, or ""
    } cases[] = {
        {"in.cap", "in.cap01"},
        {"in5", "in6"},
        {"in00", ""},
        {"in-00.x", "in-01.x"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path(c.name), setFile(START, {"first"}));
        if (*c.beside != '\0')
            writeBytes(dir.path(c.beside), setFile(START, {"beside"}));
        Process p;
        p.start(QVTRACE_PATH, "qvtrace", {"-I", c.name}, dir.dir);
        ASSERT_TRUE(p.waitForOutput("first\n", 5000)) << c.name;
        ASSERT_TRUE(sleptSince(p, sleepsSoFar(p.pid), 3)) << c.name;
        append(dir.path(c.name), messages({"appended"}));
        ASSERT_TRUE(p.waitForOutput("appended\n", 5000)) << c.name << ": " << p.outSoFar();
        expectCleanStop(p, START_LINE + "first\nappended\n", c.name);
    }
}

namespace {

// Data packet number n of the writer's input: 300 bytes of n for port 3, a data record
// of 310 bytes in each file the writer writes.
Bytes numberedRecord(int n) {
    return CaptureBuilder()
        .data(true, static_cast<uint32_t>(n * 10),
              longDataPacket(3, 300, static_cast<unsigned char>(n)))
        .bytes;
}

std::string numberedLine(int n) {
    char line[100];
    snprintf(line, sizeof line, "[%d] Client(3) WRITE data count=300   TIN=%-6d txBytes=%-4d\n",
             n - 1, n * 300, n * 300);
    return line;
}

}  // namespace

// The program itself as the writer: it follows its input and records it into a set of
// four files of 1 KiB (file 00 takes packets 1 to 3, every later file four, and after
// file 03 the writer goes round to 01). The input grows a packet at a time, each once the
// follower has shown the one before, so the writer never laps the follower.
TEST(FollowSet, WriterProcessIsFollowedRoundItsSet) {
    TempDir dir;
    writeBytes(dir.path("in.cap"),
               concat({CaptureBuilder().header(START, 0).reset(0).bytes, numberedRecord(1),
                       numberedRecord(2), numberedRecord(3)}));
    Process writer;
    writer.start(QVTRACE_PATH, "qvtrace", {"-v", "-I", "in.cap", "-o", "X", "-s", "4,1"}, dir.dir);
    // The writer has recorded its input so far and waits for more.
    ASSERT_TRUE(waitUntil(
        [&] { return idleInWait(writer.pid) && readBytes(dir.path("X00")).size() > 24 * 2; },
        5000));
    Process follower;
    follower.start(QVTRACE_PATH, "qvtrace", {"-v", "-n", "-I", "X00"}, dir.dir);

    // After the line of the writer's own header, whose time is that of its run:
    std::string expected = "[0] " + VERSION_LINE + "[0] Connection Reset\n[0] " + START_LINE +
                           "[0] Connection Reset\n";
    const int last = 20;
    for (int n = 1; n <= last; n++) {
        if (n > 3)
            append(dir.path("in.cap"), numberedRecord(n));
        if (n > 3 && (n - 4) % 4 == 0) {
            int index = (n - 4) / 4 % 3 + 1;
            char name[8];
            snprintf(name, sizeof name, "X%02d", index);
            expected += "[" + std::to_string(n - 1) + "] Following " + name + "\n[" +
                        std::to_string(n - 1) + "] " + START_LINE;
        }
        expected += numberedLine(n);
        if (n < 3)
            continue;  // file 00 holds packets 1 to 3 from the start
        ASSERT_TRUE(waitUntil([&] { return dropLines(follower.outSoFar(), 1) == expected; }, 5000))
            << "packet " << n << ":\n"
            << follower.outSoFar() << follower.errSoFar();
    }
    follower.signal(SIGTERM);
    RunResult r = follower.wait(5000);
    EXPECT_EQ(r.out.rfind("[0] Valid File Header - ", 0), 0u) << r.out;
    EXPECT_EQ(dropLines(r.out, 1),
              expected + "[" + std::to_string(last) + "] Exited on interrupt: 15\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Following X01", r.out.find("Following X03")), std::string::npos)
        << "the set was followed round";
    writer.signal(SIGTERM);
    RunResult w = writer.wait(5000);
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(w.status, 0);
}

namespace {

// Gives the file at `path` the modification time `time`.
void setModified(const std::string &path, const struct timespec &time) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

// File 00 of the run, as old as the file in hand (a fast writer makes them in one tick of
// the clock), may be of the round before: it is taken once it has been written after.
TEST(FollowSet, FileGoneRoundToIsTakenOnlyWhenLater) {
    TempDir dir;
    const struct timespec written = {1700000000, 0};
    writeBytes(dir.path("X00"), setFile(START, {"in 00"}));
    writeBytes(dir.path("X01"), setFile(START, {"in 01"}));
    setModified(dir.path("X00"), written);
    setModified(dir.path("X01"), written);
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-I", "X01"}, dir.dir);
    std::string expected = START_LINE + "in 01\n";
    ASSERT_TRUE(p.waitForOutput(expected, 5000)) << p.outSoFar();
    ASSERT_TRUE(sleptSince(p, sleepsSoFar(p.pid), 3));
    // Still in file 01: its time is that of its last write.
    append(dir.path("X01"), messages({"appended to 01"}));
    setModified(dir.path("X01"), written);
    expected += "appended to 01\n";
    ASSERT_TRUE(p.waitForOutput(expected, 5000)) << p.outSoFar();
    ASSERT_TRUE(sleptSince(p, sleepsSoFar(p.pid), 3));
    setModified(dir.path("X00"), {written.tv_sec, 1});
    expected += moved("X00") + "in 00\n";
    ASSERT_TRUE(p.waitForOutput(expected, 5000)) << p.outSoFar();
    expectCleanStop(p, expected);
}
