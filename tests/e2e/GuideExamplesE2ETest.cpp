// The operator's guide as an operator uses it: its XML examples, taken from
// docs/operator-guide.md itself, run in one agent, take only attributes
// their elements take and fill their tables as the guide says, and its
// ymfctl ACTION example runs their task as written; the password recipe's
// commands, run as written, make a key file only its owner may read and a
// value the agent deciphers; the template instance file is read under the
// mode word that keeps the instance, and STATUS names the instance in use.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"

namespace {

// The guide's indented code blocks, each under the "## " or "### " heading it
// follows.
std::multimap<std::string, std::string> guideBlocks() {
    std::multimap<std::string, std::string> blocks;
    std::string heading, block;
    std::vector<std::string> all = lines(readFile(OPERATOR_GUIDE));
    all.push_back("");
    for (const std::string& line : all) {
        if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
            continue;
        }
        if (!block.empty() && line.empty()) {
            blocks.emplace(heading, block);
            block.clear();
        } else if (!block.empty()) {
            block.clear();  // an indented continuation of a list item, not a block
        }
        if (line.rfind("### ", 0) == 0) heading = line.substr(4);
        if (line.rfind("## ", 0) == 0) heading = line.substr(3);
    }
    return blocks;
}

std::string blockUnder(const std::string& heading, const std::string& startingWith) {
    std::multimap<std::string, std::string> blocks = guideBlocks();
    auto range = blocks.equal_range(heading);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.rfind(startingWith, 0) == 0) return it->second;
    ADD_FAILURE() << "the guide has no block starting " << startingWith << " under ### " << heading;
    return "";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    EXPECT_TRUE(contains(text, from)) << from << " is not in\n" << text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Samples table until check passes on its rows (by column name); the last rows.
std::vector<SampleRow> waitForRows(AgentProcess& agent, const std::string& table,
                                   const std::function<bool(const std::vector<SampleRow>&)>& check) {
    std::vector<SampleRow> rows;
    waitFor([&] {
        rows = rowsByName(agent.ctl({"SAMPLE", "KZYAGENT", table}));
        return check(rows);
    });
    return rows;
}

