// Process records in the shape of the Solaris process file system (psinfo,
// status, usage), filled from Linux /proc.
//
// A Solaris reader opens /proc/<pid>/psinfo and reads the structure whole;
// Linux has no such files, so the records come from three calls on an open
// process directory. Sizes and times are 64-bit; times are whole seconds.
//
// Where each field comes from ("stat", "status", "io", "schedstat",
// "cmdline", "exe" are files of /proc/<pid>/; ticks are divided by
// sysconf(_SC_CLK_TCK)):
//
// | Field                    | Linux source                     | Stand-in where Linux has no such field  |
// |--------------------------|----------------------------------|-----------------------------------------|
// | psinfo pr_flag           | stat flags (kernel PF_ bits)     | the kernel's flags, not Solaris's       |
// | pr_nlwp                  | stat num_threads                 |                                         |
// | pr_pid, pr_ppid          | stat pid, ppid                   |                                         |
// | pr_pgid, pr_sid          | stat pgrp, session               |                                         |
// | pr_uid, pr_euid          | status Uid: real, effective      |                                         |
// | pr_gid, pr_egid          | status Gid: real, effective      |                                         |
// | pr_addr                  | none                             | 0: Linux shows no process address       |
// | pr_size (KB)             | stat vsize / 1024                |                                         |
// | pr_rssize (KB)           | status VmRSS                     | 0 for kernel threads (stat's rss lags)  |
// | pr_ttydev                | stat tty_nr; PRNODEV when 0      | Linux device number (pr_device_parts)   |
// | pr_pctcpu                | stat utime + stime               | Linux keeps no decayed recent share: the|
// |                          |                                  | share of the processors on line (1 when |
// |                          |                                  | none is told) since the process's last  |
// |                          |                                  | reading, as top shows it (CpuShare      |
// |                          |                                  | below); over its life at its first      |
// | pr_pctmem                | VmRSS / physical memory          |                                         |
// | pr_start                 | btime of /proc/stat + starttime  |                                         |
// | pr_time, pr_ctime        | stat utime + stime, cutime+cstime|                                         |
// | pr_fname                 | stat comm                        | comm is cut at 15 characters: then the  |
// |                          |                                  | last part of exe when it starts with it |
// | pr_psargs                | cmdline, arguments joined by     | empty for kernel threads and zombies    |
// |                          | blanks, first 79 characters      |                                         |
// | pr_zoneid                | none                             | 0; getzonenamebyid(0) is "global"       |
// | pr_lwp.pr_sname          | stat state                       | Linux letters: R S D Z T t X I          |
// | pr_lwp.pr_nice           | stat nice                        | -20 to 19, as Linux shows it (not 0-39) |
// | pr_lwp.pr_cpu            | stat utime + stime               | ps's C: percent of one processor over   |
// |                          |                                  | the whole life, at most 99              |
// | pr_lwp.pr_onpro          | stat processor                   |                                         |
// | pr_lwp.pr_wchan          | stat wchan                       | recent kernels give 0 or 1, no address  |
// | pr_lwp.pr_clname         | stat policy                      | ps's class names: TS FF RR B ISO IDL DLN|
// | pr_lwp.pr_oldpri         | stat priority                    | 60 + priority, ps -o opri (low = high)  |
// | pr_lwp.pr_pri            | stat priority                    | 39 - priority, ps -o pri (high = high)  |
// | status pr_nlwp           | stat num_threads                 |                                         |
// | pr_utime, pr_stime       | stat utime, stime                |                                         |
// | pr_cutime, pr_cstime     | stat cutime, cstime              |                                         |
// | pr_brksize (bytes)       | status VmData                    | data and heap: Linux keeps no heap apart|
// | pr_stksize (bytes)       | status VmStk                     |                                         |
// | usage pr_minf, pr_majf   | stat minflt, majflt              |                                         |
// | pr_nvcsw, pr_nivcsw      | status voluntary_ctxt_switches,  |                                         |
// |                          | nonvoluntary_ctxt_switches       |                                         |
// | pr_ioch                  | io rchar + wchar                 | -1 when io cannot be read (another      |
// |                          |                                  | user's process)                         |
// | pr_ltime                 | none                             | 0: Linux keeps no user-lock wait time   |
// | pr_wtime                 | schedstat run-queue wait         | 0 when schedstat cannot be read         |
// | kstat cpu_info clock_MHz | cpu0 cpufreq base_frequency, else| kstat_read fails when none is readable  |
// | (platform/proc/kstat.h)  | cpuinfo_max_freq (sysfs), else   |                                         |
// |                          | /proc/cpuinfo "cpu MHz"          |                                         |
//
// stat and status are the process's basic record: they are readable for
// every process and vanish only with it. io and exe belong to the owner, so
// another user's process is read without them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <unordered_map>

#include "process/Mutex.h"

enum {
    PRFNSZ = 96,   // pr_fname, with its NUL
    PRARGSZ = 80,  // pr_psargs, with its NUL
    PRCLSZ = 8,    // pr_clname, with its NUL
};

// pr_ttydev of a process without a controlling terminal.
const int64_t PRNODEV = -1;

// The process's representative thread.
struct lwpsinfo_t {
    char pr_sname;  // state letter
    int pr_nice;
    int pr_cpu;     // processor usage for scheduling
    int pr_onpro;   // processor that last ran it
    uint64_t pr_wchan;
    char pr_clname[PRCLSZ];
    int pr_oldpri;  // pre-SVR4 priority: a low value is a high priority
    int pr_pri;     // SVR4 priority: a high value is a high priority
};

