// The performance counters: the English counter-name dictionary and the
// perfmon element's query class.
//
// Real under wine: the registry's "Counter 009" (wine lists only a marker in
// it), PdhOpenQueryA, PdhLookupPerfNameByIndexW, PdhValidatePathW,
// PdhAddCounterW and PdhCollectQueryData on the two counters wine has.
// Doubled (tests/windows/FakePdh.h): everything that needs raw counter
// arrays, which wine does not implement, and objects wine does not have.
#include <windows.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/AgentMain.h"
#include "agent/AttributeGroupMeta.h"
#include "agent/XMLConfigParser.h"
#include "platform/baseservices/zvw.h"
#include "tests/support/TempDir.h"
#include "tests/query_classes/QueryClassTestSupport.h"
#include "tests/windows/FakePdh.h"
#include "windows/perfmon/IndexDictionary.h"
#include "windows/perfmon/PdhApi.h"
#include "windows/perfmon/QueryClass.h"
#include "windows/perfmon/QueryClassMetric.h"

namespace {

using fakepdh::counterNames;
using fakepdh::Item;
using std::string;
using std::vector;
using std::wstring;

char kRequest[] = "r";

// ---------------------------------------------------------------- dictionary

TEST(IndexDictionary, ReadsTheRegistrysEnglishNames) {
    // Wine's "Counter 009" lists two pairs, the end marker among them.
    IndexDictionary dictionary;
    ASSERT_NE(dictionary.lookupIndexValue("End Marker"), nullptr);
    EXPECT_STREQ(dictionary.lookupIndexValue("End Marker"), "1846");
    // Wine's list has no "Process", and the first test under real PDH further down relies on that
    // to get a class that fails for good.
    EXPECT_EQ(dictionary.lookupIndexValue("Process"), nullptr);
}

TEST(IndexDictionary, WalksThePairsOfTheRegistryValue) {
    struct Case {
        const char* what;
        vector<wstring> strings;
        vector<std::pair<const char*, const char*>> lookups;  // name, indexes (null: absent)
        // Distinct names, not pairs: the second case has four pairs, three of them named System,
        // and expects 2.
        int count;
    };
    // Names are looked up as UTF-8. The last one is split into pieces because a hex escape
    // swallows every hex digit behind it: \xa9 directly before "coul" would be read as \xa9c. An
    // index without a name adds nothing, so the case ending in 7 still counts 1.
    const Case cases[] = {
        {"pairs", {L"2", L"System", L"230", L"Process"}, {{"System", "2"}, {"Process", "230"}}, 2},
        {"a shared name keeps every index in order",
         {L"2", L"System", L"5", L"Process", L"9", L"System", L"11", L"System"},
         {{"System", "2 9 11"}, {"Process", "5"}},
         2},
        {"names are case-sensitive", {L"2", L"System"}, {{"system", nullptr}, {"SYSTEM", nullptr}}, 1},
        {"an empty first string ends it", {L"", L"2", L"System"}, {{"System", nullptr}}, 0},
        {"a trailing index without a name", {L"2", L"System", L"7"}, {{"System", "2"}}, 1},
        {"names beyond ASCII",
         {L"4", L"Prozessorzeit (%)", L"6", L"Zeit \u00e9coul\u00e9e"},
         {{"Zeit \xc3\xa9"
           "coul\xc3\xa9"
           "e",
           "6"}},
         2},
    };
    for (const Case& c : cases) {
        IndexDictionary dictionary(counterNames(c.strings).c_str());
        EXPECT_EQ(dictionary.getCount(), c.count) << c.what;
        for (const auto& [name, indexes] : c.lookups) {
            const char* found = dictionary.lookupIndexValue(name);
            // An absent name gives a null pointer, not an empty text, so the two outcomes need
            // different checks.
            if (indexes == nullptr)
                EXPECT_EQ(found, nullptr) << c.what << ": " << name;
            else
                EXPECT_STREQ(found, indexes) << c.what << ": " << name;
        }
    }
}

// ---------------------------------------------------------------- query class

// A "Process" object in a localised system, with four counters.
const wchar_t kWorkingSetPath[] = L"\\Prozess(*)\\Arbeitsseiten";
// SetUp makes this counter a rate and leaves the others plain values, so the tests can see both
// kinds side by side in one row.
const wchar_t kCpuPath[] = L"\\Prozess(*)\\Prozessorzeit (%)";
const wchar_t kIdPath[] = L"\\Prozess(*)\\Prozesskennung";

// Runs configured perfmon classes against the PDH double. A test calls configure, fills
// pdh_->arrays by path and then calls collect, once for each collection it wants. Refused paths
// must be set before configure, which already adds the counters; arrays can change between
// collections. The class that configure returns belongs to classes_, so its pointer is dead after
// the next configure or TearDown.
class PerfmonClass : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = indexDictionary;
        // "Shared" stands under two indexes, 500 and 501, for the test of names with several
        // translations. The list is index first, then name, as in the registry value.
        dictionary_ = std::make_unique<IndexDictionary>(
            counterNames({L"230", L"Process", L"180", L"Working Set", L"6", L"% Processor Time", L"784", L"ID Process",
                          L"232", L"Thread", L"500", L"Shared", L"501", L"Shared"})
                .c_str());
        // The XML names no dictionary and configure passes none, so the classes reach these names
        // through this global. It has to be set before a configuration is read.
        indexDictionary = dictionary_.get();
        // Indexes 232 (Thread) and 500 (the first Shared) have no entry here. The case of an
        // object without a local name and the step from 500 to 501 both depend on that gap.
        pdh_->localNames = {{230, L"Prozess"},
                            {180, L"Arbeitsseiten"},
                            {6, L"Prozessorzeit (%)"},
                            {784, L"Prozesskennung"},
                            {501, L"Geteilt"}};
        // The Geteilt path is listed without its instance part alone, so the form with (*) fails
        // to validate and the shorter one has to be tried.
        pdh_->validPaths = {kWorkingSetPath, kCpuPath, kIdPath, L"\\Prozess\\Geteilt"};
        // A rate shows the difference between two raw values of one instance: 10 and then 15 reads
        // 5.
        pdh_->kinds[kCpuPath] = fakepdh::RATE;
    }
    void TearDown() override {
        classes_.reset();
        clearMetaMap();
        // The dictionary set in SetUp dies with the fixture, so the global must not keep pointing
        // at it. The classes are gone by now and cannot look up names in the restored one.
        indexDictionary = saved_;
    }

    // Reads a configuration of these elements; the first perfmon class, started.
    QueryClass* configure(const string& elements) {
        // The previous configuration's classes and metadata go first.
        classes_.reset();
        // Without this the NAME column that one asterisk case declares for the group Procs could
        // still be known in a later case that declares the group without it.
        clearMetaMap();
        // The reset above is needed although this assignment would also drop the old list:
        // make_unique builds the new list before the assignment destroys the old one, and the two
        // would exist at once.
        classes_ = std::make_unique<FreshClassList>();
        // The stream is a temporary, closed at the end of this statement, so the whole text is in
        // the file before initFromFile opens it.
        std::ofstream(dir_ / "agent.xml") << "<agent>" + elements + "</agent>";
        EXPECT_TRUE(initFromFile((dir_ / "agent.xml").u8string().c_str()));
        for (DVClientClass* c : classes_->classes()) {
            // This check is what makes the downcast two lines below valid, as the list holds
            // base-class pointers.
            if (c->getObjectType() == DV_PERFMON) {
                c->start();
                return static_cast<QueryClass*>(c);
            }
        }
        // ADD_FAILURE does not end the test, so callers still have to assert that the pointer is
        // not null before they use it.
        ADD_FAILURE() << "no perfmon class";
        return nullptr;
    }
    // One collection, with the earlier rows cleared first so that the answer holds the new ones
    // alone. Each row is one text with its columns in metric order, joined by a bar: "100|0" is a
    // working set of 100 and a rate of 0. Earlier raw values survive the clearing, or no rate
    // could be computed.
    static vector<string> collect(QueryClass* c) {
        c->clearResultSet();
        c->collectData(kRequest);
        return rowsOf(c);
    }
    // Names of the rows left by the latest collect, in the same order as its texts. Call it before
    // the next collect, which clears them.
    static vector<string> rowNames(QueryClass* c) {
        vector<string> names;
        ListCursor rows = c->getResultInstanceListCursor();
        for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext())
            names.push_back(static_cast<ResultInstance*>(rows.getCurrentElement())->getInstanceName());
        return names;
    }

    static const char* twoCounters() {
        return "<perfmon app=\"KZY\" ag=\"Procs\" class=\"Process\" instance=\"*\" showInstance=\"true\">"
               "<metric name=\"Working_Set\" metricName=\"Working Set\"/>"
               "<metric name=\"CPU\" metricName=\"% Processor Time\"/>"
               "</perfmon>";
    }

    // Being the first member it is destroyed last, so the double is still in place while the
    // classes and the dictionary go.
    fakepdh::FakePdhScope pdh_;
    TempDir dir_{"perfmon"};
    std::unique_ptr<IndexDictionary> dictionary_;
    // Owns the classes of the current configuration, among them the one configure returned.
    std::unique_ptr<FreshClassList> classes_;
    IndexDictionary* saved_ = nullptr;
};

