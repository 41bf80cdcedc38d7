// File-system space: df parsing against stand-in output, the real df against
// statvfs, the history, the hour-ago estimate on a set clock and the hours
// until the free space runs out.
#include "diskwatch/XsgDisk.h"

#include <gtest/gtest.h>

#include <string>

#include "diskwatch/XsgConst.h"
#include "foundation/HashMap.h"
#include "tests/diskwatch/DiskwatchTestSupport.h"
#include "tests/diskwatch/XsgTestPeer.h"

using namespace dwtest;

namespace {

const char kHeader[] = "Filesystem     1K-blocks    Used Available Use% Mounted on\n";

std::string dfLine(long total, long used, long available, const std::string& mount = "/") {
    return std::string(kHeader) + "/dev/dsk/c0t0d0s0 " + std::to_string(total) + " " + std::to_string(used) + "  " +
           std::to_string(available) + "    74% " + mount + "\n";
}

TEST(XsgDiskTest, HistoryCoversOneHour) {
    const std::pair<int, int> cases[] = {{3600, 2}, {300, 13}, {60, 61}, {7200, 1}, {0, 0}, {-5, 0}};
    for (const auto& c : cases) EXPECT_EQ(XsgDisk(".", c.first).GetIntervalCount(), c.second) << c.first;
}

TEST(XsgDiskTest, ParsesDfOutputIntoMegabytes) {
    FakeCommands commands({"df"});
    commands.output("df", dfLine(8262869, 6034203, 2146038, "/"));
    XsgDisk disk("/anything", 3600);
    ASSERT_EQ(disk.LoadSpaceInfo(XsgConst::onDemand), 0);
    EXPECT_STREQ(disk.GetName(), "/dev/dsk/c0t0d0s0");
    EXPECT_STREQ(disk.GetMountPoint(), "/");
    EXPECT_EQ(disk.GetCurrentTotalMB(), 8070);
    EXPECT_EQ(disk.GetCurrentUsedMB(), 5892);
    EXPECT_EQ(disk.GetCurrentFreeMB(), 2095);

    // A zero total is made up from used and free; a mount point may hold spaces.
    commands.output("df", dfLine(0, 100, 2048, "/mnt/my disk"));
    XsgDisk zero("/anything", 3600);
    ASSERT_EQ(zero.LoadSpaceInfo(XsgConst::onDemand), 0);
    EXPECT_EQ(zero.GetCurrentTotalMB(), 2);
    EXPECT_STREQ(zero.GetMountPoint(), "/mnt/my disk");
}

TEST(XsgDiskTest, BadOutputKeepsTheValuesItHad) {
    FakeCommands commands({"df"});
    commands.output("df", dfLine(8262869, 6034203, 2146038));
    XsgDisk disk("/anything", 3600);
    ASSERT_EQ(disk.LoadSpaceInfo(XsgConst::onDemand), 0);

    const std::pair<std::string, int> cases[] = {
        {"df: /anything: No such file or directory\n", 1},  // not the header
        {"", 1},                                            // nothing at all
        {kHeader, 2},                                       // a header and no data
        {std::string(kHeader) + "/dev/x 1 2\n", 2},         // too few fields
    };
    for (const auto& c : cases) {
        commands.output("df", c.first);
        EXPECT_EQ(disk.LoadSpaceInfo(XsgConst::onDemand), c.second) << c.first;
        EXPECT_EQ(disk.GetCurrentTotalMB(), 8070);
        EXPECT_STREQ(disk.GetName(), "/dev/dsk/c0t0d0s0");
    }
}

TEST(XsgDiskTest, RealDfAgreesWithStatvfs) {
    TempDir dir("diskwatch-test");
    for (const std::string& path : {dir.path().string(), std::string("/dev/shm")}) {
        XsgDisk disk(path.c_str(), 3600);
        ASSERT_EQ(disk.LoadSpaceInfo(XsgConst::onDemand), 0) << path;
        EXPECT_NEAR(disk.GetCurrentTotalMB(), statvfsTotalMB(path), 1) << path;
        EXPECT_LE(disk.GetCurrentUsedMB() + disk.GetCurrentFreeMB(), disk.GetCurrentTotalMB()) << path;
    }
    XsgDisk missing(dir.file("missing").c_str(), 3600);
    EXPECT_EQ(missing.LoadSpaceInfo(XsgConst::onDemand), 1);
    EXPECT_EQ(missing.GetName(), nullptr);
}

TEST(XsgDiskTest, IntervalValuesShiftTheHistory) {
    XsgDisk disk(".", 1200);  // four entries
    disk.SetIntervalUsedMB(10);
    disk.SetIntervalUsedMB(20);
    disk.SetIntervalUsedMB(30);
    EXPECT_EQ(XsgTestPeer::usedHistory(disk), std::vector<int>({30, 20, 10, 10}));
}

// Interval 3600: at t0 the interval values, at t0 + age the current ones.
struct HourAgo {
    long age;
    int intervalUsed, currentUsed;
    int expectedHourAgo;
};

TEST(XsgDiskTest, HourAgoEstimateOnASetClock) {
    const HourAgo cases[] = {
        // 600 s: 600/3600 < 3600/4200, the span grows to 4200 s; 100 MB / 4200 s is a slope of 0.
        {600, 5000, 5100, 5000},
        // ... and with 8400 MB more the slope is 2 MB/s over 4200 s: 2 * 600 + 5000.
        {600, 5000, 13400, 6200},
        // 3000 s: 3000/3600 >= 3600/6600, the span stays 3000 s: 2 * (3000 - 3600) + 5000.
        {3000, 5000, 11000, 3800},
    };
    for (const HourAgo& c : cases) {
        FakeClock clock;
        XsgDisk disk(".", 3600);
        disk.SetIntervalTotalMB(20000);
        disk.SetIntervalUsedMB(c.intervalUsed);
        disk.SetIntervalFreeMB(20000 - c.intervalUsed);
        clock.advance(c.age);
        disk.SetCurrentTotalMB(20000);
        disk.SetCurrentUsedMB(c.currentUsed);
        disk.SetCurrentFreeMB(20000 - c.currentUsed);
        EXPECT_EQ(disk.ExtrapolateSpace_lastHour(), 0);
        EXPECT_EQ(disk.GetLastHourUsedMB(), c.expectedHourAgo) << c.age << " " << c.currentUsed;
    }
}

TEST(XsgDiskTest, HoursUntilTheFreeSpaceIsUsedUp) {
    FakeClock clock;
    XsgDisk disk(".", 3600);
    // Before any interval measurement the hour-ago values are the current ones.
    disk.SetCurrentTotalMB(8070);
    disk.SetCurrentUsedMB(5892);
    disk.SetCurrentFreeMB(2095);
    EXPECT_EQ(disk.GetLastHourUsedMB(), 5892);
    EXPECT_EQ(disk.GetFreeSpaceExhaustedHours(), 2147483647);

    disk.SetIntervalTotalMB(8070);
    disk.SetIntervalUsedMB(5792);
    disk.SetIntervalFreeMB(2195);
    clock.advance(3000);
    EXPECT_EQ(disk.GetLastHourUsedMB(), 5792);
    EXPECT_EQ(disk.GetFreeSpaceExhaustedHours(), 20);  // 2095 / 100

    // Cached for 59 seconds; computed again after 60.
    disk.SetIntervalUsedMB(5892);
    clock.advance(59);
    EXPECT_EQ(disk.GetLastHourUsedMB(), 5792);
    clock.advance(1);
    EXPECT_EQ(disk.GetLastHourUsedMB(), 5892);
    // Nothing grows: infinite.
    EXPECT_EQ(disk.GetFreeSpaceExhaustedHours(), 2147483647);
}

TEST(XsgDiskTest, ZeroSpanGivesAnUnknownForecast) {
    FakeClock clock;
    XsgDisk disk(".", 0);  // no history at all
    disk.SetIntervalUsedMB(100);
    disk.SetIntervalTotalMB(1000);  // stamps the interval time: elapsed is 0
    disk.SetCurrentTotalMB(1000);
    disk.SetCurrentUsedMB(900);
    disk.SetCurrentFreeMB(100);
    EXPECT_EQ(disk.ExtrapolateSpace_lastHour(), -1);
    EXPECT_EQ(disk.GetLastHourUsedMB(), 900);
    EXPECT_EQ(disk.GetFreeSpaceExhaustedHours(), 2147483647);
}

TEST(XsgDiskTest, DisksAreKeyedByAnUnchangingCopyOfTheirName) {
    FakeCommands commands({"df"});
    HashMap disks;
    commands.output("df", dfLine(1000, 10, 990, "/a"));
    bool added = false;
    XsgDisk* first = XsgDisk::AddToMap(&disks, new XsgDisk("/a", 60), &added);
    ASSERT_EQ(first->LoadSpaceInfo(XsgConst::onDemand), 0);
    // Measured before it went in: its key is its name.
    XsgDisk* named = new XsgDisk("/a/b", 60);
    ASSERT_EQ(named->LoadSpaceInfo(XsgConst::onDemand), 0);
    XsgDisk* shared = XsgDisk::AddToMap(&disks, named, &added);
    EXPECT_TRUE(added);
    ASSERT_EQ(disks.get("/dev/dsk/c0t0d0s0"), shared);

    // Paths missing at start: each keyed apart, never merged with the other
    // disks or each other.
    commands.output("df", "");
    XsgDisk* missing1 = new XsgDisk("/gone/1", 60);
    XsgDisk* missing2 = new XsgDisk("/gone/2", 60);
    EXPECT_EQ(missing1->LoadSpaceInfo(XsgConst::onDemand), 1);
    EXPECT_EQ(missing2->LoadSpaceInfo(XsgConst::onDemand), 1);
    EXPECT_EQ(XsgDisk::AddToMap(&disks, missing1, &added), missing1);
    EXPECT_TRUE(added);
    EXPECT_EQ(XsgDisk::AddToMap(&disks, missing2, &added), missing2);
    EXPECT_TRUE(added);
    EXPECT_EQ(disks.getCount(), 4);

    // A later measurement that names another file system leaves the key alone.
    std::string keyBefore = shared->GetMapKey();
    const char* keyPointer = shared->GetMapKey();
    commands.output("df", std::string(kHeader) + "/dev/other 1000 10 990 1% /a\n");
    ASSERT_EQ(shared->LoadSpaceInfo(XsgConst::onDemand), 0);
    EXPECT_STREQ(shared->GetName(), "/dev/other");
    EXPECT_EQ(shared->GetMapKey(), keyPointer);
    EXPECT_EQ(keyBefore, keyPointer);
    EXPECT_EQ(disks.get(keyBefore.c_str()), shared);

    HashMapIterator it = disks.iterator();
    while (it.hasNext()) {
        it.next();
        delete (XsgDisk*)it.getData();
    }
}

TEST(XsgDiskTest, WritesTheFileSystemRow) {
    FakeCommands commands({"df"});
    commands.output("df", dfLine(8262869, 6034203, 2146038));
    RowHarness agent;
    ASSERT_TRUE(agent.ok());
    XsgDisk disk("/anything", 3600);
    Request* request = agent.request("File_System");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(disk.WriteLineToCPCI(request, XsgConst::onDemand), 0);
    Message answer = agent.answer(request);
    ASSERT_EQ(answer.rows.size(), 1u);
    EXPECT_EQ(answer.rows[0], std::vector<std::string>({"/dev/dsk/c0t0d0s0", "2095", "73", "26", "2147483647",
                                                         "8070", "/"}));

    // A path df does not find adds no row.
    commands.output("df", "");
    request = agent.request("File_System");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(disk.WriteLineToCPCI(request, XsgConst::onDemand), 1);
    EXPECT_TRUE(agent.answer(request).rows.empty());
}

}  // namespace
