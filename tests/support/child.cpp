// Test support: run a piece of in-process code in a forked child and see what it wrote.
#include "support/child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/harness.h"

// Runs a function in a forked copy of the test process and collects what it printed and how it
// ended. The child writes to files in a temporary folder, waitExit polls until it ends or its time
// is up, and the files are read only after that.
ChildResult runInChild(const std::function<void()> &body, bool shared, int timeoutMs) {
    TempDir dir;
    std::string outPath = dir.path("out");
    std::string errPath = dir.path("err");
    // Text still buffered here would be copied by the fork and written a second time by the child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        FILE *out = fopen(outPath.c_str(), "w");
        FILE *err = shared ? out : fopen(errPath.c_str(), "w");
        if (out == nullptr || err == nullptr)
            _exit(120);
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        body();
        fflush(nullptr);
        // Leaving through _exit keeps the child from destroying `dir`, whose files the parent
        // still has to read.
        _exit(0);
    }
    ChildResult result{"", "", -1};
    if (pid < 0)
        return result;
    result.status = waitExit(pid, timeoutMs);
    result.out = readFile(outPath);
    result.err = shared ? "" : readFile(errPath);
    return result;
}

int waitExit(pid_t pid, int timeoutMs) {
    int status = 0;
    int64_t deadline = nowMs() + timeoutMs;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (nowMs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    // A child ended by signal 11 gives 128 + 11 = 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
