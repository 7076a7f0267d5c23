// The start of a capture run, on real files and sockets of 127.0.0.1: a run that cannot
// start leaves the capture files alone, a successful one records and prints as always,
// the listen port can be taken again at once, and a stop during the name lookup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture_records.h"
#include "support/relay.h"
#include "support/steps.h"
#include "support/waits.h"
#include "tools/loopback.h"

namespace {

// The status messages of a successful run of one connection that closes cleanly, in the
// order they are recorded and printed (the daemon's port masked as P).
const std::vector<std::string> RUN_STATUSES = {
    "Created by qvtrace $Revision: 1.22 $ $Date: 2001/10/31 14:04:54 $",
    "Resolved hostname: 127.0.0.1",
    "Accepted client connection",
    "Client address 127.0.0.1 port P",
    "Connected to Server",
    "Client shutdown received",
    "Server shutdown sent",
    "Server shutdown received",
    "Client shutdown sent",
    "Connection closed",
    "Exit after one connection",
};

std::string recordText(const CaptureRecord &record) {
    return std::string(record.payload.begin(), record.payload.end());
}

TEST(RelayStart, RunThatCannotStartLeavesTheCaptureFilesAlone) {
    static const struct {
        const char *name;
        bool resolves;  // the server name resolves; else it is a typo
        std::vector<std::string> output;
        std::vector<std::string> files;  // present before the run, holding "old"
        const char *printed;             // %d: the listen port
    } cases[] = {
        {.name = "-o, name not found",
         .resolves = false,
         .output = {"-o", "cap"},
         .files = {"cap"},
         .printed = "=== ERROR === Server Name (ts1-typo.invalid) not found - "},
        {.name = "-a, name not found",
         .resolves = false,
         .output = {"-a", "cap"},
         .files = {"cap"},
         .printed = "=== ERROR === Server Name (ts1-typo.invalid) not found - "},
        {.name = "-o, listen port in use",
         .resolves = true,
         .output = {"-o", "cap"},
         .files = {"cap"},
         .printed = "Resolved hostname: 127.0.0.1\n"
                    "=== ERROR === Could not bind to socket %d - Address already in use\n"},
        {.name = "-a, listen port in use",
         .resolves = true,
         .output = {"-a", "cap"},
         .files = {"cap"},
         .printed = "Resolved hostname: 127.0.0.1\n"
                    "=== ERROR === Could not bind to socket %d - Address already in use\n"},
        {.name = "-o -s, listen port in use",
         .resolves = true,
         .output = {"-o", "cap", "-s", "3,1"},
         .files = {"cap00", "cap01", "cap02"},
         .printed = "Resolved hostname: 127.0.0.1\n"
                    "=== ERROR === Could not bind to socket %d - Address already in use\n"},
        {.name = "-o -s, name not found",
         .resolves = false,
         .output = {"-o", "cap", "-s", "2,1"},
         .files = {"cap00", "cap01"},
         .printed = "=== ERROR === Server Name (ts1-typo.invalid) not found - "},
        {.name = "-w -o, name not found",
         .resolves = false,
         .output = {"-w", "raw", "-o", "cap"},
         .files = {"cap", "raw"},
         .printed = "=== ERROR === Server Name (ts1-typo.invalid) not found - "},
        {.name = "-r -w, listen port in use",
         .resolves = true,
         .output = {"-r", "raw", "-w", "+other"},
         .files = {"raw", "other"},
         .printed = "Resolved hostname: 127.0.0.1\n"
                    "=== ERROR === Could not bind to socket %d - Address already in use\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        for (const std::string &file : c.files)
            writeFile(dir.path(file), "old");
        int listenPort = 0;
        int taken = listenLoopback(&listenPort);
        ASSERT_GE(taken, 0);
        if (!c.resolves) {
            close(taken);
            taken = -1;
        }
        std::vector<std::string> args = {"-1", "-c", "-p", "s", "-l", std::to_string(listenPort)};
        for (const std::string &output : c.output)
            args.push_back(isalpha(output[0]) ? dir.path(output)
                           : output[0] == '+' ? "+" + dir.path(output.substr(1))
                                              : output);
        args.push_back(c.resolves ? "127.0.0.1" : "ts1-typo.invalid");
        RunResult r = runQvtrace(args, "", 20000);
        EXPECT_EQ(r.status, 1) << c.name;
        char printed[200];
        snprintf(printed, sizeof printed, c.printed, listenPort);
        EXPECT_EQ(r.out.substr(0, strlen(printed)), printed) << c.name;
        for (const std::string &file : c.files)
            EXPECT_EQ(readFile(dir.path(file)), "old") << c.name << ": " << file;
        EXPECT_FALSE(fileExists(dir.path("cap")) && c.files[0] != "cap") << c.name;
        if (taken >= 0)
            close(taken);
    }
}

TEST(RelayStart, SuccessfulRunRecordsAndPrintsInTheSameOrder) {
    // The lookup's status is held back until the capture file is open, so the file
    // still begins with its header, the version status and the reset marker, and the
    // print stream with the version status.
    TempDir dir;
    std::string cap = dir.path("cap");
    RunResult r =
        relayOnce({"-c", "-v", "-p", "s", "-o", cap}, "expect 00 61\nexpectclose\nshutdown\n",
                  "send 00 61\nshutdown\nexpectclose\n");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> &statuses = RUN_STATUSES;
    std::string printed;
    for (const std::string &status : statuses)
        printed += status + "\n";
    EXPECT_EQ(maskClientPort(r.out), printed);

    std::vector<CaptureRecord> records = parseCapture(readBytes(cap));
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records[0].code, 0x4B);
    EXPECT_EQ(records[1].code, 0xE2);
    EXPECT_EQ(recordText(records[1]), statuses[0]);
    EXPECT_EQ(records[2].code, 0xE7) << describeRecords(records);
    std::vector<std::string> recorded;
    for (const CaptureRecord &record : recordsWithCode(records, {0xE2}))
        recorded.push_back(maskClientPort(recordText(record)));
    EXPECT_EQ(recorded, statuses);
    EXPECT_EQ(recordText(records[3]), "Resolved hostname: 127.0.0.1") << describeRecords(records);
    EXPECT_LE(records[3].clock, records[4].clock) << describeRecords(records);
}

// All that a writer puts into the FIFO at `path` until it closes it; opens it for reading,
// which lets the writer's opening go on. Stops after timeoutMs.
Bytes readFifo(const std::string &path, int timeoutMs) {
    Bytes bytes;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return bytes;
    bool opened = false;  // the writer has opened its end
    for (int64_t end = nowMs() + timeoutMs; nowMs() <= end;) {
        pollfd ready = {fd, POLLIN, 0};
        poll(&ready, 1, 20);
        unsigned char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.insert(bytes.end(), chunk, chunk + n);
            opened = true;
        } else if (n == 0 && opened) {
            break;
        }
    }
    close(fd);
    return bytes;
}

