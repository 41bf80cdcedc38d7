// SNMP manager walk: snmp_manager_probe walking a table of 3 x N varbinds
// (bigTable of snmp_tables.py through net-snmp's snmpd, pass_persist)
// against snmpwalk -v2c of the same subtree from the same snmpd, in time and
// in peak resident memory. Both are separate programs, started the same way
// with their output read to the end through a pipe; both send one GETNEXT
// per varbind, so snmpd's cost per answer is the same on each side.
//
//   bench_snmp_walk [--rows=5000] [--runs=5]
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SnmpTableDaemon.h"
#include "tests/fixtures/snmp/NetSnmpFixture.h"

extern char** environ;

namespace {

const char kTable[] = "1.3.6.1.4.1.99999.3.1";

// One run of a walk: its seconds, its peak resident set in kB and the
// varbinds it printed (lines), or lines -1 when it failed.
struct Walk {
    double seconds = 0;
    long peakKb = 0;
    long lines = -1;
};

Walk walk(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Walk w;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return w;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double start = bench::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    long lines = 0;
    char chunk[65536];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0) lines += std::count(chunk, chunk + n, '\n');
        else if (errno != EINTR) break;
    }
    close(pipeEnds[0]);
    int status = 0;
    struct rusage usage = {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        w.lines = lines;
        w.peakKb = usage.ru_maxrss;
    }
    w.seconds = bench::now() - start;
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = bench::option(argc, argv, "rows", 5000);
    const int runs = (int)bench::option(argc, argv, "runs", 5);
    const long varbinds = rows * 3;
    const std::string figure = bench::format("SNMP manager walk, %ld varbinds", varbinds);
    std::unique_ptr<netsnmp::Daemon> daemon = bench::startTableDaemon(figure, rows);
    if (daemon == nullptr) return 1;
    netsnmp::Daemon& snmpd = *daemon;
    // The walk's row bound (default 10,000) is above the table.
    setenv("SNMP_MAX_ROWS", std::to_string(varbinds + 1).c_str(), 1);
    const std::string port = std::to_string(snmpd.port());
    const std::vector<std::string> ours = {SNMP_MANAGER_PROBE, "-h", "127.0.0.1", "-p", port, "-c", "bench",
                                           "-t", "10", "walk", kTable};
    const std::vector<std::string> theirs = {"snmpwalk", "-v2c", "-c", "bench", "-On", "-t", "10",
                                             "127.0.0.1:" + port, kTable};
    // Alternating run by run, after one warm-up of each.
    walk(ours);
    walk(theirs);
    std::vector<double> ourTimes, theirTimes;
    long ourPeak = 0, theirPeak = 0;
    for (int i = 0; i < runs; i++) {
        Walk a = walk(ours), b = walk(theirs);
        if (a.lines != varbinds || b.lines != varbinds) {
            bench::row(figure, bench::format("walked %ld varbinds, snmpwalk %ld", a.lines, b.lines), "-", "-", "-",
                       "FAILED");
            return 1;
        }
        ourTimes.push_back(a.seconds);
        theirTimes.push_back(b.seconds);
        ourPeak = std::max(ourPeak, a.peakKb);
        theirPeak = std::max(theirPeak, b.peakKb);
    }
    double ourTime = bench::median(ourTimes), theirTime = bench::median(theirTimes);
    bench::row(figure + ", time", bench::format("%s (%.1f us/varbind)", bench::ms(ourTime).c_str(),
                                                ourTime * 1e6 / varbinds),
               "snmpwalk -v2c " + bench::ms(theirTime), bench::format("%.2fx", ourTime / theirTime),
               "<= 1x snmpwalk -v2c", bench::verdict(ourTime <= theirTime));
    bench::row(figure + ", peak resident", bench::format("%.1f MB", ourPeak / 1024.0),
               bench::format("snmpwalk -v2c %.1f MB", theirPeak / 1024.0),
               bench::format("%.2fx", (double)ourPeak / (double)theirPeak), "<= 1x snmpwalk -v2c",
               bench::verdict(ourPeak <= theirPeak));
    bench::note(bench::format("SNMP manager walk: snmp_manager_probe walk and snmpwalk -v2c each send %ld GETNEXT "
                              "requests to snmpd (bigTable of snmp_tables.py through pass_persist); the walk prints "
                              "each row as it comes",
                              varbinds + 1));
    return 0;
}
