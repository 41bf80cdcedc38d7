// Shared by the benchmarks that run the real agent: the agent with the
// caller's settings, talking to its control socket without ymfctl in
// between, and what /proc tells about a process.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "bench/BenchSupport.h"
#include "tests/e2e/AgentProcess.h"

namespace bench {

// The agent as the end-to-end tests run it, but with the caller's UMX_
// settings (so `UMX_DP_SAMPLE_MEMORY=8000000 bench_agent` measures that
// bound), each named in a NOTE line; start() refuses when the benchmark
// would override one of them.
class Agent : public AgentProcess {
public:
    Agent() : AgentProcess(CallerSettings::Passed) {
        std::string list;
        for (const auto& [name, value] : passedSettings()) list += (list.empty() ? "" : " ") + name + "=" + value;
        if (!list.empty())
            note(std::string(program_invocation_short_name) + ": the agent runs with these settings of the caller's: " +
                 list);
    }
};

// What a connected socket brings until its peer ends it, in *text (emptied
// first; its room kept, so that a caller reading large replies again and
// again does not fault fresh pages in for each).
inline void readToEnd(int fd, std::string* text) {
    text->clear();
    char chunk[65536];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text->append(chunk, (size_t)n);
    }
}

inline std::string readToEnd(int fd) {
    std::string text;
    readToEnd(fd, &text);
    return text;
}

// Sends one command line to the control socket and reads the whole reply
// up to and including its END line into *reply; "" when no connection could
// be made.
inline void control(const std::string& path, const std::string& command, std::string* reply) {
    reply->clear();
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return;
    }
    std::string line = command + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t)line.size()) {
        close(fd);
        return;
    }
    shutdown(fd, SHUT_WR);
    readToEnd(fd, reply);
    close(fd);
}

inline std::string control(const std::string& path, const std::string& command) {
    std::string reply;
    control(path, command, &reply);
    return reply;
}

// Whether a reply ended with END OK.
inline bool replyOk(const std::string& reply) {
    size_t last = reply.rfind("\nEND ");
    size_t at = last == std::string::npos ? (reply.compare(0, 4, "END ") == 0 ? 0 : std::string::npos) : last + 1;
    return at != std::string::npos && reply.compare(at, 6, "END OK") == 0;
}

// The data lines of a SAMPLE reply: all lines but the header and END.
inline long dataLines(const std::string& reply) {
    long n = 0;
    for (char c : reply) n += c == '\n';
    return n >= 2 ? n - 2 : 0;
}


// minflt, utime and stime of /proc/<pid>/stat; false when gone.
inline bool statFigures(pid_t pid, unsigned long long figures[3]) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (f == nullptr) return false;
    char line[2048] = "";
    bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    const char* after = read ? strrchr(line, ')') : nullptr;
    if (after == nullptr) return false;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime.
    return sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %llu %*u %*u %*u %llu %llu", &figures[0], &figures[1],
                  &figures[2]) == 3;
}

// The process's own user and system CPU in clock ticks (its children's not
// counted); -1 when gone.
inline long long cpuTicks(pid_t pid) {
    unsigned long long figures[3];
    if (!statFigures(pid, figures)) return -1;
    return (long long)(figures[1] + figures[2]);
}

// The process's own minor page faults so far; -1 when gone.
inline long long minorFaults(pid_t pid) {
    unsigned long long figures[3];
    if (!statFigures(pid, figures)) return -1;
    return (long long)figures[0];
}

inline long openDescriptors(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    long n = 0;
    while (struct dirent* e = readdir(dir))
        if (e->d_name[0] != '.') n++;
    closedir(dir);
    return n;
}

// The pid a start script wrote into file (its shell's, which exec keeps).
inline pid_t pidFromFile(const std::string& file) {
    FILE* f = fopen(file.c_str(), "re");
    if (f == nullptr) return -1;
    long pid = -1;
    if (fscanf(f, "%ld", &pid) != 1) pid = -1;
    fclose(f);
    return (pid_t)pid;
}

// The sum over the process's threads now running of the first number of
// /proc/<pid>/task/<tid>/<file> after prefix ("" for the first on the
// line); -1 when gone.
inline long long threadsSum(pid_t pid, const char* file, const char* prefix) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr) return -1;
    long long total = 0;
    size_t n = strlen(prefix);
    while (struct dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = fopen((dir + "/" + e->d_name + "/" + file).c_str(), "re");
        if (f == nullptr) continue;
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr)
            if (strncmp(line, prefix, n) == 0) {
                total += atoll(line + n);
                break;
            }
        fclose(f);
    }
    closedir(tasks);
    return total;
}

// The CPU time of the process's threads, in ns, by the scheduler's count:
// finer than the clock ticks of /proc/<pid>/stat.
inline long long runNanos(pid_t pid) { return threadsSum(pid, "schedstat", ""); }

// How often the process's threads went to sleep (and so were woken again).
inline long long sleeps(pid_t pid) { return threadsSum(pid, "status", "voluntary_ctxt_switches:"); }

}  // namespace bench
