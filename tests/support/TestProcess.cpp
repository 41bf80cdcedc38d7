// TestProcess: see TestProcess.h.
#include "tests/support/TestProcess.h"

#include "tests/support/ReadFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

namespace testsupport {

namespace {

// The end a test gives a child it leaves running: SIGKILL (on Windows the
// child, or its job, is terminated with 128 + 9).
const int kKill = 9;

// Matches an entry of the form "NAME=value" by the '=' right after the name. For the name "PATH",
// "PATH=/bin" has '=' at index 4 and can match, while "PATHEXT=.EXE" has 'E' there and cannot. The
// size test comes first, so that the index stays inside the entry.
bool sameName(const std::string& entry, const std::string& name) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
#ifdef _WIN32
    // Windows environment names ignore case, so "Path=..." is the entry for "PATH".
    return _strnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
#else
    return entry.compare(0, name.size(), name) == 0;
#endif
}

// Turns a Launch into the launcher's options. Where two fields compete, the first one tested wins:
// input over inheritInput, outputFile over readOutput, errorFile over joinErrors. With neither
// set, input and errors keep the defaults of Options.
Subprocess::Options optionsFor(const Launch& launch, bool readOutput) {
    Subprocess::Options options;
    if (launch.input) {
        options.input = Subprocess::Input::Bytes;
        options.inputBytes = *launch.input;
    } else if (launch.inheritInput) {
        options.input = Subprocess::Input::Inherit;
    }
    if (!launch.outputFile.empty()) {
        options.output = Subprocess::Output::File;
        options.outputPath = launch.outputFile;
    } else {
        options.output = readOutput ? Subprocess::Output::Pipe : Subprocess::Output::Inherit;
    }
    if (!launch.errorFile.empty()) {
        options.errors = Subprocess::Errors::File;
        options.errorPath = launch.errorFile;
    } else if (launch.joinErrors) {
        options.errors = Subprocess::Errors::Joined;
    }
    options.ownProcessGroup = launch.ownGroup;
    options.environment = launch.environment;
    options.workingDirectory = launch.directory;
    return options;
}

// The result refers into argv or launch and copies nothing. argv must not be empty when
// launch.program is: both callers test argv.empty() first.
const std::string& programOf(const std::vector<std::string>& argv, const Launch& launch) {
    return launch.program.empty() ? argv[0] : launch.program;
}

// Reads the child's output pipe to its end, waits for it and fills result.
void finish(Subprocess& child, const Launch& launch, Ran* result) {
    char buffer[65536];
    // The pipe is emptied before the wait: a child blocked on a full pipe would not end, and the
    // wait would not return.
    for (;;) {
        int error = 0;
        int n = child.readOutput(buffer, sizeof buffer, &error);
        if (n > 0) {
            result->out.append(buffer, (size_t)n);
        } else if (n == Subprocess::kNoOutputYet) {
            child.waitOutput(1000);
        } else {
            break;
        }
    }
    result->how = child.wait();
    result->status = result->how.exited() ? result->how.code() : -1;
    // Read only after the wait, when the child has finished writing.
    if (!launch.outputFile.empty()) result->out = readFile(launch.outputFile);
    if (!launch.errorFile.empty()) result->err = readFile(launch.errorFile);
}

}  // namespace

Subprocess::Environment environmentWith(const std::map<std::string, std::string>& set,
                                        const std::function<bool(const std::string& name)>& drop) {
    Subprocess::Environment entries;
    for (const std::string& entry : Subprocess::copyEnvironment()) {
        // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name,
        // "=C:", itself begins with '='.
        std::string name = entry.substr(0, entry.find('=', 1));
        bool replaced = false;
        for (const auto& item : set) replaced = replaced || sameName(entry, item.first);
        // An entry that set replaces is left out before drop is asked, so drop has no say over the
        // names in set. An empty drop keeps the rest.
        if (!replaced && !(drop && drop(name))) entries.push_back(entry);
    }
    for (const auto& [name, value] : set) entries.push_back(name + "=" + value);
    return entries;
}

// Nothing is inherited, not even PATH, unless set names it.
Subprocess::Environment environmentOf(const std::map<std::string, std::string>& set) {
    Subprocess::Environment entries;
    for (const auto& [name, value] : set) entries.push_back(name + "=" + value);
    return entries;
}

TestProcess::~TestProcess() {
    if (process_.pid() > 0) process_.signalChild(kKill);
    process_.wait();
}

// The earlier child is killed and reaped even when the new start then fails; its end goes to
// lastStatus_.
bool TestProcess::start(const std::vector<std::string>& argv, const Launch& launch) {
    if (process_.pid() > 0) {
        process_.signalChild(kKill);
        lastStatus_ = process_.wait();
    }
    startError_ = argv.empty() ? EINVAL
                               : process_.startProgram(programOf(argv, launch), argv, optionsFor(launch, launch.pipeOutput),
                                                       launch.searchPath);
    return startError_ == 0;
}

// Polls about every 10 ms against a steady clock, so a change of the system time does not move the
// deadline. The child is looked at before the clock, so that ms = 0 still gets one look.
int TestProcess::waitExit(long ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (process_.pid() > 0) {
        Subprocess::ExitStatus status;
        if (process_.ended(&status)) {
            lastStatus_ = status;
            return status.exited() ? status.code() : -1;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void TestProcess::stop(int sig, long ms) {
    if (process_.pid() <= 0) return;
    process_.signalChild(sig);
    // -1 alone is ambiguous, as a child ended by sig gives it too. Only a pid that is still
    // positive shows that the child outlived the wait.
    if (waitExit(ms) < 0 && process_.pid() > 0) {
        process_.signalChild(kKill);
        lastStatus_ = process_.wait();
    }
}

Ran run(const std::vector<std::string>& argv, const Launch& launch) {
    Ran result;
    Subprocess child;
    result.startError = argv.empty() ? EINVAL
                                     : child.startProgram(programOf(argv, launch), argv, optionsFor(launch, true),
                                                          launch.searchPath);
    // finish needs a started child; status keeps its initial -1.
    if (result.startError != 0) return result;
    finish(child, launch, &result);
    return result;
}

// launch.program and launch.searchPath have no effect here, since only the text and the options
// are passed on.
Ran runShell(const std::string& text, const Launch& launch) {
    Ran result;
    Subprocess child;
    result.startError = child.startShell(text, optionsFor(launch, true));
    if (result.startError != 0) return result;
    finish(child, launch, &result);
    return result;
}

}  // namespace testsupport
