// Which port daemons the relay takes: the listen address of -L, the client addresses of
// -A, the status that names the daemon, and a terminal server reached over IPv6; run on
// sockets of 127.0.0.1, 127.0.0.2 and ::1 held by the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/options.h"
#include "relay/relay.h"
#include "support/relay.h"

namespace {

// A text that does not parse fails the test but does not stop it: ASSERT_ macros need a function
// returning void, and this one returns the address.
NetAddress address(const char *text) {
    NetAddress a;
    EXPECT_TRUE(parseNetAddress(text, &a)) << text;
    return a;
}

// The -A entry of `text` with `bits` (-1: none given).
NetAddress entry(const char *text, int bits) {
    std::string given = bits < 0 ? text : std::string(text) + "/" + std::to_string(bits);
    NetAddress e;
    EXPECT_TRUE(parseClientAddress(given.c_str(), &e)) << given;
    return e;
}

TEST(ClientAllowed, MatchesTheLeadingBitsOfAnEntryOfItsFamily) {
    static const struct {
        std::vector<std::pair<const char *, int>> entries;  // address, bits (-1: all)
        const char *client;
        bool allowed;
    } cases[] = {
        {{}, "192.0.2.7", true},
        {{}, "2001:db8::1", true},
        {{{"192.0.2.7", -1}}, "192.0.2.7", true},
        {{{"192.0.2.7", -1}}, "192.0.2.8", false},
        {{{"192.0.2.0", 24}}, "192.0.2.255", true},
        {{{"192.0.2.0", 24}}, "192.0.3.0", false},
        {{{"192.0.2.128", 25}}, "192.0.2.127", false},
        {{{"192.0.2.128", 25}}, "192.0.2.200", true},
        {{{"10.0.0.0", 7}}, "11.255.0.1", true},
        {{{"10.0.0.0", 7}}, "12.0.0.1", false},
        {{{"0.0.0.0", 0}}, "203.0.113.9", true},
        {{{"0.0.0.0", 0}}, "::1", false},
        {{{"::", 0}}, "127.0.0.1", false},
        {{{"2001:db8::", 32}}, "2001:db8:ffff::1", true},
        {{{"2001:db8::", 33}}, "2001:db8:8000::1", false},
        {{{"::1", -1}}, "::1", true},
        {{{"::1", -1}}, "::2", false},
        {{{"10.1.1.1", -1}, {"::1", -1}, {"192.0.2.0", 24}}, "192.0.2.99", true},
        {{{"10.1.1.1", -1}, {"::1", -1}, {"192.0.2.0", 24}}, "10.1.1.2", false},
        // IPv4-mapped entries match IPv4 clients from 96 bits on.
        {{{"::ffff:127.0.0.1", -1}}, "127.0.0.1", true},
        {{{"::ffff:127.0.0.1", -1}}, "127.0.0.2", false},
        {{{"::ffff:192.0.2.0", 120}}, "192.0.2.77", true},
        {{{"::ffff:192.0.2.0", 120}}, "192.0.3.1", false},
        {{{"::ffff:10.0.0.0", 103}}, "11.1.2.3", true},
        {{{"::ffff:10.0.0.0", 103}}, "12.0.0.1", false},
        {{{"::ffff:0.0.0.0", 96}}, "203.0.113.9", true},
        {{{"::ffff:0.0.0.0", 96}}, "::1", false},
        {{{"::ffff:0.0.0.0", 95}}, "127.0.0.1", false},
        {{{"::ffff:0.0.0.0", 80}}, "127.0.0.1", false},
        {{{"::ffff:0.0.0.0", 80}}, "::1", true},
        {{{"::ffff:0.0.0.0", 80}}, "::ffff:0:1", true},
        {{{"::ffff:127.0.0.1", -1}}, "::ffff:0:1", false},
    };
    for (const auto &c : cases) {
        // The list lives in the global settings that clientAllowed reads, so entries left from the
        // previous case would change the result of this one.
        settings.clientAddressCount = 0;
        for (const auto &[text, bits] : c.entries)
            settings.clientAddress[settings.clientAddressCount++] = entry(text, bits);
        std::string name =
            std::string(c.client) + " against " + std::to_string(c.entries.size()) + " entries";
        // The guard is needed because the cases without entries have no element 0 to name.
        if (!c.entries.empty())
            name += ", first " + std::string(c.entries[0].first);
        EXPECT_EQ(clientAllowed(address(c.client)), c.allowed) << name;
    }
    // An empty list is the state without -A, so tests that run later in this process do not
    // inherit the last case's entries.
    settings.clientAddressCount = 0;
}

// One attempt of a port daemon: from the address `from` to qvtrace's `to`.
struct Attempt {
    const char *from;
    const char *to;
    // The attempt with true has to come last, since qvtrace runs with -1 and ends after the first
    // connection it relays.
    bool relayed;  // else it is refused and closed
};

// Runs qvtrace -1 with `options` towards a terminal server listening on `serverAddress`;
// each attempt is made in turn, the last one relayed (one packet each way, then a clean
// close). Returns qvtrace's result with every "%p" in the expected text replaced by the
// relayed daemon's port.
RunResult admit(const std::vector<std::string> &options, const std::string &serverAddress,
                const std::vector<Attempt> &attempts, int *relayedPort) {
    int serverPort = 0;
    // The terminal server listens before qvtrace starts because its port is one of qvtrace's
    // arguments.
    int terminalListen = listenOn(serverAddress, &serverPort);
    EXPECT_GE(terminalListen, 0) << serverAddress;
    int listenPort = freePort();
    std::vector<std::string> args = {"-1", "-p", "s", "-v", "-l", std::to_string(listenPort)};
    // The case's options go in ahead of the host and port, which are positional and close the
    // command line.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(serverAddress);
    args.push_back(std::to_string(serverPort));
    Process qv;
    startQvtrace(qv, args);
    // Connecting earlier could find the listen port not yet open and look like a failure of the
    // relay.
    EXPECT_TRUE(qv.waitForOutput("Resolved hostname", 5000)) << qv.errSoFar();
    for (const Attempt &a : attempts) {
        int localPort = 0;
        int daemon = connectFrom(a.from, a.to, listenPort, &localPort);
        EXPECT_GE(daemon, 0) << a.from << " to " << a.to;
        // Leaving here keeps *relayedPort at the caller's value, so the comparison of the output
        // fails as well.
        if (daemon < 0)
            break;
        if (!a.relayed) {
            // Closed at once, and nothing reaches the terminal server.
            EXPECT_TRUE(receiveWithin(daemon, 1, 5000).empty()) << a.from;
            // A refused daemon must cause no connection here, so the passing case waits out the
            // 300 ms; a longer time would slow each refusal.
            int terminal = acceptWithin(terminalListen, 300);
            EXPECT_LT(terminal, 0) << a.from << ": a connection to the server was opened";
            if (terminal >= 0)
                close(terminal);
            // A refusal must not count as the one connection that -1 allows, otherwise the
            // attempts that follow would find no relay.
            EXPECT_TRUE(qv.running()) << a.from << ": -1 did not go on waiting";
            close(daemon);
            continue;
        }
        *relayedPort = localPort;
        int terminal = acceptWithin(terminalListen, 5000);
        EXPECT_GE(terminal, 0) << a.from;
        if (terminal >= 0) {
            // The daemon's packet carries one data byte (61) and the server's carries two (62 63),
            // so both directions are exercised before the close.
            playSession(daemon, terminal, "00 61", "10 62 63", a.from);
            close(terminal);
        }
        close(daemon);
    }
    // No signal is sent: after the relayed session -1 has to end the process by itself within this
    // time.
    RunResult r = qv.wait(5000);
    close(terminalListen);
    return r;
}

// The order of the lines is part of the check. The client's shutdown comes before the server's, so
// playSession has to close the daemon's side first.
std::string relayedSession(const std::string &client, int port) {
    return "Accepted client connection\nClient address " + client + " port " +
           std::to_string(port) +
           "\nConnected to Server\n"
           "Client shutdown received\nServer shutdown sent\n"
           "Server shutdown received\nClient shutdown sent\n"
           "Connection closed\nExit after one connection\n";
}

// Each case compares both output streams in full, so an extra, missing or reordered message fails
// it, not only a wrong decision about a daemon.
TEST(RelayAdmission, OnlyListedPortDaemonsAreRelayed) {
    static const struct {
        const char *name;
        std::vector<std::string> options;
        std::vector<Attempt> attempts;
        // An IPv4 daemon that arrives on the IPv6 socket of "::" is still expected in dotted form,
        // without the mapped prefix.
        const char *relayedAs;  // the name in "Client address"
        // These stand in the order of the attempts, because one message is expected for each, in
        // sequence.
        std::vector<std::string> refused;
    } cases[] = {
        {.name = "any daemon without -A",
         .options = {},
         .attempts = {{"127.0.0.2", "127.0.0.1", true}},
         .relayedAs = "127.0.0.2",
         .refused = {}},
        {.name = "one host",
         .options = {"-A", "127.0.0.1"},
         .attempts = {{"127.0.0.2", "127.0.0.1", false}, {"127.0.0.1", "127.0.0.1", true}},
         .relayedAs = "127.0.0.1",
         .refused = {"127.0.0.2"}},
        {.name = "a network",
         .options = {"-A", "127.0.0.0/30"},
         .attempts = {{"127.0.0.3", "127.0.0.1", true}},
         .relayedAs = "127.0.0.3",
         .refused = {}},
        {.name = "the second of two entries",
         .options = {"-A", "10.0.0.1", "-A", "127.0.0.0/31"},
         .attempts = {{"127.0.0.2", "127.0.0.1", false},
                      {"127.0.0.3", "127.0.0.1", false},
                      {"127.0.0.1", "127.0.0.1", true}},
         .relayedAs = "127.0.0.1",
         .refused = {"127.0.0.2", "127.0.0.3"}},
        {.name = "IPv4 daemon on an IPv6 socket matches the IPv4 entry",
         .options = {"-L", "::", "-A", "127.0.0.1"},
         .attempts = {{"::1", "::1", false}, {"127.0.0.1", "127.0.0.1", true}},
         .relayedAs = "127.0.0.1",
         .refused = {"::1"}},
        {.name = "IPv6 daemon",
         .options = {"-L", "::1", "-A", "::1/128"},
         .attempts = {{"::1", "::1", true}},
         .relayedAs = "::1",
         .refused = {}},
        {.name = "IPv4-mapped entry matches the IPv4 daemon on ::",
         .options = {"-L", "::", "-A", "::ffff:127.0.0.1"},
         .attempts = {{"::1", "::1", false}, {"127.0.0.1", "127.0.0.1", true}},
         .relayedAs = "127.0.0.1",
         .refused = {"::1"}},
        {.name = "IPv6 network entry, IPv4 refused on ::",
         .options = {"-L", "::", "-A", "::/1"},
         .attempts = {{"127.0.0.1", "127.0.0.1", false}, {"::1", "::1", true}},
         .relayedAs = "::1",
         .refused = {"127.0.0.1"}},
    };
    for (const auto &c : cases) {
        // No real port is -1, so a run that relays nothing cannot match the expected text by
        // chance.
        int port = -1;
        RunResult r = admit(c.options, "127.0.0.1", c.attempts, &port);
        // Refusals are expected ahead of the session text, as the relayed attempt is the last one.
        // Each appears on both streams, with a different prefix on each.
        std::string out = "Resolved hostname: 127.0.0.1\n", err;
        for (const std::string &from : c.refused) {
            out += "=== ERROR === Refused client connection from " + from + "\n";
            err += "qvtrace: Refused client connection from " + from + "\n";
        }
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, out + relayedSession(c.relayedAs, port)) << c.name;
        EXPECT_EQ(r.err, err) << c.name;
    }
}

