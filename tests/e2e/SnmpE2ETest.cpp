// The SNMP query class end to end: the real provagent against net-snmp's
// snmpd (a black-box peer on a free loopback port, with test tables served
// by snmp_tables.py), driven through ymfctl: scalars, ifTable against
// snmpwalk, string and IP-address indexes with every value type, a rate, an
// agent that goes away and comes back, a wrong community, two tables
// sampled at once, and no host at all; and against pysnmp, a strict peer:
// its command responder, and an agent whose table never ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/fixtures/snmp/NetSnmpFixture.h"
#include "tests/fixtures/snmp/PysnmpPeer.h"
#include "tests/fixtures/snmp/SnmpwalkRows.h"

namespace {

using netsnmp::Daemon;

// Shared by the daemon's configuration, the agent's SNMP_COMMUNITY, the snmpwalk calls and the
// pysnmp peers, so one change reaches them all. It goes unquoted into a line of snmpd's
// configuration and must therefore hold no blank.
const char kCommunity[] = "e2e-c0mmunity";

std::string snmpdConfig() {
    // The port stays the text $PORT because this string is built in the fixture's constructor,
    // before start() is called with or without a port.
    return std::string("agentAddress udp:127.0.0.1:$PORT\n"
                       "rocommunity ") +
           kCommunity +
           " 127.0.0.1\n"
           "dontLogTCPWrappersConnects yes\n"
           "sysdescr siebel host e2e\n"
           "sysname e2e-node\n"
           "pass_persist .1.3.6.1.4.1.99999 " FIXTURE_PYTHON " " SNMP_TABLES_PY "\n";
}

// Pairs each group's metadata (ag) with an snmp block that names the same group, and each
// attribute with the metric of its name. Timestamp has no metric, and the rows the tests compare
// do not hold it. A metric with an oid is read from that column; one with index="N" comes from
// part N of the row's own index, counted from 0. Tests sample by table name (KZYSNIF) but ask for
// the status by group name (Interfaces), and the fields of their expected rows follow the
// attribute order here.
const char kConfig[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<metadata>\n" STATUS_TABLE_METADATA "\n"
    " <ag name=\"System\" table=\"KZYSNSYS\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Descr\" type=\"1\" size=\"32\"/>\n"
    "  <attr name=\"UpTime\" type=\"0\" size=\"4\"/><attr name=\"Name\" type=\"1\" size=\"32\"/>\n"
    " </ag>\n"
    " <ag name=\"Interfaces\" table=\"KZYSNIF\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Index\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Descr\" type=\"1\" size=\"64\"/><attr name=\"Type\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Mtu\" type=\"0\" size=\"4\"/><attr name=\"Speed\" type=\"0\" size=\"4\"/>\n"
    " </ag>\n"
    " <ag name=\"Strings\" table=\"KZYSNSTR\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Key\" type=\"1\" size=\"16\"/>\n"
    "  <attr name=\"Number\" type=\"0\" size=\"4\"/><attr name=\"Name\" type=\"1\" size=\"16\"/>\n"
    "  <attr name=\"Counter\" type=\"0\" size=\"4\"/><attr name=\"Gauge\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Ticks\" type=\"0\" size=\"4\"/><attr name=\"Big\" type=\"0\" size=\"8\"/>\n"
    "  <attr name=\"Nul\" type=\"1\" size=\"16\"/>\n"
    " </ag>\n"
    " <ag name=\"Addresses\" table=\"KZYSNIP\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Address\" type=\"1\" size=\"16\"/>\n"
    "  <attr name=\"Mask\" type=\"1\" size=\"16\"/><attr name=\"Name\" type=\"1\" size=\"16\"/>\n"
    "  <attr name=\"PerSecond\" type=\"0\" size=\"4\"/>\n"
    " </ag>\n"
    " <ag name=\"Macs\" table=\"KZYSNMAC\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Mac\" type=\"1\" size=\"24\"/>\n"
    "  <attr name=\"Name\" type=\"1\" size=\"16\"/><attr name=\"Address\" type=\"1\" size=\"24\"/>\n"
    " </ag>\n"
    " <ag name=\"Groups\" table=\"KZYSNGRP\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Model\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"SecurityName\" type=\"1\" size=\"32\"/><attr name=\"Group\" type=\"1\" size=\"32\"/>\n"
    " </ag>\n"
    " <ag name=\"Long\" table=\"KZYSNLONG\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Key\" type=\"1\" size=\"256\"/>\n"
    "  <attr name=\"Name\" type=\"1\" size=\"16\"/>\n"
    " </ag>\n"
    "</metadata>\n"
    "<snmp app=\"KZYAGENT\" ag=\"System\" name=\"system\" scalar=\"true\">\n"
    " <metric name=\"Descr\" metricName=\"Descr\" oid=\"1.3.6.1.2.1.1.1\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>\n"
    " <metric name=\"UpTime\" metricName=\"UpTime\" oid=\"1.3.6.1.2.1.1.3\" visible=\"true\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.2.1.1.5\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>\n"
    "</snmp>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Interfaces\" name=\"ifTable\">\n"
    " <index indexType=\"INTEGER\"/>\n"
    " <metric name=\"Index\" metricName=\"Index\" index=\"0\" key=\"true\" visible=\"true\"/>\n"
    " <metric name=\"Descr\" metricName=\"Descr\" oid=\"1.3.6.1.2.1.2.2.1.2\" type=\"STRING_DATA\" visible=\"true\" size=\"64\"/>\n"
    " <metric name=\"Type\" metricName=\"Type\" oid=\"1.3.6.1.2.1.2.2.1.3\" visible=\"true\"/>\n"
    " <metric name=\"Mtu\" metricName=\"Mtu\" oid=\"1.3.6.1.2.1.2.2.1.4\" visible=\"true\"/>\n"
    " <metric name=\"Speed\" metricName=\"Speed\" oid=\"1.3.6.1.2.1.2.2.1.5\" visible=\"true\"/>\n"
    "</snmp>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Strings\" name=\"strTable\">\n"
    " <index indexType=\"VARIABLE_STRING\"/>\n"
    " <index/>\n"
    " <metric name=\"Key\" metricName=\"Key\" index=\"0\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"16\"/>\n"
    " <metric name=\"Number\" metricName=\"Number\" index=\"1\" visible=\"true\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.4.1.99999.1.1.2\" type=\"STRING_DATA\" visible=\"true\" size=\"16\"/>\n"
    " <metric name=\"Counter\" metricName=\"Counter\" oid=\"1.3.6.1.4.1.99999.1.1.3\" visible=\"true\"/>\n"
    " <metric name=\"Gauge\" metricName=\"Gauge\" oid=\"1.3.6.1.4.1.99999.1.1.4\" visible=\"true\"/>\n"
    " <metric name=\"Ticks\" metricName=\"Ticks\" oid=\"1.3.6.1.4.1.99999.1.1.5\" visible=\"true\"/>\n"
    " <metric name=\"Big\" metricName=\"Big\" oid=\"1.3.6.1.4.1.99999.1.1.6\" visible=\"true\" size=\"8\"/>\n"
    " <metric name=\"Nul\" metricName=\"Nul\" oid=\"1.3.6.1.4.1.99999.1.1.7\" type=\"STRING_DATA\" visible=\"true\" size=\"16\"/>\n"
    "</snmp>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Addresses\" name=\"ipTable\">\n"
    " <index indexType=\"IP_ADDRESS\"/>\n"
    " <metric name=\"Address\" metricName=\"Address\" index=\"0\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"16\"/>\n"
    " <metric name=\"Mask\" metricName=\"Mask\" oid=\"1.3.6.1.4.1.99999.2.1.2\" type=\"STRING_DATA\" visible=\"true\" size=\"16\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.4.1.99999.2.1.3\" type=\"STRING_DATA\" visible=\"true\" size=\"16\"/>\n"
    " <metric name=\"PerSecond\" metricName=\"PerSecond\" oid=\"1.3.6.1.4.1.99999.2.1.4\" type=\"RATE_DATA\" visible=\"true\"/>\n"
    "</snmp>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Macs\" name=\"macTable\">\n"
    " <index indexType=\"FIXED_STRING\" indexLen=\"6\"/>\n"
    " <metric name=\"Mac\" metricName=\"Mac\" index=\"0\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"24\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.4.1.99999.4.1.2\" type=\"STRING_DATA\" visible=\"true\" size=\"16\"/>\n"
    " <metric name=\"Address\" metricName=\"Address\" oid=\"1.3.6.1.4.1.99999.4.1.3\" type=\"STRING_DATA\" visible=\"true\" size=\"24\"/>\n"
    "</snmp>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Groups\" name=\"vacmSecurityToGroupTable\">\n"
    " <index indexType=\"INTEGER\"/>\n"
    " <index indexType=\"VARIABLE_STRING\"/>\n"
    " <metric name=\"Model\" metricName=\"Model\" index=\"0\" key=\"true\" visible=\"true\"/>\n"
    " <metric name=\"SecurityName\" metricName=\"SecurityName\" index=\"1\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"32\"/>\n"
    " <metric name=\"Group\" metricName=\"Group\" oid=\"1.3.6.1.6.3.16.1.2.1.3\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>\n"
    "</snmp>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Long\" name=\"longTable\">\n"
    " <index indexType=\"VARIABLE_STRING\"/>\n"
    " <metric name=\"Key\" metricName=\"Key\" index=\"0\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"256\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.4.1.99999.5.1.2\" type=\"STRING_DATA\" visible=\"true\" size=\"16\"/>\n"
    "</snmp>\n"
    "</agent>\n";

// strTable as snmp_tables.py serves it (rows in OID order: "beta" is the
// shorter index). The Counter32 above 2^31 and the Gauge32 of 2^32-1 keep
// their 32 bits as signed values; the Counter64 column is empty because
// snmpd never returns a Counter64 to an SNMPv1 request; octets with a zero
// octet among them are no text and show in hexadecimal, and "beta" has no
// entry in that column.
const std::vector<std::string> kStringRows = {
    "beta\t2\tbeta\t12\t-1\t0\t0\t",
    "alpha\t1\talpha\t-1294967296\t7\t123456\t0\t61 62 00 63 64",
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: from a
// helper it would leave only the helper, and the test would go on to start a daemon that is not
// installed.
#define REQUIRE_SNMPD()                                                                               \
    if (!netsnmp::present("/usr/sbin/snmpd") || !netsnmp::present("/usr/bin/snmpwalk")) \
    GTEST_SKIP() << "net-snmp is missing (scripts/setup.sh installs it)"

// Gives each test an snmpd and an agent of its own, neither started. A test starts the peer first,
// then sets its extra environment, then calls startAgent, which needs the peer's port; what is set
// after that no longer reaches the running agent.
class SnmpE2ETest : public ::testing::Test {
protected:
    // Only prepares the daemon, so that a test can still skip where net-snmp is missing, and the
    // tests with no host or with a pysnmp peer can leave it unstarted.
    SnmpE2ETest() : snmpd_("/usr/sbin/snmpd", snmpdConfig()) {}
    // Runs after a skipped test too, when agent_ was never started, so err() has to work in that
    // state as well.
    void TearDown() override {
        std::string err = agent_.err();
        // UBSan reports a "runtime error" and by default lets the program go on, so a test could
        // pass on its rows alone; the agent's stderr is what shows it.
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }
    // Without a peer the agent watches the fixture's snmpd_. Either daemon must already be
    // started, since its port is read here.
    void startAgent(AgentProcess& agent, const std::string& traceClasses = "ERROR", const Daemon* peer = nullptr,
                    const char* config = kConfig) {
        startAgentOn(agent, (peer != nullptr ? peer : &snmpd_)->port(), traceClasses, config);
    }
    // Takes a bare port, so that it also serves peers that are no Daemon, such as pysnmp::Server.
    // It overwrites SNMP_HOST and SNMP_COMMUNITY; a test that needs other values there has to set
    // up the agent itself.
    void startAgentOn(AgentProcess& agent, uint16_t port, const std::string& traceClasses, const char* config) {
        agent.setEnv("SNMP_HOST", "127.0.0.1");
        agent.setEnv("SNMP_PORT", std::to_string(port));
        agent.setEnv("SNMP_COMMUNITY", kCommunity);
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", config));
        // The value is the trace classes, then " >" and the file. trace() reads the same path, so
        // the two must agree.
        agent.setEnv("ZVW_TLG1", traceClasses + " >" + (agent.dir() / "trace.log").string());
        // The environment has to be complete before this call. The wait that follows keeps a test
        // from sampling before the agent has loaded its configuration.
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    }
    // Runs one SAMPLE request through the control program and waits for its reply. The table is
    // the metadata's table name, not the group name that objectStatus takes.
    Finished sample(AgentProcess& agent, const std::string& table) {
        return agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", table});
    }
    // Reads the whole trace since the agent's start, so a count of messages covers all samples
    // taken so far in the test.
    std::string trace(AgentProcess& agent) { return readFile(agent.dir() / "trace.log"); }

    // Declared before agent_ and so destroyed after it: the peer object outlives the agent that
    // queries it.
    Daemon snmpd_;
    AgentProcess agent_;
};

// snmpwalk -v1 of one column: the values in OID order, texts without quotes.
std::vector<std::string> walkColumn(const Daemon& snmpd, const std::string& column) {
    // -Oqv prints bare values, without OID or type, and -Oe prints enumerations as numbers.
    // Without -Oe, ifType could come as a label, which would not match the number in the agent's
    // column.
    netsnmp::Result r = snmpd.tool("snmpwalk", {"-v1", "-c", kCommunity, "-Oqv", "-Oe"}, snmpd.port(), {column});
    std::vector<std::string> values;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // Quotes go only as a pair; the size check keeps a line of one single quote from counting
        // as both ends. An empty text, printed as two quotes, becomes an empty value.
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
        // Empty lines are kept, so that a value's position in the list still tells its row.
        values.push_back(line);
    }
    return values;
}

// The metrics name the objects without the instance .0 (1.3.6.1.2.1.1.1 for sysDescr), and
// scalar="true" makes the group one row instead of a table walk.
TEST_F(SnmpE2ETest, ScalarGroupIsOneRow) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    startAgent(agent_);
    Finished reply = sample(agent_, "KZYSNSYS");
    ASSERT_EQ(reply.status, 0) << reply.out << reply.err;
    std::vector<std::string> rows = replyRows(reply);
    ASSERT_EQ(rows.size(), 1u) << reply.out;
    std::vector<std::string> f = split(rows[0], '\t');
    // System declares four attributes, but its row has three fields: Timestamp is not among them.
    ASSERT_EQ(f.size(), 3u) << rows[0];
    EXPECT_EQ(f[0], "siebel host e2e");
    // atol gives 0 for an empty or non-numeric field, so this also fails when no number arrived.
    EXPECT_GT(atol(f[1].c_str()), 0) << "sysUpTime in hundredths";
    EXPECT_EQ(f[2], "e2e-node");
    // The last number tells the outcomes apart in these tests: 0 after a good collection, 13 when
    // the peer gave no answer, 24 when no host is set.
    EXPECT_EQ(objectStatus(agent_, "System"), "4 0 0");
}

// Takes the expected rows from snmpwalk at run time, because the interfaces differ from host to
// host.
TEST_F(SnmpE2ETest, IfTableRowsAgreeWithSnmpwalk) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    startAgent(agent_);
    std::vector<std::vector<std::string>> columns;
    // The order is that of the Interfaces attributes: Index, Descr, Type, Mtu, Speed. The flags
    // given to expectedRows follow it too, with false for Descr alone. The agent gets Index from
    // the row's index, whereas snmpwalk reads it here as a column, so the comparison checks that
    // both agree.
    for (const char* column : {"1.3.6.1.2.1.2.2.1.1", "1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.3",
                               "1.3.6.1.2.1.2.2.1.4", "1.3.6.1.2.1.2.2.1.5"})
        columns.push_back(walkColumn(snmpd_, column));
    // Index, Type, Mtu and Speed are numeric columns: an interface of unknown
    // speed (Gauge32 4294967295 in snmpwalk) is -1 there.
    std::vector<std::string> expected = snmpwalk_rows::expectedRows(columns, {true, false, true, true, true});
    // If the walk failed and the agent collected nothing, both sides would be empty and compare as
    // equal.
    ASSERT_FALSE(expected.empty()) << "the loopback interface at least";
    EXPECT_EQ(replyRows(sample(agent_, "KZYSNIF")), expected);
    EXPECT_EQ(objectStatus(agent_, "Interfaces"), "4 0 0");
}

