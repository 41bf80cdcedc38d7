// The one process launcher on Windows: what a child inherits (its three
// standard handles and nothing else, also while another thread starts one),
// its arguments as the child's C runtime splits them, each way of giving it
// input and taking its output, its environment and working directory, its job
// (everything it started ends with it), how it ended (the exit code only once
// it has ended, all 32 bits), and a start that fails. The children are
// subprocess_child.exe (beside this test) and cmd.exe.
#include "process/Subprocess.h"

#include <windows.h>

#include <io.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/ShellText.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Options = Subprocess::Options;

// The helper program, built beside this test.
std::string child() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (fs::path(self).parent_path() / fs::path(SUBPROCESS_CHILD).filename()).u8string();
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    int n;
    while ((n = _read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
    return text;
}

// Runs the helper with the given steps, its output on a pipe: the output,
// and how it ended.
std::string runChild(const std::vector<std::string>& steps, const Options& options = Options(),
                     Subprocess::ExitStatus* status = nullptr) {
    std::vector<std::string> argv = {child()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    Subprocess process;
    int started = process.startProgram(child(), argv, options);
    EXPECT_EQ(started, 0);
    std::string out = started == 0 ? readAll(process.outputDescriptor()) : std::string();
    Subprocess::ExitStatus ended = process.wait();
    if (status != nullptr) *status = ended;
    return out;
}

std::string runShell(const std::string& text, const Options& options = Options(),
                     Subprocess::ExitStatus* status = nullptr) {
    Subprocess process;
    EXPECT_EQ(process.startShell(text, options), 0) << text;
    std::string out = readAll(process.outputDescriptor());
    Subprocess::ExitStatus ended = process.wait();
    if (status != nullptr) *status = ended;
    return out;
}

using testsupport::readFile;

std::string handleText(HANDLE handle) { return std::to_string((unsigned long long)(ULONG_PTR)handle); }

// Replaces one of this process's standard handles while alive.
class StandardHandle {
public:
    StandardHandle(DWORD which, HANDLE replacement) : which_(which), saved_(GetStdHandle(which)) {
        SetStdHandle(which, replacement);
    }
    ~StandardHandle() { SetStdHandle(which_, saved_); }

private:
    DWORD which_;
    HANDLE saved_;
};

TEST(WinSubprocessTest, TheChildInheritsItsStandardHandlesAndNothingElse) {
    // A handle someone made inheritable, as a careless library would; its
    // value is above any the young child holds of its own.
    std::vector<HANDLE> filler;
    for (int i = 0; i < 300; i++) filler.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE leaked = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
    ASSERT_NE(leaked, nullptr);
    for (HANDLE handle : filler) CloseHandle(handle);
    EXPECT_EQ(runChild({"handle", handleText(leaked), "stdin"}), "closed\nchar\n");
    CloseHandle(leaked);

    // While one child runs with our pipe, another started meanwhile must not
    // hold the pipe's write end: the first's output ends when it ends.
    Subprocess first;
    ASSERT_EQ(first.startProgram(child(), {child(), "sleep", "300", "out", "first"}, Options()), 0);
    Subprocess second;
    ASSERT_EQ(second.startProgram(child(), {child(), "sleep", "20000"}, Options()), 0);
    EXPECT_EQ(readAll(first.outputDescriptor()), "first\n");
    EXPECT_TRUE(first.wait().succeeded());
    EXPECT_TRUE(second.signalChild(15));
    EXPECT_EQ(second.wait().code(), 128 + 15);
}

TEST(WinSubprocessTest, TheExitCodeIsReadOnceTheChildHasEnded) {
    struct Case {
        std::vector<std::string> steps;
        int code;
    } cases[] = {
        {{"exit", "3"}, 3},
        {{"exit", "0x12345"}, 0x12345},  // above 255: all 32 bits
        {{"sleep", "300", "exit", "259"}, 259},  // STILL_ACTIVE, but as a real result
        {{"sleep", "300", "exit", "5"}, 5},      // never 259 while it still runs
        {{}, 0},
    };
    for (const Case& c : cases) {
        Subprocess::ExitStatus status;
        runChild(c.steps, Options(), &status);
        EXPECT_TRUE(status.known() && status.exited() && !status.signaled());
        EXPECT_EQ(status.code(), c.code);
        EXPECT_EQ(status.waitStatus(), c.code);  // as system() gives it on Windows
        EXPECT_EQ(status.succeeded(), c.code == 0);
    }
    Subprocess none;
    EXPECT_FALSE(none.wait().known());
    EXPECT_FALSE(none.signalChild(15));
}

TEST(WinSubprocessTest, AFailedStartIsReportedWithTheSystemsErrorCode) {
    TempDir dir("subprocess");
    fs::path notProgram = dir / "plain.exe";
    std::ofstream(notProgram) << "echo ran\n";
    struct Case {
        const char* what;
        std::string path;
        Options options;
        bool searchPath;
        int error;
    } cases[] = {
        {"no such program", (dir / "missing.exe").u8string(), Options(), false, ERROR_FILE_NOT_FOUND},
        {"no such program in PATH", "subprocess-test-no-such-program", Options(), true, ERROR_FILE_NOT_FOUND},
        {"not a program", notProgram.u8string(), Options(), false, ERROR_BAD_EXE_FORMAT},
        {"output file that cannot be opened", child(), Options(), false, ERROR_PATH_NOT_FOUND},
        {"error file that cannot be opened", child(), Options(), false, ERROR_PATH_NOT_FOUND},
    };
    cases[3].options.output = Subprocess::Output::File;
    cases[3].options.outputPath = (dir / "no" / "such" / "file").u8string();
    cases[4].options.errors = Subprocess::Errors::File;
    cases[4].options.errorPath = (dir / "no" / "such" / "file").u8string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Subprocess process;
        EXPECT_EQ(process.startProgram(c.path, {"name"}, c.options, c.searchPath), c.error);
        EXPECT_EQ(process.pid(), -1);
        EXPECT_EQ(process.outputDescriptor(), -1);
        EXPECT_FALSE(process.wait().known());
    }
}

TEST(WinSubprocessTest, ArgumentsReachTheChildUnsplitWhateverTheyHold) {
    std::vector<std::string> values = {"plain", "", "a b", "tab\there", "say \"hi\"", "back\\slash",
                                       "trailing\\", "trailing space\\ ", "\\\\\"", "%PATH%", "^&|<>()",
                                       u8"Ünïcødé 日本 😀"};
    std::vector<std::string> steps = {"args"};
    steps.insert(steps.end(), values.begin(), values.end());
    std::string expected;
    for (const std::string& value : values) expected += "[" + value + "]";
    // The C runtime's split and CommandLineToArgvW's agree with what was given.
    EXPECT_EQ(runChild(steps), expected + "\n" + expected + "\n");

    // A program name with blanks; and one found through PATH.
    EXPECT_EQ(ShellText::windowsCommandLine({"C:\\Program Files\\x.exe", "a"}), "\"C:\\Program Files\\x.exe\" a");
    Subprocess found;
    ASSERT_EQ(found.startProgram("cmd", {"cmd", "/d", "/c", "echo", "found"}, Options(), true), 0);
    EXPECT_EQ(readAll(found.outputDescriptor()), "found\r\n");
    EXPECT_TRUE(found.wait().succeeded());
    Subprocess notSearched;
    EXPECT_EQ(notSearched.startProgram("subprocess-test-no-such-program", {"x"}), ERROR_FILE_NOT_FOUND);
}

TEST(WinSubprocessTest, AShellRunsItsTextAsItStandsAndACommandLineRunsDirectly) {
    Options joined;
    joined.errors = Subprocess::Errors::Joined;
    Subprocess::ExitStatus status;
    EXPECT_EQ(runShell("echo out& exit /b 3", joined, &status), "out\r\n");
    EXPECT_EQ(status.code(), 3);
    // A text that starts and ends with a double quote keeps both.
    EXPECT_EQ(runShell("\"" + child() + "\" out out err \"err\"", joined), "out\nerr\n");
    _putenv_s("SUBPROCESS_TEST", "live");
    EXPECT_EQ(runShell("echo %SUBPROCESS_TEST%"), "live\r\n");
    _putenv_s("SUBPROCESS_TEST", "");

    // Split by the program itself; the program looked for as CreateProcess does.
    Subprocess direct;
    ASSERT_EQ(direct.startCommandLine("\"" + child() + "\" args \"a b\" c\\\"d %PATH%", Options()), 0);
    EXPECT_EQ(readAll(direct.outputDescriptor()), "[a b][c\"d][%PATH%]\n[a b][c\"d][%PATH%]\n");
    EXPECT_TRUE(direct.wait().succeeded());
    ASSERT_EQ(direct.startCommandLine("cmd /d /c exit 4", Options()), 0);
    EXPECT_EQ(direct.wait().code(), 4);
    EXPECT_EQ(direct.startCommandLine("subprocess-test-no-such-program", Options()), ERROR_FILE_NOT_FOUND);
}

TEST(WinSubprocessTest, ACmdQuotedWordReachesTheProgramAsItStands) {
    // Through cmd.exe, each word as ShellText::quoteForCmd gives it: nothing
    // in it is a command separator, a redirection or a reference.
    _putenv_s("SUBPROCESS_TEST", "live");
    std::vector<std::string> values = {"plain", "", "a b", "^&|<>()", "x & echo y > made", "bang!SUBPROCESS_TEST!"};
    std::string line = "\"" + child() + "\" args";
    std::string expected;
    for (const std::string& value : values) {
        std::optional<std::string> word = ShellText::quoteForCmd(value);
        ASSERT_TRUE(word.has_value()) << value;
        line += " " + *word;
        expected += "[" + value + "]";
    }
    EXPECT_EQ(runShell(line), expected + "\n" + expected + "\n");
    EXPECT_FALSE(fs::exists("made"));
    _putenv_s("SUBPROCESS_TEST", "");
}

TEST(WinSubprocessTest, InputIsNothingGivenBytesOrTheCallersOwn) {
    EXPECT_EQ(runChild({"stdin", "cat", "out", "end"}), "char\nend\n");

    Options bytes;
    bytes.input = Subprocess::Input::Bytes;
    bytes.inputBytes = "secret\nsecond line\n";
    EXPECT_EQ(runChild({"stdin", "cat"}, bytes), "pipe\nsecret\nsecond line\n");

    // A child that never reads leaves the caller running.
    bytes.inputBytes.assign(1 << 20, 'x');
    Subprocess::ExitStatus status;
    runChild({"exit", "5"}, bytes, &status);
    EXPECT_EQ(status.code(), 5);

    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, "mine\n", 5, &written, nullptr));
    CloseHandle(writer);
    Options inherit;
    inherit.input = Subprocess::Input::Inherit;
    std::string out;
    {
        StandardHandle input(STD_INPUT_HANDLE, reader);
        out = runChild({"cat"}, inherit);
    }
    CloseHandle(reader);
    EXPECT_EQ(out, "mine\n");
}

