// The result manager: its columns, cache time, row layout for the framework,
// events and the result set, through real framework requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/DVClientClass.h"
#include "foundation/UTF8String.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// Drives a ResultsManager through framework requests and compares the decoded rows as tab-joined
// text. A test puts its collection in fill; sample() makes an on-demand request, which runs fill
// unless rows within the cache time are still held, lays the rows out by the table's metadata and
// decodes them. Events bypass fill: sendEventData hands one row to the requests already open. The
// fake clock decides both the age of held rows and the timestamps, so expected texts can be exact.
// The last two tests work on the column list and the result set directly, with no table bound.
typedef std::vector<std::string> Rows;

// After Timestamp the attributes stand in the order in which the fixture adds its visible columns.
// The sizes are byte widths that the tests rely on: 8 for Name, 6 for Label, and 8 for Big so that
// it can hold more than 32 bits.
const char kTable[] =
    "<ag name=\"Disks\" table=\"TDISKS\">"
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Name\" type=\"1\" size=\"8\"/>"
    "<attr name=\"Used\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Big\" type=\"0\" size=\"8\"/>"
    "<attr name=\"Label\" type=\"2\" size=\"6\"/>"
    "</ag>";

// Name (key), Used, a hidden column, Big, Label.
class DisksTest : public ::testing::Test {
protected:
    DisksTest() : disks_("Disks"), table_(kTable, "Disks", &disks_) {
        name_ = disks_.column("Name", STRING_DATA, true);
        used_ = disks_.column("Used", NUMERIC_DATA);
        // Has no attribute in kTable, so Big must still land in its own place although a column
        // without output precedes it.
        hidden_ = disks_.column("Secret", NUMERIC_DATA, false, true);
        big_ = disks_.column("Big", NUMERIC_DATA);
        label_ = disks_.column("Label", STRING_DATA);
    }

    // A complete row of the five columns.
    ResultInstance* row(const char* name, int used, long long big, const char* label) {
        // The 5 is the number of values a complete row has, the hidden one included. The name
        // "disk" does not last: the key value takes its place as the row's instance name.
        ResultInstance* r = new ResultInstance("disk", 5);
        r->addMetric(new ResultMetric(name_, name));
        r->addMetric(new ResultMetric(used_, used));
        r->addMetric(new ResultMetric(hidden_, 77));
        r->addMetric(new ResultMetric(big_, big));
        // Label travels as a UTF8String while Name is a plain char text, so one row exercises both
        // ways of cutting a text to its column.
        UTF8String* text = new UTF8String();
        text->initFromUTF8String(label);
        r->addMetric(new ResultMetric(label_, text));
        return r;
    }

    std::string stamp(long long when) {
        char text[DV_TIMESTAMP_SIZE];
        DVClientClass::formatTimeStamp((time_t)when, text);
        return text;
    }

    // Members are built in this order and destroyed in reverse: the clock is in place before the
    // class exists, and the class exists before the table is bound to it and outlives that table.
    FakeClock clock_;
    TableClass disks_;
    BoundTable table_;
    Metric* name_;
    Metric* used_;
    Metric* hidden_;
    Metric* big_;
    Metric* label_;
};

// Used carries the number of the collection that made the row, so the text shows which collection
// was served. At 29 s the row still reads 1 with its first timestamp; at 30 s it reads 2 with a
// new one.
TEST_F(DisksTest, ASampleWithinTheCacheTimeReusesTheRows) {
    int generation = 0;
    disks_.fill = [&](TableClass* c) REQUIRES(c->sampleLock()) {
        generation++;
        c->addResultInstance(row("sda", generation, 1, "l"));
    };
    std::string first = stamp(clock_.time());
    EXPECT_EQ(table_.sample(), Rows{first + "\tsda\t1\t1\tl"});
    clock_.advance(29);
    EXPECT_EQ(table_.sample(), Rows{first + "\tsda\t1\t1\tl"});
    EXPECT_EQ(disks_.collections, 1);
    clock_.advance(1);  // 30 s: the default cache time has run out
    EXPECT_EQ(table_.sample(), Rows{stamp(clock_.time()) + "\tsda\t2\t1\tl"});
    EXPECT_EQ(disks_.collections, 2);
}

TEST_F(DisksTest, RowsAreLaidOutInColumnOrderSkippingHiddenColumns) {
    disks_.fill = [&](TableClass* c) REQUIRES(c->sampleLock()) {
        // 4294967301 is 2^32 + 5, so a value squeezed through 32 bits would come out as 5. The
        // label is 2 + 1 + 2 = 5 bytes and fits its 6 uncut.
        c->addResultInstance(row("sda", -3, 4294967301LL, "\xC3\xA9t\xC3\xA9"));
        ResultInstance* missing = new ResultInstance("short", 5);  // one value short: skipped
        missing->addMetric(new ResultMetric(name_, "sdb"));
        c->addResultInstance(missing);
        // Both texts are too long: the 8 bytes of Name leave "a-very-l" and the 6 of Label leave
        // "abcdef". Coming after the skipped row, it also shows that one bad row does not end the
        // sample.
        c->addResultInstance(row("a-very-long-name", 2, -1, "abcdefgh"));
    };
    std::string ts = stamp(clock_.time());
    EXPECT_EQ(table_.sample(), (Rows{ts + "\tsda\t-3\t4294967301\t\xC3\xA9t\xC3\xA9", ts + "\ta-very-l\t2\t-1\tabcdef"}));
}