// The comparison with snmpwalk on any host: snmpwalk's numbers become what
// a numeric column holds (its 32 bits, signed); texts stay as they are.
TEST(SnmpwalkRows, NumericColumnsTakeTheTablesSignedConversion) {
    // Values from 2^31 to 2^32-1 lose 2^32: 3000000000 - 4294967296 = -1294967296. What is no
    // 32-bit whole number passes unchanged: 4294967296 is one too large, and "1.5" and the empty
    // text are none.
    const struct {
        const char* walked;
        const char* table;
    } numbers[] = {{"4294967295", "-1"}, {"10000000", "10000000"}, {"2147483648", "-2147483648"},
                   {"3000000000", "-1294967296"}, {"-5", "-5"}, {"0", "0"},
                   {"4294967296", "4294967296"}, {"1.5", "1.5"}, {"", ""}};
    for (const auto& n : numbers) EXPECT_EQ(snmpwalk_rows::asTableNumber(n.walked), n.table) << n.walked;
    // Columns go in and rows come out: three columns of two values give two rows of three fields.
    // 4294967295 occurs twice, as text in the second column, where it stays, and as a number in
    // the third, where it becomes -1.
    EXPECT_EQ(snmpwalk_rows::expectedRows({{"1", "2"}, {"lo", "4294967295"}, {"4294967295", "1000000000"}},
                                          {true, false, true}),
              (std::vector<std::string>{"1\tlo\t-1", "2\t4294967295\t1000000000"}));
    // The second column has one value for two rows. The missing value leaves an empty field after
    // the tab, and the row itself stays.
    EXPECT_EQ(snmpwalk_rows::expectedRows({{"1", "2"}, {"x"}}, {true, true}),
              (std::vector<std::string>{"1\tx", "2\t"}));
}

