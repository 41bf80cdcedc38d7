// The process reader against real processes, /proc and ps.
#include <gtest/gtest.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "query_classes/availability/ps_reader.h"
#include "query_classes/availability/ps_table.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/platform/proc/ProcessTestSupport.h"

using namespace proctest;

namespace {

std::string text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// The row of pid in table, or null.
const ps_raw_data* rowOf(const ps_raw_table& table, pid_t pid) {
    for (int i = 0; i < table.count; i++)
        if (table.rows[i].pid == pid) return &table.rows[i];
    return nullptr;
}

// One reading of the whole table ("ALLP").
class Reading {
public:
    Reading() {
        init_ps_table(&table_);
        memcpy(table_.report_type, "ALLP", 4);
        result_ = get_ps_table(&table_);
    }
    ~Reading() { free_ps_table(&table_); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    int result() const { return result_; }
    int count() const { return table_.row_count; }
    const ps_info& row(int i) const { return table_.rows[i]; }
    const ps_raw_data& raw(int i) const { return table_.raw_table->rows[i]; }
    // Index of the process, or -1.
    int find(pid_t pid) const {
        for (int i = 0; i < count(); i++)
            if (row(i).pid == pid) return i;
        return -1;
    }

private:
    ps_table table_ = {};
    int result_;
};

// What ps_probe printed: its header and its records by pid.
struct Probe {
    std::map<std::string, std::string> header;
    std::map<int, std::map<std::string, std::string>> records;
};

Probe parseProbe(const std::string& output) {
    Probe probe;
    std::istringstream in(output);
    std::string line;
    std::map<std::string, std::string> record;
    bool inHeader = true;
    auto flush = [&] {
        if (inHeader)
            probe.header = record;
        else if (record.count("pid"))
            probe.records[std::stoi(record["pid"])] = record;
        record.clear();
        inHeader = false;
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            flush();
            continue;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos) record[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!record.empty()) flush();
    return probe;
}

}  // namespace

// A shell with two children, as ps and /proc show them.
TEST(ProcessReader, FindsAShellWithTwoChildrenAsPsShowsThem) {
    StartedProcess shell({"/bin/sh", "-c", "sleep 31337 & sleep 31337 & wait"});
    ASSERT_GT(shell.pid(), 0);
    std::vector<pid_t> children;
    ASSERT_TRUE(eventually([&] {
        children = childrenOf(shell.pid());
        return children.size() == 2 && hasCommand(children[0], "sleep") && hasCommand(children[1], "sleep");
    }));

    Reading reading;
    ASSERT_EQ(0, reading.result());
    int sh = reading.find(shell.pid());
    ASSERT_GE(sh, 0);
    EXPECT_EQ(getpid(), reading.row(sh).ppid);
    EXPECT_EQ("/bin/sh -c sleep 31337 & sleep 31337 & wait", text(reading.row(sh).COMMAND, PS_COMMAND_LEN));
    EXPECT_EQ(".../sh", text(reading.row(sh).CMD, PS_CMD_LEN));
    EXPECT_EQ(trim(readFile("/proc/" + std::to_string(shell.pid()) + "/comm")),
              text(reading.row(sh).BASE_COMMAND, PS_BASE_COMMAND_LEN));

    int found = 0;
    for (int i = 0; i < reading.count(); i++) {
        const ps_info& r = reading.row(i);
        if (r.ppid != shell.pid()) continue;
        found++;
        pid_t pid = r.pid;
        SCOPED_TRACE("pid " + std::to_string(pid));
        EXPECT_NE(children.end(), std::find(children.begin(), children.end(), pid));
        EXPECT_EQ("sleep", text(r.CMD, PS_CMD_LEN));
        EXPECT_EQ("sleep", text(r.BASE_COMMAND, PS_BASE_COMMAND_LEN));
        EXPECT_EQ("sleep 31337", text(r.COMMAND, PS_COMMAND_LEN));
        EXPECT_EQ(psColumn(pid, "args"), text(r.COMMAND, PS_COMMAND_LEN));
        EXPECT_EQ(psColumn(pid, "comm"), text(r.BASE_COMMAND, PS_BASE_COMMAND_LEN));
        EXPECT_EQ(std::to_string(shell.pid()), psColumn(pid, "ppid"));
        EXPECT_EQ(statusValue(pid, "VmRSS"), r.SZ);
        EXPECT_EQ(psColumn(pid, "rss"), std::to_string(r.SZ));
        EXPECT_EQ(psColumn(pid, "vsz"), std::to_string(r.VSIZE));
        EXPECT_EQ(1, r.thread_cnt);
        EXPECT_EQ(psColumn(pid, "nlwp"), std::to_string(r.thread_cnt));
        EXPECT_EQ(psColumn(pid, "ni"), std::to_string(r.NI));
        EXPECT_EQ(psColumn(pid, "cls"), text(r.sche_class, 8));
        EXPECT_EQ(psColumn(pid, "user"), text(r.user_name, PS_NAME_LEN));
        EXPECT_EQ(psColumn(pid, "group"), text(r.group_name, PS_NAME_LEN));
        EXPECT_EQ((int)getuid(), r.UID);
        EXPECT_EQ(shell.pid(), r.PGID);
        EXPECT_EQ("S", text(r.S, 4));
        EXPECT_EQ("?", text(r.TTY, 8));
        EXPECT_EQ(0, r.zone_id);
        EXPECT_EQ("global", text(r.zone_name, PS_ZONE_NAME_LEN));
        EXPECT_GE(r.readwrite, 0);
        // The raw record of the same index is the same process.
        EXPECT_EQ(pid, reading.raw(i).pid);
        EXPECT_GE(reading.raw(i).elapsed_time, 0);
        EXPECT_LE(reading.raw(i).elapsed_time, 60);
    }
    EXPECT_EQ(2, found);
}

TEST(ProcessReader, ThreadsOfAProcess) {
    std::mutex mutex;
    std::condition_variable done;
    bool stop = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; i++)
        threads.emplace_back([&] {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return stop; });
        });
    long long kernel = statusValue(getpid(), "Threads");
    std::string ps = psColumn(getpid(), "nlwp");
    int counted;
    {
        Reading reading;
        int me = reading.find(getpid());
        ASSERT_GE(me, 0);
        counted = reading.row(me).thread_cnt;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    done.notify_all();
    for (std::thread& t : threads) t.join();

    EXPECT_GE(counted, 4);
    EXPECT_EQ(kernel, counted);
    EXPECT_EQ(ps, std::to_string(counted));
}