// Kept for the cache time, a row holds no more of a text than its column
// shows: UTF-8 text cut at a character's start, local text at four bytes
// a shown character.
TEST_F(DisksTest, ACollectedRowKeepsWhatItsColumnsShow) {
    const std::string longName = std::string(1000, 'n');
    // "abc" and the first two-byte character fill 5 of the 6 bytes. The second character would
    // need bytes 6 and 7, so it is dropped whole instead of being split.
    const std::string longLabel = "abc\xC3\xA9\xC3\xA9" + std::string(100000, 'z');
    disks_.fill = [&](TableClass* c) REQUIRES(c->sampleLock()) {
        c->addResultInstance(row(longName.c_str(), 1, 2, longLabel.c_str()));
    };
    std::string ts = stamp(clock_.time());
    EXPECT_EQ(table_.sample(), Rows{ts + "\tnnnnnnnn\t1\t2\tabc\xC3\xA9"});
    {
        // The result set is read under the sample lock, and the block ends so that the lock is
        // released before the table is sampled again.
        MutexLock sample(&disks_.sampleLock());
        ListCursor rows = disks_.getResultInstanceListCursor();
        rows.setToFirst();
        ResultInstance* kept = static_cast<ResultInstance*>(rows.getCurrentElement());
        ASSERT_NE(kept, nullptr);
        // 8 shown characters at four bytes each give 32, though the request above returned only 8
        // of them.
        EXPECT_EQ(std::string(kept->getMetric("Name")->getStringValue()), std::string(32, 'n'));
        UTF8String* label = kept->getMetric("Label")->getUTF8StringData();
        EXPECT_EQ(std::string(label->getUTF8Value(), (size_t)label->getLength()), "abc\xC3\xA9");
        // A hidden column is left out of the output only; its value stays in the held row.
        EXPECT_EQ(kept->getMetric("Secret")->getMetricValue(), 77);
        // The name made of the key stays the row's identity across samples.
        EXPECT_EQ(std::string(kept->getInstanceName()), longName);
    }
    // Served again within the cache time, the same.
    EXPECT_EQ(table_.sample(), Rows{ts + "\tnnnnnnnn\t1\t2\tabc\xC3\xA9"});
}

TEST_F(DisksTest, RowsWithMissingValuesLeaveTheirColumnsEmptyWithoutTheCountCheck) {
    // Only the last argument matters here: it turns the value count check off. The timestamp stays
    // on and the instance name off.
    disks_.setFlags(true, false, false);
    disks_.fill = [&](TableClass* c) REQUIRES(c->sampleLock()) {
        ResultInstance* missing = new ResultInstance("short", 5);
        missing->addMetric(new ResultMetric(name_, "sdb"));
        missing->addMetric(new ResultMetric(used_, 9));
        c->addResultInstance(missing);
    };
    // The missing Big reads 0 and the missing Label is empty, which leaves the text ending in a
    // tab.
    EXPECT_EQ(table_.sample(), Rows{stamp(clock_.time()) + "\tsdb\t9\t0\t"});
}

TEST(ResultsManagerLayoutTest, TheInstanceNameSitsBetweenTimestampAndColumns) {
    FakeClock clock;
    TableClass named("Named");
    BoundTable table(
        "<ag name=\"Named\" table=\"TNAMED\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
        "<attr name=\"Instance\" type=\"1\" size=\"16\"/><attr name=\"Key\" type=\"0\" size=\"4\"/>"
        "<attr name=\"-Skipped\" type=\"0\" size=\"4\"/><attr name=\"Value\" type=\"1\" size=\"4\"/></ag>",
        "Named", &named);
    Metric* key = named.column("Key", NUMERIC_DATA, true);
    Metric* skipped = named.column("Skipped", NUMERIC_DATA);
    Metric* value = named.column("Value", STRING_DATA);
    // Turns on the timestamp, the instance name and the count check together. With the check on,
    // the row needs all three values, including the one whose attribute is hidden.
    named.setFlags(true, true, true);
    named.fill = [&](TableClass* c) REQUIRES(c->sampleLock()) {
        ResultInstance* r = new ResultInstance("x", 3);
        r->addMetric(new ResultMetric(key, 12));
        r->addMetric(new ResultMetric(skipped, 5));  // its metadata attribute is hidden
        r->addMetric(new ResultMetric(value, "v"));
        c->addResultInstance(r);
    };
    char ts[DV_TIMESTAMP_SIZE];
    DVClientClass::formatTimeStamp((time_t)clock.time(), ts);
    // The first 12 is the instance name, made from the key and not from "x"; the second is the Key
    // column itself. The 5 does not appear, and Value follows directly.
    EXPECT_EQ(table.sample(), Rows{std::string(ts) + "\t12\t12\tv"});
}

