// Faults of the agent's children and peers, end to end: provagent (with
// pauses cut short) runs svrmon over the Siebel fixture and diskwatch over a
// small tree, and serves a test-rows table no collector can break. The
// collectors are killed at random moments, the server manager hangs, prints
// garbage or fails, the watched disk fills up and the provider port is
// flooded; meanwhile ymfctl keeps sampling. The agent must keep answering,
// restart what it restarts, report the errors and lose no row of a healthy
// table.
#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/SiebelFixtureEnv.h"
#include "tests/e2e/StatusTableMetadata.h"

namespace {

namespace fs = std::filesystem;

const char kPassword[] = "s3cr3t Pw";

struct Column {
    const char* name;
    bool text;
};

const std::vector<Column> kCompDetail = {{"Server_Name", true},     {"Component_Alias", true}, {"Component_Name", true},
                                         {"Component_Group", true}, {"Run_Mode", true},        {"Run_State", true},
                                         {"Running_Tasks", false}};
const std::vector<Column> kDisk = {{"Name", true},       {"Free_MB", false},  {"Used_Pct", false},   {"Free_Pct", false},
                                   {"Hours_Left", false}, {"Total_MB", false}, {"Mount_Point", true}};
const std::vector<Column> kFiles = {
    {"Directory", true},        {"File", true},              {"Size_MB", false},      {"Pct_Of_FS", false},
    {"Change_MB", false},       {"Change_Pct", false},       {"Avg_Diff_MB", false},  {"Avg_Diff_Pct", false},
    {"Initial_Diff_MB", false}, {"Initial_Diff_Pct", false}, {"Hours_Left", false},   {"Type", false}};

std::string table(const std::string& group, const std::string& name, const std::vector<Column>& columns) {
    std::string text = "<ag name=\"" + group + "\" table=\"" + name + "\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>";
    for (const Column& c : columns)
        text += std::string("<attr name=\"") + c.name + "\" type=\"" + (c.text ? "1\" size=\"256\"" : "0\" size=\"4\"") +
                "/>";
    return text + "</ag>\n";
}

std::string custom(const std::string& client, const std::string& group, const std::vector<Column>& columns) {
    std::string text = "<custom app=\"KZYAGENT\" ag=\"" + group + "\" client_name=\"" + client +
                       "\" data_format=\"UTF-8\">";
    bool first = true;
    for (const Column& c : columns) {
        text += std::string("<metric name=\"") + c.name + "\" metricName=\"" + c.name + "\"" +
                (c.text ? " type=\"STRING_DATA\" size=\"256\"" : "") +
                (first || std::string(c.name) == "Component_Alias" ? " key=\"true\"" : "") + " visible=\"true\"/>";
        first = false;
    }
    return text + "</custom>\n";
}

std::string config(const std::string& diskwatchRestarts) {
    return "<agent>\n"
           "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%0008000\" version=\"06.20.00\" "
           "service=\"kzyagent\" internalAgentVersion=\"6\"/>\n<metadata>\n"
           STATUS_TABLE_METADATA "\n"
           "<ag name=\"Test_Rows\" table=\"TROWS\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
           "<attr name=\"Name\" type=\"1\" size=\"8\"/><attr name=\"Count\" type=\"0\" size=\"4\"/></ag>\n" +
           table("Comp_Detail", "KZYCOMPD", kCompDetail) + table("File_System", "KZYFS", kDisk) +
           table("Files", "KZYFILES", kFiles) +
           "</metadata>\n<custom_provider_client_list>"
           "<custom_provider_client name=\"svrmon\"><executable value=\"svrmon\"/></custom_provider_client>"
           "<custom_provider_client name=\"diskwatch\"><executable value=\"diskwatch\"" +
           (diskwatchRestarts.empty() ? "" : " restart_count=\"" + diskwatchRestarts + "\"") +
           "/></custom_provider_client></custom_provider_client_list>\n" +
           custom("svrmon", "Comp_Detail", kCompDetail) + custom("diskwatch", "File_System", kDisk) +
           custom("diskwatch", "Files", kFiles) +
           "<test_rows group=\"Test_Rows\"><row Name=\"alpha\" Count=\"1\"/><row Name=\"beta\" Count=\"2\"/>"
           "<row Name=\"gamma\" Count=\"3\"/></test_rows>\n</agent>\n";
}

// A SAMPLE reply: whether ymfctl succeeded, and its rows by column name.
struct Sample {
    bool ok = false;
    std::vector<std::map<std::string, std::string>> rows;
    std::string text;
};

long envNumber(const char* name, long fallback) {
    const char* value = getenv(name);
    return value != nullptr && atol(value) > 0 ? atol(value) : fallback;
}

// The end of text, for a failure message (a detail trace runs long).
std::string tail(const std::string& text, size_t most = 8000) {
    return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

struct ProcInfo;

class FaultTest : public ::testing::Test {
protected:
    void startWithAHungRun(std::map<pid_t, ProcInfo>* runs);

    // Starts the agent with both collectors over a copy of the Siebel fixture
    // (made here unless the test made it). diskwatch watches diskRoot
    // (default: a tree in the test directory).
    void startAgent(const std::string& diskwatchRestarts = "", const fs::path& diskRoot = {},
                    bool wrongPassword = false) {
        if (!fs::exists(siebel())) fs::copy(SIEBEL_FIXTURE, siebel(), fs::copy_options::recursive);
        fs::create_directories(agent_.dir() / "home" / "wxlagt6");
        for (const auto& [name, program] : {std::pair<std::string, std::string>{"svrmon", SVRMON_FAST},
                                            std::pair<std::string, std::string>{"diskwatch", DISKWATCH}}) {
            // Each start leaves its process id; diskwatch gets its own root.
            std::string pids = (agent_.dir() / (name + ".pids")).string();
            std::string script = agent_.write(
                name, "#!/bin/sh\necho $$ >>" + pids + "\necho \"$CP_PORT\" >" + (agent_.dir() / "cp_port").string() +
                          "\n" + (name == "diskwatch" ? "export XSG_SIEBEL_INSTALL_ROOT=\"$DISKWATCH_ROOT\"\n" : "") + "exec " +
                          wrappedCommand(program) + "\n");
            chmod(script.c_str(), 0755);
        }
        fs::path disks = diskRoot.empty() ? agent_.dir() / "siebsrvr" : diskRoot;
        fs::create_directories(disks / "enterprises/SBA_81/SRV1/log");
        std::ofstream(disks / "enterprises/SBA_81/SRV1/log/SBA_81.SRV1.log") << "log\n";

        setSiebelFixtureEnv(agent_, siebel(), kPassword, wrongPassword ? "another" : "");
        agent_.setEnv("DISKWATCH_ROOT", disks.string());
        agent_.setEnv("UMX_COLLECTION_TIMEOUT", std::to_string(collectionSeconds_ * e2eTimeScale()));
        agent_.setEnv("TMP", agent_.dir().string());
        for (const char* name : {"XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_SRVRMGR_POLL_MINUTES", "XSG_FILESYS_POLL_MINUTES",
                                 "XSG_LOCAL_DEBUG", "CP_PORT"})
            agent_.unsetEnv(name);
        agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", config(diskwatchRestarts)));
        if (traceFile_.empty()) traceFile_ = (agent_.dir() / "trace.log").string();
        agent_.setEnv("ZVW_TLG1", traceClasses_ + " >" + traceFile_);
        ASSERT_TRUE(agent_.start(PROVAGENT_FAULT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
        started_ = true;
    }

    void TearDown() override {
        if (!started_) return;
        EXPECT_EQ(agent_.ctl({"STATUS"}).status, 0) << "the agent no longer answers";
        EXPECT_EQ(agent_.waitExit(0), -1) << "the agent ended";
        ASSERT_NE(agent_.pid(), 0) << "the agent ended";
        ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
        EXPECT_EQ(agent_.waitExit(kGenerousMs), 0) << agent_.err().substr(0, 4000);
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "Sanitizer") || contains(err, "runtime error:")) << err.substr(0, 8000);
        for (const char* name : {"svrmon", "diskwatch"})
            for (pid_t pid : pids(name)) kill(pid, SIGKILL);  // none should be left; no stray children either
    }

    fs::path siebel() const { return agent_.dir() / "sbl"; }

    std::vector<pid_t> pids(const std::string& name) const {
        std::vector<pid_t> result;
        for (const std::string& line : lines(readFile(agent_.dir() / (name + ".pids"))))
            if (!line.empty()) result.push_back(atoi(line.c_str()));
        return result;
    }

    Sample sample(const std::string& tableName) {
        Finished reply = agent_.ctl(
            {"--wait", std::to_string((collectionSeconds_ + 30) * e2eTimeScale()), "SAMPLE", "KZYAGENT", tableName});
        Sample result;
        result.ok = reply.status == 0;
        result.text = reply.out + reply.err;
        std::vector<std::string> all = split(reply.out, '\n');
        if (all.empty()) return result;
        std::vector<std::string> header = split(all[0], '\t');
        for (size_t i = 1; i < all.size(); i++) {
            if (all[i].empty()) continue;
            std::vector<std::string> values = split(all[i], '\t');
            std::map<std::string, std::string> row;
            for (size_t k = 0; k < header.size() && k < values.size(); k++) row[header[k]] = values[k];
            result.rows.push_back(row);
        }
        return result;
    }

    // Samples table until it has count rows (count 0: any row); the last sample.
    Sample sampleUntil(const std::string& tableName, size_t count, long seconds = 60) {
        Sample result;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * e2eTimeScale());
        do {
            result = sample(tableName);
            if (count == 0 ? !result.rows.empty() : result.rows.size() == count) break;
            pauseMs(100);
        } while (std::chrono::steady_clock::now() < end);
        return result;
    }

    // Kills the newest svrmon; its successor must start and serve. A sample
    // right after the kill may still be served before the agent sees the
    // loss, so it samples until the new svrmon has started.
    void killSvrmonAndWaitForItsSuccessor() {
        size_t starts = pids("svrmon").size();
        ASSERT_GT(starts, 0u);
        ASSERT_EQ(kill(pids("svrmon").back(), SIGKILL), 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60 * e2eTimeScale());
        while (pids("svrmon").size() <= starts && std::chrono::steady_clock::now() < end) {
            sample("KZYCOMPD");
            pauseMs(100);
        }
        EXPECT_EQ(pids("svrmon").size(), starts + 1);
        EXPECT_EQ(sampleUntil("KZYCOMPD", 5).rows.size(), 5u);
    }

    // The performance-object-status row of a group, or an empty map.
    std::map<std::string, std::string> statusOf(const std::string& group) {
        for (const auto& row : sample("KZYPOBJST").rows)
            if (row.count("Query_Name") && row.at("Query_Name") == group) return row;
        return {};
    }

    // Kills the client program victim (table victimTable, full at victimRows
    // rows) with SIGKILL at seeded random moments while every table is being
    // sampled; the healthy tables must keep their row counts in every
    // sample, and the victim must come back after each kill.
    void killRepeatedly(const std::string& victim, const std::string& victimTable, size_t victimRows,
                        const std::map<std::string, size_t>& healthy) {
        const long rounds = envNumber("ROBUSTNESS_ROUNDS", 3);
        const unsigned seed = (unsigned)envNumber("ROBUSTNESS_SEED", 16);
        std::mt19937 random(seed);
        // upAfter: the number of kills after which the victim was seen
        // serving again (a stale report cannot match the next count).
        std::atomic<long> upAfter{-1};
        std::atomic<bool> done{false};
        std::atomic<long> kills{0};
        std::thread killer([&] {
            for (long round = 0; round < rounds; round++) {
                while (upAfter.load() != round && !done.load()) pauseMs(10);
                if (done.load()) return;
                pauseMs(std::uniform_int_distribution<long>(0, 700)(random));  // lands mid-request at times
                std::vector<pid_t> all = pids(victim);
                kills.store(round + 1);
                if (!all.empty()) kill(all.back(), SIGKILL);
            }
            done.store(true);
        });
        // Each round waits for its own event, however long the machine
        // takes: the victim back after the last kill (or the first rows).
        const auto patience = std::chrono::milliseconds(kGenerousMs * e2eTimeScale());
        auto roundBegan = std::chrono::steady_clock::now();
        long roundSeen = upAfter.load();
        size_t samples = 0;
        while (!done.load() && std::chrono::steady_clock::now() - roundBegan < patience) {
            for (const auto& [tableName, count] : healthy) {
                Sample s = sample(tableName);
                samples++;
                EXPECT_TRUE(s.ok) << tableName << ": " << s.text;
                EXPECT_EQ(s.rows.size(), count) << tableName << " after " << kills.load() << " kills: " << s.text;
            }
            EXPECT_EQ(agent_.ctl({"STATUS"}).status, 0);
            long killed = kills.load();
            Sample v = sample(victimTable);
            if (v.rows.size() == victimRows && pids(victim).size() == (size_t)killed + 1) upAfter.store(killed);
            if (upAfter.load() != roundSeen) {
                roundSeen = upAfter.load();
                roundBegan = std::chrono::steady_clock::now();
            }
            if (::testing::Test::HasFailure()) break;
        }
        done.store(true);
        killer.join();
        EXPECT_EQ(kills.load(), rounds) << "seed " << seed << ": the victim did not come back in time";
        // Restarted once per kill, and serving again (a sample may still come
        // from the cache of the last second: wait for the start as well).
        Sample last;
        auto until = std::chrono::steady_clock::now() + patience;
        do {
            last = sample(victimTable);
            if (last.rows.size() == victimRows && pids(victim).size() == (size_t)rounds + 1) break;
            pauseMs(100);
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_EQ(last.rows.size(), victimRows) << last.text;
        EXPECT_EQ(pids(victim).size(), (size_t)rounds + 1);
        EXPECT_GT(samples, 0u);
    }

    AgentProcess agent_;
    std::string traceFile_;
    std::string traceClasses_ = "ERROR";
    // How long a sample waits for its client (UMX_COLLECTION_TIMEOUT): short
    // where a test waits out a client that does not answer.
    long collectionSeconds_ = 5;
    bool started_ = false;
};

TEST_F(FaultTest, KilledSvrmonIsRestartedAndNoOtherTableLosesARow) {
    collectionSeconds_ = 60;  // a healthy client answers, however slowly the machine lets it
    startAgent();
    ASSERT_EQ(sampleUntil("KZYCOMPD", 5).rows.size(), 5u) << agent_.err();
    Sample disks = sampleUntil("KZYFS", 0);
    ASSERT_FALSE(disks.rows.empty()) << disks.text;
    killRepeatedly("svrmon", "KZYCOMPD", 5, {{"TROWS", 3}, {"KZYFS", disks.rows.size()}});
    EXPECT_EQ(pids("diskwatch").size(), 1u);
}

TEST_F(FaultTest, KilledDiskwatchIsRestartedAndNoOtherTableLosesARow) {
    collectionSeconds_ = 60;  // a healthy client answers, however slowly the machine lets it
    startAgent();
    Sample disks = sampleUntil("KZYFS", 0);
    ASSERT_FALSE(disks.rows.empty()) << disks.text;
    ASSERT_EQ(sampleUntil("KZYCOMPD", 5).rows.size(), 5u) << agent_.err();
    killRepeatedly("diskwatch", "KZYFS", disks.rows.size(), {{"TROWS", 3}, {"KZYCOMPD", 5}});
    EXPECT_EQ(pids("svrmon").size(), 1u);
}

// restart_count 0: a killed diskwatch stays down, its groups report the
// failure in the status table, and the rest of the agent goes on.
TEST_F(FaultTest, AClientAtItsRestartLimitStaysDownAndReportsTheError) {
    traceClasses_ = "ERROR 0x01";
    startAgent("0");
    ASSERT_FALSE(sampleUntil("KZYFS", 0).rows.empty());
    ASSERT_EQ(pids("diskwatch").size(), 1u);
    ASSERT_EQ(kill(pids("diskwatch")[0], SIGKILL), 0);
    // Samples are served from the cache until its time runs out; a request
    // may still go out before the agent sees the connection end; the first
    // one that cannot be sent judges the limit. Sample until it has.
    const std::string atLimit = "Client has reached maximum restarts and will not be restarted.";
    ASSERT_TRUE(waitFor([&] {
        Sample s = sample("KZYFS");
        EXPECT_TRUE(s.ok) << s.text;
        return contains(readFile(traceFile_), atLimit);
    })) << tail(readFile(traceFile_));
    EXPECT_TRUE(sample("KZYFS").rows.empty());
    std::map<std::string, std::string> status = statusOf("File_System");
    EXPECT_EQ(status["Object_Status"], "1") << sample("KZYPOBJST").text;
    // 33 once the agent has seen its client end; 1 while the last request
    // could not be sent.
    EXPECT_TRUE(status["Error_Code"] == "33" || status["Error_Code"] == "1") << status["Error_Code"];
    EXPECT_EQ(pids("diskwatch").size(), 1u) << "restarted beyond its limit";
    EXPECT_EQ(sample("TROWS").rows.size(), 3u);
    EXPECT_EQ(sampleUntil("KZYCOMPD", 5).rows.size(), 5u);
    EXPECT_TRUE(contains(readFile(traceFile_), atLimit));
}

// A process as /proc shows it: parent, session, whether it still runs (a
// zombie has ended) and its arguments.
struct ProcInfo {
    pid_t parent = 0;
    pid_t session = 0;
    bool alive = false;
    std::vector<std::string> args;
};

bool procInfo(pid_t pid, ProcInfo* info) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    char state = 0;
    int parent = 0, group = 0, session = 0;
    if (end == std::string::npos || sscanf(stat.c_str() + end + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4)
        return false;
    info->parent = parent;
    info->session = session;
    info->alive = state != 'Z' && state != 'X';
    info->args = split(readFile("/proc/" + std::to_string(pid) + "/cmdline"), '\0');
    return true;
}

// The live descendants of root, by the parent links in /proc.
std::map<pid_t, ProcInfo> descendants(pid_t root) {
    std::map<pid_t, ProcInfo> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcInfo info;
        if (procInfo(atoi(name.c_str()), &info) && info.alive) all[atoi(name.c_str())] = info;
    }
    std::map<pid_t, ProcInfo> tree;
    std::vector<pid_t> todo = {root};
    while (!todo.empty()) {
        pid_t parent = todo.back();
        todo.pop_back();
        for (const auto& [pid, info] : all)
            if (info.parent == parent && tree.emplace(pid, info).second) todo.push_back(pid);
    }
    return tree;
}

bool stillRunning(pid_t pid) {
    ProcInfo info;
    return procInfo(pid, &info) && info.alive;
}

// The processes of svrmon's runs once a srvrmgr run hangs under it: su,
// the shell su started in a session of its own, srvrmgr under that.
std::map<pid_t, ProcInfo> hungRuns(pid_t svrmon) {
    std::map<pid_t, ProcInfo> tree;
    auto hung = [&] {
        tree = descendants(svrmon);
        for (const auto& [pid, info] : tree)
            if (info.args.size() > 1 && fs::path(info.args[1]).filename() == "srvrmgr" &&
                info.session != getsid(svrmon))
                return true;
        return false;
    };
    waitFor(hung);
    return tree;
}

// Those of pids still running, for the failure message; the survivors are
// ended, so that no run outlives the test.
std::string survivors(const std::map<pid_t, ProcInfo>& pids) {
    std::string text;
    for (const auto& [pid, info] : pids) {
        ProcInfo now;
        if (!procInfo(pid, &now) || !now.alive) continue;
        text += std::to_string(pid) + " (parent now " + std::to_string(now.parent) + "):";
        for (const std::string& arg : info.args) text += " " + arg.substr(0, 60);
        text += "\n";
        kill(pid, SIGKILL);
    }
    return text;
}

// Starts the agent on an installation whose srvrmgr hangs, and gives the
// processes of svrmon's hung runs once one hangs in a session of its own.
void FaultTest::startWithAHungRun(std::map<pid_t, ProcInfo>* runs) {
    fs::copy(SIEBEL_FIXTURE, siebel(), fs::copy_options::recursive);
    std::ofstream(siebel() / "scenarios" / "default" / "hang") << "";
    startAgent();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return !pids("svrmon").empty(); }));
    *runs = hungRuns(pids("svrmon")[0]);
    ASSERT_GE(runs->size(), 3u) << "no srvrmgr run hangs in a session of its own";
}

