// The rollup query class: its statistics over another class's rows (64-bit
// values and texts included), the rollup element, a source group that is
// missing or defined later, a column missing from the source's rows, and
// rollups that would read themselves through other rollups and joins.
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/DVClientClassList.h"
#include "query_classes/rollup/RollupClass.h"
#include "results/Join2DVClientClasses.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// A Value makes its ResultMetric when Source fills a row, not when the case is written down,
// because the Metric it needs belongs to the Source. A case table can so list plain numbers and
// texts and hand them to whichever Source the test has built.
typedef std::function<ResultMetric*(Metric*)> Value;  // null: the row lacks the column

Value number(int v) {
    return [v](Metric* m) { return new ResultMetric(m, v); };
}
Value number64(long long v) {
    return [v](Metric* m) { return new ResultMetric(m, v); };
}
// Kept apart from number64 so that the ResultMetric gets an unsigned argument: UINT64_MAX passed
// as a long long would arrive as -1 and become the minimum of the "unsigned" case, which expects
// 1.
Value numberU64(unsigned long long v) {
    return [v](Metric* m) { return new ResultMetric(m, v); };
}
// The lambda keeps the pointer, not the characters, so v has to outlive every collection; the
// string literals used here do.
Value text(const char* v) {
    return [v](Metric* m) { return new ResultMetric(m, v); };
}
const Value kMissing = nullptr;

// A source whose rows have a text column Name and, unless missing, V (and
// the formula column Twice = V * 2).
class Source : public TableClass {
public:
    // The fill lambda captures this, so a Source must stay at the address where it was built; the
    // tests keep it as a local and register its address.
    explicit Source(const char* group) : TableClass(group) {
        name = column("Name", STRING_DATA);
        v = column("V", NUMERIC_DATA);
        // The fill below adds no value for Twice, so a rollup over it finds the column defined but
        // absent from the rows.
        addMetricObject(formulaMetric("Twice", "V * 2"));
        // Reads values at each collection, so a test changes what the source returns by assigning
        // to values between two collections.
        fill = [this](TableClass* self) REQUIRES(self->sampleLock()) {
            for (const Value& value : values) {
                ResultInstance* row = new ResultInstance("row", 2);
                row->addMetric(new ResultMetric(name, "n"));
                // A missing value leaves out V but not the row: the row is still added with its
                // Name, which is how a source gets instances without the column.
                if (value) row->addMetric(value(v));
                self->addResultInstance(row);
            }
        };
    }
    Metric* name;
    Metric* v;
    std::vector<Value> values;
};

// Its order is the column order of the rollup's row, and so the order in which statistics() must
// write its text.
const std::vector<std::string> kStatistics = {"Minimum", "Maximum", "Average", "Total", "Standard_Deviation"};

class RollupTest : public ::testing::Test {
protected:
    // The fixture owns the rollup through rollups_, while classes_ is given the plain pointer; the
    // returned pointer is good until the fixture ends. The source is passed by name and need not
    // exist yet.
    RollupClass* rollup(const char* group, const char* source, const char* column = "V",
                        const std::vector<std::string>& statistics = kStatistics) {
        RollupClass* r = new RollupClass("TST", group, source, column, &classes_);
        rollups_.emplace_back(r);
        for (const std::string& s : statistics) {
            Metric* m = new Metric();
            m->setVWRKName(s.c_str());
            m->setMetricName(s.c_str());
            r->addMetricObject(m);
        }
        classes_.addClientClass(r);
        return r;
    }
    // A collection of c after every cache has run out: its rows, each as
    // "column=value ...".
    std::vector<std::string> collect(ResultsManager* c) {
        // Without this step a second collection in the same test could be answered from the cache
        // and show the rows of the previous source values.
        clock_.advance(30);
        char id[] = "request";
        std::vector<ResultInstance*> rows;
        c->collectAndCopyRows(id, rows);
        std::vector<std::string> result;
        for (ResultInstance* row : rows) {
            std::string line;
            // Walks the values the row really holds, so a column that got no value is absent from
            // the text instead of showing as 0.
            ListCursor values = row->getResultMetricList();
            for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
                ResultMetric* value = static_cast<ResultMetric*>(values.getCurrentElement());
                line += (line.empty() ? "" : " ") + std::string(value->getVWRKMetricName()) + "=" +
                        std::to_string(value->getMetricValue());
            }
            result.push_back(line);
            // The rows are copies handed to the caller, who has to delete them.
            delete row;
        }
        return result;
    }
    // Takes its arguments in the order of kStatistics: statistics(2, 9, 5, 40, 2) starts
    // "Minimum=2 Maximum=9 Average=5". A change to either order has to be made in both.
    static std::string statistics(int minimum, int maximum, int average, int total, int deviation) {
        return "Minimum=" + std::to_string(minimum) + " Maximum=" + std::to_string(maximum) +
               " Average=" + std::to_string(average) + " Total=" + std::to_string(total) +
               " Standard_Deviation=" + std::to_string(deviation);
    }

    FakeClock clock_;
    DVClientClassList classes_;
    // Declared after classes_, so destroyed before it: the rollups hold a pointer to that list.
    // The element type is the base class so that a join can be kept here too.
    std::vector<std::unique_ptr<ResultsManager>> rollups_;
};

