// The custom provider server end to end: the real provagent with
// cp_testclient as its configured client program, driven through ymfctl.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/support/Acl.h"
#include "tests/support/Loopback.h"

namespace {

const char kHead[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<perf_object_enum_list><perf_object_enum enumeration=\"1002\" error_code=\"1002\"/></perf_object_enum_list>\n"
    "<metadata>\n" STATUS_TABLE_METADATA "\n";

// A table Name (text), Count (number), Growth (delta of its value); extra
// goes into the ag tag, inner before the attributes.
std::string table(const std::string& group, const std::string& table, const std::string& extra = "",
                  const std::string& inner = "") {
    return " <ag name=\"" + group + "\" table=\"" + table + "\"" + extra + ">\n" + inner +
           "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Name\" type=\"1\" size=\"32\"/>\n"
           "  <attr name=\"Count\" type=\"0\" size=\"4\"/><attr name=\"Growth\" type=\"0\" size=\"4\"/>\n"
           " </ag>\n";
}

std::string custom(const std::string& group, const std::string& client) {
    return "<custom app=\"KZYAGENT\" ag=\"" + group + "\" client_name=\"" + client +
           "\" data_format=\"UTF-8\">\n"
           " <metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" "
           "size=\"32\"/>\n"
           " <metric name=\"Count\" metricName=\"Count\" visible=\"true\"/>\n"
           " <metric name=\"Growth\" metricName=\"Growth\" type=\"DELTA_DATA\" visible=\"true\"/>\n"
           "</custom>\n";
}

// Process ids of every start the client logged, in order.
std::vector<pid_t> starts(const std::string& log) {
    std::vector<pid_t> pids;
    for (const std::string& line : lines(log))
        if (line.size() > 6 && line.compare(line.size() - 6, 6, " start") == 0) pids.push_back(atoi(line.c_str()));
    return pids;
}

bool gone(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The socket inodes and other descriptors above 2 that pid holds.
std::set<std::string> descriptors(pid_t pid, std::set<std::string>* sockets) {
    std::set<std::string> others;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) return others;
    while (struct dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) <= 2) continue;
        char link[512] = "";
        std::string path = dir + "/" + entry->d_name;
        ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (strncmp(link, "socket:", 7) == 0) {
            sockets->insert(link);
        } else {
            others.insert(link);
        }
    }
    closedir(fds);
    return others;
}

class CustomProviderE2ETest : public ::testing::Test {
protected:
    void TearDown() override {
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }
    // A client program named name in the agent's directory: cp_testclient
    // with the script lines, logging to <name>.log.
    void client(const std::string& name, const std::vector<std::string>& script) {
        std::string text;
        for (const std::string& line : script) {
            text += line + "\n";
            if (line.rfind("register ", 0) == 0)  // one more group per name
                for (size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1)) groups_++;
        }
        std::string scriptPath = agent_.write(name + ".script", text);
        std::string program = agent_.write(name, "#!/bin/sh\nexec " + std::string(CP_TESTCLIENT) + " --log " +
                                                     log(name) + " --script " + scriptPath + "\n");
        chmod(program.c_str(), 0755);
    }
    std::string log(const std::string& name) const { return (agent_.dir() / (name + ".log")).string(); }
    std::string clientLog(const std::string& name) const { return readFile(log(name)); }
    bool waitLog(const std::string& name, const std::string& part) {
        return waitFor([&] { return contains(clientLog(name), part); });
    }
    void start(const std::string& body) {
        agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", body));
        agent_.setEnv("ZVW_TLG1", "ERROR 0x01 >" + (agent_.dir() / "trace.log").string());
        ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
        // Under load (or a slow wrapper) the clients may register only after
        // the first sample: wait until the agent has taken every group.
        waitFor([&] { return countOf(trace(), "registered ag=") >= groups_; });
    }
    Finished sample(const std::string& table) { return agent_.ctl({"--wait", "30", "SAMPLE", "KZYAGENT", table}); }
    std::string status(const std::string& group) { return objectStatus(agent_, group); }
    std::string trace() const { return readFile(agent_.dir() / "trace.log"); }

    AgentProcess agent_;
    size_t groups_ = 0;  // groups the clients register
};

