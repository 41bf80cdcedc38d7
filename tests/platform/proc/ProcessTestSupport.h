// Real processes for the process-table tests: started in a process group of
// their own and ended with it, and what /proc and ps say about them.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TestProcess.h"

namespace proctest {

inline void pauseMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

using testsupport::eventually;

using testsupport::readFile;

// Standard output of a shell command.
inline std::string run(const std::string& command) { return testsupport::runShell(command).out; }

inline std::string trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\n");
    size_t e = text.find_last_not_of(" \t\n");
    return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

// One ps column of a process, trimmed ("" when ps does not know it).
inline std::string psColumn(pid_t pid, const std::string& column) {
    return trim(run("ps -o " + column + "= -p " + std::to_string(pid) + " 2>/dev/null"));
}

// A number after "Name:" in /proc/<pid>/status, or -1.
inline long long statusValue(pid_t pid, const std::string& name) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::stoll(line.substr(name.size() + 1));
    return -1;
}

// Word n (1-based, 3 and up) of /proc/<pid>/stat, counted after the name;
// "" when the process is gone.
inline std::string statWord(pid_t pid, int n) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream in(stat.substr(close + 1));
    std::string word;
    for (int field = 3; in >> word; field++)
        if (field == n) return word;
    return "";
}

// The same as a number, or -1.
inline long long statField(pid_t pid, int n) {
    std::string word = statWord(pid, n);
    return word.empty() ? -1 : std::stoll(word);
}

inline bool running(pid_t pid) { return !statWord(pid, 3).empty(); }

// pid runs the program comm with its arguments in place: an exec in
// progress shows its new name a moment before its arguments.
inline bool hasCommand(pid_t pid, const std::string& comm) {
    std::string dir = "/proc/" + std::to_string(pid);
    return trim(readFile(dir + "/comm")) == comm && !readFile(dir + "/cmdline").empty();
}

// The ids of the running processes whose parent is pid.
inline std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t child = std::stoi(name);
        if (statField(child, 4) == pid) children.push_back(child);
    }
    return children;
}

// A program started in a process group of its own; the whole group is
// killed and the program waited for when the object goes.
class StartedProcess {
public:
    explicit StartedProcess(const std::vector<std::string>& argv) {
        testsupport::Launch launch;
        launch.ownGroup = true;
        process_.start(argv, launch);
    }
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    pid_t pid() const { return process_.pid(); }
    // Kills the group and waits for the program, so its /proc entry is gone.
    void end() { process_.stop(SIGKILL, 0); }

private:
    testsupport::TestProcess process_;
};

}  // namespace proctest
