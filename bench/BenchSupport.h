// Shared by the benchmarks: a monotonic clock, medians of repeated runs and
// the result lines scripts/bench.sh gathers into its table.
//
// Every figure is measured in the same run as its reference, one after the
// other, so that their ratio holds on a busy machine: each side runs once to
// warm up, then `runs` times, and the median counts.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestProcess.h"

namespace bench {

inline double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds of one call of work: the median of runs calls after one warm-up.
inline double medianSeconds(int runs, const std::function<void()>& work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; i++) {
        double start = now();
        work();
        times.push_back(now() - start);
    }
    return median(times);
}

// Figure and reference alternate run by run, so that a slow stretch of the
// machine hits both: their medians after one warm-up of each.
inline void medianPair(int runs, const std::function<void()>& figure, const std::function<void()>& reference,
                       double* figureSeconds, double* referenceSeconds) {
    figure();
    reference();
    std::vector<double> a, b;
    for (int i = 0; i < runs; i++) {
        double start = now();
        figure();
        a.push_back(now() - start);
        start = now();
        reference();
        b.push_back(now() - start);
    }
    *figureSeconds = median(a);
    *referenceSeconds = median(b);
}

// Runs args (looked up on PATH) with its standard output read to the end
// through a pipe, as a caller of the command would: true when it exited 0.
inline bool runReading(const std::vector<std::string>& args, std::string* out) {
    testsupport::Ran ran = testsupport::run(args);
    *out = ran.out;
    return ran.status == 0;
}

inline std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

inline std::string ms(double seconds) { return format("%.3f ms", seconds * 1e3); }

// One line of the table: "ROW|figure|measured|reference|ratio|goal|verdict".
// verdict is "met", "MISSED" or "-" for a figure that only reports.
inline void row(const std::string& figure, const std::string& measured, const std::string& reference,
                const std::string& ratio, const std::string& goal, const std::string& verdict) {
    printf("ROW|%s|%s|%s|%s|%s|%s\n", figure.c_str(), measured.c_str(), reference.c_str(), ratio.c_str(),
           goal.c_str(), verdict.c_str());
    fflush(stdout);
}

// A line printed under the table: what explains a figure.
inline void note(const std::string& text) {
    printf("NOTE|%s\n", text.c_str());
    fflush(stdout);
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// A number from /proc/<pid>/status, e.g. "VmRSS" in kB; -1 when gone.
inline long procStatus(pid_t pid, const char* field) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, field, n) == 0 && line[n] == ':') value = atol(line + n + 1);
    fclose(f);
    return value;
}

// The value of --name=N among the arguments, else fallback.
inline long option(int argc, char** argv, const char* name, long fallback) {
    size_t n = strlen(name);
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--", 2) == 0 && strncmp(argv[i] + 2, name, n) == 0 && argv[i][2 + n] == '=')
            return atol(argv[i] + 3 + n);
    return fallback;
}

inline std::string textOption(int argc, char** argv, const char* name, const std::string& fallback) {
    size_t n = strlen(name);
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--", 2) == 0 && strncmp(argv[i] + 2, name, n) == 0 && argv[i][2 + n] == '=')
            return argv[i] + 3 + n;
    return fallback;
}

}  // namespace bench
