// The wmi table: first against wine's own local WMI (processes, the
// operating system with its date and time properties, logical disks, a
// namespace and a class that do not exist), then through the COM double for
// a failure at each COM step, the answers that end an enumeration, property
// reads that fail, and the balance of what a collection takes: COM objects
// released, VARIANTs cleared, COM uninitialised only when it was this
// collection that initialised it.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/foundation/TraceCapture.h"
#include "tests/windows/wmi/WmiDouble.h"
#include "tests/windows/wmi/WmiTestSupport.h"
#include "windows/wmi/WMIQueryClass.h"

namespace {

using std::string;
using std::vector;

// Puts its arguments into the XML as they are, so they must already be fit for an attribute or
// element. The result is nullptr unless the configuration leaves exactly one class in the list and
// it is a WMIQueryClass.
WMIQueryClass* wmiTable(const FreshClassList& list, const string& ns, const string& className, const string& metrics) {
    configure("<agent><wmi app=\"KZY\" ag=\"WMI\" ns=\"" + ns + "\" class=\"" + className + "\">" + metrics +
              "</wmi></agent>");
    vector<DVClientClass*> classes = list.classes();
    return classes.size() == 1 ? dynamic_cast<WMIQueryClass*>(classes[0]) : nullptr;
}

// A text shorter than the prefix is simply unequal: compare cuts the count down to the text's
// length instead of throwing.
bool startsWith(const string& text, const string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// ---------------------------------------------------------------- wine's WMI

TEST(WmiUnderWine, ProcessesAreRowsNamedByTheirRelativePaths) {
    FreshClassList list;
    WMIQueryClass* table = wmiTable(list, "root\\cimv2", "Win32_Process",
                                    metric("ProcessId") + metric("Name", "STRING_DATA") +
                                        metric("NoSuchProperty", "STRING_DATA") + metric("ThreadCount", "RATE_DATA"));
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table->getPerfObjectName(), "root\\cimv2:Win32_Process");
    collectOnce(table);
    EXPECT_EQ(outcomeOf(table), "0/0");
    // For process 320 the expected start is Win32_Process.Handle="320"|320|wmi_tests.exe||. The
    // two bars enclose the empty value of NoSuchProperty, and the thread count that follows is
    // left out because it can change between runs.
    string mine = "Win32_Process.Handle=\"" + std::to_string(GetCurrentProcessId()) + "\"|" +
                  std::to_string(GetCurrentProcessId()) + "|wmi_tests.exe||";
    bool found = false;
    for (const string& row : namedRowsOf(table)) found = found || startsWith(row, mine);
    EXPECT_TRUE(found) << mine << "\n" << ::testing::PrintToString(namedRowsOf(table));
}

TEST(WmiUnderWine, TheOperatingSystemsTimesAndSizes) {
    FreshClassList list;
    WMIQueryClass* table = wmiTable(
        list, "root\\cimv2", "Win32_OperatingSystem",
        metric("LastBootUpTime", "STRING_DATA") + metric("TotalVisibleMemorySize") + metric("Caption", "STRING_DATA"));
    ASSERT_NE(table, nullptr);
    collectOnce(table);
    EXPECT_EQ(outcomeOf(table), "0/0");
    vector<string> rows = rowsOf(table);
    ASSERT_EQ(rows.size(), 1u);
    // CYYMMDDHHMMSSmmm, then a size in kilobytes and the system's name.
    string boot = rows[0].substr(0, rows[0].find('|'));
    // One century digit, six pairs or fewer would not do: the digit, YYMMDD, HHMMSS and three
    // digits of milliseconds make 1 + 6 + 6 + 3 = 16 characters.
    EXPECT_EQ(boot.size(), 16u) << rows[0];
    // The century digit counts from 1900, so a year such as 2009 starts with 1 and goes on with
    // 09.
    EXPECT_EQ(boot[0], '1') << rows[0];
    // Offset 13 is where the milliseconds begin, after the century digit and twelve digits of date
    // and time.
    EXPECT_EQ(boot.substr(13), "000") << rows[0];
    EXPECT_NE(rows[0].find("|Microsoft Windows"), string::npos) << rows[0];
    // Skips the time and the bar behind it; what is left starts with the memory size, which ends
    // at the next bar.
    string size = rows[0].substr(boot.size() + 1);
    EXPECT_GT(std::stoull(size.substr(0, size.find('|'))), 0u) << rows[0];
}

TEST(WmiUnderWine, LogicalDisksWithTheirSixtyFourBitSizes) {
    FreshClassList list;
    WMIQueryClass* table = wmiTable(list, "root\\cimv2", "Win32_LogicalDisk",
                                    metric("DeviceID", "STRING_DATA") + metric("Size", "DELTA_DATA"));
    ASSERT_NE(table, nullptr);
    collectOnce(table);
    EXPECT_EQ(outcomeOf(table), "0/0");
    bool found = false;
    for (const string& row : rowsOf(table)) {
        if (!startsWith(row, "C:|")) continue;
        found = true;
        // 4294967296 is two to the power of 32. A size cut down to 32 bits could be at most one
        // less, so passing proves that the upper half was kept. The offset 3 skips "C:|".
        EXPECT_GT(std::stoull(row.substr(3)), 4294967296ull) << row;
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(rowsOf(table));
}

TEST(WmiUnderWine, ANamespaceOrAClassThatDoesNotExist) {
    FreshClassList list;
    // The table is made although the namespace does not exist. Configuration does not look it up,
    // and the failure appears as 1/4 when the collection tries to connect.
    WMIQueryClass* table = wmiTable(list, "root\\nosuchspace", "Win32_Process", metric("ProcessId"));
    ASSERT_NE(table, nullptr);
    collectOnce(table);
    EXPECT_EQ(outcomeOf(table), "1/4");
    EXPECT_TRUE(rowsOf(table).empty());

    FreshClassList other;
    table = wmiTable(other, "root\\cimv2", "Win32_NoSuchClass", metric("ProcessId"));
    ASSERT_NE(table, nullptr);
    collectOnce(table);
    // Windows refuses the query (or its first fetch); wine answers an empty
    // class. Either way the table is not shown as working.
    EXPECT_NE(outcomeOf(table), "0/0");
    EXPECT_TRUE(rowsOf(table).empty());
}

// ---------------------------------------------------------------- the double

FakeInstance process(int id, const std::wstring& name) {
    // The id is a VT_I4 variant with the type CIM_UINT32, which is how WMI itself delivers 32-bit
    // unsigned values. The time 20090625155855.000000+000 appears in a row as 1090625155855000.
    return {{L"__RELPATH", fakeText(L"Proc.Id=" + std::to_wstring(id))},
            {L"Id", fakeI4(id, CIM_UINT32)},
            {L"Name", fakeText(name)},
            {L"Started", fakeText(L"20090625155855.000000+000", CIM_DATETIME)}};
}

// Starts with two instances of one class and a table over three of their properties. Tests change
// the world between SetUp and the collection, which works because the table connects when it
// collects and not when it is configured.
class WmiThroughTheDouble : public ::testing::Test {
protected:
    void SetUp() override {
        wmi_.add(L"root\\test", L"Proc", process(1, L"one"));
        wmi_.add(L"root\\test", L"Proc", process(2, L"two"));
        table_ = wmiTable(list_, "root\\test", "Proc",
                          metric("Id") + metric("Name", "STRING_DATA") + metric("Started", "STRING_DATA"));
        ASSERT_NE(table_, nullptr);
    }
    // Everything the collection took is given back.
    void ExpectBalanced(int uninitialised) {
        EXPECT_EQ(wmi_.world().liveObjects, 0);
        EXPECT_EQ(wmi_.world().outstandingValues, 0);
        // The expected number is passed in because it varies: 0 when the initialisation failed or
        // found another apartment mode, 1 after an ordinary collection and 2 after two of them.
        EXPECT_EQ(wmi_.world().uninitializeCalls, uninitialised);
    }

    FreshClassList list_;
    FakeWmi wmi_;
    WMIQueryClass* table_ = nullptr;
};

// Row name from __RELPATH first, then Id, Name and Started in the order of the table's metrics.
const vector<string> kTwoRows = {"Proc.Id=1|1|one|1090625155855000", "Proc.Id=2|2|two|1090625155855000"};

TEST_F(WmiThroughTheDouble, ACollectionConnectsQueriesAndGivesEverythingBack) {
    collectOnce(table_);
    EXPECT_EQ(outcomeOf(table_), "0/0");
    EXPECT_EQ(namedRowsOf(table_), kTwoRows);
    // Comparing the whole vector also proves that there was one connection only.
    EXPECT_EQ(wmi_.world().connections, vector<std::wstring>{L"root\\test"});
    // The double records the namespace in lower case but the query text as it was sent, so this
    // pins the exact spelling of the statement.
    EXPECT_EQ(wmi_.world().queries, vector<std::wstring>{L"root\\test|SELECT * FROM Proc"});
    // The second value was passed as a boolean: VARIANT_TRUE is -1, and the double writes down the
    // number.
    EXPECT_EQ(wmi_.world().contextValues,
              (vector<std::wstring>{L"__ProviderArchitecture=64", L"__RequiredArchitecture=-1"}));
    ExpectBalanced(1);
}

// One failing or unusual COM answer, with the outcome, the number of rows, the uninitialise calls
// and the trace fragment it must lead to.
struct StepCase {
    const char* name;
    std::function<void(FakeWorld&)> set;
    const char* outcome;
    size_t rows;
    int uninitialised;
    const char* message;
};

// Failures up to and including the query leave no rows. Those that end the enumeration come after
// both instances, so the two rows stay beside the 1/5. S_FALSE from the initialisation still has
// to be paired with an uninitialise, RPC_E_CHANGED_MODE must not be, and a missing context or
// security set earlier does not stop the collection.
TEST_F(WmiThroughTheDouble, EachStepThatFailsGivesItsStatusAndCode) {
    // Lower case because the double lowers namespace and class before it searches its maps;
    // root\test|Proc would match nothing and the case would run as an ordinary success.
    const std::wstring key = L"root\\test|proc";
    const StepCase cases[] = {
        {"COM refused", [](FakeWorld& w) { w.initialize = E_OUTOFMEMORY; }, "1/6", 0, 0,
         " Failed to initialize COM library. Error code = 0x8007000E"},
        {"COM already initialised on the thread", [](FakeWorld& w) { w.initialize = S_FALSE; }, "0/0", 2, 1, ""},
        {"the thread is in another apartment", [](FakeWorld& w) { w.initialize = RPC_E_CHANGED_MODE; }, "0/0", 2, 0,
         ""},
        {"security refused", [](FakeWorld& w) { w.security = E_ACCESSDENIED; }, "1/7", 0, 1,
         "::collectData==> Failed to initialize security. Error code = 0x80070005"},
        {"security set by another part of the process", [](FakeWorld& w) { w.security = RPC_E_TOO_LATE; }, "0/0", 2, 1,
         ""},
        {"no locator", [](FakeWorld& w) { w.locator = REGDB_E_CLASSNOTREG; }, "1/8", 0, 1,
         "::collectData==> Failed to create IWbemLocator object. Err code = 0x80040154"},
        {"no context", [](FakeWorld& w) { w.context = E_OUTOFMEMORY; }, "0/0", 2, 1, ""},
        {"connection refused", [](FakeWorld& w) { w.connect[L"root\\test"] = WBEM_E_ACCESS_DENIED; }, "1/4", 0, 1,
         "::collectData==>Could not connect. Error code = 0x80041003"},
        {"proxy security refused", [](FakeWorld& w) { w.blanket[L"root\\test"] = E_ACCESSDENIED; }, "1/9", 0, 1,
         "::collectData==>Could not set proxy blanket. Error code = 0x80070005"},
        {"query refused", [key](FakeWorld& w) { w.query[key] = WBEM_E_INVALID_CLASS; }, "1/5", 0, 1,
         "::collectData==>Query for class Proc failed.  Error code = 0x80041010"},
        {"enumeration failed", [key](FakeWorld& w) { w.enumerationEnd[key] = WBEM_E_FAILED; }, "1/5", 2, 1,
         "WMI Error:0x80041001, WBEM_E_FAILED Proc.  No results this instance."},
        {"enumeration denied", [key](FakeWorld& w) { w.enumerationEnd[key] = WBEM_E_ACCESS_DENIED; }, "1/5", 2, 1,
         "WMI Error:0x80041003, WBEM_E_ACCESS_DENIED Proc."},
        {"out of memory", [key](FakeWorld& w) { w.enumerationEnd[key] = WBEM_E_OUT_OF_MEMORY; }, "1/5", 2, 1,
         "WMI Error:0x80041006, WBEM_E_OUT_OF_MEMORY Proc."},
        {"a fetch timed out", [key](FakeWorld& w) { w.enumerationEnd[key] = WBEM_S_TIMEDOUT; }, "1/5", 2, 1,
         "WMI Error:0x40004, connecting to Proc.  No results this instance."},
        {"a fetch without an object", [key](FakeWorld& w) { w.emptyFetches[key] = 2; }, "0/0", 2, 1,
         "WMI Error: Querying Proc. Possible WMI Memory issue."},
        {"no more data", [key](FakeWorld& w) { w.enumerationEnd[key] = WBEM_S_NO_MORE_DATA; }, "0/0", 2, 1, ""},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld& world = wmi_.world();
        FakeWorld fresh;
        // Keeps the instances and drops the rest, so counters return to their start and no failure
        // from the previous case is left when set adds its own.
        fresh.namespaces = world.namespaces;
        // The assignment keeps the world at its address, which the double's functions hold on to.
        world = fresh;
        c.set(world);
        TraceCapture trace("ERROR");
        collectOnce(table_);
        EXPECT_EQ(outcomeOf(table_), c.outcome);
        EXPECT_EQ(rowsOf(table_).size(), c.rows);
        ExpectBalanced(c.uninitialised);
        EXPECT_NE(trace.text().find(c.message), string::npos) << trace.text();
    }
}

TEST_F(WmiThroughTheDouble, AClassWithoutInstancesAndInstancesWithoutAPath) {
    FakeWmi& wmi = wmi_;
    // Empties the class without removing it. The query still succeeds and the enumeration ends at
    // once; without the entry the double would answer WBEM_E_INVALID_CLASS.
    wmi.world().namespaces[L"root\\test"][L"proc"].clear();
    collectOnce(table_);
    EXPECT_EQ(outcomeOf(table_), "0/10");
    EXPECT_TRUE(rowsOf(table_).empty());

    FakeInstance pathless = process(3, L"three");
    // Without a path there is no name for the row, so the only instance is left out and the
    // outcome is the same as for an empty class, apart from the trace.
    pathless[L"__RELPATH"] = fakeFailure(WBEM_E_ACCESS_DENIED);
    wmi.add(L"root\\test", L"Proc", pathless);
    TraceCapture trace("ERROR");
    collectOnce(table_);
    EXPECT_EQ(outcomeOf(table_), "0/10");
    EXPECT_NE(trace.text().find("WMI Error: Get __RELPATH failed: 0x80041003"), string::npos) << trace.text();
    // Two collections ran against this world without a reset between them, hence two uninitialise
    // calls.
    ExpectBalanced(2);
}

TEST_F(WmiThroughTheDouble, PropertiesThatCannotBeReadTakeTheirColumnsDefault) {
    // Covers three ways of having no value: Id fails when read, Started is there but null, and
    // Name, like Gone further down, is not in the instance at all.
    FakeInstance odd = {{L"__RELPATH", fakeText(L"Proc.Id=9")},
                        {L"Id", fakeFailure(WBEM_E_ACCESS_DENIED)},
                        {L"Started", fakeNull(CIM_DATETIME)}};
    FakeWorld& world = wmi_.world();
    // Replaces the two instances from SetUp, so the single row expected below can come only from
    // this one.
    world.namespaces[L"root\\test"][L"proc"] = {odd};
    FreshClassList list;
    WMIQueryClass* table = wmiTable(list, "root\\test", "Proc",
                                    metric("Id") + metric("Name", "STRING_DATA") + metric("Started", "STRING_DATA") +
                                        metric("Gone", "RATE_DATA") + "<metric name=\"Twice\" formula=\"Id * 2\"/>");
    ASSERT_NE(table, nullptr);
    TraceCapture trace("ERROR");
    collectOnce(table);
    EXPECT_EQ(outcomeOf(table), "0/0");
    // Derived columns read nothing: four values, the null time five blanks.
    EXPECT_EQ(namedRowsOf(table), vector<string>{"Proc.Id=9|0||     |0"});
    string log = trace.text();
    EXPECT_NE(log.find("WMI Error: Get Id failed: 0x80041003"), string::npos) << log;
    // A property the instance does not have answers WBEM_E_NOT_FOUND and takes its default
    // quietly, whereas the refused Id above is traced.
    EXPECT_EQ(log.find("Get Name failed"), string::npos) << log;
    EXPECT_EQ(log.find("Get Gone failed"), string::npos) << log;
    ExpectBalanced(1);
}

}  // namespace