TEST(ProcessReader, ArgumentsJoinedUpToTheLimit) {
    auto argv = [](const std::vector<std::string>& args) {
        std::string joined;
        for (const std::string& a : args) joined += a + '\0';
        return joined;
    };
    struct Case {
        std::string argv;
        std::string command;
    } cases[] = {
        {argv({"a", "bb", "ccc"}), "a bb ccc"},
        {argv({"sleep", "", "x"}), "sleep  x"},                           // an empty argument stays
        {std::string("sleep\0" "31337", 11), "sleep 31337"},              // no NUL after the last
        {argv({std::string(766, 'x')}), ""},                              // 1 + 766 reaches 767
        {argv({std::string(765, 'x')}), std::string(765, 'x')},
        {argv({"ab", std::string(763, 'y')}), "ab " + std::string(763, 'y')},  // 766 characters
        {argv({"ab", std::string(764, 'y'), "z"}), "ab"},                 // 2 + 1 + 764 reaches 767
        {argv({"ab", std::string(5000, 'y')}), "ab"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char command[PS_COMMAND_LEN];
        memset(command, 'Q', sizeof command);
        join_args(c.argv.data(), (int)c.argv.size(), command);
        EXPECT_EQ(c.command, text(command, PS_COMMAND_LEN)) << c.argv.size();
        EXPECT_EQ('\0', command[PS_COMMAND_LEN - 1]);
    }
}

// The limit on a real process: a first argument of 766 characters.
TEST(ProcessReader, FirstArgumentTooLongGivesNoCommand) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs bash for exec -a";
    std::string name(766, 'x');
    StartedProcess sleeper({"/bin/bash", "-c", "exec -a " + name + " sleep 31337"});
    ASSERT_TRUE(eventually([&] { return hasCommand(sleeper.pid(), "sleep"); }));
    Reading reading;
    int i = reading.find(sleeper.pid());
    ASSERT_GE(i, 0);
    EXPECT_EQ("", text(reading.row(i).COMMAND, PS_COMMAND_LEN));
    EXPECT_EQ("kernel", text(reading.row(i).CMD, PS_CMD_LEN));
    EXPECT_EQ("sleep", text(reading.row(i).BASE_COMMAND, PS_BASE_COMMAND_LEN));
}

