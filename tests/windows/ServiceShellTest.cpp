// provagent.exe as an operator runs it on Windows, under wine: in console
// mode ("inst TEST", "_test_data") it serves its tables over the control
// pipe, runs take-action commands through the one launcher (directly, with
// their time limit), takes its instance environment from the registry (long
// values, expanded values, secrets kept out of its start-up log and trace)
// and ends cleanly on SHUTDOWN; a wrong mode word ends it with 1; as a
// service it is installed, started, queried, interrogated, stopped and
// deleted through wine's Service Control Manager. All of it is real under
// wine; nothing is doubled.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/Subprocess.h"
#include "tests/e2e/AvailabilityTableMetadata.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/windows/ConsoleAgent.h"
#include "tests/windows/HostProgram.h"
#include "tests/windows/RunProgram.h"
#include "windows/ProcessList.h"

namespace {

namespace fs = std::filesystem;
using console_agent::processWithTagRuns;
using console_agent::readFile;
using console_agent::setEntry;
using std::string;
using std::vector;

// The event-log table: fixed columns, no timestamp column.
#define EVENT_LOG_METADATA                                                                                    \
    "<ag name=\"Event_Log\" table=\"KZYEVTLOG\">"                                                             \
    "<attr name=\"Log_Name\" type=\"1\" size=\"52\"/><attr name=\"Event_Source\" type=\"1\" size=\"52\"/>"    \
    "<attr name=\"Event_Type\" type=\"0\" size=\"4\"/><attr name=\"Event_ID\" type=\"0\" size=\"4\"/>"        \
    "<attr name=\"Event_Category\" type=\"1\" size=\"52\"/><attr name=\"Message\" type=\"1\" size=\"2000\"/>" \
    "<attr name=\"Time_Generated\" type=\"1\" size=\"16\"/>"                                                  \
    "</ag>"

string configuration(const string& application, const string& service, const string& slowTag,
                     const string& tables = "") {
    return "<agent>"
           "<appl name=\"" +
           application + "\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" service=\"" + service +
           "\" internalAgentVersion=\"6\"/>"
           "<metadata>" STATUS_TABLE_METADATA EVENT_LOG_METADATA
           "</metadata>"
           "<event_log_list><event_log name=\"Application\"><event_type type=\"Error\"/></event_log>"
           "</event_log_list>"
           "<task name=\"Echo return code\" key=\"EchoRc\" command=\"cmd.exe /d /c exit CODE\">"
           "<param name=\"CODE\" default=\"0\" quote=\"false\"/>"
           "<rc rc=\"0\" msg=\"Done\" type=\"OK\"/>"
           "<rc rc=\"3\" msg=\"Already running\" type=\"ALREADY_RUNNING\"/>"
           "</task>"
           "<task name=\"Slow\" key=\"Slow\" command=\"" +
           besideTest(SLEEPER) + " 60000 " + slowTag +
           "\"/>"
           "<task name=\"Show\" key=\"Show\" command=\"cmd.exe /d /c echo [%CIM_PWD%]\"/>" +
           tables + "</agent>";
}

class ConsoleAgent : public console_agent::ConsoleAgentTest {
protected:
    string Configuration() override { return configuration(application_, "kzyagent", slowTag_, tables_); }