TEST_F(CustomProviderE2ETest, OneClientServesTwoGroupsWithDeltasAndStatus) {
    client("client1", {"register Comp Srv", "row Comp alpha|${n}|${n}0", "row Comp beta|2|5", "row Srv srv1|7|1"});
    start(std::string(kHead) + table("Comp", "KZYCOMP") + table("Srv", "KZYSRV") +
          "</metadata>\n<custom_provider_client_list product_code=\"kzy\">\n"
          " <custom_provider_client name=\"client1\"><executable value=\"client1\"/></custom_provider_client>\n"
          "</custom_provider_client_list>\n" +
          custom("Comp", "client1") + custom("Srv", "client1") + "</agent>\n");
    Finished first = sample("KZYCOMP");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(lines(first.out)[0], "ORIGINNODE\tTimestamp\tName\tCount\tGrowth");
    EXPECT_EQ(replyRows(first), std::vector<std::string>({"alpha\t1\t0", "beta\t2\t0"}));
    EXPECT_EQ(replyRows(sample("KZYSRV")), std::vector<std::string>({"srv1\t7\t0"}));
    EXPECT_EQ(status("Comp"), "8 0 0");
    EXPECT_EQ(status("Srv"), "8 0 0");
}

TEST_F(CustomProviderE2ETest, ADeltaColumnIsRightOverTwoSamples) {
    client("client1", {"register Comp", "row Comp alpha|${n}|${n}0"});
    // A group with request information is collected at every sample.
    start(std::string(kHead) + table("Comp", "KZYCOMP", "", "  <receive_req name=\"_REQ_TYPE\"/>\n") + "</metadata>\n" +
          "<custom_provider_client_list><custom_provider_client name=\"client1\"><executable value=\"client1\"/>"
          "</custom_provider_client></custom_provider_client_list>\n" +
          custom("Comp", "client1") + "</agent>\n");
    EXPECT_EQ(replyRows(sample("KZYCOMP")), std::vector<std::string>({"alpha\t1\t0"}));
    EXPECT_EQ(replyRows(sample("KZYCOMP")), std::vector<std::string>({"alpha\t2\t10"}));
}

TEST_F(CustomProviderE2ETest, ErrorAndEmptyAnswersShowInTheStatusTable) {
    client("client1", {"register Listed Unlisted Empty", "error Listed 1002", "error Unlisted 77", "empty Empty"});
    start(std::string(kHead) + table("Listed", "KZYL") + table("Unlisted", "KZYU") + table("Empty", "KZYE") +
          "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"client1\">"
          "<executable value=\"client1\"/><rc rc=\"1002\" msg=\"Siebel server down\" type=\"GENERAL_ERROR\"/>"
          "</custom_provider_client></custom_provider_client_list>\n" +
          custom("Listed", "client1") + custom("Unlisted", "client1") + custom("Empty", "client1") + "</agent>\n");
    for (const char* t : {"KZYL", "KZYU", "KZYE"}) EXPECT_TRUE(replyRows(sample(t)).empty()) << t;
    EXPECT_EQ(status("Listed"), "8 1 1002");
    EXPECT_EQ(status("Unlisted"), "8 1 5");
    EXPECT_EQ(status("Empty"), "8 0 10");
    EXPECT_TRUE(contains(trace(), "Received error code 1002 from client. Message: Siebel server down")) << trace();
}

TEST_F(CustomProviderE2ETest, AKilledClientIsStartedAgainAndRowsComeBack) {
    client("client1", {"register Comp", "row Comp alpha|1|1"});
    start(
        std::string(kHead) + table("Comp", "KZYCOMP") +
        "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"client1\">"
        "<executable value=\"client1\" restart_count=\"2\"/></custom_provider_client></custom_provider_client_list>\n" +
        custom("Comp", "client1") + "</agent>\n");
    ASSERT_TRUE(waitLog("client1", "sent <cpciRegister"));
    std::vector<pid_t> first = starts(clientLog("client1"));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return gone(first[0]); }));

    // The request cannot be sent: the client is started again, and after
    // the pause the sample is asked once more.
    EXPECT_EQ(replyRows(sample("KZYCOMP")), std::vector<std::string>({"alpha\t1\t0"}));
    EXPECT_EQ(starts(clientLog("client1")).size(), 2u);
    EXPECT_EQ(status("Comp"), "8 0 0");
    // The old process was reaped, not left behind.
    EXPECT_TRUE(readFile("/proc/" + std::to_string(first[0]) + "/stat").empty());
}

TEST_F(CustomProviderE2ETest, AConnectedButSilentClientIsNotRestarted) {
    client("client1", {"register Comp", "never Comp"});
    agent_.setEnv("UMX_COLLECTION_TIMEOUT", "1");
    start(std::string(kHead) + table("Comp", "KZYCOMP") +
          "</metadata>\n<custom_provider_client_list listen_time=\"2\"><custom_provider_client name=\"client1\">"
          "<executable value=\"client1\"/></custom_provider_client></custom_provider_client_list>\n" +
          custom("Comp", "client1") + "</agent>\n");
    ASSERT_TRUE(waitLog("client1", "sent <cpciRegister"));
    EXPECT_TRUE(replyRows(sample("KZYCOMP")).empty());
    EXPECT_EQ(status("Comp"), "8 1 1");
    // On a busy machine the first start can miss its first listen period and
    // be replaced before it registers; what counts is that the registered
    // client is left alone from here on.
    size_t started = starts(clientLog("client1")).size();
    pauseMs(4500);  // more than two monitor periods
    EXPECT_EQ(starts(clientLog("client1")).size(), started);
}