// strTable covers a string index followed by an integer one, and the value types; ipTable covers
// an address index and the rate, which needs two collections some time apart.
TEST_F(SnmpE2ETest, StringAndAddressIndexesEveryValueTypeAndARate) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    // A short cache life, so that the second KZYSNIP sample after the pause is a new collection; a
    // cached reply would repeat the first one's rate.
    agent_.setEnv("UMX_DP_CACHE_TTL", "1");
    startAgent(agent_);
    EXPECT_EQ(replyRows(sample(agent_, "KZYSNSTR")), kStringRows);
    EXPECT_EQ(objectStatus(agent_, "Strings"), "4 0 0");

    // The rate column's first sample has no earlier value; the counter grows
    // by 100 a second.
    std::vector<std::string> first = replyRows(sample(agent_, "KZYSNIP"));
    ASSERT_EQ(first.size(), 2u);
    // Cuts off the field after the last tab, the rate, which means nothing before a second value
    // is known.
    EXPECT_EQ(first[0].substr(0, first[0].rfind('\t')), "10.0.0.1\t255.0.0.0\tten");
    EXPECT_EQ(first[1].substr(0, first[1].rfind('\t')), "192.168.1.20\t255.255.255.0\tlan");
    // Long enough to outlast the cache and to let the counter grow by about 250, which over 2.5
    // seconds is a rate of 100.
    pauseMs(2500);
    std::vector<std::string> second = replyRows(sample(agent_, "KZYSNIP"));
    ASSERT_EQ(second.size(), 2u);
    for (const std::string& row : second) {
        long rate = atol(row.substr(row.rfind('\t') + 1).c_str());
        // The limits are half and twice the expected 100, which leaves room for scheduling delays
        // on a busy host. An empty field reads as 0 and fails here.
        EXPECT_GE(rate, 50) << row;
        EXPECT_LE(rate, 200) << row;
    }
}