    // Further configuration elements, set before Start.
    string tables_;
};

TEST_F(ConsoleAgent, ServesItsTablesRunsActionsWithTheirLimitAndEndsCleanly) {
    ASSERT_TRUE(Start({"inst1", "TEST"}, "KZYAGENT", {"UMX_DP_ACTION_TIMEOUT=10"}));
    ASSERT_TRUE(WaitLoaded());
    string out;
    EXPECT_EQ(ctl({"TABLES"}, &out), 0);
    EXPECT_EQ(out, "KZYAGENT\tKZYPOBJST\nKZYAGENT\tKZYEVTLOG\n");
    EXPECT_EQ(ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"}, &out), 0) << out;
    EXPECT_EQ(out.compare(0, 21, "ORIGINNODE\tTimestamp\t"), 0) << out;
    // wine opens an event log but keeps no records: the table answers, empty.
    EXPECT_EQ(ctl({"SAMPLE", "KZYAGENT", "KZYEVTLOG"}, &out), 0) << out;
    EXPECT_EQ(out,
              "ORIGINNODE\tLog_Name\tEvent_Source\tEvent_Type\tEvent_ID\tEvent_Category\tMessage\tTime_Generated\n")
        << out;

    // A command runs as its line stands, its exit code mapped; one past its
    // time limit is answered as timed out and left running, parked.
    // ymfctl exits 4 on RC 6 (already running), 3 on another RC other than 0.
    EXPECT_EQ(ctl({"ACTION", "EchoRc []"}, &out), 0);
    EXPECT_EQ(out, "RC 0\nMESSAGE Done\n");
    EXPECT_EQ(ctl({"ACTION", "EchoRc [3]"}, &out), 4);
    EXPECT_EQ(out, "RC 6\nMESSAGE Already running\n");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ctl({"ACTION", "Slow"}, &out), 3);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(out, "RC 8\nMESSAGE Take Action did not complete in allowed time.\n");
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(50));  // long before the command's 60 s
    EXPECT_TRUE(processWithTagRuns(slowTag_));

    // SHUTDOWN ends the agent with 0, the parked command with it.
    EXPECT_EQ(ctl({"SHUTDOWN"}, &out), 0);
    EXPECT_EQ(Exit(), 0);
    EXPECT_FALSE(processWithTagRuns(slowTag_));
    string log = OutLog();
    for (const char* line : {"Main: Entry\n", "Main: Console Mode\n", "QwMain: YMFMAIN thread handle posted\n",
                             "StopService: Triggering termination event\n", "Main: Returned from main wait\n",
                             "Main: CriticalSection deleted\n", "Main: TERMINATION\n"})
        EXPECT_NE(log.find(line), string::npos) << line << log;
    // "Mon Dec 14 20:24:46 2026 Main: Entry": asctime's form, then the message.
    EXPECT_EQ(log.find("Main: Entry"), 25u) << log;
    EXPECT_NE(log.find("                         ProcessID: "), string::npos) << log;
}