TEST_F(CustomProviderE2ETest, AClientThatNeverRegistersIsRestartedUpToItsLimit) {
    client("client1", {"sleep 60000"});
    start(
        std::string(kHead) + table("Comp", "KZYCOMP") +
        "</metadata>\n<custom_provider_client_list listen_time=\"1\"><custom_provider_client name=\"client1\">"
        "<executable value=\"client1\" restart_count=\"2\"/></custom_provider_client></custom_provider_client_list>\n" +
        custom("Comp", "client1") + "</agent>\n");
    // The first start and two restarts, one listen_time period apart, as the
    // agent traces them: under load a client can be replaced before it has
    // logged its start, or before the agent has even said it is loaded.
    auto started = [&] {
        std::vector<pid_t> pids;
        const std::string mark = "Parent side with childPID is ";
        std::string text = trace();
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            pids.push_back(atoi(text.c_str() + at + mark.size()));
        return pids;
    };
    std::vector<pid_t> pids;
    ASSERT_TRUE(waitFor([&] { return (pids = started()).size() >= 3; })) << trace();
    // No fourth start comes within two more periods.
    pauseMs(2500);
    pids = started();
    EXPECT_EQ(pids.size(), 3u);
    // Each replaced process was stopped and reaped.
    for (size_t i = 0; i + 1 < pids.size(); i++)
        EXPECT_TRUE(waitFor([&] { return readFile("/proc/" + std::to_string(pids[i]) + "/stat").empty(); })) << pids[i];
    EXPECT_FALSE(gone(pids.back()));
}

TEST_F(CustomProviderE2ETest, PureEventsReachAnOpenRequestAndSamplesNewestFirst) {
    std::string go = (agent_.dir() / "go").string();
    client("client1", {"register Evt", "waitfile " + go, "event Evt e1|1|0", "event Evt e2|2|0", "event Evt e3|3|0"});
    start(std::string(kHead) + table("Evt", "KZYEVT", " pure=\"true\"") +
          "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"client1\">"
          "<executable value=\"client1\"/></custom_provider_client></custom_provider_client_list>\n" +
          custom("Evt", "client1") + "</agent>\n");
    ASSERT_TRUE(waitLog("client1", "sent <cpciRegister"));
    ControlSession session(agent_.socket());
    Finished opened = session.ask({"OPEN", "KZYAGENT", "KZYEVT"});
    ASSERT_EQ(opened.out.rfind("ID ", 0), 0u) << opened.out;
    std::string id = opened.out.substr(3, opened.out.find('\n') - 3);
    agent_.write("go", "");

    std::vector<std::string> events;
    for (int i = 0; i < 120 && events.size() < 3; i++) {
        std::vector<std::string> more = replyRows(session.ask({"EVENTS", id, "1000"}));
        events.insert(events.end(), more.begin(), more.end());
    }
    EXPECT_EQ(events, std::vector<std::string>({"e1\t1\t0", "e2\t2\t0", "e3\t3\t0"}));
    EXPECT_EQ(replyRows(sample("KZYEVT")), std::vector<std::string>({"e3\t3\t0", "e2\t2\t0", "e1\t1\t0"}));
    // No data request goes to a pure-event client.
    EXPECT_FALSE(contains(clientLog("client1"), "dataRequest"));
}