// A MAC-indexed table with a MAC-valued column, as snmpwalk shows it: both
// addresses begin with a zero octet, and the value 52 54 00 ... holds one;
// each shows as its octets in hexadecimal (snmpwalk's Hex-STRING), and the
// two rows keep keys of their own.
TEST_F(SnmpE2ETest, MacAddressesInIndexAndColumnAreHexadecimalAsSnmpwalkShowsThem) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    startAgent(agent_);
    EXPECT_EQ(replyRows(sample(agent_, "KZYSNMAC")),
              (std::vector<std::string>{"00 1A 2B 3C 4D 5E\tfirst\t52 54 00 12 34 56",
                                        "00 1A 2B 3C 4D 5F\tsecond\t00 1A 2B 3C 4D 5F"}));
    EXPECT_EQ(objectStatus(agent_, "Macs"), "4 0 0");

    // snmpwalk's own view of the column and of the rows' OIDs.
    std::vector<std::string> walked;
    // snmpwalk ends a Hex-STRING with a blank, which the agent's text does not have; it is trimmed
    // so that both can be compared with the same strings.
    for (std::string value : walkColumn(snmpd_, "1.3.6.1.4.1.99999.4.1.3")) {
        while (!value.empty() && value.back() == ' ') value.pop_back();
        walked.push_back(value);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"52 54 00 12 34 56", "00 1A 2B 3C 4D 5F"}));
    netsnmp::Result names =
        snmpd_.tool("snmpwalk", {"-v1", "-c", kCommunity, "-Oqn"}, snmpd_.port(), {"1.3.6.1.4.1.99999.4.1.2"});
    // The index is the six octets in decimal with no length before them, as FIXED_STRING with
    // indexLen 6 expects: 0.26.43.60.77.94 is 00 1A 2B 3C 4D 5E. The rows differ only in the last
    // octet, 94 against 95, so a key cut short at the zero octet would make them one.
    EXPECT_TRUE(contains(names.out, ".1.3.6.1.4.1.99999.4.1.2.0.26.43.60.77.94 \"first\"")) << names.out;
    EXPECT_TRUE(contains(names.out, ".1.3.6.1.4.1.99999.4.1.2.0.26.43.60.77.95 \"second\"")) << names.out;
}

