// The trace-log settings of child programs: directory and base name from the
// agent's own settings, the client setting, TASKLOGNAME, and the text helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "agent/setzvwtlg1env.h"
#include "tests/agent/ConfigTestSupport.h"

namespace {

// Takes over a malloc'ed result: copies it, then frees it, so the helpers can be called inside an
// expectation without leaking. Null becomes "<null>", which keeps it apart from an empty result.
std::string take(char* text) {
    std::string result = text != nullptr ? text : "<null>";
    free(text);
    return result;
}

// The stored values as a fresh process has them, and a clean environment.
class ChildLogSettings : public ::testing::Test {
protected:
    // Runs after environment_ is constructed, so the snapshot sees the environment before reset()
    // unsets names in it.
    ChildLogSettings() { reset(); }
    // Static and callable again, because the table test needs the starting state before each row
    // and not just once per test.
    static void reset() {
        // The tlg1 values are shared by the whole process, so they are written under their own
        // lock.
        RecursiveMutexLock hold(&tlg1SettingsLock());
        tlg1_current_value.clear();
        tlg1_log_current_value.clear();
        tlg1_current_prefix_value = "$";
        tlg1_path_name.clear();
        tlg1_base_name.clear();
        tlg1_path_separator = "/";
        // These three values surface in the client setting when the log setting names none:
        // COUNT=03, LIMIT=1 and MAXFILES=10 in the rows that take the directory from elsewhere.
        tlg1_limit = "1";
        tlg1_count = "03";
        tlg1_maxfiles = "10";
        for (const char* name : {"ZVW_TLG1", "ZVW_TLG1_LOG", "ZVW_VARPREFIX", "QWEGN_LOG_PATH",
                                 "UMX_ACTION_LOG_APPEND_TIMESTAMP", "TASKLOGNAME", "LOGDIR"})
            UTL1_UnsetEnv(name);
    }
    // Returns a copy made while the lock is held, so the caller can compare it after the lock is
    // gone.
    static std::string baseName() {
        RecursiveMutexLock hold(&tlg1SettingsLock());
        return tlg1_base_name;
    }
    // Null leaves the variable as it is, which after reset() means unset; an empty text does set
    // it, to nothing.
    static void set(const char* name, const char* value) {
        if (value != nullptr) UTL1_PutEnv((std::string(name) + "=" + value).c_str());
    }

