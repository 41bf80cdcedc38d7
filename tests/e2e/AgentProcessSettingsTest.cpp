// Which of the caller's agent settings reach a program AgentProcess starts:
// none for a test, all for a benchmark, and a benchmark that would override
// one does not start at all.
#include <stdlib.h>

#include <optional>
#include <utility>
#include <vector>

#include "tests/e2e/AgentProcess.h"

namespace {

// A variable of the test's own environment for as long as it lives.
class CallerVariable {
public:
    CallerVariable(const char* name, const char* value) : name_(name) {
        const char* before = getenv(name);
        if (before != nullptr) before_ = before;
        setenv(name, value, 1);
    }
    ~CallerVariable() {
        if (before_) setenv(name_, before_->c_str(), 1);
        else unsetenv(name_);
    }
    CallerVariable(const CallerVariable&) = delete;
    CallerVariable& operator=(const CallerVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> before_;
};

struct Case {
    const char* what;
    AgentProcess::CallerSettings settings;
    const char* callerBinpath;  // the caller's UMX_BINPATH, or none
    std::optional<std::string> runSets;  // the run's own UMX_SETTING_PROBE; "-" unsets it
    bool starts;
    const char* seen;  // the started program's UMX_SETTING_PROBE line, "" for none
};

TEST(AgentProcessSettingsTest, CallerSettingsReachTheAgentOnlyWhenPassedAndUnchanged) {
    using S = AgentProcess::CallerSettings;
    const Case cases[] = {
        {"a test's agent", S::Dropped, nullptr, std::nullopt, true, ""},
        {"a test's agent with its own value", S::Dropped, nullptr, std::string("8"), true, "UMX_SETTING_PROBE=8"},
        {"a benchmark's agent", S::Passed, nullptr, std::nullopt, true, "UMX_SETTING_PROBE=7"},
        {"a benchmark setting the caller's value", S::Passed, nullptr, std::string("7"), true, "UMX_SETTING_PROBE=7"},
        {"a benchmark replacing it", S::Passed, nullptr, std::string("8"), false, ""},
        {"a benchmark unsetting it", S::Passed, nullptr, std::string("-"), false, ""},
        {"a benchmark given a start-up directory", S::Passed, "/tmp", std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallerVariable probe("UMX_SETTING_PROBE", "7");
        std::optional<CallerVariable> binpath;
        if (c.callerBinpath != nullptr) binpath.emplace("UMX_BINPATH", c.callerBinpath);
        AgentProcess agent(c.settings);
        if (c.runSets == std::string("-")) agent.unsetEnv("UMX_SETTING_PROBE");
        else if (c.runSets) agent.setEnv("UMX_SETTING_PROBE", *c.runSets);
        ASSERT_EQ(agent.start("/usr/bin/env", {}), c.starts);
        if (!c.starts) continue;
        ASSERT_EQ(agent.waitExit(kGenerousMs), 0);
        std::string seen;
        for (const std::string& line : lines(readFile(agent.dir() / "agent.out"))) {
            if (line.rfind("UMX_SETTING_PROBE=", 0) == 0) seen = line;
            if (line.rfind("UMX_BINPATH=", 0) == 0) {
                EXPECT_EQ(line, "UMX_BINPATH=" + agent.dir().string());
            }
        }
        EXPECT_EQ(seen, c.seen);
    }
}

}  // namespace
