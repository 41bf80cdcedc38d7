// Process table: one reading of every process of the machine with all its
// fields (the report the availability list asks for), against ps listing
// the same processes with the figures the list shows; and, at each of a few
// table sizes, one collection of the Availability table whose process filter
// matches every sleeping process started here, against the project's own
// reading of the same /proc files, as one collection reads them, and
// against a plain read of those files (open, read, close of stat, status,
// cmdline, io and schedstat of every process, exe's link where the kernel
// cut the name, and the least parsing the figures need): the floor.
//
//   bench_proctable [--runs=5] [--sizes=500,2000,4000]
//
// Sleeping processes are started up to each size in turn, so the table has
// the size of a busy server whatever the machine runs. The goals: a
// collection within 1.3 times its floor at the largest size, and its cost
// per process at the largest size within 1.3 times that at the smallest (a
// collection that grows faster than the table shows it here).
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "query_classes/availability/UnixAvailabilityList.h"
#include "query_classes/availability/ps_reader.h"
#include "query_classes/availability/ps_table.h"

namespace {

bool runQuietly(const std::vector<std::string>& args) {
    testsupport::Launch launch;
    launch.outputFile = "/dev/null";
    return testsupport::run(args, launch).status == 0;
}

// Rows of one reading, or -1; children counts those whose parent is in parents.
int readTable(const std::vector<pid_t>& parents = {}, int* children = nullptr) {
    ps_table table = {};
    int rows = -1;
    if (init_ps_table(&table) == 0) {
        memcpy(table.report_type, "ALLP", 4);
        if (get_ps_table(&table) == 0) rows = table.row_count;
    }
    for (int i = 0; children != nullptr && i < table.row_count; i++)
        for (pid_t parent : parents)
            if (table.rows[i].ppid == parent) ++*children;
    free_ps_table(&table);
    return rows;
}

// The whole of /proc/<pid>/<name> into buffer (terminated): its length, or -1.
ssize_t readWhole(const char* pid, const char* name, char* buffer, size_t size) {
    char path[320];  // a name of /proc is at most 255 bytes
    snprintf(path, sizeof path, "/proc/%s/%s", pid, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t total = 0;
    for (ssize_t n; total + 1 < size && (n = read(fd, buffer + total, size - 1 - total)) > 0;) total += (size_t)n;
    close(fd);
    buffer[total] = '\0';
    return (ssize_t)total;
}

// The number after key in text, or 0.
long long after(const char* text, const char* key) {
    const char* at = strstr(text, key);
    return at != nullptr ? strtoll(at + strlen(key), nullptr, 10) : 0;
}

// The floor: the files one collection reads, each opened, read whole and
// closed for every process, with the least parsing of the figures the
// table shows. The processes read; *sum keeps the figures from being
// optimised away.
int plainRead(long long* sum) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    static char stat[2048], status[16384], cmdline[4096], io[1024], schedstat[128];
    int processes = 0;
    while (struct dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        if (readWhole(e->d_name, "stat", stat, sizeof stat) <= 0) continue;
        const char* name = strchr(stat, '(');
        const char* nameEnd = strrchr(stat, ')');
        if (name == nullptr || nameEnd == nullptr) continue;
        char state = 0;
        long long ppid = 0, minflt = 0, majflt = 0, utime = 0, stime = 0, threads = 0, start = 0, vsize = 0;
        sscanf(nameEnd + 2, "%c %lld %*d %*d %*d %*d %*u %lld %*u %lld %*u %lld %lld %*d %*d %*d %*d %lld %*d %lld %lld",
               &state, &ppid, &minflt, &majflt, &utime, &stime, &threads, &start, &vsize);
        if (nameEnd - name - 1 == 15) {
            char exe[4096];
            snprintf(cmdline, sizeof cmdline, "/proc/%s/exe", e->d_name);
            *sum += readlink(cmdline, exe, sizeof exe);
        }
        if (readWhole(e->d_name, "status", status, sizeof status) > 0)
            *sum += after(status, "Uid:") + after(status, "VmRSS:") + after(status, "voluntary_ctxt_switches:");
        *sum += readWhole(e->d_name, "cmdline", cmdline, sizeof cmdline);
        if (readWhole(e->d_name, "io", io, sizeof io) > 0) *sum += after(io, "rchar:") + after(io, "wchar:");
        if (readWhole(e->d_name, "schedstat", schedstat, sizeof schedstat) > 0) *sum += atoll(schedstat);
        *sum += state + ppid + minflt + majflt + utime + stime + threads + start + vsize;
        processes++;
    }
    closedir(proc);
    return processes;
}

// Each of works in turn, run by run, so that a slow stretch of the machine
// hits them all: the median seconds of each after one warm-up.
std::vector<double> medianOfEach(int runs, const std::vector<std::function<void()>>& works) {
    for (const auto& work : works) work();
    std::vector<std::vector<double>> times(works.size());
    for (int i = 0; i < runs; i++)
        for (size_t k = 0; k < works.size(); k++) {
            double start = bench::now();
            works[k]();
            times[k].push_back(bench::now() - start);
        }
    std::vector<double> medians;
    for (const auto& t : times) medians.push_back(bench::median(t));
    return medians;
}

// Sleeping processes in groups of their own shells, ended with them.
class Sleepers {
public:
    // Starts more until count run; false when they do not come.
    bool grow(long count) {
        if (count > started_) {
            testsupport::Launch launch;
            launch.ownGroup = true;
            shellProcesses_.push_back(std::make_unique<testsupport::TestProcess>());
            shellProcesses_.back()->start(
                {"/bin/sh", "-c", "for i in $(seq " + std::to_string(count - started_) + "); do sleep 3600 & done; wait"},
                launch);
            shells_.push_back(shellProcesses_.back()->pid());
            started_ = count;
        }
        for (int waited = 0; waited < 3000; waited++) {
            int running = 0;
            readTable(shells_, &running);
            if (running >= count) return true;
            usleep(10000);
        }
        return false;
    }

private:
    std::vector<std::unique_ptr<testsupport::TestProcess>> shellProcesses_;
    std::vector<pid_t> shells_;
    long started_ = 0;
};

// Resident bytes of this process.
double residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "re");
    if (f == nullptr) return 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return (double)resident * (double)sysconf(_SC_PAGESIZE);
}