TEST(WinSubprocessTest, OutputGoesToAPipeAFileOrTheCallersOwnWithErrorsJoinedOrNot) {
    TempDir dir("subprocess");
    SECURITY_ATTRIBUTES plain = {sizeof plain, nullptr, FALSE};
    auto createFile = [&](const fs::path& path) {
        return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &plain, CREATE_ALWAYS, 0, nullptr);
    };
    // Standard error stays the caller's own unless joined.
    fs::path errors = dir / "errors.txt";
    HANDLE errorFile = createFile(errors);
    std::string out;
    {
        StandardHandle error(STD_ERROR_HANDLE, errorFile);
        out = runChild({"out", "out", "err", "err"});
    }
    CloseHandle(errorFile);
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(readFile(errors), "err\n");
    Options joined;
    joined.errors = Subprocess::Errors::Joined;
    EXPECT_EQ(runChild({"out", "out", "err", "err"}, joined), "out\nerr\n");

    // Standard output may stay the caller's own too.
    fs::path output = dir / "output.txt";
    HANDLE outputFile = createFile(output);
    Options inherit;
    inherit.output = Subprocess::Output::Inherit;
    inherit.errors = Subprocess::Errors::Joined;
    int started;
    int descriptor;
    {
        StandardHandle standardOutput(STD_OUTPUT_HANDLE, outputFile);
        Subprocess own;
        started = own.startProgram(child(), {child(), "out", "mine", "err", "joined"}, inherit);
        descriptor = own.outputDescriptor();
        own.wait();
    }
    CloseHandle(outputFile);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(descriptor, -1);
    EXPECT_EQ(readFile(output), "mine\njoined\n");

    fs::path file = dir / "out.txt";
    std::ofstream(file) << "an older and longer content\n";
    Options toFile;
    toFile.output = Subprocess::Output::File;
    toFile.outputPath = file.u8string();
    toFile.errors = Subprocess::Errors::Joined;
    Subprocess process;
    ASSERT_EQ(process.startProgram(child(), {child(), "out", "out", "err", "err"}, toFile), 0);
    EXPECT_EQ(process.outputDescriptor(), -1);
    EXPECT_TRUE(process.wait().succeeded());
    EXPECT_EQ(readFile(file), "out\nerr\n");

    // Standard error may go to a file of its own.
    fs::path apartFile = dir / "errors-apart.txt";
    std::ofstream(apartFile) << "an older and longer content\n";
    Options apart;
    apart.errors = Subprocess::Errors::File;
    apart.errorPath = apartFile.u8string();
    EXPECT_EQ(runChild({"out", "out", "err", "err"}, apart), "out\n");
    EXPECT_EQ(readFile(apartFile), "err\n");
}

