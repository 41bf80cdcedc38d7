// Runs cp_testclient as a real process for the provider-server tests, and
// reads what it logged. Each test gets its own temporary directory.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ReadFile.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProcess.h"

inline void pauseMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

using testsupport::readFile;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How often part occurs in text.
inline size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

using testsupport::eventually;

// One cp_testclient process, killed (if still running) when the object goes.
class ClientProcess {
public:
    // Starts the client on port with the script lines; it logs to logPath.
    ClientProcess(int port, const std::vector<std::string>& script, const std::string& logPath)
        : logPath_(logPath) {
        std::vector<std::string> args = {CP_TESTCLIENT, "--port", std::to_string(port), "--log", logPath};
        for (const std::string& line : script) {
            args.push_back("-e");
            args.push_back(line);
        }
        process_.start(args);
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    pid_t pid() const { return process_.pid(); }
    std::string log() const { return readFile(logPath_); }
    bool waitLog(const std::string& part, long ms = testsupport::kPatience.count()) const {
        return eventually([&] { return contains(log(), part); }, ms);
    }
    // Waits up to ms for the process to end; its exit status or -1.
    int waitExit(long ms) { return process_.waitExit(ms); }

private:
    std::string logPath_;
    testsupport::TestProcess process_;
};