std::vector<long> sizesOption(int argc, char** argv) {
    std::string text = bench::textOption(argc, argv, "sizes", "500,2000,4000");
    std::vector<long> sizes;
    for (size_t at = 0; at < text.size();) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        long size = atol(text.substr(at, comma - at).c_str());
        if (size > 0 && (sizes.empty() || size > sizes.back())) sizes.push_back(size);
        at = comma + 1;
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = (int)bench::option(argc, argv, "runs", 5);
    std::vector<long> sizes = sizesOption(argc, argv);
    if (sizes.empty()) {
        fprintf(stderr, "bench_proctable: --sizes takes rising counts of processes, such as 500,2000,4000\n");
        return 2;
    }

    double residentAtStart = residentBytes();
    Sleepers sleepers;
    bool ok = true;
    // The Availability table: every sleep of the machine, ours among them.
    UnixAvailabilityList availability("KZYAGENT");
    availability.addProcess("Sleepers", "sleep", nullptr, false, nullptr, false, false, nullptr, false, false, nullptr);
    struct Size {
        long sleepers;
        int processes, rows, plainProcesses;
        double collection, floor, plain;
    };
    long long sum = 0;
    std::vector<Size> measured;
    for (long size : sizes) {
        if (!sleepers.grow(size)) {
            fprintf(stderr, "bench_proctable: %ld sleeping processes did not start\n", size);
            return 1;
        }
        Size m = {size, 0, 0, 0, 0, 0, 0};
        auto collect = [&] {
            MutexLock sample(&availability.sampleLock());
            availability.clearResultSet();
            availability.collectData(nullptr);
            m.rows = availability.getResultInstanceCount();
            ok = m.rows >= size && ok;
        };
        auto floor = [&] { ok = (m.processes = readTable()) > 0 && ok; };
        auto plain = [&] { ok = (m.plainProcesses = plainRead(&sum)) > 0 && ok; };
        std::vector<double> medians = medianOfEach(runs, {collect, floor, plain});
        m.collection = medians[0];
        m.floor = medians[1];
        m.plain = medians[2];
        measured.push_back(m);
    }

    int rows = 0;
    auto table = [&] { ok = (rows = readTable()) > 0 && ok; };
    auto ps = [&] { ok = runQuietly({"ps", "-e", "-o", "pid,ppid,rss,vsz,nlwp,utime,stime,args"}) && ok; };
    double byTable = 0, byPs = 0;
    bench::medianPair(runs, table, ps, &byTable, &byPs);
    if (!ok) {
        fprintf(stderr, "bench_proctable: a reading or ps failed\n");
        return 1;
    }

    double ratio = byPs > 0 ? byTable / byPs : 0;
    bench::row(bench::format("process table, %d processes", rows), bench::ms(byTable), "ps -e: " + bench::ms(byPs),
               bench::format("%.2f", ratio), "<= 1", bench::verdict(ratio <= 1));
    bench::note(bench::format("process table: %.1f us per process; the time of ps includes its own start",
                              byTable * 1e6 / rows));
    for (const Size& m : measured) {
        double overFloor = m.floor > 0 ? m.collection / m.floor : 0;
        bool largest = &m == &measured.back();
        bench::row(bench::format("Availability table, %ld sleepers: %d rows of %d processes", m.sleepers, m.rows,
                                 m.processes),
                   bench::ms(m.collection), "/proc read: " + bench::ms(m.floor), bench::format("%.2fx", overFloor),
                   largest ? "<= 1.3x" : "-", largest ? bench::verdict(overFloor <= 1.3) : "-");
        bench::row(bench::format("Availability table, %ld sleepers, against a plain read of the same files",
                                 m.sleepers),
                   bench::ms(m.collection),
                   bench::format("plain open/read/close of %d processes: %s (the project's read %.2fx it)",
                                 m.plainProcesses, bench::ms(m.plain).c_str(), m.plain > 0 ? m.floor / m.plain : 0),
                   bench::format("%.2fx", m.plain > 0 ? m.collection / m.plain : 0), "-", "-");
    }
    bench::note(bench::format("plain read: stat, status, cmdline, io and schedstat of every process (exe's link "
                              "for a name the kernel cut), the files one collection reads; checksum %lld",
                              sum % 1000));
    if (measured.size() > 1) {
        const Size& small = measured.front();
        const Size& large = measured.back();
        double perSmall = small.collection / small.processes, perLarge = large.collection / large.processes;
        double growth = perLarge / perSmall;
        bench::row(bench::format("Availability table per process, %d against %d processes", large.processes,
                                 small.processes),
                   bench::format("%.1f us", perLarge * 1e6), bench::format("%.1f us", perSmall * 1e6),
                   bench::format("%.2fx", growth), "<= 1.3x", bench::verdict(growth <= 1.3));
    }
    double held = residentBytes() - residentAtStart;
    bench::note(bench::format("Availability table: resident after the samples %.1f MB above the start, %.2f kB a "
                              "row of %d: the rows and their history, and the process table's rows (%zu bytes a "
                              "process) kept for the next sample",
                              held / 1e6, held / 1e3 / measured.back().rows, measured.back().rows,
                              sizeof(ps_raw_data) + sizeof(ps_info)));
    return 0;
}
