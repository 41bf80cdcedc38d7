// Broker Start and Broker Stop: the control script root runs, and the
// broker's process, judged by the program it runs. These tests run real
// brokers (copies of sleep named cdagent), which every broker action on the
// host sees: their suite runs alone (RESOURCE_LOCK cmdexec_broker).
#include "ActionFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include "process/PathWalk.h"
#include "tests/support/Acl.h"
#include "tests/support/Eventually.h"

using namespace cmdexec_test;

namespace {

// The broker's control script in the test's /etc, which logs its runs, and
// the broker's program: a copy of sleep named cdagent, root's, in root's
// directories, which any user of the host may run.
class BrokerTest : public ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        makeScript();
        program = dir + "/rsn/bin/cdagent";
        copyOfSleep(program, 0755);
    }

    // A copy of sleep at path (its directories made, 0755), root's, with mode.
    static void copyOfSleep(const std::string& path, mode_t mode) {
        std::filesystem::path file(path);
        std::filesystem::create_directories(file.parent_path());
        for (std::filesystem::path d = file.parent_path(); d.filename().string().rfind("cmdexec_test.", 0) != 0;
             d = d.parent_path())
            chmod(d.c_str(), 0755);
        std::filesystem::copy_file("/bin/sleep", file, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    // Starts path (a program, or a link to one) as uid, and waits until the
    // process runs the file it leads to. False when it does not.
    static bool runAs(testsupport::TestProcess& process, uid_t uid, const std::string& path) {
        std::string id = std::to_string(uid);
        std::vector<std::string> argv = {path, "300"};
        if (uid != 0)
            argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
        if (!process.start(argv)) return false;
        std::error_code ignored;
        std::string runs = std::filesystem::canonical(path, ignored).string();
        return testsupport::eventually([&] {
            std::error_code error;
            std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(process.pid()) + "/exe", error);
            return exe == runs;
        });
    }
    // The broker itself, run by uid.
    bool runBroker(testsupport::TestProcess& broker, uid_t uid = 0) { return runAs(broker, uid, program); }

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
    std::string program;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeScript();
        c.make(script, dir);
        EXPECT_EQ(start(), 2) << out() << log();
        EXPECT_NE(out().find("The Connection Broker did not start."), std::string::npos) << out();
        EXPECT_NE(log().find("ERROR: " + script + " is not run: "), std::string::npos) << log();
        EXPECT_NE(log().find(c.reason), std::string::npos) << log();
        expectCleanLog(2);
        testsupport::TestProcess broker;
        ASSERT_TRUE(runBroker(broker));
        EXPECT_EQ(stop(), 2) << out() << log();
        EXPECT_NE(out().find("The Connection Broker was not stopped."), std::string::npos) << out();
        EXPECT_EQ(argLog().find("cdagent"), std::string::npos) << argLog();
    }
    // Root's script in root's directories runs.
    makeScript();
    EXPECT_EQ(start(), 0) << out() << log();
    testsupport::TestProcess broker;
    ASSERT_TRUE(runBroker(broker));
    EXPECT_EQ(stop(), 0) << out() << log();
    EXPECT_NE(argLog().find("cdagent start\ncdagent stop"), std::string::npos) << argLog();
}

TEST_F(BrokerTest, OnlyTheBrokersProgramRunByRootOrTheOwnerShowsItRunning) {
    // The Siebel owner is the owner of start_server (uid 65534); uid 1 is
    // anyone else. What a process is named counts for nothing: another
    // user's link named cdagent to a setuid program of root's (as su, which
    // waits at its prompt) runs as root under that name.
    ASSERT_EQ(lchown((root + "/bin/start_server").c_str(), 65534, 65534), 0);
    fixture("FIXTURE_PS", std::nullopt);  // ps, were it asked, lists the host's processes
    std::string setuid = dir + "/suid/sleep";
    copyOfSleep(setuid, 04755);
    std::string theirs = dir + "/other";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), 1, 1), 0);
    ASSERT_EQ(testsupport::inChildAs(1, [&] { return symlink(setuid.c_str(), (theirs + "/cdagent").c_str()); }), 0);
    std::string theirProgram = dir + "/theirs/cdagent";
    copyOfSleep(theirProgram, 0755);
    ASSERT_EQ(chown(theirProgram.c_str(), 1, 1), 0);
    struct Case {
        const char* what;
        uid_t user;
        std::string path;
        bool running;
    };
    const Case cases[] = {
        {"another user's link named cdagent to a setuid program", 1, theirs + "/cdagent", false},
        {"another user's program named cdagent", 1, theirProgram, false},
        {"root running a program named cdagent that another user may change", 0, theirProgram, false},
        {"root running the broker", 0, program, true},
        {"the owner running the broker", 65534, program, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TestProcess process;
        ASSERT_TRUE(runAs(process, c.user, c.path));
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
        testsupport::TestProcess broker;
        ASSERT_TRUE(runBroker(broker));
        EXPECT_EQ(stop(), c.rc) << out() << log();
        if (c.rc == 0) {
            EXPECT_NE(argLog().find("cdagent start\ncdagent stop"), std::string::npos) << argLog();
        } else {
            EXPECT_EQ(argLog().find("cdagent"), std::string::npos) << argLog();
            EXPECT_NE(log().find(c.reason), std::string::npos) << log();
        }
    }
}

TEST_F(BrokerTest, StartRunsTheScriptWhereThePlatformKeepsIt) {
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

TEST_F(BrokerTest, LocaleAndTimeZoneComeFromTheCallerOnly) {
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
    setServerRunning(true);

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
    for (const char* ran : {"su env: ", "ps env: ", "cdagent env: "}) {
        SCOPED_TRACE(ran);
        for (const char* entry : {"LANG=C.UTF-8\n", "LC_TIME=POSIX\n", "TZ=UTC0\n"})
            EXPECT_NE(started.find(ran + std::string(entry)), std::string::npos) << entry << started;
    }
    EXPECT_EQ(started.find("owner-planted"), std::string::npos) << started;
}

}  // namespace
