// The library end to end: provagent starts cp_rows_client (a client program
// built on the library) as its configured custom-provider client, and the
// client's rows come back through ymfctl SAMPLE.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"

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

    Finished sample = agent.ctl({"--wait", "30", "SAMPLE", "KZYAGENT", "KZYLIB"});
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
    bool ended = false;
    for (int i = 0; i < 500 && !ended; i++, pauseMs(20)) ended = kill(client, 0) != 0;
    EXPECT_TRUE(ended);
    std::string err = agent.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

}  // namespace