TEST_F(PerfmonClass, OneRowPerInstanceInTheSystemsNamesWithRatesOverTwoCollections) {
    QueryClass* c = configure(twoCounters());
    ASSERT_NE(c, nullptr);
    // Both counters have already been added to the query when configure returns, before any
    // collection.
    EXPECT_EQ(c->getAddedCount(), 2);
    ListCursor columns = c->getMetricCursor();
    columns.setToFirst();
    EXPECT_TRUE(static_cast<QueryClassMetric*>(columns.getCurrentElement())->getQueryString() == kWorkingSetPath);

    // The two arrays list the instances in the same order, as values of one row come from one
    // instance. The name svchost stands twice to show that a name does not identify a row.
    pdh_->arrays[kWorkingSetPath] = {{L"svchost", 100}, {L"svchost", 200}, {L"app", 300}};
    pdh_->arrays[kCpuPath] = {{L"svchost", 10}, {L"svchost", 20}, {L"app", 30}};
    // A rate at its first sample reads 0 and is no failure.
    EXPECT_EQ(collect(c), (vector<string>{"100|0", "200|0", "300|0"}));
    // Two instances of the same name stay two rows and are not merged.
    EXPECT_EQ(rowNames(c), (vector<string>{"svchost", "svchost", "app"}));
    EXPECT_EQ(c->getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
    EXPECT_EQ(c->getPerfErrorCode(), OBJECT_ACTIVE);

    // Two instances of one name take their own earlier values in order; a
    // new instance has none yet.
    pdh_->arrays[kWorkingSetPath] = {{L"app", 301}, {L"svchost", 101}, {L"svchost", 201}, {L"new", 400}};
    // The instances have moved, so matching by position would go wrong. By name and occurrence the
    // differences are app 31 - 30 = 1, first svchost 15 - 10 = 5 and second svchost 40 - 20 = 20;
    // new has no earlier value and reads 0.
    pdh_->arrays[kCpuPath] = {{L"app", 31}, {L"svchost", 15}, {L"svchost", 40}, {L"new", 7}};
    EXPECT_EQ(collect(c), (vector<string>{"301|1", "101|5", "201|20", "400|0"}));
    EXPECT_EQ(c->getPerfErrorCode(), OBJECT_ACTIVE);
}

// With a key counter the row takes its name from that counter's value instead of the instance.
// Both instances are called app here, so the process ids are what tells the rows apart.
TEST_F(PerfmonClass, AKeyCounterNamesTheRows) {
    QueryClass* c = configure(
        "<perfmon app=\"KZY\" ag=\"Procs\" class=\"Process\" instance=\"*\">"
        "<metric name=\"PID\" metricName=\"ID Process\" key=\"true\"/>"
        "<metric name=\"Working_Set\" metricName=\"Working Set\"/></perfmon>");
    ASSERT_NE(c, nullptr);
    pdh_->arrays[kIdPath] = {{L"app", 42}, {L"app", 43}};
    pdh_->arrays[kWorkingSetPath] = {{L"app", 1000}, {L"app", 2000}};
    EXPECT_EQ(collect(c), (vector<string>{"42|1000", "43|2000"}));
    EXPECT_EQ(rowNames(c), (vector<string>{"42", "43"}));
}

TEST_F(PerfmonClass, AnInstanceNamedAsteriskIsDroppedOnlyForATableWithANameColumn) {
    struct Case {
        const char* environment;  // UMX_DP_PERFMON_ASTERISK_IS_VALID_INSTANCE, null: unset
        bool nameColumn;
        bool kept;
    };
    // The variable counts as set for "TRUE" and "true" but not for "yes". The last case leaves it
    // unset and still keeps the asterisk row, because the table has no NAME column.
    const Case cases[] = {
        {nullptr, true, false}, {"TRUE", true, true},   {"true", true, true},
        {"yes", true, false},   {nullptr, false, true},
    };
    for (const Case& k : cases) {
        // The environment outlasts a case, so each one either sets the variable or removes it, and
        // does so before the class is configured and collects.
        if (k.environment != nullptr)
            UTL1_PutEnv((string("UMX_DP_PERFMON_ASTERISK_IS_VALID_INSTANCE=") + k.environment).c_str());
        else
            UTL1_UnsetEnv("UMX_DP_PERFMON_ASTERISK_IS_VALID_INSTANCE");
        // The ag name Procs ties this metadata to the perfmon element that follows it in the same
        // file; that is how the class can know whether its table has a NAME column.
        string metadata = string("<metadata><ag name=\"Procs\" table=\"KZYPROC\">") +
                          "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>" +
                          (k.nameColumn ? "<attr name=\"NAME\" type=\"1\" size=\"64\"/>" : "") +
                          "<attr name=\"Working_Set\" type=\"0\" size=\"4\"/></ag></metadata>";
        QueryClass* c = configure(metadata +
                                  "<perfmon app=\"KZY\" ag=\"Procs\" class=\"Process\" instance=\"*\" "
                                  "showInstance=\"true\"><metric name=\"Working_Set\" metricName=\"Working Set\"/>"
                                  "</perfmon>");
        ASSERT_NE(c, nullptr);
        // The value tells which row survived: 1 belongs to the asterisk instance, 2 to app.
        pdh_->arrays[kWorkingSetPath] = {{L"*", 1}, {L"app", 2}};
        vector<string> expected = k.kept ? vector<string>{"1", "2"} : vector<string>{"2"};
        EXPECT_EQ(collect(c), expected) << (k.environment != nullptr ? k.environment : "unset") << " " << k.nameColumn;
    }
    // Left set, the variable would reach the tests that run later in this process.
    UTL1_UnsetEnv("UMX_DP_PERFMON_ASTERISK_IS_VALID_INSTANCE");
}

TEST_F(PerfmonClass, ScaleWithPrecisionReadsTheDoubleValueScaledAndCut) {
    struct Case {
        const char* scale;
        const char* precision;
        LONGLONG raw;  // the double value is raw / 1000
        string shown;
    };
    // Scale is a power of ten applied when the precision is not zero. The cut is toward zero, so
    // -0.5 gives 0 and not -1. In the last case 5000 x 10^9 is far above 2147483647 and stays at
    // that limit instead of wrapping round.
    const Case cases[] = {
        {"2", "0", 12345, "12345"},         // no precision: the long value, unscaled
        {"2", "1", 12345, "1234"},          // 12.345 x 100, cut
        {"2", "1", -5, "0"},                // -0.005 x 100 cut toward zero
        {"0", "0", 7, "7"},                 //
        {"9", "1", 5000000, "2147483647"},  // beyond 32 bits: clamped
    };
    for (const Case& k : cases) {
        // Scale and precision are read with the configuration, so each case needs a class of its
        // own. One collection is enough, as the working set is no rate.
        QueryClass* c = configure(string("<perfmon app=\"KZY\" ag=\"Procs\" class=\"Process\" instance=\"*\">") +
                                  "<metric name=\"Working_Set\" metricName=\"Working Set\" scale=\"" + k.scale +
                                  "\" precision=\"" + k.precision + "\"/></perfmon>");
        ASSERT_NE(c, nullptr);
        pdh_->arrays[kWorkingSetPath] = {{L"app", k.raw}};
        EXPECT_EQ(collect(c), vector<string>{k.shown}) << k.scale << "/" << k.precision << " " << k.raw;
    }
}

TEST_F(PerfmonClass, FailuresShowInTheStatusAndErrorCodeNeverAsRowsOfZeros) {
    struct Case {
        const char* what;
        const char* className;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing; the path constants are at namespace scope and need no capture.
        void (*arrange)(fakepdh::State&);
        // Status and error code are separate answers. An object that still delivers rows stays
        // active while the code reports what went wrong, as when one of its two counters is
        // refused.
        PERF_OBJECT_STATUS status;
        PERF_OBJECT_ERROR_CODE code;
        vector<string> rows;  // after the second collection
    };
    const Case cases[] = {
        {"object not in the dictionary",
         "Nonesuch",
         [](fakepdh::State&) {},
         PERF_OBJECT_INACTIVE,
         OBJECT_NOT_FOUND,
         {}},
        {"object without a local name", "Thread", [](fakepdh::State&) {}, PERF_OBJECT_INACTIVE, OBJECT_NOT_FOUND, {}},
        {"every counter refused",
         "Process",
         [](fakepdh::State& s) {
             // Both paths have to be refused to make the object inactive; refusing the CPU path
             // alone, as the next case does, leaves it active.
             s.refusedPaths = {kWorkingSetPath, kCpuPath};
         },
         PERF_OBJECT_INACTIVE,
         COUNTER_NOT_FOUND,
         {}},
        {"one counter refused: the others give rows",
         "Process",
         [](fakepdh::State& s) { s.refusedPaths = {kCpuPath}; },
         PERF_OBJECT_ACTIVE,
         COUNTER_NOT_FOUND,
         {"100|0", "200|0"}},
        {"no data",
         "Process",
         [](fakepdh::State& s) { s.collectStatus = PDH_NO_DATA; },
         PERF_OBJECT_ACTIVE,
         NO_INSTANCES_RETURNED,
         {}},
        {"the collection fails",
         "Process",
         [](fakepdh::State& s) { s.collectStatus = PDH_INVALID_HANDLE; },
         PERF_OBJECT_INACTIVE,
         GENERIC_ERROR,
         {}},
        {"one raw array cannot be read",
         "Process",
         [](fakepdh::State& s) { s.arrayFailures[kCpuPath] = PDH_INVALID_HANDLE; },
         PERF_OBJECT_ACTIVE,
         GENERIC_ERROR,
         {"100|0", "200|0"}},
        {"no raw array can be read",
         "Process",
         [](fakepdh::State& s) {
             // Losing this array alone costs no row: the working set still gives 100 and 200, and
             // the CPU column reads 0. With the second one lost too there is nothing to build a
             // row from.
             s.arrayFailures[kCpuPath] = PDH_INVALID_HANDLE;
             s.arrayFailures[kWorkingSetPath] = PDH_INVALID_HANDLE;
         },
         PERF_OBJECT_INACTIVE,
         GENERIC_ERROR,
         {}},
        {"no value of an instance can be computed",
         "Process",
         [](fakepdh::State& s) {
             // 200 and 20 are the two raw values of instance b, so b has no value left and its row
             // is dropped, not shown as zeros. Instance a keeps its row.
             s.refusedValues = {200, 20};
         },
         PERF_OBJECT_ACTIVE,
         GENERIC_ERROR,
         {"100|0"}},
    };
    for (const Case& k : cases) {
        // Comes before configure, because that is where counters are added and refused. The arrays
        // are filled afterwards, as they are read when collecting.
        k.arrange(*pdh_);
        QueryClass* c = configure(string("<perfmon app=\"KZY\" ag=\"Procs\" class=\"") + k.className +
                                  "\" instance=\"*\"><metric name=\"Working_Set\" metricName=\"Working Set\"/>"
                                  "<metric name=\"CPU\" metricName=\"% Processor Time\"/></perfmon>");
        ASSERT_NE(c, nullptr) << k.what;
        pdh_->arrays[kWorkingSetPath] = {{L"a", 100}, {L"b", 200}};
        pdh_->arrays[kCpuPath] = {{L"a", 10}, {L"b", 20}};
        // The first collection gives the rate its earlier value and its rows are ignored. The
        // second then finds the same raw values, so a CPU column of 0 is a real difference, 10 -
        // 10, and the failure must still show.
        collect(c);
        EXPECT_EQ(collect(c), k.rows) << k.what;
        EXPECT_EQ(c->getPerfObjectStatus(), k.status) << k.what;
        EXPECT_EQ(c->getPerfErrorCode(), k.code) << k.what;
        // The double lives as long as the test, so a failure left here would carry over into the
        // next case and hide its own.
        pdh_->refusedPaths.clear();
        pdh_->arrayFailures.clear();
        pdh_->refusedValues.clear();
        pdh_->collectStatus = ERROR_SUCCESS;
    }
}

TEST_F(PerfmonClass, AFailedObjectTakesNoCountersAndNeverCollects) {
    QueryClass* c = configure(
        "<perfmon app=\"KZY\" ag=\"Procs\" class=\"Nonesuch\" instance=\"*\">"
        "<metric name=\"Working_Set\" metricName=\"Working Set\"/></perfmon>");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isPermanentlyFailed());
    // The metric in the configuration is counted as requested although the failed object keeps
    // none, so the two counts differ.
    EXPECT_EQ(c->getRequestedCount(), 1);
    EXPECT_EQ(c->getMetricCount(), 0);
    EXPECT_STREQ(c->getPerfObjectName(), "Nonesuch");
    collect(c);
    // The double counts the collections asked of PDH; zero shows that the class gave up before
    // calling it.
    EXPECT_EQ(pdh_->collects, 0);
}