// snmpwalk -v1 -On of one column: each row's sub-identifiers after the
// column's OID, and its value without quotes.
std::vector<std::pair<std::vector<uint32_t>, std::string>> walkRows(const Daemon& snmpd, const std::string& column) {
    // -On prints numeric OIDs, and the q of -Oqe leaves out the equals sign and the type, so that
    // a line is the OID, one blank and the value.
    netsnmp::Result r = snmpd.tool("snmpwalk", {"-v1", "-c", kCommunity, "-On", "-Oqe"}, snmpd.port(), {column});
    std::vector<std::pair<std::vector<uint32_t>, std::string>> rows;
    std::istringstream in(r.out);
    // Numeric OIDs are printed with a leading dot. The trailing dot keeps a column ending in .3
    // from also matching one ending in .31.
    const std::string prefix = "." + column + ".";
    for (std::string line; std::getline(in, line);) {
        // Skips lines that do not begin a row of this column, such as messages or the further
        // lines of a value that contains line breaks.
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        // An OID holds no blank, so the first one ends it, and later blanks belong to the value.
        // Without any blank the whole rest is the index and the value is empty.
        size_t blank = line.find(' ');
        std::vector<uint32_t> index;
        for (const std::string& arc : split(line.substr(prefix.size(), blank - prefix.size()), '.'))
            index.push_back((uint32_t)strtoul(arc.c_str(), nullptr, 10));
        std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        // The same rule as in walkColumn: only a pair of quotes is removed.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        rows.push_back({index, value});
    }
    return rows;
}

// vacmSecurityToGroupTable, indexed by a security model and a security name
// (an SnmpAdminString, its length first): the name is the text snmpwalk's
// OID carries after its length ("comm1"), never its length as a character.
TEST_F(SnmpE2ETest, AStandardStringIndexIsTheTextAfterItsLength) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    startAgent(agent_);
    std::vector<std::string> expected;
    for (const auto& [index, group] : walkRows(snmpd_, "1.3.6.1.6.3.16.1.2.1.3")) {
        // Makes sure that index[1] exists and that size() - 2, which is unsigned, cannot wrap
        // round in the next check.
        ASSERT_GE(index.size(), 2u);
        // With an index of 1.5.99.111.109.109.49 there are seven sub-identifiers: the model 1, the
        // length 5 = 7 - 2, and five characters that spell "comm1".
        ASSERT_EQ(index[1], index.size() - 2) << "a length, then the name";
        // Each sub-identifier after the length is one character's code, so the range converts
        // straight into the text.
        std::string name(index.begin() + 2, index.end());
        expected.push_back(std::to_string(index[0]) + "\t" + name + "\t" + group);
    }
    ASSERT_FALSE(expected.empty()) << "snmpd names its community's security name";
    EXPECT_TRUE(contains(expected[0], "\tcomm1\t")) << expected[0];
    EXPECT_EQ(replyRows(sample(agent_, "KZYSNGRP")), expected);
    EXPECT_EQ(objectStatus(agent_, "Groups"), "4 0 0");
}

