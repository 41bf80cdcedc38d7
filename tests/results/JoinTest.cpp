// The join query class: the join element, the four join modes with their
// error codes, sources' derived columns on joined rows, and joins that
// name themselves or other joins.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "results/FormulaParser.h"
#include "results/Join2DVClientClasses.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// Runs joins over small in-memory source classes and compares the joined rows as text. A test
// fills the rows of its Source objects, makes a join over them by name and calls collect(), which
// moves the fake clock on, collects under the sample lock and returns rowsOf(). The join's error
// code and status are checked beside the rows. Because a Source reads its rows at each collection,
// a test can change them and collect the same join again. The last test does without the fixture:
// it makes its joins from configuration text and frees them itself.
typedef std::vector<std::string> Rows;

// The "L" keeps the two integer widths apart in the expected texts: a 32-bit 2 reads "2" and a
// 64-bit 2 reads "2L", so a change of type fails a test even where the number is right.
std::string valueText(const ResultMetric* v) {
    if (v->isNumber()) return std::to_string(v->getMetricValue());
    if (v->isNumber64()) return std::to_string(v->getMetricValue64()) + "L";
    if (v->isString()) return v->getStringValue();
    return "?";
}

// "name: v1,v2 | derived1" for every row of a class's result set.
Rows rowsOf(ResultsManager& c) REQUIRES(c.sampleLock()) {
    Rows rows;
    ListCursor cursor = c.getResultInstanceListCursor();
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext()) {
        ResultInstance* row = static_cast<ResultInstance*>(cursor.getCurrentElement());
        std::string text = std::string(row->getInstanceName()) + ":";
        ListCursor values = row->getResultMetricList();
        const char* separator = " ";
        // The separator turns into a comma in the loop's step, so only the first value follows a
        // blank: "k1|k2: k1,1,k2,2".
        for (values.setToFirst(); values.hasMoreElements(); values.setToNext(), separator = ",") {
            text += separator + valueText(static_cast<ResultMetric*>(values.getCurrentElement()));
        }
        ListIterator derived = row->getDerivedIterator();
        // The bar is written only for rows with derived values, so a join whose sources have no
        // formula column gives rows without it.
        if (derived.hasNext()) text += " |";
        while (derived.hasNext()) text += " " + valueText(static_cast<const ResultMetric*>(derived.next()));
        rows.push_back(text);
    }
    return rows;
}

// A source class with a key column K<suffix> (text), a value V<suffix>
// and, optionally, a formula column Twice<suffix> = V<suffix> * 2.
class Source : public TableClass {
public:
    Source(const char* group, const std::string& suffix, bool withFormula = false)
        : TableClass(group), names{"K" + suffix, "V" + suffix, "Twice" + suffix, "V" + suffix + " * 2"} {
        k = column(names[0].c_str(), STRING_DATA, true);
        v = column(names[1].c_str(), NUMERIC_DATA);
        if (withFormula) addMetricObject(formulaMetric(names[2].c_str(), names[3].c_str()));
        // The lambda holds this and reads rows when a collection runs, not when the Source is
        // built. Tests rely on that to assign rows after the join exists, and the Source has to
        // stay in place as long as it may be collected.
        fill = [this](TableClass* self) REQUIRES(self->sampleLock()) {
            for (const auto& r : rows) {
                ResultInstance* row = new ResultInstance("row", 2);
                // With an empty key the row gets no K metric at all, rather than an empty text.
                // This is how the tests make a row that lacks its join attribute.
                if (!r.first.empty()) row->addMetric(new ResultMetric(k, r.first.c_str()));
                if (r.second == kLongValue) {
                    row->addMetric(new ResultMetric(v, 5LL));
                } else {
                    row->addMetric(new ResultMetric(v, r.second));
                }
                self->addResultInstance(row);
            }
        };
    }

    static constexpr int kLongValue = -998;  // V is the 64-bit value 5
    std::string names[4];
    Metric* k;
    Metric* v;
    std::vector<std::pair<std::string, int>> rows;  // K ("" = none), V
};

