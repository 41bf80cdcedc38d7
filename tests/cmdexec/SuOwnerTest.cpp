// Whom the actions run a Siebel program as through su: the program's owner,
// but never root because of a file the Siebel owner (uid 65534 here)
// controls. The fixture's su does not switch user: the environment script's
// mark shows that root sourced it.
#include "ActionFixture.h"

#include <pwd.h>
#include <sys/stat.h>

#include "process/PathWalk.h"

using namespace cmdexec_test;

namespace {

// The server's and the gateway's processes, their owners' (hostbin/ps); root's
// server, for an owner command naming root.
const char* const SERVER_LINE =
    "@bin/start_server 30000 1 0 10:00 ? 00:00:01 siebsvc -s siebsrvr -a -g gw1 -e SBA_81 -s SRV1\n";
// The first field is a literal 0 where SERVER_LINE has @bin/start_server, so this process stays
// root's even after giveInstallationTo(65534) has changed who owns bin/start_server.
const char* const ROOTS_SERVER_LINE = "0 30000 1 0 10:00 ? 00:00:01 siebsvc -s siebsrvr -a -g gw1 -e SBA_81 -s SRV1\n";
const char* const GATEWAY_LINE = "@bin/start_ns 5 1 0 10:00 ? 00:00:01 siebsvc -s gtwyns -a\n";

// One row of the refusal test. The action is a stored function because it may run only after the
// row's ownership, environment and process list are in place.
struct Case {
    const char* what;
    std::function<int()> action;
    const char* processes;    // the process list before the action
    // The path is relative to the installation root; null leaves every file with the Siebel owner,
    // and then only ownerCommand can bring root into play.
    const char* rootProgram;  // the one file of the installation root owns, if any
    const char* ownerCommand; // SIEBELMgr_* (the operator's owner command), if set
    bool leftovers;           // a crashed server's shared-memory file
    int rc;
    const char* message;
};

// The tests give files away with lchown, which takes root's privilege. An ASSERT inside
// giveInstallationTo ends only that helper, not the test that called it.
class SuOwnerTest : public ActionFixture {
protected:
    // getpwuid returns storage that a later call may overwrite, so the name is copied into a
    // string at once. The host needs an account with uid 65534.
    std::string ownerName() { return getpwuid(65534)->pw_name; }

    // The operator's owner command (SIEBELMgr_GwSvcOwner), or none.
    void useOwnerCommand(const char* command) {
        // Null removes the variable instead of setting it to an empty text, so a command from an
        // earlier row cannot stay in force.
        if (command)
            setenv("SIEBELMgr_GwSvcOwner", command, 1);
        else
            unsetenv("SIEBELMgr_GwSvcOwner");
    }

    // An executable of the test's that leaves path behind when it runs.
    std::string markingProgram(const std::string& name, const std::string& path) {
        std::string program = dir + "/" + name;
        // The script appends the uid it runs under, so the file at path tells both that the
        // program ran and as whom. A directory within name must already exist, because writeFile
        // creates none.
        writeFile(program, "#!/bin/sh\nid -u >>" + ShellText::quote(path) + "\n");
        // A file made by writeFile has no execute permission, so it is added here.
        chmod(program.c_str(), 0755);
        return program;
    }

    // The users su was asked for, one "su user=..." line each.
    std::vector<std::string> suLines() {
        std::vector<std::string> lines;
        std::istringstream in(argLog());
        // The 8 is the length of "su user=". A shorter line simply compares unequal, and the
        // records of other programs in the same log are passed over.
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 8, "su user=") == 0) lines.push_back(line);
        return lines;
    }
};

