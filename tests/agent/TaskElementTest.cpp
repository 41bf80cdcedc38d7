// Task definitions: the task element, filling parameters from bracketed
// groups, quoting of values for the shell, and the command built from the
// template.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent/CommandWithTimeout.h"
#include "agent/ReturnCodeListElement.h"
#include "agent/TaskElement.h"
#include "agent/TaskParameter.h"
#include "agent/TaskResult.h"
#include "tests/process/ShellOutput.h"
#include "tests/agent/TaskTestSupport.h"
#include "tests/foundation/TraceCapture.h"

namespace {

// Owns the malloc'ed text it is given and frees it after copying. Null reads as "<null>", which is
// how the tables below tell "no command" from an empty one.
std::string take(char* text) {
    std::string result = text != nullptr ? text : "<null>";
    free(text);
    return result;
}

// A task "T" with the given parameters (name, default, quote or null).
std::unique_ptr<TaskElement> task(const char* command,
                                  std::initializer_list<std::tuple<const char*, const char*, const char*>> params) {
    auto element = std::make_unique<TaskElement>("Friendly", "T", command);
    // The order of the list matters: bracketed groups are matched to parameters in the order these
    // are added.
    for (const auto& [name, dflt, quote] : params) element->addTaskParameter(new TaskParameter(name, dflt, quote));
    return element;
}

// With quote "false" an operator's text is split at blanks and each word quoted, so [b c] becomes
// 'b' 'c', while an empty group inserts the bare default. Brackets may nest: [x[y]z] is one value,
// but [b[c] never closes its outer bracket and gives no command. Text between groups and surplus
// groups are ignored.
TEST(TaskElementTest, FillsParametersFromBracketedGroups) {
    struct Case {
        const char* text;
        const char* command;  // null: no command
        const char* logged;   // a text the failure logs, or null
    } cases[] = {
        {"T [a] [b c]", "run 'a' 'b' 'c'", nullptr},
        {"T [x[y]z] [v]", "run 'x[y]z' 'v'", nullptr},
        {"T [] [v]", "run da 'v'", nullptr},
        {"T [] []", "run da db", nullptr},
        {"T[a]between[b]after", "run 'a' 'b'", nullptr},
        {"T [a] [b] [extra]", "run 'a' 'b'", nullptr},
        {"T [a]", nullptr, "MALFORMED TASK COMMAND OF 'T [a]' expected more parameters."},
        {"T [a] [b", nullptr, "MALFORMED TASK COMMAND OF 'T [a] [b'"},
        {"T [a] [b[c]", nullptr, "MALFORMED TASK COMMAND OF 'T [a] [b[c]'"},
    };
    // One element serves the whole table, so a value left over from one row would show up in the
    // check that ends that row.
    auto t = task("run A1 A2", {{"A1", "da", "false"}, {"A2", "db", "false"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new capture for each row, so that a message logged by an earlier row cannot satisfy
        // this one.
        TraceCapture trace("ERROR");
        EXPECT_EQ(take(t->getTaskCommand(c.text)), c.command != nullptr ? c.command : "<null>");
        if (c.logged != nullptr) {
            EXPECT_NE(trace.text().find(c.logged), std::string::npos) << trace.text();
        }
        // Whatever happened, no value is left behind for the next request.
        EXPECT_EQ(take(t->getTaskCommand("T [] []")), "run da db");
    }
}

TEST(TaskElementTest, ATaskWithoutParametersIgnoresTheText) {
    auto t = task("cmdexec server start", {});
    EXPECT_EQ(take(t->getTaskCommand("T")), "cmdexec server start");
    // With no parameters to fill, the brackets are not parsed, so the unclosed one is no error.
    EXPECT_EQ(take(t->getTaskCommand("T [unused] [")), "cmdexec server start");
}

// No setting, "true" and "doublequote" put the default in double quotes; other texts, "TRUE"
// included, leave it bare, as the comparison is case-sensitive. <EMPTY_STRING> stands for an empty
// default. In the last row the two getters part ways: the value reads as four quote characters,
// yet the command receives nothing.
TEST(TaskElementTest, DefaultsFollowTheQuoteSetting) {
    struct Case {
        const char* dflt;
        const char* quote;
        const char* value;   // getParameterValue
        const char* insert;  // what the command receives
    } cases[] = {
        {"d", nullptr, "\"d\"", "\"d\""},
        {"d", "true", "\"d\"", "\"d\""},
        {"d", "doublequote", "\"d\"", "\"d\""},
        {"d", "false", "d", "d"},
        {"d", "TRUE", "d", "d"},
        {"<EMPTY_STRING>", "true", "\"\"", "\"\""},
        {"<EMPTY_STRING>", "false", "", ""},
        {"\"\"", "true", "\"\"\"\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dflt) + " / " + (c.quote != nullptr ? c.quote : "(none)"));
        TaskParameter parameter("P", c.dflt, c.quote);
        EXPECT_STREQ(parameter.getParameterValue(), c.value);
        // The placeholder sits between < and > to show that the text around it is left alone.
        EXPECT_EQ(take(parameter.addParameterToCommandBuffer("<P>")), std::string("<") + c.insert + ">");
    }
}

TEST(TaskElementTest, OperatorValuesKeepTheQuoteSettingsMeaningAndStayText) {
    struct Case {
        const char* quote;
        const char* value;
        const char* arguments;
    } cases[] = {
        // Quoted: exactly one word holding the value.
        {"true", "a  b", "1:[a  b]"},
        {"true", "\"\"", "1:[]"},
        {nullptr, "\"\"", "1:[]"},
        {"doublequote", "\"\"", "1:[\"\"]"},
        {"true", "it's \"a\\b\"", "1:[it's \"a\\b\"]"},
        {"true", "$HOME `id` *", "1:[$HOME `id` *]"},
        // Unquoted: the blank-separated words, each a word, none expanded.
        {"false", "a  b\tc ", "3:[a][b][c]"},
        {"false", "", "0:"},
        {"other", "$HOME `id` * ; >x", "5:[$HOME][`id`][*][;][>x]"},
        {"false", "it's", "1:[it's]"},
    };
    ConfigTempDir dir;
    // The command runs in this directory, so an expanded * would print [file] instead of [*].
    dir.write("file", "");  // what an unquoted * would become
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + (c.quote != nullptr ? c.quote : "(none)"));
        TaskParameter parameter("ARG", "d", c.quote);
        parameter.setCurrentValue(c.value);
        // The shell assigns the inserted text to its own arguments, then prints their count and
        // each one in brackets. The test on $# is needed because printf runs its format once even
        // without arguments, which would turn "0:" into "0:[]".
        std::string command = take(parameter.addParameterToCommandBuffer("set -- ARG; printf '%s:' \"$#\"; "
                                                                         "[ $# -gt 0 ] && printf '[%s]' \"$@\""));
        // What /bin/sh hands a program: "<argument count>:[arg][arg]...".
        EXPECT_EQ(run("cd '" + dir.path().string() + "' && " + command), c.arguments) << command;
        // If the > in the row with ">x" worked as a redirection, it would create x here.
        EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
        // The operator's value must be gone afterwards, leaving the default in the form its quote
        // setting gives it.
        parameter.reset();
        EXPECT_STREQ(parameter.getParameterValue(), TaskParameter::isQuoted(c.quote) ? "\"d\"" : "d");
    }
}

// Each value goes through a real shell and must come back byte for byte. The list holds what
// shells treat specially: substitutions, both kinds of quotes, a separator, a wildcard, a
// backslash at the end and runs of blanks.
TEST(TaskElementTest, TheShellHandsQuotedValuesToTheProgramUnchanged) {
    ConfigTempDir dir;
    std::string marker = dir.file("pwned");
    const std::string values[] = {
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "$HOME and ${PATH}",
        "trailing backslash\\",
        "it's",
        "'",
        "\"double\" 'single' \"",
        "a; touch " + marker + " | cat && true",
        "*",
        "  blanks  kept  ",
        "",
        "[nested [brackets]]",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        std::string quoted = take(TaskParameter::quoteForShell(value.c_str()));
        // printf %s adds no newline, so the output can be compared with the value as it is.
        CommandWithTimeout run(("printf %s " + quoted).c_str(), 10);
        ASSERT_EQ(run.runCommand(), 0);
        EXPECT_EQ(run.getRC(), 0);
        EXPECT_EQ(std::string(run.getStdout()), value);
        // Matching output alone would not show a command that ran on the side; the touch in some
        // values would leave this file behind.
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

// Texts are compared and nothing is run. "true" escapes double quotes only, so a\b keeps its
// single backslash; "doublequote" escapes backslashes as well. A value of just two quotes means
// empty under "true" but is literal under "doublequote". Settings that do not quote return the
// value untouched.
TEST(TaskElementTest, CommandLineQuotingForTheWindowsBuild) {
    struct Case {
        const char* value;
        const char* quote;
        const char* expected;
    } cases[] = {
        {"plain", "true", "\"plain\""},
        {"plain", nullptr, "\"plain\""},
        {"say \"hi\"", "true", "\"say \\\"hi\\\"\""},
        {"a\\b", "doublequote", "\"a\\\\b\""},
        {"a\\b", "true", "\"a\\b\""},
        {"\"\"", "true", "\"\""},
        {"\"\"", "doublequote", "\"\\\"\\\"\""},
        {"a\"b", "false", "a\"b"},
        {"a\"b", "TRUE", "a\"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + (c.quote != nullptr ? c.quote : "(none)"));
        EXPECT_EQ(take(TaskParameter::quoteForCommandLine(c.value, c.quote)), c.expected);
    }
}

TEST(TaskElementTest, ValuesAreInsertedOncePerPlaceholderAndNeverSearchedAgain) {
    // A value holding its own parameter's name.
    auto own = task("P-P", {{"P", "d", "false"}});
    // Both placeholders are filled, and the P inside each inserted xPy is left alone; searching
    // the result again would find it and nest the value in itself.
    EXPECT_EQ(take(own->getTaskCommand("T [xPy]")), "'xPy'-'xPy'");

    // A value holding a later parameter's name stays as typed: putting the
    // later (quoted) value inside the earlier quotes would unquote it.
    auto two = task("printf '%s|%s' A B", {{"A", "da", "true"}, {"B", "db", "true"}});
    // The first group is the value of A and happens to be the name of the second parameter. Were
    // it replaced, the quotes would meet as ''; touch x ;'' and touch would run as a command.
    std::string command = take(two->getTaskCommand("T [B] [; touch x ;]"));
    EXPECT_EQ(command, "printf '%s|%s' 'B' '; touch x ;'");
    CommandWithTimeout run(command.c_str(), 10);
    ASSERT_EQ(run.runCommand(), 0);
    // Running it confirms that the shell sees two plain arguments.
    EXPECT_STREQ(run.getStdout(), "B|; touch x ;");

    // A template whose placeholders overlap keeps the definition order.
    auto overlap = task("xABy", {{"AB", "1", "false"}, {"B", "2", "false"}});
    // AB was added first and takes its two letters, so B finds no place left. In the other order
    // the result would be xA2y.
    EXPECT_EQ(take(overlap->getTaskCommand("T [] []")), "x1y");
}

// The skipped entries matter to the results: a nameless param that still counted would make
// "StartComp [6]" one value short, and the row for 5 without a type leaves that code unmapped. Of
// the two rows for 6, the first one answers.
TEST(TaskElementTest, TheTaskElementBuildsDefinitionsInDocumentOrder) {
    LoadedTasks tasks(
        "<agent>"
        "<task name=\"Start a component\" key=\"StartComp\" command=\"exit CODE\">"
        "<param name=\"CODE\" default=\"&lt;EMPTY_STRING&gt;\" quote=\"false\"/>"
        "<param default=\"a param without a name is skipped\"/>"
        "<rc rc=\"0\" msg=\"Started\" type=\"OK\"/>"
        "<rc rc=\"6\" msg=\"Already up\" type=\"ALREADY_RUNNING\"/>"
        "<rc rc=\"6\" msg=\"never used\" type=\"WARNING\"/>"
        "<rc rc=\"5\" msg=\"a row without a type is skipped\"/>"
        "</task>"
        "<task name=\"No key\" command=\"exit 4\"><rc rc=\"4\" msg=\"x\" type=\"OK\"/></task>"
        "</agent>");
    // Stops here if loading failed, since the requests below go through the global taskLibrary.
    ASSERT_TRUE(tasks.loaded());
    struct Case {
        const char* text;
        RETURN_CODE rc;
        const char* message;
    } cases[] = {
        {"StartComp [6]", ALREADY_RUNNING, "Already up"},
        {"StartComp []", OK, "Started"},
        {"StartComp [5]", NOT_MAPPED, "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The caller owns the returned result, hence the unique_ptr. For "StartComp []" the
        // default inserts nothing, so the shell runs a bare exit, which ends with 0 and maps to
        // "Started".
        std::unique_ptr<TaskResult> result(taskLibrary->executeTaskRequest(c.text));
        ASSERT_NE(result, nullptr);
        // The answer carries the task's display name, not the key the request used.
        EXPECT_STREQ(result->getTaskName(), "Start a component");
        EXPECT_EQ(result->getTaskReturnCode(), c.rc);
        EXPECT_STREQ(result->getTaskMessage(), c.message);
    }
}

}  // namespace
