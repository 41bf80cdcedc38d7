// Shared by the take-action tests: a clock that runs behind (so a command's
// time limit passes soon after it starts, without waiting it out), sleeps
// that are recorded instead of slept, a configuration loaded into a fresh
// task library, and a test body run in a child process.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "agent/TaskLibrary.h"
#include "agent/XMLConfigParser.h"
#include "tests/agent/ConfigTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/InChild.h"

// While alive, the base-services clock runs behindMs behind the real one, and
// sleeps return at once after recording their length. A command with a limit
// of L seconds then times out after about L*1000 - behindMs real ms.
class SeamClock {
public:
    explicit SeamClock(long behindMs) {
        behindMs_.store(behindMs);
        lastSleepMs_.store(-1);
        static const UTL1_TimeSeam seam = {now, sleepMs};
        UTL1_SetTimeSeam(&seam);
    }
    ~SeamClock() { UTL1_SetTimeSeam(nullptr); }
    SeamClock(const SeamClock&) = delete;
    SeamClock& operator=(const SeamClock&) = delete;

    static long lastSleepMs() { return lastSleepMs_.load(); }

private:
    static void now(struct timespec* t) {
        clock_gettime(CLOCK_REALTIME, t);
        long behind = behindMs_.load();
        t->tv_sec -= behind / 1000;
        t->tv_nsec -= (behind % 1000) * 1000000L;
        if (t->tv_nsec < 0) {
            t->tv_nsec += 1000000000L;
            t->tv_sec--;
        }
    }
    static void sleepMs(long ms) { lastSleepMs_.store(ms); }

    static inline std::atomic<long> behindMs_{0};
    static inline std::atomic<long> lastSleepMs_{-1};
};

inline void realPauseMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Children of this process: all of them, or only the zombies (ended, not
// yet waited for).
inline int childProcesses(bool zombiesOnly) {
    int children = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (struct dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        FILE* stat = fopen(path.c_str(), "re");
        if (stat == nullptr) continue;
        char line[1024] = "";
        if (fgets(line, sizeof line, stat) != nullptr) {
            const char* afterName = strrchr(line, ')');
            char state = 0;
            int parent = 0;
            if (afterName != nullptr && sscanf(afterName + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
                (state == 'Z' || !zombiesOnly))
                children++;
        }
        fclose(stat);
    }
    closedir(proc);
    return children;
}

inline int zombieChildren() { return childProcesses(true); }

// A command that waits for the file go and ends as well once go's
// directory is gone: a test that ends early, or before a busy machine ran
// the loop again, never leaves it looping with the test's output open
// (ctest then waits for its time limit).
inline std::string waitForFileCommand(const std::string& go) {
    std::string dir = go.substr(0, go.rfind('/'));
    return "while [ ! -e " + go + " ] && [ -d " + dir + " ]; do sleep 0.02; done";
}

// A fresh process-wide task library holding the tasks of an agent
// configuration text; the environment is put back afterwards.
class LoadedTasks {
public:
    explicit LoadedTasks(const std::string& document) {
        delete taskLibrary;
        taskLibrary = new TaskLibrary("EGN");
        loaded_ = initFromFile(dir_.write("agent.xml", document).c_str());
    }
    ~LoadedTasks() {
        delete taskLibrary;
        taskLibrary = nullptr;
    }
    LoadedTasks(const LoadedTasks&) = delete;
    LoadedTasks& operator=(const LoadedTasks&) = delete;

    bool loaded() const { return loaded_; }
    const ConfigTempDir& dir() const { return dir_; }

private:
    EnvironmentSnapshot environment_;
    ConfigTempDir dir_;
    bool loaded_ = false;
};

// Runs body in a child process: what it changes for the whole process (a
// shutdown requested, which stays requested) stays there, and the tests that
// run after it in the same process (as a developer runs the program by
// hand) are not stopped by it. The child's failures are reported as it has
// them, and fail the test.
inline void inChildProcess(const std::function<void()>& body) {
    int status = testsupport::inChild([&] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "the child process failed (see above)";
}
