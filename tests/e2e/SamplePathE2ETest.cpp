// The sample path end to end: provagent with cp_rows_client programs as its
// custom-provider clients. A table that computes nothing over its rows is
// served straight from the client's answer, and large samples reuse their
// memory from one sample to the next; with UMX_DP_SAMPLE_MEMORY=0 neither
// happens (rows are built, packed and laid out from the packed set, and
// every buffer goes back), so an agent run that way is the reference.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"

namespace {

struct Table {
    std::string group;
    std::string name;
    // Column definitions: "Name:kind" with kind s (text of 24 bytes), n
    // (number), h (a hidden number) or m (a number with a value map).
    std::vector<std::string> columns;
    std::vector<std::string> rows;  // values separated by '|'
};

std::string configuration(const std::vector<Table>& tables) {
    std::string text =
        "<agent>\n"
        "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" "
        "affinity=\"%000800000000000000000000000000000000000\""
        " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
        "<metadata>\n";
    for (const Table& t : tables) {
        text += " <ag name=\"" + t.group + "\" table=\"" + t.name + "\">\n  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/>\n";
        for (const std::string& c : t.columns) {
            std::string name = c.substr(0, c.find(':'));
            bool textColumn = c.back() == 's';
            text += "  <attr name=\"" + name + "\" type=\"" + (textColumn ? "1\" size=\"24\"" : "0\" size=\"4\"") + "/>\n";
        }
        text += " </ag>\n";
    }
    text += "</metadata>\n<custom_provider_client_list>\n";
    for (const Table& t : tables)
        text += " <custom_provider_client name=\"client" + t.group + "\"><executable value=\"client" + t.group +
                "\"/></custom_provider_client>\n";
    text += "</custom_provider_client_list>\n";
    for (const Table& t : tables) {
        text += "<custom app=\"KZYAGENT\" ag=\"" + t.group + "\" client_name=\"client" + t.group +
                "\" data_format=\"UTF-8\">\n";
        for (size_t i = 0; i < t.columns.size(); i++) {
            const std::string& c = t.columns[i];
            std::string name = c.substr(0, c.find(':'));
            char kind = c.back();
            text += " <metric name=\"" + name + "\" metricName=\"" + name + "\"" +
                    (kind == 's' ? " type=\"STRING_DATA\" size=\"24\"" : "") + (i == 0 ? " key=\"true\"" : "") +
                    (kind == 'h' ? " visible=\"false\"" : " visible=\"true\"") +
                    (kind == 'm' ? " map=\"-1 0 7 70 3 100 1000\"" : "") + "/>\n";
        }
        text += "</custom>\n";
    }
    return text + "</agent>\n";
}

// Starts agent with a client program per table, bound the value of
// UMX_DP_SAMPLE_MEMORY ("" leaves it unset), and waits until every table
// answers with its rows.
void startAgent(AgentProcess& agent, const std::vector<Table>& tables, const std::string& bound) {
    for (const Table& t : tables) {
        std::string rows;
        for (const std::string& r : t.rows) rows += r + "\n";
        std::string file = agent.write(t.group + ".rows", rows);
        std::string program = agent.write("client" + t.group,
                                          std::string("#!/bin/sh\nexec ") + CP_ROWS_CLIENT + " " + t.group + " 1 @" + file + "\n");
        chmod(program.c_str(), 0755);
    }
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", configuration(tables)));
    agent.setEnv("UMX_DP_CACHE_TTL", "1");
    if (!bound.empty()) agent.setEnv("UMX_DP_SAMPLE_MEMORY", bound);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    for (const Table& t : tables) {
        Finished sample;
        waitFor([&] {
            sample = agent.ctl({"SAMPLE", "KZYAGENT", t.name});
            return sample.status == 0 && !replyRows(sample).empty();
        });
        ASSERT_EQ(sample.status, 0) << sample.out << sample.err << agent.err();
    }
}

// Waits for the next whole second, so that every table's cached rows have
// run out.
void afterCacheTime() {
    time_t now = time(nullptr);
    while (time(nullptr) <= now) pauseMs(20);
    pauseMs(20);
}

Finished sample(AgentProcess& agent, const Table& t) {
    Finished reply = agent.ctl({"SAMPLE", "KZYAGENT", t.name});
    EXPECT_EQ(reply.status, 0) << reply.out.substr(0, 500) << reply.err << agent.err();
    return reply;
}

// Compares two lists of rows, naming the first few that differ.
void expectSameRows(const std::vector<std::string>& got, const std::vector<std::string>& expected,
                    const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    int wrong = 0;
    for (size_t i = 0; i < got.size() && wrong < 5; i++) {
        if (got[i] == expected[i]) continue;
        ADD_FAILURE() << what << ", row " << i << ":\n got      " << got[i] << "\n expected " << expected[i];
        wrong++;
    }
}

// Texts of every kind a client sends: XML's special characters, UTF-8 that
// the 24-byte columns cut inside and outside a character, control
// characters, blanks at the end, empty texts; numbers of both signs, beyond
// 32 bits, with blanks, signs and trailing text, empty.
std::vector<std::string> trickyRows(int count) {
    static const char* const texts[] = {"plain",          "a & b <c> \"d\" 'e'", "R\xC3\xA9plication c\xC3\xB4t\xC3\xA9 serveur x",
                                        "\xE5\x90\x8D\xE5\x89\x8D\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE5\x90\x8D\xE5\x89\x8D\xE3\x83\x86",
                                        "",               "tab\there",           "bell\x07 and \x7f",
                                        "trailing   ",    "exactly twenty-four b",  "much longer than twenty-four bytes"};
    static const char* const numbers[] = {"0",     "-1",   "2147483647", "-2147483648", "4294967296", " 12",
                                          "+7",    "12ab", "",           "0x1F",        "999999999", "-000123"};
    std::vector<std::string> rows;
    for (int r = 0; r < count; r++) {
        rows.push_back("row" + std::to_string(r) + "|" + texts[r % 10] + "|" + numbers[r % 12] + "|" +
                       std::to_string(r * 7919 % 100003 - 50000) + "|" + texts[(r * 3 + 1) % 10] + "|" +
                       numbers[(r * 5 + 2) % 12] + "|" + std::to_string(r % 9));
    }
    return rows;
}

// The same table sampled from a fresh answer and again within the cache
// time, against an agent that builds and packs every row: the same lines.
TEST(SamplePath, RowsServedFromTheAnswerAreTheRowsBuiltAsObjects) {
    const std::vector<std::string> wide = {"Name:s", "Label:s", "Count:n", "Other:n", "Note:s", "Hidden:h", "Level:n"};
    std::vector<Table> tables = {
        {"Wide", "KZYWIDE", wide, trickyRows(3000)},
        {"Small", "KZYSMALL", wide, trickyRows(9)},
        // Mapped numbers are built as rows.
        {"Mapped", "KZYMAPPED", {"Name:s", "Label:s", "Count:n", "Other:n", "Note:s", "Hidden:h", "Level:m"},
         trickyRows(50)},
        // A row with a value too few: the reference's rows dropped, with their traces.
        {"Ragged", "KZYRAGGED", wide, {"a|b|1|2|c|3|4", "b|c|1|2|d|3", "c|d|1|2|e|3|4|extra"}},
        {"Plain", "KZYPLAIN", {"Name:s", "Count:n", "Note:s"}, {"x|1|y", "y|-2|", "z||z"}},
    };
    AgentProcess kept, reference;
    startAgent(kept, tables, "");
    startAgent(reference, tables, "0");
    if (HasFatalFailure()) return;
    for (int round = 0; round < 3; round++) {
        afterCacheTime();
        for (const Table& t : tables) {
            SCOPED_TRACE(t.name + ", round " + std::to_string(round));
            Finished fresh = sample(kept, t);
            Finished cached = sample(kept, t);
            Finished built = sample(reference, t);
            std::vector<std::string> rows = replyRows(fresh);
            EXPECT_EQ(rows.size(), t.name == "KZYRAGGED" ? 2u : t.rows.size());
            expectSameRows(rows, replyRows(built), "kept against built");
            EXPECT_EQ(lines(fresh.out)[0], lines(built.out)[0]);
            // Within the cache time the very same lines, unless the machine
            // was slow enough for a fresh collection.
            std::vector<std::string> again = replyRows(cached, false), first = replyRows(fresh, false);
            if (!again.empty() && !first.empty() && split(again[0], '\t')[1] == split(first[0], '\t')[1])
                expectSameRows(again, first, "cached against fresh");
            else
                expectSameRows(replyRows(cached), rows, "a fresh collection against the first");
        }
    }
    expectCleanExit(kept);
    expectCleanExit(reference);
}

// Simple rows whose reply lines the test knows: "name<TAB>count<TAB>note".
std::vector<std::string> simpleRows(const std::string& prefix, int count, std::vector<std::string>* expected) {
    std::vector<std::string> rows;
    for (int r = 0; r < count; r++) {
        std::string name = prefix + std::to_string(r), number = std::to_string(r * 31 - 500),
                    note = "note " + std::to_string(r % 97);
        rows.push_back(name + "|" + number + "|" + note);
        expected->push_back(name + "\t" + number + "\t" + note);
    }
    return rows;
}

// Samples of different sizes in turn reuse the memory of the ones before
// (an answer's line and blocks, the packed rows, the reply), within the
// default bound and within a bound smaller than the largest answer: every
// sample still has exactly its own rows.
TEST(SamplePath, SamplesOfChangingSizesKeepExactlyTheirRows) {
    std::vector<std::string> expectBig, expectMedium, expectSmall;
    const std::vector<std::string> columns = {"Name:s", "Count:n", "Note:s"};
    std::vector<Table> tables = {
        {"Big", "KZYBIG", columns, simpleRows("big", 12000, &expectBig)},
        {"Medium", "KZYMEDIUM", columns, simpleRows("medium-", 2000, &expectMedium)},
        {"Small", "KZYSMALL", columns, simpleRows("s", 40, &expectSmall)},
    };
    const std::vector<std::string>* expected[] = {&expectBig, &expectMedium, &expectSmall};
    for (const char* bound : {"", "1"}) {
        SCOPED_TRACE(std::string("UMX_DP_SAMPLE_MEMORY=") + bound);
        AgentProcess agent;
        startAgent(agent, tables, bound);
        if (HasFatalFailure()) return;
        const int order[] = {0, 1, 0, 2, 1, 0, 0, 2};
        for (int step = 0; step < 8; step++) {
            afterCacheTime();
            const Table& t = tables[(size_t)order[step]];
            SCOPED_TRACE(t.name + ", step " + std::to_string(step));
            expectSameRows(replyRows(sample(agent, t)), *expected[order[step]], "sampled");
        }
        expectCleanExit(agent);
    }
}

}  // namespace