TEST(WinSubprocessTest, TheEnvironmentAndWorkingDirectoryAreTheCallersOrTheOnesGiven) {
    const std::string unicode = u8"été €";
    _putenv_s("SUBPROCESS_TEST", "live");
    EXPECT_EQ(runChild({"env", "SUBPROCESS_TEST"}), "live\n");

    Options given;
    given.environment = Subprocess::Environment{"b=2", "A=" + unicode, "LC_ALL=de_DE.UTF-8", "SystemRoot=C:\\windows"};
    EXPECT_EQ(runChild({"env", "A", "env", "b", "env", "SUBPROCESS_TEST", "env", "LC_ALL"}, given),
              unicode + "\n2\n<unset>\nde_DE.UTF-8\n");
    // A fixed locale replaces the one given (names without regard to case),
    // or comes on top of the caller's.
    given.environment->push_back("lc_all=x");
    given.fixedLocale = true;
    EXPECT_EQ(runChild({"env", "A", "env", "LC_ALL"}, given), unicode + "\nC\n");
    Options fixed;
    fixed.fixedLocale = true;
    EXPECT_EQ(runChild({"env", "SUBPROCESS_TEST", "env", "LC_ALL"}, fixed), "live\nC\n");
    Options empty;
    empty.environment = Subprocess::Environment{};
    EXPECT_EQ(runChild({"env", "SUBPROCESS_TEST"}, empty), "<unset>\n");

    // The copy is taken under the caller's lock.
    static int locked = 0;
    auto withLock = [](void (*copy)(void*), void* user) {
        locked++;
        copy(user);
    };
    Subprocess::Environment copy = Subprocess::copyEnvironment(withLock);
    EXPECT_EQ(locked, 1);
    EXPECT_NE(std::find(copy.begin(), copy.end(), "SUBPROCESS_TEST=live"), copy.end());
    _putenv_s("SUBPROCESS_TEST", "");

    // A console of its own, as the provider server gives its client programs.
    Options console;
    console.ownConsole = true;
    EXPECT_EQ(runChild({"console"}, console), "1\n");
    EXPECT_NE(runChild({"console"}), "1\n");

    TempDir dir("subprocess");
    Options inDirectory;
    inDirectory.workingDirectory = dir.path().u8string();
    std::string cwd = runChild({"cwd"}, inDirectory);
    EXPECT_TRUE(fs::equivalent(fs::u8path(cwd.substr(0, cwd.size() - 1)), dir.path())) << cwd;
}