// A process that ends while the table is read: gone before its basic
// record, it is left out; gone after it, it stays with what was read.
TEST(ProcessReader, ProcessEndingDuringTheReading) {
    ps_raw_table table = {};
    ASSERT_EQ(0, getrawspace(&table));
    table.rows[0].pid = 77777;  // what an earlier reading left behind

    StartedProcess first({"sleep", "31337"});
    ASSERT_TRUE(eventually([&] { return hasCommand(first.pid(), "sleep"); }));
    prhandle_t process;
    ASSERT_EQ(0, pr_open(std::to_string(first.pid()).c_str(), &process));
    first.end();
    EXPECT_EQ(-1, get_psinfo(&process, &table, 0));
    pr_close(&process);

    StartedProcess second({"sleep", "31338"});
    ASSERT_TRUE(eventually([&] { return hasCommand(second.pid(), "sleep"); }));
    ASSERT_EQ(0, pr_open(std::to_string(second.pid()).c_str(), &process));
    ASSERT_EQ(0, get_psinfo(&process, &table, 0));
    second.end();
    EXPECT_EQ(0, get_status(&process, table.rows, 0));
    EXPECT_EQ(0, get_usage(&process, table.rows, 0));
    pr_close(&process);

    const ps_raw_data& r = table.rows[0];
    EXPECT_EQ("sleep 31338", text(r.COMMAND, PS_COMMAND_LEN));
    EXPECT_EQ(1, r.thread_cnt);
    EXPECT_EQ(-1, r.readwrite);  // its io went with it
    EXPECT_GE(r.context, 0);
    EXPECT_EQ(0, r.ltime);
    free(table.rows);
}

// A reader that shows no usage figures (the availability table) leaves
// each process's usage record unread: the rest of the row is as full as
// with it, the usage fields stay at "cannot be read".
TEST(ProcessReader, ReadingWithoutUsageKeepsTheRestOfTheRow) {
    StartedProcess sleeper({"sleep", "31337"});
    ASSERT_TRUE(eventually([&] { return hasCommand(sleeper.pid(), "sleep"); }));
    for (bool withoutUsage : {false, true}) {
        SCOPED_TRACE(withoutUsage ? "without usage" : "with usage");
        ps_raw_table table = {};
        table.without_usage = withoutUsage;
        ASSERT_EQ(0, get_processes(&table));
        const ps_raw_data* r = rowOf(table, sleeper.pid());
        ASSERT_NE(nullptr, r);
        EXPECT_EQ("sleep 31337", text(r->COMMAND, PS_COMMAND_LEN));
        EXPECT_EQ(1, r->thread_cnt);
        EXPECT_GT(r->SZ, 0);
        EXPECT_GT(r->VSIZE, 0);
        EXPECT_EQ(getpid(), r->ppid);
        for (int64_t usage : {r->minor_faults, r->context, r->readwrite, r->wtime}) {
            if (withoutUsage)
                EXPECT_EQ(-1, usage);
            else
                EXPECT_GE(usage, 0);
        }
        free(table.rows);
    }
}