// longTable's last row is indexed by 70 octets of 200: its OIDs have 81
// sub-identifiers, 151 octets in BER. snmpwalk reads the six rows, and so
// does the table, at once: the long key in hexadecimal.
TEST_F(SnmpE2ETest, ARowWhoseOidHas81SubIdentifiersIsCollected) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    startAgent(agent_);
    // 200 is C8 in hexadecimal. The loop adds 69 more octets, which makes 70 * 3 - 1 = 209
    // characters and fits the size 256 that Key has in the metadata. The 81 sub-identifiers are 10
    // of the column, one for the length and 70 octets.
    std::string longKey = "C8";
    for (int i = 1; i < 70; i++) longKey += " C8";
    std::vector<std::string> expected = {"row1\tname1", "row2\tname2", "row3\tname3",
                                         "row4\tname4", "row5\tname5", longKey + "\tlong"};
    std::vector<std::string> walked;
    // Shows first that the peer really serves the six rows, so that a mismatch below points at the
    // agent and not at the fixture.
    for (const auto& [index, name] : walkRows(snmpd_, "1.3.6.1.4.1.99999.5.1.2")) walked.push_back(name);
    EXPECT_EQ(walked, (std::vector<std::string>{"name1", "name2", "name3", "name4", "name5", "long"}));
    EXPECT_EQ(replyRows(sample(agent_, "KZYSNLONG")), expected);
    EXPECT_EQ(objectStatus(agent_, "Long"), "4 0 0");
}

// Takes the peer through up, down and up again while the agent keeps running, and checks rows,
// status and trace at each stage.
TEST_F(SnmpE2ETest, AgentGoneTimesOutAndRowsReturnWhenItIsBack) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    agent_.setEnv("UMX_DP_CACHE_TTL", "1");
    startAgent(agent_);
    ASSERT_EQ(replyRows(sample(agent_, "KZYSNSTR")), kStringRows);
    // Kept before the stop, because the running agent knows only the port it got at its start; the
    // daemon has to come back on the same one.
    uint16_t port = snmpd_.port();
    snmpd_.stop();
    // Outlasts the cache life of 1, so that the next sample asks the stopped peer instead of
    // returning the cached rows.
    pauseMs(1100);
    Finished reply = sample(agent_, "KZYSNSTR");
    // A peer that does not answer is no failure of the request: the control program still ends
    // with 0 and the reply just has no rows. The reason shows only in the status table and the
    // trace.
    EXPECT_EQ(reply.status, 0) << reply.err;
    EXPECT_TRUE(replyRows(reply).empty()) << reply.out;
    EXPECT_EQ(objectStatus(agent_, "Strings"), "4 0 13");
    EXPECT_TRUE(contains(trace(agent_), "Timeout"));
    // waitExit(0) does not wait, and -1 means that the agent has not exited.
    EXPECT_EQ(agent_.waitExit(0), -1) << "still running";

    ASSERT_TRUE(snmpd_.start(port)) << snmpd_.log();
    // Polls with new samples, since replies without rows may still be cached and the restarted
    // daemon may need a moment.
    EXPECT_TRUE(waitFor([&] { return replyRows(sample(agent_, "KZYSNSTR")) == kStringRows; }));
    // The status table may still be the one cached when the error was read.
    EXPECT_TRUE(waitFor([&] { return objectStatus(agent_, "Strings") == "4 0 0"; }))
        << objectStatus(agent_, "Strings");
}

