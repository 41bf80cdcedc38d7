// svrmon.exe and diskwatch.exe end to end under wine: provagent.exe in
// console mode starts both as its custom-provider clients over the stand-in
// Siebel installation (SiebelInstallation.h), and ymfctl.exe SAMPLE reads
// the components svrmon lists through srvrmgr.exe and the drive and
// directory rows diskwatch measures. Nothing is doubled but srvrmgr.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/StatusTableMetadata.h"
#include "tests/windows/ConsoleAgent.h"
#include "tests/windows/SiebelInstallation.h"

namespace {

using console_agent::readFile;
using std::string;
using std::vector;

struct Column {
    const char* name;
    bool text;
};

// The collectors' positional values, in order.
const vector<Column> kCompDetail = {{"Server_Name", true},     {"Component_Alias", true}, {"Component_Name", true},
                                    {"Component_Group", true}, {"Run_Mode", true},        {"Run_State", true},
                                    {"Running_Tasks", false}};
const vector<Column> kFileSystem = {{"Name", true},       {"Free_MB", false},    {"Used_Pct", false},
                                    {"Free_Pct", false},  {"Hours_Left", false}, {"Total_MB", false},
                                    {"Mount_Point", true}};
const vector<Column> kFiles = {{"Directory", true},         {"File", true},          {"Size_MB", false},
                               {"Pct_Of_FS", false},        {"Change_MB", false},    {"Change_Pct", false},
                               {"Avg_Diff_MB", false},      {"Avg_Diff_Pct", false}, {"Initial_Diff_MB", false},
                               {"Initial_Diff_Pct", false}, {"Hours_Left", false},   {"Type", false}};

string table(const string& group, const string& name, const vector<Column>& columns) {
    string text = "<ag name=\"" + group + "\" table=\"" + name + "\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>";
    for (const Column& c : columns)
        text +=
            string("<attr name=\"") + c.name + "\" type=\"" + (c.text ? "1\" size=\"256\"" : "0\" size=\"4\"") + "/>";
    return text + "</ag>";
}

string custom(const string& client, const string& group, const vector<Column>& columns) {
    string text = "<custom app=\"KZYAGENT\" ag=\"" + group + "\" client_name=\"" + client + "\" data_format=\"UTF-8\">";
    bool first = true;
    for (const Column& c : columns) {
        text += string("<metric name=\"") + c.name + "\" metricName=\"" + c.name + "\"" +
                (c.text ? " type=\"STRING_DATA\" size=\"256\"" : "") + (first ? " key=\"true\"" : "") +
                " visible=\"true\"/>";
        first = false;
    }
    return text + "</custom>";
}

string client(const string& name, const char* program) {
    return "<custom_provider_client name=\"" + name + "\"><executable value=\"&quot;" +
           fs::absolute(fs::u8path(program)).make_preferred().u8string() + "&quot;\"/></custom_provider_client>";
}

class CollectorsAgent : public console_agent::ConsoleAgentTest {
protected:
    string Configuration() override {
        return "<agent>"
               "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" "
               "service=\"kzyagent\" internalAgentVersion=\"6\"/>"
               "<metadata>" STATUS_TABLE_METADATA +
               table("Comp_Detail", "KZYCOMPD", kCompDetail) + table("File_System", "KZYFS", kFileSystem) +
               table("Files", "KZYFILES", kFiles) + "</metadata><custom_provider_client_list>" +
               client("svrmon", SVRMON_EXE) + client("diskwatch", DISKWATCH_EXE) + "</custom_provider_client_list>" +
               custom("svrmon", "Comp_Detail", kCompDetail) + custom("diskwatch", "File_System", kFileSystem) +
               custom("diskwatch", "Files", kFiles) + "</agent>";
    }

    // The rows of a sample of table, each without ORIGINNODE and Timestamp,
    // once check accepts them (generous: svrmon lists every poll interval).
    vector<string> sampleUntil(const string& name, const std::function<bool(const vector<string>&)>& check) {
        vector<string> rows;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            string out;
            ctl({"SAMPLE", "KZYAGENT", name}, &out, 60);
            rows = console_agent::sampleRows(out);
            if (check(rows)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return rows;
    }

    SiebelInstallation siebel_;
};

bool anyHolds(const vector<string>& rows, const string& text) {
    for (const string& row : rows)
        if (row.find(text) != string::npos) return true;
    return false;
}

TEST_F(CollectorsAgent, SvrmonAndDiskwatchServeTheirTables) {
    ASSERT_TRUE(Start({"inst1", "TEST"}, "KZYAGENT", {"UMX_DP_CACHE_TTL=1"}));
    ASSERT_TRUE(WaitLoaded());

    // The five components of the listing, nothing of what srvrmgr.exe
    // prints around it (its lines end with CR LF).
    vector<string> comps = sampleUntil("KZYCOMPD", [](const vector<string>& rows) { return !rows.empty(); });
    if (comps.empty()) {
        // Seen once in a fresh wine prefix: what the programs traced, to tell why.
        string trace = readFile(dir_ / "trace.log");
        ADD_FAILURE() << "no component rows; the trace's end:\n"
                      << trace.substr(trace.size() > 12000 ? trace.size() - 12000 : 0);
    }
    EXPECT_EQ(comps.size(), 5u) << ::testing::PrintToString(comps);
    EXPECT_TRUE(anyHolds(comps, "SRV1\tSRBroker\tServer Request Broker\tSystem\tInteractive\tOnline\t12"))
        << ::testing::PrintToString(comps) << readFile(dir_ / "agent.out");

    vector<string> disks = sampleUntil("KZYFS", [](const vector<string>& rows) { return !rows.empty(); });
    ASSERT_EQ(disks.size(), 1u) << ::testing::PrintToString(disks);
    EXPECT_EQ(disks[0].rfind("C:\t", 0), 0u) << disks[0];

    vector<string> files = sampleUntil("KZYFILES", [](const vector<string>& rows) { return !rows.empty(); });
    EXPECT_TRUE(anyHolds(files, "/log/\tSBA_81.SRV1.log\t")) << ::testing::PrintToString(files);
    EXPECT_TRUE(anyHolds(files, "/logarchive/\t")) << ::testing::PrintToString(files);

    // The password reached srvrmgr.exe on its input only.
    string args = SiebelInstallation::read(siebel_.argLog());
    EXPECT_NE(args.find("password=stdin"), string::npos) << args;
    EXPECT_EQ(readFile(dir_ / "trace.log").find(SiebelInstallation::kPassword), string::npos);
}

}  // namespace
