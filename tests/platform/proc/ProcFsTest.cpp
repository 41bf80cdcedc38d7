// The process file system stand-in against real processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/proc/kstat.h"
#include "platform/proc/procfs.h"
#include "tests/platform/proc/ProcessTestSupport.h"

using namespace proctest;

namespace {

// A copy of sleep under a name of our choosing, in a directory removed at the end.
class RenamedSleep {
public:
    // Linux names a process after the file it executes, so a copy of sleep under another file name
    // runs under that name. mkdtemp writes the unique suffix into its argument, which is why the
    // pattern is a writable array.
    explicit RenamedSleep(const std::string& name) {
        char pattern[] = "/tmp/procfstest.XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
        path_ = dir_ / name;
        std::filesystem::copy_file(trim(run("command -v sleep")), path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~RenamedSleep() { std::filesystem::remove_all(dir_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path dir_, path_;
};

// Ties a process handle to a scope. The destructor calls pr_close even when pr_open failed, so a
// refused open must still leave a handle that can be closed. Tests that go on to read the process
// look at opened or at the result of the first read.
struct OpenProcess {
    explicit OpenProcess(pid_t pid) { opened = pr_open(std::to_string(pid).c_str(), &handle) == 0; }
    ~OpenProcess() { pr_close(&handle); }
    prhandle_t handle;
    bool opened;
};

}  // namespace

TEST(ProcFs, NameWithParenthesesAndBlanksDoesNotShiftTheFigures) {
    // /proc/<pid>/stat puts the name in parentheses among blank-separated fields: here "123 (a) (b
    // c) S ...". Split at blanks, the state would be word 5 instead of 3, and every later figure
    // would be off by two. The program is declared before the sleeper, so the process goes before
    // its executable is removed.
    RenamedSleep program("a) (b c");
    StartedProcess sleeper({program.path(), "31337"});
    ASSERT_GT(sleeper.pid(), 0);
    // Asleep under its new name.
    ASSERT_TRUE(eventually([&] {
        // Until its exec the child still carries the test's own name, so both name and state are
        // awaited. The comm file ends with a newline.
        return statWord(sleeper.pid(), 3) == "S" && readFile("/proc/" + std::to_string(sleeper.pid()) + "/comm") == "a) (b c\n";
    }));

    OpenProcess process(sleeper.pid());
    ASSERT_TRUE(process.opened);
    psinfo_t info;
    ASSERT_EQ(0, pr_psinfo(&process.handle, &info));
    EXPECT_STREQ("a) (b c", info.pr_fname);
    EXPECT_EQ(sleeper.pid(), info.pr_pid);
    EXPECT_EQ(getpid(), info.pr_ppid);
    EXPECT_EQ(sleeper.pid(), info.pr_pgid);
    EXPECT_EQ('S', info.pr_lwp.pr_sname);
    EXPECT_EQ(1, info.pr_nlwp);
    EXPECT_EQ(PRNODEV, info.pr_ttydev);
    EXPECT_EQ(program.path() + " 31337", std::string(info.pr_psargs));
}

TEST(ProcFs, ExecutableNameLongerThanTheKernelKeepsIsTakenWhole) {
    // The kernel keeps 15 bytes of a name, so comm holds "averyverylongpr" for these 24
    // characters. The wait below uses the cut name, while pr_fname has to give the whole one.
    RenamedSleep program("averyverylongprogramname");
    StartedProcess sleeper({program.path(), "31337"});
    ASSERT_GT(sleeper.pid(), 0);
    ASSERT_TRUE(eventually([&] { return hasCommand(sleeper.pid(), "averyverylongpr"); }));

    OpenProcess process(sleeper.pid());
    psinfo_t info;
    ASSERT_EQ(0, pr_psinfo(&process.handle, &info));
    EXPECT_STREQ("averyverylongprogramname", info.pr_fname);
}

TEST(ProcFs, ArgumentVectorAsTheKernelKeepsIt) {
    StartedProcess sleeper({"sleep", "31337"});
    ASSERT_TRUE(eventually([&] { return hasCommand(sleeper.pid(), "sleep"); }));
    OpenProcess process(sleeper.pid());
    char argv[64];
    int n = pr_argv(&process.handle, argv, sizeof argv);
    // Both terminating NULs count: 6 bytes for "sleep" and 6 for "31337".
    ASSERT_EQ(12, n);
    // The literal is in two pieces because "\0" followed directly by "31337" would be read as the
    // octal escape \031.
    EXPECT_EQ(0, memcmp(argv, "sleep\0" "31337\0", 12));
    // A short buffer gets the start.
    EXPECT_EQ(3, pr_argv(&process.handle, argv, 3));
    EXPECT_EQ(0, memcmp(argv, "sle", 3));
}

// A kernel thread has no command line and no executable: it is listed by
// the name the kernel gives it (a long one as cut), with no arguments.
// Workers come and go and change their names with their work, so the
// test takes a long-lived thread, one with a cut name where there is one.
TEST(ProcFs, AKernelThreadIsListedByItsKernelName) {
    const long long kKernelThread = 0x00200000;
    std::vector<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Entries such as "self" or "sys" are passed over here, as std::stol would throw on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = (pid_t)std::stol(name);
        long long flags = statField(pid, 9);
        std::string comm = trim(readFile("/proc/" + name + "/comm"));
        if (flags < 0 || (flags & kKernelThread) == 0 || comm.empty() || comm.rfind("kworker", 0) == 0) continue;
        // A name of 15 bytes fills what the kernel keeps and may have been cut, so such threads go
        // to the front and are tried first.
        if (comm.size() == 15)
            threads.insert(threads.begin(), pid);
        else
            threads.push_back(pid);
    }
    if (threads.empty()) GTEST_SKIP() << "no kernel thread in this process namespace";

    for (pid_t thread : threads) {
        // The name is read again, next to the record it is compared with, since time has passed
        // since the scan.
        std::string comm = trim(readFile("/proc/" + std::to_string(thread) + "/comm"));
        OpenProcess process(thread);
        psinfo_t info;
        if (!process.opened || pr_psinfo(&process.handle, &info) != 0 || comm.empty()) continue;  // it ended
        EXPECT_EQ(comm, std::string(info.pr_fname));
        EXPECT_STREQ("", info.pr_psargs);
        char argv[16];
        // An empty argument vector is a success with 0 bytes, unlike the -1 for a process that has
        // ended.
        EXPECT_EQ(0, pr_argv(&process.handle, argv, sizeof argv));
        return;
    }
    GTEST_SKIP() << "every kernel thread ended while it was read";
}

// A process that ends while it is read: its basic record is gone, and a
// handle opened before the end never reads another process's files.
TEST(ProcFs, ProcessEndedBeforeItsBasicRecordIsNotRead) {
    StartedProcess sleeper({"sleep", "31337"});
    ASSERT_TRUE(eventually([&] { return running(sleeper.pid()); }));
    OpenProcess process(sleeper.pid());
    ASSERT_TRUE(process.opened);
    sleeper.end();

    psinfo_t info;
    EXPECT_EQ(-1, pr_psinfo(&process.handle, &info));
    char argv[16];
    EXPECT_EQ(-1, pr_argv(&process.handle, argv, sizeof argv));
}

TEST(ProcFs, ProcessEndedAfterItsBasicRecordKeepsWhatWasRead) {
    StartedProcess sleeper({"sleep", "31337"});
    ASSERT_TRUE(eventually([&] { return hasCommand(sleeper.pid(), "sleep"); }));
    OpenProcess process(sleeper.pid());
    psinfo_t info;
    ASSERT_EQ(0, pr_psinfo(&process.handle, &info));
    sleeper.end();

    pstatus_t status;
    // This succeeds only because pr_psinfo ran before the end; in the test above, where nothing
    // had been read, the calls return -1.
    ASSERT_EQ(0, pr_status(&process.handle, &status));
    EXPECT_EQ(1, status.pr_nlwp);
    prusage_t usage;
    ASSERT_EQ(0, pr_usage(&process.handle, &usage));
    EXPECT_EQ(-1, usage.pr_ioch);  // io went with the process
    EXPECT_GE(usage.pr_minf, 1);
    EXPECT_GE(usage.pr_nvcsw, 0);
}

TEST(ProcFs, ProcessorShareIsTheRecentOneAfterTheFirstReading) {
    // The rows run in order against one CpuShare, each building on the last reading of its pid.
    // The share is processor ticks over elapsed ticks over processors, scaled to 0x8000 and
    // rounded down. First row: 100 / (2000 - 1000) is 0.1, giving 3276. Pid 8's second: (2100 -
    // 100) / 1000 / 4 is one half, giving 0x4000. The reused id counts from its new start: 10 /
    // 100 / 2, giving 1638.
    struct Reading {
        const char* what;
        int pid;
        int64_t start;
        uint64_t cpu;
        int64_t now;
        long online;
        uint16_t share;  // 0x8000: every processor
    } readings[] = {
        {"first reading: the share over the life", 7, 1000, 100, 2000, 1, 3276},
        {"then the share since the last reading", 7, 1000, 200, 2100, 1, 0x8000},
        {"idle since", 7, 1000, 200, 2200, 1, 0},
        {"a reading in the same tick keeps the last share", 7, 1000, 250, 2200, 1, 0},
        {"a process spinning on two of four processors after a day", 8, 0, 100, 8640000, 4, 0},
        {"", 8, 0, 2100, 8641000, 4, 0x4000},
        {"an id reused by a process started later starts afresh", 7, 2150, 10, 2250, 2, 1638},
        {"no processor count counts one", 9, 0, 50, 100, 0, 0x4000},
    };
    CpuShare shares;
    for (const Reading& r : readings) {
        EXPECT_EQ(shares.share(r.pid, r.start, r.cpu, r.now, r.online), r.share) << r.what << " " << r.now;
    }
    // Pids 7, 8 and 9: the reused id replaced its old entry.
    EXPECT_EQ(shares.size(), 3u);
}

TEST(ProcFs, TheReadingsOfEndedProcessesAreForgotten) {
    CpuShare shares;
    StartedProcess sleeper({"sleep", "31337"});
    ASSERT_GT(sleeper.pid(), 0);
    // Ids past the kernel's largest are never running.
    for (int i = 0; i < 3000; i++) shares.share(5000000 + i, 0, 0, 10, 1);
    shares.share(sleeper.pid(), 0, 0, 10, 1);
    EXPECT_LT(shares.size(), 3001u);
    // With the earlier reading kept, the share is 100 / (110 - 10), the full 0x8000. Had it been
    // forgotten, this would be a first reading over the whole life, 100 / 110, and fall short.
    EXPECT_EQ(shares.share(sleeper.pid(), 0, 100, 110, 1), 0x8000);  // still read before
}

// A process idle for seconds that then spins: its share is of the time since
// its last reading, as top shows it, far above its share over its life.
TEST(ProcFs, AProcessThatStartsSpinningShowsItsRecentShare) {
    char dir[] = "/tmp/procfstest.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string go = std::string(dir) + "/go";
    StartedProcess late({"/bin/sh", "-c", "while [ ! -e " + go + " ]; do sleep 0.05; done; while :; do :; done"});
    ASSERT_GT(late.pid(), 0);
    double hz = (double)sysconf(_SC_CLK_TCK);
    // Field 22 of the stat line is the start time in clock ticks after boot, so uptime less that
    // is the age in seconds.
    auto life = [&] { return std::stod(readFile("/proc/uptime")) - (double)statField(late.pid(), 22) / hz; };
    // Fields 14 and 15 are the process's own user and system ticks; the sleep commands it waits
    // for are not in them.
    auto used = [&] { return statField(late.pid(), 14) + statField(late.pid(), 15); };
    ASSERT_TRUE(eventually([&] { return life() >= 3; }));  // idle: it waits for the file
    psinfo_t info;
    {
        // This reading is the starting point for the recent share. It has to outlast its handle,
        // as the second reading opens a new one.
        OpenProcess first(late.pid());
        ASSERT_EQ(0, pr_psinfo(&first.handle, &info));
    }
    long long before = used();
    std::ofstream(go).close();
    // Waits for 30 ticks of processor use, 0.3 s at 100 ticks a second; the long limit allows for
    // a busy machine.
    ASSERT_TRUE(eventually([&] { return used() >= before + 30; }, 120000));
    OpenProcess second(late.pid());
    ASSERT_EQ(0, pr_psinfo(&second.handle, &info));

    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Divided by the processors online because pr_pctcpu is a share of them all, 32768 being every
    // one. After 3 s idle and 0.3 s spinning on one processor, the life share is about 0.09 and
    // the recent one near 1. Both come from /proc, so this must precede late.end().
    double overLife = (double)used() / hz / life() / (double)online;
    double recent = info.pr_pctcpu / 32768.0;
    late.end();
    std::filesystem::remove_all(dir);
    EXPECT_GT(recent, 1.2 * overLife) << "recent " << recent << ", over the life " << overLife;
}

TEST(ProcFs, NoProcessNamesAreRefused) {
    prhandle_t handle;
    // Some of these exist under /proc without being a process id, and "12x" only begins like one.
    for (const char* name : {"self", "thread-self", "sys", "", "12x", "../1"}) {
        EXPECT_EQ(-1, pr_open(name, &handle)) << name;
        pr_close(&handle);
    }
}

TEST(ProcFs, ZoneNames) {
    char name[64];
    // The result is the length of "global" without its terminator.
    EXPECT_EQ(6, getzonenamebyid(0, name, sizeof name));
    EXPECT_STREQ("global", name);
    EXPECT_EQ(-1, getzonenamebyid(1, name, sizeof name));
}

// The processor clock from sysfs or /proc/cpuinfo, through the statistics calls.
TEST(ProcFs, ProcessorClockStatistic) {
    kstat_ctl_t* kc = kstat_open();
    ASSERT_NE(nullptr, kc);
    // Instance -1 and a null name match whatever is there, while instance 1 below finds nothing.
    kstat_t* cpu = kstat_lookup(kc, "cpu_info", -1, nullptr);
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ(nullptr, kstat_lookup(kc, "cpu_info", 1, nullptr));
    EXPECT_EQ(nullptr, kstat_lookup(kc, "unix", -1, nullptr));

    std::string cpuinfo = run("grep -m1 '^cpu MHz' /proc/cpuinfo");
    bool sysfs = std::filesystem::exists("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    // Some machines offer neither source; the read must then fail rather than report a clock.
    if (!sysfs && cpuinfo.empty()) {
        EXPECT_EQ(-1, kstat_read(kc, cpu, nullptr));
    } else {
        ASSERT_EQ(0, kstat_read(kc, cpu, nullptr));
        auto* clock = static_cast<kstat_named_t*>(kstat_data_lookup(cpu, "clock_MHz"));
        ASSERT_NE(nullptr, clock);
        EXPECT_GT(clock->value.i64, 0);
        if (!sysfs) {
            // Compared only without sysfs, whose maximum frequency may differ from the current one
            // in cpuinfo. atoll drops the fraction, so 2400.123 is expected as 2400.
            EXPECT_EQ(atoll(cpuinfo.substr(cpuinfo.find(':') + 1).c_str()), clock->value.i64);
        }
        EXPECT_EQ(nullptr, kstat_data_lookup(cpu, "clock_GHz"));
    }
    EXPECT_EQ(0, kstat_close(kc));
}