// The agent's end while srvrmgr hangs: svrmon's runs go with it, also what
// su started in a session of its own, which a TERM to su does not reach.
TEST_F(FaultTest, AHungSrvrmgrRunEndsWithTheAgent) {
    std::map<pid_t, ProcInfo> runs;
    startWithAHungRun(&runs);
    if (HasFatalFailure()) return;

    started_ = false;
    ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    std::string err = agent_.err();
    EXPECT_FALSE(contains(err, "Sanitizer") || contains(err, "runtime error:")) << err.substr(0, 8000);
    std::string left = survivors(runs);
    EXPECT_EQ(left, "") << "left after the agent's end";
}

// svrmon killed while srvrmgr hangs: once the agent has noticed, nothing of
// the hung runs is left, though su is gone at once and what it started in a
// session of its own is no longer in svrmon's group.
TEST_F(FaultTest, AHungSrvrmgrRunEndsWithAKilledSvrmon) {
    traceClasses_ = "ERROR 0x01";
    std::map<pid_t, ProcInfo> runs;
    startWithAHungRun(&runs);
    if (HasFatalFailure()) return;

    // svrmon starts srvrmgr and registers on threads of their own: on a busy
    // machine a run hangs before the agent has its registration, and a
    // client that never registered is not restarted (listen_time is 0). The
    // kill comes once the agent has it.
    ASSERT_TRUE(waitFor([&] { return contains(readFile(traceFile_), "registered ag=Comp_Detail"); }))
        << tail(readFile(traceFile_));
    ASSERT_EQ(kill(pids("svrmon")[0], SIGKILL), 0);
    // The agent sees the loss when it next asks svrmon.
    EXPECT_TRUE(waitFor([&] {
        sample("KZYCOMPD");
        return pids("svrmon").size() == 2;
    })) << "svrmon was not restarted\n"
        << tail(readFile(traceFile_));
    auto allEnded = [&] {
        for (const auto& entry : runs)
            if (stillRunning(entry.first)) return false;
        return true;
    };
    EXPECT_TRUE(waitFor(allEnded, 30000)) << survivors(runs);
    survivors(runs);
}

