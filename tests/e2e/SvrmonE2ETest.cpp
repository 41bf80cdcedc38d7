// svrmon end to end: the real provagent starts svrmon (with sleeps that
// return at once) as its custom-provider client over the Siebel installation
// fixture, and ymfctl SAMPLE reads the four groups: components, tasks,
// servers and the component processes of the server log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/crypto/vlt.h"
#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/SiebelFixtureEnv.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const char kPassword[] = "s3cr3t Pw";

const char kHead[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n";

struct Column {
    const char* name;
    bool text;
    bool key;
};

// The collector's positional values, in order.
const std::vector<Column> kCompDetail = {
    {"Server_Name", true, false}, {"Component_Alias", true, true}, {"Component_Name", true, false},
    {"Component_Group", true, false}, {"Run_Mode", true, false}, {"Run_State", true, false},
    {"Running_Tasks", false, false}};
const std::vector<Column> kTaskDetail = {
    {"Server_Name", true, false}, {"Component_Alias", true, false}, {"Component_Group", true, false},
    {"Task_ID", false, false},    {"Process_ID", false, false},     {"Run_State", true, false},
    {"Task_Label", true, false},  {"Parent_Task", true, false},     {"Ping_Time", true, false},
    {"Task_Key", true, true},     {"Task_Status", true, false}};
const std::vector<Column> kSiebelServer = {
    {"Server_Name", true, true}, {"Host_Name", true, false},     {"Install_Dir", true, false},
    {"Server_State", true, false}, {"Start_Time", true, false},  {"End_Time", true, false},
    {"Server_Status", true, false}, {"Running_Tasks", false, false}, {"Reserved", true, false}};
const std::vector<Column> kCompName = {{"Component_Name", true, false}, {"Process_ID", false, true}};

std::string table(const std::string& group, const std::string& name, const std::vector<Column>& columns) {
    std::string text = " <ag name=\"" + group + "\" table=\"" + name +
                       "\">\n  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/>\n";
    for (const Column& c : columns)
        text += std::string("  <attr name=\"") + c.name + "\" type=\"" + (c.text ? "1\" size=\"128\"" : "0\" size=\"4\"") +
                "/>\n";
    return text + " </ag>\n";
}

std::string custom(const std::string& group, const std::vector<Column>& columns) {
    std::string text = "<custom app=\"KZYAGENT\" ag=\"" + group + "\" client_name=\"svrmon\" data_format=\"UTF-8\">\n";
    for (const Column& c : columns)
        text += std::string(" <metric name=\"") + c.name + "\" metricName=\"" + c.name + "\"" +
                (c.text ? " type=\"STRING_DATA\" size=\"128\"" : "") + (c.key ? " key=\"true\"" : "") +
                " visible=\"true\"/>\n";
    return text + "</custom>\n";
}

// extra: elements after appl (env_variable, perf_object_enum_list).
std::string config(const std::string& extra = "") {
    return std::string(kHead) + extra + "<metadata>\n" STATUS_TABLE_METADATA "\n" +
           table("Comp_Detail", "KZYCOMPD", kCompDetail) +
           table("Task_Detail", "KZYTASKD", kTaskDetail) + table("Siebel_Server", "KZYSRVR", kSiebelServer) +
           table("Comp_Name", "KZYCOMPN", kCompName) +
           "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"svrmon\">"
           "<executable value=\"svrmon\"/></custom_provider_client></custom_provider_client_list>\n" +
           custom("Comp_Detail", kCompDetail) + custom("Task_Detail", kTaskDetail) +
           custom("Siebel_Server", kSiebelServer) + custom("Comp_Name", kCompName) + "</agent>\n";
}

// The values of each row of a SAMPLE reply, without ORIGINNODE and Timestamp.
std::vector<std::vector<std::string>> rows(const Finished& reply) {
    std::vector<std::vector<std::string>> result;
    std::vector<std::string> lines = split(reply.out, '\n');
    for (size_t i = 1; i < lines.size(); i++) {
        if (lines[i].empty() || lines[i].rfind("END", 0) == 0) continue;
        std::vector<std::string> f = split(lines[i], '\t');
        result.push_back(std::vector<std::string>(f.begin() + std::min<size_t>(2, f.size()), f.end()));
    }
    return result;
}

// The agent's test directory with a copy of the installation fixture at
// sbl/, svrmon as its client, the fixture's settings and extra in its
// configuration; every srvrmgr call is logged in srvrmgr.log there.
void prepare(AgentProcess& agent, const std::string& extra = "") {
    fs::path root = agent.dir() / "sbl";
    fs::copy(SIEBEL_FIXTURE, root, fs::copy_options::recursive);
    fs::create_directories(agent.dir() / "home" / "wxlagt6");
    std::string program = agent.write("svrmon", "#!/bin/sh\nexec " + wrappedCommand(SVRMON_FAST) + "\n");
    chmod(program.c_str(), 0755);
    std::ofstream(root / "fixture.env", std::ios::binary | std::ios::app)
        << "export FIXTURE_ARGLOG='" << (agent.dir() / "srvrmgr.log").string() << "'\n";
    setSiebelFixtureEnv(agent, root, kPassword);
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", config(extra)));
    agent.setEnv("ZVW_TLG1", "ALL >" + (agent.dir() / "trace.log").string());
}

class SvrmonE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        prepare(agent_);
        ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    }
    void TearDown() override {
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }

    fs::path root() const { return agent_.dir() / "sbl"; }
    // Samples table every quarter second until check accepts its rows; the
    // last rows.
    std::vector<std::vector<std::string>> sampleUntil(
        const std::string& table, const std::function<bool(const std::vector<std::vector<std::string>>&)>& check) {
        std::vector<std::vector<std::string>> result;
        testsupport::eventually(
            [&] {
                result = rows(agent_.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", table}));
                return check(result);
            },
            testsupport::kPatience, std::chrono::milliseconds(250));
        return result;
    }

    AgentProcess agent_;
};

