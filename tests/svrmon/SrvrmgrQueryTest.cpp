// The srvrmgr commands of svrmon run against the installation fixture: the
// listing queries by version, quoting of every value for both shell levels,
// commands that would be cut, password masking in traces, one run into an
// output file, and the polling thread's files (how the child starts:
// tests/process/SubprocessTest.cpp).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/baseservices/zvw.h"
#include "process/PathWalk.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/SrvrmgrQuery.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/SystemCalls.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/support/Acl.h"
#include "tests/svrmon/SvrmonTestSupport.h"

namespace {

using svrmontest::contains;
using svrmontest::FixtureCopy;
using svrmontest::readFile;
namespace fs = std::filesystem;

// Gives each test its own copy of the installation and a complete configuration that points at it.
// The numeric version, the return code and the shutdown flag are globals of svrmon, so SetUp puts
// them back to known values before each test.
class SrvrmgrQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_.installRoot = fixture_.root().string();
        config_.serverName = "SRV1";
        config_.enterprise = "SBA_81";
        config_.gateway = "gw";
        config_.adminId = "SADMIN";
        config_.password = "secret";
        config_.version = "8.1";
        config_.instanceName = "inst1";
        config_.productHome = fixture_.home().string();
        // The fixture's own su takes the place of the system's, so a command can be run and its
        // arguments logged without changing to another user.
        config_.suProgram = fixture_.su().string();
        // config_ is filled by hand and not by xsgReadConfiguration, which would set these globals
        // from the version. They must agree with "8.1" above.
        siebelNumVer = 8;
        siebelNumRel = 1;
        return_code = 0;
        shutdownClient = false;
    }
    void TearDown() override {
        // The trace setting and the password outlive the test object. Without this the next test
        // would trace into a file of this test and mask this test's password.
        UTL1_UnsetEnv("ZVW_TLG1");
        TLG1_Reconfigure();
        xsgSetPassword("");
    }

    // Builds the queries of config_ and runs one of them once.
    int runOnce(t_smgrQuery* queries, int kind, bool* fatal) {
        // The password is made known before the commands are built, so that what is traced while
        // building can already be masked.
        xsgSetPassword(config_.password.c_str());
        xsgBuildQueries(config_, queries);
        // queries must have room for XSG_QUERY_COUNT elements, as kind is used as an index into
        // it. The run goes to the first of the two output files of that query.
        return xsgRunQueryOnce(&queries[kind], queries[kind].outFile1, fatal);
    }

    FixtureCopy fixture_;
    SvrmonConfig config_;
};

TEST_F(SrvrmgrQueryTest, QueriesByVersion) {
    // The expected column lists differ by version but keep six columns at the end of the task
    // query. Version 6.3 fills the places with TK_PID; 7.5 repeats TK_PARENT_TASKNUM where 7.7 and
    // 8.1 have TK_PING_TIME.
    struct {
        int ver, rel;
        const char* comps;
        const char* tasks;
    } cases[] = {
        {6, 3, "CC_NAME,CT_ALIAS,CC_RUNMODE", "TK_DISP_RUNSTATE,TK_PID,TK_PID,TK_PID,TK_PID,TK_STATUS"},
        {7, 5, "CC_NAME,CG_ALIAS,CC_RUNMODE",
         "TK_DISP_RUNSTATE,TK_LABEL,TK_PARENT_TASKNUM,TK_PARENT_TASKNUM,TK_PARENT_TASKNUM,TK_STATUS"},
        {7, 7, "CC_NAME,CG_ALIAS,CC_RUNMODE",
         "TK_DISP_RUNSTATE,TK_LABEL,TK_PARENT_TASKNUM,TK_PING_TIME,TK_PARENT_TASKNUM,TK_STATUS"},
        {8, 1, "CC_NAME,CG_ALIAS,CC_RUNMODE",
         "TK_DISP_RUNSTATE,TK_LABEL,TK_PARENT_TASKNUM,TK_PING_TIME,TK_PARENT_TASKNUM,TK_STATUS"},
    };
    for (const auto& c : cases) {
        // Shows the version as one number when a check fails, for example 77 for 7.7.
        SCOPED_TRACE(c.ver * 10 + c.rel);
        std::string comps = xsgQueryText(XSG_QUERY_COMPS, "SRV1", c.ver, c.rel);
        // rfind with position 0 looks at the start of the string only, so this checks a prefix
        // without searching the rest.
        EXPECT_EQ(comps.rfind("list comps for server SRV1 show SV_NAME,CC_ALIAS,", 0), 0u) << comps;
        EXPECT_TRUE(contains(comps, c.comps)) << comps;
        std::string tasks = xsgQueryText(XSG_QUERY_TASKS, "SRV1", c.ver, c.rel);
        EXPECT_EQ(tasks.rfind("list tasks for server SRV1 show SV_NAME,CC_ALIAS,CG_ALIAS,TK_TASKID,TK_PID,", 0), 0u);
        EXPECT_TRUE(contains(tasks, c.tasks)) << tasks;
    }
    EXPECT_EQ(xsgQueryText(XSG_QUERY_SERVERS, "SRV1", 8, 1),
              "list servers show SBLSRVR_NAME,HOST_NAME,INSTALL_DIR,SBLSRVR_STATE,START_TIME,END_TIME,SBLSRVR_STATUS,"
              "SBLSRVR_NAME");
}

