// The whole Siebel road: provagent on the demonstration's configuration
// (examples/siebel-demo/agent.xml) starts svrmon (sped up) and diskwatch over
// a fresh copy of the stand-in installation made by prepare.sh; ymfctl reads
// every table, runs take-action commands through cmdexec and sees their
// effect in later samples. Also: a killed svrmon comes back, a hanging
// srvrmgr stalls only its own tables, the agent's SIGTERM leaves no process
// of the run, and the administrator password reaches no file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Blanks and shell characters on purpose: it travels through su, sh and
// srvrmgr's standard input.
const char kPassword[] = "Dm0 'pw\"$x";

using Row = SampleRow;
using Rows = std::vector<Row>;

const Row* find(const Rows& rows, const std::string& column, const std::string& value) {
    for (const Row& row : rows) {
        auto it = row.find(column);
        if (it != row.end() && it->second == value) return &row;
    }
    return nullptr;
}

std::string value(const Row* row, const std::string& column) {
    if (row == nullptr || row->count(column) == 0) return "<none>";
    return row->at(column);
}

// Processes whose command line or environment names path: the programs of
// one run (svrmon and diskwatch by their environment, the shells, su and
// srvrmgr by their command lines).
std::vector<std::string> processesOf(const std::string& path) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || atoi(name.c_str()) == getpid()) continue;
        std::string cmdline = readFile(entry.path() / "cmdline");
        std::string environ = readFile(entry.path() / "environ");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (contains(cmdline, path) || contains(environ, path)) found.push_back(name + ": " + cmdline);
    }
    return found;
}

// The pid of the running child of parent whose command name is comm; 0 when none.
pid_t childNamed(pid_t parent, const std::string& comm) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = readFile(entry.path() / "stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        std::vector<std::string> rest = split(stat.substr(close + 2), ' ');
        if (rest.size() < 2 || rest[0] == "Z") continue;
        if (stat.substr(open + 1, close - open - 1) == comm && atoi(rest[1].c_str()) == parent)
            return (pid_t)atoi(name.c_str());
    }
    return 0;
}

class SiebelSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The installation lives apart, under a short path: svrmon's srvrmgr
        // command lines name it four times in at most 384 characters.
        char pattern[] = "/tmp/sbl.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        testsupport::Launch prepare;
        prepare.outputFile = (agent_.dir() / "prepare.out").string();
        prepare.joinErrors = true;
        ASSERT_EQ(testsupport::run({std::string(SIEBEL_DEMO) + "/prepare.sh", agent_.dir().string(), BUILD_DIR, root_},
                                   prepare)
                      .status,
                  0)
            << readFile(agent_.dir() / "prepare.out");
        for (const std::string& line : lines(readFile(agent_.dir() / "demo.env"))) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) agent_.setEnv(line.substr(0, eq), line.substr(eq + 1));
        }
        for (const char* name : {"XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_LOCAL_DEBUG", "XSG_FILESYS_AVERAGE_TERM_COUNT",
                                 "XSG_FILESYS_AVERAGE_IS_WEIGHTED", "CP_PORT", "TASKLOGNAME"})
            agent_.unsetEnv(name);
        agent_.setEnv("XSG_SIEBEL_ADMINPASSWORD", kPassword);
        agent_.setEnv("DEMO_PASSWORD", kPassword);
        // srvrmgr every 3 s, the server log every 0.3 s; a take-action
        // command (several srvrmgr runs) may take long on a loaded machine.
        agent_.setEnv("SVRMON_DEMO_SPEEDUP", "100");
        agent_.setEnv("UMX_DP_ACTION_TIMEOUT", "150");
        agent_.setEnv("ZVW_TLG1", "ALL >" + (agent_.dir() / "logs" / "provagent.log").string());
    }
    void TearDown() override {
        if (agent_.pid() > 0) {
            kill(agent_.pid(), SIGTERM);
            agent_.waitExit(kGenerousMs);
        }
        // Whatever of the run is left must not outlive the test.
        for (const std::string& path : {root_, agent_.dir().string()}) {
            for (const std::string& p : processesOf(path)) kill(atoi(p.c_str()), SIGKILL);
        }
        std::string log = readFile(agent_.dir() / "logs" / "provagent.log") + agent_.err();
        EXPECT_FALSE(contains(log, "runtime error") || contains(log, "Sanitizer")) << agent_.err();
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    void start() {
        ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    }

    Rows sample(const std::string& table) {
        return rowsByName(agent_.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", table}));
    }

    // Samples table until check accepts its rows (kGenerousMs, scaled, as a
    // safety net: a busy machine runs the collectors' cycles slowly).
    Rows sampleUntil(const std::string& table, const std::function<bool(const Rows&)>& check) {
        Rows rows;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs * e2eTimeScale());
        do {
            rows = sample(table);
            if (check(rows)) break;
            pauseMs(200);
        } while (std::chrono::steady_clock::now() < until);
        return rows;
    }

    // RC and MESSAGE of a take-action command; ymfctl's exit status in
    // actionStatus_.
    std::pair<std::string, std::string> action(const std::string& text) {
        Finished reply = agent_.ctl({"--wait", "200", "ACTION", text});
        actionStatus_ = reply.status;
        std::string rc = "<none>", message = "<none>";
        for (const std::string& line : lines(reply.out)) {
            if (line.rfind("RC ", 0) == 0) rc = line.substr(3);
            if (line.rfind("MESSAGE ", 0) == 0) message = line.substr(8);
        }
        return {rc, message};
    }

    // SIGTERM ends the agent with status 0 and every process of the run.
    void stopAndCheckNothingRemains() {
        ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
        EXPECT_EQ(agent_.waitExit(kGenerousMs), 0) << agent_.err();
        std::vector<std::string> left;
        waitFor([&] {
            left = processesOf(root_);
            for (const std::string& p : processesOf(agent_.dir().string())) left.push_back(p);
            return left.empty();
        });
        std::string text;
        for (std::string p : left) {
            for (size_t at; (at = p.find(kPassword)) != std::string::npos;) p.replace(at, strlen(kPassword), "***");
            text += p + "\n";
        }
        EXPECT_TRUE(left.empty()) << "processes of the run left after the agent ended:\n" << text;
    }

    // No file of the run holds the password (nor its part before the blank).
    void expectPasswordNowhere() {
        std::vector<std::string> files;
        for (const std::string& dir : {root_, agent_.dir().string()}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (!it->is_regular_file() || it->is_symlink()) continue;
                std::string text = readFile(it->path());
                if (contains(text, kPassword) || contains(text, "Dm0 ")) files.push_back(it->path().string());
            }
        }
        EXPECT_TRUE(files.empty()) << "the password is in " << files.front();
    }

    AgentProcess agent_;
    std::string root_;
    int actionStatus_ = -1;
};

bool hasRows(const Rows& rows) { return !rows.empty(); }

