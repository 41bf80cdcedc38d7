// TestProcess: how tests and benchmarks start programs (the programs under
// test, the peers they talk to, the tools whose output they compare), on
// the product's own launcher (process/Subprocess.h).
//
// So a test's child starts as the product's children do: default signals,
// no descriptor of the test's beyond 0, 1 and 2, waited for by its own pid
// only. What a test adds: a child that its test leaves running is ended
// (SIGKILL, its whole group when it has one) and reaped when the object
// goes, so no test leaves a process behind; waits end as soon as the child
// has ended, within a deadline; a run to the end hands back what the
// program printed; and an environment is the test's own with some entries
// set or taken out.
//
// Exit statuses are as the tests have always read them: the exit code, or
// -1 when the program did not exit (a signal ended it, it still runs, it
// did not start); how it ended is in lastStatus().
//
// Not for this: a test that runs code of its own in a forked copy of
// itself (to become another user, or to keep a process-wide change away
// from the tests after it) starts no program, and forks.
//
// Its tests: tests/support/TestProcessTest.cpp.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process/Subprocess.h"

namespace testsupport {

// How a program is started.
struct Launch {
    // The program's path when argv[0] is another name for it.
    std::string program;
    // The working directory; empty: the test's own.
    std::string directory;
    // The whole environment (environmentWith or environmentOf make one);
    // absent: the test's own as it stands.
    std::optional<Subprocess::Environment> environment;
    // Bytes on standard input; without them standard input is /dev/null,
    // or the test's own with inheritInput (which takes no descriptor of the
    // test's: a test that has used up its descriptors can still start one).
    std::optional<std::string> input;
    bool inheritInput = false;
    // Standard output to this file (created or emptied); empty: the test's
    // own for start (or a pipe with pipeOutput, read through process()),
    // read into the result for run.
    std::string outputFile;
    bool pipeOutput = false;
    // Standard error to this file; empty: with standard output when
    // joinErrors, else the test's own.
    std::string errorFile;
    bool joinErrors = false;
    // A process group of its own: ending the child ends what it started.
    bool ownGroup = false;
    // argv[0] without "/" is looked for in PATH.
    bool searchPath = true;
};

// The test's environment with the entries of set put in (in place of any of
// the same name) and the names for which drop holds taken out.
Subprocess::Environment environmentWith(const std::map<std::string, std::string>& set,
                                        const std::function<bool(const std::string& name)>& drop = nullptr);
// Exactly the entries of set.
Subprocess::Environment environmentOf(const std::map<std::string, std::string>& set);

// A program that runs while its test goes on.
class TestProcess {
public:
    TestProcess() = default;
    // Ends a child still running (SIGKILL) and reaps it.
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    // Starts argv (argv[0] the program); false when it could not start
    // (startError() says why). A child started before is ended first.
    bool start(const std::vector<std::string>& argv, const Launch& launch = Launch());
    int startError() const { return startError_; }

    // The child's pid while it has not been reaped, else -1 (never to be
    // handed to kill: signal() is the way to signal the child).
    pid_t pid() const { return process_.pid(); }
    // Whether it has ended (it is not reaped: waitExit still sees how).
    bool ended() { return process_.finished(); }
    // Waits up to ms for its end: the exit code, or -1 (ended by a signal,
    // still running after ms, or never started).
    int waitExit(long ms);
    // How the child last reaped ended (unknown before).
    Subprocess::ExitStatus lastStatus() const { return lastStatus_; }
    // Sends sig to the child (its group when it has one); false when there
    // is none.
    bool signal(int sig) { return process_.signalChild(sig); }
    // sig, then SIGKILL when it has not ended within ms; reaped either way.
    void stop(int sig, long ms);
    // The launcher itself, for what is not said here (its output pipe).
    Subprocess& process() { return process_; }

private:
    Subprocess process_;
    Subprocess::ExitStatus lastStatus_;
    int startError_ = 0;
};

// A program run to its end.
struct Ran {
    int status = -1;   // exit code; -1 when it did not exit or did not start
    std::string out;   // standard output (and error, with joinErrors), from
                       // the pipe or from launch.outputFile
    std::string err;   // launch.errorFile's content
    Subprocess::ExitStatus how;
    int startError = 0;  // why it did not start (an error number); 0 when it ran
};

// Runs argv to its end; standard output is read through a pipe unless
// launch names a file (read afterwards).
Ran run(const std::vector<std::string>& argv, const Launch& launch = Launch());
// Runs "/bin/sh -c text" (Windows: cmd.exe) the same way.
Ran runShell(const std::string& text, const Launch& launch = Launch());

}  // namespace testsupport
