// The script runtime: formatter, variables, captured commands, masking.
#include "cmdexec/Actions.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/SystemCalls.h"
#include "tests/cmdexec/SiebelFixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

using namespace cmdexec;

namespace {

// Each test here runs the runtime against a throwaway directory. SetUp points the log and home
// variables at it before the reset and init, so the log and the captured output land inside it.
// Most tests hand a value over in an environment variable, call a function with the variable's
// name and read the result back from the same variable; the masking tests read the task log
// instead. TearDown calls clean while the directory and variables still exist, and removes them
// afterwards.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/cmdexec_rt.XXXXXX";
        // mkdtemp writes the real name over the X's, so the template has to be a writable array,
        // and dir is taken from it only after the call.
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        std::filesystem::create_directories(dir + "/wxlagt6");
        setenv("TASKLOGNAME", (dir + "/task.log").c_str(), 1);
        setenv("QUILLANHOME", dir.c_str(), 1);
        setenv("VRN_BINARCH", "sol296", 1);
        unsetenv("OS");
        resetRuntimeForTest();
        init("SIEBEL_Test.log", "args");
    }
    void TearDown() override {
        clean();
        // A runner can capture a test's locals by reference, as the foreach test's does, so it
        // must not stay set for the next test.
        setRunner(nullptr);
        resetRuntimeForTest();
        for (const char* v : {"TASKLOGNAME", "QUILLANHOME", "VRN_BINARCH", "X", "Y"}) unsetenv(v);
        std::filesystem::remove_all(dir);
    }
    std::string dir;
};

TEST_F(RuntimeTest, FormatterKnowsOnlyPercentSAndD) {
    // The cast makes the null a string argument, which prints as null; the unknown %x comes out as
    // written.
    EXPECT_EQ(format("%s|%d|%%|%x", {(const char*)nullptr, 42}), "null|42|%|x");
    EXPECT_EQ(format("a %s", {}), "a null");
    EXPECT_EQ(format("%s", {"%d%s"}), "%d%s");  // arguments are never formats
}

TEST_F(RuntimeTest, TheLogNamesThePlatformActedOn) {
    struct {
        const char* binarch;  // nullptr: unset
        const char* named;
    } cases[] = {{"aix533", "AIX"}, {"sol296", "SOLARIS"}, {"hp11", "HPUX"}, {"li6263", "UNIX"}, {nullptr, "UNIX"}};
    for (const auto& c : cases) {
        if (c.binarch) setenv("VRN_BINARCH", c.binarch, 1); else unsetenv("VRN_BINARCH");
        // SetUp already ran init with sol296, so each case runs it again. The line sought holds
        // the raw value too, which keeps li6263 and unset apart although both are named UNIX.
        init("SIEBEL_Test.log", "args");
        std::string log = cmdexec_test::readFile(dir + "/task.log");
        std::string line = std::string("OS type is <") + c.named + ">, VRN_BINARCH is <" +
                           (c.binarch ? c.binarch : "null") + ">";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        clean();
    }
}

TEST_F(RuntimeTest, SetvarTurnsSeparatorsAndStopsAtAbsentPart) {
    setvar("X", {"a/b\\c"});
    EXPECT_STREQ(getenv("X"), "a/b/c");
    unsetenv("Y");
    // Y is unset, so the value ends before it and the "c" after it is dropped as well.
    setvar("X", {"a", env("Y"), "c"});
    EXPECT_STREQ(getenv("X"), "a");
}

TEST_F(RuntimeTest, CapturedOutputLosesOnlyItsLastNewlineAndGrows) {
    EXPECT_EQ(setsystemvar("X", "printf 'one\\ntwo\\n'"), 0);
    EXPECT_STREQ(getenv("X"), "one\ntwo");
    EXPECT_EQ(setsystemvar("X", "true"), 0);
    EXPECT_STREQ(getenv("X"), "");
    // The result is the raw wait status: exit code 1 sits in the high byte, giving 256. The output
    // is kept although the command failed; tr turns the zero bytes into letters because an
    // environment value cannot hold them.
    EXPECT_EQ(setsystemvar("X", "head -c 10000 /dev/zero | tr '\\0' a; exit 1"), 256);
    EXPECT_EQ(strlen(getenv("X")), 10000u);
}

TEST_F(RuntimeTest, CapturedOutputFileIsUniqueAndRemovedByClean) {
    std::string path = ensureTempFile();
    EXPECT_EQ(path.rfind(dir + "/wxlagt6/tempfile_takeAction.", 0), 0u) << path;
    EXPECT_EQ(fileExists(path), 1);
    clean();
    EXPECT_EQ(fileExists(path), 0);
}

TEST_F(RuntimeTest, SecretsAreMaskedEverywhereTheyOccur) {
    addSecret("pw");
    EXPECT_EQ(maskSecrets("a pw b pwpw"), "a ** b ****");
    // Nobody registered these two: the word after /p or -P is masked by its position, quotes
    // included, so 'other' becomes seven stars.
    EXPECT_EQ(maskSecrets("srvrmgr /p 'other' -P x /c y"), "srvrmgr /p ******* -P * /c y");
    setenv("Y", "topsecret", 1);
    setenv("X_PASSWORD", "abc", 1);
    // Reading the variable as a secret also registers its value, so the plain dprintf after it
    // must not show abc either.
    getenvvar("X_PASSWORD", true);
    dprintf("value %s", {"abc"});
    std::string log;
    FILE* f = fopen((dir + "/task.log").c_str(), "r");
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) log.append(b, n);
    fclose(f);
    EXPECT_NE(log.find("X_PASSWORD=***"), std::string::npos);
    EXPECT_EQ(log.find("abc"), std::string::npos);
    unsetenv("X_PASSWORD");
}

