// Runs one fuzz input in a child process, for the targets whose inputs may end the
// program through its own fatal exits.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"

// A child that has not ended after this many seconds counts as hung.
constexpr unsigned CHILD_SECONDS = 20;

int runInChild(void (*body)(const uint8_t *data, size_t size), const uint8_t *data, size_t size) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        abort();
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        alarm(CHILD_SECONDS);
        body(data, size);
        fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "input of %zu bytes ended the child with signal %d (%s)\n", size,
                WTERMSIG(status), WTERMSIG(status) == SIGALRM ? "hung" : "crashed");
        FILE *f = fopen("crash-input", "wb");
        if (f != nullptr) {
            fwrite(data, 1, size, f);
            fclose(f);
            fprintf(stderr, "the input is in crash-input\n");
        }
        abort();
    }
    return 0;
}