TEST(RelayStart, HeldBackLookupStatusTakesNoClockBeforeTheRecordsInFrontOfIt) {
    // The capture file is a FIFO that nobody reads yet, so the opening that follows the
    // lookup waits and its records get a later clock than the lookup. Every record, and
    // every printed line, is then in time order all the same.
    TempDir dir;
    std::string cap = dir.path("cap");
    ASSERT_EQ(mkfifo(cap.c_str(), 0600), 0);
    PeerRelay relay;
    ASSERT_TRUE(relay.startServer("expect 00 61\nexpectclose\nshutdown\n"));
    relay.startRelay({"-1", "-c", "-v", "-p", "s", "-t", "r", "-o", cap});
    ASSERT_TRUE(waitUntil([&] { return listeningOn(relay.listenPort); })) << relay.qv.errSoFar();
    // The lookup is over: the opening comes this much later. The pause makes the gap
    // between the clocks that the test looks at; it waits for nothing.
    pause(30);
    relay.startClient("send 00 61\nshutdown\nexpectclose\n");
    Bytes recordedBytes = readFifo(cap, 10000);
    relay.finish(10000);
    const RunResult &r = relay.qvResult;
    EXPECT_EQ(relay.clientResult.status, 0) << relay.clientResult.err;
    EXPECT_EQ(relay.serverResult.status, 0) << relay.serverResult.err;
    EXPECT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> &statuses = RUN_STATUSES;
    std::vector<CaptureRecord> records = parseCapture(recordedBytes);
    ASSERT_GE(records.size(), 4u) << describeRecords(records);
    EXPECT_EQ(records[2].code, 0xE7) << describeRecords(records);
    std::vector<std::string> recorded;
    uint32_t last = 0;
    for (const CaptureRecord &record : records) {
        if (record.code == 0x4B)
            continue;  // a header holds the start time, not a clock
        EXPECT_GE(record.clock, last) << describeRecords(records);
        last = record.clock;
        if (record.code == 0xE2)
            recorded.push_back(maskClientPort(recordText(record)));
    }
    EXPECT_EQ(recorded, statuses);

    // "%8.3f " seconds, then the text.
    std::vector<std::string> printed;
    double lastSeconds = 0;
    std::stringstream lines(maskClientPort(r.out));
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_GT(line.size(), 9u) << r.out;
        double seconds = atof(line.substr(0, 8).c_str());
        EXPECT_GE(seconds, lastSeconds) << r.out;
        lastSeconds = seconds;
        printed.push_back(line.substr(9));
    }
    EXPECT_EQ(printed, statuses);
}

