// The Windows availability list: process filters against the real process
// list (a cmd.exe this test starts, with a sleeper as its child), service
// filters against wine's real Service Control Manager (PlugPlay and
// Eventlog run, Spooler is stopped), the figures from the "Process"
// counters. Wine has no "Process" object and no raw counter arrays: the
// figures come from the PDH double (tests/windows/FakePdh.h), keyed by the
// real process ids; without it (the real PDH) a matching process reports
// status 6.
#include <windows.h>

#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/AgentMain.h"
#include "query_classes/availability/AvailabilityList.h"
#include "query_classes/availability/ProcessListElement.h"
#include "tests/query_classes/QueryClassTestSupport.h"
#include "tests/windows/FakePdh.h"
#include "tests/windows/Sleeper.h"
#include "windows/availability/WinAvailabilityList.h"
#include "windows/perfmon/IndexDictionary.h"
#include "windows/perfmon/QueryClass.h"

namespace {

using fakepdh::counterNames;
using std::string;
using std::vector;
using std::wstring;

char kRequest[] = "r";

const wchar_t* const kCounters[] = {L"ID Process",   L"Virtual Bytes",     L"Page Faults/sec", L"Working Set",
                                    L"Thread Count", L"% Privileged Time", L"% User Time",     L"% Processor Time"};

DWORD pidOf(const char* baseName) {
    for (const ProcessTableEntry& entry : processList())
        if (_stricmp(entry.baseName, baseName) == 0) return entry.processId;
    return 0;
}

// The rows of the list, their columns joined by "|".
vector<string> collect(WinAvailabilityList* list) {
    list->clearResultSet();
    list->collectData(kRequest);
    return rowsOf(list);
}

// One process's counter values in the order of kCounters (the id first).
struct ProcessFigures {
    DWORD pid;
    vector<LONGLONG> values;
};

class WinAvailability : public ::testing::Test {
protected:
    // A "Process" object in English, the given processes in its arrays.
    std::unique_ptr<WinAvailabilityList> makeList(const vector<ProcessFigures>& processes) {
        vector<wstring> names = {L"230", L"Process"};
        for (size_t i = 0; i < 8; i++) {
            names.push_back(std::to_wstring(1000 + i));
            names.push_back(kCounters[i]);
            pdh_->localNames[(DWORD)(1000 + i)] = kCounters[i];
            wstring path = wstring(L"\\Process(*)\\") + kCounters[i];
            pdh_->validPaths.insert(path);
            for (const ProcessFigures& p : processes)
                pdh_->arrays[path].push_back({L"process", i == 0 ? (LONGLONG)p.pid : p.values[i - 1]});
        }
        pdh_->localNames[230] = L"Process";
        dictionary_ = std::make_unique<IndexDictionary>(counterNames(names).c_str());
        return std::make_unique<WinAvailabilityList>("KZY", dictionary_.get());
    }

