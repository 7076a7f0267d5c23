// The signals as a user sends them to the running program: SIGTRAP and SIGABRT switch
// data collection on and off without ending it, and a termination signal that the
// program inherited as ignored stays ignored while the others still stop it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/steps.h"
#include "support/waits.h"

namespace {

Bytes status(uint32_t clock, const std::string &text) {
    return CaptureBuilder().message(0xE2, clock, text).bytes;
}

// Starts build/qvtrace with TZ=UTC, its standard output and error in the files "stdout"
// and "stderr" of `dir`, the signals at their defaults and, when `holdSummary`, SIGUSR1
// blocked in the mask it inherits. posix_spawn returns as soon as the program has been
// executed, so a signal sent right after it comes while the program loads and starts.
pid_t spawnQvtrace(const TempDir &dir, const std::vector<std::string> &args, bool holdSummary) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir.path("stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.path("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGTRAP, SIGABRT, SIGUSR1})
        sigaddset(&defaults, s);
    sigemptyset(&mask);
    if (holdSummary)
        sigaddset(&mask, SIGUSR1);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char *> argv = {const_cast<char *>("qvtrace")};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char zone[] = "TZ=UTC";
    char *environment[] = {zone, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, QVTRACE_PATH, &actions, &attributes, argv.data(), environment) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the process ignores `signal`, as its status in /proc shows.
bool ignores(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// The summary of a run that has seen nothing yet.
const char *const EMPTY_SUMMARY =
    "Summary\n"
    "  first packet                 -\n"
    "  last packet                  -\n"
    "  connections                           0\n"
    "  data packets                          0\n"
    "  window packets                        0\n"
    "  command packets                       0\n"
    "  event packets                         0\n"
    "  special packets                       0\n"
    "  fast-mode chunks                      0\n"
    "  decode errors                         0\n"
    "                                   client     server\n"
    "  Quorvane bytes                        0          0\n"
    "  data bytes                            0          0\n"
    "  data window violations                0\n"
    "  window sequence violations            0\n"
    "  references to closed ports            0\n"
    "  port numbers out of range             0\n"
    "  status messages                       0\n"
    "  error messages                        0\n";

}  // namespace

TEST(LifecycleScenario, SummarySignalAtTheStartNeverEndsTheRun) {
    // SIGUSR1 as early as it can come: right after the program was executed, held in the
    // mask it inherits; or while the program waits to open its capture file, a FIFO that
    // nobody reads yet, once it has begun to run (it ignores SIGPIPE first thing). The
    // summary is printed once the run has begun, once, and the run goes on.
    static const struct {
        const char *name;
        bool toFifo;  // -o FIFO: no print stream, the summary goes to standard error
    } cases[] = {
        {"asked for as the program is executed", false},
        {"asked for while the capture file opens", true},
    };
    for (const auto &c : cases) {
        for (int run = 0; run < 50; run++) {
            TempDir dir;
            writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).bytes);
            std::vector<std::string> args = {"-I", dir.path("in.cap")};
            int reader = -1;
            if (c.toFifo) {
                ASSERT_EQ(mkfifo(dir.path("out.cap").c_str(), 0600), 0);
                args.insert(args.end(), {"-o", dir.path("out.cap")});
            }
            pid_t pid = spawnQvtrace(dir, args, !c.toFifo);
            ASSERT_GT(pid, 0);
            if (c.toFifo) {
                for (int64_t end = nowMs() + 5000; !ignores(pid, SIGPIPE) && nowMs() < end;)
                    usleep(100);
                EXPECT_TRUE(ignores(pid, SIGPIPE)) << c.name << ", run " << run;
            }
            kill(pid, SIGUSR1);
            if (c.toFifo)
                reader = open(dir.path("out.cap").c_str(), O_RDONLY | O_NONBLOCK);
            std::string shown = dir.path(c.toFifo ? "stderr" : "stdout");
            bool summary = false;
            for (int64_t end = nowMs() + 5000; !summary && nowMs() < end; usleep(1000))
                summary = readFile(shown).find(EMPTY_SUMMARY) != std::string::npos;
            kill(pid, SIGINT);
            int exit = waitExit(pid, 5000);
            if (reader >= 0)
                close(reader);
            ASSERT_NE(exit, 128 + SIGUSR1) << c.name << ", run " << run;
            ASSERT_EQ(exit, 0) << c.name << ", run " << run;
            std::string out = readFile(dir.path("stdout")), err = readFile(dir.path("stderr"));
            ASSERT_TRUE(summary) << c.name << ", run " << run << ": " << out << err;
            if (c.toFifo) {
                ASSERT_EQ(err, EMPTY_SUMMARY) << c.name << ", run " << run;
                ASSERT_EQ(out, "") << c.name << ", run " << run;
            } else {
                // Mostly the signal is there before the header is read; a test process
                // that is slow to send it may find the header printed already.
                std::string early = EMPTY_SUMMARY + START_LINE + "Exited on interrupt: 2\n";
                std::string late = START_LINE + EMPTY_SUMMARY + "Exited on interrupt: 2\n";
                ASSERT_TRUE(out == early || out == late)
                    << c.name << ", run " << run << ": " << out;
                ASSERT_EQ(err, "") << c.name << ", run " << run;
            }
        }
    }
}