TEST_F(RollupTest, StatisticsAreTruncatedAndLimitedTo32Bits) {
    Source source("Src");
    classes_.addClientClass(&source);
    RollupClass* r = rollup("Roll", "Src");
    // The deviation divides by the count less one: the eight values have squared distances from 5
    // that add up to 32, and the root of 32 / 7 is 2.138, cut to 2. The texts count as 12, 3 and
    // 0: total 15, average 5, and the root of 78 / 2 is 6.2, cut to 6. Rows without V are not
    // counted: 5 and 1 average 3 over two values, not four rows.
    const struct {
        const char* what;
        std::vector<Value> values;
        std::string expected;
    } cases[] = {
        {"eight values", {number(2), number(4), number(4), number(4), number(5), number(5), number(7), number(9)},
         statistics(2, 9, 5, 40, 2)},  // deviation 2.138...
        {"one value", {number(7)}, statistics(7, 7, 7, 7, 0)},
        {"1 and 2", {number(1), number(2)}, statistics(1, 2, 1, 3, 0)},
        {"negative", {number(-3), number(-4)}, statistics(-4, -3, -3, -7, 0)},
        {"1 to 4", {number(1), number(2), number(3), number(4)}, statistics(1, 4, 2, 10, 1)},
        {"sum beyond 64 bits", {number64(INT64_MAX), number64(INT64_MAX)},
         statistics(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0)},
        {"both ends of 64 bits", {number64(INT64_MIN), number64(INT64_MAX)},
         statistics(INT32_MIN, INT32_MAX, 0, -1, INT32_MAX)},
        {"unsigned", {numberU64(UINT64_MAX), numberU64(1)}, statistics(1, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX)},
        {"equal large values",
         {number64(1000000000000007LL), number64(1000000000000007LL), number64(1000000000000007LL)},
         statistics(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0)},
        {"texts by their numbers", {text("12"), text("3 apples"), text("none")}, statistics(0, 12, 5, 15, 6)},
        {"rows without the column but the last", {kMissing, number(5), kMissing, number(1)},
         statistics(1, 5, 3, 6, 2)},
    };
    // One rollup serves all cases, so nothing may carry over from one collection to the next: a
    // minimum of 2 left from the first case would show in the second, which expects 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        source.values = c.values;
        EXPECT_EQ(collect(r), std::vector<std::string>{c.expected});
        EXPECT_EQ(r->getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
        EXPECT_EQ(r->getPerfErrorCode(), OBJECT_ACTIVE);
    }
    EXPECT_STREQ(r->getPerfObjectName(), "Src:V");
    EXPECT_EQ(r->getObjectType(), DV_ROLLUP);
}

TEST_F(RollupTest, ColumnsAreMatchedByNameInAnyOrder) {
    Source source("Src");
    classes_.addClientClass(&source);
    source.values = {number(2), number(4), number(4), number(4), number(5), number(5), number(7), number(9)};
    // The deviation comes out right although neither Average nor Minimum is among the columns, so
    // a statistic does not depend on which others are asked for.
    EXPECT_EQ(collect(rollup("DevFirst", "Src", "V", {"Standard_Deviation", "Total"})),
              std::vector<std::string>{"Standard_Deviation=2 Total=40"});
    // A column of another name gets no value: the row stays incomplete.
    RollupClass* odd = rollup("Odd", "Src", "V", {"Minimum", "Median"});
    EXPECT_EQ(collect(odd), std::vector<std::string>{"Minimum=2"});
    EXPECT_EQ(odd->getPerfErrorCode(), OBJECT_ACTIVE);
}

