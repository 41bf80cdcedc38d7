// Process table: one reading of every process of the machine with all its
// fields (the report the availability list asks for), against ps listing
// the same processes with the figures the list shows; and one collection of
// the Availability table whose process filter matches every sleeping
// process started here, against ps -eo pid,ppid,rss,vsz,nlwp,args.
//
//   bench_proctable [--runs=5] [--extra=500]
//
// --extra sleeping processes are started first, so the table has a size of
// a busy server whatever the machine runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "query_classes/availability/UnixAvailabilityList.h"
#include "query_classes/availability/ps_table.h"

extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

bool runQuietly(const std::vector<std::string>& args) {
    pid_t pid = spawn(args, true);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rows of one reading, or -1; children counts those whose parent is parent.
int readTable(pid_t parent = -1, int* children = nullptr) {
    ps_table table = {};
    int rows = -1;
    if (init_ps_table(&table) == 0) {
        memcpy(table.report_type, "ALLP", 4);
        if (get_ps_table(&table) == 0) rows = table.row_count;
    }
    for (int i = 0; children != nullptr && i < table.row_count; i++)
        if (table.rows[i].ppid == parent) ++*children;
    free_ps_table(&table);
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = (int)bench::option(argc, argv, "runs", 5);
    long extra = bench::option(argc, argv, "extra", 500);

    pid_t sleepers = -1;
    if (extra > 0) {
        sleepers = spawn({"/bin/sh", "-c", "for i in $(seq " + std::to_string(extra) + "); do sleep 3600 & done; wait"},
                         false);
        for (int waited = 0, started = 0; waited < 500 && started < extra; waited++) {
            started = 0;
            readTable(sleepers, &started);
            if (started < extra) usleep(10000);
        }
    }

    int rows = 0;
    bool ok = true;
    auto table = [&] { ok = (rows = readTable()) > 0 && ok; };
    auto ps = [&] { ok = runQuietly({"ps", "-e", "-o", "pid,ppid,rss,vsz,nlwp,utime,stime,args"}) && ok; };
    double byTable = 0, byPs = 0;
    bench::medianPair(runs, table, ps, &byTable, &byPs);

    // The Availability table: every sleep of the machine, ours among them.
    UnixAvailabilityList availability("KZYAGENT");
    availability.addProcess("Sleepers", "sleep", nullptr, false, nullptr, false, false, nullptr, false, false, nullptr);
    int availabilityRows = 0;
    auto collect = [&] {
        availability.clearResultSet();
        availability.collectData(nullptr);
        availabilityRows = availability.getResultInstanceCount();
        ok = availabilityRows >= extra && ok;
    };
    auto psWide = [&] { ok = runQuietly({"ps", "-eo", "pid,ppid,rss,vsz,nlwp,args"}) && ok; };
    double byAvailability = 0, byPsWide = 0;
    bench::medianPair(runs, collect, psWide, &byAvailability, &byPsWide);

    if (sleepers > 0) {
        kill(-sleepers, SIGKILL);
        waitpid(sleepers, nullptr, 0);
    }
    if (!ok) {
        fprintf(stderr, "bench_proctable: a reading or ps failed\n");
        return 1;
    }
    double ratio = byPs > 0 ? byTable / byPs : 0;
    bench::row(bench::format("process table, %d processes", rows), bench::ms(byTable), "ps -e: " + bench::ms(byPs),
               bench::format("%.2f", ratio), "<= 1", bench::verdict(ratio <= 1));
    bench::note(bench::format("process table: %.1f us per process; the time of ps includes its own start",
                              byTable * 1e6 / rows));
    double availabilityRatio = byPsWide > 0 ? byAvailability / byPsWide : 0;
    bench::row(bench::format("Availability table, %d rows of %d processes", availabilityRows, rows),
               bench::ms(byAvailability), "ps -eo pid,ppid,rss,vsz,nlwp,args: " + bench::ms(byPsWide),
               bench::format("%.2fx", availabilityRatio), "<= 2x ps", bench::verdict(availabilityRatio <= 2));
    return 0;
}