// In most rows one program belongs to root while the directory around it belongs to uid 65534, who
// could therefore replace it. Going by the program's owner alone would pick root; each row expects
// a refusal, with its return code, message and logged reason.
TEST_F(SuOwnerTest, RootNeverRunsWhatTheSiebelOwnerControls) {
    const Case cases[] = {
        {"Comp Shutdown", [] { return cmdexec::ShutdownComp("WfProcMgr", "a"); }, SERVER_LINE, "bin/srvrmgr", nullptr,
         false, 2, "The srvrmgr command failed with return code 1. The failing command is this: list comp"},
        {"Srvrmgr", [] { return cmdexec::Srvrmgr("-c \"list comps\""); }, SERVER_LINE, "bin/srvrmgr", nullptr, false,
         2, "The srvrmgr command failed with return code 1."},
        {"Comp Shutdown, owner command naming root",
         [] { return cmdexec::ShutdownComp("WfProcMgr", "a"); }, ROOTS_SERVER_LINE, nullptr, "echo root", false, 2,
         "The srvrmgr command failed with return code 1. The failing command is this: list comp"},
        {"Server Start", [] { return cmdexec::StartServer("a"); }, "", "bin/start_server", nullptr, false, 3,
         "The Siebel Server did not start."},
        {"Server Start after a crash", [] { return cmdexec::StartServer("a"); }, "", "bin/start_server", nullptr,
         true, 3, "The Siebel Server did not start."},
        {"Server Start, owner command naming root", [] { return cmdexec::StartServer("a"); }, "", nullptr,
         "echo root", false, 3, "The Siebel Server did not start."},
        {"Server Stop", [] { return cmdexec::StopServer("a"); }, SERVER_LINE, "bin/stop_server", nullptr, false, 2,
         "The Siebel Server was not stopped."},
        {"Gateway Start", [] { return cmdexec::StartGateway("a"); }, "", "bin/start_ns", nullptr, false, 2,
         "The Siebel Gateway service did not start."},
        {"Gateway Stop", [] { return cmdexec::StopGateway("a"); }, GATEWAY_LINE, "bin/stop_ns", nullptr, false, 2,
         "The Siebel Gateway service was not stopped."},
    };
    // Called once, before the loop, because each call appends another line to siebenv.sh. The mark
    // is not removed between rows, as no row may create it.
    std::string mark = markRootSourcing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This also takes back the program that the previous row gave to root, so it must come
        // before the lchown below.
        giveInstallationTo(65534);
        if (c.rootProgram) {
            ASSERT_EQ(lchown((root + "/" + c.rootProgram).c_str(), 0, 0), 0);
        }
        std::string shm = root + "/admin/siebel.SRV1.shm";
        // Written after the ownership change, so the file keeps the test process as its owner. The
        // row then checks that reset_server is not run to clear up after the crash.
        if (c.leftovers) {
            std::filesystem::create_directories(root + "/admin");
            writeFile(shm, "x");
        }
        // The rows cover both gateway and server actions, so both variables get the same command.
        // Without the unset, "echo root" would carry over into the rows that have no owner
        // command.
        for (const char* variable : {"SIEBELMgr_GwSvcOwner", "SIEBELMgr_SrvrSvcOwner"}) {
            if (c.ownerCommand)
                setenv(variable, c.ownerCommand, 1);
            else
                unsetenv(variable);
        }
        // Written directly, since setServerRunning knows only the server line of the
        // installation's owner and some rows need root's server or the gateway.
        writeFile(dir + "/ps.txt", c.processes);
        // The log of program calls is appended to, so it is removed to let the searches below see
        // this row alone.
        unlink((dir + "/args.log").c_str());

        EXPECT_EQ(act(c.action), c.rc) << out() << log();
        EXPECT_NE(out().find(c.message), std::string::npos) << out();
        EXPECT_FALSE(exists(mark));
        std::string args = argLog();
        EXPECT_EQ(args.find("su user=root"), std::string::npos) << args;
        EXPECT_EQ(args.find("reset_server args"), std::string::npos) << args;
        // The log says why.
        EXPECT_NE(log().find(" is not run as root: "), std::string::npos) << log();
        // The reason names the owner who makes the path unfit for root, not the owner of the
        // program itself.
        EXPECT_NE(log().find(" is owned by " + PathWalk::userShown(65534) + "."), std::string::npos) << log();
        expectCleanLog(c.rc);
        // Does nothing in rows that made no such file; otherwise the next row would start with a
        // crashed server's leftovers.
        std::filesystem::remove(shm);
    }
    // The environment belongs to the whole test process, and the list in SiebelFixture's TearDown
    // does not hold these two variables.
    unsetenv("SIEBELMgr_GwSvcOwner");
    unsetenv("SIEBELMgr_SrvrSvcOwner");
}

// Runs the built program as a process of its own, with standard error joined to the captured
// output. Here bin/srvrmgr is root's but bin is uid 65534's, so the message must name the
// directory as the reason.
TEST_F(SuOwnerTest, ARefusalIsExplainedOnStandardError) {
    giveInstallationTo(65534);
    ASSERT_EQ(lchown((root + "/bin/srvrmgr").c_str(), 0, 0), 0);
    RunResult r = run({"Comp", "Shutdown", "WfProcMgr"});
    EXPECT_EQ(r.rc, 2) << r.out;
    EXPECT_NE(r.out.find("ERROR: " + root + "/bin/srvrmgr is not run as root: " + root +
                         "/bin is owned by " + PathWalk::userShown(65534) + "."),
              std::string::npos)
        << r.out;
    // No su record of any user: the refusal comes before su is started, not as a fallback to
    // another account.
    EXPECT_EQ(argLog().find("su user="), std::string::npos) << argLog();
}