TEST_F(SvrmonE2ETest, TheFourGroupsComeFromSrvrmgrAndTheServerLog) {
    auto any = [](const std::vector<std::vector<std::string>>& r) { return !r.empty(); };

    auto comps = sampleUntil("KZYCOMPD", any);
    ASSERT_EQ(comps.size(), 5u) << agent_.err();
    for (const auto& row : comps) EXPECT_EQ(row.size(), 7u);
    EXPECT_EQ(comps[0], std::vector<std::string>({"SRV1", "ServerMgr", "Server Manager", "System", "Interactive",
                                                  "Running", "3"}));

    auto tasks = sampleUntil("KZYTASKD", any);
    ASSERT_EQ(tasks.size(), 4u);
    auto blankPid = std::find_if(tasks.begin(), tasks.end(), [](const auto& r) { return r.size() > 3 && r[3] == "7"; });
    ASSERT_NE(blankPid, tasks.end());
    EXPECT_EQ((*blankPid)[4], "-1");
    EXPECT_EQ((*blankPid)[9], "-1:EIM:7");

    auto servers = sampleUntil("KZYSRVR", any);
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(servers[0].size(), 9u);
    EXPECT_EQ(servers[0][0], "SRV1");
    int sum = 0;
    for (const auto& row : comps) sum += std::stoi(row[6]);
    EXPECT_EQ(servers[0][7], std::to_string(sum));
    EXPECT_EQ(sum, 15);

    auto names = sampleUntil("KZYCOMPN", any);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::vector<std::string>>(
                         {{"SCBroker", "4711"}, {"SRBroker", "4712"}, {"WorkMon", "4714"}}));

    // A process the server creates now shows with its component.
    std::ofstream(root() / "enterprises/SBA_81/SRV1/log/SBA_81.SRV1.log", std::ios::app)
        << "ServerLog\tProcessCreate\t1\t0000149c4e7f1e5c:0\t2008-10-08 10:00:00\t"
           "Created server process (OS pid = 5150 for EIM\n";
    auto withNew = sampleUntil("KZYCOMPN", [](const auto& r) { return r.size() == 4; });
    EXPECT_NE(std::find(withNew.begin(), withNew.end(), std::vector<std::string>({"EIM", "5150"})), withNew.end());

    // The agent's shutdown ends svrmon; no trace holds the password.
    ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0) << agent_.err();
    for (const auto& entry : fs::directory_iterator(agent_.dir())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_FALSE(contains(readFile(entry.path()), kPassword)) << entry.path();
    }
    // From 6.3 on the password travels on srvrmgr's standard input, not in its command.
    EXPECT_TRUE(contains(readFile(agent_.dir() / "trace.log"), "/u SADMIN /s SRV1 /c "));
}