TEST_F(PerfmonClass, RawArraysGrowAsPdhAsksAndAPdhThatNeverFitsIsGivenUp) {
    QueryClass* c = configure(twoCounters());
    ASSERT_NE(c, nullptr);
    pdh_->arrays[kWorkingSetPath] = {{L"a", 1}, {L"b", 2}};
    pdh_->arrays[kCpuPath] = {{L"a", 1}, {L"b", 2}};
    // The double now asks for a larger buffer than the items need. The rows must come out as they
    // would without it.
    pdh_->extraBytes = 4000;
    EXPECT_EQ(collect(c), (vector<string>{"1|0", "2|0"}));

    pdh_->alwaysMoreData = true;
    // The collection above has already made calls, which must not count against the limit checked
    // below.
    pdh_->arrayCalls = 0;
    EXPECT_EQ(collect(c), vector<string>{});
    // Two counters with at most eight calls each. A loop without a limit would never return here,
    // as every call asks for more.
    EXPECT_LE(pdh_->arrayCalls, 2 * 8);
    EXPECT_EQ(c->getPerfErrorCode(), GENERIC_ERROR);
}

TEST_F(PerfmonClass, CounterNamesTranslateByTheFirstIndexThatValidates) {
    QueryClass* c = configure(
        "<perfmon app=\"KZY\" ag=\"Procs\" class=\"Process\" instance=\"*\">"
        "<metric name=\"Shared\" metricName=\"Shared\"/>"
        "<metric name=\"Unknown\" metricName=\"Handle Count\"/></perfmon>");
    ASSERT_NE(c, nullptr);
    ListCursor columns = c->getMetricCursor();
    columns.setToFirst();
    // Index 500 has no local name; 501 validates without the instance part;
    // the stored path keeps it.
    EXPECT_TRUE(static_cast<QueryClassMetric*>(columns.getCurrentElement())->getQueryString() ==
                L"\\Prozess(*)\\Geteilt");
    // Two attempts and no more: index 500 has no local name to build a path from, and "Handle
    // Count" has no index at all, so neither leads to a validation.
    EXPECT_EQ(pdh_->validated, (vector<wstring>{L"\\Prozess(*)\\Geteilt", L"\\Prozess\\Geteilt"}));
    // Not in the dictionary: the English name.
    columns.setToNext();
    // Stored although it is not among the valid paths, since the English fallback is taken without
    // validation.
    EXPECT_TRUE(static_cast<QueryClassMetric*>(columns.getCurrentElement())->getQueryString() ==
                L"\\Prozess(*)\\Handle Count");
}

