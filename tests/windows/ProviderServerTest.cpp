// The custom provider server on Windows, under wine: provagent.exe in
// console mode starts cp_rows_client.exe (a client program on the client
// library) from its configured command line, and its rows come back through
// ymfctl.exe SAMPLE, beside a script table whose command runs through
// cmd.exe; a take action the client declares goes to it and its return code
// comes back; a client that is ended is started again; the agent's end ends
// the client with it. The peer check reads the real TCP table. Nothing is
// doubled: Winsock, GetExtendedTcpTable, the process tokens, CreateProcessW
// and TerminateProcess are wine's.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestProcess.h"
#include "provider_server/PeerCredentials.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/windows/ConsoleAgent.h"

namespace {

namespace fs = std::filesystem;
using console_agent::processWithTagRuns;
using console_agent::readFile;
using std::string;
using std::vector;

// A row without its ORIGINNODE and Timestamp columns.
string values(const string& row) {
    size_t second = row.find('\t', row.find('\t') + 1);
    return second == string::npos ? row : row.substr(second + 1);
}

vector<string> lines(const string& text) {
    vector<string> result;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != string::npos; at = end + 1)
        result.push_back(text.substr(at, end - at));
    return result;
}

// XML's form of an attribute value.
string attribute(const string& text) {
    string result;
    for (char c : text) {
        if (c == '"') {
            result += "&quot;";
        } else if (c == '&') {
            result += "&amp;";
        } else if (c == '<') {
            result += "&lt;";
        } else {
            result += c;
        }
    }
    return result;
}

// The process ids of the processes whose command line holds tag.
vector<DWORD> processesWithTag(const string& tag) {
    int capacity = GetProcessTotal() + 5;
    vector<ProcessTableEntry> entries((size_t)capacity);
    ProcessTable table = {entries.data(), capacity, -1};
    GetProcessList(&table);
    vector<DWORD> found;
    for (int i = 0; i <= table.last; i++)
        if (string(entries[(size_t)i].commandLine).find(tag) != string::npos)
            found.push_back(entries[(size_t)i].processId);
    return found;
}

