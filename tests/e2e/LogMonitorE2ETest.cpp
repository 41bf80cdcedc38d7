// Log-monitor tables in a running agent, fed by the universal provider
// (libdvrh610.so through LD_LIBRARY_PATH): rows that follow the lines
// appended to a log, a rotation and a truncation, every line exactly once as
// an event through OPEN/EVENTS, a line longer than the limit, and the agent
// without the library.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/LogTableMetadata.h"
#include "tests/e2e/StatusTableMetadata.h"

namespace {

const char kAppl[] =
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" service=\"kzyagent\" "
    "internalAgentVersion=\"6\"/>\n";

// App_Log: each line "level|text" is a row of its source. App_Events: each
// whole line is an event, cut at 64 bytes. Both follow ${LOG_DIR}/app.log.
const char kConfig[] =
    "<metadata>" STATUS_TABLE_METADATA
    APP_LOG_METADATA
    "<ag name=\"App_Events\" table=\"KZYLOGEV\" pure=\"true\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Line\" type=\"2\" size=\"128\"/></ag>"
    "</metadata>\n"
    "<log_monitor app=\"KZYAGENT\" ag=\"App_Log\" sourceMapAttr=\"Source\">\n"
    "<mdl_stream>\npoll 20ms\ntable App_Log\nfile ${LOG_DIR}/app.log\nseparator |\nattributes level text\n"
    "</mdl_stream>\n"
    APP_LOG_METRICS
    "</log_monitor>\n"
    "<log_monitor app=\"KZYAGENT\" ag=\"App_Events\">\n"
    "<mdl_stream>\npoll 20ms\ntable App_Events\nfile ${LOG_DIR}/app.log\nline_limit 64\nattributes line\n"
    "</mdl_stream>\n"
    "<metric name=\"Line\" metricName=\"line\" type=\"STRING_DATA\" visible=\"true\" size=\"128\"/>"
    "</log_monitor>\n";

class LogMonitorE2ETest : public ::testing::Test {
protected:
    void start(bool withLibrary) {
        agent_.setEnv("LOG_DIR", agent_.dir().string());
        if (withLibrary) {
            agent_.setEnv("LD_LIBRARY_PATH", DVRH_LIBRARY_DIR);
        } else {
            agent_.unsetEnv("LD_LIBRARY_PATH");
        }
        agent_.setEnv("DVRH_TRACE", (agent_.dir() / "provider.log").string());
        agent_.setEnv("ZVW_TLG1", "ERROR >" + (agent_.dir() / "trace.log").string());
        agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", std::string("<agent>") + kAppl + kConfig + "</agent>"));
        ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    }
    void TearDown() override {
        ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
        EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }

    std::string log() const { return (agent_.dir() / "app.log").string(); }
    void append(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::app) << text; }
    std::vector<std::string> sample(const char* table) {
        Finished reply = agent_.ctl({"SAMPLE", "KZYAGENT", table});
        EXPECT_EQ(reply.status, 0) << reply.out << reply.err;
        return replyRows(reply);
    }
    // Waits until the table's sample ends with lastRow (lines arrive in
    // order: the rows before it have come too); the last sample.
    std::vector<std::string> waitForRows(const char* table, const std::string& lastRow) {
        std::vector<std::string> rows;
        waitFor([&] {
            rows = sample(table);
            return !rows.empty() && rows.back() == lastRow;
        });
        return rows;
    }
    // Collects the events of request id until there are count.
    void collectEvents(ControlSession& session, const std::string& id, size_t count) {
        waitFor([&] {
            std::vector<std::string> more = replyRows(session.ask({"EVENTS", id, "1000"}));
            events_.insert(events_.end(), more.begin(), more.end());
            return events_.size() >= count;
        });
    }
    // Waits until a burst begun now is more than the 2 seconds past the last
    // one that a sampled table needs to take it as a new burst.
    static void pastTheBurst() {
        time_t begun = time(nullptr);
        while (time(nullptr) < begun + 3) pauseMs(50);
    }
    std::string trace() const { return readFile(agent_.dir() / "trace.log"); }
    std::string providerTrace() const { return readFile(agent_.dir() / "provider.log"); }