// A reader that shows few of the processes (the availability table) leaves
// each one's status record unread: the row has what stat and the command
// line give, the owner and resident size stay unknown until
// read_resident_kb reads them for the rows shown, and only while the id
// still names the process that was read.
TEST(ProcessReader, ReadingWithoutStatusLeavesTheOwnerAndResidentSizeUnread) {
    StartedProcess sleeper({"sleep", "31339"});
    ASSERT_TRUE(eventually([&] { return hasCommand(sleeper.pid(), "sleep"); }));
    for (bool withoutStatus : {false, true}) {
        SCOPED_TRACE(withoutStatus ? "without status" : "with status");
        ps_raw_table table = {};
        table.without_usage = true;
        table.without_status = withoutStatus;
        ASSERT_EQ(0, get_processes(&table));
        const ps_raw_data* r = rowOf(table, sleeper.pid());
        ASSERT_NE(nullptr, r);
        EXPECT_EQ("sleep 31339", text(r->COMMAND, PS_COMMAND_LEN));
        EXPECT_EQ(getpid(), r->ppid);
        EXPECT_EQ(1, r->thread_cnt);
        EXPECT_GT(r->VSIZE, 0);
        EXPECT_EQ(withoutStatus ? 1 : 0, r->status_unread);
        if (withoutStatus) {
            EXPECT_EQ(0, r->SZ);
            EXPECT_EQ(-1, r->UID);
            EXPECT_EQ("", text(r->user_name, PS_NAME_LEN));
        } else {
            EXPECT_GT(r->SZ, 0);
            EXPECT_EQ((int32_t)getuid(), r->UID);
        }
        int64_t kb = 0;
        EXPECT_TRUE(read_resident_kb(r->pid, r->start_time, &kb));
        EXPECT_GT(kb, 0);
        EXPECT_FALSE(read_resident_kb(r->pid, r->start_time - 1, &kb)) << "another process under the same id";
        free(table.rows);
    }
}

// Processes come and go by the hundred while the table is read again and
// again: every reading lists each process once, and the one that stays.
TEST(ProcessReader, ReadingsWhileProcessesComeAndGo) {
    StartedProcess churn({"/bin/sh", "-c", "while :; do /bin/true; done"});
    StartedProcess stays({"sleep", "31337"});
    ASSERT_TRUE(eventually([&] { return hasCommand(stays.pid(), "sleep"); }));
    for (int scan = 0; scan < 30; scan++) {
        Reading reading;
        ASSERT_EQ(0, reading.result());
        std::set<pid_t> seen;
        for (int i = 0; i < reading.count(); i++) {
            EXPECT_GT(reading.row(i).pid, 0);
            EXPECT_TRUE(seen.insert(reading.row(i).pid).second) << "listed twice: " << reading.row(i).pid;
            EXPECT_EQ(reading.row(i).pid, reading.raw(i).pid);
        }
        int i = reading.find(stays.pid());
        ASSERT_GE(i, 0) << "scan " << scan;
        EXPECT_EQ("sleep 31337", text(reading.row(i).COMMAND, PS_COMMAND_LEN));
        EXPECT_EQ(getpid(), reading.row(i).ppid);
    }
}

// Another user's process: its io and exe belong to its owner, and the
// process is listed without them.
TEST(ProcessReader, AnotherUsersProcessIsListedWithoutItsPrivateFiles) {
    if (geteuid() != 0) {
        // This test is the other user: process 1 is root's.
        if (statusValue(1, "Uid") == (long long)geteuid() || access("/proc/1/io", R_OK) == 0)
            GTEST_SKIP() << "process 1 is readable to this user; no other user's process to read";
        Reading reading;
        int i = reading.find(1);
        ASSERT_GE(i, 0);
        EXPECT_EQ(-1, reading.row(i).readwrite);
        EXPECT_EQ(0, reading.row(i).UID);
        return;
    }
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to read as";
    std::string as = "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" +
                     std::to_string(nobody->pw_gid) + " --clear-groups ";
    if (trim(run(as + "test -x " PS_PROBE " && echo yes")) != "yes")
        GTEST_SKIP() << "nobody cannot run " PS_PROBE " (setpriv missing or the build directory closed to others)";

    StartedProcess sleeper({"sleep", "31337"});
    ASSERT_TRUE(eventually([&] { return hasCommand(sleeper.pid(), "sleep"); }));
    std::string pid = std::to_string(sleeper.pid());
    if (!run(as + "cat /proc/" + pid + "/io 2>/dev/null").empty())
        GTEST_SKIP() << "root's io file is readable to nobody here";

    Probe probe = parseProbe(run(as + PS_PROBE " " + pid));
    ASSERT_TRUE(probe.records.count(sleeper.pid())) << "not listed";
    auto& r = probe.records[sleeper.pid()];
    EXPECT_EQ("-1", r["readwrite"]);
    EXPECT_EQ("sleep", r["BASE_COMMAND"]);
    EXPECT_EQ("sleep 31337", r["COMMAND"]);
    EXPECT_EQ("0", r["UID"]);
    EXPECT_EQ("root", r["user_name"]);
    EXPECT_EQ("1", r["thread_cnt"]);
    EXPECT_EQ(psColumn(sleeper.pid(), "rss"), r["SZ"]);
    EXPECT_NE("-1", r["context"]);
}

