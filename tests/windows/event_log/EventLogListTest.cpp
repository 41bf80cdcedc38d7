// The Event_Log table: its element, the cache of entries with its life, the
// rows of a sample, and the two environment settings; the logs through the
// event-log double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/DVClientClassList.h"
#include "foundation/UTF8String.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"
#include "tests/windows/event_log/EventLogDoubles.h"
#include "windows/event_log/WinLogQueryClass.h"
#include "windows/event_log/WinLogQueryList.h"

namespace {

// Drives the Event_Log table from configuration text to result rows, with the event log and the
// registry replaced by in-memory doubles. The fixture gives the System and Application logs two
// records each. load() parses the elements and hands back the table they made, sample() runs one
// collection under the sample lock, and logsOf() and countOf() then read the cached entries and
// the rows. The two differ in purpose: entries live across samples, while rows are rebuilt by each
// one. Environment settings have to be in place before load().
class EventLogListTest : public ::testing::Test {
protected:
    EventLogListTest() : scoped(&log, &files) {
        for (const char16_t* name : {u"System", u"Application"}) {
            files.setValue(name, u"App", u"EventMessageFile", u"app.dll");
            log.write(name, {}, 2);
        }
        // 1000 and App are the defaults of FakeEvent, so records written with {} find this text
        // without further setup.
        files.files[u"app.dll"][1000] = u"Event";
    }
    ~EventLogListTest() override {
        // The body of the destructor runs before any member is destroyed, so the tables go while
        // the doubles and the class lists still exist.
        for (WinLogQueryList* l : made) delete l;
    }

    // Loads a configuration; the Event_Log class it made, or null.
    WinLogQueryList* load(const std::string& elements) {
        DVClientClassList* classes = new DVClientClassList();
        // The unique_ptr takes ownership here and keeps the class list alive after load() returns,
        // until the fixture ends.
        lists.emplace_back(classes);
        ScopedQueryClassList scopedList(classes);
        LoadedConfig config("<agent>" + elements + "</agent>");
        EXPECT_TRUE(config.loaded());
        // The cast gives null both when no Event_Log class was made and when it is of another
        // type; callers test for that.
        WinLogQueryList* l = dynamic_cast<WinLogQueryList*>(classes->getClientClass("Event_Log"));
        // Tests that loop over cases call load() once per case, so the static pointer must not
        // carry the previous table over into the next configuration.
        WinLogQueryList::processList = nullptr;
        if (l != nullptr) made.push_back(l);
        return l;
    }
    // The log names of the entries, oldest first.
    static std::vector<std::string> logsOf(WinLogQueryList* l) {
        std::vector<std::string> names;
        for (ListElement* e = l->getEntryHead(); e != nullptr; e = e->getNextElement()) {
            names.push_back(static_cast<WinLogQueryInstance*>(e)->getEventLog());
        }
        return names;
    }
    static void sample(WinLogQueryList* l) {
        char id[] = "request";
        MutexLock hold(&l->sampleLock());
        // Rows of the previous sample are dropped first, so that countOf() counts this sample
        // alone.
        l->clearResultSet();
        l->collectData(id);
    }
    static int countOf(WinLogQueryList* l) {
        MutexLock hold(&l->sampleLock());
        return l->getResultInstanceCount();
    }

    // The order matters: scoped holds the addresses of log and files, so it is declared after them
    // and withdraws them before they are destroyed.
    FakeEventLog log;
    FakeMessageFiles files;
    ScopedEventLogDoubles scoped;
    std::vector<std::unique_ptr<DVClientClassList>> lists;
    std::vector<WinLogQueryList*> made;
};

TEST_F(EventLogListTest, OnlyAnEventLogElementMakesTheTableAndTwoListsFeedOne) {
    EXPECT_EQ(load("<event_log_list></event_log_list>"), nullptr);
    WinLogQueryList* l = load(
        "<event_log_list><event_log name=\"System\"/></event_log_list>"
        "<event_log_list><event_log name=\"Application\"/></event_log_list>");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->getMetricCount(), 7);
    sample(l);
    EXPECT_EQ(logsOf(l), (std::vector<std::string>{"System", "System", "Application", "Application"}));
    // Two logs with two records each, gathered by one table although two list elements named them.
    EXPECT_EQ(countOf(l), 4);
}

TEST_F(EventLogListTest, FiltersBelongToTheLogReadLast) {
    TraceCapture trace("ERROR");
    WinLogQueryList* l = load(
        "<event_log_list><event_id id=\"1000\"/><event_log/>"
        "<event_log name=\"System\"></event_log><event_type type=\"Error\"/>"
        "<event_log name=\"Application\"/></event_log_list>");
    ASSERT_NE(l, nullptr);
    sample(l);
    // The Error filter comes after the System element was closed and still applies to it, so its
    // two records of type 4 are dropped. Application follows without a filter and keeps both.
    EXPECT_EQ(logsOf(l), (std::vector<std::string>{"Application", "Application"}));
    EXPECT_NE(trace.text().find("event_id element outside an event_log element: ignored"), std::string::npos);
    EXPECT_NE(trace.text().find("event_log element without name"), std::string::npos);
}