TEST_F(SiebelSystemTest, EveryTableHasRowsAndAShutdownShowsInTheNextSample) {
    start();

    Rows comps = sampleUntil("KZYCOMPD", [](const Rows& r) { return find(r, "Component_Alias", "WfProcMgr"); });
    ASSERT_EQ(comps.size(), 7u) << agent_.err();
    EXPECT_EQ(value(find(comps, "Component_Alias", "WfProcMgr"), "Run_State"), "Online");
    EXPECT_EQ(value(find(comps, "Component_Alias", "WorkMon"), "Run_State"), "Shutdown");
    EXPECT_EQ(value(find(comps, "Component_Alias", "SRBroker"), "Component_Name"), "Server Request Broker");

    Rows tasks = sampleUntil("KZYTASKD", hasRows);
    const Row* admin = find(tasks, "Task_ID", "5");
    EXPECT_EQ(value(admin, "Task_Label"), "Admin session");
    EXPECT_EQ(value(admin, "Task"), "ServerMgr #5");  // a formula

    Rows servers = sampleUntil("KZYSRVR", hasRows);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(value(&servers[0], "Server_Name"), "SRV1");
    EXPECT_EQ(value(&servers[0], "Install_Dir"), root_);
    EXPECT_EQ(value(&servers[0], "Server_State"), "Running");

    Rows names = sampleUntil("KZYCOMPN", [](const Rows& r) { return r.size() >= 4; });
    EXPECT_EQ(value(find(names, "Process_ID", "4711"), "Component_Name"), "ServerMgr");
    EXPECT_EQ(find(names, "Process_ID", "4713"), nullptr);  // WorkMon's process exited

    Rows disks = sampleUntil("KZYFS", hasRows);
    ASSERT_FALSE(disks.empty());
    long total = atol(value(&disks[0], "Total_MB").c_str()), used = atol(value(&disks[0], "Used_Pct").c_str());
    EXPECT_GT(total, 0);
    EXPECT_EQ(atol(value(&disks[0], "Used_MB").c_str()), total * used / 100);  // a formula
    EXPECT_NE(value(&disks[0], "Free_MB_Per_Sec"), "<none>");                  // a rate

    Rows files = sampleUntil("KZYFILES", hasRows);
    std::string archive = root_ + "/enterprises/SBA_81/SRV1/logarchive/";
    EXPECT_GE(atol(value(find(files, "Directory", archive), "Size_MB").c_str()), 6);
    EXPECT_NE(find(files, "Directory", root_ + "/enterprises/SBA_81/SRV1/docking/CLIENT2/"), nullptr);

    Rows status = sampleUntil("KZYPOBJST", [](const Rows& r) {
        return r.size() == 6 && std::all_of(r.begin(), r.end(), [](const Row& row) {
                   return row.count("Error_Code") && row.at("Error_Code") == "0";
               });
    });
    EXPECT_EQ(status.size(), 6u);
    for (const Row& row : status) EXPECT_EQ(value(&row, "Error_Code"), "0") << value(&row, "Query_Name");

    // The Availability table: the collectors the agent started, found by
    // name (among those of other agents that run on the machine).
    auto shows = [](const Rows& rows, const std::string& component, pid_t pid) {
        for (const Row& row : rows)
            if (value(&row, "Application_Component") == component && value(&row, "PID") == std::to_string(pid) &&
                value(&row, "Status") == "1")
                return true;
        return false;
    };
    pid_t svrmon = childNamed(agent_.pid(), "svrmon"), diskwatch = childNamed(agent_.pid(), "diskwatch");
    Rows avail = sampleUntil("KZYAVAIL", [&](const Rows& r) {
        return shows(r, "Siebel server collector", svrmon) && shows(r, "File-system collector", diskwatch);
    });
    EXPECT_TRUE(shows(avail, "Siebel server collector", svrmon)) << svrmon;
    EXPECT_TRUE(shows(avail, "File-system collector", diskwatch)) << diskwatch;
    EXPECT_EQ(value(find(avail, "Application_Component", "Siebel server collector"), "Name"), "svrmon");
    const Row* test = find(avail, "Application_Component", "Siebel Server SRV1");
    EXPECT_EQ(value(test, "Name"), "siebel_server_state");
    EXPECT_EQ(value(test, "Status"), "4");
    EXPECT_EQ(value(test, "Functionality_Test_Status"), "0");
    EXPECT_EQ(value(test, "Functionality_Test_Message"), "The Siebel Server is running");
    for (const Row& row : avail)
        EXPECT_FALSE(contains(value(&row, "Command_Line"), "Dm0")) << value(&row, "Command_Line");

    // The operator shuts a component down; a later sample shows it.
    EXPECT_EQ(action("ShutdownComp [WfProcMgr]"), std::make_pair(std::string("0"), std::string("The component was shut down")));
    comps = sampleUntil("KZYCOMPD", [](const Rows& r) {
        return value(find(r, "Component_Alias", "WfProcMgr"), "Run_State") == "Shutdown";
    });
    EXPECT_EQ(value(find(comps, "Component_Alias", "WfProcMgr"), "Run_State"), "Shutdown");
    EXPECT_EQ(value(find(comps, "Component_Alias", "EIM"), "Run_State"), "Online");

    stopAndCheckNothingRemains();
    expectPasswordNowhere();
    // cmdexec logged its run under the task's log name, the password masked.
    bool taskLog = false;
    for (const auto& entry : fs::recursive_directory_iterator(agent_.dir()))
        if (contains(entry.path().filename().string(), "ShutdownComp")) taskLog = true;
    EXPECT_TRUE(taskLog);
}

