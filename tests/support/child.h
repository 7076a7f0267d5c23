// Test support: run a piece of in-process code in a forked child and see what it wrote.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

struct ChildResult {
    std::string out;  // standard output, or both streams in order when they were shared
    std::string err;  // standard error; empty when shared with standard output
    int status;       // exit status, 128 + signal number when killed, -1 when it hung
};

// Forks; the child sends standard output and standard error to files (one file for both
// when `shared`, so their order shows), runs `body`, flushes stdio and ends with status
// 0 unless `body` ended it first. The child is killed after timeoutMs.
ChildResult runInChild(const std::function<void()> &body, bool shared = false,
                       int timeoutMs = 10000);

// The exit status of the child `pid` within timeoutMs (128 + the number of a signal that
// ended it), or -1 after killing it.
int waitExit(pid_t pid, int timeoutMs);