struct psinfo_t {
    int pr_flag;
    int pr_nlwp;
    int pr_pid;
    int pr_ppid;
    int pr_pgid;
    int pr_sid;
    uint32_t pr_uid;
    uint32_t pr_euid;
    uint32_t pr_gid;
    uint32_t pr_egid;
    uint64_t pr_addr;
    int64_t pr_size;    // KB
    int64_t pr_rssize;  // KB
    int64_t pr_ttydev;  // PRNODEV for none
    uint16_t pr_pctcpu; // binary fractions: 0x8000 is 1.0
    uint16_t pr_pctmem;
    int64_t pr_start;   // seconds since the epoch
    int64_t pr_time;    // seconds
    int64_t pr_ctime;   // seconds, waited-for children
    char pr_fname[PRFNSZ];
    char pr_psargs[PRARGSZ];
    int pr_zoneid;
    lwpsinfo_t pr_lwp;
};

struct pstatus_t {
    int pr_nlwp;
    int64_t pr_utime;  // seconds
    int64_t pr_stime;
    int64_t pr_cutime;
    int64_t pr_cstime;
    int64_t pr_brksize;  // bytes
    int64_t pr_stksize;  // bytes
};

struct prusage_t {
    int64_t pr_minf;
    int64_t pr_majf;
    int64_t pr_nvcsw;
    int64_t pr_nivcsw;
    int64_t pr_ioch;   // -1 when unknown
    int64_t pr_ltime;  // seconds
    int64_t pr_wtime;  // seconds
};

// The recent share of the processors that processes use: the stand-in for
// the decaying share that Solaris keeps in psinfo. For a process read
// before, the change in its user and system time since that reading over
// the time between the two, as top shows it; at its first reading (and when
// its id now names a process started later) the share over its whole life.
// A reading in the same clock tick as the last gives the last share again.
// Readings are kept per process id and forgotten once the process has ended:
// whenever the readings have doubled since the last look, the ids that no
// longer run are dropped. Safe from any thread.
class CpuShare {
public:
    // The share of `online` processors as a binary fraction (0x8000 is all
    // of them) of process pid, started at startTicks after boot, which has
    // used cpuTicks by nowTicks (ticks after boot).
    uint16_t share(int pid, int64_t startTicks, uint64_t cpuTicks, int64_t nowTicks, long online);
    // Processes with a reading kept.
    size_t size() const;

private:
    struct Reading {
        int64_t startTicks;
        uint64_t cpuTicks;
        int64_t atTicks;
        uint16_t share;
    };
    void forgetEnded() REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::unordered_map<int, Reading> readings_ GUARDED_BY(mutex_);
    size_t sweepAt_ GUARDED_BY(mutex_) = kFirstSweep;
    static constexpr size_t kFirstSweep = 1024;
};

// The one that pr_psinfo uses.
CpuShare& pr_cpu_share();

// The kernel's figures of one process, as read from stat and status.
struct prkernel_t {
    char state;
    char comm[64];
    int64_t field[42];  // stat's numbers by their 1-based position, 4 to 41
    uint32_t uid[2], gid[2];  // real, effective
    int64_t vmRssKb, vmDataKb, vmStkKb, voluntary, involuntary;
};

// One process directory, open while its records are read. The files are
// read relative to the open directory, so when the process ends and its id
// is taken by another meanwhile, the reads fail rather than mix the two.
struct prhandle_t {
    int dir = -1;
    // Set after pr_open by a reader that needs no status record: stat alone
    // is read, and the fields only status gives (the owner ids, VmRSS,
    // VmData, VmStk, the context switches) stay unknown (ids -1, sizes 0).
    bool withoutStatus = false;
    bool haveKernel = false;
    prkernel_t kernel;
    int argvLength = -2;  // of the cached start of cmdline; -2 unread, -1 unreadable
    char argv[1024];
};

// The directory that holds one directory per process.
#define PR_ROOT "/proc/"

// Opens the directory of process `name` (a decimal id) under PR_ROOT:
// 0, or -1 with errno (the process has ended, or the name is no process).
int pr_open(const char* name, prhandle_t* handle);
// Closes it; a closed handle may be closed again.
void pr_close(prhandle_t* handle);

// Fills the records: 0, or -1 when the basic record (stat, status) cannot
// be read, that is when the process has ended. Optional files that cannot
// be read leave their fields at the stand-in values of the table above.
int pr_psinfo(prhandle_t* handle, psinfo_t* out);
int pr_status(prhandle_t* handle, pstatus_t* out);
int pr_usage(prhandle_t* handle, prusage_t* out);
// The start (seconds since the epoch, as pr_start) and resident size (KB,
// as pr_rssize) of the open process, reading its status record whatever
// withoutStatus says: 0, or -1 when it cannot be read. Unlike pr_psinfo it
// takes no reading of the processor share.
int pr_resident(prhandle_t* handle, int64_t* start, int64_t* residentKb);

// The argument vector as the kernel keeps it: the arguments, each ended by
// a NUL (the last one may lack it when a process rewrote its arguments).
// Reads at most size bytes into buffer; returns the count (0 for kernel
// threads and zombies), or -1 when it cannot be read.
int pr_argv(prhandle_t* handle, char* buffer, size_t size);

// The major and minor parts of a device number, as pr_ttydev and stat's
// st_rdev give it.
void pr_device_parts(int64_t device, int* major, int* minor);

// Name of zone `zoneid` into buffer (size bytes): its length, or -1 (with
// errno EINVAL) for a zone that does not exist. Linux has one zone, 0,
// named "global".
long getzonenamebyid(int zoneid, char* buffer, size_t size);