TEST_F(SuOwnerTest, RootsOwnInstallationRunsAsRootAndTheOwnersAsTheOwner) {
    // Root's installation (the fixture as copied: nobody else may write to
    // it), with and without the operator's owner command; then the Siebel
    // owner's own, run as that owner.
    std::string mark = markRootSourcing();
    struct Owned {
        const char* what;
        uid_t installation;
        const char* ownerCommand;
        const char* user;  // as su is asked for it; empty: the test's own user
    } cases[] = {
        {"root's", 0, nullptr, ""},
        {"root's, owner command naming root", 0, "echo root", "root"},
        {"the Siebel owner's", 65534, nullptr, nullptr},
    };
    for (const Owned& c : cases) {
        SCOPED_TRACE(c.what);
        giveInstallationTo(c.installation);
        useOwnerCommand(c.ownerCommand);
        // Three cases: null means the name of uid 65534, an empty text the name of the test's
        // effective user, and other text is taken as it stands. For the second row that gives
        // "root", as the owner command prints it.
        std::string user = c.user == nullptr ? ownerName() : *c.user ? c.user : getpwuid(geteuid())->pw_name;
        // Every row expects the mark, so one left by the previous row would hide a script that was
        // not sourced.
        unlink(mark.c_str());
        unlink((dir + "/args.log").c_str());
        std::filesystem::remove_all(root + "/state");  // SCBroker online again
        setServerRunning(true);

        // The component goes first, while the process list still shows a running server; the stop
        // comes after it.
        EXPECT_EQ(act([] { return cmdexec::ShutdownComp("SCBroker", "a"); }), 0) << out() << log();
        EXPECT_EQ(act([] { return cmdexec::StopServer("a"); }), 0) << out() << log();
        std::string args = argLog();
        // The su record and the program's record are matched as adjacent lines, which ties this
        // user to this very program and not to some other su call in the log.
        EXPECT_NE(args.find("su user=" + user + " login=yes command=yes\nsrvrmgr password=stdin/match"),
                  std::string::npos)
            << args;
        EXPECT_NE(args.find("su user=" + user + " login=yes command=yes\nstop_server args:"), std::string::npos)
            << args;
        // The fixture's su never switches: the script ran, as root.
        EXPECT_TRUE(exists(mark));
    }
    unsetenv("SIEBELMgr_GwSvcOwner");
}

TEST_F(SuOwnerTest, TheOwnersScriptNeverChoosesWhomSuRunsAsNorWhat) {
    // The Siebel owner adds to siebenv.sh what cmdexec keeps its own state
    // in: whom su runs as, the prefix it runs, the program it runs.
    std::string ran = dir + "/owner-script-ran";
    std::string ownersScript = markingProgram("owners-script", ran);
    std::filesystem::create_directories(dir + "/other");
    std::string othersProfile = markingProgram("other/.profile", ran);
    // The file is given to uid 1 after it is written. If the script's XSG_SRVRMGR or
    // XSG_SSTART_SCRIPT were followed, su would be asked for that account, and the comparison of
    // su lines would show it.
    ASSERT_EQ(lchown(othersProfile.c_str(), 1, 1), 0);  // another account's file
    std::string another = getpwuid(1)->pw_name;
    struct Case {
        const char* what;
        std::function<int()> action;
        bool serverRunning;
        std::string script;
    } cases[] = {
        {"Task Pause, su option and prefix", [] { return cmdexec::PauseTask("12345", "a"); }, true,
         "SIEBEL_OWNER=-l\nUNIX_SOURCING=" + ownersScript + "&&\nexport SIEBEL_OWNER UNIX_SOURCING\n"},
        {"Server Start, su option and prefix", [] { return cmdexec::StartServer("a"); }, false,
         "SIEBEL_OWNER=-l\nUNIX_SOURCING=" + ownersScript + "&&\nexport SIEBEL_OWNER UNIX_SOURCING\n"},
        {"Task Pause, another account", [] { return cmdexec::PauseTask("12345", "a"); }, true,
         "SIEBEL_OWNER=" + another + "\nexport SIEBEL_OWNER\n"},
        {"Task Pause, another program", [] { return cmdexec::PauseTask("12345", "a"); }, true,
         "XSG_SRVRMGR=" + othersProfile + "\n"},
        {"Srvrmgr, another program's owner", [] { return cmdexec::Srvrmgr("-c \"list comps\""); }, true,
         "XSG_SRVRMGR=" + othersProfile + "\n"},
        {"Server Start, another program", [] { return cmdexec::StartServer("a"); }, false,
         "XSG_SSTART_SCRIPT=" + othersProfile + "\n"},
    };
    // Read before the loop, so each row's script is the fixture's text plus its own lines and
    // nothing from earlier rows.
    std::string fixtureScript = readFile(root + "/siebenv.sh");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(root + "/siebenv.sh", fixtureScript + c.script);
        giveInstallationTo(65534);
        setServerRunning(c.serverRunning);
        unlink((dir + "/args.log").c_str());

        // The return code is left unchecked: what counts is whom su was asked for and whether the
        // planted program ran.
        act(c.action);
        std::vector<std::string> su = suLines();
        // Without this check the loop below would pass when su was not called at all.
        EXPECT_FALSE(su.empty()) << out() << log();
        for (const std::string& line : su) EXPECT_EQ(line, "su user=" + ownerName() + " login=yes command=yes");
        EXPECT_FALSE(exists(ran)) << readFile(ran);
        // Takes the text before the first '=', so a script starting "SIEBEL_OWNER=-l" gives
        // SIEBEL_OWNER. Where a row sets two variables, only the first one's log message is
        // checked.
        std::string name = c.script.substr(0, c.script.find('='));
        EXPECT_NE(log().find(name + " of " + root + "/siebenv.sh is not applied"), std::string::npos) << log();
        unlink(ran.c_str());
    }
}