TEST_F(ConsoleAgent, ServesPerformanceCounterAndWindowsAvailabilityTables) {
    // Wine has no "Processor" object among its English counter names: the
    // counter table reports it through the status table and gives no rows.
    // The Availability table matches the agent itself (no "Process" counters
    // either: status 6) and wine's services, then runs its functionality test.
    const string tables =
        "<metadata>" AVAILABILITY_TABLE_METADATA
        "<ag name=\"Processor\" table=\"KZYCPU\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
        "<attr name=\"CPU\" type=\"0\" size=\"4\"/></ag></metadata>"
        "<perfmon app=\"KZYAGENT\" ag=\"Processor\" class=\"Processor\" instance=\"_Total\">"
        "<metric name=\"CPU\" metricName=\"% Processor Time\"/></perfmon>"
        "<process_list><process name=\"Agent\" procname=\"provagent.exe\" matcharg=\"true\" arg=\"inst-avail\"/>"
        "</process_list>"
        "<service_list><service name=\"Plug\" service=\"PlugPlay\"/>"
        "<service name=\"Spool\" service=\"Spooler\" fullnameIsDisplayname=\"true\"/>"
        "<service name=\"Ghost\" service=\"NoSuchService\"/></service_list>"
        "<app_ping_list><app_ping name=\"Ping\" script=\"cmd.exe /d /c exit 3\">"
        "<rc rc=\"3\" msg=\"Answers\" type=\"OK\"/></app_ping></app_ping_list>";
    tables_ = tables;
    ASSERT_TRUE(Start({"inst-avail", "TEST"}));
    ASSERT_TRUE(WaitLoaded());
    string out;
    EXPECT_EQ(ctl({"TABLES"}, &out), 0);
    EXPECT_NE(out.find("KZYAGENT\tKZYAVAIL\n"), string::npos) << out;
    EXPECT_NE(out.find("KZYAGENT\tKZYCPU\n"), string::npos) << out;

    EXPECT_EQ(ctl({"SAMPLE", "KZYAGENT", "KZYAVAIL"}, &out), 0) << out;
    std::istringstream lines(out);
    vector<string> rows;
    for (string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 6u) << out;
    // After ORIGINNODE and the timestamp: component, name, status, full name, type.
    auto columns = [](const string& row) {
        vector<string> fields;
        std::istringstream in(row);
        for (string field; std::getline(in, field, '\t');) fields.push_back(field);
        return fields;
    };
    vector<string> agent = columns(rows[1]);
    ASSERT_GE(agent.size(), 18u) << rows[1];
    EXPECT_EQ(vector<string>(agent.begin() + 2, agent.begin() + 5), (vector<string>{"Agent", "provagent.exe", "6"}));
    EXPECT_EQ(agent[11], std::to_string(agent_.pid()));
    EXPECT_NE(agent[15].find("inst-avail TEST"), string::npos) << rows[1];
    vector<string> plug = columns(rows[2]);
    EXPECT_EQ(vector<string>(plug.begin() + 2, plug.begin() + 7),
              (vector<string>{"Plug", "PlugPlay", "1", plug[5], "1"}));
    EXPECT_NE(plug[5].find("plugplay.exe"), string::npos) << rows[2];
    vector<string> spool = columns(rows[3]);
    EXPECT_EQ(vector<string>(spool.begin() + 2, spool.begin() + 7),
              (vector<string>{"Spool", "Spooler", "0", "Print Spooler", "1"}));
    vector<string> ghost = columns(rows[4]);
    EXPECT_EQ(vector<string>(ghost.begin() + 2, ghost.begin() + 7),
              (vector<string>{"Ghost", "NoSuchService", "3", "N/A", "1"}));
    // The functionality test last: passed, with its mapped code and message.
    vector<string> ping = columns(rows[5]);
    ASSERT_EQ(ping.size(), 18u) << rows[5];
    EXPECT_EQ(vector<string>(ping.begin() + 2, ping.begin() + 7),
              (vector<string>{"Ping", "cmd.exe /d /c exit 3", "4", "N/A", "2"}));
    EXPECT_EQ(vector<string>(ping.begin() + 16, ping.end()), (vector<string>{"0", "Answers"}));

    EXPECT_EQ(ctl({"SAMPLE", "KZYAGENT", "KZYCPU"}, &out), 0) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // the header only
    EXPECT_EQ(ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"}, &out), 0) << out;
    // The counter class: inactive, its object not found.
    EXPECT_NE(out.find("\tProcessor\t1\t1\t2\n"), string::npos) << out;
    EXPECT_EQ(ctl({"SHUTDOWN"}, &out), 0);
    EXPECT_EQ(Exit(), 0);
}

TEST_F(ConsoleAgent, ModeWordsAndAnIllegalOption) {
    // The mode word alone, as the usage text gives it, runs the instance
    // "Primary"; an instance name goes before the exact word TEST, and
    // before any other mode word it is ignored.
    struct {
        vector<string> arguments;
        const char* instance;
    } cases[] = {{{"TEST"}, "Primary"},
                 {{"_TEST_DATA"}, "Primary"},
                 {{"inst1", "_test_data"}, "Primary"},
                 {{"SRV1", "_TEST_DATA"}, "Primary"},
                 {{"inst1", "test"}, "Primary"},
                 {{"inst1", "TEST"}, "inst1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        ASSERT_TRUE(Start(c.arguments));
        ASSERT_TRUE(WaitLoaded());
        string out;
        EXPECT_EQ(ctl({"SHUTDOWN"}, &out), 0);
        EXPECT_EQ(Exit(), 0);
        string log = OutLog();
        EXPECT_NE(log.find("Main: Console Mode\n"), string::npos) << log;
        EXPECT_NE(log.find(string("SOFTWARE\\Quillan\\KZYAGENT\\06.20.00\\") + c.instance + "\\Environment\n"),
                  string::npos)
            << log;
    }

    ASSERT_TRUE(Start({"inst1", "RUN"}));
    EXPECT_EQ(Exit(), 1);
    string log = OutLog();
    EXPECT_NE(log.find("Main: Illegal startup option.\n"), string::npos) << log;
    EXPECT_NE(log.find("Main: ABNORMAL TERMINATION\n"), string::npos) << log;
}

TEST_F(ConsoleAgent, HelpPrintsTheUsageAndExitsZeroBeforeAnythingStarts) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        ASSERT_TRUE(Start({option}));
        EXPECT_EQ(Exit(), 0);
        string printed = readFile(dir_ / "agent.out");
        for (const char* word : {"usage: provagent", "INSTANCE TEST", "_TEST_DATA", "Service Control Manager",
                                 "agent_", "Primary", "AGENT_REF_FILE", "UMX_BINPATH", "YMF_CONTROL_SOCKET",
                                 "ZVW_TLG1", "docs/windows.md"})
            EXPECT_NE(printed.find(word), string::npos) << word << "\n" << printed;
        EXPECT_EQ(printed.find("StartServiceCtrlDispatcher"), string::npos) << printed;
        // No start-up log: nothing of the agent ran.
        EXPECT_FALSE(fs::exists(dir_ / "KZYAGENTOUT.LOG"));
    }
    // --version likewise, with the version only.
    ASSERT_TRUE(Start({"--version"}));
    EXPECT_EQ(Exit(), 0);
    string printed = readFile(dir_ / "agent.out");
    EXPECT_EQ(printed.rfind("provagent (siebelwatch) ", 0), 0u) << printed;
    EXPECT_FALSE(fs::exists(dir_ / "KZYAGENTOUT.LOG"));
}

