// What an operator sees when the agent's configuration is not one it can
// use: files others may change (strict modes), a value map that does not
// parse, an instance file that cannot be read, arguments that name no
// instance, settings out of range. Each on standard error (the trace goes
// to a file here, so standard error holds only what the agent says there).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "process/PathWalk.h"
#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/support/Acl.h"

namespace {

namespace fs = std::filesystem;

const uid_t kOther = 65534;

// The strict modes' refusal of what its group or others may write, and how.
std::string writableRefusal(const std::string& path, const std::string& who) {
    return "Refusing " + path + ": writable by its group or others (" + who + "); chmod go-w " + path;
}
const std::string kByAnyone = "its group is " + PathWalk::groupName(0) + "; others may write";
const std::string kByGroupRoot = "its group is " + PathWalk::groupName(0);
const std::string kByAcl = "an ACL lets other users or groups write";

const char kAppl[] =
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" service=\"kzyagent\" "
    "internalAgentVersion=\"6\"/>\n";

std::string agentWith(const std::string& body) {
    return std::string("<agent>\n") + kAppl + "<metadata>" STATUS_TABLE_METADATA "</metadata>\n" + body +
           "</agent>\n";
}

// The agent's trace goes to trace.log in its directory.
void traceToFile(AgentProcess& agent, const char* classes = "ERROR") {
    agent.setEnv("ZVW_TLG1", std::string(classes) + " >" + (agent.dir() / "trace.log").string());
}

bool holdsLine(const std::string& text, const std::string& line) {
    for (const std::string& each : lines(text))
        if (each == line) return true;
    return false;
}

// A configuration, or an instance file, that others may change decides what
// root runs: the agent does not start on it, and says which file or
// directory and how to mend it. A root-owned sticky directory (as /tmp) on
// the way is no refusal, nor is a link of root's.
TEST(StrictModesE2ETest, TheAgentDoesNotStartOnAConfigurationOthersMayChange) {
    struct Case {
        const char* what;
        // Makes the case in the agent's directory; returns the refusal
        // expected ("" when the agent starts). {dir} stands for the directory.
        std::function<std::string(AgentProcess&)> setUp;
    } cases[] = {
        {"a configuration others may write",
         [](AgentProcess& agent) {
             std::string file = agent.write("agent.xml", agentWith("<task name=\"t\" key=\"T\" command=\"true\"/>"));
             chmod(file.c_str(), 0666);
             agent.setEnv("AGENT_REF_FILE", file);
             return writableRefusal(file, kByAnyone);
         }},
        {"a configuration the group root may write",
         [](AgentProcess& agent) {
             std::string file = agent.write("agent.xml", agentWith("<task name=\"t\" key=\"T\" command=\"true\"/>"));
             chmod(file.c_str(), 0664);
             agent.setEnv("AGENT_REF_FILE", file);
             return writableRefusal(file, kByGroupRoot);
         }},
        {"a configuration an ACL lets another user write",
         [](AgentProcess& agent) {
             std::string file = agent.write("agent.xml", agentWith("<task name=\"t\" key=\"T\" command=\"true\"/>"));
             chmod(file.c_str(), 0644);
             agent.setEnv("AGENT_REF_FILE", file);
             return testsupport::grantByAcl(file, kOther) ? writableRefusal(file, kByAcl) : std::string();
         }},
        {"a configuration in a directory others may write",
         [](AgentProcess& agent) {
             fs::create_directory(agent.dir() / "open");
             chmod((agent.dir() / "open").c_str(), 0777);
             agent.setEnv("AGENT_REF_FILE", agent.write("open/agent.xml", agentWith("")));
             std::string dir = (agent.dir() / "open").string();
             return writableRefusal(dir, kByAnyone);
         }},
        {"a configuration another user owns",
         [](AgentProcess& agent) {
             std::string file = agent.write("agent.xml", agentWith(""));
             EXPECT_EQ(chown(file.c_str(), kOther, kOther), 0);
             agent.setEnv("AGENT_REF_FILE", file);
             return "Refusing " + file + ": owned by " + PathWalk::userShown(kOther) + ", neither root nor the agent's user";
         }},
        {"an instance file others may write",
         [](AgentProcess& agent) {
             agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
             fs::create_directory(agent.dir() / "config");
             std::string file = agent.write("config/zy_inst1.cfg", "[GLOBAL]\nXSG_SU_PROGRAM=/tmp/mine\n");
             chmod(file.c_str(), 0666);
             agent.setEnv("YMF_CONFIG_DIR", (agent.dir() / "config").string());
             return writableRefusal(file, kByAnyone);
         }},
        {"an instance file an ACL lets another user write",
         [](AgentProcess& agent) {
             agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
             fs::create_directory(agent.dir() / "config");
             std::string file = agent.write("config/zy_inst1.cfg", "[GLOBAL]\nXSG_SU_PROGRAM=/tmp/mine\n");
             chmod(file.c_str(), 0644);
             agent.setEnv("YMF_CONFIG_DIR", (agent.dir() / "config").string());
             return testsupport::grantByAcl(file, kOther) ? writableRefusal(file, kByAcl) : std::string();
         }},
        {"an instance file another user owns, in the start-up directory's config",
         [](AgentProcess& agent) {
             agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
             fs::create_directory(agent.dir() / "config");
             std::string file = agent.write("config/zy_inst1.cfg", "[GLOBAL]\nXSG_SU_PROGRAM=/tmp/mine\n");
             EXPECT_EQ(chown(file.c_str(), kOther, kOther), 0);
             return "Refusing config/zy_inst1.cfg: owned by " + PathWalk::userShown(kOther) +
                    ", neither root nor the agent's user";
         }},
        {"an instance file in a directory others may write",
         [](AgentProcess& agent) {
             agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
             fs::create_directory(agent.dir() / "config");
             chmod((agent.dir() / "config").c_str(), 0777);
             agent.write("config/zy_inst1.cfg", "[GLOBAL]\nXSG_SU_PROGRAM=/tmp/mine\n");
             std::string dir = (agent.dir() / "config").string();
             agent.setEnv("YMF_CONFIG_DIR", dir);
             return writableRefusal(dir, kByAnyone);
         }},
        {"an instance file in a directory an ACL lets another user write",
         [](AgentProcess& agent) {
             agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
             fs::create_directory(agent.dir() / "config");
             chmod((agent.dir() / "config").c_str(), 0755);
             agent.write("config/zy_inst1.cfg", "[GLOBAL]\nXSG_SU_PROGRAM=/tmp/mine\n");
             std::string dir = (agent.dir() / "config").string();
             agent.setEnv("YMF_CONFIG_DIR", dir);
             return testsupport::grantByAcl(dir, kOther) ? writableRefusal(dir, kByAcl) : std::string();
         }},
        {"a configuration in a sticky directory of root's",
         [](AgentProcess& agent) {
             fs::create_directory(agent.dir() / "shared");
             chmod((agent.dir() / "shared").c_str(), 01777);
             agent.setEnv("AGENT_REF_FILE", agent.write("shared/agent.xml", agentWith("")));
             return std::string();
         }},
        {"a link of root's to the configuration",
         [](AgentProcess& agent) {
             std::string file = agent.write("agent.xml", agentWith(""));
             fs::create_symlink(file, agent.dir() / "link.xml");
             agent.setEnv("AGENT_REF_FILE", (agent.dir() / "link.xml").string());
             return std::string();
         }},
        {"a link of root's to the configuration through another user's link in a shared directory",
         [](AgentProcess& agent) {
             // root's link.xml -> shared/cl/agent.xml, cl another user's link
             // to root's directory: each link of the way counts, not the first.
             std::string file = agent.write("agent.xml", agentWith(""));
             fs::create_directory(agent.dir() / "shared");
             chmod((agent.dir() / "shared").c_str(), 01777);
             fs::path cl = agent.dir() / "shared" / "cl";
             fs::create_symlink(agent.dir(), cl);
             EXPECT_EQ(lchown(cl.c_str(), kOther, kOther), 0);
             fs::create_symlink(cl / "agent.xml", agent.dir() / "link.xml");
             std::string link = (agent.dir() / "link.xml").string();
             agent.setEnv("AGENT_REF_FILE", link);
             return "Refusing " + link + ": " + cl.string() + " is a link owned by " + PathWalk::userShown(kOther);
         }},
        {"another user's link to the configuration in a shared directory",
         [](AgentProcess& agent) {
             std::string file = agent.write("agent.xml", agentWith(""));
             fs::create_directory(agent.dir() / "shared");
             chmod((agent.dir() / "shared").c_str(), 01777);
             fs::path link = agent.dir() / "shared" / "agent.xml";
             fs::create_symlink(file, link);
             EXPECT_EQ(lchown(link.c_str(), kOther, kOther), 0);
             agent.setEnv("AGENT_REF_FILE", link.string());
             return "Refusing " + link.string() + ": a link of " + PathWalk::userShown(kOther) +
                    ", neither root nor the agent's user";
         }},
        {"no instance file in a directory others may write",
         [](AgentProcess& agent) {
             agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
             fs::create_directory(agent.dir() / "config");
             chmod((agent.dir() / "config").c_str(), 0777);
             agent.setEnv("YMF_CONFIG_DIR", (agent.dir() / "config").string());
             return std::string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess agent;
        traceToFile(agent);
        std::string refusal = c.setUp(agent);
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        if (refusal.empty()) {
            ASSERT_TRUE(agent.waitLoaded()) << agent.err();
            EXPECT_FALSE(contains(agent.err(), "Refusing")) << agent.err();
            expectCleanExit(agent);
            continue;
        }
        EXPECT_EQ(agent.waitExit(kGenerousMs), 255) << agent.err();
        EXPECT_TRUE(holdsLine(agent.err(), refusal)) << agent.err();
        EXPECT_TRUE(contains(readFile(agent.dir() / "trace.log"), refusal));
    }
}

// A value map that does not parse names its column, the file and line, and
// what is wrong, beside its fatal code.
TEST(ConfigReportsE2ETest, AMapThatDoesNotParseSaysWhereAndWhy) {
    struct Case {
        const char* map;
        int status;
        const char* why;
    } cases[] = {
        {"", 161, "it holds no number; write the default value first"},
        {"9 7 1 1", 160, "rule 1 has the comparison 7, not one of 0 (=), 1 (!=), 2 (<), 3 (>), 4 (<=), 5 (>=)"},
        {"0 0 1 10 2 5", 160, "rule 2 is not three numbers (comparison, value, mapped value)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        AgentProcess agent;
        traceToFile(agent);
        std::string file = agent.write(
            "agent.xml", agentWith("<custom_provider_client_list><custom_provider_client name=\"c\"/>"
                                   "</custom_provider_client_list>\n"
                                   "<custom app=\"KZYAGENT\" ag=\"G\" client_name=\"c\" data_format=\"UTF-8\">\n"
                                   "<metric name=\"X\" metricName=\"X\" visible=\"true\" map=\"" +
                                   std::string(c.map) + "\"/>\n</custom>\n"));
        agent.setEnv("AGENT_REF_FILE", file);
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        EXPECT_EQ(agent.waitExit(kGenerousMs), c.status) << agent.err();
        EXPECT_TRUE(holdsLine(agent.err(), "The map \"" + std::string(c.map) + "\" of column X does not parse (" +
                                               file + ", line 6): " + c.why))
            << agent.err();
    }
}

// An instance file the agent cannot read (a mistyped YMF_CONFIG_DIR, a mode
// word it does not know, so no instance name) is said on standard error
// with the files looked for and why, and without an instance name with the
// mode word it found and the one it takes; the agent starts without it.
TEST(ConfigReportsE2ETest, AnInstanceFileThatCannotBeReadIsSaidWithItsPathAndWhy) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* configDir;  // under the agent's directory
        std::string said;       // {dir} stands for the configuration directory
    } cases[] = {
        {"a mistyped directory", {"inst1", "TEST"}, "confg",
         "Cannot read the instance configuration file {dir}/zy_inst1.cfg (nor {dir}/zy.cfg): No such file or "
         "directory; the agent starts without it"},
        {"an unknown mode word", {"inst1", "TSET"}, "config",
         "Cannot read the instance configuration file {dir}/zy.cfg: No such file or directory (no instance name: the "
         "mode word is TSET; only the mode word TEST, in capitals, keeps the first word (inst1) as the instance name, "
         "any other word keeps none); the agent starts without it"},
        {"the mode word in lower case", {"inst1", "test"}, "config",
         "Cannot read the instance configuration file {dir}/zy.cfg: No such file or directory (no instance name: the "
         "mode word is test; only the mode word TEST, in capitals, keeps the first word (inst1) as the instance name, "
         "any other word keeps none); the agent starts without it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess agent;
        traceToFile(agent);
        fs::create_directory(agent.dir() / "config");
        agent.write("config/zy_inst1.cfg", "[GLOBAL]\nX=1\n");
        std::string dir = (agent.dir() / c.configDir).string();
        agent.setEnv("YMF_CONFIG_DIR", dir);
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
        ASSERT_TRUE(agent.start(PROVAGENT, c.args));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        std::string said = c.said;
        for (size_t at; (at = said.find("{dir}")) != std::string::npos;) said.replace(at, 5, dir);
        EXPECT_TRUE(holdsLine(agent.err(), said)) << agent.err();
        expectCleanExit(agent);
    }
}

// Arguments that name no instance print what was wrong and the usage.
TEST(ConfigReportsE2ETest, ArgumentsThatNameNoInstancePrintWhyAndTheUsage) {
    struct Case {
        const char* argument;
        const char* said;
    } cases[] = {
        {"inst1", "provagent: the single argument inst1 names no instance: it has no '_' (give HOST_INSTANCE, or "
                  "INSTANCE TEST)"},
        {"--hepl", "provagent: unknown option --hepl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        AgentProcess agent;
        traceToFile(agent);
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
        ASSERT_TRUE(agent.start(PROVAGENT, {c.argument}));
        EXPECT_EQ(agent.waitExit(kGenerousMs), 255) << agent.err();
        std::string err = agent.err();
        EXPECT_TRUE(holdsLine(err, c.said)) << err;
        EXPECT_TRUE(holdsLine(err, "usage: provagent [INSTANCE TEST | HOST_INSTANCE]")) << err;
        EXPECT_TRUE(holdsLine(err, "Fatal Error (-1) Detected. Exiting")) << err;
    }
}

// A setting out of what it takes is traced in the ERROR class with what is
// used instead; a value it takes, at its bound, is not.
TEST(ConfigReportsE2ETest, SettingsOutOfRangeAreTracedWithWhatIsUsed) {
    struct Case {
        const char* what;
        const char* actionTimeout;
        const char* cacheTtl;
        const char* restartCount;
        const char* attrType;
        const char* controlIdle;
        std::vector<std::string> traced;
    } cases[] = {
        {"out of range", "5", "0", "abc", "7", "0",
         {"YMF_CONTROL_IDLE_SECONDS value <0> is not valid, must be a number of seconds from 1 to 86400, using 30",
          "UMX_DP_ACTION_TIMEOUT value <5> is not valid, must be a number of seconds of at least 10, using 10",
          "UMX_DP_CACHE_TTL value <0> is not valid, must be a number of seconds of at least 1, using 1",
          "restart_count <abc> of client c is not a number of at least 0, using 0: the client is never restarted",
          "ERROR: metadata attr V on table KZYG has type <7>, not one of 0 to 5 - kept as 7: the table shows it as "
          "a number, and each value written to it is traced as a type error"}},
        {"at their bounds", "10", "1", "0", "5", "86400", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess agent;
        traceToFile(agent);
        agent.setEnv("UMX_DP_ACTION_TIMEOUT", c.actionTimeout);
        agent.setEnv("UMX_DP_CACHE_TTL", c.cacheTtl);
        agent.setEnv("YMF_CONTROL_IDLE_SECONDS", c.controlIdle);
        agent.setEnv("AGENT_REF_FILE",
                     agent.write("agent.xml",
                                 agentWith(std::string("<metadata><ag name=\"G\" table=\"KZYG\">"
                                                       "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
                                                       "<attr name=\"V\" type=\"") +
                                           c.attrType +
                                           "\" size=\"4\"/></ag></metadata>\n"
                                           "<custom_provider_client_list><custom_provider_client name=\"c\">"
                                           "<executable value=\"/bin/true\" restart_count=\"" +
                                           c.restartCount +
                                           "\"/></custom_provider_client></custom_provider_client_list>\n"
                                           "<custom app=\"KZYAGENT\" ag=\"G\" client_name=\"c\" "
                                           "data_format=\"UTF-8\"><metric name=\"V\" metricName=\"V\" "
                                           "visible=\"true\"/></custom>\n")));
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        std::string trace = readFile(agent.dir() / "trace.log");
        for (const std::string& line : c.traced) EXPECT_TRUE(contains(trace, line)) << line << "\n" << trace;
        for (const char* word : {"UMX_DP_ACTION_TIMEOUT value", "UMX_DP_CACHE_TTL value", "restart_count <",
                                 "has type <", "YMF_CONTROL_IDLE_SECONDS value"})
            EXPECT_EQ(contains(trace, word), !c.traced.empty()) << word << "\n" << trace;
        expectCleanExit(agent);
    }
}

// Columns are laid out by their place in the table, not by name: a metric
// named apart from the attribute at its place shows its values there (a
// text's bytes as a number). Said at load, with the metric's file and line;
// the bundled example has none such.
TEST(ConfigReportsE2ETest, AColumnNamedApartFromItsAttributeIsTracedWithItsPlace) {
    AgentProcess agent;
    traceToFile(agent);
    std::string file = agent.write(
        "agent.xml", agentWith("<metadata><ag name=\"G\" table=\"KZYG\">"
                               "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
                               "<attr name=\"Count\" type=\"0\" size=\"4\"/>"
                               "<attr name=\"Name\" type=\"1\" size=\"16\"/></ag></metadata>\n"
                               "<custom_provider_client_list><custom_provider_client name=\"c\"/>"
                               "</custom_provider_client_list>\n"
                               "<custom app=\"KZYAGENT\" ag=\"G\" client_name=\"c\" data_format=\"UTF-8\">\n"
                               "<metric name=\"Name\" metricName=\"Name\" visible=\"true\"/>\n"
                               "<metric name=\"Count\" metricName=\"Count\" visible=\"true\"/>\n"
                               "</custom>\n"));
    agent.setEnv("AGENT_REF_FILE", file);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    std::string trace = readFile(agent.dir() / "trace.log");
    EXPECT_TRUE(contains(trace, "Column Name of G is laid out by its place, in the table's attribute Count: its "
                                "values show as Count's (" + file + ", line 7)"))
        << trace;
    EXPECT_TRUE(contains(trace, "Column Count of G is laid out by its place, in the table's attribute Name: its "
                                "values show as Name's (" + file + ", line 8)"))
        << trace;
    expectCleanExit(agent);

    AgentProcess example;
    traceToFile(example);
    example.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    ASSERT_TRUE(example.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(example.waitLoaded()) << example.err();
    EXPECT_FALSE(contains(readFile(example.dir() / "trace.log"), "is laid out by its place"));
    expectCleanExit(example);
}

// A UMX_BINPATH that names no directory leaves the agent in its start-up
// directory, where it then looks for its client programs: said, as a
// mistyped path otherwise shows only as programs not found.
TEST(ConfigReportsE2ETest, AWorkingDirectoryThatIsNotThereIsSaid) {
    AgentProcess agent;
    traceToFile(agent);
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
    std::string missing = (agent.dir() / "no-such-bin").string();
    agent.setEnv("UMX_BINPATH", missing);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    std::string said = "UMX_BINPATH " + missing + " cannot be used (No such file or directory): the agent works in ";
    EXPECT_TRUE(contains(agent.err(), said)) << agent.err();
    EXPECT_TRUE(contains(readFile(agent.dir() / "trace.log"), said));
    expectCleanExit(agent);
}

// Any setting may be written in the instance file: the take-action limit
// is read again once the file is in the environment (it was read only
// before, and the file's value was ignored). A setting the agent reads
// before the file (its trace, where the file is) is said to be unused.
TEST(ConfigReportsE2ETest, TheInstanceFilesSettingsAreUsedOrSaidToBeReadTooEarly) {
    AgentProcess agent;
    traceToFile(agent, "ERROR DETAIL");
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", agentWith("")));
    fs::create_directory(agent.dir() / "config");
    agent.writePrivate("config/zy_inst1.cfg", "[GLOBAL]\nUMX_DP_ACTION_TIMEOUT = 12\nZVW_TLG1_LOG = " +
                                                  (agent.dir() / "elsewhere.log").string() + "\n");
    agent.setEnv("YMF_CONFIG_DIR", (agent.dir() / "config").string());
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    std::string trace = readFile(agent.dir() / "trace.log");
    EXPECT_TRUE(contains(trace, "TaskLibrary timeout for actions set to 12")) << trace;
    EXPECT_TRUE(contains(trace, "ZVW_TLG1_LOG in the instance configuration file is not used by the agent, which "
                                "reads it before that file: set it in the agent's environment"))
        << trace;
    EXPECT_FALSE(contains(trace, "UMX_DP_ACTION_TIMEOUT in the instance configuration file")) << trace;
    expectCleanExit(agent);
}

}  // namespace