TEST_F(RuntimeTest, EverySecretNameIsLoggedHidden) {
    // Whatever the case and the word: a password, a token, a community.
    const char* const names[] = {"Db_Password", "XSG_TEMP_ADMIN_PASSWORD", "MY_API_TOKEN", "SNMP_COMMUNITY"};
    for (const char* name : names) setenv(name, "hidden-value", 1);
    for (const char* name : names) getenvvar(name, true);
    dprintf("value %s", {"hidden-value"});
    std::string log = cmdexec_test::readFile(dir + "/task.log");
    // Twelve stars stand for the twelve characters of hidden-value, and the newline pins the end
    // of the mask.
    for (const char* name : names) EXPECT_NE(log.find(std::string(name) + "=************\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("hidden-value"), std::string::npos) << log;
    for (const char* name : names) unsetenv(name);
}

TEST_F(RuntimeTest, ForeachRunsOneCommandPerLine) {
    std::vector<std::string> ran;
    setRunner([&](const RunRequest& r) {
        ran.push_back(r.command);
        return 0;
    });
    setenv("X", "  12\n\n34\n", 1);
    foreach("X", "kill ", nullptr);
    EXPECT_EQ(ran, (std::vector<std::string>{"kill 12", "kill 34"}));
    ran.clear();
    // A blank value still runs the command once, with nothing between prefix and suffix, while an
    // unset variable runs nothing.
    setenv("X", "   ", 1);
    foreach("X", "net stop \"", "\"");
    EXPECT_EQ(ran, (std::vector<std::string>{"net stop \"\""}));
    ran.clear();
    unsetenv("X");
    foreach("X", "kill ", nullptr);
    EXPECT_TRUE(ran.empty());
}

TEST_F(RuntimeTest, ForawkKeepsLeadingDigits) {
    // The line " x" starts with a blank and so becomes an empty line instead of vanishing; 45
    // gains a newline it did not have.
    setenv("X", "123 name\n x\n45", 1);
    forawk("X");
    EXPECT_STREQ(getenv("X"), "123\n\n45\n");
}

TEST_F(RuntimeTest, DirExists) {
    EXPECT_EQ(dirExists(dir), 1);
    EXPECT_EQ(dirExists(dir + "/task.log"), 0);
    EXPECT_EQ(dirExists(dir + "/wxlagt6/*"), 0);
    EXPECT_EQ(dirExists(dir + "/*"), 1);
}

TEST_F(RuntimeTest, TrimsCutAtTheDashLineAndEmptyWithoutOne) {
    // Header keeps what follows the first line with a dash in it, so the prompt srv-1> already
    // counts. Group passes over such lines until one of only dashes and blanks, with a carriage
    // return allowed. DoubleDash cuts inside the line, after the first run of dashes and blanks:
    // SBL-ADM-01050 leaves ADM-01050.
    struct {
        const char* text;
        Trim kind;
        const char* expected;
    } cases[] = {
        {"head\n---- ---\nrow1\nrow-2\n", Trim::Header, "row1\nrow-2\n"},
        {"head\n---- ---\nrow1\nrow-2\n", Trim::Group, "row1\nrow-2\n"},
        {"srv-1> list\nhead\n----  --- \r\nrow-1\nsrv-1> exit", Trim::Group, "row-1\nsrv-1> exit"},
        {"srv-1> list\nhead\n----  --- \r\nrow-1\nsrv-1> exit", Trim::Header, "head\n----  --- \r\nrow-1\nsrv-1> exit"},
        {"head\n-- --", Trim::Group, ""},
        {"head\n---- ---\nrow1\nrow-2\n", Trim::DoubleDash, "\nrow1\nrow-2\n"},
        {"SBL-ADM-01050: no", Trim::DoubleDash, "ADM-01050: no"},
        {"Login failed", Trim::Header, ""},
        {"Login failed", Trim::Group, ""},
        {"Login failed", Trim::DoubleDash, ""},
        {"x ----", Trim::Header, ""},
    };
    for (const auto& c : cases) {
        setenv("X", c.text, 1);
        trim_ch("X", '-', c.kind);
        EXPECT_STREQ(getenv("X"), c.expected) << c.text;
    }
}

TEST_F(RuntimeTest, StateSearchTakesTheFirstLineWithAWordAndTableOrder) {
    // Online stands first in the table, so "EIM  Running  Online" gives 2 although Running comes
    // first in the line. A word before the name does not count, and 0 means none was found.
    const StateTable table = {{"Online", 2}, {"Running", 1}, {"Shutdown", 3}};
    struct {
        const char* listing;
        int expected;
    } cases[] = {
        {"EIM  Running  Online\n", 2},
        {"EIM  nothing\nEIM  Shutdown\n", 3},
        {"EIM  Part shutdown\n", 0},
        {"Running EIM\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        setenv("GRPINFO", c.listing, 1);
        EXPECT_EQ(stateSearch("CompState", "EIM", table, 0, "Offline"), c.expected) << c.listing;
    }
    // TearDown does not unset GRPINFO, so the test does it.
    unsetenv("GRPINFO");
}

}  // namespace
