// Result sets kept past their class's cache time go once samples pause
// (SpareMemory::releaseHeld), so that tables sampled one after another never
// add their kept sets up, whatever the order of their sizes; a set within
// its cache time stays and serves its requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/SpareMemory.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

std::string tableOf(const std::string& name) {
    return "<ag name=\"" + name + "\" table=\"T" + name + "\">" +
           "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
           "<attr name=\"Name\" type=\"1\" size=\"12\"/>"
           "<attr name=\"Used\" type=\"0\" size=\"4\"/>"
           "</ag>";
}

// A table of rows rows of two values, packed once served (16,384 rows and more).
class SizedTable {
public:
    SizedTable(const std::string& name, int rows) : name_(name), class_(name_.c_str()), table_(tableOf(name_), name_.c_str(), &class_) {
        Metric* key = class_.column("Name", STRING_DATA, true);
        Metric* used = class_.column("Used", NUMERIC_DATA);
        class_.fill = [=](TableClass* t) REQUIRES(t->sampleLock()) {
            for (int i = 0; i < rows; i++) {
                ResultInstance* r = new ResultInstance("row", 2);
                r->addMetric(new ResultMetric(key, ("n" + std::to_string(i)).c_str()));
                r->addMetric(new ResultMetric(used, i));
                t->addResultInstance(r);
            }
        };
    }
    size_t sample() { return table_.sample().size(); }
    int collections() const { return class_.collections.load(); }

private:
    std::string name_;
    TableClass class_;
    BoundTable table_;
};

TEST(KeptResultSets, SetsPastTheirCacheTimeGoWhateverTheOrderOfTheTables) {
    // Every size packed (16,384 rows and more); kept small, as the test
    // runs under the sanitizers on busy machines.
    const std::vector<std::vector<int>> orders = {
        {40000, 20000},                // large, then small
        {20000, 40000},                // small, then large
        {20000, 30000, 40000, 20000},  // a sweep, then back
        {40000, 20000, 30000, 40000},
    };
    FakeClock clock;
    for (const std::vector<int>& order : orders) {
        std::vector<std::unique_ptr<SizedTable>> tables;
        for (size_t i = 0; i < order.size(); i++)
            tables.emplace_back(new SizedTable("Kept" + std::to_string(i), order[i]));
        for (size_t i = 0; i < order.size(); i++) {
            SCOPED_TRACE("table " + std::to_string(i) + " of " + std::to_string(order[i]) + " rows");
            clock.advance(3600);
            // Every set kept before is past its cache time: none stays.
            EXPECT_FALSE(SpareMemory::releaseHeld());
            EXPECT_EQ(SpareMemory::heldBytes(), 0u);
            EXPECT_LE(SpareMemory::keptBytes(), SpareMemory::bound());
            ASSERT_EQ(tables[i]->sample(), (size_t)order[i]);
            const size_t held = SpareMemory::heldBytes();
            EXPECT_GT(held, 0u);  // packed once served
            // Within its cache time the set stays, and serves the next request.
            EXPECT_TRUE(SpareMemory::releaseHeld());
            EXPECT_EQ(SpareMemory::heldBytes(), held);
            EXPECT_EQ(tables[i]->sample(), (size_t)order[i]);
            EXPECT_EQ(tables[i]->collections(), 1);
        }
        // A table whose set went collects again at its next sample.
        clock.advance(3600);
        EXPECT_FALSE(SpareMemory::releaseHeld());
        EXPECT_EQ(tables[0]->sample(), (size_t)order[0]);
        EXPECT_EQ(tables[0]->collections(), 2);
        clock.advance(3600);
        EXPECT_FALSE(SpareMemory::releaseHeld());
    }
}

TEST(KeptResultSets, TheTrimLooksAgainWhenTheFirstKeptSetRunsOut) {
    // The default cache time: 30 seconds.
    FakeClock clock;
    SizedTable first("Soon", 20000), second("Later", 20000);
    ASSERT_EQ(first.sample(), 20000u);
    clock.advance(12);
    ASSERT_EQ(second.sample(), 20000u);
    long left = 0;
    EXPECT_TRUE(SpareMemory::releaseHeld(&left));
    EXPECT_EQ(left, 18);  // the first set's
    clock.advance(18);
    EXPECT_TRUE(SpareMemory::releaseHeld(&left));  // the first set went
    EXPECT_EQ(left, 12);
    clock.advance(12);
    EXPECT_FALSE(SpareMemory::releaseHeld(&left));
    EXPECT_EQ(SpareMemory::heldBytes(), 0u);
}

}  // namespace