// The scheme is chosen by the first process read, and holds for every one.
TEST(ProcessReader, PrioritySchemeFromTheEnvironmentAtStartUp) {
    StartedProcess sleeper({"sleep", "31337"});
    ASSERT_TRUE(eventually([&] { return hasCommand(sleeper.pid(), "sleep"); }));
    for (bool svr4 : {false, true}) {
        SCOPED_TRACE(svr4 ? "YOS_PRIORITY_SVR4 set" : "YOS_PRIORITY_SVR4 unset");
        // Set to the empty text still counts as set.
        std::string env = svr4 ? "env YOS_PRIORITY_SVR4= " : "env -u YOS_PRIORITY_SVR4 ";
        Probe probe = parseProbe(run(env + PS_PROBE));
        ASSERT_TRUE(probe.records.count(sleeper.pid()));
        EXPECT_EQ(psColumn(sleeper.pid(), svr4 ? "pri" : "opri"), probe.records[sleeper.pid()]["PRI"]);

        int first = std::stoi(probe.header["first"]);
        long long kernel = statField(first, 18);
        ASSERT_TRUE(probe.records.count(first));
        if (kernel == -1) continue;  // ended since
        EXPECT_EQ(std::to_string(svr4 ? 39 - kernel : 60 + kernel), probe.records[first]["PRI"]) << first;
    }
}

// Whoever starts a process chooses its arguments: the state trace of the
// records shows them escaped and cut, so that no line feed forges a trace
// line and no escape sequence reaches a terminal.
TEST(ProcessReader, AnotherUsersCommandLineReachesTheStateTraceEscaped) {
    StartedProcess odd(
        {"/bin/sh", "-c", "sleep 31337; :", "sh", "x\x1b]0;title\x07\nforged line", std::string(400, 'q')});
    ASSERT_TRUE(eventually([&] { return childrenOf(odd.pid()).size() == 1; }));
    TraceCapture trace("STATE");
    Reading reading;
    ASSERT_GE(reading.find(odd.pid()), 0);
    std::string text = trace.text();
    EXPECT_NE(text.find("COMMAND=/bin/sh -c sleep 31337; : sh x\\x1B]0;title\\x07\\x0Aforged line qqq"),
              std::string::npos)
        << text.substr(0, 4000);
    EXPECT_NE(text.find("more bytes)"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("\nforged line"), std::string::npos);
}

TEST(ProcessReader, ShareOfProcessorAndMemory) {
    StartedProcess busy({"/bin/sh", "-c", "while :; do :; done"});
    ASSERT_TRUE(eventually([&] { return statField(busy.pid(), 14) + statField(busy.pid(), 15) >= 20; }));
    Reading reading;
    int i = reading.find(busy.pid());
    ASSERT_GE(i, 0);
    const ps_info& r = reading.row(i);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Of the whole machine, over its life: at most one processor's worth.
    EXPECT_GT(r.pctcpu, 0);
    EXPECT_LE(r.pctcpu, 10000 / online + 1);
    EXPECT_GT(r.C, 0);
    EXPECT_LE(r.C, 99);
    // ps gives tenths of a percent.
    double psMemory = std::stod(psColumn(busy.pid(), "pmem"));
    EXPECT_NEAR(psMemory * 100, r.pctmem, 10);
}

TEST(ProcessReader, BinaryFractions) {
    EXPECT_FLOAT_EQ(100.0f, ConvertBinaryFraction(0x8000));
    EXPECT_FLOAT_EQ(100.0f, ConvertBinaryFraction(0xFFFF));
    EXPECT_FLOAT_EQ(50.0f, ConvertBinaryFraction(0x4000));
    EXPECT_NEAR(0.00305f, ConvertBinaryFraction(0x0001), 0.00001f);
}

TEST(ProcessReader, ProcessorCount) {
    int mhz = 0;
    EXPECT_EQ(sysconf(_SC_NPROCESSORS_CONF), processorCount(&mhz));
    EXPECT_TRUE(mhz == -1 || mhz > 0) << mhz;
}