TEST_F(CustomProviderE2ETest, TasksRoundTripTheirReturnCodes) {
    client("client1", {"register Comp", "taskrc 7"});
    start(std::string(kHead) + table("Comp", "KZYCOMP") +
          "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"client1\">"
          "<executable value=\"client1\"/><associated_task name=\"CP_RESTART\" cannotSendRC=\"9\"/>"
          "</custom_provider_client></custom_provider_client_list>\n" +
          custom("Comp", "client1") +
          "<task name=\"CP_RESTART\" key=\"CP_RESTART\" command=\"restart comp\">"
          "<param name=\"comp\" default=\"none\"/>"
          "<rc rc=\"7\" msg=\"seven came back\" type=\"PREREQ_NOT_RUNNING\"/></task>\n"
          "<task name=\"JMX_ADD_GAUGE_METRIC_WATCHER\" key=\"JMX_ADD_GAUGE_METRIC_WATCHER\" command=\"gauge x\">"
          "<rc rc=\"0\" msg=\"added\" type=\"OK\"/><rc rc=\"1\" msg=\"no jmx client\" type=\"GENERAL_ERROR\"/></task>\n"
          "<task name=\"SHELL_THREE\" key=\"SHELL_THREE\" command=\"exit 3\">"
          "<rc rc=\"3\" msg=\"three\" type=\"WARNING\"/></task>\n"
          "</agent>\n");
    ASSERT_TRUE(waitLog("client1", "sent <cpciRegister"));

    Finished task = agent_.ctl({"--wait", "30", "ACTION", "CP_RESTART [Comp & <A>]"});
    EXPECT_EQ(task.status, 3) << task.out << task.err;  // answered, with an RC other than 0
    EXPECT_TRUE(contains(task.out, "RC 7\nMESSAGE seven came back\n")) << task.out;
    EXPECT_TRUE(contains(clientLog("client1"), "task restart 'Comp & <A>'\n")) << clientLog("client1");

    // No client is named jmxClient: the JMX task answers 1.
    Finished jmx = agent_.ctl({"--wait", "30", "ACTION", "JMX_ADD_GAUGE_METRIC_WATCHER"});
    EXPECT_TRUE(contains(jmx.out, "RC 2\nMESSAGE no jmx client\n")) << jmx.out;

    // A command's own exit code reaches its task, whatever the server reaps.
    Finished shell = agent_.ctl({"--wait", "30", "ACTION", "SHELL_THREE"});
    EXPECT_TRUE(contains(shell.out, "RC 3\nMESSAGE three\n")) << shell.out;
}

TEST_F(CustomProviderE2ETest, ClientsShareNoDescriptorsAndEndWithTheAgent) {
    client("client1", {"register Comp"});
    client("client2", {"register Srv"});
    start(std::string(kHead) + table("Comp", "KZYCOMP") + table("Srv", "KZYSRV") +
          "</metadata>\n<custom_provider_client_list>"
          "<custom_provider_client name=\"client1\"><executable value=\"client1\"/></custom_provider_client>"
          "<custom_provider_client name=\"client2\"><executable value=\"client2\"/></custom_provider_client>"
          "</custom_provider_client_list>\n" +
          custom("Comp", "client1") + custom("Srv", "client2") + "</agent>\n");
    ASSERT_TRUE(waitLog("client1", "sent <cpciRegister"));
    ASSERT_TRUE(waitLog("client2", "sent <cpciRegister"));
    pid_t one = starts(clientLog("client1")).at(0);
    pid_t two = starts(clientLog("client2")).at(0);

    std::set<std::string> agentSockets, oneSockets, twoSockets;
    descriptors(agent_.pid(), &agentSockets);
    std::set<std::string> oneOthers = descriptors(one, &oneSockets);
    std::set<std::string> twoOthers = descriptors(two, &twoSockets);
    // Each client holds its own connection and its log file, and nothing
    // else but its own directory: a script run from the descriptor it was
    // judged by is read by its interpreter through that directory's
    // descriptor, which therefore stays open across the exec.
    std::string own = agent_.dir().string();
    EXPECT_EQ(oneSockets.size(), 1u);
    EXPECT_EQ(twoSockets.size(), 1u);
    EXPECT_EQ(oneOthers, std::set<std::string>({log("client1"), own}));
    EXPECT_EQ(twoOthers, std::set<std::string>({log("client2"), own}));
    for (const std::string& s : oneSockets) {
        EXPECT_EQ(agentSockets.count(s), 0u) << s;
        EXPECT_EQ(twoSockets.count(s), 0u) << s;
    }
    for (const std::string& s : twoSockets) EXPECT_EQ(agentSockets.count(s), 0u) << s;
    // The default signal mask: nothing blocked.
    std::string status = readFile("/proc/" + std::to_string(one) + "/status");
    EXPECT_TRUE(contains(status, "SigBlk:\t0000000000000000\n")) << status;

    // They heed the shutdown message: no grace runs out.
    ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    EXPECT_TRUE(waitFor([&] { return gone(one) && gone(two); }));
    EXPECT_FALSE(contains(trace(), "did not end after the shutdown")) << trace();
}