TEST_F(SrvrmgrQueryTest, EveryValueReachesSrvrmgrAsOneWordAndRunsNothing) {
    // An install root, enterprise, gateway, user and password that would
    // break or extend an unquoted command line.
    // (Short ones: the whole command must stay within 384 characters.)
    fs::path oddRoot = fixture_.dir() / "a b;>R";
    // The odd name is a link to the real fixture, so the path works when it is quoted properly. A
    // link above srvrmgr is accepted here; a link at srvrmgr itself is refused in a later test.
    fs::create_directory_symlink(fixture_.root(), oddRoot);
    config_.installRoot = oddRoot.string();
    config_.enterprise = "SBA 81";
    config_.gateway = "g;>G";
    config_.adminId = "it's$(>A)";
    // Holds both kinds of quote, a command substitution, a variable and a semicolon, so quoting
    // for just one of the two shell levels would not be enough.
    config_.password = "p\"w'`>P`$H;x";
    // Tells the fixture's srvrmgr which password to expect; its log then says whether the one
    // received on standard input matched.
    fixture_.set("FIXTURE_PASSWORD", config_.password);

    t_smgrQuery queries[XSG_QUERY_COUNT];
    // Starts as true so that the check below proves that the run itself set it to false.
    bool fatal = true;
    EXPECT_EQ(runOnce(queries, XSG_QUERY_SERVERS, &fatal), 0) << readFile(queries[2].outFile1);
    EXPECT_FALSE(fatal);
    auto calls = fixture_.srvrmgrCalls();
    ASSERT_EQ(calls.size(), 1u) << readFile(fixture_.argLog());
    // The log puts each argument in brackets, so [SBA 81] shows that the blank did not split the
    // value into two words.
    EXPECT_TRUE(contains(calls[0], "password=stdin/match siebenv=sh args: [/q] [/e] [SBA 81] [/g] "
                                   "[g;>G] [/u] [it's$(>A)] [/s] [SRV1] [/c] "
                                   "[list servers show SBLSRVR_NAME,"))
        << calls[0];
    // A redirection creates its file in the directory where the shell stands. The fixture
    // directory, the bin directory and the test's own directory are searched for that reason.
    for (const fs::path& dir : {fixture_.dir(), fixture_.root() / "bin", fs::current_path()})
        for (const char* file : {"R", "G", "A", "P"}) EXPECT_FALSE(fs::exists(dir / file)) << dir / file;
    EXPECT_TRUE(contains(readFile(queries[2].outFile1), "1 row returned."));
}

