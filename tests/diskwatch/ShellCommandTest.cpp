// The measuring commands: quoting, bounded output and the exit status (how
// the child starts: tests/process/SubprocessTest.cpp).
#include "diskwatch/ShellCommand.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

std::vector<std::string> allLines(ShellCommand& command, int size = 2068) {
    std::vector<std::string> lines;
    std::vector<char> buffer(size);
    while (command.ReadLine(buffer.data(), size)) lines.push_back(buffer.data());
    return lines;
}

TEST(ShellCommandTest, QuotesForTheShell) {
    EXPECT_EQ(ShellCommand::Quote("/opt/siebel"), "'/opt/siebel'");
    EXPECT_EQ(ShellCommand::Quote("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellCommand::Quote(""), "''");
    ShellCommand echo("printf '%s\\n' " + ShellCommand::Quote("a b;$(x)`y` 'z'"));
    ASSERT_TRUE(echo.Start());
    EXPECT_EQ(allLines(echo), std::vector<std::string>({"a b;$(x)`y` 'z'"}));
    EXPECT_EQ(echo.Close(), 0);
}

TEST(ShellCommandTest, OutputIsBounded) {
    // Endless output: reading stops at the bound and the child is ended.
    ShellCommand endless("yes 0123456789012345678901234567890123456789");
    ASSERT_TRUE(endless.Start());
    long bytes = 0;
    char line[64];
    while (endless.ReadLine(line, sizeof line)) bytes += (long)strlen(line) + 1;
    EXPECT_LE(bytes, ShellCommand::kMaxOutputBytes + 64);
    EXPECT_GE(bytes, ShellCommand::kMaxOutputBytes - 64);
    int status = endless.Close();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // A line longer than the buffer is cut, never split into two lines.
    ShellCommand longLine("printf '%0300d/\\nnext/\\n' 0");
    ASSERT_TRUE(longLine.Start());
    std::vector<std::string> lines = allLines(longLine, 100);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(99, '0'));
    EXPECT_EQ(lines[1], "next/");
    EXPECT_EQ(longLine.Close(), 0);
}

// What a measuring command says on its error output (df about a missing
// path) never reaches diskwatch's, which the agent shares.
TEST(ShellCommandTest, ErrorOutputIsDropped) {
    TempDir dir("shellcommand");
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    int file = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    ShellCommand noisy("echo 'df: /x: No such file or directory' >&2; echo out");
    bool started = noisy.Start();
    std::vector<std::string> lines = allLines(noisy);
    int status = noisy.Close();
    dup2(saved, 2);
    close(saved);
    ASSERT_TRUE(started);
    EXPECT_EQ(lines, std::vector<std::string>({"out"}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.read("err"), "");
}

TEST(ShellCommandTest, ExitStatusIsReported) {
    ShellCommand failing("ls -1Lp '/nonexistent/diskwatch' 2>/dev/null");
    ASSERT_TRUE(failing.Start());
    EXPECT_TRUE(allLines(failing).empty());
    int status = failing.Close();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(failing.Close(), -1);  // nothing left to wait for
}

}  // namespace