TEST(GuideExamplesE2ETest, EveryXmlExampleLoadsAndFillsItsTable) {
    AgentProcess agent;
    std::string config = "<agent>\n<metadata>" STATUS_TABLE_METADATA "</metadata>\n";
    for (const auto& [heading, block] : guideBlocks()) {
        if (block[0] != '<') continue;
        std::string text = block;
        // The log monitor's files: the example's directory is the test's.
        if (heading.rfind("log_monitor", 0) == 0) text = replaced(text, "/var/log/app/", (agent.dir() / "app").string() + "/");
        config += text;
    }
    config += "</agent>\n";
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", config));
    agent.setEnv("LD_LIBRARY_PATH", DVRH_LIBRARY_DIR);
    agent.setEnv("DVRH_TRACE", (agent.dir() / "provider.log").string());
    agent.setEnv("ZVW_TLG1", "ERROR >" + (agent.dir() / "trace.log").string());
    std::filesystem::create_directory(agent.dir() / "app");
    agent.write("app/web.log", "");
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err() << config;

    struct Case {
        const char* table;
        std::function<void()> feed;
        std::function<bool(const std::vector<SampleRow>&)> rowsAsTheGuideSays;
    };
    std::string log = (agent.dir() / "app" / "web.log").string();
    const Case cases[] = {
        // script: one row per file system of df -P, no header row, the
        // second field a number of blocks.
        {"KZYDISK", [] {},
         [](const std::vector<SampleRow>& rows) {
             if (rows.empty()) return false;
             for (const SampleRow& row : rows) {
                 if (row.at("Filesystem").empty() || row.at("Filesystem") == "Filesystem") return false;
                 if (row.at("Blocks").empty() || row.at("Blocks").find_first_not_of("0123456789") != std::string::npos)
                     return false;
             }
             return true;
         }},
        // log_monitor: the guide's line of web.log is its row.
        {"KZYAPPLOG", [&] { std::ofstream(log, std::ios::app) << "error|disk full\n"; },
         [&](const std::vector<SampleRow>& rows) {
             return rows.size() == 1 && rows[0].at("Source") == log && rows[0].at("Level") == "error" &&
                    rows[0].at("Text") == "disk full";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        c.feed();
        std::vector<SampleRow> rows = waitForRows(agent, c.table, c.rowsAsTheGuideSays);
        std::string shown;
        for (const SampleRow& row : rows) {
            for (const auto& [column, value] : row) shown += column + "=" + value + " ";
            shown += "\n";
        }
        EXPECT_TRUE(c.rowsAsTheGuideSays(rows)) << shown << agent.ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"}).out;
    }
    std::string trace = readFile(agent.dir() / "trace.log");
    EXPECT_FALSE(contains(trace, "Unknown attribute")) << trace;

    // The ymfctl section's ACTION example, as written, with the control
    // socket in the environment: the guide's task answers it (whatever its
    // command makes of a host without Siebel), not a shell command.
    std::string action;
    for (const std::string& line : lines(blockUnder("ymfctl", "ymfctl --wait 10 STATUS")))
        if (line.rfind("ymfctl ACTION ", 0) == 0) action = line;
    ASSERT_FALSE(action.empty());
    // Its task is one of the guide's own examples.
    std::string key = action.substr(action.find('\'') + 1);
    key = key.substr(0, key.find_first_of(" '"));
    EXPECT_TRUE(contains(config, " key=\"" + key + "\"")) << action << " names no task of the guide's examples";
    std::string ymfctl = YMFCTL;
    testsupport::Launch shell;
    shell.environment = testsupport::environmentWith(
        {{"YMF_CONTROL_SOCKET", agent.socket()},
         {"PATH", ymfctl.substr(0, ymfctl.rfind('/')) + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : "/bin")}});
    testsupport::Ran ran = testsupport::run({"sh", "-c", action}, shell);
    EXPECT_TRUE(ran.status == 0 || ran.status == 3 || ran.status == 4) << action << ": " << ran.status;
    EXPECT_EQ(ran.out.rfind("RC ", 0), 0u) << ran.out;
    EXPECT_TRUE(contains(ran.out, "\nMESSAGE ")) << ran.out;
    trace = readFile(agent.dir() / "trace.log");
    EXPECT_FALSE(contains(trace, "Did not find Task name")) << trace;
    expectCleanExit(agent);
}

// The template instance file with the password the recipe enciphered, under
// each mode word: the settings (and the deciphered password) reach the
// agent's programs exactly when the instance is kept.
TEST(GuideExamplesE2ETest, TheTemplateWithTheRecipesPasswordIsReadUnderTheModeWordThatKeepsTheInstance) {
    const std::string password = "S3cret pass/word+=";
    struct Case {
        const char* modeWord;
        const char* instance;  // as STATUS shows it
        const char* row;       // the settings table's row
    };
    const Case cases[] = {
        {"TEST", "inst1", "SRV1|SBA_81|deciphered"},
        {"DEMO", "(none)", "||not deciphered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modeWord);
        AgentProcess agent;
        std::string keyFile = (agent.dir() / "agent.key").string();

        // The recipe's commands as the guide writes them, under the usual
        // umask: the key file comes out the agent's own all the same.
        testsupport::Launch recipe;
        recipe.directory = agent.dir().string();
        recipe.environment = testsupport::environmentWith({{"YMF_KEYFILE", keyFile}, {"PASSWORD", password}});
        testsupport::Ran key = testsupport::run(
            {"/bin/bash", "-euc", "umask 022\n" + blockUnder("Enciphering a password", "(umask 077;")}, recipe);
        ASSERT_EQ(key.status, 0) << key.err;
        struct stat keyStatus;
        ASSERT_EQ(stat(keyFile.c_str(), &keyStatus), 0);
        EXPECT_EQ(keyStatus.st_mode & 0777, 0600u);
        testsupport::Ran made = testsupport::run(
            {"/bin/bash", "-euc", blockUnder("Enciphering a password", "umask 077")}, recipe);
        ASSERT_EQ(made.status, 0) << made.err;
        std::vector<std::string> printed = lines(made.out);
        ASSERT_FALSE(printed.empty());
        std::string value = printed.back();
        ASSERT_EQ(value.rfind("{AES256:keyfile:a}", 0), 0u) << value;

        std::string cfg = readFile(SIEBEL_EXAMPLES "/zy_inst1.cfg");
        cfg = replaced(cfg, "{AES256:keyfile:a}REPLACE-WITH-THE-ENCIPHERED-PASSWORD", value);
        std::filesystem::create_directory(agent.dir() / "config");
        agent.writePrivate("config/zy_inst1.cfg", cfg);

        std::string script = agent.write(
            "settings.sh",
            "if [ \"$XSG_SIEBEL_ADMINPASSWORD\" = \"$GUIDE_PASSWORD\" ]; then d=deciphered; else d='not deciphered'; fi\n"
            "printf '%s|%s|%s\\n' \"$XSG_SIEBEL_SERVERNAME\" \"$XSG_SIEBEL_ENTERPRISE\" \"$d\"\n");
        agent.setEnv("AGENT_REF_FILE",
                     agent.write("agent.xml",
                                 "<agent>\n" + blockUnder("appl", "<appl ") +
                                     "<metadata>" STATUS_TABLE_METADATA
                                     "<ag name=\"Settings\" table=\"KZYSET\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
                                     "<attr name=\"Server\" type=\"1\" size=\"64\"/><attr name=\"Enterprise\" type=\"1\" size=\"64\"/>"
                                     "<attr name=\"Password\" type=\"1\" size=\"64\"/></ag></metadata>\n"
                                     "<script app=\"KZYAGENT\" ag=\"Settings\" name=\"Settings\" command=\"sh " +
                                     script +
                                     "\" separator=\"|\">\n"
                                     "<metric name=\"Server\" metricName=\"Server\" type=\"STRING_DATA\" size=\"64\" visible=\"true\"/>\n"
                                     "<metric name=\"Enterprise\" metricName=\"Enterprise\" type=\"STRING_DATA\" size=\"64\" visible=\"true\"/>\n"
                                     "<metric name=\"Password\" metricName=\"Password\" type=\"STRING_DATA\" size=\"64\" visible=\"true\"/>\n"
                                     "</script>\n</agent>\n"));
        agent.setEnv("YMF_KEYFILE", keyFile);
        agent.setEnv("GUIDE_PASSWORD", password);
        for (const char* name : {"XSG_SIEBEL_SERVERNAME", "XSG_SIEBEL_ENTERPRISE", "XSG_SIEBEL_ADMINPASSWORD",
                                 "QWEGN_SUBSYSTEM_ID", "YMF_CONFIG_DIR"})
            agent.unsetEnv(name);
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", c.modeWord}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();

        EXPECT_TRUE(contains(agent.ctl({"STATUS"}).out, std::string("INSTANCE ") + c.instance + "\n"))
            << agent.ctl({"STATUS"}).out;
        std::vector<std::string> rows;
        waitFor([&] {
            rows = replyRows(agent.ctl({"SAMPLE", "KZYAGENT", "KZYSET"}));
            return !rows.empty();
        });
        std::string expected = replaced(c.row, "|", "\t");
        EXPECT_EQ(rows, std::vector<std::string>{expected});
        expectCleanExit(agent);
    }
}

// The guide says what the agent does with a custom table whose client_name
// names no client: it drops the element at start with the ERROR line the
// guide quotes, and no table (so no status row) exists.
TEST(GuideExamplesE2ETest, ACustomTableNamingNoClientIsDroppedAsTheGuideSays) {
    AgentProcess agent;
    agent.setEnv("ZVW_TLG1", "ERROR >" + (agent.dir() / "trace.log").string());
    agent.setEnv("AGENT_REF_FILE",
                 agent.write("agent.xml", "<agent>\n" + blockUnder("appl", "<appl ") +
                                              "<metadata>" STATUS_TABLE_METADATA
                                              "<ag name=\"Comp\" table=\"KZYCOMP\"><attr name=\"Timestamp\" "
                                              "type=\"1\" size=\"16\"/><attr name=\"V\" type=\"0\" size=\"4\"/>"
                                              "</ag></metadata>\n"
                                              "<custom app=\"KZYAGENT\" ag=\"Comp\" client_name=\"svrmom\" "
                                              "data_format=\"UTF-8\"><metric name=\"V\" metricName=\"V\" "
                                              "visible=\"true\"/></custom>\n</agent>\n"));
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    const std::string said = "ERROR: custom element for <ag> names no custom_provider_client <name> defined before it "
                             "- ignored";
    EXPECT_TRUE(contains(readFile(agent.dir() / "trace.log"),
                         replaced(replaced(said, "<ag>", "Comp"), "<name>", "svrmom")))
        << readFile(agent.dir() / "trace.log");
    EXPECT_EQ(objectStatus(agent, "Comp"), "<none>");
    std::string guide = replaced(readFile(OPERATOR_GUIDE), "\n", " ");
    EXPECT_TRUE(contains(guide, "`" + said + "`")) << "the guide quotes the trace line";
    EXPECT_FALSE(contains(guide, "or `client_name` names no `custom_provider_client`")) << "nor claims 34 for it";
    expectCleanExit(agent);
}

}  // namespace
