// Rollups in a running agent: a rollup over the table of a custom-provider
// client (cp_testclient), a rollup of that rollup, one whose source group
// does not exist and one that reads itself, seen through ymfctl SAMPLE and
// the status table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"

namespace {

// Runs an agent whose configuration chains rollups onto a scripted client's table and checks the
// statistics each one yields. The fixture writes the client script, its launcher and the agent's
// XML, starts the agent and waits for the client's group to register before a test samples
// anything. Data goes from the client's four rows into Vals, from its Count column into
// Vals_Rollup, and from that table's Total into Rollup_Of_Rollup. Two more rollups cannot be
// computed, one for want of its source and one because it reads itself. The tests read results
// through SAMPLE replies, the status table and the trace file.
const char kStatisticsColumns[] =
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Minimum\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Maximum\" type=\"0\" size=\"4\"/><attr name=\"Average\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Total\" type=\"0\" size=\"4\"/><attr name=\"Standard_Deviation\" type=\"0\" size=\"4\"/>";

// Builds the rollup element that fills group from one column of the source group. The arguments go
// into the XML unescaped, so they must be plain names.
std::string rollup(const std::string& group, const std::string& source, const std::string& column) {
    std::string text = "<rollup app=\"KZYAGENT\" ag=\"" + group + "\" rollupAg=\"" + source + "\" rollupAttr=\"" +
                       column + "\">";
    // These names must match the attributes in kStatisticsColumns, as each is used for both name
    // and metricName. Timestamp is declared there too but gets no metric here.
    for (const char* statistic : {"Minimum", "Maximum", "Average", "Total", "Standard_Deviation"})
        text += std::string("<metric name=\"") + statistic + "\" metricName=\"" + statistic + "\" visible=\"true\"/>";
    return text + "</rollup>\n";
}

// gtest makes a new fixture for each test, so each test has its own agent process and its own
// client.
class RollupE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        // The client serves Vals: four rows whose Count is 1, 2, 3 and 4.
        std::string script = agent_.write("client1.script", "register Vals\nrow Vals a|1\nrow Vals b|2\n"
                                                            "row Vals c|3\nrow Vals d|4\n");
        // The executable is a small shell script because the configuration names only a program,
        // while the client needs arguments. With exec the client replaces the shell instead of
        // running as its child.
        std::string program = agent_.write(
            "client1", "#!/bin/sh\nexec " + wrappedCommand(CP_TESTCLIENT) + " --script " + script + "\n");
        // The file is written as plain text, and without the execute bits it could not be started
        // as a program.
        chmod(program.c_str(), 0755);
        std::string metadata = "<metadata>" STATUS_TABLE_METADATA
                               "<ag name=\"Vals\" table=\"KZYVALS\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
                               "<attr name=\"Name\" type=\"1\" size=\"8\"/><attr name=\"Count\" type=\"0\" size=\"4\"/>"
                               "</ag>";
        // Each entry is "group:table". The rollup elements and the status table use the group
        // name, SAMPLE the table name: "Vals_Rollup:KZYROLL" is configured as Vals_Rollup and
        // sampled as KZYROLL.
        for (const char* table : {"Vals_Rollup:KZYROLL", "Rollup_Of_Rollup:KZYROLL2", "Missing_Rollup:KZYMISS",
                                  "Loop_Rollup:KZYLOOP"}) {
            std::vector<std::string> names = split(table, ':');
            metadata += "<ag name=\"" + names[0] + "\" table=\"" + names[1] + "\">" + kStatisticsColumns + "</ag>";
        }
        metadata += "</metadata>\n";
        // The rollups come before the group they read: it is looked up at their first sample.
        agent_.setEnv("AGENT_REF_FILE",
                      agent_.write("agent.xml",
                                   "<agent><appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" "
                                   "version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n" +
                                       metadata + rollup("Vals_Rollup", "Vals", "Count") +
                                       rollup("Rollup_Of_Rollup", "Vals_Rollup", "Total") +
                                       rollup("Missing_Rollup", "No_Such_Group", "Count") +
                                       rollup("Loop_Rollup", "Loop_Rollup", "Total") +
                                       "<custom_provider_client_list><custom_provider_client name=\"client1\">"
                                       "<executable value=\"client1\"/></custom_provider_client>"
                                       "</custom_provider_client_list>\n"
                                       "<custom app=\"KZYAGENT\" ag=\"Vals\" client_name=\"client1\" data_format=\"UTF-8\">"
                                       "<metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" key=\"true\" "
                                       "visible=\"true\" size=\"8\"/>"
                                       "<metric name=\"Count\" metricName=\"Count\" visible=\"true\"/></custom>\n"
                                       "</agent>\n"));
        // trace() reads this file, and both the wait below and the check for the loop message
        // depend on it. The environment has to be complete before start(), since a process gets it
        // when it is launched.
        agent_.setEnv("ZVW_TLG1", "ERROR 0x01 >" + (agent_.dir() / "trace.log").string());
        ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
        // The client registers on its own time: wait until the agent has its group.
        waitFor([&] { return contains(trace(), "registered ag="); });
    }
    void TearDown() override {
        ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
        // The error output is read only after the exit, so that reports a sanitizer prints at
        // shutdown are included.
        EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }
    // The rows come back without ORIGINNODE and Timestamp, which the raw reply does have, so
    // expected rows start at the first column after them.
    std::vector<std::string> sample(const std::string& table) {
        Finished reply = agent_.ctl({"--wait", "30", "SAMPLE", "KZYAGENT", table});
        EXPECT_EQ(reply.status, 0) << reply.out << reply.err;
        return replyRows(reply);
    }
    std::string trace() const { return readFile(agent_.dir() / "trace.log"); }

    AgentProcess agent_;
};

