// A child must start with no blocked signals and default dispositions, whatever
// the parent blocks or ignores.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/ChildProcess.h"

namespace {

// Reads a "Sig...:" line of /proc/<pid>/status written by the child itself.
std::string childStatusLine(bool restore, const char* field) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    struct sigaction ign = {}, oldInt = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &oldInt);
    pid_t pid = fork();
    if (pid == 0) {
        if (restore) ChildProcess::restoreDefaultsInChild();
        dup2(fds[1], 1);
        execl("/bin/grep", "grep", field, "/proc/self/status", (char*)nullptr);
        _exit(127);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(fds[1]);
    char buffer[256] = "";
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n > 0 ? std::string(buffer, (size_t)n) : "";
}

TEST(ChildProcess, ChildStartsWithNoBlockedSignals) {
    EXPECT_NE(childStatusLine(false, "SigBlk"), "SigBlk:\t0000000000000000\n");  // inherited without it
    EXPECT_EQ(childStatusLine(true, "SigBlk"), "SigBlk:\t0000000000000000\n");
}

TEST(ChildProcess, ChildStartsWithNoIgnoredSignals) {
    EXPECT_EQ(childStatusLine(true, "SigIgn"), "SigIgn:\t0000000000000000\n");
}

}  // namespace
