// A client start that fails because the system lacks resources (here a real
// one: no process left under RLIMIT_NPROC for uid 65534) is made again after
// a growing pause, within the client's restart limit, and its group shows why
// meanwhile. The agent's side runs as uid 65534 in a forked child (a root
// process ignores the limit), one child per case, since the server is one per
// process. The pauses pass on the base services' clock, which the test moves.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/baseservices/zvw.h"
#include "provider_server/CustomProviderServer.h"
#include "provider_server/CustomQueryClass.h"
#include "tests/provider_server/ClientProcess.h"
#include "tests/support/InChild.h"

namespace {

const uid_t kOther = 65534;

// The base services' clock: still unless the test moves it.
std::atomic<long long> clockMs{1000000000LL};
void testNow(struct timespec* now) {
    long long ms = clockMs.load();
    now->tv_sec = (time_t)(ms / 1000);
    now->tv_nsec = (long)(ms % 1000) * 1000000L;
}
const UTL1_TimeSeam kSeam = {testNow, nullptr};

void setProcessLimit(rlim_t soft) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &limit), 0);
    limit.rlim_cur = soft == RLIM_INFINITY ? limit.rlim_max : soft;
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &limit), 0);
}

struct Case {
    const char* what;
    int restartCount;
    int shortTries;     // starts that find no process left, one restart and the retries after it
    bool startsAtLast;  // the limit is lifted before the retry after them
};

// The client's restart count as the server lists it under its restart lock
// (the monitor thread changes it).
int restartsListed(CustomProviderServer* server, const std::string& traceText, const TempDir& dir) {
    size_t before = traceText.size();
    server->printClientList();
    std::string listed = dir.read("trace.log").substr(before);
    const std::string key = "restartedCount=|";
    size_t at = listed.rfind(key);
    return at == std::string::npos ? -1 : atoi(listed.c_str() + at + key.size());
}

// The agent's side of one case, as uid 65534 with dir its own.
void runCase(const Case& c, const TempDir& dir) {
    UTL1_PutEnv(("ZVW_TLG1=ERROR 0x01 >" + dir.file("trace.log")).c_str());
    UTL1_PutEnv(("TMP=" + dir.path().string()).c_str());
    TLG1_Reconfigure();
    UTL1_SetTimeSeam(&kSeam);
    auto trace = [&] { return dir.read("trace.log"); };

    CustomProviderServer* server = CustomProviderServer::getCPS();
    ASSERT_NE(server, nullptr);
    clientDefinition* client = newClientDefinition("c1");
    std::string program = dir.file("client1");
    client->command = strdup(program.c_str());
    client->maxRestarts = c.restartCount;
    server->setClientDefinition(client);
    CustomQueryClass group(const_cast<char*>("A"), const_cast<char*>("G1"), const_cast<char*>("c1"),
                           const_cast<char*>("UTF-8"), const_cast<char*>("G1"), CustomProviderServer::provider());
    // The server and its threads start while there is no program yet.
    group.start();
    ASSERT_TRUE(contains(trace(), "Error: EXEC " + program + " failed: errno=2 (No such file or directory)")) << trace();
    // Once started, the client stays until the test lets it go (or its
    // directory goes), so the test sees a started client that has not
    // registered rather than one that has ended.
    dir.write("client1", "#!/bin/sh\necho started >> " + dir.file("marker") + "\nwhile [ -e " + dir.file("marker") +
                             " ] && [ ! -e " + dir.file("go") + " ]; do sleep 0.05; done\necho ended >> " +
                             dir.file("marker") + "\n");
    chmod(program.c_str(), 0755);

    // No process left: the restart fails, and so does each retry until the
    // limit is lifted. The pause doubles each time.
    setProcessLimit(0);
    server->restartClient(client);
    long pause = 2000;
    for (int tried = 1; tried < c.shortTries; tried++) {
        std::string planned = "Client c1 could not be started for lack of resources; it is started again in " +
                              std::to_string(pause) + " ms";
        ASSERT_TRUE(eventually([&] { return contains(trace(), planned); })) << trace();
        MutexLock sample(&group.sampleLock());
        group.internalCollectData(const_cast<char*>("r"));
        EXPECT_EQ(group.getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
        EXPECT_EQ(group.getPerfErrorCode(), OBJECT_CURRENTLY_UNAVAILABLE);
        clockMs += pause;
        server->reapSoonAfter();  // the monitor looks again at once
        pause *= 2;
    }
    if (!c.startsAtLast) {
        ASSERT_TRUE(eventually([&] {
            return contains(trace(), "Client c1 could not be started for lack of resources and has reached "
                                     "maximum restarts");
        })) << trace();
        EXPECT_EQ(countOf(trace(), "could not be started for lack of resources"), (size_t)c.shortTries);
        EXPECT_EQ(restartsListed(server, trace(), dir), c.restartCount);
        MutexLock sample(&group.sampleLock());
        group.internalCollectData(const_cast<char*>("r"));
        EXPECT_EQ(group.getPerfErrorCode(), OBJECT_CURRENTLY_UNAVAILABLE);
        EXPECT_EQ(dir.read("marker"), "");
        setProcessLimit(RLIM_INFINITY);
        return;
    }
    std::string planned = "it is started again in " + std::to_string(pause) + " ms";
    ASSERT_TRUE(eventually([&] { return contains(trace(), planned); })) << trace();
    setProcessLimit(RLIM_INFINITY);
    clockMs += pause;
    server->reapSoonAfter();
    ASSERT_TRUE(eventually([&] { return dir.read("marker") == "started\n"; })) << trace();
    EXPECT_EQ(restartsListed(server, trace(), dir), c.shortTries + 1);
    // Started and still running: the group is merely not registered now.
    {
        MutexLock sample(&group.sampleLock());
        group.internalCollectData(const_cast<char*>("r"));
        EXPECT_EQ(group.getPerfErrorCode(), OBJECT_NOT_FOUND);
    }
    EXPECT_EQ(dir.read("marker"), "started\n") << "the client ended before the group was looked at";
    dir.write("go", "");
    ASSERT_TRUE(eventually([&] { return dir.read("marker") == "started\nended\n"; })) << trace();
}

TEST(ClientStartRetryTest, AStartShortOfProcessesIsMadeAgainAfterGrowingPausesWithinTheLimit) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const Case cases[] = {
        {"the shortage passes", 5, 2, true},
        {"the shortage outlasts the restart limit", 2, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("cpsretry", TempDir::kOthersReach);
        ASSERT_EQ(chown(dir.path().c_str(), kOther, kOther), 0);
        int status = testsupport::inChild([&] {
            if (setgroups(0, nullptr) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) return 10;
            runCase(c, dir);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(status, 0) << dir.read("trace.log");
    }
}

}  // namespace