    AgentProcess agent_;
    std::vector<std::string> events_;
};

TEST_F(LogMonitorE2ETest, RowsAndEventsFollowTheLogAcrossARotationAndATruncation) {
    append(log(), "before the agent\n");
    start(true);
    EXPECT_EQ(lines(agent_.ctl({"SAMPLE", "KZYAGENT", "KZYLOG"}).out)[0], "ORIGINNODE\tTimestamp\tSource\tLevel\tText");
    ControlSession session(agent_.socket());
    Finished opened = session.ask({"OPEN", "KZYAGENT", "KZYLOGEV"});
    ASSERT_EQ(opened.out.rfind("ID ", 0), 0u) << opened.out;
    std::string id = opened.out.substr(3, opened.out.find('\n') - 3);
    std::vector<std::string> expectedEvents;
    auto write = [&](const std::string& file, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
            expectedEvents.push_back(line.substr(0, 64));
        }
        append(file, text);
    };

    // Lines appended: one row each, of the log's source.
    write(log(), {"INFO|one", "WARN|two"});
    EXPECT_EQ(waitForRows("KZYLOG", log() + "\tWARN\ttwo"),
              (std::vector<std::string>{log() + "\tINFO\tone", log() + "\tWARN\ttwo"}));
    EXPECT_EQ(objectStatus(agent_, "App_Log"), "11 0 0");

    // A later burst replaces them.
    pastTheBurst();
    write(log(), {"ERROR|three"});
    EXPECT_EQ(waitForRows("KZYLOG", log() + "\tERROR\tthree"), std::vector<std::string>{log() + "\tERROR\tthree"});

    // Rotation: renamed, written once more by its writer, then a new file.
    pastTheBurst();
    ASSERT_EQ(rename(log().c_str(), (log() + ".1").c_str()), 0);
    write(log() + ".1", {"INFO|late"});
    write(log(), {"INFO|four"});
    // A poll that finds the path missing in between reports the source
    // offline, which empties the table: "late" may be gone then.
    std::vector<std::string> rotated = waitForRows("KZYLOG", log() + "\tINFO\tfour");
    if (rotated.size() == 1) EXPECT_EQ(rotated, std::vector<std::string>{log() + "\tINFO\tfour"});
    else EXPECT_EQ(rotated, (std::vector<std::string>{log() + "\tINFO\tlate", log() + "\tINFO\tfour"}));

    // Truncation in place, then new lines.
    pastTheBurst();
    ASSERT_EQ(truncate(log().c_str(), 0), 0);
    // Grown back before a poll saw it shorter, it would look like a longer file.
    waitFor([&] { return countOf(providerTrace(), "again from its beginning") >= 2; });
    write(log(), {"INFO|five", "WARN|six " + std::string(100, 'x')});  // the event is cut at 64 bytes
    EXPECT_EQ(waitForRows("KZYLOG", log() + "\tWARN\tsix " + std::string(28, 'x')),
              (std::vector<std::string>{log() + "\tINFO\tfive", log() + "\tWARN\tsix " + std::string(28, 'x')}));
    EXPECT_EQ(objectStatus(agent_, "App_Log"), "11 0 0");

    // Every line exactly once, in order, as an event; the sample of a
    // pure-event table is the newest first.
    collectEvents(session, id, expectedEvents.size());
    std::vector<std::string> more = replyRows(session.ask({"EVENTS", id, "300"}));  // and nothing more
    events_.insert(events_.end(), more.begin(), more.end());
    EXPECT_EQ(events_, expectedEvents);
    std::vector<std::string> cached = sample("KZYLOGEV");
    ASSERT_EQ(cached.size(), expectedEvents.size());
    EXPECT_EQ(cached.front(), expectedEvents.back());
    EXPECT_EQ(objectStatus(agent_, "App_Events"), "11 0 0");
    EXPECT_TRUE(contains(providerTrace(), "it is cut at the limit")) << providerTrace();
    EXPECT_EQ(session.ask({"CLOSE", id}).status, 0);
}

