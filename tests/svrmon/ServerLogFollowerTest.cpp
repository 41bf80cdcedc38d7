// Following the server log: complete lines only, growth, truncation and
// removal between passes, the temporary copies, and the scan threads keeping
// the component-process map in step with the log.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "svrmon/ServerLogFollower.h"
#include "svrmon/ServerLogScanner.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/XsgUtil.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/svrmon/SvrmonTestSupport.h"

namespace {

namespace fs = std::filesystem;

void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::string create(const std::string& pid, const std::string& comp) {
    return "ServerLog\tProcessCreate\t1\t0000149c4e7f1e5c:0\t2008-10-08 09:00:02\tCreated server process (OS pid = " +
           pid + " for " + comp + "\n";
}

// pid -> component of the scan thread's map, read under its lock.
std::map<std::string, std::string> mapNow() {
    std::map<std::string, std::string> result;
    pthread_mutex_lock(&comp_srvrlog_mutex);
    if (nameHashMap != nullptr) {
        HashMapIterator it = nameHashMap->iterator();
        while (it.hasNext()) {
            it.next();
            const srvrLogRec* r = static_cast<const srvrLogRec*>(it.getData());
            result[r->pid] = r->compName;
        }
    }
    pthread_mutex_unlock(&comp_srvrlog_mutex);
    return result;
}

// Waits until the map is want (a safety net of ~20 s, not a timing).
bool mapBecomes(const std::map<std::string, std::string>& want) {
    for (int i = 0; i < 4000; i++) {
        if (mapNow() == want) return true;
        usleep(5000);
    }
    return false;
}

class ServerLogFollowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/svmlogXXXXXX";
        dir_ = mkdtemp(pattern);
        log_ = dir_ / "server.log";
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(dir_.c_str()), 0);  // the temporary copies go here
    }
    void TearDown() override {
        if (chdir(home_.c_str()) != 0) ADD_FAILURE();
        fs::remove_all(dir_);
        UTL1_UnsetEnv("XSG_SIEBEL_VERSION");
    }

    // The lines copied by one pass, as text.
    std::string pass(ServerLogFollower* follower, long* lines) {
        FILE* temp = tmpfile();
        *lines = follower->copyNewLines(temp, nullptr);
        rewind(temp);
        std::string text;
        char piece[256];
        size_t got;
        while ((got = fread(piece, 1, sizeof(piece), temp)) > 0) text.append(piece, got);
        fclose(temp);
        return text;
    }

    // Runs the scan manager over log_ until want shows, then stops it.
    void startScan(const char* version) {
        UTL1_PutEnv((std::string("XSG_SIEBEL_VERSION=") + version).c_str());
        xsgInitShared();
        shutdownClient = false;
        xsgLogScanSeconds = 0;
        path_ = log_.string();
        ASSERT_EQ(pthread_create(&manager_, nullptr, xsgScanManager, const_cast<char*>(path_.c_str())), 0);
    }
    void stopScan() {
        xsgSignalShutdown();
        pthread_join(manager_, nullptr);
        xsgLogScanSeconds = 30;
        shutdownClient = false;
        EXPECT_EQ(scanLog.state, 2);
        EXPECT_EQ(nameHashMap, nullptr);
    }

    fs::path dir_;
    fs::path log_;
    std::string home_;
    std::string path_;
    pthread_t manager_;
};

TEST_F(ServerLogFollowerTest, OnlyCompleteLinesAreConsumed) {
    svrmontest::writeText(log_, "one\ntwo is still bei");
    ServerLogFollower follower(log_.c_str());
    ASSERT_EQ(follower.open(), 0);
    long lines = 0;
    EXPECT_EQ(pass(&follower, &lines), "one\n");
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(follower.lastLineEnd(), 4);
    EXPECT_EQ(follower.checkGrowth(), ServerLogFollower::UNCHANGED);

    append(log_, "ng written\nthree\n");
    ASSERT_EQ(follower.checkGrowth(), ServerLogFollower::LONGER);
    EXPECT_EQ(pass(&follower, &lines), "two is still being written\nthree\n");
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(follower.checkGrowth(), ServerLogFollower::UNCHANGED);
}