TEST(RelayStart, ListenPortIsTakenAgainWhileTheLastConnectionCloses) {
    // The terminal server closes first, so the relay closes the port daemon's connection
    // first and that connection stays in TIME_WAIT on the listen port after the run.
    TempDir dir;
    int listenPort = freePort();
    {
        Process server, client, qv;
        int serverPort =
            startServerPeer(server, dir, "expect 00 61\nshutdown\nexpectclose\n", {"-v"});
        ASSERT_GT(serverPort, 0);
        startQvtrace(qv, {"-1", "-p", "s", "-l", std::to_string(listenPort), "127.0.0.1",
                          std::to_string(serverPort)});
        startClientPeer(client, dir, listenPort, "send 00 61\nexpectclose\nshutdown\n");
        EXPECT_EQ(client.wait(10000).status, 0) << client.errSoFar();
        EXPECT_EQ(server.wait(10000).status, 0) << server.errSoFar();
        RunResult r = qv.wait(10000);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.out.find("Server shutdown received\nClient shutdown sent\n"), std::string::npos)
            << r.out;
    }
    // Started again at once, it takes the port and waits for the next daemon.
    Process again;
    startQvtrace(again, {"-1", "-p", "s", "-l", std::to_string(listenPort), "127.0.0.1", "1"});
    EXPECT_TRUE(again.waitForOutput("Resolved hostname: 127.0.0.1\n", 5000)) << again.errSoFar();
    EXPECT_TRUE(waitUntil([&] { return listeningOn(listenPort) && idleInWait(again.pid); }))
        << again.errSoFar();
    EXPECT_TRUE(again.running()) << again.errSoFar();
    again.signal(SIGINT);
    RunResult r = again.wait(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Resolved hostname: 127.0.0.1\nExited on interrupt: 2\n");
    EXPECT_EQ(r.err, "");
}

TEST(RelayStart, SecondRunOnALivePortIsStillRefused) {
    // The reuse of the port is for connections that are closing; a port that another
    // qvtrace listens on stays taken, and the second run leaves its capture file alone.
    TempDir dir;
    int listenPort = freePort();
    Process first;
    startQvtrace(first, {"-p", "s", "-l", std::to_string(listenPort), "127.0.0.1", "1"});
    ASSERT_TRUE(first.waitForOutput("Resolved hostname", 5000));
    writeFile(dir.path("cap"), "old");
    RunResult r = runQvtrace({"-p", "s", "-c", "-o", dir.path("cap"), "-l",
                              std::to_string(listenPort), "127.0.0.1", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvtrace: Could not bind to socket " + std::to_string(listenPort) +
                         " - Address already in use\n");
    EXPECT_EQ(readFile(dir.path("cap")), "old");
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(5000).status, 0);
}

