// Watched file and directory sizes: du parsing, the real du, the plain and
// weighted histories and averages, the hour-ago estimate on a set clock and
// the Files row.
#include "diskwatch/XsgFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskwatch/XsgDisk.h"
#include "tests/diskwatch/DiskwatchTestSupport.h"
#include "tests/diskwatch/XsgTestPeer.h"

using namespace dwtest;

namespace {

// The largest 32-bit integer as text, which a Files row shows where a value cannot be given.
const char kUndefined[] = "2147483647";

// A missing slash between directory and file is added and an existing one is not doubled. Seven
// terms make six history entries, because the latest size is kept apart and is the seventh term.
TEST(XsgFileTest, NameIsDirectoryAndFile) {
    XsgDisk disk(".", 3600);
    XsgFile dir("/opt/siebel/log", nullptr, 2, disk, 3600, 7, true);
    EXPECT_STREQ(dir.GetName(), "/opt/siebel/log/");
    EXPECT_STREQ(XsgTestPeer::watchDir(dir), "/opt/siebel/log/");
    XsgFile file("/opt/siebel/log/", "ent1.srv1.log", 2, disk, 3600, 7, true);
    EXPECT_STREQ(file.GetName(), "/opt/siebel/log/ent1.srv1.log");
    EXPECT_EQ(XsgTestPeer::history(file).size(), 6u);
}

// Kilobytes round up: 2049 is one more than 2 MB and gives 3, while 1024 gives exactly 1.
TEST(XsgFileTest, ParsesDuOutputRoundingUp) {
    FakeCommands commands({"du"});
    XsgDisk disk(".", 3600);
    XsgFile file("/x", nullptr, 1, disk, 3600, 7, true);
    MutexLock hold(&xsg_mutex_lock);  // a measurement runs under the collector's lock
    const std::pair<std::string, int> cases[] = {{"2049\t/x/\n", 3}, {"1024\t/x/\n", 1}, {"0\t/x/\n", 0}};
    for (const auto& c : cases) {
        commands.output("du", c.first);
        ASSERT_EQ(file.LoadSize(XsgConst::onDemand), 0);
        EXPECT_EQ(file.GetCurrentSize(), c.second) << c.first;
    }
    // No output: the path is missing and the size stays.
    commands.output("du", "2049\t/x/\n");
    ASSERT_EQ(file.LoadSize(XsgConst::onDemand), 0);
    commands.output("du", "");
    EXPECT_EQ(file.LoadSize(XsgConst::onDemand), 1);
    EXPECT_EQ(file.GetCurrentSize(), 3);
}

// The file holds 3072 KB, exactly 3 MB. The second check takes du's own figure, so the two
// together tie the measured size to both the data written and the blocks in use.
TEST(XsgFileTest, RealDuOfAThreeMegabyteFile) {
    TempDir dir("diskwatch-test");
    writeData(dir.file("log/ent1.srv1.log"), 3 * 1024 * 1024);
    XsgDisk disk(dir.path().c_str(), 3600);
    XsgFile file(dir.file("log").c_str(), "ent1.srv1.log", 2, disk, 3600, 7, true);
    MutexLock hold(&xsg_mutex_lock);
    ASSERT_EQ(file.LoadSize(XsgConst::onDemand), 0);
    EXPECT_EQ(file.GetCurrentSize(), 3);
    EXPECT_EQ(file.GetCurrentSize(), (duKilobytes(dir.file("log/ent1.srv1.log")) + 1023) / 1024);

    XsgFile missing(dir.file("nothing").c_str(), nullptr, 3, disk, 3600, 7, true);
    EXPECT_EQ(missing.LoadSize(XsgConst::onDemand), 1);
    // Nothing was ever measured for this path, so the size kept is the initial 0.
    EXPECT_EQ(missing.GetCurrentSize(), 0);
}

// Term count 4 (three entries), interval sizes 10, 20, ... 90.
TEST(XsgFileTest, WeightedAndPlainHistories) {
    struct Step {
        std::vector<int> entries;
        int average;
    };
    // The average is the latest size plus the three entries, divided by 4 with the fraction
    // dropped: at size 40 it is (40 + 30 + 10 + 10) / 4 = 22. The first size fills all entries.
    // After that the front entry is replaced only at sizes 40, 60 and 80, each time by the size
    // before. At 60 the old front 30 is lost, at 80 the old front 50 moves on to the second entry,
    // so later entries reach further back.
    const std::vector<Step> weighted = {
        {{10, 10, 10}, 10}, {{10, 10, 10}, 12}, {{10, 10, 10}, 15}, {{30, 10, 10}, 22}, {{30, 10, 10}, 25},
        {{50, 10, 10}, 32}, {{50, 10, 10}, 35}, {{70, 50, 10}, 52}, {{70, 50, 10}, 55},
    };
    // Here each new size pushes the one before it into the front and drops the oldest: at size 40
    // the entries are 30, 20, 10 and the average is 100 / 4 = 25.
    const std::vector<Step> plain = {
        {{10, 10, 10}, 10}, {{10, 10, 10}, 12}, {{20, 10, 10}, 17}, {{30, 20, 10}, 25}, {{40, 30, 20}, 35},
        {{50, 40, 30}, 45}, {{60, 50, 40}, 55}, {{70, 60, 50}, 65}, {{80, 70, 60}, 75},
    };
    for (bool isWeighted : {true, false}) {
        XsgDisk disk(".", 3600);
        XsgFile file("/x", nullptr, 1, disk, 3600, 4, isWeighted);
        const std::vector<Step>& steps = isWeighted ? weighted : plain;
        for (size_t i = 0; i < steps.size(); i++) {
            file.SetSizeOnInterval(10 * (long)(i + 1));
            EXPECT_EQ(XsgTestPeer::history(file), steps[i].entries) << (isWeighted ? "weighted " : "plain ") << i;
            EXPECT_EQ(file.GetAverage(), steps[i].average) << (isWeighted ? "weighted " : "plain ") << i;
        }
        // The first size ever recorded is kept apart and survives after the plain history has
        // pushed it out.
        EXPECT_EQ(XsgTestPeer::initial(file), 10);
    }
}

// With two terms the true average of the large sizes, about 2000000000, would fit in 32 bits; it
// is the sum, 4000000001, that does not, and this alone makes the result undefined.
TEST(XsgFileTest, AveragesAtTheEdges) {
    XsgDisk disk(".", 3600);
    // One term: the latest size; a sum beyond 32 bits is shown as undefined.
    XsgFile one("/x", nullptr, 1, disk, 3600, 1, false);
    one.SetSizeOnInterval(42);
    one.SetSizeOnInterval(43);
    EXPECT_EQ(one.GetAverage(), 43);
    XsgFile big("/x", nullptr, 1, disk, 3600, 2, false);
    big.SetSizeOnInterval(2000000000);
    big.SetSizeOnInterval(2000000001);
    EXPECT_EQ(big.GetAverage(), 2147483647);
    // No terms: 0, and no division by zero.
    XsgFile none("/x", nullptr, 1, disk, 3600, 0, false);
    none.SetSizeOnInterval(5);
    none.SetSizeOnInterval(6);
    EXPECT_EQ(none.GetAverage(), 0);
}

// Defaults (interval 3600, 7 terms, weighted): the first step is 5400 s.
TEST(XsgFileTest, HourAgoWithTheWeightedDefaults) {
    // Age is the time from the interval measurement to the current one. At 600 s the span is 5400
    // + 600 = 6000 s, and the estimate goes forward from the old end by 6000 - 3600 = 2400 s.
    struct Case {
        long age;
        long current;
        long expected;
    };
    const Case cases[] = {
        // 600 s: last_ is the reference and the span 6000 s: 12000/6000 = 2, 2 * 2400 + 1000.
        {600, 13000, 5800},
        // 2000 s: the span stays 2000 s: 2000/2000 = 1, 1 * (2000 - 3600) + 1000.
        {2000, 3000, -600},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        XsgDisk disk(".", 3600);
        // Setting the total stamps the disk's interval time, so it has to come before the clock is
        // advanced.
        disk.SetIntervalTotalMB(100000);
        XsgFile file("/x", nullptr, 1, disk, 3600, 7, true);
        file.SetSizeOnInterval(1000);
        clock.advance(c.age);
        file.SetCurrentSize(c.current);
        // The straight line may run below zero, as -600 shows, and is not cut off. A negative size
        // therefore does not by itself mean "unknown"; IsLastHourKnown tells the two apart.
        EXPECT_EQ(file.GetSize_LastHour(), c.expected) << c.age;
        EXPECT_TRUE(file.IsLastHourKnown());
    }
}

// The growth over the hour is 1100 - 1000 = 100 MB, so 2000 MB free last 2000 / 100 = 20 hours,
// and the change is 100 / 1000 = 10 percent.
TEST(XsgFileTest, HoursUntilTheDiskIsFull) {
    FakeClock clock;
    XsgDisk disk(".", 3600);
    disk.SetCurrentFreeMB(2000);
    disk.SetIntervalTotalMB(100000);
    XsgFile file("/x", nullptr, 1, disk, 3600, 7, true);
    file.SetSizeOnInterval(1000);
    clock.advance(3000);
    file.SetCurrentSize(1100);  // 100 MB in 3000 s: slope 0, hour-ago 1000
    EXPECT_EQ(file.GetSize_LastHour(), 1000);
    EXPECT_EQ(file.GetFreeSpaceExhaustedHours(), 20);
    EXPECT_EQ(file.GetPercentChange_LastHour(), 10);
    // Shrinking: never full.
    clock.advance(60);
    // The size is now 100 MB below the hour-ago one. With no growth to divide by, the forecast is
    // the undefined value and not a negative number of hours.
    file.SetCurrentSize(900);
    EXPECT_EQ(file.GetFreeSpaceExhaustedHours(), 2147483647);
}

class XsgFileRowTest : public ::testing::Test {
protected:
    Message row(XsgFile& file) {
        Request* request = agent_.request("Files");
        EXPECT_NE(request, nullptr);
        // A gtest ASSERT cannot be used in a function that returns a value. The empty message has
        // no rows, so the caller's own check on the row count ends the test.
        if (request == nullptr) return Message();
        {
            // The lock covers only the measurement and the writing; it is released before answer()
            // waits for the line to arrive.
            MutexLock hold(&xsg_mutex_lock);
            file.WriteLineToCPCI(request, XsgConst::onDemand);
        }
        return agent_.answer(request);
    }
    RowHarness agent_;
    FakeCommands commands_{{"du"}};
};

TEST_F(XsgFileRowTest, ShortHistoryShowsUndefinedChanges) {
    ASSERT_TRUE(agent_.ok());
    FakeClock clock;
    XsgDisk disk(".", 300);
    disk.SetIntervalTotalMB(1000);
    // Plain, 7 terms of 300 s: 35 minutes of history, not an hour.
    XsgFile file("/opt/siebel/log", nullptr, 2, disk, 300, 7, false);
    file.SetSizeOnInterval(10);
    clock.advance(100);
    commands_.output("du", "20480\t/opt/siebel/log/\n");
    Message answer = row(file);
    ASSERT_EQ(answer.rows.size(), 1u);
    // du's 20480 KB are 20 MB. Against a base of 10 MB that is a growth of 10 MB or 100 percent,
    // which appears twice; the last column is the type passed to the constructor.
    EXPECT_EQ(answer.rows[0], std::vector<std::string>({"/opt/siebel/log/", "", "20", "0", kUndefined, kUndefined,
                                                        "10", "100", "10", "100", kUndefined, "2"}));
    // With too little history the hour-ago size is -1, and the row turns that into the undefined
    // value rather than showing a change against -1.
    EXPECT_EQ(file.GetSize_LastHour(), -1);
}

// A percentage over a base of 0 has two outcomes: no change shows 0, while growth from 0 to 5 MB
// shows the undefined value. The plain rounding helper would give the undefined value for 0/0 as
// well.
TEST_F(XsgFileRowTest, ZeroBasesAndMissingPaths) {
    ASSERT_TRUE(agent_.ok());
    FakeClock clock;
    XsgDisk disk(".", 3600);
    XsgFile file("/d", nullptr, 4, disk, 3600, 7, true);
    file.SetSizeOnInterval(0);
    commands_.output("du", "0\t/d/\n");
    Message zero = row(file);
    ASSERT_EQ(zero.rows.size(), 1u);
    EXPECT_EQ(zero.rows[0][6], "0");
    EXPECT_EQ(zero.rows[0][7], "0");

    clock.advance(60);
    commands_.output("du", "5120\t/d/\n");
    Message five = row(file);
    ASSERT_EQ(five.rows.size(), 1u);
    EXPECT_EQ(five.rows[0][6], "5");
    EXPECT_EQ(five.rows[0][7], kUndefined);
    EXPECT_EQ(five.rows[0][11], "4");

    // A path du does not find still gives a row, from the kept values.
    XsgFile never("/gone", nullptr, 3, disk, 3600, 7, true);
    commands_.output("du", "");
    Message missing = row(never);
    ASSERT_EQ(missing.rows.size(), 1u);
    EXPECT_EQ(missing.rows[0][0], "/gone/");
    EXPECT_EQ(missing.rows[0][2], "0");
    // The type is still written although nothing was measured, so the agent can place the row.
    EXPECT_EQ(missing.rows[0][11], "3");
}

}  // namespace