// Clients that do not heed the shutdown message end with the agent all the
// same, and what they started with them: one that never connects, one that
// is stopped, and the background child of one that ends as asked. However
// the agent ends.
TEST_F(CustomProviderE2ETest, ClientsThatDoNotEndWhenAskedEndWithTheAgentAndWhatTheyStarted) {
    for (const char* how : {"SIGTERM", "SHUTDOWN"}) {
        SCOPED_TRACE(how);
        AgentProcess agent;
        std::string pids = (agent.dir() / "pids").string();
        std::string deaf = agent.write("deaf", "#!/bin/sh\necho deaf $$ >> " + pids + "\nexec sleep 600\n");
        std::string stopped = agent.write("stopped", "#!/bin/sh\nexec " + std::string(CP_TESTCLIENT) +
                                                         " -e 'register Stp'\n");
        std::string parent = agent.write("parent", "#!/bin/sh\nsleep 600 &\necho background $! >> " + pids +
                                                       "\nexec " + std::string(CP_TESTCLIENT) + " -e 'register Par'\n");
        for (const std::string& program : {deaf, stopped, parent}) chmod(program.c_str(), 0755);
        std::string body = std::string(kHead) + table("Dea", "KZYDEA") + table("Stp", "KZYSTP") + table("Par", "KZYPAR") +
                           "</metadata>\n<custom_provider_client_list>"
                           "<custom_provider_client name=\"deaf\"><executable value=\"deaf\"/></custom_provider_client>"
                           "<custom_provider_client name=\"stopped\"><executable value=\"stopped\"/>"
                           "</custom_provider_client>"
                           "<custom_provider_client name=\"parent\"><executable value=\"parent\"/>"
                           "</custom_provider_client></custom_provider_client_list>\n" +
                           custom("Dea", "deaf") + custom("Stp", "stopped") + custom("Par", "parent") + "</agent>\n";
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", body));
        agent.setEnv("ZVW_TLG1", "ERROR 0x01 >" + (agent.dir() / "trace.log").string());
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        auto traced = [&] { return readFile(agent.dir() / "trace.log"); };
        ASSERT_TRUE(waitFor([&] { return countOf(traced(), "registered ag=") >= 2; })) << traced();
        ASSERT_TRUE(waitFor([&] { return countOf(readFile(pids), "\n") >= 2; })) << readFile(pids);
        // The stopped client: the one whose connection registered Stp.
        pid_t stoppedPid = -1;
        const std::string mark = "Parent side with childPID is ";
        std::string text = traced();
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            pid_t pid = atoi(text.c_str() + at + mark.size());
            if (contains(readFile("/proc/" + std::to_string(pid) + "/cmdline"), "register Stp")) stoppedPid = pid;
        }
        ASSERT_GT(stoppedPid, 0) << text;
        ASSERT_EQ(kill(stoppedPid, SIGSTOP), 0);
        std::vector<pid_t> left = {stoppedPid};
        for (const std::string& line : lines(readFile(pids))) left.push_back(atoi(line.c_str() + line.find(' ')));

        if (std::string(how) == "SIGTERM") {
            ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
        } else {
            agent.ctl({"--wait", "30", "ACTION", "SHUTDOWN"});
        }
        EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
        for (pid_t pid : left) {
            EXPECT_TRUE(waitFor([&] { return gone(pid); })) << pid;
            if (!gone(pid)) kill(pid, SIGKILL);
        }
        EXPECT_TRUE(contains(traced(), "did not end after the shutdown; ending it with its process group")) << traced();
    }
}

TEST_F(CustomProviderE2ETest, ThePropertiesFileIsNotWrittenThroughALink) {
    std::string target = agent_.write("target", "original");
    std::string properties = (agent_.dir() / "kzy_cps.properties").string();
    ASSERT_EQ(symlink(target.c_str(), properties.c_str()), 0);
    agent_.setEnv("TMP", agent_.dir().string());
    start(std::string(kHead) + table("Comp", "KZYCOMP") +
          "</metadata>\n<custom_provider_client_list product_code=\"kzy\">"
          "<custom_provider_client name=\"outside\"/></custom_provider_client_list>\n" +
          custom("Comp", "outside") + "</agent>\n");
    struct stat info;
    ASSERT_TRUE(waitFor([&] { return lstat(properties.c_str(), &info) == 0 && S_ISREG(info.st_mode); }));
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(readFile(target), "original");
    std::string content = readFile(properties);
    ASSERT_EQ(content.rfind("CP_PORT=", 0), 0u) << content;

    // A client the agent does not start finds the port there.
    std::string port = content.substr(8);
    std::string logPath = log("outside");
    testsupport::TestProcess client;
    ASSERT_TRUE(client.start({CP_TESTCLIENT, "--port", port, "--log", logPath, "-e", "register Comp", "-e",
                              "row Comp outer|4|0"}));
    EXPECT_TRUE(waitLog("outside", "sent <cpciRegister"));
    // The client has sent its registration; the agent may take it later.
    waitFor([&] { return countOf(trace(), "registered ag=") >= 1; });
    EXPECT_EQ(replyRows(sample("KZYCOMP")), std::vector<std::string>({"outer\t4\t0"}));
}