template <typename Condition>
bool waitFor(Condition condition, long ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The agent with one custom-provider client, cp_rows_client.exe, whose rows
// are in the test's directory: the directory's path on its command line
// tells its processes from any other.
class ProviderAgent : public console_agent::ConsoleAgentTest {
protected:
    string Configuration() override {
        std::ofstream(dir_ / "rows.txt") << "alpha|3|a & <b> \"q\"\nbeta|4|\n";
        string client = fs::absolute(CP_ROWS_CLIENT).make_preferred().u8string();
        string rows = (dir_ / "rows.txt").make_preferred().u8string();
        string command = "\"" + client + "\" Lib_Rows 1 \"@" + rows + "\"";
        return "<agent>"
               "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" "
               "service=\"kzyagent\" internalAgentVersion=\"6\"/>"
               "<metadata>" STATUS_TABLE_METADATA
               "<ag name=\"Lib_Rows\" table=\"KZYLIB\">"
               "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Name\" type=\"1\" size=\"32\"/>"
               "<attr name=\"Count\" type=\"0\" size=\"4\"/><attr name=\"Note\" type=\"1\" size=\"32\"/>"
               "</ag>"
               "<ag name=\"Script_Rows\" table=\"KZYSCR\">"
               "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Word\" type=\"1\" size=\"32\"/>"
               "<attr name=\"Number\" type=\"0\" size=\"4\"/>"
               "</ag></metadata>"
               "<custom_provider_client_list><custom_provider_client name=\"rowsclient\">"
               "<executable value=\"" +
               attribute(command) +
               "\"/>"
               "<associated_task name=\"LIB_TASK\" cannotSendRC=\"9\"/>"
               "</custom_provider_client></custom_provider_client_list>"
               "<custom app=\"KZYAGENT\" ag=\"Lib_Rows\" client_name=\"rowsclient\" data_format=\"UTF-8\">"
               "<metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" "
               "size=\"32\"/>"
               "<metric name=\"Count\" metricName=\"Count\" visible=\"true\"/>"
               "<metric name=\"Note\" metricName=\"Note\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>"
               "</custom>"
               "<script app=\"KZYAGENT\" ag=\"Script_Rows\" name=\"Script_Rows\" separator=\",\" "
               "command=\"cmd.exe /d /c echo one,1&amp;echo two words,22\">"
               "<metric name=\"Word\" metricName=\"Word\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" "
               "size=\"32\"/>"
               "<metric name=\"Number\" metricName=\"Number\" visible=\"true\"/>"
               "</script>"
               "<task name=\"LIB_TASK\" key=\"LIB_TASK\" command=\"do it\">"
               "<rc rc=\"0\" msg=\"client done\" type=\"OK\"/><rc rc=\"9\" msg=\"no client\" type=\"GENERAL_ERROR\"/>"
               "</task>"
               "</agent>";
    }

    // The rows of one sample of table (the client's by default), without
    // their ORIGINNODE and Timestamp, after the heading's other columns.
    vector<string> SampleRows(const string& table = "KZYLIB", const string& columns = "Name\tCount\tNote") {
        string out;
        EXPECT_EQ(ctl({"SAMPLE", "KZYAGENT", table}, &out, 60), 0) << out;
        vector<string> all = lines(out);
        if (all.empty()) return all;
        EXPECT_EQ(all[0], "ORIGINNODE\tTimestamp\t" + columns) << out;
        vector<string> rows;
        for (size_t i = 1; i < all.size(); i++) rows.push_back(values(all[i]));
        return rows;
    }

    string Tag() { return dir_.path().u8string(); }

    // The trace's lines about the client programs and their connections.
    string ClientTrace() {
        string shown;
        for (const string& line : lines(readFile(dir_ / "trace.log")))
            for (const char* word :
                 {"Child process", "Refused", "from peer", "ended", "terminating", "creating", "closed client"})
                if (line.find(word) != string::npos) {
                    shown += line + "\n";
                    break;
                }
        return shown;
    }
};

TEST_F(ProviderAgent, ServesTheClientsRowsAndAScriptsTasksRestartsTheClientAndEndsItWithTheAgent) {
    ASSERT_TRUE(Start({"inst1", "TEST"}, "KZYAGENT", {"UMX_DP_ACTION_TIMEOUT=20", "UMX_DP_CACHE_TTL=1"}));
    ASSERT_TRUE(WaitLoaded());
    const vector<string> expected = {"alpha\t3\ta & <b> \"q\"", "beta\t4\t"};
    // The agent is loaded before its client has registered its table: the
    // rows come once it has (slowly on a busy machine).
    vector<string> rows;
    EXPECT_TRUE(waitFor(
        [&] {
            rows = SampleRows();
            return rows == expected;
        },
        console_agent::kGenerousMs))
        << readFile(dir_ / "agent.out") << ClientTrace();
    EXPECT_EQ(rows, expected);
    // The script table beside it: its command's lines, through cmd.exe.
    EXPECT_EQ(SampleRows("KZYSCR", "Word\tNumber"), vector<string>({"one\t1", "two words\t22"}));
    ASSERT_EQ(processesWithTag(Tag()).size(), 1u);

    // The client's task: its return code, mapped.
    string out;
    EXPECT_EQ(ctl({"ACTION", "LIB_TASK"}, &out, 30), 0);
    EXPECT_EQ(out, "RC 0\nMESSAGE client done\n");

    // A client that ends is started again by a sample that needs it (once
    // the rows of the sample before are out of the cache).
    DWORD first = processesWithTag(Tag()).at(0);
    HANDLE client = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(TerminateProcess(client, 7));
    WaitForSingleObject(client, 10000);
    CloseHandle(client);
    vector<DWORD> now;
    EXPECT_TRUE(waitFor(
        [&] {
            vector<string> rows = SampleRows();
            now = processesWithTag(Tag());
            return rows == expected && now.size() == 1 && now[0] != first;
        },
        console_agent::kGenerousMs))
        << ClientTrace();

    // SHUTDOWN ends the agent with 0 and the client with it.
    EXPECT_EQ(ctl({"SHUTDOWN"}, &out), 0);
    EXPECT_EQ(Exit(), 0);
    EXPECT_TRUE(waitFor([&] { return !processWithTagRuns(Tag()); }, console_agent::kGenerousMs));
    string trace = readFile(dir_ / "trace.log");
    EXPECT_NE(trace.find("Child process <"), string::npos);
    // The peer check found the client's process as the owner of the
    // connection's other end, with its user.
    EXPECT_NE(trace.find("from peer " + std::to_string(first) + " of user S-1-"), string::npos) << ClientTrace();
}

// A client that never connects (sleeper.exe) hears no shutdown message: the
// agent's end terminates it once the grace after that message has passed.
class SilentClientAgent : public console_agent::ConsoleAgentTest {
protected:
    string Configuration() override {
        string command = "\"" + fs::absolute(besideTest(SLEEPER)).make_preferred().u8string() + "\" 600000 " + Tag();
        return "<agent>"
               "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" "
               "service=\"kzyagent\" internalAgentVersion=\"6\"/>"
               "<metadata>" STATUS_TABLE_METADATA
               "<ag name=\"Silent_Rows\" table=\"KZYSIL\">"
               "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Name\" type=\"1\" size=\"32\"/>"
               "</ag></metadata>"
               "<custom_provider_client_list><custom_provider_client name=\"silent\">"
               "<executable value=\"" +
               attribute(command) +
               "\"/></custom_provider_client></custom_provider_client_list>"
               "<custom app=\"KZYAGENT\" ag=\"Silent_Rows\" client_name=\"silent\" data_format=\"UTF-8\">"
               "<metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" "
               "size=\"32\"/>"
               "</custom>"
               "</agent>";
    }
    string Tag() { return "silent-" + std::to_string(GetCurrentProcessId()); }
};

TEST_F(SilentClientAgent, AClientThatNeverConnectsEndsWithTheAgent) {
    ASSERT_TRUE(Start({"inst1", "TEST"}));
    ASSERT_TRUE(WaitLoaded());
    ASSERT_TRUE(waitFor([&] { return processWithTagRuns(Tag()); }, console_agent::kGenerousMs));
    string out;
    EXPECT_EQ(ctl({"SHUTDOWN"}, &out), 0);
    EXPECT_EQ(Exit(), 0);
    EXPECT_TRUE(waitFor([&] { return !processWithTagRuns(Tag()); }, console_agent::kGenerousMs));
    string trace = readFile(dir_ / "trace.log");
    EXPECT_NE(trace.find("did not end after the shutdown; terminating it"), string::npos) << trace;
}

// The peer of a loopback connection: cp_rows_client.exe, connecting to the
// test's listener, is found in the TCP table as the owner of the other end,
// and its user is the test's own.
TEST(PeerCredentials, FindsThePeersProcessAndAdmitsTheAgentsOwnUser) {
    int port = 0;
    SOCKET listener = testsupport::listenLoopback(&port, 1);
    ASSERT_NE(listener, INVALID_SOCKET);

    testsupport::TestProcess client;
    testsupport::Launch launch;
    launch.environment = testsupport::environmentWith({{"CP_PORT", std::to_string(port)}});
    launch.searchPath = false;
    ASSERT_TRUE(startPatiently(client, {CP_ROWS_CLIENT, "Peer_Group", "1"}, launch)) << client.startError();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    struct timeval limit = {60, 0};
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &limit), 1);
    SOCKET accepted = accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);

    string user;
    unsigned long owner = 0;
    // wine names the client's process once it holds its socket's
    // descriptor, which it may not yet between its connect and its send.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return PeerCredentials::admitted((int)(intptr_t)accepted, &user, &owner); }))
        << user;
    EXPECT_EQ(owner, (unsigned long)client.pid());
    EXPECT_EQ(user.rfind("S-1-", 0), 0u) << user;
    EXPECT_TRUE(PeerCredentials::peerIsProcess(owner, (int)client.pid()));
    EXPECT_FALSE(PeerCredentials::peerIsProcess(owner, (int)GetCurrentProcessId()));

    // A socket that is not connected names no peer, and is refused.
    EXPECT_FALSE(PeerCredentials::admitted((int)(intptr_t)listener, &user, &owner));
    EXPECT_EQ(user, "unknown");
    EXPECT_EQ(owner, 0u);
    closesocket(accepted);
    closesocket(listener);
    client.stop(9, 0);
}