TEST_F(DisksTest, EventsReachOpenRequestsWithTheirArrivalTime) {
    // The request must be registered before the first event is sent, because an event goes to the
    // requests open at that moment.
    auto events = table_.openEvents();
    disks_.sendEventData(row("sdc", 4, 5, "e"));
    clock_.advance(7);
    ResultInstance* incomplete = new ResultInstance("x", 5);
    incomplete->addMetric(new ResultMetric(name_, "bad"));
    disks_.sendEventData(incomplete);  // value count differs: not sent
    disks_.sendEventData(row("sdd", 6, 7, "f"));
    // The rows are decoded only now, 7 s after the first event, yet that one shows the earlier
    // time: the stamp is set on arrival, not on reading.
    EXPECT_EQ(table_.rows(events.get(), true),
              (Rows{stamp(clock_.time() - 7) + "\tsdc\t4\t5\te", stamp(clock_.time()) + "\tsdd\t6\t7\tf"}));

    disks_.setSendData(false);
    disks_.sendEventData(row("sde", 1, 1, "g"));
    // Reading does not empty the delivered rows, so a count still at 2 means that the last event
    // was not added.
    EXPECT_EQ(table_.rows(events.get(), true).size(), 2u);
    // The manager's list holds a bare pointer to the request, so it has to be taken out before
    // events destroys it.
    table_.closeEvents(events.get());
}

TEST(ResultsManagerColumnsTest, RawColumnsKeepTheirOrderAndFlagPreviousValues) {
    struct Case {
        RAW_METRIC_TYPE type;
        bool needsPrevious;
    } cases[] = {{NUMERIC_DATA, false},      {STRING_DATA, false},         {DELTA_DATA, true},
                 {RATE_DATA, true},          {PERCENT_DELTA_DATA, true},   {VALUE_CHANGED, true},
                 {PREVIOUS_STRING_DATA, true}, {PREVIOUS_NUMERIC_DATA, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TableClass queryClass("G");
        Metric* plain = new Metric();
        plain->setVWRKName("plain");
        Metric* typed = new Metric();
        typed->setVWRKName("typed");
        typed->setRawMetricType(c.type);
        // A column with no raw type set must not raise the flag, so any change after the second
        // column comes from the type under test.
        queryClass.addMetricObject(plain);
        EXPECT_FALSE(queryClass.doesMetricListContainRatesOrDeltas());
        queryClass.addMetricObject(typed);
        EXPECT_EQ(queryClass.doesMetricListContainRatesOrDeltas(), c.needsPrevious);
        EXPECT_EQ(queryClass.getMetricCount(), 2);
        // This cursor already stands on the first column; the result set's cursor below is moved
        // there with setToFirst.
        ListCursor cursor = queryClass.getMetricCursor();
        EXPECT_EQ(cursor.getCurrentElement(), plain);
        cursor.setToNext();
        EXPECT_EQ(cursor.getCurrentElement(), typed);
        cursor.setToNext();
        EXPECT_FALSE(cursor.hasMoreElements());
    }  // the class deletes its metrics
}

TEST(ResultSetTest, RemovingTheMiddleRowKeepsTheOthersInOrder) {
    TableClass c("Set");
    ResultInstance* rows[3] = {new ResultInstance("a", 0), new ResultInstance("b", 0), new ResultInstance("c", 0)};
    // Held for the whole test, since the result set is changed and walked directly here, without a
    // sample that would take the lock.
    MutexLock sample(&c.sampleLock());
    for (ResultInstance* r : rows) c.addResultInstance(r);
    c.addResultInstance(nullptr);
    // Was never added, so removing it must leave the count at 3. It lives on the stack, so the set
    // must not delete it either.
    ResultInstance stranger("s", 0);
    c.removeResultInstance(&stranger);
    EXPECT_EQ(c.getResultInstanceCount(), 3);
    // Removing from the middle has to join "a" to "c"; the walk below would otherwise stop early
    // or meet "b".
    c.removeResultInstance(rows[1]);
    EXPECT_EQ(c.getResultInstanceCount(), 2);
    std::string names;
    ListCursor cursor = c.getResultInstanceListCursor();
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext()) {
        names += static_cast<ResultInstance*>(cursor.getCurrentElement())->getInstanceName();
    }
    EXPECT_EQ(names, "ac");
    c.removeResultInstance(rows[2]);
    c.addResultInstance(new ResultInstance("d", 0));  // the tail moved back correctly
    c.clearResultSet();
    EXPECT_EQ(c.getResultInstanceCount(), 0);
}

}  // namespace