// bigTable of 200 rows, whose peer stalls at row 120 the first time.
const char kBigConfig[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<metadata>\n" STATUS_TABLE_METADATA
    "\n"
    " <ag name=\"Big\" table=\"KZYSNBIG\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Index\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Name\" type=\"1\" size=\"16\"/><attr name=\"Counter\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Gauge\" type=\"0\" size=\"4\"/>\n"
    " </ag>\n"
    "</metadata>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Big\" name=\"bigTable\">\n"
    " <index indexType=\"INTEGER\"/>\n"
    " <metric name=\"Index\" metricName=\"Index\" index=\"0\" key=\"true\" visible=\"true\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.4.1.99999.3.1.2\" type=\"STRING_DATA\" visible=\"true\" "
    "size=\"16\"/>\n"
    " <metric name=\"Counter\" metricName=\"Counter\" oid=\"1.3.6.1.4.1.99999.3.1.3\" visible=\"true\"/>\n"
    " <metric name=\"Gauge\" metricName=\"Gauge\" oid=\"1.3.6.1.4.1.99999.3.1.4\" visible=\"true\"/>\n"
    "</snmp>\n"
    "</agent>\n";

// Checks that a walk which breaks off in the middle gives no rows at all. It uses a daemon of its
// own, with 200 rows and a stall, and leaves snmpd_ unstarted.
TEST_F(SnmpE2ETest, PeerKilledMidWalkIsReportedAndTheWholeTableReturnsAfterItsRestart) {
    REQUIRE_SNMPD();
    const int kRows = 200;
    std::vector<std::string> whole;
    // Must match what snmp_tables.py serves with --rows 200: row 120 is "120", "row120", 120000
    // and 20, the gauge being the remainder by 100.
    for (int i = 1; i <= kRows; i++)
        whole.push_back(std::to_string(i) + "\trow" + std::to_string(i) + "\t" + std::to_string(i * 1000) + "\t" +
                        std::to_string(i % 100));
    // The peer holds the walk at row 120, so that it dies with the walk half done.
    std::string stalled = (agent_.dir() / "stalled").string();
    // The flag file lets the test see that the walk has reached row 120. It stays on disk over the
    // restart, and with it there the second run serves the table to its end.
    Daemon big("/usr/sbin/snmpd", std::string("agentAddress udp:127.0.0.1:$PORT\nrocommunity ") + kCommunity +
                                      " 127.0.0.1\ndontLogTCPWrappersConnects yes\n"
                                      "pass_persist .1.3.6.1.4.1.99999 " FIXTURE_PYTHON " " SNMP_TABLES_PY
                                      " --rows 200 --stall-at 120 --stall-flag " +
                                      stalled + "\n");
    ASSERT_TRUE(big.start()) << big.log();
    agent_.setEnv("UMX_DP_CACHE_TTL", "1");
    startAgent(agent_, "ERROR", &big, kBigConfig);

    // Written by the thread and read only after join(), so it needs no lock.
    Finished during;
    // The sample blocks while the peer stalls, so it runs beside the main thread, which has to
    // kill the peer in the meantime.
    std::thread walk([&] { during = sample(agent_, "KZYSNBIG"); });
    // The result is only noted here. An ASSERT that returned now would destroy a thread not yet
    // joined, which ends the whole test program; the check therefore follows the join.
    bool held = waitFor([&] { return access(stalled.c_str(), F_OK) == 0; });
    // Read before the kill, for the restart on the port the agent already uses.
    uint16_t port = big.port();
    big.kill();
    walk.join();
    ASSERT_TRUE(held) << "the walk never reached row 120: " << big.log();
    // Not half a table passed off as the whole: no rows, and no answer reported.
    EXPECT_EQ(during.status, 0) << during.err;
    EXPECT_TRUE(replyRows(during).empty()) << during.out;
    // Polled because the status table is cached too and may be older than the broken walk.
    EXPECT_TRUE(waitFor([&] { return objectStatus(agent_, "Big") == "4 0 13"; })) << objectStatus(agent_, "Big");
    // The peer held back row 120, so 119 rows were complete when it died. The trace names them,
    // while the reply above had none of them.
    EXPECT_TRUE(contains(trace(agent_), "The walk of Big broke off after 119 rows")) << trace(agent_);

    ASSERT_TRUE(big.start(port)) << big.log();
    EXPECT_TRUE(waitFor([&] { return replyRows(sample(agent_, "KZYSNBIG")) == whole; }));
    EXPECT_TRUE(waitFor([&] { return objectStatus(agent_, "Big") == "4 0 0"; }));
    EXPECT_EQ(agent_.waitExit(0), -1) << "still running";
}

// Sets the agent up by hand, because startAgent would put the right community back into
// SNMP_COMMUNITY.
TEST_F(SnmpE2ETest, WrongCommunityIsNoAnswerAndNoCommunityIsShown) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    // Debug printing, together with the trace class ALL below, makes the agent write as much as it
    // can, so the search for the community covers more than error messages.
    agent_.setEnv("DEBUG", "1");
    agent_.setEnv("SNMP_COMMUNITY", "wr0ng-community");
    agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", kConfig));
    agent_.setEnv("SNMP_HOST", "127.0.0.1");
    agent_.setEnv("SNMP_PORT", std::to_string(snmpd_.port()));
    agent_.setEnv("ZVW_TLG1", "ALL >" + (agent_.dir() / "trace.log").string());
    ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    EXPECT_TRUE(replyRows(sample(agent_, "KZYSNSYS")).empty());
    // An SNMPv1 agent sends no reply to a wrong community, so this looks the same as a peer that
    // is gone.
    EXPECT_EQ(objectStatus(agent_, "System"), "4 0 13");
    // Gathers the trace, the agent's output file and its stderr, so that the community is looked
    // for in each place the agent writes to here.
    std::string everything = trace(agent_) + readFile(agent_.dir() / "agent.out") + agent_.err();
    // This must hold first: with nothing written, the check that the community is absent would
    // pass without proving anything.
    EXPECT_TRUE(contains(everything, "Host: 127.0.0.1")) << "the trace and the debug print are written";
    EXPECT_FALSE(contains(everything, "wr0ng-community"));
}

// Checks that two walks against the same peer at the same time do not mix up their answers: each
// table must come back with its own rows.
TEST_F(SnmpE2ETest, TwoTablesSampledAtOnceFromTwoThreads) {
    REQUIRE_SNMPD();
    ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
    agent_.setEnv("UMX_DP_CACHE_TTL", "1");
    startAgent(agent_);
    std::vector<std::string> addresses = {"10.0.0.1", "192.168.1.20"};
    // Several rounds, since an overlap of the two walks depends on timing and one round could miss
    // it.
    for (int round = 0; round < 5; round++) {
        std::vector<std::string> strings, ips;
        std::thread a([&] {
            // Each thread opens its own session on the agent's control socket and fills its own
            // vector; the main thread reads both only after the joins.
            ControlSession s(agent_.socket());
            strings = replyRows(s.ask({"SAMPLE", "KZYAGENT", "KZYSNSTR"}));
        });
        std::thread b([&] {
            ControlSession s(agent_.socket());
            ips = replyRows(s.ask({"SAMPLE", "KZYAGENT", "KZYSNIP"}));
        });
        a.join();
        b.join();
        EXPECT_EQ(strings, kStringRows);
        ASSERT_EQ(ips.size(), 2u);
        // Only the address is compared, because the last field is a rate and changes from round to
        // round.
        for (size_t i = 0; i < ips.size(); i++) EXPECT_EQ(split(ips[i], '\t')[0], addresses[i]);
        // Lets the cached rows expire; otherwise the later rounds would be answered without any
        // walk.
        pauseMs(1100);
    }
}

