// provagent.exe in console mode with wmi tables over wine's own WMI, sampled
// through ymfctl.exe as the framework would: the processes table holds the
// agent itself, and the status table shows a table whose namespace does not
// exist as failed while the other works.
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/StatusTableMetadata.h"
#include "tests/windows/ConsoleAgent.h"

namespace {

using std::string;

// Two wmi elements differ in their namespace and otherwise ask for the same class, so a difference
// in their status comes from the namespace alone.
class WmiAgent : public console_agent::ConsoleAgentTest {
protected:
    // The ag attribute of a wmi element names an ag in the metadata, and that entry's table is
    // what SAMPLE asks for: Processes becomes KZYPROC and Nowhere becomes KZYNOWH. The metric
    // names repeat the attr names behind Timestamp.
    string Configuration() override {
        const string& application = application_;
        return "<agent>"
               "<appl name=\"" +
               application +
               "\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" "
               "service=\"kzyagent\" internalAgentVersion=\"6\"/>"
               "<metadata>" STATUS_TABLE_METADATA
               "<ag name=\"Processes\" table=\"KZYPROC\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
               "<attr name=\"ProcessId\" type=\"0\" size=\"4\"/><attr name=\"Name\" type=\"1\" size=\"64\"/></ag>"
               "<ag name=\"Nowhere\" table=\"KZYNOWH\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
               "<attr name=\"ProcessId\" type=\"0\" size=\"4\"/></ag>"
               "</metadata>"
               "<wmi app=\"" +
               application +
               "\" ag=\"Processes\" ns=\"root\\cimv2\" class=\"Win32_Process\">"
               "<metric name=\"ProcessId\" metricName=\"ProcessId\" visible=\"true\"/>"
               "<metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" size=\"64\" visible=\"true\"/>"
               "</wmi>"
               "<wmi app=\"" +
               application +
               "\" ag=\"Nowhere\" ns=\"root\\nosuchspace\" class=\"Win32_Process\">"
               "<metric name=\"ProcessId\" metricName=\"ProcessId\" visible=\"true\"/>"
               "</wmi>"
               "</agent>";
    }
};

// A final newline adds no empty line, so a header followed by a line end counts as one. That is
// what the size check for the failed table relies on.
std::vector<string> linesOf(const string& text) {
    std::vector<string> lines;
    std::istringstream in(text);
    for (string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(WmiAgent, AWmiTableIsSampledThroughTheControlPipe) {
    ASSERT_TRUE(Start({"inst1", "TEST"}));
    ASSERT_TRUE(WaitLoaded());
    string out;
    ASSERT_EQ(ctl({"SAMPLE", "KZYAGENT", "KZYPROC"}, &out), 0) << out;
    std::vector<string> lines = linesOf(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ORIGINNODE\tTimestamp\tProcessId\tName") << out;
    // The tabs on both sides of the number make it match a whole column: process 12 is not found
    // in a row for process 312.
    string agent = "\t" + std::to_string(agent_.pid()) + "\tprovagent.exe";
    bool found = false;
    for (const string& line : lines) found = found || line.find(agent) != string::npos;
    EXPECT_TRUE(found) << agent << "\n" << out;

    ASSERT_EQ(ctl({"SAMPLE", "KZYAGENT", "KZYNOWH"}, &out), 0) << out;
    // The table that cannot connect still answers the request successfully, with its header and no
    // rows.
    EXPECT_EQ(linesOf(out).size(), 1u) << out;
    // The status is asked for last, after both tables have been sampled.
    ASSERT_EQ(ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"}, &out), 0) << out;
    bool working = false, failed = false;
    for (const string& line : linesOf(out)) {
        working = working || (line.find("\troot\\cimv2:Win32_Process\t0\t0\t0") != string::npos);
        // The final 1 and 4 are the same pair that a direct collection from a namespace that does
        // not exist reports as 1/4; the working table shows 0 and 0 there.
        failed = failed || (line.find("\troot\\nosuchspace:Win32_Process\t0\t1\t4") != string::npos);
    }
    EXPECT_TRUE(working) << out;
    EXPECT_TRUE(failed) << out;
}

}  // namespace