TEST(RelayAdmission, ListenAddressLimitsWhereDaemonsCanConnect) {
    static const struct {
        const char *listen;
        const char *open;    // an address that reaches the listen port
        const char *closed;  // one that does not
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.2"},
        {"::1", "::1", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.2", "::1"},
    };
    for (const auto &c : cases) {
        int listenPort = freePort();
        Process qv;
        // Without -1 the process outlives the failed connection, which is why it is stopped by a
        // signal below.
        startQvtrace(
            qv, {"-p", "s", "-L", c.listen, "-l", std::to_string(listenPort), "127.0.0.1", "1"});
        ASSERT_TRUE(qv.waitForOutput("Resolved hostname", 5000)) << c.listen << qv.errSoFar();
        std::string family =
            std::string(c.closed).find(':') == std::string::npos ? "127.0.0.1" : "::1";
        int port;
        int refused = connectFrom(family, c.closed, listenPort, &port);
        EXPECT_LT(refused, 0) << "-L " << c.listen << " took a connection to " << c.closed;
        if (refused >= 0)
            close(refused);
        // This success on the same port shows that the earlier failure came from the address and
        // not from a relay that was not listening. It also sets port to the source port looked for
        // in the output.
        int daemon = connectFrom(c.open, c.open, listenPort, &port);
        EXPECT_GE(daemon, 0) << "-L " << c.listen;
        // The connect to the terminal server (port 1) fails and the run goes on.
        EXPECT_TRUE(qv.waitForOutput("Connection closed\n", 5000)) << c.listen;
        EXPECT_NE(qv.outSoFar().find("Client address " + std::string(c.open) + " port " +
                                     std::to_string(port) + "\n"),
                  std::string::npos)
            << qv.outSoFar();
        if (daemon >= 0)
            close(daemon);
        // An interrupt is expected to be a normal end, with status 0, even after a connection that
        // failed.
        qv.signal(SIGINT);
        EXPECT_EQ(qv.wait(5000).status, 0) << c.listen;
    }
}

// The two sides are independent: the daemon comes in over IPv4 while the server is reached over
// IPv6, so the output names one address of each family.
TEST(RelayAdmission, TerminalServerReachedOverIPv6) {
    int port = -1;
    RunResult r = admit({}, "::1", {{"127.0.0.1", "127.0.0.1", true}}, &port);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Resolved hostname: ::1\n" + relayedSession("127.0.0.1", port));
    EXPECT_EQ(r.err, "");
}

}  // namespace