TEST_F(SrvrmgrQueryTest, ACommandThatWouldBeCutIsNotRun) {
    // The command names the install root twice, once for the environment script and once for
    // srvrmgr. A directory name of 200 characters therefore gives more than 400, above the limit
    // of 384.
    fs::path longRoot = fixture_.dir() / std::string(200, 'r');
    fs::create_directory_symlink(fixture_.root(), longRoot);
    config_.installRoot = longRoot.string();
    t_smgrQuery queries[XSG_QUERY_COUNT];
    bool fatal = true;
    // A refused command gives -1 but is not fatal, unlike an output file that cannot be opened.
    EXPECT_EQ(runOnce(queries, XSG_QUERY_COMPS, &fatal), -1);
    EXPECT_FALSE(fatal);
    EXPECT_TRUE(queries[0].command.empty());
    EXPECT_TRUE(fixture_.srvrmgrCalls().empty());
    // Without a run there is no listing, so a reader of the latest output gets a null pointer and
    // not the name of an empty file.
    EXPECT_EQ(svrmontest::latestOf(queries[0]), nullptr);

    // A file name that would be cut: nothing is run either.
    config_.installRoot = fixture_.root().string();
    // The instance name is part of the output file names. The install root is usable again here,
    // so the length of the file name alone empties the command.
    config_.instanceName = std::string(400, 'i');
    xsgBuildQueries(config_, queries);
    EXPECT_TRUE(queries[1].command.empty());
    // The name is left empty and not shortened, since a cut name could be the name of another
    // file.
    EXPECT_STREQ(queries[1].outFile1, "");
}

TEST_F(SrvrmgrQueryTest, AnOwnerWithoutACommandSetsCode1011) {
    // The path does not exist, so there is no srvrmgr whose owner could be looked up.
    config_.installRoot = (fixture_.dir() / "nowhere").string();
    t_smgrQuery queries[XSG_QUERY_COUNT];
    xsgBuildQueries(config_, queries);
    EXPECT_EQ(return_code, 1011);
    EXPECT_TRUE(queries[0].command.empty());
    // 1002 stands for a code set by an earlier check. Building sets 1011 only where no code is set
    // yet, whereas in xsgCheckConfiguration the later of two failures wins.
    return_code = 1002;
    xsgBuildQueries(config_, queries);
    EXPECT_EQ(return_code, 1002) << "an earlier code stays";
}