// Holds the clock, the class list and the joins of one test. Sources are locals of the test and
// enter the list by address, while joins are made by join() and owned here.
class JoinTest : public ::testing::Test {
protected:
    // A join over a and b on their K columns, added to the class list.
    Join2DVClientClasses* join(const char* group, const char* class1, const char* class2, bool singleton1,
                               bool singleton2, const char* attr1 = "K", const char* attr2 = "K2") {
        // The vector holds pointers, so a join returned earlier stays where it is when the vector
        // grows. The join gets the class list because it looks its two sources up there by name.
        joins_.emplace_back(new Join2DVClientClasses("TST", group, class1, attr1, class2, attr2, singleton1, singleton2,
                                                     &classes_));
        classes_.addClientClass(joins_.back().get());
        return joins_.back().get();
    }
    // Collects once and returns the rows. The lock is held past the collection because rowsOf()
    // walks the live result set and requires it. The clock moves first, so a second call sees rows
    // changed since the last one instead of a cached set.
    Rows collect(ResultsManager* c) {
        clock_.advance(30);  // every cache has run out
        char id[] = "request";
        MutexLock sample(&c->sampleLock());
        c->collectDataIfNeeded(id);
        return rowsOf(*c);
    }
    void add(Source& s) { classes_.addClientClass(&s); }

    FakeClock clock_;
    DVClientClassList classes_;
    // Declared after classes_, so the joins are destroyed before the list whose address they were
    // given.
    std::vector<std::unique_ptr<Join2DVClientClasses>> joins_;
};

TEST_F(JoinTest, SingletonModesAttachTheSingleRowToEveryRowOfTheOtherSide) {
    Source a("A", "", true), b("B", "2");
    add(a);
    add(b);
    a.rows = {{"k1", 1}};
    b.rows = {{"k2", 2}};
    Join2DVClientClasses* both = join("J11", "A", "B", true, true);
    EXPECT_EQ(collect(both), Rows{"k1|k2: k1,1,k2,2 | 2L"});  // A's formula on the joined row
    EXPECT_EQ(both->getPerfErrorCode(), OBJECT_ACTIVE);
    EXPECT_STREQ(both->getPerfObjectName(), "Joined Queries: A and B");
    ListIterator columns = both->getOrderedMetricListIterator();
    std::string order;
    while (columns.hasNext()) order += std::string(static_cast<const Metric*>(columns.next())->getVWRKMetricName()) + " ";
    // A formula column keeps its place among its own class's columns, between V and K2, although
    // rowsOf() prints its value behind the bar.
    EXPECT_EQ(order, "K V Twice K2 V2 ");

    a.rows = {{"", 1}};  // no key values: the initial name stays
    b.rows = {{"", 2}};
    EXPECT_EQ(collect(both), Rows{"SINGLETON: 1,2 | 2L"});

    a.rows = {{"x", 1}, {"y", 2}, {"z", 3}};
    b.rows = {{"s", 9}};
    // N:1: each row of A gets the one row of B, with no comparison of keys. Twice is worked out
    // for each joined row, so V = 1, 2, 3 gives 2L, 4L, 6L.
    EXPECT_EQ(collect(join("JN1", "A", "B", false, true)),
              (Rows{"x|s: x,1,s,9 | 2L", "y|s: y,2,s,9 | 4L", "z|s: z,3,s,9 | 6L"}));
    // 1:N with the classes swapped: B is now class 1, so its name and values come first. The
    // formula still finds V by name in the second half: for "s|y" it doubles 2, not the 9 of V2.
    EXPECT_EQ(collect(join("J1N", "B", "A", true, false, "K2", "K")),
              (Rows{"s|x: s,9,x,1 | 2L", "s|y: s,9,y,2 | 4L", "s|z: s,9,z,3 | 6L"}));
}

