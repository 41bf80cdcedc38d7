// srvrmgr command lines: each value one word for the shell that reads it, or
// the run refused; the standard input of srvrmgr from 6.3 on; su and cd.
// (The quotings themselves against /bin/sh and cmd.exe:
// tests/process/ShellTextTest.cpp, tests/process/win/SubprocessTest.cpp.)
#include "siebel/SrvrmgrCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using siebel::Quoting;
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