// The events and the lines expected from where they first differ.
std::string fromFirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    size_t same = 0;
    while (same < got.size() && same < expected.size() && got[same] == expected[same]) same++;
    std::string text = "got:";
    for (size_t i = same; i < got.size(); i++) text += " <" + got[i] + ">";
    text += "\nexpected:";
    for (size_t i = same; i < expected.size(); i++) text += " <" + expected[i] + ">";
    return text + "\n";
}

// A log rotated and truncated in turn, 100 times, its writer going on at
// once after each: every line comes exactly once, in order. A watch of one
// path takes up a file only if the path names it at one of its polls, so a
// round waits for its lines (a few polls of 20 ms) before the next one, as a
// rotation at most every few hundred milliseconds would.
TEST_F(LogMonitorE2ETest, AHundredRotationsAndTruncationsLoseAndRepeatNoLine) {
    append(log(), "");
    start(true);
    ControlSession session(agent_.socket());
    Finished opened = session.ask({"OPEN", "KZYAGENT", "KZYLOGEV"});
    ASSERT_EQ(opened.out.rfind("ID ", 0), 0u) << opened.out;
    std::string id = opened.out.substr(3, opened.out.find('\n') - 3);
    std::vector<std::string> expected;
    auto text = [&](int round, int from, int count) {
        std::string lines;
        for (int n = from; n < from + count; n++) {
            expected.push_back("INFO|round " + std::to_string(round) + " line " + std::to_string(n));
            lines += expected.back() + "\n";
        }
        return lines;
    };
    append(log(), text(0, 0, 3));
    collectEvents(session, id, expected.size());
    ASSERT_EQ(events_, expected);
    for (int round = 1; round <= 100; round++) {
        if (round % 2 == 1) {
            // Renamed; its writer's last line goes to the old file, the next ones to a new file.
            ASSERT_EQ(rename(log().c_str(), (log() + ".1").c_str()), 0);
            append(log() + ".1", text(round, 0, 1));
            append(log(), text(round, 1, 3));
        } else {
            // Truncated in place and at once written past its old length.
            std::ofstream(log(), std::ios::binary | std::ios::trunc) << text(round, 0, 5);
        }
        collectEvents(session, id, expected.size());
        ASSERT_EQ(events_, expected) << "round " << round << ", from the first difference:\n"
                                     << fromFirstDifference(events_, expected) << providerTrace();
    }
    std::vector<std::string> more = replyRows(session.ask({"EVENTS", id, "300"}));
    EXPECT_TRUE(more.empty()) << more.front();
    EXPECT_TRUE(waitFor([&] { return objectStatus(agent_, "App_Events") == "11 0 0"; }));
    EXPECT_EQ(session.ask({"CLOSE", id}).status, 0);
}

TEST_F(LogMonitorE2ETest, WithoutTheLibraryTheTablesAreEmptyAndTheAgentRuns) {
    start(false);
    EXPECT_EQ(sample("KZYLOG"), std::vector<std::string>{});
    EXPECT_EQ(sample("KZYLOGEV"), std::vector<std::string>{});
    EXPECT_EQ(objectStatus(agent_, "App_Log"), "11 1 25");
    EXPECT_EQ(objectStatus(agent_, "App_Events"), "11 1 25");
    EXPECT_TRUE(contains(trace(), "Failed to load dvrh610 shared library")) << trace();
    EXPECT_EQ(agent_.ctl({"STATUS"}).status, 0);
}

}  // namespace
