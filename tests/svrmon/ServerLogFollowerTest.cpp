// Following the server log: complete lines only, growth, truncation and
// removal between passes, the temporary copies, and the scan threads keeping
// the component-process map in step with the log.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "process/PathWalk.h"
#include "svrmon/ServerLogFollower.h"
#include "svrmon/ServerLogScanner.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/XsgUtil.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/support/InChild.h"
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
    MutexLock hold(&comp_srvrlog_mutex);
    if (nameHashMap != nullptr) {
        HashMapIterator it = nameHashMap->iterator();
        while (it.hasNext()) {
            it.next();
            const srvrLogRec* r = static_cast<const srvrLogRec*>(it.getData());
            result[r->pid] = r->compName;
        }
    }
    return result;
}

// Waits until the map is want.
bool mapBecomes(const std::map<std::string, std::string>& want) {
    return testsupport::eventually([&] { return mapNow() == want; });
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
        if (scanning_) stopScan();  // a test that failed half-way
        if (chdir(home_.c_str()) != 0) ADD_FAILURE();
        fs::remove_all(dir_);
        UTL1_UnsetEnv("XSG_SIEBEL_VERSION");
        xsgLogOwner = OwnFile::kNoOwner;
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
        shutdownClient = false;
        xsgLogScanSeconds = 0;
        path_ = log_.string();
        ASSERT_EQ(pthread_create(&manager_, nullptr, xsgScanManager, const_cast<char*>(path_.c_str())), 0);
        scanning_ = true;
    }
    void stopScan() {
        scanning_ = false;
        xsgSignalShutdown();
        pthread_join(manager_, nullptr);
        xsgLogScanSeconds = 30;
        shutdownClient = false;
        EXPECT_EQ(scanLog.state, 2);
        MutexLock hold(&comp_srvrlog_mutex);
        EXPECT_EQ(nameHashMap, nullptr);
    }

    fs::path dir_;
    fs::path log_;
    std::string home_;
    std::string path_;
    pthread_t manager_;
    bool scanning_ = false;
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

// Whether this process holds path open.
bool heldOpen(const fs::path& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) return true;
    }
    return false;
}

// Waits until the trace holds text.
bool traced(const TraceCapture& capture, const std::string& text) {
    return testsupport::eventually([&] { return capture.text().find(text) != std::string::npos; });
}