// A connection whose peer the TCP table names no process for is looked at
// again every pause, and refused only once the limit has passed.
TEST(PeerGate, APeerTheTableNamesNoProcessForIsLookedAtAgainBeforeItIsRefused) {
    int port = 0;
    SOCKET unconnected = testsupport::listenLoopback(&port, 1);  // no peer at all
    ASSERT_NE(unconnected, INVALID_SOCKET);
    long long now = 1000;
    PeerCredentials::PeerGate gate;
    gate.setClock([&] { return now; });
    std::vector<PeerCredentials::Decision> decided;
    gate.add((int)(intptr_t)unconnected, &decided);
    EXPECT_TRUE(decided.empty());
    EXPECT_EQ(gate.waiting(), 1u);
    EXPECT_EQ(gate.msUntilDecided(), PeerCredentials::PeerGate::RESCAN_PAUSE_MS);
    now += PeerCredentials::PeerGate::RESCAN_PAUSE_MS / 2;
    gate.decide(&decided);
    EXPECT_EQ(gate.rescans(), 0u);  // not before the pause
    now += PeerCredentials::PeerGate::RESCAN_PAUSE_MS;
    gate.decide(&decided);
    EXPECT_EQ(gate.rescans(), 1u);
    EXPECT_TRUE(decided.empty());
    EXPECT_EQ(gate.waiting(), 1u);
    now += 5000;
    gate.decide(&decided);
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_FALSE(decided[0].admitted);
    EXPECT_EQ(decided[0].user, "unknown");
    EXPECT_EQ(gate.waiting(), 0u);
    EXPECT_EQ(gate.msUntilDecided(), -1);
    closesocket(unconnected);
}

}  // namespace