TEST_F(CustomProviderE2ETest, AProgramThatCannotBeStartedLeavesTheAgentRunning) {
    start(std::string(kHead) + table("Comp", "KZYCOMP") +
          "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"client1\">"
          "<executable value=\"no-such-program\" restart_count=\"0\"/></custom_provider_client>"
          "</custom_provider_client_list>\n" +
          custom("Comp", "client1") + "</agent>\n");
    EXPECT_TRUE(replyRows(sample("KZYCOMP")).empty());
    // Its client is not running: 33, as for one that ended.
    EXPECT_EQ(status("Comp"), "8 1 33");
    EXPECT_EQ(agent_.ctl({"STATUS"}).status, 0);
    // Said as the failed start it is, never as a start that worked.
    EXPECT_TRUE(contains(trace(), "Error: EXEC no-such-program failed: errno=2 (No such file or directory)")) << trace();
    EXPECT_FALSE(contains(trace(), "Child process <no-such-program> started successfully"));
}

TEST_F(CustomProviderE2ETest, AClientThatEndsOnItsOwnIsReapedAndRestartedAsBefore) {
    std::string go = (agent_.dir() / "go").string();
    client("client1", {"register Comp", "row Comp alpha|1|1", "waitfile " + go, "close"});
    start(
        std::string(kHead) + table("Comp", "KZYCOMP") +
        "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"client1\">"
        "<executable value=\"client1\" restart_count=\"1\"/></custom_provider_client></custom_provider_client_list>\n" +
        custom("Comp", "client1") + "</agent>\n");
    ASSERT_TRUE(waitLog("client1", "sent <cpciRegister"));
    pid_t first = starts(clientLog("client1")).at(0);
    agent_.write("go", "");
    // Gone for good, not left as a zombie until a request finds it missing.
    const long limitMs = 5000;  // waitFor scales it
    EXPECT_TRUE(waitFor([&] { return readFile("/proc/" + std::to_string(first) + "/stat").empty(); }, limitMs));
    EXPECT_TRUE(waitFor(
        [&] { return contains(trace(), "Client client1 (pid " + std::to_string(first) + ") ended with exit code 0"); },
        limitMs))
        << trace();

    // The next request cannot be sent: the client is started again.
    ASSERT_EQ(remove(go.c_str()), 0);
    EXPECT_EQ(replyRows(sample("KZYCOMP")), std::vector<std::string>({"alpha\t1\t0"}));
    EXPECT_EQ(starts(clientLog("client1")).size(), 2u);
}

// Moves the program in work to bin/svrmon_real in the test's directory and
// puts a link to it in its place.
void linkToBin(AgentProcess& agent, const std::filesystem::path& work) {
    std::filesystem::create_directory(agent.dir() / "bin");
    std::filesystem::rename(work / "svrmon", agent.dir() / "bin" / "svrmon_real");
    std::filesystem::create_symlink(agent.dir() / "bin" / "svrmon_real", work / "svrmon");
}