// The Siebel owner (uid 65534) puts a link or a FIFO where the log is: a link
// of the owner's to a file of root's is never followed, nothing but a
// regular file is read, and the log is looked at again at every pass until
// it is one. A link of the owner's to the owner's own file is followed.
TEST_F(ServerLogFollowerTest, OnlyARegularFileNoOtherUsersLinkLeadsToIsRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own links of another user";
    const uid_t owner = 65534;
    xsgLogOwner = owner;
    fs::path secret = dir_ / "root-only";
    svrmontest::writeText(secret, create("1111", "Secret"));
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    TraceCapture capture("ERROR");

    fs::create_symlink(secret, log_);
    ASSERT_EQ(lchown(log_.c_str(), owner, owner), 0);
    startScan("8.1");
    ASSERT_TRUE(traced(capture, "Problem opening " + log_.string() + ", errno=" + std::to_string(ELOOP) +
                                    " (is a link); it is looked at again every 30 seconds."))
        << capture.text();
    EXPECT_EQ(mapNow(), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(heldOpen(secret));

    // The owner's link to the owner's own log is the owner's business.
    fs::path own = dir_ / "owners.log";
    svrmontest::writeText(own, create("2222", "SCBroker"));
    ASSERT_EQ(chown(own.c_str(), owner, owner), 0);
    fs::remove(log_);
    fs::create_symlink(own, log_);
    ASSERT_EQ(lchown(log_.c_str(), owner, owner), 0);
    ASSERT_TRUE(mapBecomes({{"2222", "SCBroker"}}));

    // A FIFO in its place (with a writer, so that an open would not wait):
    // not read, and the log that comes back is.
    fs::remove(log_);
    ASSERT_EQ(mkfifo(log_.c_str(), 0644), 0);
    int writer = open(log_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(traced(capture, "(is not a regular file); it is looked at again every 30 seconds.")) << capture.text();
    EXPECT_EQ(mapNow(), (std::map<std::string, std::string>{}));
    fs::remove(log_);
    close(writer);
    svrmontest::writeText(log_, create("3333", "EIM"));
    ASSERT_TRUE(mapBecomes({{"3333", "EIM"}}));
    stopScan();
}

// The owner controls the server's directories, so what it chooses there is
// read only as its own log: a regular file of the owner's with one link,
// reached through directories and links of the owner or root. It cannot
// lead root to a file of root's (its log directory replaced by a link to a
// root-only one, a hard link to a root-only file where the host lets it
// make one), nor through another user's directory.
TEST_F(ServerLogFollowerTest, TheOwnerLeadsRootToNoFileOfRoots) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the owner";
    const uid_t owner = 65534;
    const uid_t third = 65533;
    xsgLogOwner = owner;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    fs::path rootOnly = dir_ / "root-only";
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    fs::path secret = rootOnly / "SBA_81.SRV1.log";
    svrmontest::writeText(secret, create("1111", "Secret"));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::function<int(const fs::path& logDir)> plant;  // as the owner, in the owner's log directory
        int error;
        std::string reason;
    } cases[] = {
        {"its log directory a link to root's",
         [&](const fs::path& logDir) {
             return rename(logDir.c_str(), (logDir.string() + ".old").c_str()) == 0 &&
                            symlink(rootOnly.c_str(), logDir.c_str()) == 0
                        ? 0
                        : 1;
         },
         EPERM, "belongs to " + PathWalk::userShown(0)},
        {"a hard link to root's file",
         [&](const fs::path& logDir) { return link(secret.c_str(), (logDir / "SBA_81.SRV1.log").c_str()) == 0 ? 0 : 2; },
         EPERM, "has 2 links"},
        {"its own log", [&](const fs::path& logDir) {
             std::ofstream(logDir / "SBA_81.SRV1.log") << create("2222", "SCBroker");
             return 0; },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path enterprise = dir_ / (std::string("ent.") + std::to_string(&c - cases));
        fs::path logDir = enterprise / "log";
        ASSERT_EQ(mkdir(enterprise.c_str(), 0755), 0);
        ASSERT_EQ(chown(enterprise.c_str(), owner, owner), 0);
        ASSERT_EQ(testsupport::inChildAs(owner, [&] { return mkdir(logDir.c_str(), 0755); }), 0);
        int planted = testsupport::inChildAs(owner, [&] { return c.plant(logDir); });
        if (planted == 2) {  // the host keeps it from linking root's file: root does, as such a host lets it
            ASSERT_EQ(link(secret.c_str(), (logDir / "SBA_81.SRV1.log").c_str()), 0);
        } else {
            ASSERT_EQ(planted, 0);
        }
        ServerLogFollower follower((logDir / "SBA_81.SRV1.log").c_str());
        EXPECT_EQ(follower.open(), c.error);
        EXPECT_EQ(follower.reason(), c.reason);
        EXPECT_FALSE(heldOpen(secret));
        if (c.error == 0) {
            long lines = 0;
            EXPECT_EQ(pass(&follower, &lines), create("2222", "SCBroker"));
            // Another user's directory on the way: the owner rule refuses it.
            follower.close();
            ASSERT_EQ(chown(enterprise.c_str(), third, third), 0);
            EXPECT_EQ(follower.open(), EPERM);
            EXPECT_EQ(follower.reason(), enterprise.string() + " is owned by " + PathWalk::userShown(third));
        }
    }
}

// The owner replaces the log by a sparse file of 1 GiB: nothing of it is
// copied; reading goes on at its end, with what is written after.
TEST_F(ServerLogFollowerTest, ALogFarAheadIsReadOnFromItsEnd) {
    TraceCapture capture("ERROR");
    svrmontest::writeText(log_, create("4711", "SCBroker"));
    startScan("8.1");
    ASSERT_TRUE(mapBecomes({{"4711", "SCBroker"}}));
    ASSERT_EQ(truncate(log_.c_str(), 1LL << 30), 0);
    ASSERT_TRUE(traced(capture, "bytes not yet read, more than 67108864: reading goes on at its end")) << capture.text();
    append(log_, create("4800", "WorkMon"));
    EXPECT_TRUE(mapBecomes({{"4800", "WorkMon"}}));
    stopScan();
}

// A pass copies at most its bytes, from where the last one ended, never a
// NUL byte (what a hole reads as): a log that grew by more is read over
// several passes and loses no line; one that ran further ahead than the
// backlog is read on from its end.
TEST_F(ServerLogFollowerTest, APassCopiesABoundedPieceAndNoHole) {
    const off_t pass = 4096;
    std::string lines;
    for (int i = 0; i < 200; i++) lines += "line " + std::to_string(i) + std::string(40, '.') + "\n";
    svrmontest::writeText(log_, lines);
    ServerLogFollower follower(log_.c_str(), pass, 64 * 1024);
    ASSERT_EQ(follower.open(), 0);
    std::string copied;
    long total = 0;
    for (int passes = 0; passes < 10 && copied.size() < lines.size(); passes++) {
        long n = 0;
        std::string piece = this->pass(&follower, &n);
        EXPECT_LE(piece.size(), (size_t)pass);
        copied += piece;
        total += n;
        if (follower.checkGrowth() != ServerLogFollower::LONGER) break;
    }
    EXPECT_EQ(copied, lines) << "every line once, in order";
    EXPECT_EQ(total, 200);

    // A hole smaller than the backlog, then a line: read through, no NUL copied.
    ASSERT_EQ(truncate(log_.c_str(), (off_t)lines.size() + 20 * 1024), 0);
    append(log_, "after the hole\n");
    copied.clear();
    for (int passes = 0; passes < 20 && follower.checkGrowth() == ServerLogFollower::LONGER; passes++) {
        EXPECT_EQ(follower.skipBacklog(), 0);
        long n = 0;
        std::string piece = this->pass(&follower, &n);
        EXPECT_LE(piece.size(), (size_t)pass);
        copied += piece;
    }
    EXPECT_EQ(copied, "after the hole\n");

    // Further ahead than the backlog: passed over, never read.
    off_t end = (off_t)fs::file_size(log_);
    ASSERT_EQ(truncate(log_.c_str(), end + 1024 * 1024), 0);
    ASSERT_EQ(follower.checkGrowth(), ServerLogFollower::LONGER);
    EXPECT_EQ(follower.skipBacklog(), 1024 * 1024);
    long n = 0;
    EXPECT_EQ(this->pass(&follower, &n), "");
    append(log_, "later\n");
    ASSERT_EQ(follower.checkGrowth(), ServerLogFollower::LONGER);
    EXPECT_EQ(this->pass(&follower, &n), "later\n");
}

TEST_F(ServerLogFollowerTest, Version7LogsUseTheOldFormat) {
    fs::copy_file(SIEBEL_FIXTURE "/logs/server-v7.log", log_);
    startScan("7.7");
    EXPECT_TRUE(mapBecomes({{"4712", "SRBroker"}}));
    stopScan();
}

}  // namespace
