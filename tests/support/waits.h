// Test support: waits for a condition with a deadline, and what the kernel shows of a
// running program (its wait, its descriptors, its sockets) to make conditions of.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Polls `condition` every few milliseconds until it holds; false after timeoutMs.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// The program sleeps in its wait for descriptors or time (poll, select and their kin)
// with no signal pending: whatever it was given so far, it has taken and handled.
bool idleInWait(pid_t pid);
// The program sleeps in the system call `number` (SYS_connect, ...) with no signal
// pending; with a descriptor `fd` (not -1), in a call on that descriptor.
bool sleepsInCall(pid_t pid, long number, int fd = -1);
// How many times the program has gone to sleep of its own accord (in a wait or a
// blocking call) so far; -1 when it cannot be told. A program that polls at an end of
// file has looked again at least n - 1 times once this has grown by n.
long sleepsSoFar(pid_t pid);
// How many sockets the program holds open.
int socketsHeld(pid_t pid);
// The program has read the file at `path` up to its end, as the offset of its
// descriptor of that file shows.
bool readToTheEnd(pid_t pid, const std::string &path);

// A TCP socket of IPv4 as the kernel's table lists it.
struct TcpEntry {
    int localPort;
    int remotePort;
    int state;     // 0x01 established, 0x0A listening, ...
    long rxQueue;  // bytes received and not yet read
};
std::vector<TcpEntry> tcpTable();
// Whether something listens on TCP port `port` of IPv4.
bool listeningOn(int port);

// How many times `part` stands in `text`, overlapping ones included.
size_t occurrences(const std::string &text, const std::string &part);