// ---------------------------------------------------------------- real PDH

TEST(PerfmonUnderWine, TheInternalProcessClassFailsForGoodWhereTheSystemHasNoProcessObject) {
    IndexDictionary dictionary;  // wine's: no "Process"
    QueryClass process("Process", &dictionary);
    process.addQuery("ID Process", true);
    // No configuration and no start() here, so the test takes this step itself before it looks at
    // the outcome.
    process.initCollectData();
    EXPECT_TRUE(process.isPermanentlyFailed());
    EXPECT_EQ(process.getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
    EXPECT_EQ(process.getPerfErrorCode(), OBJECT_NOT_FOUND);
    // Collecting on a class that failed for good must be harmless and leave it without rows.
    process.collectData(kRequest);
    EXPECT_EQ(process.getResultInstanceCount(), 0);
}

TEST(PerfmonUnderWine, ACounterTranslatesValidatesAndJoinsARealQuery) {
    IndexDictionary dictionary(counterNames({L"6", L"% Processor Time"}).c_str());
    QueryClassMetric counter;
    counter.setMetricName("% Processor Time");
    // Object and instance are given ready for the path, so the counter name is the one part that
    // needs the dictionary.
    counter.init(L"Processor", L"_Total", &dictionary);
    EXPECT_TRUE(counter.getQueryString() == L"\\Processor(_Total)\\% Processor Time");
    PDH_HQUERY query;
    // Asserted, not just expected, as the calls below would otherwise use an uninitialised query
    // handle.
    ASSERT_EQ(systemPdhApi().openQueryA(nullptr, 0, &query), (PDH_STATUS)ERROR_SUCCESS);
    // PDH writes the new counter's handle into the metric itself, through the pointer getPDHHandle
    // returns.
    EXPECT_EQ(systemPdhApi().addCounterW(query, counter.getQueryString().c_str(), 0, counter.getPDHHandle()),
              (PDH_STATUS)ERROR_SUCCESS);
    EXPECT_EQ(systemPdhApi().collectQueryData(query), (PDH_STATUS)ERROR_SUCCESS);
    // Closing a query also closes its counters, so the handle in the metric is no longer valid
    // after this line.
    EXPECT_EQ(systemPdhApi().closeQuery(query), (PDH_STATUS)ERROR_SUCCESS);
}

}  // namespace