TEST(LifecycleScenario, TrapAndAbortSwitchCollectionWhileFollowing) {
    // Replayed messages pass the filters, so they show whether collection is on. Each
    // switch shows as a status line; the -q at the start shows none.
    TempDir dir;
    std::string input = dir.path("in.cap");
    writeBytes(input, concat({CaptureBuilder().header(START, 0).bytes, status(100, "one")}));
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-q", "-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(p.waitForOutput(START_LINE, 5000)) << p.outSoFar();
    pause(300);  // "one" was read with the header and passed over
    EXPECT_EQ(p.outSoFar(), START_LINE);

    p.signal(SIGTRAP);
    ASSERT_TRUE(p.waitForOutput("Data collection started\n", 5000)) << p.outSoFar();
    append(input, status(200, "two"));
    ASSERT_TRUE(p.waitForOutput("two\n", 5000)) << p.outSoFar();

    p.signal(SIGABRT);
    ASSERT_TRUE(p.waitForOutput("Data collection stopped\n", 5000)) << p.outSoFar();
    append(input, status(300, "three"));
    // "three" is read while collection is off, and would be printed by now if it were on.
    ASSERT_TRUE(waitUntil([&] { return readToTheEnd(p.pid, input); }))
        << "\"three\" was never read";
    pause(200);
    EXPECT_TRUE(p.running()) << "SIGABRT ended the program";
    EXPECT_EQ(p.outSoFar(), START_LINE + "Data collection started\ntwo\nData collection stopped\n");

    p.signal(SIGTRAP);
    pause(200);
    append(input, status(400, "four"));
    ASSERT_TRUE(p.waitForOutput("four\n", 5000)) << p.outSoFar();

    p.signal(SIGINT);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.out, START_LINE +
                         "Data collection started\ntwo\nData collection stopped\n"
                         "Data collection started\nfour\nExited on interrupt: 2\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(LifecycleScenario, TerminationSignalInheritedAsIgnoredStaysIgnored) {
    static const struct {
        const char *name;
        const char *ignored;  // as the shell's trap names it
        int ignoredSignal;
        int stopSignal;
        const char *line;
    } cases[] = {
        {.name = "SIGINT ignored, SIGTERM stops",
         .ignored = "INT",
         .ignoredSignal = SIGINT,
         .stopSignal = SIGTERM,
         .line = "Exited on interrupt: 15\n"},
        {.name = "SIGTERM ignored, SIGHUP stops",
         .ignored = "TERM",
         .ignoredSignal = SIGTERM,
         .stopSignal = SIGHUP,
         .line = "Exited on interrupt: 1\n"},
        {.name = "SIGHUP ignored, SIGINT stops",
         .ignored = "HUP",
         .ignoredSignal = SIGHUP,
         .stopSignal = SIGINT,
         .line = "Exited on interrupt: 2\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"),
                   concat({CaptureBuilder().header(START, 0).bytes, status(5, "first")}));
        // The shell ignores the signal and then becomes the program, which inherits that.
        std::string script = std::string("trap '' ") + c.ignored + "; exec \"$0\" \"$@\"";
        Process p;
        p.start("/bin/sh", "sh", {"-c", script, QVTRACE_PATH, "-I", "in.cap"}, dir.dir);
        ASSERT_TRUE(p.waitForOutput("first\n", 5000)) << c.name << ": " << p.outSoFar();
        pause(150);  // in the poll at the end of the file
        p.signal(c.ignoredSignal);
        pause(300);
        EXPECT_TRUE(p.running()) << c.name;
        EXPECT_EQ(p.outSoFar(), START_LINE + "first\n") << c.name;
        p.signal(c.stopSignal);
        RunResult r = p.wait(5000);
        EXPECT_EQ(r.out, START_LINE + "first\n" + c.line) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

TEST(LifecycleScenario, CaptureFileThatCannotTakeItsLastBytesEndsWithStatus1) {
    // The file may grow to 512 bytes: the opening and the copied header fit, the long
    // status record still waits in the stream's buffer when the replay ends.
    static const struct {
        const char *name;
        int textLength;
        const char *err;
        int status;
    } cases[] = {
        {"last record fits", 100, "", 0},
        {"last record beyond the limit", 1000, ": Error writing output file - File too large\n", 1},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), concat({CaptureBuilder().header(START, 0).bytes,
                                               status(5, std::string(c.textLength, 'x'))}));
        const char *script = "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$@\"";
        Process p;
        p.start("/bin/sh", "sh", {"-c", script, QVTRACE_PATH, "-i", "in.cap", "-o", "out.cap"},
                dir.dir);
        RunResult r = p.wait(10000);
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, *c.err != '\0' ? QVTRACE_PATH + std::string(c.err) : "") << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(readBytes(dir.path("out.cap")).size() == 512, c.status == 1) << c.name;
        if (c.status == 0) {
            std::vector<CaptureRecord> records = parseCapture(readBytes(dir.path("out.cap")));
            ASSERT_FALSE(records.empty()) << c.name;
            EXPECT_EQ(records.back().payload, textBytes(std::string(c.textLength, 'x'))) << c.name;
        }
    }
}