TEST_F(RollupE2ETest, StatisticsOfAClientsTableAndOfARollup) {
    EXPECT_EQ(lines(agent_.ctl({"SAMPLE", "KZYAGENT", "KZYROLL"}).out)[0],
              "ORIGINNODE\tTimestamp\tMinimum\tMaximum\tAverage\tTotal\tStandard_Deviation");
    // Counts 1, 2, 3 and 4 total 10. The columns are integers, so the average 2.5 shows as 2 and
    // the deviation, a little over 1, as 1.
    EXPECT_EQ(sample("KZYROLL"), std::vector<std::string>{"1\t4\t2\t10\t1"});
    // The source is the single Total value 10, so minimum, maximum, average and total are all 10
    // and the deviation is 0.
    EXPECT_EQ(sample("KZYROLL2"), std::vector<std::string>{"10\t10\t10\t10\t0"});
    EXPECT_EQ(objectStatus(agent_, "Vals_Rollup"), "9 0 0");
    EXPECT_EQ(objectStatus(agent_, "Rollup_Of_Rollup"), "9 0 0");
    // The object name is the source group and column.
    bool named = false;
    // The row may stand anywhere in the status table, so one match among all rows is enough.
    for (const std::string& row : sample("KZYPOBJST")) named = named || row == "Vals_Rollup\tVals:Count\t9\t0\t0";
    EXPECT_TRUE(named);
}

TEST_F(RollupE2ETest, AMissingSourceGroupAndARollupOfItselfStopForGood) {
    // The status table is collected once per cache time: sample both first.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(sample("KZYMISS"), std::vector<std::string>{});
        EXPECT_EQ(sample("KZYLOOP"), std::vector<std::string>{});
    }
    // Both failures give the same status values, so only the trace message below tells the loop
    // from the missing group.
    EXPECT_EQ(objectStatus(agent_, "Missing_Rollup"), "9 1 21");
    EXPECT_EQ(objectStatus(agent_, "Loop_Rollup"), "9 1 21");
    EXPECT_TRUE(contains(trace(), "Rollup Loop_Rollup reaches itself through Loop_Rollup: not rolled up")) << trace();
    // The agent goes on serving the other rollups.
    EXPECT_EQ(sample("KZYROLL"), std::vector<std::string>{"1\t4\t2\t10\t1"});
}

}  // namespace