// The agent runs as root and may be started in a shared directory: a client
// program another user could have put in place is refused with a trace line
// naming it and why, and the client's table shows the refusal (status 1,
// error 7). What runs is what passed the rule (root's program in a directory
// with the sticky bit does), from the directory the rule reached. (On an instance
// file another user wrote the agent does not start: ConfigReportsE2ETest.)
TEST(ClientProgramTrustTest, OnlyProgramsAndInstanceFilesNoOtherUserControlsAreUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    namespace fs = std::filesystem;
    const uid_t other = 65534;
    // dir is the test's directory (the agent's start-up directory), work the
    // agent's working directory (UMX_BINPATH), made 0755 and root's before.
    struct Case {
        const char* what;
        void (*setUp)(AgentProcess& agent, const fs::path& work);
        std::string refusal;  // the trace line, <dir> for the test's directory; empty: none
        const char* marker;   // what the program wrote (its name, XSG_SU_PROGRAM); null: it never ran
    } cases[] = {
        {"another user's program in the working directory",
         [](AgentProcess&, const fs::path& work) { ASSERT_EQ(chown((work / "svrmon").c_str(), other, other), 0); },
         "Refusing to run client program ./svrmon: <dir>/work/svrmon is owned by uid 65534", nullptr},
        {"a working directory another user owns",
         [](AgentProcess&, const fs::path& work) { ASSERT_EQ(chown(work.c_str(), other, other), 0); },
         "Refusing to run client program ./svrmon: <dir>/work is owned by uid 65534", nullptr},
        {"a working directory anyone may write",
         [](AgentProcess&, const fs::path& work) { chmod(work.c_str(), 0777); },
         "Refusing to run client program ./svrmon: <dir>/work is writable by its group or others (", nullptr},
        {"a program the group root may write",
         [](AgentProcess&, const fs::path& work) { chmod((work / "svrmon").c_str(), 0775); },
         "Refusing to run client program ./svrmon: <dir>/work/svrmon is writable by its group or others (its group is ",
         nullptr},
        {"a program an ACL lets another user write",
         [](AgentProcess&, const fs::path& work) {
             if (!testsupport::grantByAcl((work / "svrmon").string(), other)) chmod((work / "svrmon").c_str(), 0775);
         },
         "Refusing to run client program ./svrmon: <dir>/work/svrmon is writable by its group or others (", nullptr},
        {"another user's link to root's program in a shared directory",
         [](AgentProcess& agent, const fs::path& work) {
             chmod(work.c_str(), 01777);
             linkToBin(agent, work);
             ASSERT_EQ(lchown((work / "svrmon").c_str(), other, other), 0);
         },
         "Refusing to run client program ./svrmon: ./svrmon is a link owned by uid 65534", nullptr},
        {"root's link in a directory anyone may write",
         [](AgentProcess& agent, const fs::path& work) {
             chmod(work.c_str(), 0777);
             linkToBin(agent, work);
         },
         "Refusing to run client program ./svrmon: <dir>/work is writable by its group or others (", nullptr},
        {"a program on PATH in another user's directory",
         [](AgentProcess& agent, const fs::path& work) {
             fs::path bin = agent.dir() / "otherbin";
             fs::create_directory(bin);
             fs::rename(work / "svrmon", bin / "svrmon");
             ASSERT_EQ(chown(bin.c_str(), other, other), 0);
             agent.setEnv("PATH", bin.string() + ":" + getenv("PATH"));
         },
         "Refusing to run client program <dir>/otherbin/svrmon: <dir>/otherbin is owned by uid 65534", nullptr},
        {"a program on PATH reached through another user's link in a shared directory",
         [](AgentProcess& agent, const fs::path& work) {
             fs::path shared = agent.dir() / "shared";
             fs::create_directory(shared);
             chmod(shared.c_str(), 01777);
             fs::create_directory(agent.dir() / "bin");
             fs::rename(work / "svrmon", agent.dir() / "bin" / "svrmon");
             fs::create_symlink(agent.dir() / "bin", shared / "bin");
             ASSERT_EQ(lchown((shared / "bin").c_str(), other, other), 0);
             agent.setEnv("PATH", (shared / "bin").string() + ":" + getenv("PATH"));
         },
         "Refusing to run client program <dir>/shared/bin/svrmon: <dir>/shared/bin is a link owned by uid 65534",
         nullptr},
        {"root's link to root's program through another user's link in a shared directory",
         [](AgentProcess& agent, const fs::path& work) {
             // work/svrmon -> shared/cl/svrmon_real, cl another user's link
             // to root's bin: each link of the way counts, not the first.
             fs::path shared = agent.dir() / "shared";
             fs::create_directory(shared);
             chmod(shared.c_str(), 01777);
             linkToBin(agent, work);
             fs::create_symlink(agent.dir() / "bin", shared / "cl");
             ASSERT_EQ(lchown((shared / "cl").c_str(), other, other), 0);
             fs::remove(work / "svrmon");
             fs::create_symlink(shared / "cl" / "svrmon_real", work / "svrmon");
         },
         "Refusing to run client program ./svrmon: <dir>/shared/cl is a link owned by uid 65534", nullptr},
        {"root's program in a shared directory with the sticky bit",
         [](AgentProcess&, const fs::path& work) { chmod(work.c_str(), 01777); }, "", "svrmon unset\n"},
        // It runs as the file judged, the link's target, by its own name.
        {"root's link to root's program", [](AgentProcess& agent, const fs::path& work) { linkToBin(agent, work); },
         "", "svrmon_real unset\n"},
        {"root's instance file",
         [](AgentProcess& agent, const fs::path&) {
             fs::create_directory(agent.dir() / "config");
             agent.write("config/zy_inst1.cfg", "[GLOBAL]\nXSG_SU_PROGRAM=/usr/bin/su\n");
         },
         "", "svrmon /usr/bin/su\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess agent;
        fs::path work = agent.dir() / "work";
        fs::create_directory(work);
        chmod(work.c_str(), 0755);
        std::string marker = (agent.dir() / "marker").string();
        std::string program = (work / "svrmon").string();
        std::ofstream(program) << "#!/bin/sh\necho \"${0##*/} ${XSG_SU_PROGRAM:-unset}\" > " << marker << "\n";
        chmod(program.c_str(), 0755);
        c.setUp(agent, work);
        agent.setEnv("UMX_BINPATH", work.string());
        std::string tracePath = (agent.dir() / "trace.log").string();
        agent.setEnv("ZVW_TLG1", "ERROR >" + tracePath);
        agent.setEnv("AGENT_REF_FILE",
                     agent.write("agent.xml", std::string(kHead) + table("Comp", "KZYCOMP") +
                                                  "</metadata>\n<custom_provider_client_list>"
                                                  "<custom_provider_client name=\"svrmon\"><executable "
                                                  "value=\"svrmon\"/></custom_provider_client>"
                                                  "</custom_provider_client_list>\n" +
                                                  custom("Comp", "svrmon") + "</agent>\n"));
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        std::string refusal = c.refusal;
        for (size_t at; (at = refusal.find("<dir>")) != std::string::npos;)
            refusal.replace(at, 5, agent.dir().string());
        auto trace = [&] { return readFile(tracePath); };
        if (!refusal.empty()) {
            EXPECT_TRUE(waitFor([&] { return contains(trace(), refusal); })) << trace();
        }
        if (c.marker == nullptr) {
            EXPECT_EQ(objectStatus(agent, "Comp"), "8 1 7");
            EXPECT_FALSE(fs::exists(marker));
            EXPECT_FALSE(contains(trace(), "Child process <svrmon> started successfully")) << trace();
        } else {
            EXPECT_TRUE(waitFor([&] { return readFile(marker) == c.marker; })) << readFile(marker) << trace();
        }
        expectCleanExit(agent);
    }
}

}  // namespace