// One byte that carries a descriptor over a Unix socket.
struct DescriptorMessage {
    DescriptorMessage() {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
    }
    char byte = 0;
    iovec part = {&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

bool sendDescriptor(int channel, int fd) {
    DescriptorMessage m;
    cmsghdr *control = CMSG_FIRSTHDR(&m.message);
    control->cmsg_level = SOL_SOCKET;
    control->cmsg_type = SCM_RIGHTS;
    control->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(control), &fd, sizeof fd);
    return sendmsg(channel, &m.message, 0) == 1;
}

// The descriptor sent over `channel` within timeoutMs; -1 when none came.
int receiveDescriptor(int channel, int timeoutMs) {
    pollfd ready = {channel, POLLIN, 0};
    DescriptorMessage m;
    if (poll(&ready, 1, timeoutMs) != 1 || recvmsg(channel, &m.message, 0) != 1)
        return -1;
    cmsghdr *control = CMSG_FIRSTHDR(&m.message);
    if (control == nullptr || control->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd;
    memcpy(&fd, CMSG_DATA(control), sizeof fd);
    return fd;
}

constexpr int NO_NAMESPACES = 77;  // exit status of a child that cannot set up its world

bool writeText(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// In a forked child: user and mount namespaces of its own, and with `ownNetwork` a network
// with only its loopback, up; `file` is bound over the system file `target`. A child that
// cannot do so ends with NO_NAMESPACES.
void isolate(bool ownNetwork, const std::string &file, const char *target) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | (ownNetwork ? CLONE_NEWNET : 0)) != 0)
        _exit(NO_NAMESPACES);
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        _exit(NO_NAMESPACES);
    if (ownNetwork) {
        int control = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq loopback{};
        strcpy(loopback.ifr_name, "lo");
        loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
        if (control < 0 || ioctl(control, SIOCSIFFLAGS, &loopback) != 0)
            _exit(NO_NAMESPACES);
        close(control);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
        _exit(NO_NAMESPACES);
}

// In the forked child: qvtrace with both outputs into the file `outPath`.
[[noreturn]] void execQvtrace(const std::vector<std::string> &args, const std::string &outPath) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        signal(s, SIG_DFL);
    std::vector<char *> argv = {const_cast<char *>("qvtrace")};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QVTRACE_PATH, argv.data());
    _exit(127);
}

// In the forked child: a network of its own where the resolver asks 127.0.0.1, on which a
// UDP socket takes every query and answers none; then qvtrace. The silent socket goes to
// the parent over `channel`, which sees a query arrive on it.
[[noreturn]] void execWithSilentResolver(const std::string &resolvConf,
                                         const std::vector<std::string> &args,
                                         const std::string &outPath, int channel) {
    isolate(true, resolvConf, "/etc/resolv.conf");
    int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (silent < 0 || !bindLoopback(silent, 53) || !sendDescriptor(channel, silent))
        _exit(NO_NAMESPACES);
    close(channel);
    execQvtrace(args, outPath);
}