// Each case breaks one singleton promise or leaves a side empty. Where both happen at once, the
// empty side is reported: "N:1, class 1 empty" also has two rows in class 2, yet the code is the
// one for query 1.
TEST_F(JoinTest, SingletonErrors) {
    Source a("A", ""), b("B", "2");
    add(a);
    add(b);
    const struct {
        const char* what;
        bool singleton1, singleton2;
        std::vector<std::pair<std::string, int>> rows1, rows2;
        PERF_OBJECT_ERROR_CODE code;
        PERF_OBJECT_STATUS status;
    } cases[] = {
        {"1:1, class 1 has two rows", true, true, {{"a", 1}, {"b", 2}}, {{"c", 3}}, QUERY_1_NOT_A_SINGLETON,
         PERF_OBJECT_INACTIVE},
        {"1:1, class 1 empty", true, true, {}, {{"c", 3}}, NO_INSTANCES_RETURNED_IN_QUERY_1, PERF_OBJECT_ACTIVE},
        {"1:1, class 2 has two rows", true, true, {{"a", 1}}, {{"c", 3}, {"d", 4}}, QUERY_2_NOT_A_SINGLETON,
         PERF_OBJECT_INACTIVE},
        {"1:1, class 2 empty", true, true, {{"a", 1}}, {}, NO_INSTANCES_RETURNED_IN_QUERY_2, PERF_OBJECT_ACTIVE},
        {"N:1, class 1 empty", false, true, {}, {{"c", 3}, {"d", 4}}, NO_INSTANCES_RETURNED_IN_QUERY_1,
         PERF_OBJECT_ACTIVE},
        {"N:1, class 2 has two rows", false, true, {{"a", 1}}, {{"c", 3}, {"d", 4}}, QUERY_2_NOT_A_SINGLETON,
         PERF_OBJECT_INACTIVE},
        {"1:N, class 2 empty", true, false, {{"a", 1}, {"b", 2}}, {}, NO_INSTANCES_RETURNED_IN_QUERY_2,
         PERF_OBJECT_ACTIVE},
        {"1:N, class 1 has two rows", true, false, {{"a", 1}, {"b", 2}}, {{"c", 3}}, QUERY_1_NOT_A_SINGLETON,
         PERF_OBJECT_INACTIVE},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        a.rows = c.rows1;
        b.rows = c.rows2;
        // Every case gets a new join under its own name (J0, J1 and so on), since a join that went
        // inactive in one case would return no rows in the next.
        Join2DVClientClasses* j =
            join(("J" + std::to_string(n++)).c_str(), "A", "B", c.singleton1, c.singleton2);
        EXPECT_EQ(collect(j), Rows{});
        EXPECT_EQ(j->getPerfErrorCode(), c.code);
        EXPECT_EQ(j->getPerfObjectStatus(), c.status);
        // A broken singleton promise stops the join for good; an empty side
        // describes one collection only.
        a.rows = {{"a", 1}};
        b.rows = {{"c", 3}};
        Rows next = collect(j);
        // With one row on each side the second collection could succeed in all the modes. An
        // inactive join still returns nothing and keeps its first code, while the others give one
        // row, though the keys "a" and "c" differ.
        EXPECT_EQ(next.size(), c.status == PERF_OBJECT_INACTIVE ? 0u : 1u);
        EXPECT_EQ(j->getPerfErrorCode(), c.status == PERF_OBJECT_INACTIVE ? c.code : OBJECT_ACTIVE);
    }
}