TEST_F(RollupTest, TheSourceIsCollectedThroughItsOwnCache) {
    Source source("Src");
    classes_.addClientClass(&source);
    source.values = {number(1)};
    RollupClass* r = rollup("Roll", "Src");
    char id[] = "request";
    // Moved once, before the loop. Moving the clock inside it would let the source's cache run out
    // each time and the count below would be 3.
    clock_.advance(30);
    for (int i = 0; i < 3; i++) {
        r->lockSample();
        r->collectData(id);  // the rollup's own cache bypassed
        r->unlockSample();
    }
    EXPECT_EQ(source.collections, 1);
}

// The last row decides whether the column counts as present. Here 5 is followed by a row without
// V, and even the 5 gives no result; the earlier case that ends with a row holding V is rolled up.
TEST_F(RollupTest, AColumnMissingFromTheLastRowGivesNoRowThatTime) {
    TraceCapture trace("ERROR");
    Source source("Src");
    classes_.addClientClass(&source);
    RollupClass* r = rollup("Roll", "Src");
    source.values = {number(5), kMissing};
    EXPECT_EQ(collect(r), std::vector<std::string>{});
    // The object stays active and just the error code tells of the failure, which lets a later
    // collection succeed.
    EXPECT_EQ(r->getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
    EXPECT_EQ(r->getPerfErrorCode(), CANNOT_FIND_ROLLUP_ATTRIBUTE);
    EXPECT_NE(trace.text().find("Instances of \"Src\" do not have metric V"), std::string::npos) << trace.text();

    // A source with no rows has no last row to hold V, so it ends in the same code as a missing
    // column.
    source.values = {};
    EXPECT_EQ(collect(r), std::vector<std::string>{});
    EXPECT_EQ(r->getPerfErrorCode(), CANNOT_FIND_ROLLUP_ATTRIBUTE);

    // A derived column is not among a row's values.
    source.values = {number(5)};
    RollupClass* derived = rollup("Derived", "Src", "Twice");
    EXPECT_EQ(collect(derived), std::vector<std::string>{});
    EXPECT_EQ(derived->getPerfErrorCode(), CANNOT_FIND_ROLLUP_ATTRIBUTE);

    // The next good collection clears the code.
    EXPECT_EQ(collect(r), std::vector<std::string>{statistics(5, 5, 5, 5, 0)});
    EXPECT_EQ(r->getPerfErrorCode(), OBJECT_ACTIVE);
}

// The source is looked up at the first collection, not when the rollup is made. Later finds a
// Source that was added after it; Missing finds none, becomes inactive and does not look again.
TEST_F(RollupTest, AMissingSourceGroupStopsTheRollupForGoodButOneDefinedLaterIsFound) {
    RollupClass* later = rollup("Later", "Src");
    RollupClass* missing = rollup("Missing", "Nowhere");
    Source source("Src");
    classes_.addClientClass(&source);
    source.values = {number(3)};
    EXPECT_EQ(collect(later), std::vector<std::string>{statistics(3, 3, 3, 3, 0)});

    EXPECT_EQ(collect(missing), std::vector<std::string>{});
    EXPECT_EQ(missing->getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
    EXPECT_EQ(missing->getPerfErrorCode(), CANNOT_FIND_ROLLUP_AG);
    // The group now exists, yet the rollup keeps its code, and the zero count below shows that it
    // did not even ask the new source.
    Source arrived("Nowhere");
    classes_.addClientClass(&arrived);
    arrived.values = {number(1)};
    EXPECT_EQ(collect(missing), std::vector<std::string>{});
    EXPECT_EQ(missing->getPerfErrorCode(), CANNOT_FIND_ROLLUP_AG);
    EXPECT_EQ(arrived.collections, 0);
}

TEST_F(RollupTest, RollupsThatReadThemselvesAreRefusedButChainsWork) {
    TraceCapture trace("ERROR");
    Source source("Src");
    classes_.addClientClass(&source);
    source.values = {number(1), number(2), number(3), number(4)};

    // Total is a real column of these rollups, so the refusals below come from the ring and not
    // from a missing column.
    RollupClass* self = rollup("Self", "Self", "Total");
    RollupClass* ring1 = rollup("Ring1", "Ring2", "Total");
    RollupClass* ring2 = rollup("Ring2", "Ring1", "Total");
    // Through a join that reads the rollup back.
    RollupClass* overJoin = rollup("OverJoin", "J", "Total");
    Join2DVClientClasses* join =
        new Join2DVClientClasses("TST", "J", "OverJoin", "Total", "Src", "V", true, false, &classes_);
    rollups_.emplace_back(join);
    classes_.addClientClass(join);
    for (RollupClass* r : {self, ring1, ring2, overJoin}) {
        SCOPED_TRACE(r->getAttributeGroup());
        EXPECT_EQ(collect(r), std::vector<std::string>{});
        EXPECT_EQ(r->getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
        EXPECT_EQ(r->getPerfErrorCode(), CANNOT_FIND_ROLLUP_AG);
    }
    EXPECT_EQ(collect(join), std::vector<std::string>{});
    EXPECT_EQ(join->getPerfErrorCode(), CANNOT_FIND_JOINED_QUERY);
    // The message names the rollup and then its direct source: Self for the rollup over itself,
    // but Ring2 for Ring1, although the ring closes one step further on.
    EXPECT_NE(trace.text().find("Rollup Self reaches itself through Self: not rolled up"), std::string::npos)
        << trace.text();
    EXPECT_NE(trace.text().find("Rollup Ring1 reaches itself through Ring2: not rolled up"), std::string::npos)
        << trace.text();

    // A rollup of a rollup.
    RollupClass* first = rollup("First", "Src");
    // First gives one row with Total 1 + 2 + 3 + 4 = 10, so Second works on the single value 10:
    // four statistics of 10 and a deviation of 0. Collecting Second collects First as well.
    RollupClass* second = rollup("Second", "First", "Total");
    EXPECT_EQ(collect(second), std::vector<std::string>{statistics(10, 10, 10, 10, 0)});
    EXPECT_EQ(first->getPerfErrorCode(), OBJECT_ACTIVE);
}

TEST(RollupConfigTest, TheRollupElementMakesARollupWithItsStatistics) {
    DVClientClassList classes;
    {
        // The class list is declared outside this block, so the rollup is looked up and collected
        // after the parsed configuration is gone.
        ScopedQueryClassList scoped(&classes);
        TraceCapture trace("ERROR");
        LoadedConfig config(
            "<agent>"
            "<rollup app=\"TST\" ag=\"Roll\" rollupAg=\"Src\" rollupAttr=\"V\">"
            "<metric name=\"Total\" metricName=\"Total\"/><metric name=\"Maximum\" metricName=\"Maximum\"/>"
            "</rollup>"
            "<rollup app=\"TST\" ag=\"Broken\" rollupAg=\"Src\"><metric name=\"Total\"/></rollup>"
            "</agent>");
        // An element without rollupAttr is traced and left out, but loading still succeeds and the
        // rollup before it stands.
        EXPECT_TRUE(config.loaded());
        EXPECT_NE(trace.text().find("rollup element without rollupAttr: no rollup is made"), std::string::npos)
            << trace.text();
    }

    // The cast gives null both for a missing class and for one of another type, and the assertion
    // then ends the test before r is used.
    RollupClass* r = dynamic_cast<RollupClass*>(classes.getClientClass("Roll"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(classes.getClientClass("Broken"), nullptr);
    EXPECT_EQ(r->getMetricCount(), 2);

    FakeClock clock;
    Source source("Src");
    classes.addClientClass(&source);
    source.values = {number(4), number(6)};
    char id[] = "request";
    std::vector<ResultInstance*> rows;
    {
        // Collecting and copying happen under one hold of the sample lock, so the rows copied are
        // those of this collection.
        MutexLock sample(&r->sampleLock());
        r->collectDataIfNeeded(id);
        r->copyResultSet(rows);
    }
    ASSERT_EQ(rows.size(), 1u);
    // Looked up by name, since the element lists Total before Maximum; 4 and 6 give 10 and 6.
    EXPECT_EQ(rows[0]->getMetric("Total")->getMetricValue(), 10);
    EXPECT_EQ(rows[0]->getMetric("Maximum")->getMetricValue(), 6);
    for (ResultInstance* row : rows) delete row;
    // No fixture owns this rollup, so the test deletes it itself.
    delete r;
}

}  // namespace