TEST(WinSubprocessTest, AnOwnProcessGroupIsEndedWithEverythingInIt) {
    Options group;
    group.ownProcessGroup = true;
    // The helper starts a sleeper that shares its output: the pipe ends only
    // once both have ended.
    Subprocess first;
    ASSERT_EQ(first.startProgram(child(), {child(), "spawn"}, group), 0);
    char line[32] = "";
    ASSERT_GT(_read(first.outputDescriptor(), line, sizeof line - 1), 0);
    DWORD grandchild = (DWORD)atol(line);
    HANDLE sleeper = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
    ASSERT_NE(sleeper, nullptr);
    Subprocess second;
    ASSERT_EQ(second.startProgram(child(), {child(), "sleep", "30000"}, group), 0);
    Subprocess outside;  // not in a group of its own: not ended by the registry
    ASSERT_EQ(outside.startProgram(child(), {child(), "sleep", "200", "exit", "7"}), 0);

    Subprocess::signalAllGroups(15);
    EXPECT_EQ(_read(first.outputDescriptor(), line, sizeof line), 0);
    EXPECT_EQ(WaitForSingleObject(sleeper, 10000), WAIT_OBJECT_0);
    CloseHandle(sleeper);
    EXPECT_EQ(first.wait().code(), 128 + 15);
    EXPECT_EQ(second.wait().code(), 128 + 15);
    EXPECT_EQ(outside.wait().code(), 7);

    // Once waited for a group is forgotten; signalChild reaches the whole group.
    Subprocess third;
    ASSERT_EQ(third.startProgram(child(), {child(), "sleep", "30000"}, group), 0);
    EXPECT_TRUE(third.signalChild(9));
    EXPECT_EQ(third.wait().code(), 128 + 9);
    EXPECT_FALSE(third.signalChild(9));
    Subprocess::signalAllGroups(15);  // nothing left to end
}

TEST(WinSubprocessTest, AReleasedChildAndOutputBelongToTheCaller) {
    Subprocess process;
    ASSERT_EQ(process.startProgram(child(), {child(), "out", "one"}, Options()), 0);
    int fd = process.releaseOutput();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(process.outputDescriptor(), -1);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation((HANDLE)_get_osfhandle(fd), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);  // no later child gets it
    EXPECT_EQ(readAll(fd), "one\n");
    _close(fd);
    EXPECT_TRUE(process.wait().succeeded());

    Options quiet;
    quiet.output = Subprocess::Output::Inherit;
    ASSERT_EQ(process.startProgram(child(), {child(), "exit", "6"}, quiet), 0);
    DWORD pid = (DWORD)process.pid();
    HANDLE handle = process.releaseChild();
    EXPECT_EQ(process.pid(), -1);
    EXPECT_FALSE(process.wait().known());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetProcessId(handle), pid);
    EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(handle, &code));
    EXPECT_EQ(code, 6u);
    CloseHandle(handle);
}

}  // namespace