    EnvironmentSnapshot environment_;
};

// The directory comes from the path, and the base name loses its last tokens:
// hostA_xd_provagent_4B2A10F0- leaves hostA_xd_, to which the client setting adds
// $(systask)_$(sysutcstart)- and the task log adds StartComp. A base name with a single '_' leaves
// nothing, so the task log is /l/StartComp.log.
TEST_F(ChildLogSettings, DerivesClientSettingAndTaskLogFromTheAgentsSettings) {
    // PRESERVE=1 is there to show that it is not carried over: the client setting is expected to
    // say PRESERVE=0, while COUNT, LIMIT and MAXFILES keep the agent's numbers.
    const char kAgentLog[] =
        "/var/logs/hostA_xd_provagent_4B2A10F0-.log INVENTORY=/var/logs/hostA_xd_provagent.inv COUNT=05 LIMIT=2 "
        "PRESERVE=1 MAXFILES=8";
    struct Case {
        const char* what;
        const char* tlg1;     // ZVW_TLG1, or null
        const char* tlg1Log;  // ZVW_TLG1_LOG, or null
        const char* logPath;  // QWEGN_LOG_PATH, or null
        const char* client;   // the client's ZVW_TLG1_LOG
        const char* taskLog;  // TASKLOGNAME of task StartComp before any client started
        const char* taskLogAfter = nullptr;  // and after, when different
    } cases[] = {
        {"the agent's log setting", nullptr, kAgentLog, nullptr,
         "/var/logs/hostA_xd_$(systask)_$(sysutcstart)-.log INVENTORY=/var/logs/hostA_xd_$(systask).inv COUNT=05 "
         "PRESERVE=0 LIMIT=2 MAXFILES=8",
         "/var/logs/hostA_xd_StartComp.log"},
        {"a setting without \"-.\" gives no directory",
         nullptr, "/var/logs/hostA_xd_provagent_4B2A10F0-01.log INVENTORY=/var/logs/x.inv COUNT=05 LIMIT=2 MAXFILES=8",
         nullptr, "$(systask)_$(sysutcstart)-.log INVENTORY=$(systask).inv", "StartComp.log"},
        {"a quoted directory", nullptr,
         "\"/var/my logs/hostA_xd_provagent_4B2A10F0-.log\" INVENTORY=\"/var/my logs/a.inv\" COUNT=05 LIMIT=2 "
         "MAXFILES=8",
         nullptr,
         "\"/var/my logs/hostA_xd_$(systask)_$(sysutcstart)-.log\" INVENTORY=\"/var/my "
         "logs/hostA_xd_$(systask).inv\" COUNT=05 PRESERVE=0 LIMIT=2 MAXFILES=8",
         "/var/my logs/hostA_xd_StartComp.log"},
        {"a repeated token is dropped too", nullptr, "C:\\logs\\a_tok_b_tok_4B2A-.log COUNT=2 LIMIT=3 MAXFILES=4",
         nullptr,
         "C:\\logs\\a_tok_$(systask)_$(sysutcstart)-.log INVENTORY=C:\\logs\\a_tok_$(systask).inv COUNT=2 PRESERVE=0 "
         "LIMIT=3 MAXFILES=4",
         "C:\\logs\\a_tok_StartComp.log"},
        {"a base name with one '_'", nullptr, "/l/agent_4B2A-.log COUNT=2 LIMIT=3 MAXFILES=4", nullptr,
         "/l/$(systask)_$(sysutcstart)-.log INVENTORY=/l/$(systask).inv COUNT=2 PRESERVE=0 LIMIT=3 MAXFILES=4",
         "/l/StartComp.log"},
        {"a missing key keeps its value; keys inside the path do not count", nullptr,
         "/home/account/h_x_provagent_4B2A-.log INVENTORY=/home/account/h.inv LIMIT=2", nullptr,
         "/home/account/h_x_$(systask)_$(sysutcstart)-.log INVENTORY=/home/account/h_x_$(systask).inv COUNT=03 "
         "PRESERVE=0 LIMIT=2 MAXFILES=10",
         "/home/account/h_x_StartComp.log"},
        {"the trace file's directory", "ERROR >/var/logs/agent.log\n", nullptr, nullptr,
         "/var/logs/$(systask)_$(sysutcstart)-.log INVENTORY=/var/logs/$(systask).inv COUNT=03 PRESERVE=0 LIMIT=1 "
         "MAXFILES=10",
         // ZVW_TLG1 is only read when a client starts.
         "StartComp.log", "/var/logs/StartComp.log"},
        {"no setting names a directory", "ERROR", nullptr, nullptr,
         "$(systask)_$(sysutcstart)-.log INVENTORY=$(systask).inv", "StartComp.log"},
        {"QWEGN_LOG_PATH", "ERROR", nullptr, "/q",
         "/q/$(systask)_$(sysutcstart)-.log INVENTORY=/q/$(systask).inv COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=10",
         "/q/StartComp.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the directory and counts remembered from the previous row would fill in
        // for settings this row leaves out.
        reset();
        set("ZVW_TLG1", c.tlg1);
        set("ZVW_TLG1_LOG", c.tlg1Log);
        set("QWEGN_LOG_PATH", c.logPath);
        // Called before the client start on purpose: ZVW_TLG1_LOG and QWEGN_LOG_PATH already count
        // here, the trace file's directory does not yet.
        setEnvVarForBat("TASKLOGNAME", "StartComp", "4B2A10F0");
        EXPECT_EQ(env("TASKLOGNAME"), c.taskLog);

        setZvwTlg1EnvironmentVariable(nullptr);
        EXPECT_EQ(env("ZVW_TLG1_LOG"), c.client);
        EXPECT_EQ(env("ZVW_VARPREFIX"), "$");
        // The agent's own trace setting must come through unchanged; a row that set none expects
        // an empty text.
        EXPECT_EQ(env("ZVW_TLG1"), c.tlg1 != nullptr ? c.tlg1 : "");

        // The client setting read back (as at the next client start) gives
        // the same directory, base name and values.
        std::string directory = take(getLogPath());
        std::string base = baseName();
        // The second call starts from what the first one wrote.
        // hostA_xd_$(systask)_$(sysutcstart)- must shrink to hostA_xd_ again; if it did not, the
        // name would grow with each client start.
        setZvwTlg1EnvironmentVariable(nullptr);
        EXPECT_EQ(env("ZVW_TLG1_LOG"), c.client);
        EXPECT_EQ(take(getLogPath()), directory);
        EXPECT_EQ(baseName(), base);
        setEnvVarForBat("TASKLOGNAME", "StartComp", "4B2A10F0");
        EXPECT_EQ(env("TASKLOGNAME"), c.taskLogAfter != nullptr ? c.taskLogAfter : c.taskLog);
    }
}

// The suffix is the third argument of setEnvVarForBat, here 4B2A10F0. The match is on the whole
// text in one case throughout: "YES" and "yes" count, "Yes" and "YES " with its blank do not.
TEST_F(ChildLogSettings, TheTimeSuffixNeedsAPlainYes) {
    set("ZVW_TLG1_LOG", "/var/logs/hostA_xd_provagent_4B2A10F0-.log COUNT=05 LIMIT=2 MAXFILES=8");
    for (const char* value : {"YES", "yes", "Y", "y"}) {
        set("UMX_ACTION_LOG_APPEND_TIMESTAMP", value);
        setEnvVarForBat("TASKLOGNAME", "StartComp", "4B2A10F0");
        EXPECT_EQ(env("TASKLOGNAME"), "/var/logs/hostA_xd_StartComp_4B2A10F0.log");
    }
    // The variable is still set from the loop above, so these values also show that a refused one
    // turns the suffix off again.
    for (const char* value : {"true", "YES ", "Yes", ""}) {
        set("UMX_ACTION_LOG_APPEND_TIMESTAMP", value);
        setEnvVarForBat("TASKLOGNAME", "StartComp", "4B2A10F0");
        EXPECT_EQ(env("TASKLOGNAME"), "/var/logs/hostA_xd_StartComp.log");
    }
}

TEST_F(ChildLogSettings, VariablesBetweenBarsInTheTraceFileAreReplaced) {
    {
        // The inner block releases the lock before getLogPath() is called.
        RecursiveMutexLock hold(&tlg1SettingsLock());
        tlg1_current_value = "ERROR >|LOGDIR|/agent.log";  // as read at a client start
    }
    // LOGDIR was unset by reset(), so the name stays in the path with its bars instead of
    // vanishing. The directory is what lies between '>' and the last '/'.
    EXPECT_EQ(take(getLogPath()), "|LOGDIR|");
    set("LOGDIR", "/var/logs");
    // The stored text still holds the bars and is resolved at each call, so the new value shows
    // without another client start.
    EXPECT_EQ(take(getLogPath()), "/var/logs");
}

TEST(ChildLogTextTest, HelpersTable) {
    // This test has no fixture, so it takes its own snapshot before it changes variables.
    EnvironmentSnapshot environment;
    UTL1_PutEnv("ZVWTEST_A=alpha");
    UTL1_PutEnv("ZVWTEST_EMPTY=");
    UTL1_UnsetEnv("ZVWTEST_UNSET");
    EXPECT_EQ(take(parseValue("X COUNT=05 LIMIT=2", "COUNT")), "05");
    // Blanks and repeated '=' between the key and its value are skipped, and the value ends at the
    // next blank.
    EXPECT_EQ(take(parseValue("X LIMIT = =7 MAXFILES=8", "LIMIT")), "7");
    EXPECT_EQ(take(parseValue("X LIMIT=2", "COUNT")), "");
    // The COUNT inside ACCOUNT is passed over because it is not a word of its own; the next line
    // shows that a key at the very start of the text does match.
    EXPECT_EQ(take(parseValue("/ACCOUNT/X COUNT=4", "COUNT")), "4");
    EXPECT_EQ(take(parseValue("COUNT=9", "COUNT")), "9");
    EXPECT_EQ(take(trim_right("path \t\r\n", " \t\r\n")), "path");
    EXPECT_EQ(take(trim_right(" \n", " \t\r\n")), "");
    // Three outcomes in one text: a set variable is replaced, an unset one stays with its bars,
    // and an empty one disappears, bars included.
    EXPECT_EQ(take(substituteVariableDelimiter("|ZVWTEST_A|/|ZVWTEST_UNSET|/|ZVWTEST_EMPTY|x")),
              "alpha/|ZVWTEST_UNSET|/x");
    // Bars are paired from the left. The first two enclose ZVWTEST_A; the third has no partner and
    // stays, giving a + alpha + b|c.
    EXPECT_EQ(take(substituteVariableDelimiter("a|ZVWTEST_A|b|c")), "aalphab|c");
    EXPECT_EQ(take(substituteVariableDelimiter("no bars")), "no bars");
}

}  // namespace
