// srvrmgr command lines: each value one word for the shell that reads it, or
// the run refused; the standard input of srvrmgr from 6.3 on; su and cd.
// (The quotings themselves against /bin/sh and cmd.exe:
// tests/process/ShellTextTest.cpp, tests/process/win/SubprocessTest.cpp.)
#include "siebel/SrvrmgrCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "process/ShellText.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProcess.h"

namespace {

using siebel::Quoting;
using siebel::Runner;
using siebel::SrvrmgrCommand;

TEST(SrvrmgrCommandTest, EveryValueIsOneWordOfItsShell) {
    SrvrmgrCommand posix(Quoting::Posix, "/opt/sea/bin/srvrmgr");
    posix.option("/e", "ENT").option("/s", "S 1").word("list comp A$(x)").literal(" /q");
    EXPECT_TRUE(posix.ok());
    EXPECT_EQ(posix.text(), "'/opt/sea/bin/srvrmgr' /e 'ENT' /s 'S 1' 'list comp A$(x)' /q");

    SrvrmgrCommand shortForm(Quoting::PosixShort, "/opt/sea/bin/srvrmgr");
    shortForm.literal(" /q ").option("/e", "SBA_81").option("/u", "it's").option("/c", "list servers");
    EXPECT_EQ(shortForm.text(), "/opt/sea/bin/srvrmgr /q  /e SBA_81 /u 'it'\\''s' /c \"list servers\"");

    SrvrmgrCommand cmd(Quoting::Cmd, "C:\\sea\\bin\\srvrmgr.exe");
    cmd.option("/e", "ENT").option("/p", "p&w|<x>^").word("a b");
    EXPECT_EQ(cmd.text(), "\"C:\\sea\\bin\\srvrmgr.exe\" /e \"ENT\" /p \"p&w|<x>^\" \"a b\"");
}

TEST(SrvrmgrCommandTest, AValueTheShellCannotCarryRefusesTheRun) {
    struct {
        Quoting quoting;
        const char* value;
    } cases[] = {
        {Quoting::Posix, "x\nshutdown comp X"}, {Quoting::PosixShort, "x\r"}, {Quoting::Posix, "esc\x1b[2J"},
        {Quoting::Cmd, "E%PATH%"},              {Quoting::Cmd, "say \"hi\""}, {Quoting::Cmd, "tab\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SrvrmgrCommand asOption(c.quoting, "srvrmgr");
        asOption.option("/e", "ENT").option("/p", c.value).option("/s", "SRV");
        EXPECT_FALSE(asOption.ok());
        EXPECT_EQ(asOption.text(), "");
        EXPECT_FALSE(SrvrmgrCommand(c.quoting, c.value).ok());
        EXPECT_FALSE(SrvrmgrCommand(c.quoting, "srvrmgr").word(c.value).ok());
    }
    // What the POSIX shells take as text is fine for them.
    EXPECT_TRUE(SrvrmgrCommand(Quoting::Posix, "srvrmgr").word("E%PATH% \"q\"").ok());
}

TEST(SrvrmgrCommandTest, TheInputHoldsThePasswordAndTheCommandOneALine) {
    EXPECT_EQ(siebel::srvrmgrInput("p$w", std::string("list comp A")), "p$w\nlist comp A\nexit\n");
    EXPECT_EQ(siebel::srvrmgrInput("p$w"), "p$w\n");
    EXPECT_EQ(siebel::srvrmgrInput(""), "\n");
    // A line feed would give srvrmgr a command of its own.
    EXPECT_FALSE(siebel::srvrmgrInput("pw\nshutdown comp X").has_value());
    EXPECT_FALSE(siebel::srvrmgrInput("pw", std::string("list comp A\nshutdown comp X")).has_value());
}

// Before 6.3: the password reaches srvrmgr's /p through the standard input
// of the shell that starts it, unchanged whatever its characters; no shell
// text holds it, and srvrmgr's own input goes on after the password's line.
// Run as su runs it: the owner's shell gets the text as one word.
TEST(SrvrmgrCommandTest, BeforeSixThreeThePasswordReachesSlashPOnlyThroughTheShellsInput) {
#ifdef _WIN32
    GTEST_SKIP() << "a UNIX shell's reading: cmd.exe has none (the password stays on its line there)";
#endif
    TempDir dir("srvrmgr");
    // Each argument in brackets, then what is left on its standard input.
    std::string program = dir.write("srvrmgr",
                                    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\nprintf '\\n'\ncat\n");
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const std::string passwords[] = {
        "plain", " it's \\ \"$(touch made)\" `touch made` $HOME * ; -p ", "\\", "'", "", "\xc3\xbc\xe2\x82\xac", "!x$",
    };
    for (Quoting quoting : {Quoting::Posix, Quoting::PosixShort}) {
        for (Runner runner : {Runner::PosixShell, Runner::AnyShell}) {
            for (const std::string& password : passwords) {
                SCOPED_TRACE("<" + password + ">");
                SrvrmgrCommand srvrmgr(quoting, program);
                srvrmgr.option("/u", "ADM").passwordFromShell(password).option("/c", "list comps");
                ASSERT_TRUE(srvrmgr.ok());
                ASSERT_TRUE(srvrmgr.input().has_value());
                EXPECT_EQ(*srvrmgr.input(), password + "\n");
                std::string text = srvrmgr.shellText(runner);
                if (password.size() > 3) {  // a short one may be part of any text
                    EXPECT_EQ(text.find(password), std::string::npos) << text;
                    EXPECT_EQ(srvrmgr.text().find(password), std::string::npos) << srvrmgr.text();
                }

                testsupport::Launch launch;
                launch.directory = dir.path().string();
                launch.input = *srvrmgr.input() + "list servers\nexit\n";
                testsupport::Ran ran = testsupport::runShell("/bin/sh -c " + ShellText::quote(text), launch);
                EXPECT_EQ(ran.status, 0);
                EXPECT_EQ(ran.out, "[/u][ADM][/p][" + password + "][/c][list comps]\nlist servers\nexit\n") << text;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

// What the shell's reading cannot carry (a line feed ends the password's
// line, other control characters are refused as everywhere) and cmd.exe,
// which has no such reading, refuse the run and say what was refused.
TEST(SrvrmgrCommandTest, APasswordTheShellCannotReadRefusesTheRun) {
    for (const char* password : {"pw\nshutdown comp X", "tab\t", "cr\r", "esc\x1b[2J"}) {
        SCOPED_TRACE(password);
        SrvrmgrCommand srvrmgr(Quoting::PosixShort, "srvrmgr");
        srvrmgr.option("/u", "ADM").passwordFromShell(password).option("/c", "list comps");
        EXPECT_FALSE(srvrmgr.ok());
        EXPECT_EQ(srvrmgr.refused(), "the password");
        EXPECT_EQ(srvrmgr.shellText(Runner::AnyShell), "");
        EXPECT_EQ(srvrmgr.shellText(Runner::PosixShell), "");
    }
    SrvrmgrCommand cmd(Quoting::Cmd, "srvrmgr.exe");
    EXPECT_FALSE(cmd.passwordFromShell("pw").ok());
    // The first value refused is the one named.
    SrvrmgrCommand both(Quoting::Posix, "srvrmgr");
    both.option("/e", "E\n").passwordFromShell("p\n");
    EXPECT_EQ(both.refused(), "the value of /e");
    EXPECT_EQ(SrvrmgrCommand(Quoting::Posix, "srvrmgr").refused(), "");
}

TEST(SrvrmgrCommandTest, RunAsTheOwnerOrFromTheProgramsDirectory) {
    EXPECT_EQ(siebel::asOwner(Quoting::Posix, "su", "siebel", "SRC ; 'x' /q"),
              "su - 'siebel' -c 'SRC ; '\\''x'\\'' /q'");
    EXPECT_EQ(siebel::asOwner(Quoting::Posix, "su", "siebel", "x", false), "su 'siebel' -c 'x'");
    EXPECT_EQ(siebel::asOwner(Quoting::PosixShort, "/usr/bin/su", "siebel", ". a;b"),
              "/usr/bin/su - siebel -c \". a;b\"");
    EXPECT_EQ(siebel::inDirectory("C:\\sea\\bin\\", false, "run"), "cd \"C:\\sea\\bin\\\" && run");
    EXPECT_EQ(siebel::inDirectory("C:\\sea\\bin", true, "run"), "cd /d \"C:\\sea\\bin\" && run");
    EXPECT_FALSE(siebel::inDirectory("C:\\%TEMP%", false, "run").has_value());
}

}  // namespace