TEST_F(ConsoleAgent, WithoutArgumentsOutsideTheSCMItEndsWithTheSystemsError) {
    ASSERT_TRUE(Start({}, "KZYNOSCM"));
    int code = Exit();
    // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: no SCM started this process.
    EXPECT_EQ(code, 1063);
    string printed = readFile(dir_ / "agent.out");
    EXPECT_NE(printed.find("StartServiceCtrlDispatcher being called."), string::npos) << printed;
    string log = OutLog();
    EXPECT_NE(log.find("Main: Error from StartServiceCtrlDispatcher 1063 EXITING\n"), string::npos) << log;
    EXPECT_NE(log.find("ErrorHandler:  Error code: 0x427.\n"), string::npos) << log;
}

// The per-instance environment key, made for one test and removed after it.
class InstanceKey {
public:
    explicit InstanceKey(const string& path) : path_(path) {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    ~InstanceKey() {
        if (key_ != nullptr) RegCloseKey(key_);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, path_.c_str());
    }
    bool Set(const string& name, DWORD type, const string& value) {
        return key_ != nullptr && RegSetValueExA(key_, name.c_str(), 0, type, (const BYTE*)value.c_str(),
                                                 (DWORD)value.size() + 1) == ERROR_SUCCESS;
    }

private:
    string path_;
    HKEY key_ = nullptr;
};

TEST_F(ConsoleAgent, TheInstanceEnvironmentComesFromTheRegistryAndKeepsItsSecrets) {
    InstanceKey key("SOFTWARE\\Quillan\\KZYREG\\06.20.00\\inst2\\Environment");
    // First a value longer than any fixed buffer: the values after it are read too.
    string longValue(5000, 'p');
    ASSERT_TRUE(key.Set("RPX_PORTS", REG_SZ, longValue));
    ASSERT_TRUE(key.Set("QWEGN_NODETYPE", REG_SZ, "from %registry%"));
    ASSERT_TRUE(key.Set("RPX_FAMILIES", REG_EXPAND_SZ, "%SHELLTEST_ROOT%\\sub"));
    ASSERT_TRUE(key.Set("CIM_PWD", REG_SZ, "s3cr3t-value"));
    ASSERT_TRUE(Start({"inst2", "TEST"}, "KZYREG", {"SHELLTEST_ROOT=C:\\root"}));
    ASSERT_TRUE(WaitLoaded());
    string out;
    EXPECT_EQ(ctl({"ACTION", "Show"}, &out), 3);  // RC 1: Show maps no code
    EXPECT_EQ(ctl({"SHUTDOWN"}, &out), 0);
    EXPECT_EQ(Exit(), 0);

    string log = OutLog();
    EXPECT_NE(log.find("RPX_PORTS=" + longValue + "\n"), string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("QWEGN_NODETYPE=from %registry%\n"), string::npos) << log;
    EXPECT_NE(log.find("RPX_FAMILIES=C:\\root\\sub\n"), string::npos) << log;
    // The secret reached the command (its output is traced) but neither the
    // start-up log nor the trace shows it.
    string trace = readFile(dir_ / "trace.log");
    EXPECT_NE(trace.find("[************]"), string::npos)
        << trace.substr(trace.size() > 4000 ? trace.size() - 4000 : 0);
    EXPECT_EQ(log.find("s3cr3t-value"), string::npos);
    EXPECT_EQ(trace.find("s3cr3t-value"), string::npos);

    // Without a key for the instance the agent starts all the same.
    ASSERT_TRUE(Start({"inst9", "TEST"}, "KZYREG"));
    ASSERT_TRUE(WaitLoaded());
    EXPECT_EQ(ctl({"SHUTDOWN"}, &out), 0);
    EXPECT_EQ(Exit(), 0);
    EXPECT_NE(OutLog().find("SetEnvFromReg: Failed to open registry key: "
                            "SOFTWARE\\Quillan\\KZYREG\\06.20.00\\inst9\\Environment\n"),
              string::npos);
}