TEST_F(JoinTest, BothSidesManyIsAnInnerJoinOnTheTwoAttributes) {
    Source a("A", ""), b("B", "2");
    add(a);
    add(b);
    Join2DVClientClasses* j = join("JNN", "A", "B", false, false, "K", "K2");
    a.rows = {{"a", 1}, {"b", 2}, {"c", 3}};
    b.rows = {{"b", 20}, {"c", 30}, {"c", 31}};
    // Key a has no partner and drops out. Key c has two in class 2, so its class-1 row appears
    // twice, once with 30 and once with 31.
    EXPECT_EQ(collect(j), (Rows{"b|b: b,2,b,20", "c|c: c,3,c,30", "c|c: c,3,c,31"}));
    EXPECT_EQ(j->getPerfErrorCode(), OBJECT_ACTIVE);

    Join2DVClientClasses* byValue = join("JV", "A", "B", false, false, "V", "V2");
    a.rows = {{"a", 5}};
    b.rows = {{"b", Source::kLongValue}};  // the same number as a 64-bit value
    // Values are matched by type as well as by number: a 32-bit 5 and a 64-bit 5 do not meet. Both
    // sides had rows, so the code is the general NO_INSTANCES_RETURNED and not one of the two that
    // name an empty query.
    EXPECT_EQ(collect(byValue), Rows{});
    EXPECT_EQ(byValue->getPerfErrorCode(), NO_INSTANCES_RETURNED);

    a.rows = {{"a", 1}, {"b", 2}};
    b.rows = {{"a", 10}, {"", 11}, {"b", 12}};  // the second class-2 row lacks K
    // The row joined before the gap stays, but b is lost although both classes have it: a class-2
    // row without the attribute ends the matching.
    EXPECT_EQ(collect(j), Rows{"a|a: a,1,a,10"});
    EXPECT_EQ(j->getPerfErrorCode(), CANNOT_FIND_JOIN_ATTRIBUTE_IN_QUERY_2_RESULTS);
    // A missing attribute does not stop the join for good, which is why the same j can be used for
    // the collections below.
    EXPECT_EQ(j->getPerfObjectStatus(), PERF_OBJECT_ACTIVE);

    a.rows = {{"a", 1}, {"", 2}, {"b", 3}};  // the second class-1 row lacks K
    b.rows = {{"a", 10}, {"b", 12}};
    // On the class-1 side only the row without K is passed over. The b behind it is still joined,
    // and the error code is set even so.
    EXPECT_EQ(collect(j), (Rows{"a|a: a,1,a,10", "b|b: b,3,b,12"}));
    EXPECT_EQ(j->getPerfErrorCode(), CANNOT_FIND_JOIN_ATTRIBUTE_IN_QUERY_1_RESULTS);

    a.rows = {};
    EXPECT_EQ(collect(j), Rows{});
    EXPECT_EQ(j->getPerfErrorCode(), NO_INSTANCES_RETURNED_IN_QUERY_1);
    a.rows = {{"a", 1}};
    b.rows = {};
    EXPECT_EQ(collect(j), Rows{});
    EXPECT_EQ(j->getPerfErrorCode(), NO_INSTANCES_RETURNED_IN_QUERY_2);
}

