// The two server-log scanners and the component-process map they keep.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "foundation/HashMap.h"
#include "svrmon/ServerLogScanner.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TempDir.h"
#include "tests/svrmon/SvrmonTestSupport.h"

namespace {

// key -> "pid compName sblTaskID"
using Entries = std::map<std::string, std::string>;

// Copies the keys and three fields of the records into an ordered map of strings, so a test
// compares the whole content with == whatever order the hash iterator gives. The result holds no
// pointers into the map and stays valid after the next scan.
Entries entries(const HashMap& map) {
    Entries result;
    HashMapIterator it = map.iterator();
    while (it.hasNext()) {
        it.next();
        const srvrLogRec* r = static_cast<const srvrLogRec*>(it.getData());
        result[it.getKey()] = std::string(r->pid) + " " + r->compName + " " + r->sblTaskID;
    }
    return result;
}

// Scans text with the old (versions 6, 7) or new scanner into map; what it
// printed on standard output.
std::string scan(bool oldFormat, const std::string& text, HashMap* map) {
    // The stream reads directly from the buffer of text, so text must live until fclose. The
    // const_cast only satisfies the signature: mode "r" does not write to the buffer.
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    // Capturing starts before the scanner runs and ends after the stream is closed, so the
    // returned string holds just what this one scan printed.
    testing::internal::CaptureStdout();
    if (oldFormat)
        xsgScanOldLog(file, map);
    else
        xsgScanNewLog(file, map);
    fclose(file);
    return testing::internal::GetCapturedStdout();
}

// Process 4711 with task id 12: two different numbers, so a test sees which of them became the
// key.
const std::string OLD_CREATE = "ServerLog\tProcessCreate\t1\t0\t2003-05-07 09:00:02\t"
                               "Created server process (OS pid = 4711 for SCBroker with task id 12\n";
// The same process without a task id. The record then carries "0" in that place, as the
// expectations of the new format show.
const std::string NEW_CREATE = "ServerLog\tProcessCreate\t1\t0000149c4e7f1e5c:0\t2008-10-08 09:00:02\t"
                               "Created server process (OS pid = 4711 for SCBroker\n";

// The key stands after the component name and is followed by three blanks and the word. The key is
// a task id for the old format and a pid for the new one.
std::string exitLine(const std::string& key, const std::string& word) {
    return "ServerLog\tProcessExit\t1\t0\t2003-05-07 09:10:00\tSCBroker " + key + "   " + word + " Process exited\n";
}

class ServerLogScannerTest : public ::testing::Test {
protected:
    // The records stored by the scanners are freed here and not by the map itself. The body of a
    // destructor runs before the members are destroyed, so map_ is still usable.
    ~ServerLogScannerTest() override {
        xsgFreeCompNameHash(&map_);
    }
    HashMap map_;
};

TEST_F(ServerLogScannerTest, OldFormatKeysByTaskIdUntilTheExit) {
    EXPECT_EQ(scan(true, OLD_CREATE, &map_), "");
    EXPECT_EQ(entries(map_), Entries({{"12", "4711 SCBroker 12"}}));
    // The map holds task 12 at this point, so an exit for 99 must find nothing to remove.
    scan(true, exitLine("99", "SUCCESS"), &map_);
    EXPECT_EQ(entries(map_).size(), 1u) << "an exit of another task changes nothing";
    EXPECT_EQ(scan(true, exitLine("12", "SUCCESS"), &map_), "");
    EXPECT_TRUE(entries(map_).empty());
}

TEST_F(ServerLogScannerTest, NewFormatKeysByPidUntilTheExit) {
    // The three words stand for the ways an exit line can end. The map is empty again after each
    // round, so the next round starts from a fresh create line.
    for (const char* word : {"TERMINATED", "SUCCESS", "SBL-SVR-01234"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(scan(false, NEW_CREATE, &map_), "");
        EXPECT_EQ(entries(map_), Entries({{"4711", "4711 SCBroker 0"}}));
        scan(false, exitLine("4711", word), &map_);
        EXPECT_TRUE(entries(map_).empty());
    }
}

TEST_F(ServerLogScannerTest, AKeySeenAgainReplacesItsRecord) {
    // Under the sanitizers a dangling key or a lost record shows here.
    scan(false, NEW_CREATE, &map_);
    std::string again = NEW_CREATE;
    // Both names have eight characters, so only the component changes. The pid stays 4711 and with
    // it the key, which makes this a replacement and not a second entry.
    again.replace(again.find("SCBroker"), 8, "SRBroker");
    scan(false, again, &map_);
    EXPECT_EQ(entries(map_), Entries({{"4711", "4711 SRBroker 0"}}));
    // The old format keys the same process by its task id 12, so it stands beside the entry 4711.
    // The line given twice adds one entry, not two: 4711 and 12 make the two expected.
    scan(true, OLD_CREATE + OLD_CREATE, &map_);
    EXPECT_EQ(entries(map_).size(), 2u);
}

TEST_F(ServerLogScannerTest, UnrecognisedLinesLeaveTheMapAlone) {
    // The create line stops after the pid without a component, the exit line has a tab where
    // exitLine puts blanks, and the third line lacks the ServerLog head although it holds a
    // component and a task id.
    std::string text = "ServerLog\tProcessCreate\t1\t0\t2003\tCreated server process (OS pid = 78\n"
                       "ServerLog\tProcessExit\t1\t0\t2003\tX 4711\tTERMINATED\n"
                       "some other line for SCBroker with task id 5\n";
    EXPECT_EQ(scan(true, text, &map_), "");
    EXPECT_EQ(scan(false, text, &map_), "");
    EXPECT_TRUE(entries(map_).empty());
    EXPECT_EQ(scan(true, "ServerLog\tProcessCreate\t1\t0\t2003\tCreated server process (OS pid = 77 for SCBroker\n",
                   &map_),
              "");
    EXPECT_TRUE(entries(map_).empty()) << "the old format needs the task id";
}

// The scanners read svrmon's own copies of the log's lines, by name: copies
// of the fixture logs in a directory of the test's.
TEST_F(ServerLogScannerTest, ReadsTheFixtureLogs) {
    TempDir dir("scanner");
    std::string v7 = dir.write("xsg7", testsupport::readFile(SIEBEL_FIXTURE "/logs/server-v7.log"));
    std::string v8 = dir.write("xsg8", testsupport::readFile(SIEBEL_FIXTURE "/logs/server-v8.log"));
    // The handlers take the address of a map pointer, so a pointer variable is needed here.
    HashMap* map = &map_;
    EXPECT_EQ(handle_pids(v7.c_str(), &map), 0);
    EXPECT_EQ(entries(map_), Entries({{"13", "4712 SRBroker 13"}}));
    // The next expectation compares the whole map, so task 13 of the version 7 log must be gone
    // before the version 8 log is read.
    xsgFreeCompNameHash(&map_);
    EXPECT_EQ(handle_pids8(v8.c_str(), &map), 0);
    EXPECT_EQ(entries(map_), Entries({{"4711", "4711 SCBroker 0"}, {"4712", "4712 SRBroker 0"},
                                      {"4714", "4714 WorkMon 0"}}));
    EXPECT_NE(handle_pids8("/nonexistent/log", &map), 0);
}

#ifndef _WIN32
// A copy read back by name is read only while it is svrmon's own: not when
// another user put theirs, or their link, at its name.
TEST_F(ServerLogScannerTest, ACopyAnotherUserReplacedIsNotRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir("scanner");
    // Writable by everyone with the sticky bit, the mode usual for /tmp, where other users may
    // place files too.
    chmod(dir.path().c_str(), 01777);
    const std::string lines = testsupport::readFile(SIEBEL_FIXTURE "/logs/server-v8.log");
    std::string theirs = dir.write("xsgTheirs", lines);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    std::string link = dir.file("xsgLink");
    // The link leads to a file of root's own with good content, so only the owner of the link
    // itself can be the reason for a refusal.
    ASSERT_EQ(symlink(dir.write("xsgOwn", lines).c_str(), link.c_str()), 0);
    // lchown changes the link, whereas chown would follow it and give away xsgOwn instead.
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    HashMap* map = &map_;
    for (const std::string& path : {theirs, link}) {
        SCOPED_TRACE(path);
        // The content is the version 8 log that gives three entries in ReadsTheFixtureLogs, so an
        // empty map shows that the file was refused and not merely unparsable.
        EXPECT_NE(handle_pids8(path.c_str(), &map), 0);
        EXPECT_TRUE(entries(map_).empty());
    }
}
#endif

}  // namespace
