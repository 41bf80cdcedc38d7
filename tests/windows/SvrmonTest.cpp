// svrmon's Windows body under wine: the install home from the registry, the
// drive-letter checks, the srvrmgr command run through cmd.exe against the
// stand-in srvrmgr.exe (siebel/), the server log under the install root, and
// the password kept out of every trace and command line.
#include <gtest/gtest.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/ProductHome.h"
#include "svrmon/SrvrmgrQuery.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/SystemCalls.h"
#include "tests/windows/RunProgram.h"
#include "tests/windows/SiebelInstallation.h"

namespace {

// Fills only the struct: the global password and the numeric version globals stay as they were, so
// tests that depend on them set those too. gatewayNsRoot is left at its default, and productHome
// points into the fixture so that output files land there.
SvrmonConfig configFor(const SiebelInstallation& siebel, const char* version = "8.1.1") {
    SvrmonConfig c;
    c.installRoot = siebel.root();
    c.serverName = SiebelInstallation::kServer;
    c.enterprise = SiebelInstallation::kEnterprise;
    c.gateway = "gwhost";
    c.adminId = "sadmin";
    c.password = SiebelInstallation::kPassword;
    c.version = version;
    c.instanceName = "inst1";
    c.productHome = siebel.home().string();
    return c;
}

TEST(SvrmonWindowsTest, InstallHomeFromTheRegistryWhenTheEnvironmentHasNone) {
    SiebelInstallation siebel;
    char* home = nullptr;
    {
        RegistryHome registry("C:\\reg\\home");
        xsgGetRegValue(&home);
        ASSERT_NE(home, nullptr);
        EXPECT_STREQ(home, "C:\\reg\\home");
        // An empty variable counts as unset, so the registry value comes through. Two lines on, a
        // filled variable wins although the registry still holds its own value.
        SiebelInstallation::set("QUILLAN_HOME", "");
        EXPECT_EQ(xsgProductHome(), "C:\\reg\\home");
        SiebelInstallation::set("QUILLAN_HOME", "C:\\env\\home");
        EXPECT_EQ(xsgProductHome(), "C:\\env\\home");
    }
    // Gone from the registry: the home stays as it was.
    char* kept = home;
    xsgGetRegValue(&home);
    // Compares pointers, not text: a read that finds nothing must neither free nor replace the
    // caller's buffer, or the free at the end would hit memory already released.
    EXPECT_EQ(home, kept);
    SiebelInstallation::set("QUILLAN_HOME", "");
    EXPECT_EQ(xsgProductHome(), "");
    // The buffer belongs to the caller and is released with free, not delete.
    free(home);
}

TEST(SvrmonWindowsTest, ProgramEndsWithoutAnInstallHome) {
    SiebelInstallation siebel;
    // No RegistryHome is in scope either, so both sources of the home are missing and the program
    // must end with status 1.
    SiebelInstallation::set("QUILLAN_HOME", "");
    std::string output;
    EXPECT_EQ(runProgram(SVRMON_EXE, {}, &output), 1) << output;
}

TEST(SvrmonWindowsTest, EveryValueOfTheConfigurationIsTracedByName) {
    SiebelInstallation siebel;
    SiebelInstallation::set("XSG_SIEBEL_GATEWAY_NS_ROOT", "");
    fs::path trace = siebel.path() / "trace.log";
    SiebelInstallation::set("ZVW_TLG1", "ALL >" + trace.string());
    // A changed ZVW_TLG1 takes effect through this call, so it has to come before the
    // configuration is read.
    TLG1_Reconfigure();
    SvrmonConfig config;
    bool read = xsgReadConfiguration(&config);
    // Tracing is switched off before the first ASSERT, because a failed ASSERT leaves the test at
    // once and later tests would go on tracing into this directory.
    SiebelInstallation::set("ZVW_TLG1", "");
    TLG1_Reconfigure();
    ASSERT_TRUE(read);
    std::string text = SiebelInstallation::read(trace);
    for (const std::string& line :
         {"XSG_SIEBEL_INSTALL_ROOT value is <" + siebel.root() + ">\n", std::string("XSG_SIEBEL_GATEWAY_NS_ROOT value is <>\n"),
          std::string("XSG_SIEBEL_SERVERNAME value is <SRV1>\n"),
          std::string("XSG_SIEBEL_ENTERPRISE name value is <SBA_81>\n"),
          std::string("XSG_SIEBEL_GATEWAY name server value is <gwhost>\n"),
          std::string("XSG_SIEBEL_ADMINID value is <sadmin>\n"), std::string("XSG_SIEBEL_VERSION value is <8.1.1>\n"),
          std::string("XSG_INSTANCE_NAME value is <inst1>\n"), std::string("Siebel Ver is: <8>\n"),
          std::string("Siebel Rel is: <1>\n"), std::string("Siebel Mod is: <1>\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("_ROOT=<"), std::string::npos) << text;
    EXPECT_EQ(text.find(SiebelInstallation::kPassword), std::string::npos) << text;
    // Reading the configuration also sets the version globals: "8.1.1" is split into 8, 1 and 1.
    EXPECT_EQ(siebelNumMod, 1);

    // Only the parts there are.
    int ver = 0, rel = 0, mod = 5;
    xsgSplitVersion("7.7", &ver, &rel, &mod);
    // mod starts at 5 to show that a missing part is written as 0 and not left alone: 7 * 100 + 7
    // * 10 + 0 = 770, where an untouched mod would give 775.
    EXPECT_EQ(ver * 100 + rel * 10 + mod, 770);
}

TEST(SvrmonWindowsTest, RootsNeedTheirDriveLetter) {
    SiebelInstallation siebel;
    xsgSetPassword(SiebelInstallation::kPassword);
    SvrmonConfig c = configFor(siebel);
    EXPECT_EQ(xsgCheckConfiguration(c), 0);
    // An existing directory without its drive letter; a later check can
    // still win.
    c.installRoot = fs::current_path().string().substr(2);
    EXPECT_EQ(xsgCheckConfiguration(c), siebel::INSTALL_ROOT_NO_DRIVE);
    c.installRoot = "\\no\\such\\root";
    // This root has no drive letter either, yet the result is the missing directory: when both
    // checks fail, the later one decides.
    EXPECT_EQ(xsgCheckConfiguration(c), siebel::INSTALL_ROOT_MISSING);
    // Starts again from a good configuration so that the install root's result cannot cover the
    // gateway's.
    c = configFor(siebel);
    c.gatewayNsRoot = "gateway";
    EXPECT_EQ(xsgCheckConfiguration(c), siebel::GATEWAY_ROOT_MISSING);
}

TEST(SvrmonWindowsTest, CommandRunsSrvrmgrDirectlyWithThePasswordOnItsInput) {
    SiebelInstallation siebel;
    SvrmonConfig c = configFor(siebel);
    std::string bin = siebel.root() + "\\bin";
    // The last argument chooses between the command to run (false) and the copy for the trace
    // (true). "cd /d" changes the drive as well as the directory, "&&" starts srvrmgr only if that
    // worked, and "2>&1" puts its error text into the same output. No /p appears, since the
    // password goes in on the input.
    EXPECT_EQ(xsgWindowsSrvrmgrCommand(c, "list servers", false),
              "cd /d \"" + bin + "\" && \"" + bin +
                  "\\srvrmgr\" /q /e \"SBA_81\" /g \"gwhost\" /u \"sadmin\" /s \"SRV1\" "
                  "/c \"list servers\" 2>&1");
    // Version 6.2 takes it with /p; the traced copy hides it.
    SvrmonConfig old = configFor(siebel, "6.2");
    // configFor does not touch this global, so it is set by hand to agree with "6.2", and put back
    // below because tests in the same process share it.
    siebelNumVer = 6;
    std::string command = xsgWindowsSrvrmgrCommand(old, "list servers", false);
    EXPECT_NE(command.find(std::string(" /p \"") + SiebelInstallation::kPassword + "\""), std::string::npos);
    EXPECT_EQ(command.find(" /q"), std::string::npos);
    EXPECT_EQ(xsgWindowsSrvrmgrCommand(old, "list servers", true).find(SiebelInstallation::kPassword),
              std::string::npos);
    siebelNumVer = 8;
    // Values the interpreter would not take as plain text build no command.
    for (const char* bad : {"SBA\"81", "SBA%PATH%", "SBA\n81"}) {
        SvrmonConfig odd = c;
        odd.enterprise = bad;
        EXPECT_EQ(xsgWindowsSrvrmgrCommand(odd, "list servers", false), "") << bad;
    }
    // The root is 383 characters long and would stand in the command twice. The builder returns
    // nothing rather than a command cut short.
    c.installRoot = "C:\\" + std::string(380, 'r');
    EXPECT_EQ(xsgWindowsSrvrmgrCommand(c, "list servers", false), "");
}

TEST(SvrmonWindowsTest, ListingsComeFromSrvrmgrThroughTheCommandInterpreter) {
    SiebelInstallation siebel;
    SvrmonConfig c = configFor(siebel);
    // The password and version globals are set before the queries are built, as the commands are
    // put together there.
    xsgSetPassword(c.password.c_str());
    siebelNumVer = 8;
    siebelNumRel = 1;
    t_smgrQuery queries[XSG_QUERY_COUNT];
    xsgBuildQueries(c, queries);
    // The instance name ends the file name, so two instances under one home write to different
    // files.
    EXPECT_EQ(std::string(queries[XSG_QUERY_COMPS].outFile1), siebel.home().string() + "/wxlagt6/xsg_smca_inst1");
    EXPECT_EQ(queries[XSG_QUERY_COMPS].tracedCommand.find(SiebelInstallation::kPassword), std::string::npos);

    for (int kind : {XSG_QUERY_COMPS, XSG_QUERY_SERVERS}) {
        // Starts as true so that the check below proves a successful run clears it.
        bool fatal = true;
        EXPECT_EQ(xsgRunQueryOnce(&queries[kind], queries[kind].outFile1, &fatal), 0);
        EXPECT_FALSE(fatal);
        // readFile is read under cond_mutex. The lock is taken after the run has returned and let
        // go at the end of each pass, before the next query starts.
        MutexLock hold(&cond_mutex);
        EXPECT_EQ(queries[kind].readFile, queries[kind].outFile1);
    }
    std::string comps = SiebelInstallation::read(queries[XSG_QUERY_COMPS].outFile1);
    EXPECT_NE(comps.find("SV_NAME"), std::string::npos) << comps;
    EXPECT_NE(comps.find("SRBroker"), std::string::npos) << comps;
    EXPECT_NE(comps.find("5 rows returned."), std::string::npos) << comps;
    std::string servers = SiebelInstallation::read(queries[XSG_QUERY_SERVERS].outFile1);
    EXPECT_NE(servers.find("sblhost1"), std::string::npos) << servers;

    // The password reached srvrmgr on its input, never in its arguments.
    std::string args = SiebelInstallation::read(siebel.argLog());
    // This positive check comes first for a reason: an empty or missing log would pass the search
    // for the password below.
    EXPECT_NE(args.find("srvrmgr password=stdin"), std::string::npos) << args;
    EXPECT_EQ(args.find(SiebelInstallation::kPassword), std::string::npos) << args;
}

TEST(SvrmonWindowsTest, ServerLogLiesUnderTheInstallRoot) {
    SiebelInstallation siebel;
    SvrmonConfig c = configFor(siebel);
    char path[XSG_BUFFER_SIZE];
    ASSERT_TRUE(xsgServerLogPath(c, path));
    // The root keeps its backslashes while the rest is added with forward slashes; the enterprise
    // comes before the server in the name.
    EXPECT_EQ(std::string(path), siebel.root() + "/log/SBA_81.SRV1.log");
    c.installRoot = "C:\\" + std::string(380, 'r');
    // An overlong root makes the call return false, so path may be used only after the result has
    // been checked.
    EXPECT_FALSE(xsgServerLogPath(c, path));
}

TEST(SvrmonWindowsTest, PollingWaitsLastTheirTime) {
    // The threads layer measures deadlines by the wall clock: a wait built
    // on another clock would end at once and srvrmgr would run without pause.
    auto start = std::chrono::steady_clock::now();
    // Nobody signals the condition, so false here means the two seconds ran out. The lower bound
    // of 1500 ms leaves room for a wait that ends slightly early.
    EXPECT_FALSE(xsgWaitForShutdown(&shutdown_mutex, &shutdown_condition, 2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(SvrmonWindowsTest, EveryOccurrenceOfThePasswordIsMasked) {
    xsgSetPassword("pw-7");
    // The password stands bare after /p, inside a quoted argument and at the very end, so masking
    // just the first hit or just the /p value would fail.
    std::string traced = xsgMaskPassword("cd x && srvrmgr /p pw-7 /c \"echo pw-7\" pw-7");
    EXPECT_EQ(traced.find("pw-7"), std::string::npos) << traced;
}

}  // namespace