// Unlike an empty side, a source that cannot be resolved makes the join inactive. A join that
// names itself gets the same code as one that names a class that does not exist.
TEST_F(JoinTest, MissingSourcesAndJoinsThatReachThemselvesStopTheJoin) {
    Source a("A", ""), b("B", "2");
    add(a);
    add(b);
    a.rows = {{"a", 1}};
    b.rows = {{"a", 2}};
    const struct {
        const char* what;
        const char* group;
        const char* class1;
        const char* class2;
    } cases[] = {
        {"no such class", "Missing1", "Nowhere", "B"},
        {"itself", "Self", "Self", "B"},
        {"itself as class 2", "Self2", "A", "Self2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Join2DVClientClasses* j = join(c.group, c.class1, c.class2, false, false);
        EXPECT_EQ(collect(j), Rows{});
        EXPECT_EQ(j->getPerfErrorCode(), CANNOT_FIND_JOINED_QUERY);
        EXPECT_EQ(j->getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
    }
    // Through each other.
    Join2DVClientClasses* first = join("Ring1", "Ring2", "A", false, false);
    // Both joins have to be in the list before the first collection, as sources are looked up only
    // then. Ring1 needs Ring2 and Ring2 needs Ring1, so neither can be resolved, whichever is
    // collected first.
    Join2DVClientClasses* second = join("Ring2", "B", "Ring1", false, false);
    EXPECT_EQ(collect(first), Rows{});
    EXPECT_EQ(first->getPerfErrorCode(), CANNOT_FIND_JOINED_QUERY);
    EXPECT_EQ(collect(second), Rows{});
    EXPECT_EQ(second->getPerfErrorCode(), CANNOT_FIND_JOINED_QUERY);
}

TEST_F(JoinTest, AJoinOfAJoinTakesItsColumnsAndRows) {
    Source a("A", "", true), b("B", "2"), c("C", "3");
    add(a);
    add(b);
    add(c);
    a.rows = {{"x", 1}, {"y", 2}};
    b.rows = {{"x", 10}, {"y", 20}};
    c.rows = {{"k", 7}};
    // Configured before the join it uses: sources are found at the first collection.
    Join2DVClientClasses* outer = join("Outer", "Inner", "C", false, true, "K", "K3");
    join("Inner", "A", "B", false, false, "K", "K2");
    // Inner joins A and B on their keys, then Outer attaches the single row of C without comparing
    // K to K3, so x and k end up together. The row name grows by one part per join, and A's
    // formula column comes through both.
    EXPECT_EQ(collect(outer), (Rows{"x|x|k: x,1,x,10,k,7 | 2L", "y|y|k: y,2,y,20,k,7 | 4L"}));
    EXPECT_EQ(outer->getPerfErrorCode(), OBJECT_ACTIVE);
}

TEST(JoinConfigTest, TheJoinElementMakesAJoinInConfigurationOrder) {
    DVClientClassList classes;
    {
        // The joins read from the configuration go into classes while this object lives. The block
        // ends before they are used, so they have to outlast the configuration that made them.
        ScopedQueryClassList scoped(&classes);
        TraceCapture trace("ERROR");
        LoadedConfig config(
            "<agent>"
            "<join app=\"TST\" ag=\"Both\" class1=\"A\" class1Attr=\"K\" class2=\"B\" class2Attr=\"K\" "
            "singleton=\"true\"><metric name=\"ignored\"/></join>"
            "<join app=\"TST\" ag=\"First\" class1=\"A\" class1Attr=\"K\" class2=\"B\" class2Attr=\"K\" "
            "class1Singleton=\"true\" class2Singleton=\"TRUE\"/>"
            "<join app=\"TST\" ag=\"Broken\" class1=\"A\" class1Attr=\"K\" class2=\"B\"/>"
            "</agent>");
        EXPECT_TRUE(config.loaded());
        EXPECT_NE(trace.text().find("join element without class2Attr: no join is made"), std::string::npos)
            << trace.text();
    }

    Join2DVClientClasses* both = dynamic_cast<Join2DVClientClasses*>(classes.getClientClass("Both"));
    Join2DVClientClasses* first = dynamic_cast<Join2DVClientClasses*>(classes.getClientClass("First"));
    ASSERT_NE(both, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(classes.getClientClass("Broken"), nullptr);
    EXPECT_EQ(both->getObjectType(), DV_JOIN);
    // The joins are linked in the order of their elements, and the broken one leaves no entry.
    EXPECT_EQ(both->getNextElement(), first);

    // Singleton flags: "true" only, and "singleton" makes both.
    FakeClock clock;
    Source a("A", ""), b("B", "2");
    classes.addClientClass(&a);
    classes.addClientClass(&b);
    a.rows = {{"a", 1}, {"b", 2}};
    b.rows = {{"c", 3}, {"d", 4}};
    char id[] = "request";
    {
        // The block gives the lock back before the join that owns it is deleted at the end of the
        // test.
        MutexLock sample(&both->sampleLock());
        both->collectDataIfNeeded(id);
    }
    EXPECT_EQ(both->getPerfErrorCode(), QUERY_1_NOT_A_SINGLETON);  // 1:1
    {
        MutexLock sample(&first->sampleLock());
        first->collectDataIfNeeded(id);
    }
    // "TRUE" does not count as true, so class 2 is no singleton here. The code for query 1 shows
    // that the flag of class 1 did take effect, as an N:1 join would have named query 2.
    EXPECT_EQ(first->getPerfErrorCode(), QUERY_1_NOT_A_SINGLETON);  // 1:N: class 2 has rows
    delete both;
    delete first;
}

}  // namespace