// The instance's key is read once the configuration is loaded: what the
// start reads (AGENT_REF_FILE, the agent's own trace setting) it cannot
// change, though the start-up log shows the key's value.
TEST_F(ConsoleAgent, TheInstanceKeyIsReadAfterTheConfiguration) {
    InstanceKey key("SOFTWARE\\Quillan\\KZYLATE\\06.20.00\\inst3\\Environment");
    const string lateTrace = (dir_ / "late.log").u8string();
    ASSERT_TRUE(key.Set("AGENT_REF_FILE", REG_SZ, (dir_ / "missing.xml").u8string()));
    ASSERT_TRUE(key.Set("ZVW_TLG1", REG_SZ, "ALL >" + lateTrace));
    ASSERT_TRUE(Start({"inst3", "TEST"}, "KZYLATE"));
    ASSERT_TRUE(WaitLoaded());
    string out;
    EXPECT_EQ(ctl({"SHUTDOWN"}, &out), 0);
    EXPECT_EQ(Exit(), 0);
    string log = OutLog();
    EXPECT_NE(log.find("ZVW_TLG1=ALL >" + lateTrace + "\n"), string::npos) << log;
    EXPECT_FALSE(fs::exists(lateTrace));
    EXPECT_NE(readFile(dir_ / "trace.log").find("AGENT_REF_FILE = " + (dir_ / "agent.xml").u8string()), string::npos);
}

// ---------------------------------------------------------------- service mode

// wine's Service Control Manager gives services the registry's system
// environment as it was when it started: the Windows lane names
// AGENT_REF_FILE there before (scripts/test-windows.sh), and this test writes
// the configuration where it points.
class ServiceAgent : public ::testing::Test {
protected:
    void SetUp() override {
        const char* config = getenv("AGENT_REF_FILE");
        if (config == nullptr || config[0] == '\0')
            GTEST_SKIP() << "AGENT_REF_FILE is not in the system environment (scripts/test-windows.sh sets it)";
        config_ = config;
        scm_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm_, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (service_ != nullptr) {
            SERVICE_STATUS status;
            ControlService(service_, SERVICE_CONTROL_STOP, &status);
            WaitFor(SERVICE_STOPPED, 20000);
            DeleteService(service_);
            CloseServiceHandle(service_);
        }
        if (scm_ != nullptr) CloseServiceHandle(scm_);
    }

    // The state once it is `state` or the wait has run out.
    DWORD WaitFor(DWORD state, long waitMs, SERVICE_STATUS* last = nullptr) {
        SERVICE_STATUS status = {};
        bool queried = true;
        testsupport::eventually(
            [&] { return !(queried = QueryServiceStatus(service_, &status)) || status.dwCurrentState == state; },
            std::chrono::milliseconds(waitMs), std::chrono::milliseconds(100));
        if (!queried) return 0;
        if (last != nullptr) *last = status;
        return status.dwCurrentState;
    }