TEST_F(SiebelSystemTest, TakeActionResultsAndTheirEffects) {
    start();
    sampleUntil("KZYCOMPD", hasRows);

    // Return codes of cmdexec through the tasks' rc rows (framework codes:
    // ALREADY_RUNNING 6, NOT_RUNNING 4, DOESNT_EXIST 9, GENERAL_ERROR 2), and
    // ymfctl's exit status: a start of what runs and a stop of what is shut
    // down (an idempotent script's second run) 4, a failure 3.
    struct Case {
        const char* text;
        const char* rc;
        const char* message;
        int status;
    };
    for (const Case& c : {Case{"StartupComp [ServerMgr]", "6", "The component is already running", 4},
                          Case{"ShutdownComp [WorkMon]", "4", "The component is already shut down", 4},
                          Case{"StopTask [999]", "9", "The task does not exist", 3},
                          Case{"DeleteArchivedLog [../log]", "2", "Not a directory name of the log archive, or *", 3}}) {
        EXPECT_EQ(action(c.text), std::make_pair(std::string(c.rc), std::string(c.message))) << c.text;
        EXPECT_EQ(actionStatus_, c.status) << c.text;
    }

    // A task started by the operator shows, then stops.
    EXPECT_EQ(action("StartTask [WfProcMgr]").first, "0");
    auto operatorTask = [](const Rows& r) -> const Row* {
        for (const Row& row : r)
            if (value(&row, "Component_Alias") == "WfProcMgr" && value(&row, "Task_Label") == "Operator task")
                return &row;
        return nullptr;
    };
    Rows tasks = sampleUntil("KZYTASKD", [&](const Rows& r) { return operatorTask(r) != nullptr; });
    ASSERT_NE(operatorTask(tasks), nullptr);
    EXPECT_EQ(value(operatorTask(tasks), "Run_State"), "Running");
    std::string id = value(operatorTask(tasks), "Task_ID");
    // Its process shows from the server log.
    Rows names = sampleUntil("KZYCOMPN", [&](const Rows& r) { return find(r, "Component_Name", "WfProcMgr"); });
    EXPECT_NE(find(names, "Component_Name", "WfProcMgr"), nullptr);
    EXPECT_EQ(action("StopTask [" + id + "]").first, "0");
    tasks = sampleUntil("KZYTASKD", [&](const Rows& r) {
        return value(find(r, "Task_ID", id), "Run_State") == "Completed";
    });
    EXPECT_EQ(value(find(tasks, "Task_ID", id), "Run_State"), "Completed");
    names = sampleUntil("KZYCOMPN", [&](const Rows& r) { return !find(r, "Component_Name", "WfProcMgr"); });
    EXPECT_EQ(find(names, "Component_Name", "WfProcMgr"), nullptr);

    // Deleting the archived logs empties the archive in a later sample (an
    // empty directory still counts its first MB).
    std::string archive = root_ + "/enterprises/SBA_81/SRV1/logarchive/";
    Rows before = sampleUntil("KZYFILES", [&](const Rows& r) { return find(r, "Directory", archive); });
    EXPECT_GE(atol(value(find(before, "Directory", archive), "Size_MB").c_str()), 6);
    EXPECT_EQ(action("DeleteArchivedLog []"),
              std::make_pair(std::string("0"), std::string("The archived logs were deleted")));
    EXPECT_TRUE(fs::is_empty(archive));
    Rows files = sampleUntil("KZYFILES", [&](const Rows& r) {
        return atol(value(find(r, "Directory", archive), "Size_MB").c_str()) == 1;
    });
    EXPECT_EQ(value(find(files, "Directory", archive), "Size_MB"), "1");

    stopAndCheckNothingRemains();
    expectPasswordNowhere();
}

TEST_F(SiebelSystemTest, AClientsOwnErrorCodeShowsAsItselfInTheStatusTable) {
    agent_.setEnv("XSG_SIEBEL_GATEWAY", "");  // svrmon and diskwatch answer 1002
    start();
    const char* const tables[] = {"KZYCOMPD", "KZYTASKD", "KZYSRVR", "KZYCOMPN", "KZYFS", "KZYFILES"};
    Rows status = sampleUntil("KZYPOBJST", [&](const Rows& r) {
        // A sample's answer sets its group's code (the event of a failed
        // srvrmgr run may have set another before).
        for (const char* table : tables) EXPECT_TRUE(sample(table).empty()) << table;
        return std::all_of(r.begin(), r.end(), [](const Row& row) {
            return value(&row, "Query_Name") == "Performance_Object_Status" || value(&row, "Error_Code") == "1002";
        });
    });
    for (const char* group : {"Comp_Detail", "Task_Detail", "Siebel_Server", "Comp_Name", "File_System", "Files"}) {
        const Row* row = find(status, "Query_Name", group);
        EXPECT_EQ(value(row, "Error_Code"), "1002") << group;
        EXPECT_EQ(value(row, "Object_Status"), "1") << group;
    }
    stopAndCheckNothingRemains();
}

