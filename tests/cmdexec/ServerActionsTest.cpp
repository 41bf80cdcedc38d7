// Server start and stop against the fixture, with real orphan processes.
#include "ActionFixture.h"

#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include "process/PathWalk.h"

using namespace cmdexec_test;

namespace {

class ServerActionsTest : public ActionFixture {
protected:
    // A sleep the test started, ended with the test at the latest.
    pid_t spawnSleep(testsupport::TestProcess& sleep) {
        sleep.start({"sleep", "300"});
        return sleep.pid();
    }
};

TEST_F(ServerActionsTest, StartClearsLeftoversStartsAndRefusesASecondStart) {
    setServerRunning(false);
    // Workers of this server, of another server on the host, and of another
    // user, as ps lists them; only this server's owner's workers of SRV1 go.
    std::string owner = getpwuid(geteuid())->pw_name;
    testsupport::TestProcess sleepers[5];
    pid_t mine1 = spawnSleep(sleepers[0]), mine2 = spawnSleep(sleepers[1]), otherServer = spawnSleep(sleepers[2]),
          otherUser = spawnSleep(sleepers[3]), prefix = spawnSleep(sleepers[4]);
    auto line = [](const std::string& user, pid_t pid, const std::string& command) {
        return user + " " + std::to_string(pid) + " 1 0 10:00 ? 00:00:00 " + command + "\n";
    };
    writeFile(dir + "/ps.txt", line(owner, mine1, "siebmtshmw /s SRV1 /i SBA_81") +
                                   line(owner, mine2, "/opt/sea/bin/siebproc -s SRV1") +
                                   line(owner, otherServer, "siebmtshmw /s SRV2 /i SBA_81") +
                                   line("nobody", otherUser, "siebproc -s SRV1") +
                                   line(owner, prefix, "siebsess -s SRV10") + line(owner, 1, "init other"));
    std::filesystem::create_directories(root + "/admin");
    std::string shm = root + "/admin/siebel.SRV1.shm";
    writeFile(shm, "x");

    EXPECT_EQ(act([] { return cmdexec::StartServer("cmdexec server start"); }), 0) << out();
    for (testsupport::TestProcess* p : {&sleepers[0], &sleepers[1]}) {
        p->waitExit(10000);
        EXPECT_EQ(p->pid(), -1) << "this server's worker was left";
        EXPECT_TRUE(p->lastStatus().signaled() && p->lastStatus().signal() == SIGTERM);
    }
    for (testsupport::TestProcess* p : {&sleepers[2], &sleepers[3], &sleepers[4]}) {
        EXPECT_FALSE(p->ended()) << "another server's or user's process was killed";
        p->stop(SIGKILL, 0);
    }
    EXPECT_FALSE(exists(shm));
    std::string args = argLog();
    EXPECT_NE(args.find("reset_server args: [-e] [SBA_81] [SRV1]"), std::string::npos) << args;
    EXPECT_NE(args.find("start_server args: [-e] [SBA_81] [SRV1]"), std::string::npos) << args;
    EXPECT_NE(out().find("The Siebel server started successfully."), std::string::npos);
    EXPECT_EQ(sleeps(), std::vector<int>{20});
    expectCleanLog(0);

    EXPECT_EQ(act([] { return cmdexec::StartServer("cmdexec server start"); }), 1);
    EXPECT_NE(out().find("The Siebel Server SRV1 was not started since it is already running."), std::string::npos);
    expectCleanLog(1);
}

// An account of the host whose name ps cuts (over 8 characters), or none.
const struct passwd* accountWithALongName() {
    setpwent();
    const struct passwd* found = nullptr;
    while (const struct passwd* entry = getpwent())
        if (entry->pw_uid != 0 && strlen(entry->pw_name) > 8) {
            static struct passwd copy;
            static std::string name;
            name = entry->pw_name;
            copy = *entry;
            copy.pw_name = &name[0];
            found = &copy;
            break;
        }
    endpwent();
    return found;
}

TEST_F(ServerActionsTest, WorkersOfAnOwnerWithALongNameAreFound) {
    // ps prints such a name cut ("systemd+"): the owner's workers are found
    // by uid, and root's worker of the same server stays.
    const struct passwd* owner = accountWithALongName();
    if (owner == nullptr) GTEST_SKIP() << "no account with a name over 8 characters";
    std::string name = owner->pw_name;
    ASSERT_EQ(lchown((root + "/bin/start_server").c_str(), owner->pw_uid, owner->pw_gid), 0);
    setServerRunning(false);
    testsupport::TestProcess sleepers[2];
    pid_t worker = spawnSleep(sleepers[0]), rootWorker = spawnSleep(sleepers[1]);
    writeFile(dir + "/ps.txt", name + " " + std::to_string(worker) + " 1 0 10:00 ? 00:00:00 siebmtshmw /s SRV1\n" +
                                   "root " + std::to_string(rootWorker) + " 1 0 10:00 ? 00:00:00 siebmtshmw /s SRV1\n");

    EXPECT_EQ(act([] { return cmdexec::StartServer("a"); }), 0) << out() << log();
    sleepers[0].waitExit(10000);
    EXPECT_EQ(sleepers[0].pid(), -1) << name << "'s worker was left\n" << log();
    EXPECT_FALSE(sleepers[1].ended()) << "root's process was killed";
    sleepers[1].stop(SIGKILL, 0);
}

TEST_F(ServerActionsTest, TheOwnersEnvironmentScriptReachesOnlyTheOwnersSide) {
    // The Siebel owner's siebenv.sh sets what would steer a program that runs
    // as root: gconv modules, locales and catalogues, glibc's tunables, host
    // aliases, the temporary directory, Perl and Python code.
    const char* const names[] = {"GCONV_PATH", "LOCPATH",     "LC_ALL", "LANGUAGE", "NLSPATH",
                                 "GLIBC_TUNABLES", "HOSTALIASES", "TMPDIR", "PERL5OPT", "PYTHONPATH"};
    std::string script = root + "/siebenv.sh";
    {
        std::ofstream out(script, std::ios::app);
        for (const char* name : names) out << name << "=" << dir << "/owner-planted\nexport " << name << "\n";
    }
    giveInstallationTo(65534);
    fixture("FIXTURE_ENVLOG", dir + "/env.log");
    setServerRunning(false);
    std::filesystem::create_directories(root + "/admin");
    writeFile(root + "/admin/siebel.SRV1.shm", "x");  // so that reset_server runs too
    ASSERT_EQ(lchown((root + "/admin/siebel.SRV1.shm").c_str(), 65534, 65534), 0);  // the owner's, as the server's

    EXPECT_EQ(act([] { return cmdexec::StartServer("a"); }), 0) << out();
    EXPECT_EQ(act([] { return cmdexec::ShutdownComp("SCBroker", "a"); }), 0) << out();

    // What root started (su, ps, ls) had none of it.
    std::string envLog = readFile(dir + "/env.log");
    for (const char* program : {"su env: ", "ps env: ", "ls env: "})
        EXPECT_NE(envLog.find(program), std::string::npos) << program << "\n" << envLog;
    EXPECT_EQ(envLog.find("owner-planted"), std::string::npos) << envLog;
    // The owner's side sourced the script itself, and reset_server, the
    // owner's script, ran there too.
    std::string args = argLog();
    EXPECT_NE(args.find("srvrmgr password=stdin/match siebenv=sh"), std::string::npos) << args;
    std::string owner = getpwuid(65534)->pw_name;
    EXPECT_NE(args.find("su user=" + owner + " login=yes command=yes\nreset_server args: [-e] [SBA_81] [SRV1]"),
              std::string::npos)
        << args;
}

TEST_F(ServerActionsTest, ARefusedResetIsSkippedAndTheStartGoesOn) {
    // Root's installation, but reset_server is the Siebel owner's: root
    // does not run it, and start_server, which passes, still runs.
    setServerRunning(false);
    std::filesystem::create_directories(root + "/admin");
    std::string shm = root + "/admin/siebel.SRV1.shm";
    writeFile(shm, "x");
    ASSERT_EQ(lchown((root + "/bin/reset_server").c_str(), 65534, 65534), 0);

    EXPECT_EQ(act([] { return cmdexec::StartServer("a"); }), 0) << out() << log();
    EXPECT_FALSE(exists(shm));
    std::string args = argLog();
    EXPECT_EQ(args.find("reset_server args"), std::string::npos) << args;
    EXPECT_NE(args.find("start_server args: [-e] [SBA_81] [SRV1]"), std::string::npos) << args;
    EXPECT_NE(out().find("The Siebel server started successfully."), std::string::npos) << out();
    EXPECT_NE(log().find("ERROR: " + root + "/bin/reset_server is not run as root: " + root +
                         "/bin/reset_server is owned by " + PathWalk::userShown(65534) + "."),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("The reset was skipped; the start goes on."), std::string::npos) << log();
    expectCleanLog(0);
}

TEST_F(ServerActionsTest, StartAndStopCountOnlyTheOwnersServerAsRunning) {
    // The owner is root here (start_server is root's); uid 1 is anyone
    // else, who may start a process with the server's command line.
    const std::string server = " 30000 1 0 10:00 ? 00:00:01 siebsvc -s siebsrvr -a -g gw1 -e SBA_81 -s SRV1\n";
    struct Case {
        const char* what;
        int (*action)();
        const char* script;
        std::string processes;
        int rc;
        const char* message;
    };
    auto start = [] { return cmdexec::StartServer("a"); };
    auto stop = [] { return cmdexec::StopServer("a"); };
    const Case cases[] = {
        {"start beside another user's look-alike", start, "start_server args", "1" + server, 0,
         "The Siebel server started successfully."},
        {"start beside the owner's server", start, "start_server args", "0" + server, 1,
         "The Siebel Server SRV1 was not started since it is already running."},
        {"stop of another user's look-alike", stop, "stop_server args", "1" + server, 1,
         "The Siebel Server SRV1 was not stopped since it is not running."},
        {"stop of the owner's server", stop, "stop_server args", "0" + server, 0, "The Siebel Server was stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir + "/ps.txt", c.processes);
        unlink((dir + "/args.log").c_str());
        EXPECT_EQ(act(c.action), c.rc) << out() << log();
        EXPECT_NE(out().find(c.message), std::string::npos) << out();
        EXPECT_EQ(argLog().find(c.script) != std::string::npos, c.rc == 0) << argLog();
    }
}

TEST_F(ServerActionsTest, GatewayCountsOnlyItsOwnersProcessesAsRunning) {
    // The gateway's owner is start_ns's, root here; uid 1 is anyone else,
    // whose look-alike neither blocks a start nor is stopped, nor passes for
    // a gateway that start_ns did not start.
    const std::string gateway = " 5 1 0 10:00 ? 00:00:01 siebsvc -s gtwyns -a\n";
    struct Case {
        const char* what;
        bool start;
        std::string processes;
        int rc;
        const char* message;
        const char* ran;  // the script run, if any
    };
    const Case cases[] = {
        {"start beside another user's look-alike", true, "1" + gateway, 2,
         "The Siebel Gateway service did not start.", "start_ns args"},
        {"start with the owner's gateway", true, "0" + gateway, 1, "The Siebel Gateway Server is already running.",
         nullptr},
        {"stop beside another user's look-alike", false, "1" + gateway, 1,
         "The Siebel Gateway has not been stopped since it is not running.", nullptr},
        {"stop with the owner's gateway", false, "0" + gateway, 2, "The Siebel Gateway service was not stopped.",
         "stop_ns args"},  // stop_ns changes nothing: the gateway stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir + "/ps.txt", c.processes);
        unlink((dir + "/args.log").c_str());
        bool start = c.start;
        EXPECT_EQ(act([start] { return start ? cmdexec::StartGateway("a") : cmdexec::StopGateway("a"); }), c.rc)
            << out() << log();
        EXPECT_NE(out().find(c.message), std::string::npos) << out();
        std::string args = argLog();
        EXPECT_EQ(args.find("_ns args") != std::string::npos, c.ran != nullptr) << args;
        if (c.ran) {
            EXPECT_NE(args.find(c.ran), std::string::npos) << args;
        }
    }
}

TEST_F(ServerActionsTest, StartThatNeverAppearsFails) {
    // A process list that start_server cannot add to.
    fixture("FIXTURE_PS", dir + "/no/such/dir/ps.txt");
    EXPECT_EQ(act([] { return cmdexec::StartServer("a"); }), 3);
    EXPECT_NE(out().find("The Siebel Server did not start."), std::string::npos);
    expectCleanLog(3);
}

TEST_F(ServerActionsTest, StopStopsARunningServerOnly) {
    EXPECT_EQ(act([] { return cmdexec::StopServer("a"); }), 0) << out();
    EXPECT_NE(out().find("The Siebel Server was stopped."), std::string::npos);
    EXPECT_EQ(act([] { return cmdexec::StopServer("a"); }), 1);
    expectCleanLog(1);
}

TEST_F(ServerActionsTest, GatewayStartSeesTheGatewayProcess) {
    writeFile(dir + "/ps.txt", "");
    // start_ns changes nothing: the gateway process never appears.
    EXPECT_EQ(act([] { return cmdexec::StartGateway("a"); }), 2);
    EXPECT_NE(argLog().find("start_ns args:"), std::string::npos);
    writeFile(dir + "/ps.txt", "@bin/start_ns 5 1 0 10:00 ? 00:00:01 siebsvc -s gtwyns -a\n");
    EXPECT_EQ(act([] { return cmdexec::StartGateway("a"); }), 1);
}

TEST_F(ServerActionsTest, HpuxGatewayStartRetriesWithoutLoginDash) {
    writeFile(dir + "/ps.txt", "");
    setenv("VRN_BINARCH", "hp11", 1);
    fixture("FIXTURE_START_NS_RC", "1");
    EXPECT_EQ(act([] { return cmdexec::StartGateway("a"); }), 2);
    std::string args = argLog();
    size_t first = args.find("login=yes");
    ASSERT_NE(first, std::string::npos) << args;
    EXPECT_NE(args.find("login=no", first), std::string::npos) << args;
    EXPECT_EQ(sleeps(), std::vector<int>{5});
    fixture("FIXTURE_START_NS_RC", std::nullopt);
}

}  // namespace
