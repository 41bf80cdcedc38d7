// Ending a process group with everything its members started: a member's
// child in a session of its own and that child's child go too, whether the
// group's leader is still running or has ended unreaped (as a client the
// agent has not yet reaped); processes outside the tree are left alone.
#include "process/ProcessTree.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A live process; a zombie has ended.
bool alive(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* file = fopen(path, "r");
    if (file == nullptr) return false;
    char buffer[512] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[n] = '\0';
    const char* end = strrchr(buffer, ')');
    return end != nullptr && end[1] == ' ' && end[2] != 'Z' && end[2] != 'X';
}

// Waits (generously) until pid is no longer alive.
bool gone(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void tell(int fd) {
    pid_t self = getpid();
    if (write(fd, &self, sizeof self) != (ssize_t)sizeof self) _exit(1);
}

pid_t hear(int fd) {
    pid_t pid = 0;
    return read(fd, &pid, sizeof pid) == (ssize_t)sizeof pid ? pid : -1;
}

// Forks a process that waits for a signal; in its own group when asked.
pid_t idle(bool ownGroup) {
    pid_t pid = fork();
    if (pid == 0) {
        if (ownGroup) setpgid(0, 0);
        for (;;) pause();
    }
    if (ownGroup) setpgid(pid, pid);
    return pid;
}

// In a forked process: a member of the caller's group that forks a child
// into a session of its own, which forks a grandchild; all three tell their
// pids on fd, in that order.
void forkMemberWithSessionTree(int fd) {
    if (fork() != 0) return;
    tell(fd);
    if (fork() == 0) {
        setsid();
        tell(fd);
        if (fork() == 0) {
            tell(fd);
            for (;;) pause();
        }
        for (;;) pause();
    }
    for (;;) pause();
}

struct GroupCase {
    const char* name;
    bool leaderEnded;  // the leader has ended, not yet reaped
};

class ProcessTreeGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ProcessTreeGroupTest, TheGroupAndWhatItsMembersStartedInANewSessionEnd) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t leader = fork();
    if (leader == 0) {
        setpgid(0, 0);
        forkMemberWithSessionTree(fds[1]);
        if (GetParam().leaderEnded) _exit(0);
        for (;;) pause();
    }
    ASSERT_GT(leader, 0);
    setpgid(leader, leader);
    close(fds[1]);
    std::vector<pid_t> tree = {hear(fds[0]), hear(fds[0]), hear(fds[0])};
    close(fds[0]);
    for (pid_t pid : tree) ASSERT_GT(pid, 0);
    if (GetParam().leaderEnded) {
        siginfo_t info = {};
        ASSERT_EQ(waitid(P_PID, (id_t)leader, &info, WEXITED | WNOWAIT), 0);
    }
    pid_t outsideGroup = idle(true);
    pid_t ourGroup = idle(false);

    EXPECT_GE(ProcessTree::endGroup(leader), 3);
    for (pid_t pid : tree) EXPECT_TRUE(gone(pid)) << pid;
    for (pid_t pid : tree) kill(pid, SIGKILL);  // none should be left
    int status = 0;
    EXPECT_EQ(waitpid(leader, &status, 0), leader);
    if (!GetParam().leaderEnded) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_TRUE(alive(outsideGroup));
    EXPECT_TRUE(alive(ourGroup));
    EXPECT_TRUE(alive(getpid()));
    for (pid_t pid : {outsideGroup, ourGroup}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Leader, ProcessTreeGroupTest,
                         ::testing::Values(GroupCase{"Running", false}, GroupCase{"EndedUnreaped", true}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// As svrmon ends its runs: a process leading its group ends its children,
// what they started in a new session and the rest of its group, and lives.
TEST(ProcessTreeTest, EndDescendantsSparesTheCallerAndWhatIsNotItsOwn) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int done[2];
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    pid_t caller = fork();
    if (caller == 0) {
        setpgid(0, 0);
        forkMemberWithSessionTree(fds[1]);
        // Waits until the test has heard all three, then ends them.
        char go = 0;
        if (read(done[0], &go, 1) != 1) _exit(1);
        int ended = ProcessTree::endDescendants();
        _exit(ended >= 3 ? 0 : 2);
    }
    ASSERT_GT(caller, 0);
    setpgid(caller, caller);
    close(fds[1]);
    close(done[0]);
    std::vector<pid_t> tree = {hear(fds[0]), hear(fds[0]), hear(fds[0])};
    close(fds[0]);
    for (pid_t pid : tree) ASSERT_GT(pid, 0);
    pid_t ourGroup = idle(false);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    close(done[1]);

    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the caller ended by its own call: " << status;
    for (pid_t pid : tree) EXPECT_TRUE(gone(pid)) << pid;
    for (pid_t pid : tree) kill(pid, SIGKILL);  // none should be left
    EXPECT_TRUE(alive(ourGroup));
    kill(ourGroup, SIGKILL);
    waitpid(ourGroup, nullptr, 0);
}

// As svrmon ends one srvrmgr run: a child in the caller's own group ends
// with what it started in a new session (su's command), while the caller,
// its group and a sibling run live.
TEST(ProcessTreeTest, EndProcessEndsOneChildWithItsTreeAndSparesItsGroup) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    forkMemberWithSessionTree(fds[1]);
    close(fds[1]);
    std::vector<pid_t> tree = {hear(fds[0]), hear(fds[0]), hear(fds[0])};
    close(fds[0]);
    for (pid_t pid : tree) ASSERT_GT(pid, 0);
    pid_t sibling = idle(false);

    EXPECT_EQ(ProcessTree::endProcess(tree[0]), 3);
    for (pid_t pid : tree) EXPECT_TRUE(gone(pid)) << pid;
    for (pid_t pid : tree) kill(pid, SIGKILL);  // none should be left
    int status = 0;
    EXPECT_EQ(waitpid(tree[0], &status, 0), tree[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(alive(sibling));
    EXPECT_TRUE(alive(getpid()));
    kill(sibling, SIGKILL);
    waitpid(sibling, nullptr, 0);
}

}  // namespace