TEST_F(SuOwnerTest, WithTheSystemsSuTheScriptsOptionNeverRunsRoot) {
    // su -l read as su's option runs root's login shell: the system's su
    // shows it, the fixture's cannot.
    if (access("/bin/su", X_OK) != 0) GTEST_SKIP() << "no /bin/su";
    std::string systemSu = dir + "/system-su";
    std::filesystem::create_directories(systemSu);
    ASSERT_EQ(symlink("/bin/su", (systemSu + "/su").c_str()), 0);
    setenv("PATH", (systemSu + ":" + root + "/hostbin:" + savedPath).c_str(), 1);
    std::string uids = dir + "/uids";
    std::string ownersScript = markingProgram("owners-script", uids);
    std::ofstream(root + "/siebenv.sh", std::ios::app)
        << "SIEBEL_OWNER=-l\nUNIX_SOURCING=" << ownersScript << "&&\nexport SIEBEL_OWNER UNIX_SOURCING\n";
    giveInstallationTo(65534);

    act([] { return cmdexec::PauseTask("12345", "a"); });
    EXPECT_FALSE(exists(uids)) << "the owner's script ran as uid " << readFile(uids);
}

TEST_F(SuOwnerTest, AnOwnerNameSuCouldMisreadRunsNothing) {
    // Looks upward from an arbitrary start for a uid without an account, since the host might have
    // one at the first number.
    uid_t nameless = 54321;
    while (getpwuid(nameless) != nullptr) nameless++;
    struct Case {
        const char* what;
        const char* ownerCommand;  // the operator's, else the files' owner decides
        uid_t installation;
        // A string and not a literal, because the row for the nameless uid builds its text from
        // the number found above.
        std::string reason;
    } cases[] = {
        {"a name su reads as its option", "echo -l", 65534, "is not run as -l: a user name cannot begin with -."},
        {"a name the host does not know", "echo no_such_user_4711", 65534,
         "is not run as no_such_user_4711: no user of that name is known."},
        {"files of a uid without a name", nullptr, nameless,
         "is not run as " + std::to_string(nameless) + ": no user of that name is known."},
        {"an empty name", "true", 65534, "is not run as : no user name was found."},
    };
    // The "true" row succeeds but prints nothing, so the name is empty and the expected message
    // reads "run as :" with nothing in between.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        giveInstallationTo(c.installation);
        useOwnerCommand(c.ownerCommand);
        unlink((dir + "/args.log").c_str());

        EXPECT_EQ(act([] { return cmdexec::ShutdownComp("SCBroker", "a"); }), 2) << out() << log();
        EXPECT_EQ(act([] { return cmdexec::StopServer("a"); }), 2) << out() << log();
        EXPECT_NE(out().find("The Siebel Server was not stopped."), std::string::npos) << out();
        // Covers both actions, since the log was removed before the first: neither got as far as
        // starting su.
        EXPECT_TRUE(suLines().empty()) << argLog();
        EXPECT_NE(log().find("ERROR: " + root + "/bin/stop_server " + c.reason), std::string::npos) << log();
        expectCleanLog(2);
    }
    unsetenv("SIEBELMgr_GwSvcOwner");
}

}  // namespace
