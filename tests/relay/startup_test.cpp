// The start of a capture run, on real files and sockets of 127.0.0.1: a run that cannot
// start leaves the capture files alone, a successful one records and prints as always,
// the listen port can be taken again at once, and a stop during the name lookup.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "relay/relay_support.h"
#include "support/capture_records.h"

namespace {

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
        {"-o, name not found", false, {"-o", "cap"}, {"cap"},
         "=== ERROR === Server Name (ts1-typo.invalid) not found - "},
        {"-a, name not found", false, {"-a", "cap"}, {"cap"},
         "=== ERROR === Server Name (ts1-typo.invalid) not found - "},
        {"-o, listen port in use", true, {"-o", "cap"}, {"cap"},
         "Resolved hostname: 127.0.0.1\n"
         "=== ERROR === Could not bind to socket %d - Address already in use\n"},
        {"-a, listen port in use", true, {"-a", "cap"}, {"cap"},
         "Resolved hostname: 127.0.0.1\n"
         "=== ERROR === Could not bind to socket %d - Address already in use\n"},
        {"-o -s, listen port in use", true, {"-o", "cap", "-s", "3,1"},
         {"cap00", "cap01", "cap02"},
         "Resolved hostname: 127.0.0.1\n"
         "=== ERROR === Could not bind to socket %d - Address already in use\n"},
        {"-o -s, name not found", false, {"-o", "cap", "-s", "2,1"}, {"cap00", "cap01"},
         "=== ERROR === Server Name (ts1-typo.invalid) not found - "},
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
        for (const std::string &option : c.output)
            args.push_back(option == "cap" ? dir.path("cap") : option);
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
    Process server, client, qv;
    int serverPort = startServerPeer(server, dir, "expect 00 61\nexpectclose\nshutdown\n");
    ASSERT_GT(serverPort, 0);
    int listenPort = freePort();
    std::string cap = dir.path("cap");
    startQvtrace(qv, {"-1", "-c", "-v", "-p", "s", "-o", cap, "-l", std::to_string(listenPort),
                      "127.0.0.1", std::to_string(serverPort)});
    startClientPeer(client, dir, listenPort, "send 00 61\nshutdown\nexpectclose\n");
    EXPECT_EQ(client.wait(10000).status, 0) << client.errSoFar();
    EXPECT_EQ(server.wait(10000).status, 0) << server.errSoFar();
    RunResult r = qv.wait(10000);
    EXPECT_EQ(r.status, 0);
    const std::string statuses[] = {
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
    EXPECT_EQ(recorded, std::vector<std::string>(std::begin(statuses), std::end(statuses)));
    EXPECT_EQ(recordText(records[3]), "Resolved hostname: 127.0.0.1") << describeRecords(records);
    EXPECT_LE(records[3].clock, records[4].clock) << describeRecords(records);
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
        ASSERT_NE(r.out.find("Server shutdown received\nClient shutdown sent\n"),
                  std::string::npos)
            << r.out;
    }
    // Started again at once, it takes the port and waits for the next daemon.
    Process again;
    startQvtrace(again, {"-1", "-p", "s", "-l", std::to_string(listenPort), "127.0.0.1", "1"});
    EXPECT_TRUE(again.waitForOutput("Resolved hostname: 127.0.0.1\n", 5000)) << again.errSoFar();
    usleep(100000);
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

}  // namespace