// Settings the agent could not read reach svrmon as "VARIABLE_NOT_SET" (a
// variable it found nowhere: a value that could not be deciphered is not
// exported) or as the enciphered text itself (one that was in its own
// environment). svrmon takes either as unset: the status row of its groups
// gives the setting's code, and srvrmgr never runs, so no login is tried
// with such a text as the password or at version 0. A key file or an
// instance file with the password that others may read is refused, as the
// agent says on the terminal: the password, though enciphered under the
// agent's key, stays unset.
TEST(SvrmonSettingsE2ETest, AValueTheAgentCouldNotReadIsUnsetAndNothingLogsIn) {
    // A value enciphered under another key than the agent's, one that the
    // agent's key cannot decipher (a wrong key may still give valid padding
    // now and then: such a value is not taken).
    const char kAgentKey[] = "the agent's own key\n";
    std::string enciphered;
    std::string ownEnciphered;
    {
        TempDir keys("svrmon-e2e-key");
        std::string other = keys.writePrivate("other.key", "the key it was enciphered with\n");
        std::string own = keys.writePrivate("agent.key", kAgentKey);
        const char* old = getenv("YMF_KEYFILE");
        std::string saved = old != nullptr ? old : "";
        setenv("YMF_KEYFILE", own.c_str(), 1);
        char* value = nullptr;
        ASSERT_EQ(VLT_Encrypt(kPassword, &value), 0);
        ownEnciphered = value;
        VLT_Free(value);
        for (int attempt = 0; attempt < 100 && enciphered.empty(); attempt++) {
            setenv("YMF_KEYFILE", other.c_str(), 1);
            char* value = nullptr;
            ASSERT_EQ(VLT_Encrypt(kPassword, &value), 0);
            std::string candidate = value;
            VLT_Free(value);
            setenv("YMF_KEYFILE", own.c_str(), 1);
            char* plain = nullptr;
            int length = 0;
            if (VLT_Decrypt(candidate.c_str(), (int)candidate.size(), &plain, &length) == VLT_E_CIPHER)
                enciphered = candidate;
            VLT_Free(plain);
        }
        if (old != nullptr)
            setenv("YMF_KEYFILE", saved.c_str(), 1);
        else
            unsetenv("YMF_KEYFILE");
    }
    ASSERT_FALSE(enciphered.empty());
    struct Case {
        const char* name;
        const char* variable;  // taken from the instance file or the agent's environment, re-exported
        bool inInstanceFile;   // else in the agent's own environment
        std::string value;     // empty: nowhere
        int code;
        std::string agentTrace;  // {key} and {cfg} stand for the key file and the instance file
        mode_t keyMode = 0600;
        mode_t cfgMode = 0600;
        bool onTerminal = false;  // the trace's line on standard error too
        std::string said = "";    // on standard error
        enum { kKey, kNoKeyFile, kMissingKeyFile } keyFile = kKey;
    } cases[] = {
        {"password under a wrong key file", "XSG_SIEBEL_ADMINPASSWORD", true, enciphered, 1004,
         "Cannot decipher the value of property XSG_SIEBEL_ADMINPASSWORD (code 3)", 0600, 0600, false,
         "Cannot decipher the value of XSG_SIEBEL_ADMINPASSWORD: the key file {key} holds another key than the one "
         "it was enciphered with; it is not set\n"},
        {"enciphered password that stays as it was", "XSG_SIEBEL_ADMINPASSWORD", false, enciphered, 1004,
         "Cannot decipher the value of property XSG_SIEBEL_ADMINPASSWORD (code 3)"},
        {"no key file named", "XSG_SIEBEL_ADMINPASSWORD", true, ownEnciphered, 1004,
         "Cannot decipher the value of property XSG_SIEBEL_ADMINPASSWORD (code 2)", 0600, 0600, false,
         "Cannot decipher the value of XSG_SIEBEL_ADMINPASSWORD: YMF_KEYFILE, the key file's path, is not set; it "
         "is not set\n",
         Case::kNoKeyFile},
        {"a key file that is not there", "XSG_SIEBEL_ADMINPASSWORD", true, ownEnciphered, 1004,
         "Cannot decipher the value of property XSG_SIEBEL_ADMINPASSWORD (code 2)", 0600, 0600, false,
         "Cannot decipher the value of XSG_SIEBEL_ADMINPASSWORD: the key file {key}.gone cannot be read: No such "
         "file or directory; it is not set\n",
         Case::kMissingKeyFile},
        {"version missing", "XSG_SIEBEL_VERSION", false, "", 1001,
         "Could not find any value for the variable XSG_SIEBEL_VERSION"},
        {"key file others may read", "XSG_SIEBEL_ADMINPASSWORD", true, ownEnciphered, 1004,
         "Refusing key file {key}: readable by its group and others; chmod 600 {key}\n", 0644, 0600, true},
        {"instance file with the password that others may read", "XSG_SIEBEL_ADMINPASSWORD", true, ownEnciphered,
         1004,
         "Refusing to read configuration file {cfg}: it holds enciphered values and is readable by its group "
         "and others; "
         "chmod 600 {cfg}\n",
         0600, 0644, true},
        {"instance file with the password in clear that others may read", "XSG_SIEBEL_ADMINPASSWORD", true,
         kPassword, 1004,
         "Refusing to read configuration file {cfg}: it holds a password (XSG_SIEBEL_ADMINPASSWORD) and is readable "
         "by its group and others; chmod 600 {cfg}\n",
         0600, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentProcess agent;
        prepare(agent, std::string("<env_variable name=\"") + c.variable +
                           "\"/>\n<perf_object_enum_list>"
                           "<perf_object_enum enumeration=\"1001\" error_code=\"1001\"/>"
                           "<perf_object_enum enumeration=\"1004\" error_code=\"1004\"/>"
                           "</perf_object_enum_list>\n");
        std::string key = agent.writePrivate("agent.key", kAgentKey);
        ASSERT_EQ(chmod(key.c_str(), c.keyMode), 0);
        agent.setEnv("YMF_KEYFILE", key);
        if (c.keyFile == Case::kNoKeyFile) agent.unsetEnv("YMF_KEYFILE");
        if (c.keyFile == Case::kMissingKeyFile) agent.setEnv("YMF_KEYFILE", key + ".gone");
        fs::create_directories(agent.dir() / "config");
        agent.setEnv("YMF_CONFIG_DIR", (agent.dir() / "config").string());
        agent.unsetEnv(c.variable);
        std::string cfg = (agent.dir() / "config" / "zy_inst1.cfg").string();
        if (!c.value.empty() && c.inInstanceFile) {
            agent.write("config/zy_inst1.cfg", std::string("[SIEBEL]\n") + c.variable + "=" + c.value + "\n");
            ASSERT_EQ(chmod(cfg.c_str(), c.cfgMode), 0);
        }
        if (!c.value.empty() && !c.inInstanceFile) agent.setEnv(c.variable, c.value);
        std::string agentTrace = c.agentTrace;
        std::string said = c.said;
        for (const auto& [name, path] : {std::pair<std::string, std::string>{"{key}", key}, {"{cfg}", cfg}}) {
            for (size_t at; (at = agentTrace.find(name)) != std::string::npos;) agentTrace.replace(at, name.size(), path);
            for (size_t at; (at = said.find(name)) != std::string::npos;) said.replace(at, name.size(), path);
        }
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();

        std::string code = std::to_string(c.code);
        std::string status;
        EXPECT_TRUE(waitFor([&] {
            status = objectStatus(agent, "Comp_Detail");
            return status.size() > code.size() && status.compare(status.size() - code.size() - 1, std::string::npos,
                                                                 " " + code) == 0;
        })) << status;
        std::string trace;
        EXPECT_TRUE(waitFor([&] {
            trace = readFile(agent.dir() / "trace.log");
            return contains(trace, "srvrmgr is not run: configuration error <" + code + ">");
        })) << trace;
        EXPECT_TRUE(contains(trace, agentTrace)) << trace;
        if (c.onTerminal) {
            EXPECT_TRUE(contains(agent.err(), agentTrace)) << agent.err();
        }
        if (!said.empty()) {
            EXPECT_TRUE(contains(agent.err(), said)) << agent.err();
        }
        EXPECT_EQ(readFile(agent.dir() / "srvrmgr.log"), "") << "srvrmgr was run";
        expectCleanExit(agent);
    }
}

// A password in clear in an instance file only its owner may read works,
// and the start says once, on standard error and in the trace, that it is
// not enciphered and how to encipher it.
TEST(SvrmonSecretsE2ETest, AClearPasswordInAPrivateInstanceFileWorksAndIsPointedOut) {
    AgentProcess agent;
    prepare(agent);
    agent.unsetEnv("XSG_SIEBEL_ADMINPASSWORD");
    fs::create_directories(agent.dir() / "config");
    agent.setEnv("YMF_CONFIG_DIR", (agent.dir() / "config").string());
    std::string cfg = agent.writePrivate("config/zy_inst1.cfg",
                                         std::string("[SIEBEL]\nXSG_SIEBEL_ADMINPASSWORD = ") + kPassword + "\n");
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    std::string status;
    EXPECT_TRUE(waitFor([&] { return (status = objectStatus(agent, "Comp_Detail")) == "8 0 0"; })) << status;
    const std::string notice = "XSG_SIEBEL_ADMINPASSWORD in " + cfg +
                               " is not enciphered: encipher it with the key file YMF_KEYFILE names (operator's "
                               "guide, \"Enciphering a password\") and write it as XSG_SIEBEL_ADMINPASSWORD = "
                               "{AES256:keyfile:a}...\n";
    EXPECT_EQ(countOf(agent.err(), notice), 1u) << agent.err();
    EXPECT_TRUE(contains(readFile(agent.dir() / "trace.log"), notice));
    EXPECT_FALSE(contains(agent.err(), kPassword));
    expectCleanExit(agent);
}

// A server name the installation does not have: svrmon says so once, on
// standard error and in its trace, however often it is sampled; the tables
// hold srvrmgr's answers for that name (no component of it; the servers of
// the enterprise).
TEST(SvrmonServerNameE2ETest, AWrongServerNameIsSaidOnce) {
    AgentProcess agent;
    prepare(agent);
    agent.setEnv("XSG_SIEBEL_SERVERNAME", "SRV9");
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    std::string root = (agent.dir() / "sbl").string();
    std::string said = "No Siebel server SRV9 in " + root + ": " + root + "/enterprises/SBA_81/SRV9 does not exist.";
    ASSERT_TRUE(waitFor([&] { return contains(agent.err(), said); })) << agent.err();
    EXPECT_TRUE(waitFor([&] { return rows(agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", "KZYSRVR"})).size() == 1; }));
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(rows(agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", "KZYCOMPD"})).empty());
        EXPECT_TRUE(rows(agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", "KZYCOMPN"})).empty());
    }
    expectCleanExit(agent);
    std::string err = agent.err();
    EXPECT_EQ(countOf(err, said), 1u) << err;
    EXPECT_EQ(countOf(err, "svrmon: " + said + "\n"), 1u) << err;
    EXPECT_EQ(countOf(readFile(agent.dir() / "trace.log"), "ERROR: " + said), 1u);
}

// A svrmon that ends at start (here without its product home) leaves its
// four tables showing so in the status table (status 1, error 33), and a
// table whose group svrmon does not register (a misspelt ag) shows error
// 34 while the others are served, whether or not anyone samples them.
TEST(SvrmonStatusE2ETest, TablesNoClientServesShowWhyInTheStatusTable) {
    struct Case {
        const char* name;
        bool withHome;
        std::vector<std::pair<std::string, std::string>> expected;  // group, "type status error"
    } cases[] = {
        {"svrmon ends at start", false,
         {{"Comp_Detail", "8 1 33"}, {"Task_Detail", "8 1 33"}, {"Siebel_Server", "8 1 33"},
          {"Comp_Name", "8 1 33"}, {"Comp_Detial", "8 1 33"}}},
        {"a group svrmon does not serve", true, {{"Comp_Detial", "8 1 34"}, {"Comp_Detail", "8 0 0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentProcess agent;
        prepare(agent);
        std::string text = config();
        text.insert(text.find("</metadata>"), table("Comp_Detial", "KZYCOMPX", kCompDetail));
        text.insert(text.find("</agent>"), custom("Comp_Detial", kCompDetail));
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", text));
        if (!c.withHome) agent.unsetEnv("QUILLANHOME");
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        for (const auto& e : c.expected) {
            std::string status;
            EXPECT_TRUE(waitFor([&] { return (status = objectStatus(agent, e.first)) == e.second; }))
                << e.first << ": " << status;
        }
        expectCleanExit(agent);
    }
}

}  // namespace