    TempDir dir_{"provsvc"};
    string config_;
    SC_HANDLE scm_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceAgent, InstalledStartedQueriedAndStoppedThroughTheSCM) {
    // Without arguments the instance comes from the program's name.
    fs::path program = dir_ / "kzysvcagent_svc1.exe";
    ASSERT_TRUE(fs::copy_file(PROVAGENT, program));
    std::ofstream(config_) << configuration("KZYSVC", "kzysvc", "svc-slow");
    service_ = CreateServiceA(scm_, "kzysvc_svc1", "provagent test service", SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              program.u8string().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceA(service_, 0, nullptr)) << GetLastError();
    ASSERT_EQ(WaitFor(SERVICE_RUNNING, 30000), (DWORD)SERVICE_RUNNING);

    // The framework serves the instance's default pipe.
    string out;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            return runProgram(YMFCTL, {"--socket", "\\\\.\\pipe\\ymf-svc1", "--wait", "1", "STATUS"}, &out) == 0 &&
                   out.find("LOADER done") != string::npos;
        },
        testsupport::kPatience, std::chrono::milliseconds(100)))
        << out;
    EXPECT_NE(out.find("INSTANCE svc1\n"), string::npos) << out;

    // Interrogate re-reports the state; pause is not accepted.
    SERVICE_STATUS status;
    EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(WaitFor(SERVICE_RUNNING, 1000, &status), (DWORD)SERVICE_RUNNING);
    EXPECT_EQ(status.dwControlsAccepted, (DWORD)(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_PAUSE, &status));

    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(WaitFor(SERVICE_STOPPED, 30000, &status), (DWORD)SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, (DWORD)NO_ERROR);
    EXPECT_NE(runProgram(YMFCTL, {"--socket", "\\\\.\\pipe\\ymf-svc1", "STATUS"}, &out), 0);

    // The start-up log is in the directory services start in (the system's
    // or, under wine, the Windows directory); the process ends a moment
    // after it reported STOPPED.
    char directory[MAX_PATH];
    string log;
    testsupport::eventually(
        [&] {
            GetSystemDirectoryA(directory, sizeof directory);
            log = readFile(fs::path(directory) / "KZYSVCOUT.LOG");
            if (log.empty()) {
                GetWindowsDirectoryA(directory, sizeof directory);
                log = readFile(fs::path(directory) / "KZYSVCOUT.LOG");
            }
            return log.find("Main: TERMINATION\n") != string::npos;
        },
        testsupport::kPatience, std::chrono::milliseconds(100));
    for (const char* line : {"Main: Register with the SCM.\n", "ServiceMain: Invoked.\n",
                             "SendStatusToSCM: Sending SERVICE_START_PENDING status to SCM\n",
                             "ServiceMain: Marked service as running. Now waiting for terminate event\n",
                             "ServiceCtrlHandler: Control Code - SERVICE_CONTROL_INTERROGATE\n",
                             "ServiceCtrlHandler: Control Code - SERVICE_CONTROL_STOP\n",
                             "SendStatusToSCM: Sending SERVICE_STOP_PENDING status to SCM\n",
                             "StopService: Terminating QW\n", "Sending SERVICE_STOPPED status to SCM\n",
                             "Main: StartServiceCtrlDispatcher returns TRUE\n", "Main: TERMINATION\n"})
        EXPECT_NE(log.find(line), string::npos) << line << log;
}

// A service whose configuration cannot be loaded ends before it reaches the
// SCM: the reason is in its start-up log in the directory services start in,
// and the log says the Application event log took it under the service's name.
TEST_F(ServiceAgent, AConfigurationThatCannotBeLoadedLeavesItsReasonInTheStartUpLog) {
    fs::path program = dir_ / "kzysvcbadagent_svc2.exe";
    ASSERT_TRUE(fs::copy_file(PROVAGENT, program));
    char directory[MAX_PATH];
    GetSystemDirectoryA(directory, sizeof directory);
    const fs::path systemLog = fs::path(directory) / "KZYSVCBADOUT.LOG";
    GetWindowsDirectoryA(directory, sizeof directory);
    const fs::path windowsLog = fs::path(directory) / "KZYSVCBADOUT.LOG";
    std::error_code ignored;
    fs::remove(systemLog, ignored);
    fs::remove(windowsLog, ignored);
    std::ofstream(config_) << "<agent><appl name=\"KZYSVCBAD\" nodeType=\"KZY\" version=\"06.20.00\" "
                              "service=\"kzysvcbad\" internalAgentVersion=\"6\"/><metadata></agent>";
    service_ = CreateServiceA(scm_, "kzysvcbad_svc2", "provagent test service", SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              program.u8string().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr) << GetLastError();
    // It never reaches the dispatcher: the SCM gives up on it, whatever it answers here.
    StartServiceA(service_, 0, nullptr);
    EXPECT_EQ(WaitFor(SERVICE_STOPPED, console_agent::kGenerousMs), (DWORD)SERVICE_STOPPED);

    string log;
    testsupport::eventually(
        [&] {
            log = readFile(systemLog);
            if (log.empty()) log = readFile(windowsLog);
            return log.find("Main: FATAL TERMINATION\n") != string::npos;
        },
        std::chrono::milliseconds(console_agent::kGenerousMs), std::chrono::milliseconds(100));
    EXPECT_NE(log.find("Main: Start-up failed (-1): the configuration file "), string::npos) << log;
    EXPECT_NE(log.find(" is not well-formed XML: "), string::npos) << log;
    EXPECT_NE(log.find("Main: Reason reported to the Application event log (source kzysvcbad_svc2)\n"), string::npos)
        << log;
    EXPECT_NE(log.find("Main: FATAL TERMINATION\n"), string::npos) << log;
}