    fakepdh::FakePdhScope pdh_;
    std::unique_ptr<IndexDictionary> dictionary_;
};

// A cmd.exe that runs one sleeper as its child, both named by a tag of
// their own among the test programs running beside; the tree ends with it.
class ParentAndChild {
public:
    explicit ParentAndChild(const string& tag) {
        vector<string> argv = {"cmd.exe", "/d", "/c", sleeperPath(), "20000", tag, "-p", "hunter2"};
        testsupport::Launch launch;
        launch.program = "C:\\windows\\system32\\cmd.exe";
        launch.ownGroup = true;
        started_ = startPatiently(process_, argv, launch);
    }
    ~ParentAndChild() { process_.stop(15, 120000); }
    bool started() const { return started_; }
    DWORD pid() const { return (DWORD)process_.pid(); }

private:
    testsupport::TestProcess process_;
    bool started_ = false;
};

// The entry of the process whose command line holds text and whose parent is
// parent (0: any), waited for up to 30 s.
ProcessTableEntry waitForProcess(const string& text, DWORD parent) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        for (const ProcessTableEntry& entry : processList()) {
            if (string(entry.commandLine).find(text) != string::npos &&
                (parent == 0 || entry.parentProcessId == parent))
                return entry;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ProcessTableEntry();
}

TEST_F(WinAvailability, ProcessFiltersMatchTheProcessListWithFiguresAndChildren) {
    string tag = "parent-" + std::to_string(GetCurrentProcessId());
    ParentAndChild tree(tag);
    ASSERT_TRUE(tree.started());
    ProcessTableEntry child = waitForProcess(tag, tree.pid());
    ASSERT_NE(child.processId, 0u) << "the sleeper did not start";
    ProcessTableEntry parent = waitForProcess(tag, 0);
    ASSERT_EQ(parent.processId, tree.pid());
    // 5 GB virtual, 3 GB working set: beyond 32 bits, shown in whole MB.
    auto list = makeList({{tree.pid(), {5368709120LL, 12, 3221225472LL, 7, 1, 2, 3}}});
    list->addProcess("Shell", "cmd.exe", nullptr, false, tag.c_str(), true, false, nullptr, false, true, nullptr);
    // The base name carries the extension: without it nothing matches.
    list->addProcess("Bare", "cmd", nullptr, false, tag.c_str(), true, false, nullptr, false, false, nullptr);

    vector<string> rows = collect(list.get());
    ASSERT_EQ(rows.size(), 3u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "Shell|cmd.exe|1|" + string(parent.fullName) + "|0|5120|12|3072|7|" +
                           std::to_string(tree.pid()) + "|1|2|3|" + commandLineMasker().mask(parent.commandLine) +
                           "|1|N/A");
    EXPECT_EQ(rows[1], "Bare|cmd|0|N/A|0|0|0|0|0|0|0|0|0|N/A|1|N/A");
    // The child has no figures among the counters: status 6. Its password
    // argument is masked.
    EXPECT_EQ(rows[2], "Subprocess of Shell|sleeper.exe|6|" + string(child.fullName) + "|0|0|0|0|0|" +
                           std::to_string(child.processId) + "|0|0|0|" + commandLineMasker().mask(child.commandLine) +
                           "|1|N/A");
    for (const string& row : rows) EXPECT_EQ(row.find("hunter2"), string::npos) << row;
}

TEST_F(WinAvailability, ServiceFiltersReportEachServiceOnceInTheManagersOrder) {
    DWORD plugPlay = pidOf("plugplay.exe");
    ASSERT_NE(plugPlay, 0u);
    auto list = makeList({{plugPlay, {1048576LL * 10, 1, 1048576LL * 4, 9, 4, 5, 6}}});
    list->addService("Plug", "PlugPlay", false, nullptr, true, "Plug children", false);
    list->addService("Spool", "spooler", false, nullptr, false, nullptr, false);
    list->addService("Ghost", "NoSuchService", false, nullptr, false, nullptr, false);
    list->addService("Plug2", "PlugPlay", false, nullptr, false, nullptr, false);
    list->addService("Disp", "Eventlog", false, nullptr, false, nullptr, true);

    vector<string> rows = collect(list.get());
    ProcessTableEntry plug = {};
    for (const ProcessTableEntry& e : processList())
        if (e.processId == plugPlay) plug = e;
    ASSERT_EQ(rows.size(), 5u) << ::testing::PrintToString(rows);
    // Eventlog, PlugPlay and Spooler in the manager's order, then the filters that matched nothing.
    EXPECT_EQ(rows[0].rfind("Disp|Eventlog|1|Event Log|1|", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1], "Plug|PlugPlay|1|" + string(plug.fullName) + "|1|10|1|4|9|" + std::to_string(plugPlay) +
                           "|4|5|6|" + plug.commandLine + "|1|N/A");
    EXPECT_EQ(rows[2], "Spool|Spooler|0|N/A|1|0|0|0|0|0|0|0|0|N/A|1|N/A");
    EXPECT_EQ(rows[3], "Ghost|NoSuchService|3|N/A|1|0|0|0|0|0|0|0|0|N/A|1|N/A");
    EXPECT_EQ(rows[4], "Plug2|PlugPlay|3|N/A|1|0|0|0|0|0|0|0|0|N/A|1|N/A");

    // The match flags are the collection's own: the next one gives the same rows.
    EXPECT_EQ(collect(list.get()).size(), 5u);
}

TEST_F(WinAvailability, WithoutFiltersNeitherCountersNorListsAreRead) {
    auto list = makeList({});
    int primed = pdh_->collects;
    EXPECT_EQ(collect(list.get()), vector<string>{});
    EXPECT_EQ(pdh_->collects, primed);
}

TEST(WinAvailabilityUnderWine, AMatchingProcessWithoutCountersIsUpWithoutFigures) {
    string tag = "figureless-" + std::to_string(GetCurrentProcessId());
    Sleeper sleeper({tag});
    ASSERT_TRUE(sleeper.started());
    ASSERT_NE(waitForProcess(tag, 0).processId, 0u);
    // Wine's own dictionary and PDH: no "Process" object.
    IndexDictionary dictionary;
    WinAvailabilityList list("KZY", &dictionary);
    EXPECT_TRUE(list.getProcessCounters()->isPermanentlyFailed());
    list.addProcess("Sleep", "sleeper.exe", nullptr, false, tag.c_str(), true, false, nullptr, false, false, nullptr);
    vector<string> rows = collect(&list);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("Sleep|sleeper.exe|6|", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find("|0|0|0|0|0|" + std::to_string(sleeper.pid()) + "|0|0|0|"), string::npos) << rows[0];
}

}  // namespace
