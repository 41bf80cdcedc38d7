// The pure-event cache: on its own (order, size, copies, what it deletes)
// and as a pure-event group's sample through real framework requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/DVClientClass.h"
#include "results/PureEventCache.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

typedef std::vector<std::string> Rows;

// The names of rows, in order; the rows are deleted.
std::string namesOf(std::vector<ResultInstance*>& rows) {
    std::string names;
    for (ResultInstance* row : rows) {
        names += row->getInstanceName();
        delete row;
    }
    rows.clear();
    return names;
}

TEST(PureEventCacheTest, KeepsTheNewestFirstUpToItsSize) {
    struct Case {
        int size;
        const char* events;    // added in this order
        const char* expected;  // what a copy gives
    } cases[] = {
        {3, "ab", "ba"},
        {3, "abc", "cba"},
        {3, "abcde", "edc"},
        {1, "abc", "c"},
        {0, "abc", ""},
        {-2, "abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.events);
        PureEventCache cache(c.size);
        for (const char* e = c.events; *e != '\0'; e++) cache.add(new ResultInstance(std::string(1, *e).c_str(), 0));
        EXPECT_EQ(cache.count(), (int)strlen(c.expected));
        std::vector<ResultInstance*> copies;
        cache.copy(copies);
        EXPECT_EQ(namesOf(copies), c.expected);
        // The copies were the cache's to make, not its rows: a second copy
        // is the same.
        cache.copy(copies);
        EXPECT_EQ(namesOf(copies), c.expected);
    }
}

TEST(PureEventCacheTest, ClearEmptiesAndASmallerSizeHoldsFromTheNextEvent) {
    PureEventCache cache(5);
    cache.add(nullptr);
    for (const char* name : {"a", "b", "c"}) cache.add(new ResultInstance(name, 0));
    cache.setSize(2);
    EXPECT_EQ(cache.count(), 3);
    cache.add(new ResultInstance("d", 0));
    std::vector<ResultInstance*> copies;
    cache.copy(copies);
    EXPECT_EQ(namesOf(copies), "dcb");
    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    cache.copy(copies);
    EXPECT_EQ(namesOf(copies), "");
}

TEST(PureEventCacheTest, ASampleIsTheNewestCachedEventsWithTheirOwnTimestamps) {
    struct Case {
        const char* size;  // UMX_PURE_EVENT_CACHE_SIZE, null for unset
        std::vector<std::string> expected;
    } cases[] = {
        {"2", {"C", "B"}},
        {nullptr, {"C", "B", "A"}},
        {"0", {}},
        {"-1", {}},
        {"abc", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size != nullptr ? c.size : "unset");
        FakeClock clock;
        ScopedEnv env("UMX_PURE_EVENT_CACHE_SIZE", c.size);
        TableClass pure("Pure");
        BoundTable table(
            "<ag name=\"Pure\" table=\"TPURE\" pure=\"true\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
            "<attr name=\"Text\" type=\"1\" size=\"4\"/></ag>",
            "Pure", &pure);
        Metric* text = pure.column("Text", STRING_DATA);
        ASSERT_TRUE(pure.isPureEventBased());
        std::vector<std::string> stamps;
        for (const char* name : {"A", "B", "C"}) {
            ResultInstance* r = new ResultInstance("e", 1);
            r->addMetric(new ResultMetric(text, name));
            pure.sendEventData(r);
            char ts[DV_TIMESTAMP_SIZE];
            DVClientClass::formatTimeStamp((time_t)clock.time(), ts);
            stamps.push_back(ts);
            clock.advance(5);
        }
        Rows expected;
        for (const std::string& name : c.expected) expected.push_back(stamps[(size_t)(name[0] - 'A')] + "\t" + name);
        EXPECT_EQ(table.sample(), expected);
        EXPECT_EQ(pure.collections, 0);  // a pure-event group never collects
    }
}

TEST(PureEventCacheTest, EventsAreCachedEvenWhileNotSent) {
    FakeClock clock;
    TableClass pure("Pure");
    BoundTable table(
        "<ag name=\"Pure\" table=\"TPURE\" pure=\"true\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
        "<attr name=\"Text\" type=\"1\" size=\"4\"/></ag>",
        "Pure", &pure);
    Metric* text = pure.column("Text", STRING_DATA);
    auto events = table.openEvents();
    pure.setSendData(false);
    ResultInstance* r = new ResultInstance("e", 1);
    r->addMetric(new ResultMetric(text, "Q"));
    pure.sendEventData(r);
    EXPECT_TRUE(table.rows(events.get(), true).empty());
    pure.setSendData(true);
    EXPECT_EQ(table.sample().size(), 1u);
    table.closeEvents(events.get());
}

}  // namespace