// The Siebel owner (uid 65534) must not get its environment script sourced
// as root: not through a link at srvrmgr (to a program of root's), nor
// through a file of root's in an installation the owner controls. Code 1011
// and nothing is run; the owner's own installation runs as the owner.
TEST_F(SrvrmgrQueryTest, TheSiebelOwnerCannotMakeSrvrmgrRunAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the installation to another user";
    const uid_t owner = 65534;
    struct passwd* entry = getpwuid(owner);
    // The name is copied at once because getpwuid returns static storage that a later call may
    // overwrite. It stays empty on a system without an entry for this uid.
    std::string ownerName = entry == nullptr ? "" : entry->pw_name;
    // Kept in a variable because the table below holds only a pointer to its text, which must stay
    // valid through the loop.
    const std::string ownerOfEnv = "siebenv.sh is owned by " + PathWalk::userShown(owner) + "; it is not run";
    struct Case {
        const char* name;
        std::function<void(const FixtureCopy&)> arrange;
        const char* reason;  // in the trace; null: runs as the owner
    } cases[] = {
        {"srvrmgr a link of the owner's to a root program",
         [&](const FixtureCopy& f) {
             // The tree is given away first and srvrmgr replaced afterwards. The new link is
             // created by root, so it needs the lchown of its own below.
             f.giveTo(owner);
             fs::path srvrmgr = f.root() / "bin" / "srvrmgr";
             fs::remove(srvrmgr);
             fs::create_symlink("/bin/true", srvrmgr);
             lchown(srvrmgr.c_str(), owner, owner);
         },
         "srvrmgr is a link; srvrmgr is not run through a link"},
        {"srvrmgr of root's in the owner's installation",
         [&](const FixtureCopy& f) {
             f.giveTo(owner);
             // Takes back srvrmgr alone: the program is root's, but the directories around it
             // still belong to the other user, who could exchange it.
             lchown((f.root() / "bin" / "srvrmgr").c_str(), 0, 0);
         },
         "srvrmgr would run as root, but "},
        {"the owner's environment script in root's installation",
         [&](const FixtureCopy& f) { lchown((f.root() / "siebenv.sh").c_str(), owner, owner); },
         ownerOfEnv.c_str()},
        {"root's installation with a bin directory anyone can write",
         [&](const FixtureCopy& f) { chmod((f.root() / "bin").c_str(), 0777); },
         "bin is writable by its group or others ("},
        {"root's installation with a bin directory the group root can write",
         [&](const FixtureCopy& f) { chmod((f.root() / "bin").c_str(), 0775); },
         "bin is writable by its group or others (its group is "},
        {"root's installation whose bin directory an ACL lets the owner write",
         [&](const FixtureCopy& f) {
             // Where the ACL cannot be set, group write permission takes its place. It leads to
             // the same start of the message, so the case still has something to check.
             if (!testsupport::grantByAcl((f.root() / "bin").string(), owner)) chmod((f.root() / "bin").c_str(), 0775);
         },
         "bin is writable by its group or others ("},
        {"the owner's own installation", [&](const FixtureCopy& f) { f.giveTo(owner); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, because the arrangements change owners and modes across the
        // tree and would otherwise carry over into the next case.
        FixtureCopy fixture;
        config_.installRoot = fixture.root().string();
        config_.productHome = fixture.home().string();
        config_.suProgram = fixture.su().string();
        // This file comes into being if the environment script runs as root, so its absence at the
        // end of the case is the proof that matters.
        fs::path mark = fixture.markRunsAsRoot();
        c.arrange(fixture);
        std::string trace = (fixture.dir() / "trace.log").string();
        UTL1_PutEnv(("ZVW_TLG1=ALL >" + trace).c_str());
        // The changed environment variable takes effect only when the trace is configured again.
        TLG1_Reconfigure();
        // An earlier code is kept while building, so without this reset the 1011 of one case would
        // still stand in the next and could hide a failure.
        return_code = 0;

        t_smgrQuery queries[XSG_QUERY_COUNT];
        xsgBuildQueries(config_, queries);
        if (c.reason == nullptr) {
            // (Not run: the fixture's su would run it as the caller.)
            if (ownerName.empty()) continue;
            EXPECT_EQ(return_code, 0);
            // The command must go through su to the owner's name, so the owner's script is sourced
            // with the owner's rights.
            EXPECT_TRUE(contains(queries[0].command, "su - " + ownerName + " -c ")) << queries[0].command;
            continue;
        }
        EXPECT_EQ(return_code, 1011);
        for (const t_smgrQuery& query : queries) EXPECT_EQ(query.command, "");
        bool fatal = true;
        // Trying to run the refused queries must do nothing as well: an empty command gives -1 and
        // leaves the run not fatal.
        for (t_smgrQuery& query : queries) EXPECT_EQ(xsgRunQueryOnce(&query, query.outFile1, &fatal), -1);
        EXPECT_FALSE(fatal);
        // The trace is read through its file, so buffered lines have to be written out first.
        TLG1_Flush();
        EXPECT_TRUE(contains(readFile(trace), c.reason)) << readFile(trace);
        // Not even su was started. This is stronger than the return value, which would be -1 for a
        // failed start too.
        EXPECT_FALSE(contains(readFile(fixture.argLog()), "su user=")) << readFile(fixture.argLog());
        EXPECT_FALSE(fs::exists(mark)) << "the owner's script ran as root";
    }
}

// A link another user put at a listing's place (the output directory open
// to everyone) is not followed: root's file it names stays as it was, and a
// listing of svrmon's own takes the link's place. A directory of theirs
// there cannot be replaced: the run ends as for any output file that cannot
// be made.
TEST_F(SrvrmgrQueryTest, AListingIsNeverWrittenThroughAnotherUsersLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own links of another user";
    // Without the sticky bit, with which the kernel itself may refuse the link.
    fs::permissions(fixture_.home() / "wxlagt6", fs::perms::all);
    // Stands for a file that only root may read and write. Its text is compared after the run to
    // show that nothing was written through the link.
    fs::path rootFile = fixture_.dir() / "root-only";
    svrmontest::writeText(rootFile, "root's own\n");
    fs::permissions(rootFile, fs::perms::owner_read | fs::perms::owner_write);

    xsgSetPassword(config_.password.c_str());
    t_smgrQuery queries[XSG_QUERY_COUNT];
    // The queries are built before the link is made, because only then are the names of the output
    // files known.
    xsgBuildQueries(config_, queries);
    t_smgrQuery* query = &queries[XSG_QUERY_COMPS];
    fs::create_symlink(rootFile, query->outFile1);
    ASSERT_EQ(lchown(query->outFile1, 65534, 65534), 0);

    // Their link is replaced by a listing of svrmon's own.
    bool fatal = false;
    EXPECT_EQ(xsgRunQueryOnce(query, query->outFile1, &fatal), 0);
    EXPECT_FALSE(fatal);
    EXPECT_EQ(readFile(rootFile), "root's own\n");
    struct stat listing;
    // lstat looks at the name itself and does not follow a link. A link still in place would fail
    // the check for a regular file, even if it led to one.
    ASSERT_EQ(lstat(query->outFile1, &listing), 0);
    EXPECT_TRUE(S_ISREG(listing.st_mode));
    EXPECT_EQ(listing.st_uid, 0u);
    EXPECT_TRUE(contains(readFile(query->outFile1), "row"));

    // What cannot be replaced, a directory of theirs, is refused.
    fs::remove(query->outFile2);
    ASSERT_EQ(mkdir(query->outFile2, 0755), 0);
    ASSERT_EQ(chown(query->outFile2, 65534, 65534), 0);
    testing::internal::CaptureStdout();
    // Failing to make the output file is fatal, as with a missing output directory, and the
    // message goes to standard output, which is captured for that reason.
    EXPECT_EQ(xsgRunQueryOnce(query, query->outFile2, &fatal), -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "Unable to open file"));
    EXPECT_TRUE(fatal);
    // The failed run to the second file must not displace the first, which still holds a complete
    // listing.
    EXPECT_EQ(svrmontest::latestOf(*query), query->outFile1);
}

TEST_F(SrvrmgrQueryTest, TheCShellSourcesItsOwnScript) {
    // The third argument says whether the owner's shell is a C shell. It decides between ".
    // siebenv.sh" and "source siebenv.csh", since neither shell can read the other's script.
    std::string sh = xsgSrvrmgrCommand(config_, "siebel", false, "list servers", false);
    std::string csh = xsgSrvrmgrCommand(config_, "siebel", true, "list servers", false);
    EXPECT_TRUE(contains(sh, "-c '. " + config_.installRoot + "/siebenv.sh;" + config_.installRoot + "/bin/srvrmgr /q  /e SBA_81 /g gw /u SADMIN /s SRV1 /c \"list servers\"' 2>&1\n")) << sh;
    EXPECT_TRUE(contains(csh, "-c 'source " + config_.installRoot + "/siebenv.csh;")) << csh;
    // An empty owner name gives an empty command and not a su without a user, which would mean
    // root.
    EXPECT_EQ(xsgSrvrmgrCommand(config_, "", false, "list servers", false), "");
}

// From 6.3 on srvrmgr reads the password itself; before, the shell that
// starts srvrmgr reads it and gives it to /p. No command holds it.
TEST_F(SrvrmgrQueryTest, ThePasswordTravelsOnStandardInputForEveryVersion) {
    // Of these versions only 6.2.1 is expected to have the shell read the password; 5.0 is
    // expected to go the same way as 6.3 and later.
    struct {
        const char* version;
        bool shellReadsIt;
    } cases[] = {{"6.2.1", true}, {"6.3", false}, {"7.7.2", false}, {"8.1.1", false}, {"5.0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        config_.version = c.version;
        t_smgrQuery queries[XSG_QUERY_COUNT];
        xsgSetPassword(config_.password.c_str());
        xsgBuildQueries(config_, queries);
        for (const t_smgrQuery& query : queries) {
            EXPECT_FALSE(contains(query.command, "secret")) << query.command;
            // An empty IFS keeps blanks at the ends of the password and -r keeps its backslashes.
            // exec lets srvrmgr take the place of the shell that read the line.
            EXPECT_EQ(contains(query.command, "IFS= read -r p&&exec "), c.shellReadsIt) << query.command;
            // The command holds only the name of the shell variable, in double quotes so that a
            // password with blanks stays one word.
            EXPECT_EQ(contains(query.command, " /p \"$p\" /s SRV1 /c "), c.shellReadsIt) << query.command;
            // The line feed matters: read fails when input ends without one, and the && would then
            // keep srvrmgr from starting.
            EXPECT_EQ(query.input, "secret\n");
        }
    }
}

TEST_F(SrvrmgrQueryTest, AValueWithAControlCharacterBuildsNoCommand) {
    // Pointers to members let one loop put the same bad text into one field at a time.
    std::string SvrmonConfig::*fields[] = {&SvrmonConfig::password, &SvrmonConfig::enterprise,
                                           &SvrmonConfig::serverName, &SvrmonConfig::adminId,
                                           &SvrmonConfig::gateway, &SvrmonConfig::installRoot};
    // Line feed, carriage return, tab and escape, each inside otherwise harmless text.
    for (const char* bad : {"x\nlist servers", "x\r", "x\ty", "x\x1b[2J"}) {
        for (auto field : fields) {
            // A fresh copy for each combination keeps the other five fields valid, so the one
            // changed field must be the cause of the empty command.
            SvrmonConfig config = config_;
            config.*field = bad;
            EXPECT_EQ(xsgSrvrmgrCommand(config, "siebel", false, "list servers", false), "") << bad;
        }
    }
    // The query text is held to the same rule: its second line would otherwise reach srvrmgr as
    // part of the command.
    EXPECT_EQ(xsgSrvrmgrCommand(config_, "siebel", false, "list servers\nshutdown comp X", false), "");
}

// Why a command is not built names the one reason that holds, and the
// setting: a password enciphered from echo's output ends in a line feed.
TEST_F(SrvrmgrQueryTest, ACommandNotBuiltSaysWhyAndWhichSetting) {
    fs::path longRoot = fixture_.dir() / std::string(200, 'r');
    fs::create_directory_symlink(fixture_.root(), longRoot);
    // A case changes one copy of the configuration and names the start or the whole of the reason
    // expected in the trace.
    struct Case {
        const char* name;
        std::function<void(SvrmonConfig&)> change;
        const char* why;
    } cases[] = {
        {"password with a line feed", [](SvrmonConfig& c) { c.password = "secret\n"; },
         "cannot be built: XSG_SIEBEL_ADMINPASSWORD holds a control character (a value enciphered from echo's output "
         "ends in a line feed); it will not be run."},
        {"password with a line feed before 6.3",
         [](SvrmonConfig& c) {
             // The version decides how the password reaches srvrmgr, but the refusal must name the
             // same setting either way.
             c.password = "secret\n";
             c.version = "6.2";
         },
         "cannot be built: XSG_SIEBEL_ADMINPASSWORD holds a control character"},
        {"gateway with a tab", [](SvrmonConfig& c) { c.gateway = "g\tw"; },
         "cannot be built: XSG_SIEBEL_GATEWAY holds a control character"},
        {"enterprise with a carriage return", [](SvrmonConfig& c) { c.enterprise = "SBA_81\r"; },
         "cannot be built: XSG_SIEBEL_ENTERPRISE holds a control character"},
        {"too long", [&](SvrmonConfig& c) { c.installRoot = longRoot.string(); },
         "cannot be built: it would be longer than 384 characters; it will not be run."},
        {"no owner", [&](SvrmonConfig& c) { c.installRoot = (fixture_.dir() / "nowhere").string(); },
         "cannot be built: no owner of srvrmgr was found; it will not be run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SvrmonConfig config = config_;
        c.change(config);
        // Made anew for each case, so its text holds only the messages of this case.
        TraceCapture capture("ERROR");
        return_code = 0;
        t_smgrQuery queries[XSG_QUERY_COUNT];
        // The changed password, with its line feed where the case adds one, is the one to be
        // masked.
        xsgSetPassword(config.password.c_str());
        xsgBuildQueries(config, queries);
        EXPECT_TRUE(queries[XSG_QUERY_COMPS].command.empty());
        std::string trace = capture.text();
        EXPECT_TRUE(contains(trace, c.why)) << trace;
        // The message is about the password setting but may give only the name of the setting, not
        // its value.
        EXPECT_FALSE(contains(trace, "secret")) << trace;
    }
}

// Masking works in two ways: the known password is hidden wherever it occurs, and the word after
// /p is hidden whatever it is. The second covers a value that differs from the known password,
// such as 'se cr', which becomes seven stars because its quotes count too. With an empty password
// only the second applies, and '' becomes two stars. /pages is not the option /p, and a /p at the
// end has no word to hide.
TEST_F(SrvrmgrQueryTest, MaskingHidesEveryFormOfThePassword) {
    struct {
        const char* password;
        const char* text;
        const char* masked;
    } cases[] = {
        {"secret", "a secret and secret", "a ****** and ******"},
        {"secret", "srvrmgr /p 'se cr' /s SRV1", "srvrmgr /p ******* /s SRV1"},
        {"SADMIN", "/u SADMIN /p SADMIN /s S", "/u ****** /p ****** /s S"},
        {"", "srvrmgr /u SADMIN /p '' /s S", "srvrmgr /u SADMIN /p ** /s S"},
        {"", "/p x", "/p *"},
        {"x", "/pages /p", "/pages /p"},
    };
    for (const auto& c : cases) {
        xsgSetPassword(c.password);
        EXPECT_EQ(xsgMaskPassword(c.text), c.masked) << c.text;
    }
}

TEST_F(SrvrmgrQueryTest, TracesNeverHoldThePassword) {
    // Before 6.3, where the password stands on srvrmgr's command line.
    config_.version = "6.2.1";
    // Equal to the administrator, and one that is quoted on the command line.
    for (const char* password : {"SADMIN", "q'uo\"te"}) {
        SCOPED_TRACE(password);
        std::string trace = (fixture_.dir() / "trace.log").string();
        // Removes the trace of the previous password, so the text read below belongs to this one
        // alone.
        fs::remove(trace);
        UTL1_PutEnv(("ZVW_TLG1=ALL >" + trace).c_str());
        TLG1_Reconfigure();
        config_.password = password;
        t_smgrQuery queries[XSG_QUERY_COUNT];
        bool fatal = false;
        // The status is not checked, since only what was traced matters here.
        runOnce(queries, XSG_QUERY_COMPS, &fatal);
        TLG1_Flush();
        std::string text = readFile(trace);
        EXPECT_TRUE(contains(text, "IFS= read -r p&&exec ")) << text;  // the command is traced
        // This text and the one above must be present. Without them an empty trace would pass the
        // checks for absence that follow.
        EXPECT_TRUE(contains(text, " /s SRV1 /c \"list comps for server SRV1 show ")) << text;
        // For SADMIN this means that the administrator's name after /u is hidden too, since it is
        // the same text.
        EXPECT_FALSE(contains(text, password)) << text;
        // Shell quoting rewrites the single quote of q'uo"te, so the whole password would no
        // longer be found in a quoted copy. The part after that quote would still be there, which
        // is why it is searched for separately.
        EXPECT_FALSE(contains(text, "uo\"te")) << text;
        EXPECT_FALSE(contains(text, "uo'\\''\"te")) << text;
    }
}

TEST_F(SrvrmgrQueryTest, ARunStopsCopyingAtNoConnectionAndGivesTheStatus) {
    // Makes the fixture's srvrmgr report a connection to no server, while the exit status set
    // below makes it fail as well.
    svrmontest::writeText(fixture_.scenario() / "connected", "0\n");
    fixture_.set("FIXTURE_SRVRMGR_RC", "3");
    t_smgrQuery queries[XSG_QUERY_COUNT];
    bool fatal = false;
    int status = runOnce(queries, XSG_QUERY_COMPS, &fatal);
    // Only a status other than 0 is required; the exact value is left open.
    EXPECT_NE(status, 0);
    std::string out = readFile(queries[0].outFile1);
    EXPECT_TRUE(contains(out, "Connected to 0 server(s)"));
    // The last four characters belong to the connection line, so nothing srvrmgr printed after it
    // was copied.
    EXPECT_EQ(out.substr(out.size() - 4), "ise\n") << "the copy ends with the connection line";
    EXPECT_EQ(svrmontest::latestOf(queries[0]), queries[0].outFile1) << "a partial output is still the latest";
}

TEST_F(SrvrmgrQueryTest, SuGetsTheCallersLocaleAndTimeZoneOnly) {
    // As cmdexec's: su starts with root's fixed environment and svrmon's own
    // LANG, LC_* and TZ (the agent's); nothing else of svrmon's reaches it.
    struct Saved {
        // The flag keeps an unset variable apart from one set to an empty string, so that the
        // first is unset again and not left behind as empty.
        const char* name;
        std::string value;
        bool set;
    } saved[] = {{"LANG", "", false}, {"LC_TIME", "", false}, {"TZ", "", false}, {"GCONV_PATH", "", false}};
    // The value is copied because the setenv calls below may invalidate the pointer that getenv
    // returned.
    for (Saved& v : saved)
        if (const char* value = getenv(v.name)) v.value = value, v.set = true;
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_TIME", "POSIX", 1);
    setenv("TZ", "UTC0", 1);
    // glibc loads character conversion modules from the directories named here, so a value that
    // reached su would let code of the caller's choice run with su's rights.
    setenv("GCONV_PATH", "/tmp/planted", 1);
    std::string envLog = (fixture_.dir() / "env.log").string();
    fixture_.set("FIXTURE_ENVLOG", envLog);
    t_smgrQuery queries[XSG_QUERY_COUNT];
    bool fatal = false;
    EXPECT_EQ(runOnce(queries, XSG_QUERY_SERVERS, &fatal), 0);
    // The environment belongs to the whole process, so it is restored directly after the run and
    // before the checks.
    for (Saved& v : saved)
        if (v.set)
            setenv(v.name, v.value.c_str(), 1);
        else
            unsetenv(v.name);

    std::string started = readFile(envLog);
    for (const char* entry : {"su env: LANG=C.UTF-8\n", "su env: LC_TIME=POSIX\n", "su env: TZ=UTC0\n"})
        EXPECT_TRUE(contains(started, entry)) << entry << started;
    // Searches for the value and not the name, so it would be found under another variable as
    // well.
    EXPECT_FALSE(contains(started, "planted")) << started;
}

TEST_F(SrvrmgrQueryTest, AListingThatCannotBeWrittenLeavesThePreviousOneTheLatest) {
    xsgSetPassword(config_.password.c_str());
    t_smgrQuery queries[XSG_QUERY_COUNT];
    xsgBuildQueries(config_, queries);
    t_smgrQuery* query = &queries[XSG_QUERY_SERVERS];
    bool fatal = true;
    // Before the first run there is no latest listing and the first file is next. After a good run
    // into it the second is next, as checked below.
    EXPECT_STREQ(xsgNextOutFile(query), query->outFile1);
    ASSERT_EQ(xsgRunQueryOnce(query, query->outFile1, &fatal), 0);
    std::string latest = readFile(query->outFile1);
    ASSERT_TRUE(contains(latest, "1 row returned."));
    EXPECT_STREQ(xsgNextOutFile(query), query->outFile2);

    // The disk is full: the run fails (the thread's event error) and is no listing.
    EXPECT_EQ(xsgRunQueryOnce(query, "/dev/full", &fatal), -1);
    EXPECT_FALSE(fatal);
    EXPECT_EQ(svrmontest::latestOf(*query), query->outFile1);
    // The first listing must be unchanged byte for byte, since readers keep using it until a later
    // run succeeds.
    EXPECT_EQ(readFile(query->outFile1), latest);
    EXPECT_STREQ(xsgNextOutFile(query), query->outFile2) << "the latest listing is never overwritten";
}

TEST_F(SrvrmgrQueryTest, AMissingOutputDirectoryIsFatal) {
    // The output files lie below the product home. This directory is never created, so opening the
    // first file has to fail.
    config_.productHome = (fixture_.dir() / "nohome").string();
    t_smgrQuery queries[XSG_QUERY_COUNT];
    bool fatal = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(runOnce(queries, XSG_QUERY_COMPS, &fatal), -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "Unable to open file"));
    EXPECT_TRUE(fatal);
}

TEST_F(SrvrmgrQueryTest, ThePollingThreadAlternatesItsFilesAndRemovesThemAtShutdown) {
    xsgSetPassword(config_.password.c_str());
    t_smgrQuery queries[XSG_QUERY_COUNT];
    xsgBuildQueries(config_, queries);
    t_smgrQuery* query = &queries[XSG_QUERY_SERVERS];
    // No pause between two runs, so the test does not have to wait for a poll interval.
    query->pollSeconds = 0;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, xsgWritePipeToFile, query), 0);
    // The files take turns, so a third call means that the first two runs went to outFile1 and
    // outFile2. Both files must then exist.
    EXPECT_TRUE(testsupport::eventually([&] { return fixture_.srvrmgrCalls().size() >= 3; }))
        << fixture_.srvrmgrCalls().size() << " srvrmgr calls";
    EXPECT_TRUE(fs::exists(query->outFile1));
    EXPECT_TRUE(fs::exists(query->outFile2));
    xsgSignalShutdown();
    // The thread removes its files before it ends, so they are checked only after the join. The
    // join also keeps query and the fixture alive while the thread uses them.
    pthread_join(thread, nullptr);
    EXPECT_FALSE(fs::exists(query->outFile1));
    EXPECT_FALSE(fs::exists(query->outFile2));
}

}  // namespace
