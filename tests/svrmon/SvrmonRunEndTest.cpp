// A srvrmgr run that is not read to its end is ended whole: one that prints
// without end however its pipe is closed, and one that says nothing past
// its poll. Its group answers 1014 until a run fits, no process of the run
// (the owner's, which su starts in a session of its own, included) is left,
// and the next run starts at the next poll. svrmon's time runs 100 times
// faster here (SVRMON_TEST_SPEEDUP): a poll of 5 minutes lasts 3 s, and a
// run gets 10 s of real time to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/client/FakeServer.h"
#include "tests/svrmon/SvrmonProcess.h"

namespace {

using svrmontest::answerTo;
using svrmontest::contains;
using svrmontest::errorAnswer;
using svrmontest::event;
using svrmontest::FixtureCopy;
using svrmontest::processesNaming;
using svrmontest::readFile;
using svrmontest::startRegistered;
using svrmontest::Svrmon;
using testsupport::eventually;
namespace fs = std::filesystem;

// The srvrmgr calls logged for the components listing.
size_t componentRuns(const FixtureCopy& fixture) {
    size_t n = 0;
    for (const std::string& call : fixture.srvrmgrCalls()) n += contains(call, "[list comps for server SRV1");
    return n;
}

// The next n lines from svrmon, sorted, waited for as long as a test waits.
std::vector<std::string> nextLines(FakeServer& agent, size_t n) {
    std::vector<std::string> lines;
    std::string line;
    eventually([&] {
        while (lines.size() < n && agent.readLine(&line)) lines.push_back(line);
        return lines.size() >= n;
    });
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Whether no process of any of svrmon's runs is left (between two polls).
bool noRunLeft(const FixtureCopy& fixture) { return processesNaming(fixture.dir().string()).empty(); }

// As "while :; do cat srvrmgr.real; done" as the owner: each copy ends at
// the closed pipe, the loop never does.
TEST(SvrmonRunEndTest, AListingThatNeverEndsIsCutAndItsWholeRunEndsAtOnce) {
    FixtureCopy fixture;
    const std::string row = "SRV1     EIM       EIM      EAI       Batch       Online             1" +
                            std::string(1900, ' ') + "\n";
    svrmontest::writeEndlessComponents(fixture, row, "forever");
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.set("XSG_SRVRMGR_MAX_BYTES", "100000");
    svrmon.set("XSG_SRVRMGR_POLL_MINUTES", "5");
    svrmon.set("SVRMON_TEST_SPEEDUP", "100");
    startRegistered(svrmon, agent);
    EXPECT_EQ(agent.readLine(), event("Comp_Detail", 1014));
    EXPECT_EQ(componentRuns(fixture), 1u) << "the cut is reported within the run's own poll";
    EXPECT_TRUE(eventually([&] { return noRunLeft(fixture); })) << "the run, the owner's processes too, ends";
    EXPECT_EQ(answerTo(agent, "Comp_Detail"), errorAnswer("Comp_Detail", 1014));

    ASSERT_TRUE(eventually([&] { return componentRuns(fixture) >= 2; })) << "the next run starts at the next poll";
    // A run that fits is served again.
    fs::remove(fixture.scenario() / "components.forever");
    std::string answer;
    EXPECT_TRUE(eventually([&] { return contains(answer = answerTo(agent, "Comp_Detail"), "<in><al>"); })) << answer;
    std::string trace = readFile(svrmon.trace());
    EXPECT_TRUE(contains(trace, "holds more than 100000 bytes: the listing is cut there")) << trace;
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
    EXPECT_TRUE(eventually([&] { return noRunLeft(fixture); }));
}

// A srvrmgr that hangs without a word: each listing's run is ended at its
// poll, and its group answers 1014 where it answered the last rows as fresh.
TEST(SvrmonRunEndTest, ASilentRunIsEndedAtItsPollAndItsGroupSaysWhy) {
    FixtureCopy fixture;
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.set("XSG_SRVRMGR_POLL_MINUTES", "5");
    svrmon.set("SVRMON_TEST_SPEEDUP", "100");
    startRegistered(svrmon, agent);
    std::string answer;
    ASSERT_TRUE(eventually([&] { return contains(answer = answerTo(agent, "Comp_Detail"), "<in><al>"); })) << answer;

    svrmontest::writeText(fixture.scenario() / "hang", "");
    auto hanging = [&] {
        size_t n = 0;
        for (const std::string& line : svrmontest::splitLines(readFile(fixture.argLog()))) n += line == "srvrmgr-hang";
        return n;
    };
    EXPECT_EQ(nextLines(agent, 3), std::vector<std::string>({event("Comp_Detail", 1014), event("Siebel_Server", 1014),
                                                              event("Task_Detail", 1014)}));
    EXPECT_EQ(answerTo(agent, "Comp_Detail"), errorAnswer("Comp_Detail", 1014));
    EXPECT_TRUE(eventually([&] { return noRunLeft(fixture); })) << "no process of a hanging run is left";
    ASSERT_TRUE(eventually([&] { return hanging() >= 4; })) << "the next runs start";
    std::string trace = readFile(svrmon.trace());
    EXPECT_TRUE(contains(trace, "did not end within 300 seconds (its poll interval): the listing is cut")) << trace;

    fs::remove(fixture.scenario() / "hang");
    EXPECT_TRUE(eventually([&] { return contains(answer = answerTo(agent, "Comp_Detail"), "<in><al>"); })) << answer;
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
    EXPECT_TRUE(eventually([&] { return noRunLeft(fixture); }));
}

}  // namespace