TEST_F(ServerLogFollowerTest, ShrinkingAndVanishingAreSeen) {
    svrmontest::writeText(log_, "one\ntwo\n");
    ServerLogFollower follower(log_.c_str());
    ASSERT_EQ(follower.open(), 0);
    long lines = 0;
    pass(&follower, &lines);
    svrmontest::writeText(log_, "new\n");
    EXPECT_EQ(follower.checkGrowth(), ServerLogFollower::SHORTER);
    fs::remove(log_);
    EXPECT_EQ(follower.checkGrowth(), ServerLogFollower::GONE);
    EXPECT_EQ(ServerLogFollower("/nonexistent/log").open(), ENOENT);
}

TEST_F(ServerLogFollowerTest, AFileThatCannotBeOpenedIsTracedWithTheReason) {
    svrmontest::writeText(log_, "one\n");
    std::string below = (log_ / "server.log").string();  // under a file, not a directory
    TraceCapture capture("ERROR");
    FILE* file = nullptr;
    EXPECT_FALSE(xsgReOpenFile(&file, below.c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    std::string trace = capture.text();
    EXPECT_NE(trace.find("Problem opening " + below + ", errno=" + std::to_string(ENOTDIR) + " (" + strerror(ENOTDIR) +
                         ")"),
              std::string::npos)
        << trace;
}

TEST_F(ServerLogFollowerTest, TemporaryCopiesAreUniquePrivateAndNotInherited) {
    char* first = nullptr;
    char* second = nullptr;
    FILE* a = xsgGetTempFile(&first);
    FILE* b = xsgGetTempFile(&second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::string(first).rfind("./xsg", 0), 0u);
    struct stat info;
    ASSERT_EQ(stat(first, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(fcntl(fileno(a), F_GETFD) & FD_CLOEXEC);
    fclose(a);
    fclose(b);
    EXPECT_EQ(xsgDeleteFile(first), 0);
    EXPECT_EQ(xsgDeleteFile(second), 0);
    EXPECT_EQ(xsgDeleteFile(first), 1);
    xsgFree(first);
    xsgFree(second);
}

TEST_F(ServerLogFollowerTest, TheMapFollowsGrowthTruncationAndRemoval) {
    startScan("8.1");
    ASSERT_TRUE(mapBecomes({})) << "waits for the log";
    svrmontest::writeText(log_, create("4711", "SCBroker"));
    ASSERT_TRUE(mapBecomes({{"4711", "SCBroker"}}));

    // A line still being written is taken whole on a later pass.
    std::string partial = create("4800", "WorkMon");
    append(log_, create("4799", "EIM") + partial.substr(0, partial.size() - 6));
    ASSERT_TRUE(mapBecomes({{"4711", "SCBroker"}, {"4799", "EIM"}}));
    append(log_, partial.substr(partial.size() - 6));
    ASSERT_TRUE(mapBecomes({{"4711", "SCBroker"}, {"4799", "EIM"}, {"4800", "WorkMon"}}));

    // Rewritten shorter: read again from its start with an empty map.
    svrmontest::writeText(log_, create("5000", "SRBroker"));
    ASSERT_TRUE(mapBecomes({{"5000", "SRBroker"}}));

    // Rotated away: the map empties and the new log is read when it comes.
    fs::remove(log_);
    ASSERT_TRUE(mapBecomes({}));
    svrmontest::writeText(log_, create("6000", "ServerMgr"));
    ASSERT_TRUE(mapBecomes({{"6000", "ServerMgr"}}));
    stopScan();
    for (const auto& entry : fs::directory_iterator(dir_))  // no temporary copy left
        EXPECT_NE(entry.path().filename().string().rfind("xsg", 0), 0u) << entry.path();
}

TEST_F(ServerLogFollowerTest, Version7LogsUseTheOldFormat) {
    fs::copy_file(SIEBEL_FIXTURE "/logs/server-v7.log", log_);
    startScan("7.7");
    EXPECT_TRUE(mapBecomes({{"4712", "SRBroker"}}));
    stopScan();
}

}  // namespace