TEST(LifecycleScenario, FinalStatusOfAReplayCountsFromTheFileOrigin) {
    // The capture file started 100 s ago; the clock of the stop message counts from then.
    TempDir dir;
    uint32_t origin = static_cast<uint32_t>(time(nullptr)) - 100;
    writeBytes(dir.path("in.cap"),
               concat({CaptureBuilder().header(origin, 0).bytes, status(5, "first")}));
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-t", "r", "-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(p.waitForOutput("first\n", 5000)) << p.outSoFar();
    pause(150);
    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.status, 0);
    const std::string tail = " Exited on interrupt: 15\n";
    ASSERT_GT(r.out.size(), tail.size());
    ASSERT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    size_t lineStart = r.out.rfind('\n', r.out.size() - tail.size()) + 1;
    double seconds = atof(r.out.substr(lineStart).c_str());
    EXPECT_GE(seconds, 100.0) << r.out;
    EXPECT_LT(seconds, 130.0) << r.out;
}

TEST(LifecycleScenario, CollectionSwitchesAreRecordedWhereTheGapIs) {
    // Started with collection off, which writes nothing; the packets in between show
    // where collection was on: only the one read between the two switches is recorded.
    TempDir dir;
    std::string input = dir.path("in.cap");
    writeBytes(input, CaptureBuilder().header(START, 0).data(true, 10, hexBytes("00 61")).bytes);
    Process p;
    p.start(QVTRACE_PATH, "qvtrace", {"-q", "-v", "-o", "out.cap", "-I", "in.cap"}, dir.dir);
    ASSERT_TRUE(waitUntil([&] { return readToTheEnd(p.pid, input); }));
    p.signal(SIGTRAP);
    ASSERT_TRUE(p.running());
    append(input, CaptureBuilder().data(true, 20, hexBytes("00 62")).bytes);
    ASSERT_TRUE(waitUntil([&] { return readToTheEnd(p.pid, input); }));
    pause(200);
    p.signal(SIGABRT);
    pause(200);
    append(input, CaptureBuilder().data(true, 30, hexBytes("00 63")).bytes);
    ASSERT_TRUE(waitUntil([&] { return readToTheEnd(p.pid, input); }));
    pause(200);
    p.signal(SIGINT);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<CaptureRecord> records = parseCapture(readBytes(dir.path("out.cap")));
    ASSERT_EQ(records.size(), 8u) << describeRecords(records);
    // The opening records and the copied header, then the run's own records.
    std::string shape;
    for (size_t i = 4; i < records.size(); i++) {
        const CaptureRecord &record = records[i];
        bool text = record.code == 0xE2;
        shape += std::to_string(record.code) + ":" +
                 (text ? std::string(record.payload.begin(), record.payload.end())
                       : hexOf(record.payload)) +
                 ";";
    }
    EXPECT_EQ(shape,
              "226:Data collection started;232:00 62;226:Data collection stopped;"
              "226:Exited on interrupt: 2;");
}
