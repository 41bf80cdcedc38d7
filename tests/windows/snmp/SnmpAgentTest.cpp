// provagent.exe's SNMP tables under wine against net-snmp's snmpd on the
// host (a real peer over loopback): a scalar group and ifTable read through
// ymfctl.exe, the rows as snmpwalk has them, and what the tables say when
// the agent has gone.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/StatusTableMetadata.h"
#include "tests/fixtures/snmp/SnmpwalkRows.h"
#include "tests/windows/ConsoleAgent.h"
#include "tests/windows/snmp/HostNetSnmp.h"

namespace {

using std::string;
using std::vector;

// snmpd's configuration, the agent's environment and the snmpwalk options all take the community
// from here, so the three can't drift apart.
const char kCommunity[] = "w1n-c0mmunity";

// The tests split rows by position and so depend on this order. Without Timestamp, a KZYSNSYS row
// is Descr, UpTime, Name, and a KZYSNIF row is Index, Descr, Type, Mtu, Speed.
const char kTables[] =
    "<ag name=\"System\" table=\"KZYSNSYS\">"
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Descr\" type=\"1\" size=\"32\"/>"
    "<attr name=\"UpTime\" type=\"0\" size=\"4\"/><attr name=\"Name\" type=\"1\" size=\"32\"/>"
    "</ag>"
    "<ag name=\"Interfaces\" table=\"KZYSNIF\">"
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Index\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Descr\" type=\"1\" size=\"64\"/><attr name=\"Type\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Mtu\" type=\"0\" size=\"4\"/><attr name=\"Speed\" type=\"0\" size=\"4\"/>"
    "</ag>";

// Tied to kTables by the group names System and Interfaces and by the metric names. The scalar
// OIDs stand without the instance .0 under which SNMP holds them. Index has no OID of its own, as
// it is declared from the row's index; the test compares it with the walked column
// 1.3.6.1.2.1.2.2.1.1.
const char kQueries[] =
    "<snmp app=\"KZYAGENT\" ag=\"System\" name=\"system\" scalar=\"true\">"
    "<metric name=\"Descr\" metricName=\"Descr\" oid=\"1.3.6.1.2.1.1.1\" type=\"STRING_DATA\" visible=\"true\" "
    "size=\"32\"/>"
    "<metric name=\"UpTime\" metricName=\"UpTime\" oid=\"1.3.6.1.2.1.1.3\" visible=\"true\"/>"
    "<metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.2.1.1.5\" type=\"STRING_DATA\" visible=\"true\" "
    "size=\"32\"/>"
    "</snmp>"
    "<snmp app=\"KZYAGENT\" ag=\"Interfaces\" name=\"ifTable\">"
    "<index indexType=\"INTEGER\"/>"
    "<metric name=\"Index\" metricName=\"Index\" index=\"0\" key=\"true\" visible=\"true\"/>"
    "<metric name=\"Descr\" metricName=\"Descr\" oid=\"1.3.6.1.2.1.2.2.1.2\" type=\"STRING_DATA\" visible=\"true\" "
    "size=\"64\"/>"
    "<metric name=\"Type\" metricName=\"Type\" oid=\"1.3.6.1.2.1.2.2.1.3\" visible=\"true\"/>"
    "<metric name=\"Mtu\" metricName=\"Mtu\" oid=\"1.3.6.1.2.1.2.2.1.4\" visible=\"true\"/>"
    "<metric name=\"Speed\" metricName=\"Speed\" oid=\"1.3.6.1.2.1.2.2.1.5\" visible=\"true\"/>"
    "</snmp>";

// $PORT stays in the text until Snmpd::start puts in the port of each attempt. sysdescr and
// sysname are set here because the scalar test expects exactly these values, whatever the host is
// called.
string snmpdConfig() {
    return string("agentAddress udp:127.0.0.1:$PORT\nrocommunity ") + kCommunity +
           " 127.0.0.1\ndontLogTCPWrappersConnects yes\nsysdescr siebel host on wine\nsysname wine-node\n";
}

// A last empty field is kept, so a row whose final column is empty still has its full number of
// fields for the size checks.
vector<string> split(const string& text, char separator) {
    vector<string> parts;
    std::istringstream in(text);
    for (string part; std::getline(in, part, separator);) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

// Compares two ways to the same snmpd: Sample reads a table through the agent, WalkColumn asks
// snmpd directly. Both need StartAgent to have succeeded, since the port is known only then.
class SnmpAgent : public console_agent::ConsoleAgentTest {
protected:
    string Configuration() override {
        return string("<agent><appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" "
                      "service=\"kzyagent\" internalAgentVersion=\"6\"/><metadata>" STATUS_TABLE_METADATA) +
               kTables + "</metadata>" + kQueries + "</agent>";
    }

    // snmpd comes first because its port goes into the agent's environment. A failed ASSERT leaves
    // only this function, so the tests must check HasFatalFailure after the call. The cache time
    // of 1 keeps the wait short in the test that stops snmpd.
    void StartAgent() {
        ASSERT_TRUE(snmpd_.start()) << snmpd_.log();
        ASSERT_TRUE(Start({"inst1", "TEST"}, "KZYAGENT",
                          {"SNMP_HOST=127.0.0.1", "SNMP_PORT=" + std::to_string(snmpd_.port()),
                           string("SNMP_COMMUNITY=") + kCommunity, "UMX_DP_CACHE_TTL=1"}));
        ASSERT_TRUE(WaitLoaded());
    }

    // The rows of a sample, each without ORIGINNODE and Timestamp.
    vector<string> Sample(const string& table) {
        string out;
        EXPECT_EQ(ctl({"SAMPLE", "KZYAGENT", table}, &out, 60), 0) << out;
        vector<string> rows;
        vector<string> lines = split(out, '\n');
        for (size_t i = 1; i < lines.size(); i++) {
            size_t second = lines[i].find('\t', lines[i].find('\t') + 1);
            if (second != string::npos) rows.push_back(lines[i].substr(second + 1));
        }
        return rows;
    }

    // Object type, status and error code of the group's performance-object-status row.
    string ObjectStatus(const string& group) {
        for (const string& row : Sample("KZYPOBJST")) {
            vector<string> f = split(row, '\t');
            if (f.size() == 5 && f[0] == group) return f[2] + " " + f[3] + " " + f[4];
        }
        return "<none>";
    }

    // snmpwalk -v1 of one column: the values in OID order, texts without quotes.
    vector<string> WalkColumn(const string& column) {
        // -Oqv prints the bare values without OID or type, and -Oe prints enumerations as numbers,
        // the form in which the agent's numeric columns hold them.
        host_program::Result r = snmpd_.tool("snmpwalk", {"-v1", "-c", kCommunity, "-Oqv", "-Oe"}, {column});
        EXPECT_EQ(r.status, 0) << r.out;
        vector<string> values;
        for (string line : split(r.out, '\n')) {
            // Skips the empty part that split adds after the last line end. A quoted empty text
            // has two characters, so it passes and becomes an empty value, which keeps the columns
            // equally long.
            if (line.empty()) continue;
            if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
            values.push_back(line);
        }
        return values;
    }

    host_snmp::Snmpd snmpd_{snmpdConfig()};
};

TEST_F(SnmpAgent, ScalarGroupAndIfTableRowsAreSnmpwalks) {
    // The macro skips by returning from the function it stands in, so it belongs in the test body
    // and not in StartAgent.
    REQUIRE_HOST(host_snmp::kSnmpd);
    REQUIRE_HOST("/usr/bin/snmpwalk");
    StartAgent();
    if (HasFatalFailure()) return;

    vector<string> system = Sample("KZYSNSYS");
    // An ASSERT, because the next line reads system[0]; the agent's output is added to show why
    // rows are missing.
    ASSERT_EQ(system.size(), 1u) << ::testing::PrintToString(system) << console_agent::readFile(dir_ / "agent.out");
    vector<string> f = split(system[0], '\t');
    ASSERT_EQ(f.size(), 3u) << system[0];
    EXPECT_EQ(f[0], "siebel host on wine");
    EXPECT_GT(atol(f[1].c_str()), 0) << "sysUpTime in hundredths";
    EXPECT_EQ(f[2], "wine-node");

    // One walk for each column, in the order of the table's attributes. Each walk is in OID order,
    // so the values at the same position belong to the same interface.
    vector<vector<string>> columns;
    for (const char* column : {"1.3.6.1.2.1.2.2.1.1", "1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.3",
                               "1.3.6.1.2.1.2.2.1.4", "1.3.6.1.2.1.2.2.1.5"})
        columns.push_back(WalkColumn(column));
    // Index, Type, Mtu and Speed are numeric columns: an interface of unknown
    // speed (Gauge32 4294967295 in snmpwalk) is -1 there.
    vector<string> expected = snmpwalk_rows::expectedRows(columns, {true, false, true, true, true});
    // Without this, an empty walk and an empty table would compare equal and prove nothing.
    ASSERT_FALSE(expected.empty()) << "the loopback interface at least";
    EXPECT_EQ(Sample("KZYSNIF"), expected);
    EXPECT_EQ(ObjectStatus("Interfaces"), "4 0 0");
    EXPECT_EQ(ObjectStatus("System"), "4 0 0");
}

// An agent that has gone: the table is empty and its status row says the
// answer did not come in time (13); the agent keeps serving.
TEST_F(SnmpAgent, AgentDownGivesNoRowsAndTheTimeoutCode) {
    REQUIRE_HOST(host_snmp::kSnmpd);
    StartAgent();
    if (HasFatalFailure()) return;
    // Shows that the agent did get a row while snmpd ran, so the empty table further down is due
    // to the stop and not to a bad setup.
    ASSERT_EQ(Sample("KZYSNSYS").size(), 1u) << console_agent::readFile(dir_ / "agent.out");
    snmpd_.stop();
    Sleep(1100);  // past the cache time of 1 s
    EXPECT_TRUE(Sample("KZYSNSYS").empty());
    EXPECT_EQ(ObjectStatus("System"), "4 0 13");
    string status;
    EXPECT_EQ(ctl({"STATUS"}, &status, 10), 0) << status;
}

}  // namespace
