// The built-in query classes end to end: the real provagent with an
// Availability table (process filters against processes the test starts,
// functionality tests) and a script table, read with ymfctl SAMPLE.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/AvailabilityTableMetadata.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/platform/proc/ProcessTestSupport.h"

namespace {

namespace fs = std::filesystem;
using proctest::psColumn;
using proctest::statusValue;

// Runs the real agent on a small agent.xml per test and compares the rows it serves with live
// processes, exit codes and script output. This constant is the common start of that file and
// leaves the metadata element open, so each test's body closes it, after adding a table of its own
// if it needs one. start() joins the two, points the agent at the result and waits until it has
// loaded. The tests then read rows through sample(), the outcome of a group through status() and
// messages through trace().
const char kHead[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<metadata>\n" STATUS_TABLE_METADATA "\n" AVAILABILITY_TABLE_METADATA "\n";

using Row = SampleRow;

// Keeps the sampled order of the rows. The comparison is on exact text, so a number has to be
// given as the agent prints it, for example std::to_string(pid).
std::vector<Row> withColumn(const std::vector<Row>& rows, const std::string& column, const std::string& value) {
    std::vector<Row> result;
    for (const Row& row : rows)
        if (row.at(column) == value) result.push_back(row);
    return result;
}

// /proc/<pid>/cmdline with its arguments joined by blanks.
std::string procCommandLine(pid_t pid) {
    // The kernel ends each argument with a NUL, so the trailing ones go first: "sleep\0" "31337\0"
    // becomes "sleep 31337" and not "sleep 31337 " with a blank at the end. The empty() test ends
    // the loop for a process without a command line, such as a zombie.
    std::string text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

class AvailabilityScriptE2ETest : public ::testing::Test {
protected:
    // gtest also calls this after a failed ASSERT, so a sanitizer report on the agent's stderr is
    // shown along with the failure it may have caused.
    void TearDown() override {
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }
    // The body lands directly behind the metadata of kHead, so it must supply the closing tag of
    // that element. The function returns void because the ASSERT macros need that.
    void start(const std::string& body) {
        agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", std::string(kHead) + body + "</agent>\n"));
        // The class ERROR is enough for the messages the tests look for: undefined return codes,
        // skipped rows and dropped output. The file lies in the agent's own directory, where
        // trace() reads it back.
        agent_.setEnv("ZVW_TLG1", "ERROR >" + (agent_.dir() / "trace.log").string());
        ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    }
    // Takes the table name, such as KZYSCR, whereas status() takes the name of the group, such as
    // Scripted.
    Finished sample(const std::string& table) { return agent_.ctl({"--wait", "30", "SAMPLE", "KZYAGENT", table}); }
    // Status table row of a group: "type status error".
    std::string status(const std::string& group) {
        for (const Row& row : rowsByName(sample("KZYPOBJST")))
            if (row.at("Query_Name") == group)
                return row.at("Object_Type") + " " + row.at("Object_Status") + " " + row.at("Error_Code");
        return "<none>";
    }
    // Reads the file anew at each call, so messages written since the last call are included.
    std::string trace() const { return readFile(agent_.dir() / "trace.log"); }

    // Starts "/bin/sh <dir>/watched.sh -tier=<id> /p s3cret" in a process group
    // of its own, with two children "<dir>/bin/sleep 31337" (sleep under a path of
    // this test's own); returns once both children run.
    void startWatched() {
        // The directory must exist before the link can be made in it. Starting sleep through the
        // link puts this test's path into its command line, which tells these two from other
        // sleeps on the machine.
        fs::create_directories(agent_.dir() / "bin");
        fs::create_symlink(sleepProgram(), agent_.dir() / "bin" / "sleep");
        // The quotes keep a directory with blanks in one word. The final wait keeps the shell
        // alive as the parent; without it the shell would exit, the sleeps would get a new parent
        // and children() would no longer find them.
        std::string script = agent_.write("watched.sh", "#!/bin/sh\n\"" + (agent_.dir() / "bin/sleep").string() +
                                                            "\" 31337 &\n\"" +
                                                            (agent_.dir() / "bin/sleep").string() +
                                                            "\" 31337 &\nwait\n");
        chmod(script.c_str(), 0755);
        // Using the directory's name as the value of -tier ties the ByValue filter to this test's
        // own shell.
        tier_ = agent_.dir().filename().string();
        // A group of its own, so that the whole tree ends with the test.
        // A password option, as the Siebel tools take it: not shown.
        testsupport::Launch launch;
        launch.ownGroup = true;
        ASSERT_TRUE(watchedProcess_.start({"/bin/sh", script, "-tier=" + tier_, "/p", "s3cret"}, launch));
        watched_ = watchedProcess_.pid();
        // The wait ends at two or more children or when its time is up; the ASSERT after it then
        // demands exactly two and prints the number found.
        waitFor([&] { return children().size() >= 2; });
        ASSERT_EQ(children().size(), 2u);
    }
    static std::string sleepProgram() {
        // The first executable path wins, as systems differ in where they keep sleep.
        for (const char* path : {"/usr/bin/sleep", "/bin/sleep"})
            if (access(path, X_OK) == 0) return path;
        return "sleep";
    }
    // Sorted by pid, because the test compares the agent's subprocess rows with this list index by
    // index.
    std::vector<pid_t> children() const {
        std::vector<pid_t> result = proctest::childrenOf(watched_);
        std::sort(result.begin(), result.end());
        return result;
    }
    // The argument is a run of whole process elements, not attributes.
    std::string processList(const std::string& attributes) {
        return "<process_list>" + attributes + "</process_list>\n";
    }

    AgentProcess agent_;
    // Declared after agent_ and therefore destroyed before it, since the script and the sleep link
    // lie in the agent's directory.
    testsupport::TestProcess watchedProcess_;
    // Stays -1 until startWatched() has run; children() depends on it.
    pid_t watched_ = -1;
    std::string tier_;
};

// The processes have to run first, because the configuration contains tier_, which startWatched()
// sets. One filter is made for each way of matching, and the last one for a process that does not
// exist.
TEST_F(AvailabilityScriptE2ETest, ProcessFiltersFindTheProcessesTheTestStarted) {
    startWatched();
    std::string bin = (agent_.dir() / "bin").string();
    std::string script = (agent_.dir() / "watched.sh").string();
    start("</metadata>\n" +
          processList("<process name=\"ByName\" procname=\"sleep\"/>"
                      "<process name=\"ByFullName\" procname=\"sleep\" fullname=\"" + bin +
                      "/\" matchfullname=\"true\"/>"
                      "<process name=\"ByArgument\" procname=\"sh\" arg=\"" + script + "\" matcharg=\"true\"/>"
                      "<process name=\"ByValue\" procname=\"sh\" arg=\"-tier\" value=\"" + tier_ +
                      "\" matchargwithvalue=\"true\" includeChildProcesses=\"true\"/>"
                      "<process name=\"Nothing\" procname=\"no_such_process_here\"/>"));
    // Taken before the sample and still valid after it, as the sleeps run far longer than the
    // test.
    std::vector<pid_t> sleeps = children();
    // All checks below use this one sample.
    std::vector<Row> rows = rowsByName(sample("KZYAVAIL"));

    // By name: every sleep of the machine, ours among them.
    std::vector<Row> byName = withColumn(rows, "Application_Component", "ByName");
    for (pid_t pid : sleeps)
        EXPECT_EQ(withColumn(byName, "PID", std::to_string(pid)).size(), 1u) << pid;
    // By full name: exactly ours.
    std::vector<Row> byFullName = withColumn(rows, "Application_Component", "ByFullName");
    // The filter gives the directory with its closing slash, so sleeps started from elsewhere must
    // not appear here.
    ASSERT_EQ(byFullName.size(), 2u);
    for (const Row& row : byFullName) {
        // Text that is no number becomes 0, which is not among the sleeps, so the next check
        // fails.
        pid_t pid = atoi(row.at("PID").c_str());
        EXPECT_TRUE(std::find(sleeps.begin(), sleeps.end(), pid) != sleeps.end()) << pid;
        EXPECT_EQ(row.at("Name"), "sleep");
        EXPECT_EQ(row.at("Status"), "1");
        EXPECT_EQ(row.at("Type"), "0");
        // The path of the link is reported, not the program it points to.
        EXPECT_EQ(row.at("Full_Name"), bin + "/sleep");
        // The figures agree with /proc and ps.
        EXPECT_EQ(row.at("Command_Line"), procCommandLine(pid));
        EXPECT_EQ(row.at("Command_Line"), psColumn(pid, "args"));
        EXPECT_EQ(row.at("Thread_Count"), std::to_string(statusValue(pid, "Threads")));
        EXPECT_EQ(row.at("Thread_Count"), psColumn(pid, "nlwp"));
        // VmRSS is in KiB and the column in whole MiB, rounded down: 1900 KiB gives 1. The ps
        // figures below are KiB as well and are divided in the same way.
        EXPECT_EQ(row.at("Working_Set_Size"), std::to_string(statusValue(pid, "VmRSS") / 1024));
        EXPECT_EQ(row.at("Working_Set_Size"), std::to_string(atoll(psColumn(pid, "rss").c_str()) / 1024));
        EXPECT_EQ(row.at("Virtual_Size"), std::to_string(atoll(psColumn(pid, "vsz").c_str()) / 1024));
        EXPECT_EQ(row.at("Page_Faults_per_Sec"), "0");
        // A process row has the test status 1 and no message; the rows of functionality tests have
        // 0, 2 or 4 in the next test.
        EXPECT_EQ(row.at("Functionality_Test_Status"), "1");
        EXPECT_EQ(row.at("Functionality_Test_Message"), "N/A");
    }
    // By argument, and by argument with value: the shell.
    for (const char* component : {"ByArgument", "ByValue"}) {
        // Both filters must find the same single shell. The ASSERT protects the use of shell[0].
        std::vector<Row> shell = withColumn(rows, "Application_Component", component);
        ASSERT_EQ(shell.size(), 1u) << component;
        EXPECT_EQ(shell[0].at("PID"), std::to_string(watched_));
        EXPECT_EQ(shell[0].at("Name"), "sh");
        // Only the word after /p is masked; the script's path and the -tier value stay readable.
        EXPECT_EQ(shell[0].at("Command_Line"), "/bin/sh " + script + " -tier=" + tier_ + " /p ******");
    }
    // With children: both sleeps, under the parent's component.
    std::vector<Row> children = withColumn(rows, "Application_Component", "Subprocess of ByValue");
    // From here on children is this local vector, which hides the fixture's method; the pids come
    // from sleeps.
    ASSERT_EQ(children.size(), 2u);
    for (size_t i = 0; i < children.size(); i++) {
        EXPECT_EQ(children[i].at("Name"), "sleep");
        // The rows are expected in ascending pid order, the order of sleeps.
        EXPECT_EQ(children[i].at("PID"), std::to_string(sleeps[i]));
        EXPECT_EQ(children[i].at("Command_Line"), bin + "/sleep 31337");
    }
    // Nothing matched: one row, down, without figures.
    std::vector<Row> nothing = withColumn(rows, "Application_Component", "Nothing");
    ASSERT_EQ(nothing.size(), 1u);
    EXPECT_EQ(nothing[0].at("Status"), "0");
    EXPECT_EQ(nothing[0].at("Full_Name"), "N/A");
    EXPECT_EQ(nothing[0].at("Command_Line"), "N/A");
    // Even the PID is 0, so a row without a process still has a number in each of these columns.
    for (const char* figure : {"Virtual_Size", "Working_Set_Size", "Thread_Count", "PID", "Percent_User_Time"})
        EXPECT_EQ(nothing[0].at(figure), "0") << figure;
}

TEST_F(AvailabilityScriptE2ETest, FunctionalityTestsPassFailOrStayUndetermined) {
    // Three cases: a return code mapped to OK, one mapped to NOT_RUNNING, and 9, for which no rc
    // element exists.
    start("</metadata>\n<app_ping_list>\n"
          "<app_ping name=\"Passes\" script=\"exit 0\"><rc rc=\"0\" msg=\"Server answers\" type=\"OK\"/>"
          "<rc rc=\"3\" msg=\"Server down\" type=\"NOT_RUNNING\"/></app_ping>\n"
          "<app_ping name=\"Fails\" script=\"sh -c 'exit 3'\"><rc rc=\"0\" msg=\"Server answers\" type=\"OK\"/>"
          "<rc rc=\"3\" msg=\"Server down\" type=\"NOT_RUNNING\"/></app_ping>\n"
          "<app_ping name=\"Unmapped\" script=\"exit 9\"><rc rc=\"0\" msg=\"Server answers\" type=\"OK\"/></app_ping>\n"
          "</app_ping_list>\n");
    std::vector<std::string> got;
    for (const Row& row : rowsByName(sample("KZYAVAIL")))
        got.push_back(row.at("Application_Component") + "|" + row.at("Name") + "|" + row.at("Status") + "|" +
                      row.at("Type") + "|" + row.at("Full_Name") + "|" + row.at("PID") + "|" +
                      row.at("Functionality_Test_Status") + "|" + row.at("Functionality_Test_Message"));
    // The rows must come in the order of the configuration. Status and test status go together: 4
    // with 0 for the pass, 5 with 4 for the failure, 3 with 2 for the unmapped code. Type is 2
    // here, where process rows have 0.
    EXPECT_EQ(got, std::vector<std::string>({
                       "Passes|exit 0|4|2|N/A|0|0|Server answers",
                       "Fails|sh -c 'exit 3'|5|2|N/A|0|4|Server down",
                       "Unmapped|exit 9|3|2|N/A|0|2|There was an unexpected return code received from the "
                       "functionality test.",
                   }));
    EXPECT_TRUE(contains(trace(), "Application Ping Command \"exit 9\" returned undefined return code 9")) << trace();
}

TEST_F(AvailabilityScriptE2ETest, AScriptTableWithSeparatorsAShortRowAndAFailedExit) {
    // Either character of ";|" separates, so "alpha;1|x" gives alpha, 1 and x. "beta|20;" has an
    // empty third value and is kept, "gamma;3|z|surplus" loses its fourth, and "short" has too
    // few. The doubled backslashes leave it to printf to make the line ends.
    start(" <ag name=\"Scripted\" table=\"KZYSCR\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
          "<attr name=\"Name\" type=\"1\" size=\"32\"/><attr name=\"Count\" type=\"0\" size=\"4\"/>"
          "<attr name=\"Tag\" type=\"1\" size=\"32\"/></ag>\n"
          "</metadata>\n"
          "<script app=\"KZYAGENT\" ag=\"Scripted\" name=\"Scripted\" separator=\";|\""
          " command=\"printf 'alpha;1|x\\n\\nshort\\nbeta|20;\\ngamma;3|z|surplus\\n'; exit 4\">\n"
          " <metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" size=\"32\" key=\"true\""
          " visible=\"true\"/>\n"
          " <metric name=\"Count\" metricName=\"Count\" visible=\"true\"/>\n"
          " <metric name=\"Tag\" metricName=\"Tag\" type=\"STRING_DATA\" size=\"32\" visible=\"true\"/>\n"
          "</script>\n");
    std::vector<std::string> got;
    for (const Row& row : rowsByName(sample("KZYSCR")))
        got.push_back(row.at("Name") + "|" + row.at("Count") + "|" + row.at("Tag"));
    // The empty line does not end the rows; the short one is left out.
    EXPECT_EQ(got, std::vector<std::string>({"alpha|1|x", "beta|20|", "gamma|3|z"}));
    // Three tokens are expected because there are three metrics; the timestamp is not one of them.
    // The message shows the line with both separators added at its end.
    EXPECT_TRUE(contains(trace(), "Missing metrics. Skipping row. expected 3 tokens, parsed 2. Input:<short;|>"))
        << trace();
    // Rows, and the exit code 4 as a generic error.
    EXPECT_EQ(status("Scripted"), "5 0 1");
}

// The agent's peak resident memory in KiB (VmHWM).
long peakMemoryKiB(pid_t pid) { return statusValue(pid, "VmHWM"); }

// The long line is 100,000,000 times the letter z, made by tr from zero bytes. The last command is
// a printf that succeeds, so the script as a whole exits with 0.
TEST_F(AvailabilityScriptE2ETest, AScriptWriting100MBKeepsItsFirstRowsAndTheAgentItsMemory) {
    // Two rows, then a line of 100 MB and a row after it.
    start(
        " <ag name=\"Scripted\" table=\"KZYSCR\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
        "<attr name=\"Name\" type=\"1\" size=\"32\"/><attr name=\"Count\" type=\"0\" size=\"4\"/>"
        "<attr name=\"Tag\" type=\"1\" size=\"32\"/></ag>\n"
        "</metadata>\n"
        "<script app=\"KZYAGENT\" ag=\"Scripted\" name=\"Scripted\" separator=\";\""
        " command=\"printf 'alpha;1;x\\nbeta;2;y\\n'; head -c 100000000 /dev/zero | tr '\\0' z;"
        " printf '\\nomega;3;z\\n'\">\n"
        " <metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" size=\"32\" key=\"true\""
        " visible=\"true\"/>\n"
        " <metric name=\"Count\" metricName=\"Count\" visible=\"true\"/>\n"
        " <metric name=\"Tag\" metricName=\"Tag\" type=\"STRING_DATA\" size=\"32\" visible=\"true\"/>\n"
        "</script>\n");
    // The baseline is taken after loading and before the script's table is first sampled. VmHWM
    // never falls while the agent runs, so a peak during the sample still shows after the memory
    // has been freed.
    long before = peakMemoryKiB(agent_.pid());
    ASSERT_GT(before, 0);
    std::vector<std::string> got;
    for (const Row& row : rowsByName(sample("KZYSCR")))
        got.push_back(row.at("Name") + "|" + row.at("Count") + "|" + row.at("Tag"));
    // What is kept of the output holds the first rows; the rest is read and dropped.
    EXPECT_EQ(got, std::vector<std::string>({"alpha|1|x", "beta|2|y"}));
    // The limit is 1 MiB. The first two rows take 19 bytes and lie well within it, while omega
    // comes after the 100 MB and is lost. The cut line of z has no separator and gives no row.
    EXPECT_TRUE(contains(trace(), "beyond 1048576 bytes dropped")) << trace().substr(0, 2000);
    // Dropped output is not an error of the script, so the code is 0.
    EXPECT_EQ(status("Scripted"), "5 0 0");
    long growth = peakMemoryKiB(agent_.pid()) - before;
    // Holding the whole output would take about 97,656 KiB, three times the 32,768 allowed here.
    EXPECT_LT(growth, 32 * 1024) << "KiB more at the peak for 100 MB of output";
    EXPECT_LT(trace().size(), 64u * 1024) << "the trace does not copy the output";
}

}  // namespace
