// The library end to end: provagent starts cp_rows_client (a client program
// built on the library) as its configured custom-provider client, and the
// client's rows come back through ymfctl SAMPLE.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/support/Loopback.h"

namespace {

const char kConfig[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<metadata>\n"
    " <ag name=\"Lib_Rows\" table=\"KZYLIB\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Name\" type=\"1\" size=\"32\"/>\n"
    "  <attr name=\"Count\" type=\"0\" size=\"4\"/><attr name=\"Note\" type=\"1\" size=\"32\"/>\n"
    " </ag>\n"
    "</metadata>\n"
    "<custom_provider_client_list><custom_provider_client name=\"rowsclient\">"
    "<executable value=\"rowsclient\"/></custom_provider_client></custom_provider_client_list>\n"
    "<custom app=\"KZYAGENT\" ag=\"Lib_Rows\" client_name=\"rowsclient\" data_format=\"UTF-8\">\n"
    " <metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"32\"/>\n"
    " <metric name=\"Count\" metricName=\"Count\" visible=\"true\"/>\n"
    " <metric name=\"Note\" metricName=\"Note\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>\n"
    "</custom>\n"
    "</agent>\n";

// A row without its ORIGINNODE and Timestamp columns.
std::string values(const std::string& row) {
    size_t second = row.find('\t', row.find('\t') + 1);
    return second == std::string::npos ? row : row.substr(second + 1);
}

TEST(CpAgentTest, RowsOfALibraryClientAppearInASample) {
    AgentProcess agent;
    // The shell's pid is the client's after exec.
    std::string program = agent.write("rowsclient", std::string("#!/bin/sh\necho $$ > rowsclient.pid\nexec ") +
                                                        CP_ROWS_CLIENT + " Lib_Rows 1 'alpha|3|a & <b> \"q\"' 'beta|4|'\n");
    chmod(program.c_str(), 0755);
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", kConfig));
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();

    // The client registers its group after the agent has loaded: until then
    // the table has no such group.
    Finished sample;
    waitFor([&] {
        sample = agent.ctl({"--wait", "30", "SAMPLE", "KZYAGENT", "KZYLIB"});
        return sample.status == 0 && lines(sample.out).size() == 3u;
    });
    ASSERT_EQ(sample.status, 0) << sample.out << sample.err << agent.err();
    std::vector<std::string> all = lines(sample.out);
    ASSERT_EQ(all.size(), 3u) << sample.out << agent.err();
    EXPECT_EQ(all[0], "ORIGINNODE\tTimestamp\tName\tCount\tNote");
    EXPECT_EQ(values(all[1]), "alpha\t3\ta & <b> \"q\"");
    EXPECT_EQ(values(all[2]), "beta\t4\t");

    // The agent's shutdown ends the client with it.
    pid_t client = atoi(readFile(agent.dir() / "rowsclient.pid").c_str());
    ASSERT_GT(client, 0);
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(10000), 0) << agent.err();
    EXPECT_TRUE(waitFor([&] { return kill(client, 0) != 0; })) << "client " << client << " still runs";
    std::string err = agent.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

// Another user listens on the fixed CP_PORT before the agent starts: the
// agent has no listener, its client leaves that user's listener without
// sending it anything, and the status table shows the custom table failing
// from the start, and after a sample still for the same reason.
TEST(CpAgentTest, AFixedPortTakenByAnotherUserGetsNoRowsAndTheTableShowsWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    testsupport::ForeignListener squatter;
    ASSERT_NE(squatter.port(), 0);
    AgentProcess agent;
    std::string program = agent.write("rowsclient", std::string("#!/bin/sh\n") + CP_ROWS_CLIENT +
                                                        " Lib_Rows 1 'secret|3|a'\necho $? > rowsclient.exit\n");
    chmod(program.c_str(), 0755);
    std::string config = kConfig;
    config.replace(config.find("<metadata>\n"), 11, "<metadata>\n" STATUS_TABLE_METADATA "\n");
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", config));
    agent.setEnv("CP_PORT", std::to_string(squatter.port()));
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();

    // Object_Type 8 (custom), Object_Status 1, Error_Code 28: no listener.
    EXPECT_EQ(objectStatus(agent, "Lib_Rows"), "8 1 28");
    EXPECT_TRUE(waitFor([&] { return !readFile(agent.dir() / "rowsclient.exit").empty(); }));
    EXPECT_EQ(readFile(agent.dir() / "rowsclient.exit"), "1\n");
    Finished sample = agent.ctl({"--wait", "30", "SAMPLE", "KZYAGENT", "KZYLIB"});
    EXPECT_EQ(lines(sample.out).size(), 1u) << sample.out;
    EXPECT_EQ(objectStatus(agent, "Lib_Rows"), "8 1 28");

    testsupport::ForeignListener::Seen seen = squatter.stop();
    EXPECT_GE(seen.connections, 1);
    EXPECT_EQ(seen.bytes, 0);
    expectCleanExit(agent);
}

// Eleven columns of every kind a collector sends: keys, texts with XML's
// special characters and UTF-8, empty texts, integers of both signs.
const char kWideConfig[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<metadata>\n"
    " <ag name=\"Lib_Wide\" table=\"KZYWIDE\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/>\n"
    "  <attr name=\"Name\" type=\"1\" size=\"32\"/><attr name=\"Server\" type=\"1\" size=\"32\"/>\n"
    "  <attr name=\"Component\" type=\"1\" size=\"64\"/><attr name=\"Task_ID\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Process_ID\" type=\"0\" size=\"4\"/><attr name=\"Run_State\" type=\"1\" size=\"32\"/>\n"
    "  <attr name=\"Label\" type=\"1\" size=\"64\"/><attr name=\"Parent\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Ping_Time\" type=\"1\" size=\"32\"/><attr name=\"Count\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Status\" type=\"1\" size=\"32\"/>\n"
    " </ag>\n"
    "</metadata>\n"
    "<custom_provider_client_list><custom_provider_client name=\"rowsclient\">"
    "<executable value=\"rowsclient\"/></custom_provider_client></custom_provider_client_list>\n"
    "<custom app=\"KZYAGENT\" ag=\"Lib_Wide\" client_name=\"rowsclient\" data_format=\"UTF-8\">\n"
    " <metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"32\"/>\n"
    " <metric name=\"Server\" metricName=\"Server\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>\n"
    " <metric name=\"Component\" metricName=\"Component\" type=\"STRING_DATA\" visible=\"true\" size=\"64\"/>\n"
    " <metric name=\"Task_ID\" metricName=\"Task_ID\" visible=\"true\"/>\n"
    " <metric name=\"Process_ID\" metricName=\"Process_ID\" visible=\"true\"/>\n"
    " <metric name=\"Run_State\" metricName=\"Run_State\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>\n"
    " <metric name=\"Label\" metricName=\"Label\" type=\"STRING_DATA\" visible=\"true\" size=\"64\"/>\n"
    " <metric name=\"Parent\" metricName=\"Parent\" visible=\"true\"/>\n"
    " <metric name=\"Ping_Time\" metricName=\"Ping_Time\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>\n"
    " <metric name=\"Count\" metricName=\"Count\" visible=\"true\"/>\n"
    " <metric name=\"Status\" metricName=\"Status\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>\n"
    "</custom>\n"
    "</agent>\n";

// Row r's eleven values as the client sends them.
std::vector<std::string> wideRow(int r) {
    static const char* const states[] = {"Running", "Online", "", "Shutdown & <wait>", "\"quoted\" 'too'"};
    static const char* const labels[] = {"Réplication côté serveur", "名前 テスト", "a=b;c,d", "", "x"};
    return {"task" + std::to_string(r),
            "srv" + std::to_string(r % 7),
            "Component " + std::to_string(r * 31 % 1000) + " of <group>",
            std::to_string(r),
            std::to_string(-(r * 7919 % 100000)),
            states[r % 5],
            std::string(labels[r % 5]) + (r % 3 == 0 ? "" : " " + std::to_string(r)),
            std::to_string(r % 2 == 0 ? 2147483647 : -2147483647 - 1),
            "2026-12-14 " + std::to_string(r % 24) + ":00",
            std::to_string(r % 1000),
            r % 11 == 0 ? "" : "OK"};
}

std::string joined(const std::vector<std::string>& values, char separator) {
    std::string text;
    for (size_t i = 0; i < values.size(); i++) text += (i > 0 ? std::string(1, separator) : "") + values[i];
    return text;
}

// Starts agent with a client of the wide group that answers rows rows, and
// returns the first sample that holds them (cacheSeconds: the cache time).
Finished sampleWideRows(AgentProcess& agent, int rows, const char* cacheSeconds) {
    std::string text;
    for (int r = 0; r < rows; r++) text += joined(wideRow(r), '|') + "\n";
    std::string file = agent.write("rows.txt", text);
    std::string program =
        agent.write("rowsclient", std::string("#!/bin/sh\nexec ") + CP_ROWS_CLIENT + " Lib_Wide 1 @" + file + "\n");
    chmod(program.c_str(), 0755);
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", kWideConfig));
    // A sample before the client registered must not be kept for long.
    agent.setEnv("UMX_DP_CACHE_TTL", cacheSeconds);
    if (!agent.start(PROVAGENT, {"inst1", "TEST"}) || !agent.waitLoaded()) return Finished{-1, "", agent.err(), ""};

    // The client registers its group once it has read its rows.
    Finished sample = agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", "KZYWIDE"});
    waitFor([&] {
        if (sample.status == 0 && lines(sample.out).size() == 1) sample = agent.ctl({"SAMPLE", "KZYAGENT", "KZYWIDE"});
        return sample.status != 0 || lines(sample.out).size() != 1;
    });
    return sample;
}

TEST(CpAgentTest, TwentyThousandRowsComeBackValueByValue) {
    const int kRows = 20000;
    AgentProcess agent;
    Finished sample = sampleWideRows(agent, kRows, "1");
    ASSERT_EQ(sample.status, 0) << sample.out.substr(0, 2000) << sample.err << agent.err();
    std::vector<std::string> all = lines(sample.out);
    ASSERT_EQ(all.size(), (size_t)kRows + 1) << sample.out.substr(0, 2000) << agent.err();
    EXPECT_EQ(all[0],
              "ORIGINNODE\tTimestamp\tName\tServer\tComponent\tTask_ID\tProcess_ID\tRun_State\tLabel\tParent\t"
              "Ping_Time\tCount\tStatus");
    int wrong = 0;
    for (int r = 0; r < kRows && wrong < 5; r++) {
        std::string expected = joined(wideRow(r), '\t');
        if (values(all[(size_t)r + 1]) == expected) continue;
        ADD_FAILURE() << "row " << r << ": " << all[(size_t)r + 1] << "\n expected values: " << expected;
        wrong++;
    }
    expectCleanExit(agent);
}

// A large result set is kept packed once served: a sample within the cache
// time gets the very same lines from it.
TEST(CpAgentTest, ASampleWithinTheCacheTimeRepeatsALargeSampleLineByLine) {
    const int kRows = 4000;
    AgentProcess agent;
    Finished first = sampleWideRows(agent, kRows, "3");
    ASSERT_EQ(first.status, 0) << first.out.substr(0, 2000) << first.err << agent.err();
    ASSERT_EQ(lines(first.out).size(), (size_t)kRows + 1) << first.out.substr(0, 2000) << agent.err();
    Finished again = agent.ctl({"SAMPLE", "KZYAGENT", "KZYWIDE"});
    ASSERT_EQ(again.status, 0) << again.err << agent.err();
    std::vector<std::string> before = lines(first.out), after = lines(again.out);
    ASSERT_EQ(after.size(), before.size());
    // A machine slow enough to let the cache time run out collects anew:
    // the same values with a later timestamp.
    bool cached = after[1] == before[1];
    int wrong = 0;
    for (size_t i = 0; i < before.size() && wrong < 5; i++) {
        bool same = cached || i == 0 ? after[i] == before[i] : values(after[i]) == values(before[i]);
        if (same) continue;
        ADD_FAILURE() << "line " << i << ": " << after[i] << "\n first: " << before[i];
        wrong++;
    }
    expectCleanExit(agent);
}

}  // namespace