TEST_F(EventLogListTest, OnlyAnExactNoStartsAfterTheNewestEntries) {
    const struct {
        const char* setting;
        // With 2, the records already in the log are returned; with 0, reading starts after them.
        // Lower-case "no" counts as any other text.
        size_t entries;
    } cases[] = {{nullptr, 2}, {"YES", 2}, {"NO", 0}, {"no", 2}, {"maybe", 2}};
    for (const auto& c : cases) {
        ScopedEnv env("UMX_NT_EVENT_LOG_GET_ALL_ENTRIES_FIRST_TIME", c.setting);
        WinLogQueryList* l = load("<event_log_list><event_log name=\"System\"/></event_log_list>");
        ASSERT_NE(l, nullptr);
        sample(l);
        EXPECT_EQ(logsOf(l).size(), c.entries) << (c.setting != nullptr ? c.setting : "unset");
    }
}

TEST_F(EventLogListTest, TheCacheLifeComesFromTheEnvironmentWithAMinimum) {
    const struct {
        const char* setting;
        // Values below 300 are raised to it, and text without digits ends there too, not at the
        // 3600 used when the variable is unset. Digits are read up to the first other character,
        // and a number too large stops at the largest int.
        int life;
    } cases[] = {{nullptr, 3600},
                 {"100", 300},
                 {"300", 300},
                 {"301", 301},
                 {"no digits", 300},
                 {"7200s", 7200},
                 {"99999999999999", 2147483647}};
    for (const auto& c : cases) {
        ScopedEnv env("UMX_NT_EVENT_LOG_CACHE_TIMEOUT", c.setting);
        EXPECT_EQ(WinLogQueryInstance::cacheLifeFromEnvironment(), c.life) << (c.setting ? c.setting : "unset");
    }
}

TEST_F(EventLogListTest, AnEntryIsReturnedInEverySampleUntilItsLifeRunsOut) {
    FakeClock clock;
    WinLogQueryList* l = load("<event_log_list><event_log name=\"System\"/></event_log_list>");
    ASSERT_NE(l, nullptr);
    // The clock steps below are worked out for a life of 3600 seconds, so another value ends the
    // test here.
    ASSERT_EQ(WinLogQueryInstance::cacheLife(), 3600);
    sample(l);
    EXPECT_EQ(countOf(l), 2);
    clock.advance(1800);
    log.write(u"System", {}, 1);
    sample(l);
    EXPECT_EQ(countOf(l), 3);
    clock.advance(1799);
    sample(l);
    EXPECT_EQ(countOf(l), 3);
    // At 3599 seconds the first two entries are still returned; at exactly 3600 they are gone. The
    // third was collected at 1800 and goes at 5400. All records bear the same event time, so life
    // counts from collection.
    clock.advance(1);
    sample(l);
    EXPECT_EQ(countOf(l), 1);
    clock.advance(1800);
    sample(l);
    EXPECT_EQ(countOf(l), 0);
}

TEST_F(EventLogListTest, ARowHoldsTheSevenColumnsNamedByTheLog) {
    FakeEvent event;
    event.id = 0x40000007;
    event.type = 16;
    event.source = u"Caf\u00e9";
    // The fixture registers only the source App, so this one needs its own key to reach app.dll.
    files.setValue(u"Application", event.source, u"EventMessageFile", u"app.dll");
    files.files[u"app.dll"][0x40000007] = u"Stopped \u20ac";
    log.clear(u"Application");
    log.write(u"Application", event, 1);
    WinLogQueryList* l = load("<event_log_list><event_log name=\"Application\"/></event_log_list>");
    ASSERT_NE(l, nullptr);
    sample(l);
    ASSERT_EQ(countOf(l), 1);
    // Taken only now because sample() and countOf() lock the same mutex themselves.
    MutexLock hold(&l->sampleLock());
    ListCursor rows = l->getResultInstanceListCursor();
    rows.setToFirst();
    ResultInstance* row = static_cast<ResultInstance*>(rows.getCurrentElement());
    EXPECT_STREQ(row->getInstanceName(), "Application");
    EXPECT_STREQ(row->getMetric("Log_Name")->getUTF8StringData()->getUTF8Value(), "Application");
    EXPECT_STREQ(row->getMetric("Event_Source")->getUTF8StringData()->getUTF8Value(), "Caf\xC3\xA9");
    EXPECT_EQ(row->getMetric("Event_Type")->getMetricValue(), 4);
    // Only the low 16 bits are shown: 0x40000007 becomes 7, although the message was looked up
    // under the whole number.
    EXPECT_EQ(row->getMetric("Event_ID")->getMetricValue(), 7);
    EXPECT_STREQ(row->getMetric("Event_Category")->getUTF8StringData()->getUTF8Value(), "None");
    EXPECT_STREQ(row->getMetric("Message")->getUTF8StringData()->getUTF8Value(), "Stopped \xE2\x82\xAC");
    const std::string stamp = row->getMetric("Time_Generated")->getStringValue();
    EXPECT_EQ(stamp, timeGeneratedText(event.time));
    EXPECT_EQ(stamp.substr(13), "000");
}

}  // namespace