TEST_F(SiebelSystemTest, AKilledSvrmonIsRestartedAndItsTablesComeBack) {
    start();
    sampleUntil("KZYCOMPD", hasRows);
    pid_t first = childNamed(agent_.pid(), "svrmon");
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);

    pid_t second = 0;
    Rows comps = sampleUntil("KZYCOMPD", [&](const Rows& r) {
        second = childNamed(agent_.pid(), "svrmon");
        return second > 0 && second != first && r.size() == 7;
    });
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(comps.size(), 7u);
    EXPECT_FALSE(sampleUntil("KZYTASKD", hasRows).empty());
    EXPECT_FALSE(sampleUntil("KZYCOMPN", hasRows).empty());

    stopAndCheckNothingRemains();
}

TEST_F(SiebelSystemTest, AHangingSrvrmgrStallsOnlyItsOwnTables) {
    start();
    sampleUntil("KZYCOMPD", hasRows);
    sampleUntil("KZYFILES", hasRows);
    // From now on every srvrmgr run hangs.
    std::ofstream(fs::path(root_) / "state" / "hang") << "";
    std::string calls = (agent_.dir() / "logs" / "siebel-calls.log").string();
    waitFor([&] { return contains(readFile(calls), "srvrmgr-hang"); });
    ASSERT_TRUE(contains(readFile(calls), "srvrmgr-hang"));

    // diskwatch keeps sampling: a new docking client shows in a later sample,
    // and the Siebel tables still answer (with what svrmon last had).
    std::string client = root_ + "/enterprises/SBA_81/SRV1/docking/CLIENT9/";
    fs::create_directories(client);
    std::ofstream(client + "a.dx") << std::string(1024 * 1024, 'x');
    Rows files = sampleUntil("KZYFILES", [&](const Rows& r) { return find(r, "Directory", client); });
    EXPECT_NE(find(files, "Directory", client), nullptr);
    EXPECT_FALSE(sample("KZYFS").empty());
    auto begin = std::chrono::steady_clock::now();
    Finished reply = agent_.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", "KZYCOMPD"});
    EXPECT_EQ(reply.status, 0) << reply.out << reply.err;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));

    // The agent's end ends the hanging srvrmgr runs too.
    stopAndCheckNothingRemains();
    expectPasswordNowhere();
}

// A run of the stand-in srvrmgr killed between making its lock and naming
// itself in it leaves a lock that names no holder: a later run takes it
// over once it is a few seconds old, where every action used to wait for it
// for good.
TEST(SiebelStandInTest, ALockThatNamesNoHolderIsTakenOver) {
    TempDir dir("standin");
    fs::copy(SIEBEL_DEMO "/siebel", dir / "siebel", fs::copy_options::recursive);
    fs::path lock = dir / "siebel" / "state" / "lock";
    fs::create_directories(lock);
    fs::last_write_time(lock, fs::last_write_time(lock) - std::chrono::minutes(1));
    testsupport::TestProcess srvrmgr;
    testsupport::Launch launch;
    launch.input = "password\n";
    ASSERT_TRUE(srvrmgr.start({(dir / "siebel" / "bin" / "srvrmgr").string(), "/g", "gw", "/e", "SBA_81", "/u",
                               "sadmin", "/s", "SRV1", "/c", "shutdown comp WfProcMgr"},
                              launch));
    EXPECT_EQ(srvrmgr.waitExit(kGenerousMs), 0) << "it waits for a lock no one holds";
    EXPECT_TRUE(contains(readFile(dir / "siebel" / "state" / "components"), "|WfProcMgr|Workflow Process Manager|"
                                                                             "BusSvcMgr|Workflow|Batch|Shutdown|"));
    EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