// qvtrace with `args` in a child whose resolver asks a silent socket on 127.0.0.1; its
// output goes to dir/output. Returns that socket once the lookup's first query has
// reached it, else -1 with *status the child's exit status (NO_NAMESPACES: no
// namespaces here).
int startWithSilentResolver(const TempDir &dir, const std::vector<std::string> &args, pid_t *pid,
                            int *status) {
    writeFile(dir.path("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    int channel[2];
    *status = -1;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return -1;
    *pid = fork();
    if (*pid < 0)
        return -1;
    if (*pid == 0)
        execWithSilentResolver(dir.path("resolv.conf"), args, dir.path("output"), channel[1]);
    close(channel[1]);
    int silent = receiveDescriptor(channel[0], 5000);
    close(channel[0]);
    pollfd query = {silent, POLLIN, 0};
    if (silent >= 0 && poll(&query, 1, 5000) == 1)
        return silent;
    *status = waitExit(*pid, silent < 0 ? 1000 : 0);
    if (silent >= 0)
        close(silent);
    return -1;
}

// Answers one query waiting on the silent socket: an address query for 127.0.0.1, any
// other with no records. False when no well-formed query was there.
bool answerQuery(int silent) {
    unsigned char packet[512];
    sockaddr_storage from;
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(silent, packet, sizeof packet, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n < 17)
        return false;
    size_t at = 12;  // the question's name, a list of labels
    while (at < static_cast<size_t>(n) && packet[at] != 0)
        at += packet[at] + 1u;
    if (at + 5 > static_cast<size_t>(n))
        return false;
    bool address = packet[at + 1] == 0 && packet[at + 2] == 1;
    size_t end = at + 5;
    Bytes answer(packet, packet + end);
    const unsigned char head[] = {0x81, 0x80, 0, 1, 0, static_cast<unsigned char>(address),
                                  0,    0,    0, 0};
    std::copy(std::begin(head), std::end(head), answer.begin() + 2);
    if (address) {
        const unsigned char record[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
        answer.insert(answer.end(), std::begin(record), std::end(record));
    }
    return sendto(silent, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from),
                  fromLength) == static_cast<ssize_t>(answer.size());
}

TEST(RelayStart, StopSignalDuringTheNameLookupStopsAtOnce) {
    // The resolver would wait 30 s for an answer that never comes.
    for (int signal : {SIGINT, SIGTERM}) {
        TempDir dir;
        writeFile(dir.path("cap"), "old");
        std::vector<std::string> args = {
            "-p",         "s", "-c", "-o", dir.path("cap"), "-l", std::to_string(freePort()),
            "ts1.example"};
        pid_t pid = -1;
        int status = -1;
        int silent = startWithSilentResolver(dir, args, &pid, &status);
        if (silent < 0) {
            if (status == NO_NAMESPACES)
                GTEST_SKIP() << "no user namespaces here: no lookup can be made to hang";
            FAIL() << "the lookup never started: " << readFile(dir.path("output"));
        }
        // The query has come: the resolver waits for its answer.
        ASSERT_TRUE(waitUntil([&] { return idleInWait(pid); })) << signal;
        kill(pid, signal);
        status = waitExit(pid, 5000);
        ASSERT_NE(status, -1) << "signal " << signal << ": still waiting for the resolver";
        EXPECT_EQ(status, 0) << signal;
        EXPECT_EQ(readFile(dir.path("output")),
                  "Exited on interrupt: " + std::to_string(signal) + "\n");
        // Stopped before the capture file was opened.
        EXPECT_EQ(readFile(dir.path("cap")), "old");
        close(silent);
    }
}

TEST(RelayStart, CollectionSwitchDuringTheNameLookupIsRecordedAfterIt) {
    // SIGABRT comes while the lookup waits for its answer: the switch is reported once
    // the capture file is open, after the held-back status of the lookup.
    TempDir dir;
    std::vector<std::string> args = {
        "-p", "s", "-c", "-o", dir.path("cap"), "-l", std::to_string(freePort()), "ts1.example"};
    pid_t pid = -1;
    int status = -1;
    int silent = startWithSilentResolver(dir, args, &pid, &status);
    if (silent < 0) {
        if (status == NO_NAMESPACES)
            GTEST_SKIP() << "no user namespaces here: no lookup can be made to hang";
        FAIL() << "the lookup never started: " << readFile(dir.path("output"));
    }
    ASSERT_TRUE(waitUntil([&] { return idleInWait(pid); }));
    kill(pid, SIGABRT);
    ASSERT_TRUE(waitUntil([&] { return idleInWait(pid); })) << "the signal was not taken";
    // The status of the lookup reaches the output once the relay listens.
    bool resolved = false;
    for (int turn = 0; turn < 100 && !resolved; turn++) {
        pollfd query = {silent, POLLIN, 0};
        if (poll(&query, 1, 50) == 1)
            answerQuery(silent);
        resolved = readFile(dir.path("output")).find("Resolved") != std::string::npos;
    }
    EXPECT_TRUE(resolved) << readFile(dir.path("output"));
    kill(pid, SIGINT);
    EXPECT_EQ(waitExit(pid, 5000), 0);
    close(silent);
    const std::string created = "Created by qvtrace $Revision: 1.22 $ $Date: 2001/10/31 14:04:54 $";
    EXPECT_EQ(
        readFile(dir.path("output")),
        created +
            "\nResolved hostname: ts1.example\nData collection stopped\nExited on interrupt: 2\n");
    std::vector<std::string> recorded;
    for (const CaptureRecord &record :
         recordsWithCode(parseCapture(readBytes(dir.path("cap"))), {0xE2}))
        recorded.push_back(recordText(record));
    EXPECT_EQ(recorded, (std::vector<std::string>{
                            "Created by qvtrace $Revision: 1.22 $ $Date: 2001/10/31 14:04:54 $",
                            "Resolved hostname: ts1.example", "Data collection stopped",
                            "Exited on interrupt: 2"}));
}

TEST(RelayStart, ServerNameResolvesToItsFirstIPv4AddressElseItsIPv6One) {
    // The hosts file of the run lists ::1 first for ts-dual, which the resolver also
    // sorts first; ts-six has only ::1. The terminal server listens on one family only.
    static const struct {
        const char *name;
        const char *serverAddress;
    } cases[] = {{"ts-dual", "127.0.0.1"}, {"ts-six", "::1"}};
    for (const auto &c : cases) {
        TempDir dir;
        writeFile(dir.path("hosts"),
                  "127.0.0.1 localhost\n::1 ts-dual\n127.0.0.1 ts-dual\n"
                  "::1 ts-six\n");
        int serverPort = 0;
        int terminalListen = listenOn(c.serverAddress, &serverPort);
        ASSERT_GE(terminalListen, 0) << c.name;
        int listenPort = freePort();
        std::string outPath = dir.path("output");
        std::vector<std::string> args = {"-1",   "-p",
                                         "s",    "-v",
                                         "-l",   std::to_string(listenPort),
                                         c.name, std::to_string(serverPort)};
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            isolate(false, dir.path("hosts"), "/etc/hosts");
            execQvtrace(args, outPath);
        }
        int daemon = connectWithin(listenPort, 5000);
        if (daemon < 0) {
            int status = waitExit(pid, 1000);
            close(terminalListen);
            if (status == NO_NAMESPACES)
                GTEST_SKIP() << "no user namespaces here: no hosts file of its own";
            FAIL() << c.name << ": no port daemon accepted: " << readFile(outPath);
        }
        int terminal = acceptWithin(terminalListen, 5000);
        EXPECT_GE(terminal, 0) << c.name << ": " << readFile(outPath);
        shutdown(daemon, SHUT_WR);
        if (terminal >= 0) {
            EXPECT_TRUE(closedWithin(terminal, 5000));
            shutdown(terminal, SHUT_WR);
        }
        EXPECT_TRUE(closedWithin(daemon, 5000));
        EXPECT_EQ(waitExit(pid, 5000), 0) << c.name;
        EXPECT_EQ(maskClientPort(readFile(outPath)),
                  "Resolved hostname: " + std::string(c.name) +
                      "\nAccepted client connection\nClient address 127.0.0.1 port P\n"
                      "Connected to Server\n"
                      "Client shutdown received\nServer shutdown sent\n"
                      "Server shutdown received\nClient shutdown sent\n"
                      "Connection closed\nExit after one connection\n")
            << c.name;
        if (terminal >= 0)
            close(terminal);
        close(daemon);
        close(terminalListen);
    }
}

}  // namespace
