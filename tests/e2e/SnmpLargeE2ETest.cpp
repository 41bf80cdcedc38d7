// The SNMP query class end to end on what does not fit the smallest
// messages: the real provagent against net-snmp's snmpd (snmp_tables.py's
// kilobyteTable and wideTable, and an `extend` command's output), driven
// through ymfctl. A row whose answer is over 8 KB and a value of 8,200
// octets are collected whole; a table of 300 columns, whose GETNEXT does not
// fit one message, is asked in several and collected like any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/fixtures/snmp/NetSnmpFixture.h"

namespace {

using netsnmp::Daemon;

const char kCommunity[] = "e2e-c0mmunity";
const int kWideColumns = 300;

#define REQUIRE_SNMPD()                                                                  \
    if (!netsnmp::present("/usr/sbin/snmpd") || !netsnmp::present("/usr/bin/snmpwalk")) \
    GTEST_SKIP() << "net-snmp is missing (scripts/setup.sh installs it)"

std::string attr(const std::string& name, int type, int size) {
    return "  <attr name=\"" + name + "\" type=\"" + std::to_string(type) + "\" size=\"" + std::to_string(size) +
           "\"/>\n";
}

std::string metric(const std::string& name, const std::string& oid, bool text, int size) {
    return " <metric name=\"" + name + "\" metricName=\"" + name + "\" oid=\"" + oid + "\"" +
           (text ? " type=\"STRING_DATA\"" : "") + " visible=\"true\" size=\"" + std::to_string(size) + "\"/>\n";
}

// KZYSNKB: kilobyteTable's row of three 3,000-octet texts; KZYSNEXT: the
// output of the extend command "long" (nsExtendOutputFull), 8,200 octets;
// KZYSNWIDE: wideTable's 300 columns.
std::string config() {
    std::string c =
        "<agent>\n"
        "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
        " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
        "<metadata>\n" STATUS_TABLE_METADATA "\n";
    c += " <ag name=\"Kilobytes\" table=\"KZYSNKB\">\n" + attr("Timestamp", 1, 16) + attr("Index", 0, 4) +
         attr("A", 1, 3000) + attr("B", 1, 3000) + attr("C", 1, 3000) + " </ag>\n";
    c += " <ag name=\"Extend\" table=\"KZYSNEXT\">\n" + attr("Timestamp", 1, 16) + attr("Output", 1, 8200) + " </ag>\n";
    c += " <ag name=\"Wide\" table=\"KZYSNWIDE\">\n" + attr("Timestamp", 1, 16) + attr("Index", 0, 4);
    for (int k = 1; k <= kWideColumns; k++) c += attr("C" + std::to_string(k), 0, 4);
    c += " </ag>\n</metadata>\n";
    const std::string index =
        " <index indexType=\"INTEGER\"/>\n"
        " <metric name=\"Index\" metricName=\"Index\" index=\"0\" key=\"true\" visible=\"true\"/>\n";
    c += "<snmp app=\"KZYAGENT\" ag=\"Kilobytes\" name=\"kilobyteTable\">\n" + index;
    for (const char* column : {"A", "B", "C"})
        c += metric(column, "1.3.6.1.4.1.99999.6.1." + std::to_string(2 + (column[0] - 'A')), true, 3000);
    c += "</snmp>\n";
    c += "<snmp app=\"KZYAGENT\" ag=\"Extend\" name=\"extendOutput\" scalar=\"true\">\n" +
         metric("Output", "1.3.6.1.4.1.8072.1.3.2.3.1.2", true, 8200) + "</snmp>\n";
    c += "<snmp app=\"KZYAGENT\" ag=\"Wide\" name=\"wideTable\">\n" + index;
    for (int k = 1; k <= kWideColumns; k++)
        c += metric("C" + std::to_string(k), "1.3.6.1.4.1.99999.7.1." + std::to_string(k), false, 4);
    c += "</snmp>\n</agent>\n";
    return c;
}

class SnmpLargeE2ETest : public ::testing::Test {
protected:
    SnmpLargeE2ETest()
        : snmpd_("/usr/sbin/snmpd", std::string("agentAddress udp:127.0.0.1:$PORT\nrocommunity ") + kCommunity +
                                        " 127.0.0.1\ndontLogTCPWrappersConnects yes\n"
                                        "extend long /usr/bin/printf %8200s x\n"
                                        "pass_persist .1.3.6.1.4.1.99999 " FIXTURE_PYTHON " " SNMP_TABLES_PY "\n") {}
    void TearDown() override {
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }
    void startAgent() {
        ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
        agent_.setEnv("SNMP_HOST", "127.0.0.1");
        agent_.setEnv("SNMP_PORT", std::to_string(snmpd_.port()));
        agent_.setEnv("SNMP_COMMUNITY", kCommunity);
        agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", config()));
        agent_.setEnv("ZVW_TLG1", "ERROR >" + (agent_.dir() / "trace.log").string());
        ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    }
    std::vector<std::string> sample(const std::string& table) {
        Finished reply = agent_.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", table});
        EXPECT_EQ(reply.status, 0) << reply.out << reply.err;
        return replyRows(reply);
    }
    std::string trace() { return readFile(agent_.dir() / "trace.log"); }

    Daemon snmpd_;
    AgentProcess agent_;
};

// The row's answer to its one GETNEXT is over 9 KB, the extend output's
// alone over 8 KB: both are read whole, as snmpget reads them.
TEST_F(SnmpLargeE2ETest, AnswersOverEightKilobytesAreCollectedWhole) {
    REQUIRE_SNMPD();
    startAgent();
    EXPECT_EQ(sample("KZYSNKB"), (std::vector<std::string>{"1\t" + std::string(3000, 'a') + "\t" +
                                                           std::string(3000, 'b') + "\t" + std::string(3000, 'c')}));
    EXPECT_EQ(objectStatus(agent_, "Kilobytes"), "4 0 0");

    netsnmp::Result theirs = snmpd_.tool("snmpget", {"-v1", "-c", kCommunity, "-Oqv"}, snmpd_.port(),
                                         {"1.3.6.1.4.1.8072.1.3.2.3.1.2.4.108.111.110.103"});
    ASSERT_EQ(theirs.out, "\"" + std::string(8199, ' ') + "x\"\n");
    EXPECT_EQ(sample("KZYSNEXT"), std::vector<std::string>{std::string(8199, ' ') + "x"});
    EXPECT_EQ(objectStatus(agent_, "Extend"), "4 0 0");
    EXPECT_FALSE(contains(trace(), "could not be decoded")) << trace();
}

// 300 columns do not fit one GETNEXT: each step of the walk asks them in as
// many requests as they need, and the rows are those of a narrow table.
TEST_F(SnmpLargeE2ETest, ATableOf300ColumnsIsCollected) {
    REQUIRE_SNMPD();
    startAgent();
    std::vector<std::string> expected;
    for (int row = 1; row <= 2; row++) {
        std::string text = std::to_string(row);
        for (int k = 1; k <= kWideColumns; k++) text += "\t" + std::to_string(k * 10 + row);
        expected.push_back(text);
    }
    EXPECT_EQ(sample("KZYSNWIDE"), expected);
    EXPECT_EQ(objectStatus(agent_, "Wide"), "4 0 0");
    EXPECT_FALSE(contains(trace(), "Request not sent")) << trace();
}

}  // namespace
