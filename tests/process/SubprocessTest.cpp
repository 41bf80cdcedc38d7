// The one process launcher: what every child starts with, whatever its
// caller holds (signals, descriptors), each way of giving it input and taking
// its output, its environment, its process group, how it ended, and a start
// that fails. The launchers of the agent's commands, svrmon's srvrmgr runs,
// diskwatch's measuring commands, the action program's shell commands and
// the provider server's client programs are all this one.
#include "process/Subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/process/ShellOutput.h"
#include "tests/support/ReadFile.h"

namespace {

namespace fs = std::filesystem;
using Options = Subprocess::Options;

using testsupport::readFile;

bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(SubprocessTest, TheChildStartsCleanWhateverTheCallerHolds) {
    // A descriptor someone forgot to make close-on-exec, stop signals blocked
    // as the agent blocks them in every thread, and an ignored signal.
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &previous);

    // The shell lists its descriptors itself: a child listing them while
    // the shell sets up a pipeline may see the pipe's ends. The shell's glob
    // holds the directory open as it reads it: that is the 3.
    // The masks as the last program reads its own: the shell's as it stands
    // between commands (while it starts a command, the shell blocks every
    // signal for a moment, which a child reading the shell's status could see).
    std::string out = run("for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done; echo; "
                          "readlink /proc/$$/fd/0; exec grep -E '^Sig(Blk|Ign)' /proc/self/status");

    sigaction(SIGUSR2, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(leaked);
    EXPECT_EQ(out, "0 1 2 3 \n/dev/null\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_TRUE(noChildLeft());
}

TEST(SubprocessTest, ExitStatusIsTheShellsExitCode) {
    Subprocess::ExitStatus status;
    run("exit 3", Options(), &status);
    EXPECT_TRUE(status.known() && status.exited() && !status.signaled());
    EXPECT_EQ(status.code(), 3);
    EXPECT_EQ(status.waitStatus(), 3 << 8);  // as system() gives it
    EXPECT_FALSE(status.succeeded());

    run("kill -TERM $$", Options(), &status);
    EXPECT_TRUE(status.signaled());
    EXPECT_EQ(status.signal(), SIGTERM);
    EXPECT_EQ(status.code(), 128 + SIGTERM);

    run("true", Options(), &status);
    EXPECT_TRUE(status.succeeded());

    Subprocess none;
    Subprocess::ExitStatus unknown = none.wait();
    EXPECT_FALSE(unknown.known());
    EXPECT_EQ(unknown.code(), -1);
    EXPECT_EQ(unknown.waitStatus(), -1);
}

TEST(SubprocessTest, AFailedStartIsReportedAndLeavesNoChild) {
    TempDir dir;
    fs::path notExecutable = dir.path() / "plain";
    std::ofstream(notExecutable) << "#!/bin/sh\necho ran\n";
    struct Case {
        const char* what;
        std::string path;
        Options options;
        bool searchPath;
        int error;
    } cases[] = {
        {"no such program", (dir.path() / "missing").string(), Options(), false, ENOENT},
        {"no such program in PATH", "subprocess-test-no-such-program", Options(), true, ENOENT},
        {"not executable", notExecutable.string(), Options(), false, EACCES},
        {"output file that cannot be opened", "/bin/true", Options(), false, ENOENT},
        {"error file that cannot be opened", "/bin/true", Options(), false, ENOENT},
    };
    cases[3].options.output = Subprocess::Output::File;
    cases[3].options.outputPath = (dir.path() / "no" / "such" / "dir").string();
    cases[4].options.errors = Subprocess::Errors::File;
    cases[4].options.errorPath = (dir.path() / "no" / "such" / "dir").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Subprocess child;
        EXPECT_EQ(child.startProgram(c.path, {"name"}, c.options, c.searchPath), c.error);
        EXPECT_EQ(child.pid(), -1);
        EXPECT_EQ(child.outputDescriptor(), -1);
        EXPECT_FALSE(child.wait().known());
        EXPECT_TRUE(noChildLeft());
    }
}

TEST(SubprocessTest, AProgramGetsItsArgumentsUnsplitAndIsFoundThroughPath) {
    Subprocess child;
    ASSERT_EQ(child.startProgram("printf", {"printf", "[%s]", "a b", "$HOME", "'"}, Options(), true), 0);
    EXPECT_EQ(readAll(child), "[a b][$HOME][']");
    EXPECT_TRUE(child.wait().succeeded());
    // Without the search a bare name is a path of its own.
    Subprocess notSearched;
    EXPECT_EQ(notSearched.startProgram("printf", {"printf"}), ENOENT);
}

TEST(SubprocessTest, InputIsNothingGivenBytesOrTheCallersOwn) {
    EXPECT_EQ(run("cat; echo end"), "end\n");

    Options bytes;
    bytes.input = Subprocess::Input::Bytes;
    bytes.inputBytes = "secret\nsecond line\n";
    EXPECT_EQ(run("read first; echo \"<$first>\"; cat", bytes), "<secret>\nsecond line\n");

    // A child that never reads leaves the caller running (no SIGPIPE).
    bytes.inputBytes.assign(1 << 20, 'x');
    Subprocess::ExitStatus status;
    run("exec 0<&-; exit 5", bytes, &status);
    EXPECT_EQ(status.code(), 5);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int savedInput = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
    ASSERT_EQ(write(ends[1], "mine\n", 5), 5);
    close(ends[1]);
    Options inherit;
    inherit.input = Subprocess::Input::Inherit;
    std::string out = run("cat", inherit);
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_EQ(out, "mine\n");
}

TEST(SubprocessTest, OutputGoesToAPipeOrAFileWithErrorsJoinedOrNot) {
    // Standard error stays the caller's own unless joined.
    TempDir dir;
    fs::path errors = dir.path() / "errors.txt";
    int savedErrors = dup(2);
    int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errorFile, 2);
    close(errorFile);
    std::string out = run("echo out; echo err >&2");
    dup2(savedErrors, 2);
    close(savedErrors);
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(readFile(errors), "err\n");
    // Standard output may stay the caller's own too (a provider client's does).
    fs::path output = dir.path() / "output.txt";
    fflush(stdout);
    int savedOutput = dup(1);
    int outputFile = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(outputFile, 1);
    close(outputFile);
    Options inherit;
    inherit.output = Subprocess::Output::Inherit;
    Subprocess own;
    int started = own.startShell("echo mine", inherit);
    int outputDescriptor = own.outputDescriptor();
    own.wait();
    dup2(savedOutput, 1);
    close(savedOutput);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(outputDescriptor, -1);
    EXPECT_EQ(readFile(output), "mine\n");
    Options joined;
    joined.errors = Subprocess::Errors::Joined;
    EXPECT_EQ(run("echo out; echo err >&2", joined), "out\nerr\n");