// Needs no peer and so no REQUIRE_SNMPD: it runs on hosts without net-snmp too. startAgent is not
// used because it would set SNMP_HOST.
TEST_F(SnmpE2ETest, NoHostStopsTheTablesForGood) {
    agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", kConfig));
    agent_.unsetEnv("SNMP_HOST");
    agent_.setEnv("ZVW_TLG1", "ERROR >" + (agent_.dir() / "trace.log").string());
    ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    EXPECT_TRUE(replyRows(sample(agent_, "KZYSNIF")).empty());
    // Differs from a silent peer's "4 0 13" in both later numbers, so a missing setting can be
    // told from a host that does not answer.
    EXPECT_EQ(objectStatus(agent_, "Interfaces"), "4 1 24");
    EXPECT_TRUE(contains(trace(agent_), "Host Name is null, not collecting data"));
}

// The table pysnmp's command responder serves (pysnmp_peer.py agent).
const char kPeerConfig[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<metadata>\n" STATUS_TABLE_METADATA
    "\n"
    " <ag name=\"Peer\" table=\"KZYSNPEER\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Index\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Name\" type=\"1\" size=\"16\"/><attr name=\"Number\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Address\" type=\"1\" size=\"32\"/>\n"
    " </ag>\n"
    "</metadata>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Peer\" name=\"peerTable\">\n"
    " <index indexType=\"INTEGER\"/>\n"
    " <metric name=\"Index\" metricName=\"Index\" index=\"0\" key=\"true\" visible=\"true\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.4.1.99999.7.1.1.2\" type=\"STRING_DATA\" visible=\"true\" "
    "size=\"16\"/>\n"
    " <metric name=\"Number\" metricName=\"Number\" oid=\"1.3.6.1.4.1.99999.7.1.1.3\" visible=\"true\"/>\n"
    " <metric name=\"Address\" metricName=\"Address\" oid=\"1.3.6.1.4.1.99999.7.1.1.4\" type=\"STRING_DATA\" "
    "visible=\"true\" size=\"32\"/>\n"
    "</snmp>\n"
    "</agent>\n";

// pysnmp's command responder, a strict peer: every row, a sparse column, and
// a MAC address in hexadecimal.
TEST_F(SnmpE2ETest, APysnmpAgentsTableIsCollected) {
    // Skips only for want of pysnmp; net-snmp is not needed, as snmpd_ stays unstarted.
    REQUIRE_PYSNMP();
    pysnmp::Server peer({"agent", "--community", kCommunity, "--rows", "3"});
    ASSERT_TRUE(peer.start()) << peer.log();
    startAgentOn(agent_, peer.port(), "ERROR", kPeerConfig);
    // Only row 1 has an address. Rows 2 and 3 must stay, each ending in a tab and an empty field,
    // and must not take over the value of row 1.
    EXPECT_EQ(replyRows(sample(agent_, "KZYSNPEER")),
              (std::vector<std::string>{"1\trow1\t101\t5E 59 B2 11 22 31", "2\trow2\t102\t", "3\trow3\t103\t"}));
    EXPECT_EQ(objectStatus(agent_, "Peer"), "4 0 0");
}

// An agent whose table never ends: the walk stops at SNMP_MAX_ROWS and keeps
// nothing, the status says no answer (13), and the agent goes on answering.
TEST_F(SnmpE2ETest, AnAgentWhoseTableNeverEndsIsCutOffAndTheAgentKeepsAnswering) {
    REQUIRE_PYSNMP();
    pysnmp::Server endless({"endless", "--community", kCommunity});
    ASSERT_TRUE(endless.start()) << endless.log();
    // A low limit keeps the walk short. It has to be set before the start, and the trace message
    // checked below repeats the number 300.
    agent_.setEnv("SNMP_MAX_ROWS", "300");
    agent_.setEnv("UMX_DP_CACHE_TTL", "1");
    startAgentOn(agent_, endless.port(), "ERROR", kPeerConfig);
    // The second round shows that a cut-off walk does not stop later ones. The pause lets the
    // cache expire, so each round walks anew and the message must appear exactly twice.
    for (int round = 0; round < 2; round++) {
        Finished reply = sample(agent_, "KZYSNPEER");
        EXPECT_EQ(reply.status, 0) << reply.err;
        EXPECT_TRUE(replyRows(reply).empty()) << reply.out;
        pauseMs(1100);
    }
    EXPECT_EQ(objectStatus(agent_, "Peer"), "4 0 13");
    EXPECT_EQ(countOf(trace(agent_), "The walk of Peer passed SNMP_MAX_ROWS (300 rows)"), 2u) << trace(agent_);
    // The control program still gets an answer, which a process that is alive but stuck in the
    // walk might not give; the next line checks that the process has not exited.
    EXPECT_EQ(agent_.ctl({"STATUS"}).status, 0);
    EXPECT_EQ(agent_.waitExit(0), -1) << "still running";
}

}  // namespace
