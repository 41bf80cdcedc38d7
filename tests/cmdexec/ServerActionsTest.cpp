// Server start and stop against the fixture, with real orphan processes.
#include "ActionFixture.h"

#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include "process/PathWalk.h"
#include "tests/support/Acl.h"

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

TEST_F(ServerActionsTest, LocaleAndTimeZoneComeFromTheCallerOnly) {
    // The agent's locale and time zone reach what cmdexec starts, the
    // broker's script included; the owner's siebenv.sh changes none of them.
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_TIME", "POSIX", 1);
    setenv("TZ", "UTC0", 1);
    {
        std::ofstream script(root + "/siebenv.sh", std::ios::app);
        for (const char* name : {"LANG", "LC_TIME", "LC_MESSAGES", "TZ"})
            script << name << "=owner-planted\nexport " << name << "\n";
    }
    std::string envLog = dir + "/env.log";
    fixture("FIXTURE_ENVLOG", envLog);
    std::filesystem::create_directories(dir + "/etc/init.d");
    std::string broker = dir + "/etc/init.d/cdagent";
    writeFile(broker, "#!/bin/sh\nenv | sed 's/^/cdagent env: /' >>" + ShellText::quote(envLog) + "\n");
    chmod(broker.c_str(), 0755);

    EXPECT_EQ(act([] { return cmdexec::StopServer("a"); }), 0) << out() << log();
    EXPECT_NE(log().find("TZ of " + root + "/siebenv.sh is not applied"), std::string::npos) << log();
    writeFile(dir + "/ps.txt", "");
    std::string prefix = dir;
    EXPECT_EQ(act([prefix] {
                  cmdexec::setBrokerScriptRoot(prefix);
                  return cmdexec::StartBroker("a");
              }),
              0)
        << out() << log();

    std::string started = readFile(envLog);
    for (const char* program : {"su env: ", "ps env: ", "cdagent env: "}) {
        SCOPED_TRACE(program);
        for (const char* entry : {"LANG=C.UTF-8\n", "LC_TIME=POSIX\n", "TZ=UTC0\n"})
            EXPECT_NE(started.find(program + std::string(entry)), std::string::npos) << entry << started;
    }
    EXPECT_EQ(started.find("owner-planted"), std::string::npos) << started;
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

TEST_F(ServerActionsTest, GatewayAndBroker) {
    writeFile(dir + "/ps.txt", "");
    // start_ns changes nothing: the gateway process never appears.
    EXPECT_EQ(act([] { return cmdexec::StartGateway("a"); }), 2);
    EXPECT_NE(argLog().find("start_ns args:"), std::string::npos);
    writeFile(dir + "/ps.txt", "sadmin 5 1 0 10:00 ? 00:00:01 siebsvc -s gtwyns -a\n");
    EXPECT_EQ(act([] { return cmdexec::StartGateway("a"); }), 1);

    std::filesystem::create_directories(dir + "/etc/init.d");
    writeFile(dir + "/etc/init.d/cdagent", "#!/bin/sh\necho \"cdagent $1\" >>'" + dir + "/args.log'\n");
    std::filesystem::permissions(dir + "/etc/init.d/cdagent",
                                 std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::string prefix = dir;
    EXPECT_EQ(act([prefix] {
                  cmdexec::setBrokerScriptRoot(prefix);
                  return cmdexec::StartBroker("a");
              }),
              0)
        << out();
    EXPECT_NE(argLog().find("cdagent start"), std::string::npos);
    // Without the script: an empty directory of the test's in place of /etc's.
    std::string none = dir + "/none";
    std::filesystem::create_directories(none);
    EXPECT_EQ(act([none] {
                  cmdexec::setBrokerScriptRoot(none);
                  return cmdexec::StartBroker("a");
              }),
              14);
    EXPECT_NE(out().find("\"" + none + "/etc/init.d/cdagent\" was not found."), std::string::npos) << out();

    // AIX keeps the script elsewhere.
    setenv("VRN_BINARCH", "aix533", 1);
    writeFile(dir + "/ps.txt", "");
    EXPECT_EQ(act([prefix] {
                  cmdexec::setBrokerScriptRoot(prefix);
                  return cmdexec::StartBroker("a");
              }),
              14);
    EXPECT_NE(out().find("\"" + dir + "/etc/rc.cdagent\" was not found."), std::string::npos) << out();
}

// The broker's control script in the test's /etc, which logs its runs.
class BrokerTest : public ServerActionsTest {
protected:
    void SetUp() override {
        ServerActionsTest::SetUp();
        makeScript();
    }
    // Root's script in root's directories, anew; no process listed.
    void makeScript() {
        std::filesystem::remove_all(dir + "/etc");
        script = dir + "/etc/init.d/cdagent";
        std::filesystem::create_directories(dir + "/etc/init.d");
        chmod((dir + "/etc").c_str(), 0755);
        chmod((dir + "/etc/init.d").c_str(), 0755);
        writeFile(script, "#!/bin/sh\necho \"cdagent $1\" >>'" + dir + "/args.log'\n");
        chmod(script.c_str(), 0755);
        writeFile(dir + "/ps.txt", "");
        unlink((dir + "/args.log").c_str());
    }
    int start() {
        std::string prefix = dir;
        return act([prefix] {
            cmdexec::setBrokerScriptRoot(prefix);
            return cmdexec::StartBroker("a");
        });
    }
    int stop() {
        std::string prefix = dir;
        return act([prefix] {
            cmdexec::setBrokerScriptRoot(prefix);
            return cmdexec::StopBroker("a");
        });
    }
    std::string script;
};

TEST_F(BrokerTest, RootRunsTheScriptOnlyWhenNobodyElseCanChangeIt) {
    struct Case {
        const char* what;
        std::function<void(const std::string& script, const std::string& dir)> make;
        std::string reason;
    };
    // Where the file system keeps no ACLs, the group bits stand in for one.
    auto grant = [](const std::string& path) {
        if (!testsupport::grantByAcl(path, 65534)) chmod(path.c_str(), 0775);
    };
    const Case cases[] = {
        {"the Siebel owner's", [](const std::string& s, const std::string&) { ASSERT_EQ(lchown(s.c_str(), 65534, 65534), 0); },
         " is owned by " + PathWalk::userShown(65534) + "."},
        {"writable by others", [](const std::string& s, const std::string&) { chmod(s.c_str(), 0777); },
         " is writable by its group or others ("},
        {"writable by the group root", [](const std::string& s, const std::string&) { chmod(s.c_str(), 0775); },
         " is writable by its group or others (its group is " + PathWalk::groupName(0) + ")."},
        {"an ACL lets the owner write it", [&](const std::string& s, const std::string&) { grant(s); },
         " is writable by its group or others ("},
        {"in a directory others may write",
         [](const std::string&, const std::string& d) { chmod((d + "/etc/init.d").c_str(), 0777); },
         "/etc/init.d is writable by its group or others ("},
        {"in a directory an ACL lets the owner write",
         [&](const std::string&, const std::string& d) { grant(d + "/etc/init.d"); },
         "/etc/init.d is writable by its group or others ("},
        {"in a directory of the owner's",
         [](const std::string&, const std::string& d) { ASSERT_EQ(lchown((d + "/etc").c_str(), 65534, 65534), 0); },
         "/etc is owned by " + PathWalk::userShown(65534) + "."},
    };
    const char* const running = "0 7 1 0 10:00 ? 00:00:01 /opt/rsn/bin/cdagent -d\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeScript();
        c.make(script, dir);
        EXPECT_EQ(start(), 2) << out() << log();
        EXPECT_NE(out().find("The Connection Broker did not start."), std::string::npos) << out();
        EXPECT_NE(log().find("ERROR: " + script + " is not run: "), std::string::npos) << log();
        EXPECT_NE(log().find(c.reason), std::string::npos) << log();
        expectCleanLog(2);
        writeFile(dir + "/ps.txt", running);
        EXPECT_EQ(stop(), 2) << out() << log();
        EXPECT_NE(out().find("The Connection Broker was not stopped."), std::string::npos) << out();
        EXPECT_EQ(argLog().find("cdagent"), std::string::npos) << argLog();
    }
    // Root's script in root's directories runs.
    makeScript();
    EXPECT_EQ(start(), 0) << out() << log();
    writeFile(dir + "/ps.txt", running);
    EXPECT_EQ(stop(), 0) << out() << log();
    EXPECT_NE(argLog().find("cdagent start\ncdagent stop"), std::string::npos) << argLog();
}

TEST_F(BrokerTest, OnlyProcessesOfRootOrTheOwnerShowTheBrokerRunning) {
    // The Siebel owner is the owner of start_server (uid 65534); uid 1 is
    // anyone else, whose process may hold cdagent in its arguments.
    ASSERT_EQ(lchown((root + "/bin/start_server").c_str(), 65534, 65534), 0);
    struct Case {
        const char* processes;
        bool running;
    };
    // Only the broker's program counts, by the name of the file the process
    // runs: root's processes that merely name cdagent do not (another
    // user's su waiting at its password prompt runs as root).
    const Case cases[] = {
        {"1 8 1 0 10:00 ? 00:00:01 vi /tmp/cdagent\n", false},
        {"1 8 1 0 10:00 ? 00:00:01 sleep 1000 cdagent\n0 9 1 0 10:00 ? 00:00:01 sshd\n", false},
        {"1 8 1 0 10:00 ? 00:00:01 /opt/rsn/bin/cdagent -d\n", false},
        {"0 8 1 0 10:00 pts/1 00:00:00 su -c cdagent root\n", false},
        {"0 8 1 0 10:00 ? 00:00:00 vi /etc/init.d/cdagent\n", false},
        {"0 8 1 0 10:00 ? 00:00:01 /opt/rsn/cdagent/bin/rsnd -d\n", false},
        {"0 8 1 0 10:00 ? 00:00:01 /opt/rsn/bin/cdagentd\n", false},
        {"0 7 1 0 10:00 ? 00:00:01 /opt/rsn/bin/cdagent -d\n", true},
        {"0 7 1 0 10:00 ? 00:00:01 cdagent\n", true},
        {"65534 7 1 0 10:00 ? 00:00:01 /opt/rsn/bin/cdagent -d\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processes);
        writeFile(dir + "/ps.txt", c.processes);
        unlink((dir + "/args.log").c_str());
        if (c.running) {
            EXPECT_EQ(start(), 1) << out() << log();
            EXPECT_NE(out().find("The Connection Broker is already running."), std::string::npos) << out();
            EXPECT_EQ(stop(), 0) << out() << log();
            EXPECT_NE(argLog().find("cdagent stop"), std::string::npos) << argLog();
        } else {
            EXPECT_EQ(stop(), 1) << out() << log();
            EXPECT_NE(out().find("The Connection Broker was not stopped since it is not running."),
                      std::string::npos)
                << out();
            EXPECT_EQ(start(), 0) << out() << log();
            EXPECT_NE(argLog().find("cdagent start"), std::string::npos) << argLog();
        }
    }
}

TEST_F(BrokerTest, ALinkOfRootsIsFollowedToAScriptThatPassesTheRule) {
    // A vendor's install: its script elsewhere, linked into /etc/init.d.
    // The link is followed when it is root's, and then the script must pass
    // the rule as a script in /etc/init.d itself would.
    struct Case {
        const char* what;
        std::string linkText;  // relative to /etc/init.d
        std::function<void(const std::string& target, const std::string& dir)> make;
        int rc;
        std::string reason;  // in the log, for a refused one
    };
    const Case cases[] = {
        {"root's, to root's script", "", nullptr, 0, ""},
        {"root's, by a relative path", "../../opt/rsn/bin/cdagent", nullptr, 0, ""},
        {"root's, to a script others may write",
         "", [](const std::string& t, const std::string&) { chmod(t.c_str(), 0777); }, 2,
         "/opt/rsn/bin/cdagent is writable by its group or others ("},
        {"root's, to a script of the owner's",
         "", [](const std::string& t, const std::string&) { ASSERT_EQ(lchown(t.c_str(), 65534, 65534), 0); }, 2,
         "/opt/rsn/bin/cdagent is owned by " + PathWalk::userShown(65534) + "."},
        {"root's, to a script in a directory of the owner's", "",
         [](const std::string&, const std::string& d) { ASSERT_EQ(lchown((d + "/opt/rsn").c_str(), 65534, 65534), 0); },
         2, "/opt/rsn is owned by " + PathWalk::userShown(65534) + "."},
        {"the owner's, to a script of the owner's", "",
         [](const std::string& t, const std::string& d) {
             ASSERT_EQ(lchown(t.c_str(), 65534, 65534), 0);
             ASSERT_EQ(lchown((d + "/etc/init.d/cdagent").c_str(), 65534, 65534), 0);
         },
         2, "/etc/init.d/cdagent is a link owned by " + PathWalk::userShown(65534) + "."},
        // A link of another user's to a file not theirs is not followed at
        // all: refused as missing.
        {"the owner's, to root's script", "",
         [](const std::string&, const std::string& d) {
             ASSERT_EQ(lchown((d + "/etc/init.d/cdagent").c_str(), 65534, 65534), 0);
         },
         14, "/etc/init.d/cdagent was refused (is a link)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeScript();
        std::string target = dir + "/opt/rsn/bin/cdagent";
        std::filesystem::remove_all(dir + "/opt");
        std::filesystem::create_directories(dir + "/opt/rsn/bin");
        for (const char* d : {"/opt", "/opt/rsn", "/opt/rsn/bin"}) chmod((dir + d).c_str(), 0755);
        ASSERT_EQ(rename(script.c_str(), target.c_str()), 0);
        ASSERT_EQ(symlink(c.linkText.empty() ? target.c_str() : c.linkText.c_str(), script.c_str()), 0);
        if (c.make) c.make(target, dir);

        EXPECT_EQ(start(), c.rc) << out() << log();
        writeFile(dir + "/ps.txt", "0 7 1 0 10:00 ? 00:00:01 /opt/rsn/bin/cdagent -d\n");
        EXPECT_EQ(stop(), c.rc) << out() << log();
        if (c.rc == 0) {
            EXPECT_NE(argLog().find("cdagent start\ncdagent stop"), std::string::npos) << argLog();
        } else {
            EXPECT_EQ(argLog().find("cdagent"), std::string::npos) << argLog();
            EXPECT_NE(log().find(c.reason), std::string::npos) << log();
        }
    }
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