    fs::path file = dir.path() / "out.txt";
    std::ofstream(file) << "an older and longer content\n";
    Options toFile;
    toFile.output = Subprocess::Output::File;
    toFile.outputPath = file.string();
    toFile.errors = Subprocess::Errors::Joined;
    Subprocess child;
    ASSERT_EQ(child.startShell("echo out; echo err >&2", toFile), 0);
    EXPECT_EQ(child.outputDescriptor(), -1);
    EXPECT_TRUE(child.wait().succeeded());
    EXPECT_EQ(readFile(file), "out\nerr\n");
    fs::path created = dir.path() / "new.txt";
    toFile.outputPath = created.string();
    ASSERT_EQ(child.startShell("echo new", toFile), 0);
    child.wait();
    EXPECT_EQ(readFile(created), "new\n");
    EXPECT_EQ(fs::status(created).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SubprocessTest, StandardErrorMayGoToAFileOfItsOwn) {
    TempDir dir;
    fs::path errors = dir.path() / "errors.txt";
    std::ofstream(errors) << "an older and longer content\n";
    Options apart;
    apart.errors = Subprocess::Errors::File;
    apart.errorPath = errors.string();
    EXPECT_EQ(run("echo out; echo err >&2", apart), "out\n");
    EXPECT_EQ(readFile(errors), "err\n");
    // Beside an output file, each has its own.
    fs::path output = dir.path() / "output.txt", created = dir.path() / "new.txt";
    apart.output = Subprocess::Output::File;
    apart.outputPath = output.string();
    apart.errorPath = created.string();
    Subprocess child;
    ASSERT_EQ(child.startShell("echo out; echo err >&2", apart), 0);
    EXPECT_TRUE(child.wait().succeeded());
    EXPECT_EQ(readFile(output), "out\n");
    EXPECT_EQ(readFile(created), "err\n");
    EXPECT_EQ(fs::status(created).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SubprocessTest, TheEnvironmentAndWorkingDirectoryAreTheCallersOrTheOnesGiven) {
    setenv("SUBPROCESS_TEST", "live", 1);
    EXPECT_EQ(run("echo \"$SUBPROCESS_TEST\""), "live\n");

    Options given;
    given.environment = Subprocess::Environment{"A=1", "LC_ALL=de_DE.UTF-8"};
    EXPECT_EQ(run("echo \"$A-$SUBPROCESS_TEST-$LC_ALL\"", given), "1--de_DE.UTF-8\n");
    // A fixed locale replaces the one given, or comes on top of the caller's.
    given.fixedLocale = true;
    EXPECT_EQ(run("echo \"$A-$LC_ALL\"; env | grep -c ^LC_ALL=", given), "1-C\n1\n");
    Options fixed;
    fixed.fixedLocale = true;
    EXPECT_EQ(run("echo \"$SUBPROCESS_TEST-$LC_ALL\"", fixed), "live-C\n");

    // The copy is taken under the caller's lock.
    static int locked = 0;
    auto withLock = [](void (*copy)(void*), void* user) {
        locked++;
        copy(user);
    };
    Subprocess::Environment copy = Subprocess::copyEnvironment(withLock);
    EXPECT_EQ(locked, 1);
    EXPECT_NE(std::find(copy.begin(), copy.end(), "SUBPROCESS_TEST=live"), copy.end());
    unsetenv("SUBPROCESS_TEST");

    // An output path stays the caller's; the child runs in the directory given.
    TempDir dir;
    Options inDirectory;
    inDirectory.workingDirectory = dir.path().string();
    inDirectory.output = Subprocess::Output::File;
    inDirectory.outputPath = "subprocess-test-output.txt";
    Subprocess child;
    ASSERT_EQ(child.startShell("pwd", inDirectory), 0);
    EXPECT_TRUE(child.wait().succeeded());
    EXPECT_EQ(readFile(inDirectory.outputPath), dir.path().string() + "\n");
    fs::remove(inDirectory.outputPath);
}

TEST(SubprocessTest, AnOwnProcessGroupIsEndedWithEverythingInIt) {
    Options group;
    group.ownProcessGroup = true;
    // The shell leads its group; what it starts is in the group too.
    Subprocess first;
    ASSERT_EQ(first.startShell("echo $(cut -d' ' -f5 /proc/$$/stat); sleep 30 & wait", group), 0);
    char line[32] = "";
    ASSERT_GT(read(first.outputDescriptor(), line, sizeof line - 1), 0);
    EXPECT_EQ(atoi(line), (int)first.pid());
    Subprocess second;
    ASSERT_EQ(second.startShell("sleep 30 & wait", group), 0);
    Subprocess outside;  // not in a group of its own: not ended by the registry
    ASSERT_EQ(outside.startShell("sleep 0.2; exit 7"), 0);

    Subprocess::signalAllGroups(SIGTERM);
    // The read ends only once the backgrounded sleep, which holds the pipe, ended too.
    EXPECT_EQ(read(first.outputDescriptor(), line, sizeof line), 0);
    EXPECT_EQ(first.wait().signal(), SIGTERM);
    EXPECT_EQ(second.wait().signal(), SIGTERM);
    EXPECT_EQ(outside.wait().code(), 7);

    // Once reaped a group is forgotten; signalChild reaches the whole group.
    Subprocess third;
    ASSERT_EQ(third.startShell("sleep 30 & wait", group), 0);
    Subprocess::signalAllGroups(SIGTERM);
    EXPECT_EQ(third.wait().signal(), SIGTERM);
    ASSERT_EQ(third.startShell("sleep 30 & wait", group), 0);
    EXPECT_TRUE(third.signalChild(SIGKILL));
    EXPECT_EQ(third.wait().signal(), SIGKILL);
    EXPECT_FALSE(third.signalChild(SIGKILL));
    EXPECT_TRUE(noChildLeft());
}

TEST(SubprocessTest, EachChildIsWaitedForByItsOwnPid) {
    Subprocess slow;
    Subprocess fast;
    ASSERT_EQ(slow.startShell("sleep 0.2; exit 1"), 0);
    ASSERT_EQ(fast.startShell("exit 2"), 0);
    EXPECT_EQ(fast.wait().code(), 2);
    EXPECT_EQ(slow.wait().code(), 1);
    {
        Subprocess dropped;  // the destructor reaps a child still running
        ASSERT_EQ(dropped.startShell("exit 0"), 0);
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(SubprocessTest, AReleasedOutputBelongsToTheCaller) {
    Subprocess child;
    ASSERT_EQ(child.startShell("echo one"), 0);
    int fd = child.releaseOutput();
    ASSERT_GE(fd, 3);
    EXPECT_EQ(child.outputDescriptor(), -1);
    EXPECT_GE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 1);
    char text[16] = "";
    EXPECT_EQ(read(fd, text, sizeof text), 4);
    EXPECT_STREQ(text, "one\n");
    EXPECT_TRUE(child.wait().succeeded());
    EXPECT_EQ(fcntl(fd, F_GETFD) >= 0, true);  // still open: the caller closes it
    close(fd);
}

// A caller watching a quiet child blocks until something happens: the
// child's end wakes it though what the child left running keeps the pipe
// open (nothing comes through it and it does not end).
TEST(SubprocessTest, WaitingForOutputOrTheEndSeesTheEndWhileThePipeStaysOpen) {
    Subprocess child;
    ASSERT_EQ(child.startShell("sleep 600 & echo $!; exec sleep 600", Subprocess::Options()), 0);
    std::string line;
    char buffer[64];
    int error = 0;
    while (line.find('\n') == std::string::npos) {
        int got = child.readOutput(buffer, sizeof buffer, &error);
        ASSERT_NE(got, 0);
        ASSERT_NE(got, +Subprocess::kOutputFailed);
        if (got > 0) line.append(buffer, (size_t)got);
        if (got == Subprocess::kNoOutputYet) child.waitOutput(1000);
    }
    pid_t background = atoi(line.c_str());
    ASSERT_GT(background, 0);
    kill(child.pid(), SIGKILL);
    // Only the end can wake it: a wait that came back for anything else
    // would find the child running and wait again.
    while (!child.finished()) ASSERT_TRUE(child.waitOutputOrEnd(600000));
    EXPECT_EQ(child.readOutput(buffer, sizeof buffer, &error), +Subprocess::kNoOutputYet);
    kill(background, SIGKILL);
    child.wait();
}

}  // namespace
