// The pure-event cache: on its own (order, size, bytes, copies, what it
// deletes) and as a pure-event group's sample through real framework
// requests, with events kept cut to their columns and the heap trimmed
// after large ones.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/DVClientClass.h"
#include "foundation/UTF8String.h"
#include "platform/framework/SpareMemory.h"
#include "results/EventHeapTrim.h"
#include "results/PureEventCache.h"
#include "tests/results/ResultsTestSupport.h"
#include "tests/support/Eventually.h"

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

// A row of one text value of bytes bytes.
ResultInstance* rowOf(const char* name, size_t bytes) {
    ResultInstance* row = new ResultInstance(name, 1);
    row->addMetric(new ResultMetric(nullptr, std::string(bytes, 'v').c_str()));
    return row;
}

TEST(PureEventCacheTest, KeepsNoMoreBytesThanItsBound) {
    const size_t bound = 4096;
    PureEventCache cache(100, bound);
    size_t one = 0;
    {
        std::unique_ptr<ResultInstance> probe(rowOf("p", 1000));
        one = probe->heldBytes();
    }
    ASSERT_GT(one, 1000u);
    ASSERT_LT(one * 3, bound);
    size_t dropped = 0;
    for (const char* name : {"a", "b", "c", "d", "e"}) dropped += cache.add(rowOf(name, 1000));
    // The newest that fit, the oldest dropped: what is held and what went
    // add up to what came.
    EXPECT_EQ((size_t)cache.count(), bound / one);
    EXPECT_LE(cache.bytes(), bound);
    EXPECT_EQ(cache.bytes() + dropped, 5 * one);
    std::vector<ResultInstance*> copies;
    cache.copy(copies);
    EXPECT_EQ(namesOf(copies), std::string("edcba").substr(0, bound / one));
    // An event larger than the bound alone is not kept, and takes nothing.
    const size_t before = cache.bytes();
    EXPECT_GT(cache.add(rowOf("huge", bound)), bound);
    EXPECT_EQ(cache.bytes(), before);
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);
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

// The events: a message of 1 MB for a column of 32 bytes, as the
// CIM listener builds it (its own UTF-8 text) and as a client's pureEvent
// is (the texts in the row's block).
TEST(PureEventCacheTest, AnEventIsKeptCutToItsColumnsAndTheCacheWithinItsBytes) {
    struct Case {
        const char* what;
        bool inBlock;
    } cases[] = {{"own text", false}, {"text in the row's block", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        TableClass pure("Pure");
        BoundTable table(
            "<ag name=\"Pure\" table=\"TPURE\" pure=\"true\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
            "<attr name=\"Message\" type=\"1\" size=\"32\"/><attr name=\"Severity\" type=\"0\" size=\"4\"/></ag>",
            "Pure", &pure);
        Metric* message = pure.column("Message", STRING_DATA);
        Metric* severity = pure.column("Severity", NUMERIC_DATA);
        // A two-byte character across the column's end is left out whole.
        const std::string text = std::string(31, 'm') + "\xc3\xa9" + std::string(1024 * 1024, 'x');
        for (int i = 0; i < 150; i++) {
            ResultInstance* row = new ResultInstance("e", 2);
            if (c.inBlock) {
                row->reserveValues(2, 1, text.size() + 1);
                row->addTextValue(message, text.c_str(), true);
                row->addValue(severity, 3);
            } else {
                UTF8String* value = new UTF8String();
                value->initFromUTF8String(text.c_str());
                row->addMetric(new ResultMetric(message, value));
                row->addMetric(new ResultMetric(severity, 3));
            }
            pure.sendEventData(row);
        }
        // What the cache keeps is what the column shows.
        {
            MutexLock hold(&pure.sampleLock());
            pure.collectData(nullptr);
            ASSERT_EQ(pure.getResultInstanceCount(), 100);
            ListCursor rows = pure.getResultInstanceListCursor();
            for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext()) {
                ResultInstance* row = static_cast<ResultInstance*>(rows.getCurrentElement());
                UTF8String* kept = row->getMetric("Message")->getUTF8StringData();
                EXPECT_EQ(std::string(kept->getUTF8Value(), (size_t)kept->getLength()), std::string(31, 'm'));
            }
            pure.clearResultSet();
        }
        std::vector<std::string> served = table.sample();
        ASSERT_EQ(served.size(), 100u);
        EXPECT_EQ(served[0].substr(served[0].find('\t') + 1), std::string(31, 'm') + "\t3");
    }
}

// A table of wide columns keeps fewer of its newest events, within the bound.
TEST(PureEventCacheTest, EventsOfWideColumnsStayWithinTheCachesBytes) {
    FakeClock clock;
    TableClass pure("Pure");
    BoundTable table(
        "<ag name=\"Pure\" table=\"TPURE\" pure=\"true\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
        "<attr name=\"Text\" type=\"1\" size=\"200000\"/></ag>",
        "Pure", &pure);
    Metric* text = pure.column("Text", STRING_DATA);
    for (int i = 0; i < 100; i++) {
        ResultInstance* row = new ResultInstance("e", 1);
        row->addMetric(new ResultMetric(text, (std::to_string(i) + std::string(150000, 'w')).c_str()));
        pure.sendEventData(row);
    }
    pure.lockSample();
    pure.collectData(nullptr);
    size_t held = 0;
    ListCursor rows = pure.getResultInstanceListCursor();
    std::string newest;
    for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext()) {
        ResultInstance* row = static_cast<ResultInstance*>(rows.getCurrentElement());
        if (newest.empty()) newest = std::string(row->getMetric("Text")->getStringValue(), 2);
        held += row->heldBytes();
    }
    const int kept = pure.getResultInstanceCount();
    pure.clearResultSet();
    pure.unlockSample();
    EXPECT_LE(held, PureEventCache::MAX_BYTES);
    EXPECT_GT(kept, 10);
    EXPECT_LT(kept, 100);
    EXPECT_EQ(newest, "99");
}

// What a large event needed on the way goes back once events pause, as
// after a large sample.
TEST(PureEventCacheTest, ALargeEventIsFollowedByAHeapTrimOnceEventsPause) {
    if (!SpareMemory::heapTrims()) GTEST_SKIP() << "this heap gives free pages back by itself";
    TableClass plain("Plain");
    BoundTable table(
        "<ag name=\"Plain\" table=\"TPLAIN\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
        "<attr name=\"Text\" type=\"1\" size=\"8\"/></ag>",
        "Plain", &plain);
    Metric* text = plain.column("Text", STRING_DATA);
    const unsigned long before = EventHeapTrim::trims();
    for (int i = 0; i < 3; i++) {
        ResultInstance* row = new ResultInstance("e", 1);
        row->addMetric(new ResultMetric(text, std::string(EventHeapTrim::LARGE_EVENT_BYTES, 'x').c_str()));
        plain.sendEventData(row);
    }
    ASSERT_TRUE(testsupport::eventually([&] { return EventHeapTrim::trims() > before; })) << "no trim after " << before;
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