int openFds(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        count++;
    return count;
}

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// 200 connections to the provider port, half idle and half sending
// garbage, while the collectors' tables are sampled; after they close, the
// agent holds no more descriptors than before and still takes a new client.
TEST_F(FaultTest, TwoHundredIdleAndGarbageConnectionsToTheProviderPort) {
    startAgent();
    ASSERT_EQ(sampleUntil("KZYCOMPD", 5).rows.size(), 5u) << agent_.err();
    size_t diskRows = sampleUntil("KZYFS", 0).rows.size();
    ASSERT_GT(diskRows, 0u);
    int port = atoi(readFile(agent_.dir() / "cp_port").c_str());
    ASSERT_GT(port, 0);
    int before = openFds(agent_.pid());

    std::mt19937 random(3);
    const std::vector<std::string> garbage = {
        std::string(1 << 18, 'A'),  // a long line that never ends
        "<register><attrGroup name=\"Comp_Detail\"",  // cut short
        "</dataResponse>\n<dataResponse id=\"99\"><instance/></dataResponse>\n",
        "\n\n\n<<<>>>&&&;\n",
        std::string("\0\xff\xfe<\0>\n", 7),
    };
    std::vector<int> fds;
    for (int i = 0; i < 200; i++) {
        int fd = connectTo(port);
        ASSERT_GE(fd, 0) << "connection " << i << ": " << strerror(errno);
        fds.push_back(fd);
        if (i % 2 == 1) {
            std::string text = garbage[i / 2 % garbage.size()];
            if (i % 10 == 9) {  // random bytes
                text.clear();
                for (int k = 0; k < 4096; k++) text += (char)std::uniform_int_distribution<int>(0, 255)(random);
            }
            (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(agent_.ctl({"STATUS"}).status, 0);
        EXPECT_EQ(sample("KZYCOMPD").rows.size(), 5u);
        EXPECT_EQ(sample("KZYFS").rows.size(), diskRows);
        EXPECT_EQ(sample("TROWS").rows.size(), 3u);
    }
    // With the connections that may wait unregistered all taken, a killed
    // svrmon's successor still gets in: the agent started it.
    for (int i = 0; i < 70; i++) {
        int fd = connectTo(port);
        ASSERT_GE(fd, 0) << "connection " << i << ": " << strerror(errno);
        fds.push_back(fd);
    }
    killSvrmonAndWaitForItsSuccessor();
    EXPECT_TRUE(contains(readFile(traceFile_), "connections have not registered yet")) << readFile(traceFile_);
    for (int fd : fds) close(fd);

    // The server lets go of every one of them.
    int after = openFds(agent_.pid());
    ASSERT_TRUE(waitFor([&] { return (after = openFds(agent_.pid())) <= before + 2; }))
        << "descriptors before " << before << ", now " << after;
    // A killed svrmon is still restarted: the listener takes the new one.
    killSvrmonAndWaitForItsSuccessor();
}

long residentKb(pid_t pid) {
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

// Sends one hostile peer's bytes (kind 0-7) over a fresh connection, and
// holds it until the agent closes it or stop is set.
void hostilePeer(int port, int kind, std::mt19937* random, const std::atomic<bool>& stop) {
    static const char kForged[] =
        "<pureEvent><attrGroup name=\"Comp_Detail\"><in><al><a v=\"forged\"/></al></in></attrGroup></pureEvent>\n"
        "<dataResponse id=\"1\"><attrGroup name=\"Comp_Detail\"><in><al><a v=\"forged\"/></al></in></attrGroup>"
        "</dataResponse>\n";
    int fd = connectTo(port);
    if (fd < 0) return;
    std::string text;
    switch (kind) {
        case 0: break;  // idle
        case 1: text = "<cpciRegister ver=\"2\"><attrGroup name=\"Comp_Detail\" ver=\"1\"/></cpciRegister>\n"; break;
        case 2: text = "<cpciRegister ver=\"2\"><attrGroup name=\"Bogus" + std::to_string((*random)()) +
                       "\" ver=\"1\"/></cpciRegister>\n" + kForged; break;
        case 3: text = "\x1b[2J\rjunk" + std::string(1 << 16, 'j') + "\n"; break;
        case 4: text = "<cpciRegister ver=\"2\"><attrGroup name=\"Comp"; break;  // half a line, then nothing
        case 5: text = kForged; break;
        case 6: text = std::string(1 << 20, 'L'); break;  // a long line that never ends
        default: break;  // connect and go at once
    }
    if (kind == 7) {
        close(fd);
        return;
    }
    (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    char buffer[4096];
    while (!stop.load()) {
        struct pollfd readable = {fd, POLLIN, 0};
        if (poll(&readable, 1, 100) > 0 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) break;
    }
    close(fd);
}

// 64 control clients sample every table, open and read event requests and
// sit idle, while eight hostile peers keep connecting to the provider port:
// every client is served, every sample is whole, and provagent stays under
// 72 MB resident. The default run takes LOAD_SECONDS (10); the test
// fault_tests_load (label "load") the full 60. How many samples that is
// depends on the machine, and is only printed: a busy machine serves fewer,
// so the run also lasts until each client has had its turns.
TEST_F(FaultTest, SixtyFourControlClientsAndHostileProviderPeersUnderLoad) {
    const long seconds = envNumber("LOAD_SECONDS", 10);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine would hold freed memory up to 256 MB: off
    // here, its resident size is the agent's own plus the sanitizer's fixed share.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    agent_.setEnv("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                      ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
    startAgent();
    std::map<std::string, size_t> whole = {{"KZYCOMPD", 5}, {"TROWS", 3}};
    whole["KZYFS"] = sampleUntil("KZYFS", 0).rows.size();
    whole["KZYFILES"] = sampleUntil("KZYFILES", 0).rows.size();
    ASSERT_EQ(sampleUntil("KZYCOMPD", 5).rows.size(), 5u);
    ASSERT_GT(whole["KZYFS"], 0u);
    ASSERT_GT(whole["KZYFILES"], 0u);
    int port = atoi(readFile(agent_.dir() / "cp_port").c_str());
    ASSERT_GT(port, 0);

    std::atomic<bool> stop{false};
    std::atomic<long> samples{0};
    // Answers each client has had: a sampling client's round covers every
    // table once in tables.size() answers.
    const int clients = 64;
    std::vector<std::atomic<long>> answers(clients);
    std::atomic<long> broken{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        broken++;
        std::lock_guard<std::mutex> hold(failuresMutex);
        if (failures.size() < 10) failures.push_back(what);
    };
    std::vector<std::thread> threads;
    for (int kind = 0; kind < 8; kind++) {
        threads.emplace_back([&, kind] {
            std::mt19937 random(kind);
            while (!stop.load()) {
                hostilePeer(port, kind, &random, stop);
                pauseMs(20);
            }
        });
    }
    const std::vector<std::string> tables = {"KZYCOMPD", "TROWS", "KZYFS", "KZYFILES", "KZYPOBJST"};
    for (int client = 0; client < clients; client++) {
        threads.emplace_back([&, client] {
            ControlSession session(agent_.socket());
            if (!session.connected()) return fail("client " + std::to_string(client) + " could not connect");
            std::string id;
            for (long round = 0; !stop.load(); round++) {
                const std::string& table = tables[(size_t)(client + round) % tables.size()];
                if (client % 8 == 7) {  // one in eight keeps an event request and reads it
                    if (id.empty()) {
                        Finished opened = session.ask({"OPEN", "KZYAGENT", "KZYCOMPD"});
                        if (opened.status != 0) return fail("OPEN: " + opened.err);
                        id = opened.out.substr(3, opened.out.find('\n') - 3);
                    }
                    Finished events = session.ask({"EVENTS", id, "200"});
                    if (events.status != 0) return fail("EVENTS: " + events.err);
                    answers[(size_t)client]++;
                    continue;
                }
                Finished reply = session.ask({"SAMPLE", "KZYAGENT", table});
                samples++;
                answers[(size_t)client]++;
                size_t rows = lines(reply.out).size() - (reply.out.empty() ? 0 : 1);
                if (reply.status != 0) {
                    fail(table + ": " + reply.err);
                } else if (whole.count(table) && rows != whole.at(table)) {
                    fail(table + " had " + std::to_string(rows) + " rows: " + reply.out.substr(0, 400));
                }
                pauseMs(100 + client % 7 * 20);
            }
        });
    }

    const long turns = (long)tables.size();
    auto served = [&] {
        for (const std::atomic<long>& count : answers)
            if (count.load() < turns) return false;
        return true;
    };
    long highestKb = 0;
    auto begin = std::chrono::steady_clock::now();
    auto end = begin + std::chrono::seconds(seconds);
    auto deadline = end + std::chrono::milliseconds(kGenerousMs * e2eTimeScale());
    while (std::chrono::steady_clock::now() < deadline &&
           (std::chrono::steady_clock::now() < end || (!served() && broken.load() == 0))) {
        highestKb = std::max(highestKb, residentKb(agent_.pid()));
        pauseMs(250);
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();

    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    printf("provagent at most %ld kB resident; %ld samples in %.1f s\n", highestKb, samples.load(), ran);
    EXPECT_EQ(broken.load(), 0) << (failures.empty() ? "" : failures[0]);
    for (size_t client = 0; client < answers.size(); client++)
        EXPECT_GE(answers[client].load(), turns) << "client " << client << " was hardly served";
    // Under ASan (quarantine off) the figure includes the sanitizer's shadow
    // and its caches for some seventy threads, and moves by a few MB from one
    // build to the next (65 to 67 MB here), and the agent keeps up to
    // UMX_DP_SAMPLE_MEMORY (16 MB) of sample buffers for the next sample:
    // the bound is there to catch memory that grows with the load, not the
    // last MB.
    EXPECT_LT(highestKb, (72 + 16) * 1024) << "resident kB at most";
    EXPECT_GT(highestKb, 0);
    EXPECT_EQ(pids("svrmon").size(), 1u);
    EXPECT_EQ(pids("diskwatch").size(), 1u);
    std::string trace = readFile(traceFile_);
    EXPECT_EQ(trace.find('\x1b'), std::string::npos);
}

// A small tmpfs of its own (root and mount only); unmounted with the test.
class Mount {
public:
    explicit Mount(long megabytes) {
        char pattern[] = "/tmp/robust-fs.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        path_ = pattern;
        std::string options = "size=" + std::to_string(megabytes) + "m";
        if (geteuid() != 0 || mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = geteuid() != 0 ? "not root" : std::string("mount failed: ") + strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~Mount() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool mounted_ = false;
    std::string why_;
};

// Fills the file system at dir; the bytes written.
size_t fill(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 16, 'f');
    size_t written = 0;
    while (out.write(block.data(), block.size())) written += block.size();
    return written;
}

// The disk diskwatch watches (and the agent's trace file) fills up: the
// rows show it full, no table loses a row, and the agent answers on.
TEST_F(FaultTest, AFullWatchedDiskIsReportedAndNothingBreaks) {
    Mount disk(8);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs to fill (" << disk.why() << ")";
    traceFile_ = (disk.path() / "trace.log").string();
    startAgent("", disk.path() / "siebsrvr");
    std::string mountPoint = disk.path().string();
    auto diskRow = [&](const Sample& s) {
        for (const auto& row : s.rows)
            if (row.count("Mount_Point") && row.at("Mount_Point") == mountPoint) return row;
        return std::map<std::string, std::string>{};
    };
    Sample before = sampleUntil("KZYFS", 0);
    ASSERT_FALSE(diskRow(before).empty()) << before.text;
    size_t files = sampleUntil("KZYFILES", 0).rows.size();
    ASSERT_GT(files, 0u);

    fill(disk.path() / "siebsrvr" / "enterprises" / "SBA_81" / "SRV1" / "log" / "filler.log");
    std::map<std::string, std::string> full;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60 * e2eTimeScale());
    do {
        Sample s = sample("KZYFS");
        EXPECT_TRUE(s.ok) << s.text;
        EXPECT_EQ(s.rows.size(), before.rows.size()) << s.text;
        full = diskRow(s);
        if (!full.empty() && full["Free_MB"] == "0") break;
        pauseMs(200);
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(full["Free_MB"], "0") << sample("KZYFS").text;
    EXPECT_EQ(full["Used_Pct"], "100");
    EXPECT_EQ(full["Free_Pct"], "0");
    EXPECT_GE(sample("KZYFILES").rows.size(), files);
    EXPECT_EQ(sample("TROWS").rows.size(), 3u);
    EXPECT_EQ(sampleUntil("KZYCOMPD", 5).rows.size(), 5u);
    EXPECT_EQ(pids("diskwatch").size(), 1u);
    EXPECT_EQ(pids("svrmon").size(), 1u);
}

// The server manager misbehaves from svrmon's start: svrmon survives, the
// agent answers, the other tables are whole.
struct SrvrmgrFault {
    const char* name;
    const char* file;     // scenario file to write
    const char* content;  // its content
    bool wrongPassword;   // svrmon logs in with a password srvrmgr refuses
    const char* status;   // Object_Status and Error_Code of Comp_Detail
    size_t rows;          // rows of Comp_Detail
    bool failedRun;       // srvrmgr exits non-zero
};

void PrintTo(const SrvrmgrFault& f, std::ostream* os) { *os << f.name; }

class SrvrmgrFaultTest : public FaultTest, public ::testing::WithParamInterface<SrvrmgrFault> {};

TEST_P(SrvrmgrFaultTest, SvrmonSurvivesAndTheAgentKeepsAnswering) {
    const SrvrmgrFault& f = GetParam();
    fs::copy(SIEBEL_FIXTURE, siebel(), fs::copy_options::recursive);
    fs::path scenario = siebel() / "scenarios" / "default";
    if (f.file != nullptr) {
        std::string content = f.content;
        if (std::string(f.name) == "Garbage") {
            std::mt19937 random(7);
            for (int i = 0; i < 20000; i++) content += (char)std::uniform_int_distribution<int>(0, 255)(random);
            content += "\n---------  -----\nSRV1  \x01\x02  ServerMgr\n" + std::string(70000, 'x') + "\n5 rows returned.\n";
        }
        std::ofstream(scenario / f.file, std::ios::binary) << content;
    }
    startAgent("", {}, f.wrongPassword);
    if (HasFatalFailure()) return;

    for (int i = 0; i < 3; i++) {
        Sample s = sample("KZYCOMPD");
        EXPECT_TRUE(s.ok) << s.text;
        EXPECT_EQ(sample("TROWS").rows.size(), 3u);
        EXPECT_FALSE(sampleUntil("KZYFS", 0).rows.empty());
    }
    EXPECT_EQ(pids("svrmon").size(), 1u) << "svrmon died";
    ASSERT_FALSE(pids("svrmon").empty());
    EXPECT_EQ(kill(pids("svrmon")[0], 0), 0) << "svrmon died";
    // svrmon answers every request, with rows or an error: none times out.
    EXPECT_FALSE(contains(readFile(traceFile_), "Unable to retrieve data for attrGroup: Comp_Detail"))
        << "svrmon stopped answering";
    // The status table tells why: a listing svrmon cannot use is an error
    // answer (5: a code the class does not list); a failed run is also an
    // error event with svrmon's code 2.
    if (f.failedRun) {
        ASSERT_TRUE(waitFor([&] { return contains(readFile(traceFile_), "Received error code 2 from client."); }))
            << tail(readFile(traceFile_));
    }
    // The sample after the event decides the status. A sample within the
    // cache time (a second here) of an earlier one serves that one's rows
    // and asks svrmon nothing, so the status stays the event's: sampled
    // until svrmon has answered again.
    Sample last;
    std::string status;
    EXPECT_TRUE(waitFor([&] {
        last = sample("KZYCOMPD");
        std::map<std::string, std::string> row = statusOf("Comp_Detail");
        status = row["Object_Status"] + " " + row["Error_Code"];
        return last.rows.size() == f.rows && status == f.status;
    })) << "status " << status << " with " << last.rows.size() << " rows: " << last.text << tail(readFile(traceFile_));

    if (std::string(f.name) == "Hang") {
        // Released, the hung run finishes and the rows arrive.
        fs::remove(scenario / "hang");
        EXPECT_EQ(sampleUntil("KZYCOMPD", 5).rows.size(), 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SrvrmgrFaultTest,
                         ::testing::Values(SrvrmgrFault{"Hang", "hang", "", false, "1 5", 0, false},
                                           SrvrmgrFault{"Garbage", "components.raw", "", false, "1 5", 0, false},
                                           SrvrmgrFault{"ExitNonZero", "exit_status", "3\n", false, "0 0", 5, true},
                                           SrvrmgrFault{"LoginFails", nullptr, "", true, "1 5", 0, true}),
                         [](const ::testing::TestParamInfo<SrvrmgrFault>& info) { return std::string(info.param.name); });

}  // namespace