namespace {

// Whether port of 127.0.0.1 can be listened on now (as the agent binds it).
bool portFree(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((unsigned short)port);
    bool free = bind(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 && listen(s, 1) == 0;
    close(s);
    return free;
}

}  // namespace

// Two agents in one UMX_BINPATH on one port: the first is stopped and,
// while its client still has its grace, the second starts. The first lets
// the port go at once, so the second's client registers with the second,
// stays registered and its answers show in the second's status table.
TEST_F(CustomProviderE2ETest, ASecondAgentStartedWhileTheFirstEndsKeepsItsClient) {
    int port = testsupport::freeLoopbackPort(SOCK_STREAM);
    ASSERT_GT(port, 0);
    // A client that heeds the shutdown but lingers after it, as a client
    // busy with a child does: the first agent's end takes its grace.
    std::string scriptPath = agent_.write("client1.script", "register Listed\nerror Listed 1002\n");
    std::string program = agent_.write(
        "client1", "#!/bin/sh\ntrap '' USR1\n" + wrappedCommand(CP_TESTCLIENT) + " --log " + log("client1") +
                       " --script " + scriptPath + "\nsleep 60\n");
    chmod(program.c_str(), 0755);
    groups_ = 1;
    agent_.setEnv("CP_PORT", std::to_string(port));
    std::string config = std::string(kHead) + table("Listed", "KZYL") +
                         "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"client1\">"
                         "<executable value=\"client1\"/><rc rc=\"1002\" msg=\"Siebel server down\" "
                         "type=\"GENERAL_ERROR\"/></custom_provider_client></custom_provider_client_list>\n" +
                         custom("Listed", "client1") + "</agent>\n";
    start(config);
    EXPECT_EQ(status("Listed"), "8 0 0");

    ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
    ASSERT_TRUE(waitLog("client1", " shutdown"));
    // The port is free while the first agent still ends (its client's
    // grace is 5 s); the second starts within the recipe's two seconds.
    waitFor([&] { return portFree(port); }, 2000);
    EXPECT_FALSE(agent_.ended()) << "the first agent ended before the second started";

    AgentProcess second;
    second.setEnv("UMX_BINPATH", agent_.dir().string());
    second.setEnv("AGENT_REF_FILE", (agent_.dir() / "agent.xml").string());
    second.setEnv("CP_PORT", std::to_string(port));
    second.setEnv("ZVW_TLG1", "ERROR 0x01 >" + (second.dir() / "trace.log").string());
    ASSERT_TRUE(second.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(second.waitLoaded()) << second.err();
    ASSERT_TRUE(waitFor([&] { return contains(readFile(second.dir() / "trace.log"), "registered ag="); }))
        << readFile(second.dir() / "trace.log");
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    // Once the first has gone, the second's client is still its own.
    second.ctl({"--wait", "30", "SAMPLE", "KZYAGENT", "KZYL"});
    EXPECT_EQ(objectStatus(second, "Listed"), "8 1 1002") << readFile(second.dir() / "trace.log");
    EXPECT_EQ(starts(clientLog("client1")).size(), 2u) << clientLog("client1");
    expectCleanExit(second);
}
