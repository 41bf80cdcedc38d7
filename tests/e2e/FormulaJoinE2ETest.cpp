// Formulas and joins in a running agent: derived columns of a configured
// query class and a join of two query classes through ymfctl SAMPLE over
// two collections, the join's status, and the fatal formula syntax error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"

namespace {

// Runs an agent on two classes of fixed rows, three formulas and two joins, and checks the reply
// rows and the status rows; two further tests check that a formula that does not parse ends
// start-up. The fixture starts the agent with a clock offset kept in a file, so nextCollection()
// can make cached rows expire without waiting. Samples taken between two calls of it see the same
// collection, and the Total column, which sums a row's history, shows whether a collection was
// counted once.
const char kAppl[] =
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" service=\"kzyagent\" "
    "internalAgentVersion=\"6\"/>";

// Disk_Sites declares the columns of Hosts first and then the visible ones of Disks, so Host
// appears once. Loop is declared too, so that TLOOP can be sampled although its join is refused.
const char kMetadata[] =
    "<metadata>"
    "<ag name=\"Disks\" table=\"TDISKS\">"
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Disk\" type=\"1\" size=\"8\"/>"
    "<attr name=\"Used\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Size\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Pct\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Total\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Label\" type=\"2\" size=\"24\"/>"
    "</ag>"
    "<ag name=\"Hosts\" table=\"THOSTS\">"
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Host\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Site\" type=\"1\" size=\"8\"/>"
    "</ag>"
    "<ag name=\"Disk_Sites\" table=\"TSITES\">"
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Host\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Site\" type=\"1\" size=\"8\"/>"
    "<attr name=\"Disk\" type=\"1\" size=\"8\"/>"
    "<attr name=\"Used\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Size\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Pct\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Total\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Label\" type=\"2\" size=\"24\"/>"
    "</ag>"
    "<ag name=\"Loop\" table=\"TLOOP\">"
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Host\" type=\"1\" size=\"16\"/>"
    "</ag>"
    STATUS_TABLE_METADATA
    "</metadata>";

// Disks: the host is a hidden key; Pct, Total (the sum of the row's last
// samples) and Label are formulas.
const char kClasses[] =
    "<test_rows group=\"Disks\">"
    "<metric name=\"Host\" metricName=\"Host\" type=\"STRING_DATA\" key=\"true\" size=\"16\"/>"
    "<metric name=\"Disk\" metricName=\"Disk\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"8\"/>"
    "<metric name=\"Used\" metricName=\"Used\" visible=\"true\"/>"
    "<metric name=\"Size\" metricName=\"Size\" visible=\"true\"/>"
    "<metric name=\"Pct\" metricName=\"Pct\" visible=\"true\" formula=\"Used % Size\"/>"
    "<metric name=\"Total\" metricName=\"Total\" visible=\"true\" formula=\"sum(last(Used, 10))\"/>"
    "<metric name=\"Label\" metricName=\"Label\" type=\"STRING_DATA\" visible=\"true\" size=\"24\" "
    "formula=\"Disk + &quot;@&quot; + Host\"/>"
    "<row Host=\"h1\" Disk=\"sda\" Used=\"30\" Size=\"120\"/>"
    "<row Host=\"h1\" Disk=\"sdb\" Used=\"1\" Size=\"3\"/>"
    "<row Host=\"h2\" Disk=\"sdc\" Used=\"2\" Size=\"3\"/>"
    "</test_rows>"
    "<test_rows group=\"Hosts\">"
    "<metric name=\"Host\" metricName=\"Host\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"16\"/>"
    "<metric name=\"Site\" metricName=\"Site\" type=\"STRING_DATA\" visible=\"true\" size=\"8\"/>"
    "<row Host=\"h1\" Site=\"north\"/>"
    "<row Host=\"h2\" Site=\"south\"/>"
    "<row Host=\"h3\" Site=\"east\"/>"
    "</test_rows>"
    "<join app=\"KZYAGENT\" ag=\"Disk_Sites\" class1=\"Hosts\" class1Attr=\"Host\" class2=\"Disks\" "
    "class2Attr=\"Host\"/>"
    "<join app=\"KZYAGENT\" ag=\"Loop\" class1=\"Loop\" class1Attr=\"Host\" class2=\"Hosts\" class2Attr=\"Host\"/>";

class FormulaJoinAgent : public ::testing::Test {
protected:
    void SetUp() override {
        // The file is written before the launch, so an offset of 0 is in place when the agent
        // starts.
        clockFile_ = agent_.write("clock", "0");
        agent_.setEnv("E2E_CLOCK_AHEAD_FILE", clockFile_);
        agent_.setEnv("AGENT_REF_FILE",
                      agent_.write("agent.xml", std::string("<agent>") + kAppl + kMetadata + kClasses + "</agent>"));
        ASSERT_TRUE(agent_.start(PROVAGENT_TEST, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    }
    void TearDown() override {
        // Ending on SIGTERM with status 0 is part of what the fixture checks; if the signal cannot
        // be sent, the wait is skipped.
        ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
        EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    }

    std::vector<std::string> sample(const char* table) {
        Finished reply = agent_.ctl({"SAMPLE", "KZYAGENT", table});
        EXPECT_EQ(reply.status, 0) << reply.out << reply.err;
        return replyRows(reply);
    }
    // Moves the agent's clock past every cache time.
    void nextCollection() {
        // The file holds the total offset, not the step: a first call writes 60, a second 120.
        ahead_ += 60;
        agent_.write("clock", std::to_string(ahead_));
    }

    AgentProcess agent_;
    std::string clockFile_;
    long ahead_ = 0;
};

TEST_F(FormulaJoinAgent, FormulaColumnsAndTheJoinOverTwoCollections) {
    // sample() returns rows without the header, ORIGINNODE and Timestamp, so the column order is
    // checked on the raw reply.
    EXPECT_EQ(lines(agent_.ctl({"SAMPLE", "KZYAGENT", "TSITES"}).out)[0],
              "ORIGINNODE\tTimestamp\tHost\tSite\tDisk\tUsed\tSize\tPct\tTotal\tLabel");
    // Between two columns % is a rounded percentage, not a remainder: 30 of 120 is 25, 1 of 3 is
    // 33, 2 of 3 is 67. Total equals Used, as the history holds one value so far. Label ends in
    // Host although that column is hidden in this table.
    EXPECT_EQ(sample("TDISKS"), (std::vector<std::string>{"sda\t30\t120\t25\t30\tsda@h1",
                                                          "sdb\t1\t3\t33\t1\tsdb@h1",
                                                          "sdc\t2\t3\t67\t2\tsdc@h2"}));
    // h3 has no disk: an inner join.
    EXPECT_EQ(sample("TSITES"), (std::vector<std::string>{"h1\tnorth\tsda\t30\t120\t25\t30\tsda@h1",
                                                          "h1\tnorth\tsdb\t1\t3\t33\t1\tsdb@h1",
                                                          "h2\tsouth\tsdc\t2\t3\t67\t2\tsdc@h2"}));

    // The next collection: each table's rows keep their own history.
    nextCollection();
    // The second value joins the first in sum(last(Used, 10)): 30 + 30 = 60, 1 + 1 = 2, 2 + 2 = 4.
    // Had each earlier sample added a value, rather than each collection, Total would be above 60.
    EXPECT_EQ(sample("TSITES"), (std::vector<std::string>{"h1\tnorth\tsda\t30\t120\t25\t60\tsda@h1",
                                                          "h1\tnorth\tsdb\t1\t3\t33\t2\tsdb@h1",
                                                          "h2\tsouth\tsdc\t2\t3\t67\t4\tsdc@h2"}));
    // 60 rather than 90 shows that the join's sample just before added no extra value to these
    // rows.
    EXPECT_EQ(sample("TDISKS"), (std::vector<std::string>{"sda\t30\t120\t25\t60\tsda@h1",
                                                          "sdb\t1\t3\t33\t2\tsdb@h1",
                                                          "sdc\t2\t3\t67\t4\tsdc@h2"}));

    // A join that names itself is refused and stopped, without recursing.
    EXPECT_EQ(sample("TLOOP"), std::vector<std::string>{});
    // The status is read last, once both joins have been sampled. The row of the working join ends
    // in 0 and 0, that of the refused one in 1 and 14.
    std::vector<std::string> status = sample("KZYPOBJST");
    EXPECT_TRUE(std::find(status.begin(), status.end(),
                          "Disk_Sites\tJoined Queries: Hosts and Disks\t6\t0\t0") != status.end())
        << ::testing::PrintToString(status);
    EXPECT_TRUE(std::find(status.begin(), status.end(), "Loop\tJoined Queries: Loop and Hosts\t6\t1\t14") !=
                status.end())
        << ::testing::PrintToString(status);
}

// The fixture is not used here: its SetUp demands an agent that loads, while this one has to exit.
TEST(FormulaSyntaxErrorAgent, EndsStartUpWithTheMarkerWhenErrorsAreTraced) {
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE",
                 agent.write("agent.xml", std::string("<agent>") + kAppl +
                                              "<test_rows group=\"Bad\"><metric name=\"Sum\" formula=\"a +\"/>"
                                              "</test_rows></agent>"));
    ASSERT_TRUE(agent.start(PROVAGENT_TEST, {"inst1", "TEST"}));
    // An exit status keeps only the low 8 bits, so the -1 of the fatal error arrives as 255.
    EXPECT_EQ(agent.waitExit(kGenerousMs), 255);
    EXPECT_TRUE(contains(agent.err(), "Error found: parse error\n")) << agent.err();
    // The caret stands at the fourth position, just past the three characters of the formula,
    // where an operand is missing.
    EXPECT_TRUE(contains(agent.err(), "Error parsing expression:\na +\n   ^\n")) << agent.err();
    EXPECT_TRUE(contains(agent.err(), "Fatal Error (-1) Detected. Exiting\n")) << agent.err();
}

// Whatever the trace classes, and wherever the trace goes: the agent does
// not start, and the terminal and the trace say which formula of which
// column in which file and line does not parse, and where it stops.
TEST(FormulaSyntaxErrorAgent, EndsStartUpAndSaysWhereWhateverTheTraceClasses) {
    for (std::string classes : {"NONE", "NONE >trace.log", "ERROR >trace.log"}) {
        SCOPED_TRACE(classes);
        AgentProcess agent;
        std::string trace = (agent.dir() / "trace.log").string();
        // Everything after the redirection sign becomes the full path of this round's trace file,
        // while plain NONE stays as it is. classes is a copy of the list entry, so it may be
        // changed.
        if (contains(classes, ">")) classes.replace(classes.find('>') + 1, std::string::npos, trace);
        agent.setEnv("ZVW_TLG1", classes);
        std::string path = agent.write("agent.xml", std::string("<agent>\n") + kAppl +
                                                        "\n<test_rows group=\"Bad\">\n"
                                                        "<metric name=\"Sum\" metricName=\"Sum\" formula=\"a +\"/>\n"
                                                        "</test_rows>\n</agent>\n");
        agent.setEnv("AGENT_REF_FILE", path);
        ASSERT_TRUE(agent.start(PROVAGENT_TEST, {"inst1", "TEST"}));
        EXPECT_EQ(agent.waitExit(kGenerousMs), 255);
        EXPECT_TRUE(contains(agent.err(), "Fatal Error (-1) Detected. Exiting\nThe formula of column Sum does not parse (" +
                                              path + ", line 4, character 4: parse error):\na +\n   ^\n"))
            << agent.err();
        std::string traced = contains(classes, ">") ? readFile(trace) : agent.err();
        // The text has to be in the trace even under the class NONE, so this message must not
        // depend on the ERROR class being switched on.
        EXPECT_TRUE(contains(traced, "Error parsing expression:\na +\n   ^\nin the formula of column Sum (" + path +
                                         ", line 4, character 4: parse error)"))
            << traced;
    }
}

}  // namespace
