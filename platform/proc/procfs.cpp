#include "platform/proc/procfs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {


// Positions in /proc/<pid>/stat (proc(5)).
enum {
    kPid = 1, kPpid = 4, kPgrp = 5, kSession = 6, kTtyNr = 7, kFlags = 9, kMinflt = 10, kMajflt = 12, kUtime = 14,
    kStime = 15, kCutime = 16, kCstime = 17, kPriority = 18, kNice = 19, kNumThreads = 20, kStarttime = 22,
    kVsize = 23, kWchan = 35, kProcessor = 39, kPolicy = 41,
};
const int kStatFields = 42;

// The kernel cuts comm at this length; a name this long may be longer.
const size_t kCommCut = 15;

// A kernel thread's flag in stat: it has no command line and no exe, so a
// scan of every process leaves both unread (most processes of a host).
const int64_t kKernelThread = 0x00200000;

bool kernelThread(const prhandle_t* h) { return h->haveKernel && (h->kernel.field[kFlags] & kKernelThread) != 0; }

// Reads name in dir into buffer until its end or size bytes: the count, or
// -1. With shortIsEnd a read that returns less than it was asked for ends
// the file: /proc's one-record files (stat, status, io, schedstat) hand over
// all they hold in one read, and a scan of every process reads several of
// them, so the read that would only tell the end is spared.
ssize_t readAt(int dir, const char* name, char* buffer, size_t size, bool shortIsEnd = false) {
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t total = 0;
    while (total < size) {
        ssize_t n = read(fd, buffer + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
        if (n == 0) break;
        total += (size_t)n;
        if (shortIsEnd && total < size) break;
    }
    close(fd);
    return (ssize_t)total;
}

// One of /proc's one-record files, NUL-terminated.
ssize_t readTextAt(int dir, const char* name, char* buffer, size_t size) {
    ssize_t n = readAt(dir, name, buffer, size - 1, true);
    buffer[n < 0 ? 0 : n] = '\0';
    return n;
}

// The processors on line, read again at most once a second: sysconf reads
// a file of /sys each time, and a scan asks for every process.
long processorsOnline(int64_t nowTicks, long hz) {
    static std::atomic<int64_t> readAtTicks{INT64_MIN};
    static std::atomic<long> online{1};
    int64_t last = readAtTicks.load(std::memory_order_acquire);
    if (last == INT64_MIN || nowTicks - last >= hz || nowTicks < last) {
        online.store(sysconf(_SC_NPROCESSORS_ONLN), std::memory_order_relaxed);
        readAtTicks.store(nowTicks, std::memory_order_release);
    }
    return online.load(std::memory_order_relaxed);
}

long ticksPerSecond() {
    static const long hz = [] {
        long v = sysconf(_SC_CLK_TCK);
        return v > 0 ? v : 100;
    }();
    return hz;
}

int64_t bootTimeOfSystem() {
    static const int64_t bootTime = [] {
        long long value = 0;
        FILE* f = fopen(PR_ROOT "stat", "re");
        if (f == nullptr) return (int64_t)0;
        char line[512];
        while (fgets(line, sizeof line, f) != nullptr)
            if (sscanf(line, "btime %lld", &value) == 1) break;
        fclose(f);
        return (int64_t)value;
    }();
    return bootTime;
}

int64_t uptimeTicks() {
    struct timespec t;
    clock_gettime(CLOCK_BOOTTIME, &t);
    return (int64_t)t.tv_sec * ticksPerSecond() + (int64_t)t.tv_nsec * ticksPerSecond() / 1000000000;
}

// part / whole as a binary fraction with 0x8000 as 1.0.
uint16_t binaryFraction(uint64_t part, uint64_t whole) {
    if (whole == 0) return 0;
    uint64_t v = part >= whole ? 0x8000 : part * 0x8000 / whole;
    return (uint16_t)std::min<uint64_t>(v, 0x8000);
}

bool parseStat(char* text, prkernel_t* k) {
    char* open = strchr(text, '(');
    char* close = strrchr(text, ')');
    if (open == nullptr || close == nullptr || close < open) return false;
    k->field[kPid] = strtoll(text, nullptr, 10);
    size_t length = std::min((size_t)(close - open - 1), sizeof k->comm - 1);
    memcpy(k->comm, open + 1, length);
    k->comm[length] = '\0';
    char* p = close + 1;
    while (*p == ' ') p++;
    k->state = *p;
    if (k->state == '\0') return false;
    p++;
    for (int f = kPpid; f < kStatFields; f++) {
        char* end;
        // strtoull takes "-10" too, and the cast gives back -10.
        unsigned long long v = strtoull(p, &end, 10);
        if (end == p) return false;
        k->field[f] = (int64_t)v;
        p = end;
    }
    return true;
}

// The rest of the line that starts with key ("Name:"), or nullptr.
const char* lineValue(const char* text, const char* key) {
    size_t length = strlen(key);
    for (const char* line = text; line != nullptr && *line != '\0';) {
        if (strncmp(line, key, length) == 0) return line + length;
        line = strchr(line, '\n');
        if (line != nullptr) line++;
    }
    return nullptr;
}

// The number of a "Name:" line, or -1 when absent.
int64_t lineNumber(const char* text, const char* key) {
    const char* value = lineValue(text, key);
    return value == nullptr ? -1 : strtoll(value, nullptr, 10);
}

// The real and effective ids of a "Uid:" or "Gid:" line.
bool lineIds(const char* text, const char* key, uint32_t ids[2]) {
    const char* value = lineValue(text, key);
    unsigned long real, effective;
    if (value == nullptr || sscanf(value, "%lu %lu", &real, &effective) != 2) return false;
    ids[0] = (uint32_t)real;
    ids[1] = (uint32_t)effective;
    return true;
}

int readKernel(prhandle_t* h) {
    if (h->haveKernel) return 0;
    if (h->dir < 0) return -1;
    prkernel_t& k = h->kernel;
    memset(&k, 0, sizeof k);
    char stat[2048];
    if (readTextAt(h->dir, "stat", stat, sizeof stat) <= 0 || !parseStat(stat, &k)) return -1;
    // Cpus_allowed and the like grow with the machine; the counters of
    // context switches come last.
    if (h->withoutStatus) {
        k.uid[0] = k.uid[1] = k.gid[0] = k.gid[1] = (uint32_t)-1;
        k.voluntary = k.involuntary = -1;
        h->haveKernel = true;
        return 0;
    }
    char status[16384];
    if (readTextAt(h->dir, "status", status, sizeof status) <= 0) return -1;
    if (!lineIds(status, "Uid:", k.uid) || !lineIds(status, "Gid:", k.gid)) return -1;
    k.vmRssKb = std::max<int64_t>(0, lineNumber(status, "VmRSS:"));
    k.vmDataKb = std::max<int64_t>(0, lineNumber(status, "VmData:"));
    k.vmStkKb = std::max<int64_t>(0, lineNumber(status, "VmStk:"));
    k.voluntary = lineNumber(status, "voluntary_ctxt_switches:");
    k.involuntary = lineNumber(status, "nonvoluntary_ctxt_switches:");
    h->haveKernel = true;
    return 0;
}

void loadArgv(prhandle_t* h) {
    if (h->argvLength != -2) return;
    // The kernel hands over the command line a page at a time at least, so
    // a read shorter than this buffer (smaller than a page) is its end.
    static_assert(sizeof h->argv <= 4096, "one read of cmdline holds the buffer");
    ssize_t n = h->dir < 0 ? -1 : kernelThread(h) ? 0 : readAt(h->dir, "cmdline", h->argv, sizeof h->argv, true);
    h->argvLength = n < 0 ? -1 : (int)n;
}

const char* className(int64_t policy) {
    static const char* const names[] = {"TS", "FF", "RR", "B", "ISO", "IDL", "DLN"};
    return policy >= 0 && policy < (int64_t)(sizeof names / sizeof names[0]) ? names[policy] : "?";
}

// comm, or the last part of exe when comm may have been cut and that part
// is the longer form of it.
void executableName(prhandle_t* h, char* dst, size_t size) {
    const char* comm = h->kernel.comm;
    snprintf(dst, size, "%s", comm);
    if (strlen(comm) != kCommCut || kernelThread(h)) return;
    char path[4096];
    ssize_t n = readlinkat(h->dir, "exe", path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    static const char kDeleted[] = " (deleted)";
    size_t length = (size_t)n;
    if (length > sizeof kDeleted - 1 && strcmp(path + length - (sizeof kDeleted - 1), kDeleted) == 0)
        path[length - (sizeof kDeleted - 1)] = '\0';
    const char* slash = strrchr(path, '/');
    const char* last = slash == nullptr ? path : slash + 1;
    if (strncmp(last, comm, kCommCut) != 0) return;
    size_t kept = std::min(strlen(last), size - 1);  // cut to the field
    memcpy(dst, last, kept);
    dst[kept] = '\0';
}

}  // namespace

uint16_t CpuShare::share(int pid, int64_t startTicks, uint64_t cpuTicks, int64_t nowTicks, long online) {
    uint64_t processors = (uint64_t)(online >= 1 ? online : 1);
    MutexLock hold(&mutex_);
    auto known = readings_.find(pid);
    if (known != readings_.end() && known->second.startTicks == startTicks) {
        Reading& last = known->second;
        if (nowTicks <= last.atTicks) return last.share;
        uint64_t used = cpuTicks > last.cpuTicks ? cpuTicks - last.cpuTicks : 0;
        last = {startTicks, cpuTicks, nowTicks, binaryFraction(used, (uint64_t)(nowTicks - last.atTicks) * processors)};
        return last.share;
    }
    int64_t life = nowTicks - startTicks;
    uint16_t share = life > 0 ? binaryFraction(cpuTicks, (uint64_t)life * processors) : 0;
    readings_[pid] = {startTicks, cpuTicks, nowTicks, share};
    if (readings_.size() >= sweepAt_) forgetEnded();
    return share;
}

size_t CpuShare::size() const {
    MutexLock hold(&mutex_);
    return readings_.size();
}

void CpuShare::forgetEnded() {
    for (auto it = readings_.begin(); it != readings_.end();) {
        if (kill(it->first, 0) != 0 && errno == ESRCH)
            it = readings_.erase(it);
        else
            ++it;
    }
    sweepAt_ = std::max(kFirstSweep, 2 * readings_.size());
}

CpuShare& pr_cpu_share() {
    static CpuShare* shares = new CpuShare();  // never destroyed: readers may run while the process ends
    return *shares;
}

int pr_open(const char* name, prhandle_t* handle) {
    handle->haveKernel = false;
    handle->withoutStatus = false;
    handle->argvLength = -2;
    handle->dir = -1;
    if (name[0] == '\0' || strspn(name, "0123456789") != strlen(name)) {
        errno = ENOENT;
        return -1;
    }
    char path[64];
    if (snprintf(path, sizeof path, PR_ROOT "%s", name) >= (int)sizeof path) {
        errno = ENOENT;
        return -1;
    }
    handle->dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return handle->dir < 0 ? -1 : 0;
}

void pr_close(prhandle_t* handle) {
    if (handle->dir >= 0) close(handle->dir);
    handle->dir = -1;
}

int pr_psinfo(prhandle_t* h, psinfo_t* out) {
    if (readKernel(h) != 0) return -1;
    const prkernel_t& k = h->kernel;
    const int64_t* f = k.field;
    long hz = ticksPerSecond();
    memset(out, 0, sizeof *out);
    out->pr_flag = (int)f[kFlags];
    out->pr_nlwp = (int)f[kNumThreads];
    out->pr_pid = (int)f[kPid];
    out->pr_ppid = (int)f[kPpid];
    out->pr_pgid = (int)f[kPgrp];
    out->pr_sid = (int)f[kSession];
    out->pr_uid = k.uid[0];
    out->pr_euid = k.uid[1];
    out->pr_gid = k.gid[0];
    out->pr_egid = k.gid[1];
    out->pr_addr = 0;
    out->pr_size = f[kVsize] / 1024;
    out->pr_rssize = k.vmRssKb;
    out->pr_ttydev = f[kTtyNr] == 0 ? PRNODEV : (int64_t)(uint32_t)f[kTtyNr];

    uint64_t cpuTicks = (uint64_t)std::max<int64_t>(0, f[kUtime] + f[kStime]);
    int64_t now = uptimeTicks();
    int64_t lifeTicks = now - f[kStarttime];
    long online = processorsOnline(now, hz);
    out->pr_pctcpu = pr_cpu_share().share((int)f[kPid], f[kStarttime], cpuTicks, now, online);
    if (lifeTicks > 0) out->pr_lwp.pr_cpu = (int)std::min<uint64_t>(99, cpuTicks * 100 / (uint64_t)lifeTicks);
    static const long physicalKb = sysconf(_SC_PHYS_PAGES) * (sysconf(_SC_PAGESIZE) / 1024);
    if (physicalKb > 0) out->pr_pctmem = binaryFraction((uint64_t)std::max<int64_t>(0, out->pr_rssize), physicalKb);

    out->pr_start = bootTimeOfSystem() + f[kStarttime] / hz;
    out->pr_time = (f[kUtime] + f[kStime]) / hz;
    out->pr_ctime = (f[kCutime] + f[kCstime]) / hz;
    executableName(h, out->pr_fname, sizeof out->pr_fname);

    loadArgv(h);
    if (h->argvLength > 0) {
        size_t n = std::min((size_t)h->argvLength, sizeof out->pr_psargs - 1);
        for (size_t i = 0; i < n; i++) out->pr_psargs[i] = h->argv[i] == '\0' ? ' ' : h->argv[i];
        while (n > 0 && out->pr_psargs[n - 1] == ' ') n--;
        out->pr_psargs[n] = '\0';
    }
    out->pr_zoneid = 0;

    lwpsinfo_t& lwp = out->pr_lwp;
    lwp.pr_sname = k.state;
    lwp.pr_nice = (int)f[kNice];
    lwp.pr_onpro = (int)f[kProcessor];
    lwp.pr_wchan = (uint64_t)f[kWchan];
    snprintf(lwp.pr_clname, sizeof lwp.pr_clname, "%s", className(f[kPolicy]));
    lwp.pr_oldpri = 60 + (int)f[kPriority];
    lwp.pr_pri = 39 - (int)f[kPriority];
    return 0;
}

int pr_status(prhandle_t* h, pstatus_t* out) {
    if (readKernel(h) != 0) return -1;
    const int64_t* f = h->kernel.field;
    long hz = ticksPerSecond();
    memset(out, 0, sizeof *out);
    out->pr_nlwp = (int)f[kNumThreads];
    out->pr_utime = f[kUtime] / hz;
    out->pr_stime = f[kStime] / hz;
    out->pr_cutime = f[kCutime] / hz;
    out->pr_cstime = f[kCstime] / hz;
    out->pr_brksize = h->kernel.vmDataKb * 1024;
    out->pr_stksize = h->kernel.vmStkKb * 1024;
    return 0;
}

int pr_usage(prhandle_t* h, prusage_t* out) {
    if (readKernel(h) != 0) return -1;
    const prkernel_t& k = h->kernel;
    memset(out, 0, sizeof *out);
    out->pr_minf = k.field[kMinflt];
    out->pr_majf = k.field[kMajflt];
    out->pr_nvcsw = k.voluntary;
    out->pr_nivcsw = k.involuntary;
    out->pr_ioch = -1;
    char io[1024];
    if (readTextAt(h->dir, "io", io, sizeof io) > 0) {
        int64_t read = lineNumber(io, "rchar:");
        int64_t written = lineNumber(io, "wchar:");
        if (read >= 0 && written >= 0) out->pr_ioch = read + written;
    }
    char schedstat[128];
    unsigned long long running, waiting;
    if (readTextAt(h->dir, "schedstat", schedstat, sizeof schedstat) > 0 &&
        sscanf(schedstat, "%llu %llu", &running, &waiting) == 2)
        out->pr_wtime = (int64_t)(waiting / 1000000000ULL);
    return 0;
}

int pr_resident(prhandle_t* h, int64_t* start, int64_t* residentKb) {
    if (h->withoutStatus) h->haveKernel = false;
    h->withoutStatus = false;
    if (readKernel(h) != 0) return -1;
    *start = bootTimeOfSystem() + h->kernel.field[kStarttime] / ticksPerSecond();
    *residentKb = h->kernel.vmRssKb;
    return 0;
}

int pr_argv(prhandle_t* h, char* buffer, size_t size) {
    loadArgv(h);
    if (h->argvLength < 0) return -1;
    size_t cached = (size_t)h->argvLength;
    if (cached < sizeof h->argv || size <= cached) {
        size_t n = std::min(cached, size);
        memcpy(buffer, h->argv, n);
        return (int)n;
    }
    ssize_t n = readAt(h->dir, "cmdline", buffer, size);
    return n < 0 ? -1 : (int)n;
}

void pr_device_parts(int64_t device, int* major, int* minor) {
    *major = (int)gnu_dev_major((dev_t)device);
    *minor = (int)gnu_dev_minor((dev_t)device);
}

long getzonenamebyid(int zoneid, char* buffer, size_t size) {
    static const char kGlobal[] = "global";
    if (zoneid != 0 || size == 0) {
        errno = EINVAL;
        return -1;
    }
    snprintf(buffer, size, "%s", kGlobal);
    return (long)strlen(kGlobal);
}