// A configuration that cannot be loaded ends the agent with 255 and leaves
// its reason where an operator looks: the start-up log (named after the
// application when the configuration got as far as naming it, else
// "OUT.LOG") and an error entry in the Application event log, under the
// service's name when known. wine keeps no event-log records: it writes an
// error entry's text on its "eventlog" channel to the process's host
// standard error, which wine hands no Windows child; so the agent runs here
// under wine's loader started from the host shell, which catches it. Such a
// process takes AGENT_REF_FILE from the registry's system environment, as a
// service does: the configuration is written (or removed) where it points.
TEST_F(ServiceAgent, AConsoleAgentWhoseConfigurationCannotBeLoadedReportsTheReasonToTheEventLog) {
    const char* loader = getenv("WINELOADER");
    if (loader == nullptr || loader[0] == '\0') GTEST_SKIP() << "not under wine";
    struct {
        const char* what;
        const char* config;       // null: the file is missing
        const char* application;  // the start-up log's name: <application>OUT.LOG
        const char* reason;
        const char* reasonHas;
        const char* reasonEnd;
        const char* source;
    } cases[] = {
        {"missing file", nullptr, "", "cannot open the configuration file ", "No such file or directory",
         "service-agent.xml: No such file or directory", "provagent"},
        {"malformed XML after the appl element",
         "<agent><appl name=\"KZYBAD\" nodeType=\"KZY\" version=\"06.20.00\" service=\"kzybad\"/>"
         "<metadata></agent>",
         "KZYBAD", "the configuration file ", "is not well-formed XML: Mismatched end tag found: agent != metadata",
         "service-agent.xml, line 1)", "kzybad_inst1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("provbad");
        std::error_code ignored;
        fs::remove(config_, ignored);
        if (c.config != nullptr) std::ofstream(config_) << c.config;
        host_program::Result ran =
            host_program::run(dir.path(), {loader, host_program::hostPath(PROVAGENT), "inst1", "TEST"},
                              {"WINEDEBUG=-all,err+eventlog"}, (int)(console_agent::kGenerousMs / 1000));
        EXPECT_EQ(ran.status, 255) << ran.out;
        string log = readFile(dir / (string(c.application) + "OUT.LOG"));
        size_t at = log.find(string("Main: Start-up failed (-1): ") + c.reason);
        ASSERT_NE(at, string::npos) << log << ran.out;
        string reasonLine = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(reasonLine.find(c.reasonHas), string::npos) << reasonLine;
        EXPECT_EQ(reasonLine.substr(reasonLine.size() - std::min(reasonLine.size(), strlen(c.reasonEnd))),
                  c.reasonEnd)
            << reasonLine;
        EXPECT_NE(log.find(string("Main: Reason reported to the Application event log (source ") + c.source + ")\n"),
                  string::npos)
            << log;
        EXPECT_NE(log.find("Main: FATAL TERMINATION\n"), string::npos) << log;
        // wine writes the entry's text with its backslashes doubled.
        EXPECT_NE(ran.out.find(string("err:eventlog:ReportEventW L\"provagent could not start: ") + c.reason),
                  string::npos)
            << ran.out;
        EXPECT_NE(ran.out.find(string(c.reasonEnd) + "\"\n"), string::npos) << ran.out;
    }
}

}  // namespace
