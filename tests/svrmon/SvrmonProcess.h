// svrmon as a process for the tests that run it against a stand-in agent
// (tests/client/FakeServer.h) over a copy of the installation fixture: its
// environment, its start and end, and the lines it sends.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/client/FakeServer.h"
#include "tests/svrmon/SvrmonTestSupport.h"
#include "tests/support/TestProcess.h"

namespace svrmontest {

inline const char PASSWORD[] = "Pa$$ w0rd";

// One svrmon process with its own environment; killed if still running at
// the end.
class Svrmon {
public:
    explicit Svrmon(const FixtureCopy& fixture) : fixture_(fixture) {
        for (const std::string& entry : testsupport::environmentWith({})) {
            size_t eq = entry.find('=');
            std::string name = entry.substr(0, eq);
            if (name.rfind("XSG_", 0) == 0 || name.rfind("ZVW_", 0) == 0 || name.rfind("FIXTURE_", 0) == 0 ||
                name == "CP_PORT" || name == "QUILLANHOME")
                continue;
            env_[name] = entry.substr(eq + 1);
        }
        env_["XSG_SIEBEL_INSTALL_ROOT"] = fixture.root().string();
        env_["XSG_SIEBEL_SERVERNAME"] = "SRV1";
        env_["XSG_SIEBEL_ENTERPRISE"] = "SBA_81";
        env_["XSG_SIEBEL_GATEWAY"] = "gw";
        env_["XSG_SIEBEL_ADMINID"] = "SADMIN";
        env_["XSG_SIEBEL_ADMINPASSWORD"] = PASSWORD;
        env_["XSG_SIEBEL_VERSION"] = "8.1.1";
        env_["XSG_INSTANCE_NAME"] = "inst1";
        env_["XSG_SU_PROGRAM"] = fixture.su().string();
        env_["QUILLANHOME"] = fixture.home().string();
        fixture.set("FIXTURE_PASSWORD", PASSWORD);
        env_["ZVW_TLG1"] = "ALL >" + trace();
        env_["SVRMON_TEST_SLEEP_LOG"] = (fixture.dir() / "sleeps").string();
    }
    Svrmon(const Svrmon&) = delete;
    Svrmon& operator=(const Svrmon&) = delete;

    void set(const std::string& name, const std::string& value) { env_[name] = value; }
    void unset(const std::string& name) { env_.erase(name); }
    std::string trace() const { return (fixture_.dir() / "trace.log").string(); }
    std::string err() const { return readFile(fixture_.dir() / "svrmon.err"); }
    std::string out() const { return readFile(fixture_.dir() / "svrmon.out"); }

    bool start(const char* program, const std::vector<std::string>& arguments = {}) {
        testsupport::Launch launch;
        launch.directory = fixture_.dir().string();
        launch.environment = testsupport::environmentOf(env_);
        launch.outputFile = (fixture_.dir() / "svrmon.out").string();
        launch.errorFile = (fixture_.dir() / "svrmon.err").string();
        launch.searchPath = false;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return process_.start(argv, launch);
    }

    pid_t pid() const { return process_.pid() > 0 ? process_.pid() : 0; }
    // The exit status, or -1 when it did not end (normally) within ~20 s (a
    // safety net); the wait status is in lastStatus().
    int waitExit() { return process_.waitExit(20000); }

    int lastStatus() const { return process_.lastStatus().waitStatus(); }

private:
    const FixtureCopy& fixture_;
    std::map<std::string, std::string> env_;
    testsupport::TestProcess process_;
};

// svrmon's output files in the product home.
inline std::vector<std::string> outputFiles(const FixtureCopy& fixture) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fixture.home() / "wxlagt6"))
        if (entry.path().filename().string().rfind("xsg_sm", 0) == 0) files.push_back(entry.path().filename());
    return files;
}

// Waits until the fixture logged n srvrmgr calls.
inline bool waitForCalls(const FixtureCopy& fixture, size_t n) {
    return testsupport::eventually([&] { return fixture.srvrmgrCalls().size() >= n; });
}

// Waits until the three listings' first runs (n of them) have ended, so
// that nothing writes into the fixture copy after svrmon is gone.
inline bool waitForRunsToEnd(const FixtureCopy& fixture, size_t n = 3) {
    return testsupport::eventually([&] { return fixture.srvrmgrExits() >= n; });
}

// Starts svrmon_fast against agent and takes its registration.
inline void startRegistered(Svrmon& svrmon, FakeServer& agent) {
    svrmon.set("CP_PORT", std::to_string(agent.port()));
    ASSERT_TRUE(svrmon.start(SVRMON_FAST));
    ASSERT_TRUE(agent.acceptClient());
    EXPECT_TRUE(contains(agent.readLine(), "<cpciRegister ver=\"2\">"));
}

// The next n lines from svrmon, sorted (events of the groups come in any order).
inline std::vector<std::string> sortedLines(FakeServer& agent, int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; i++) lines.push_back(agent.readLine());
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The answer to a data request for group, past any event that comes first
// (a listing's run may end at any time).
inline std::string answerTo(FakeServer& agent, const std::string& group) {
    agent.send("<dataRequest id=\"7\" requestStartedID=\"0\"><attrGroup name=\"" + group + "\"/></dataRequest>\n");
    std::string line;
    while (agent.readLine(&line))
        if (line.rfind("<dataResponse", 0) == 0) return line;
    return "<no answer>";
}

// The answer of error rc to a data request (answerTo) for group.
inline std::string errorAnswer(const char* group, int rc) {
    return std::string("<dataResponse id=\"7\"><attrGroup name=\"") + group + "\"><error rc=\"" +
           std::to_string(rc) + "\"/></attrGroup></dataResponse>";
}

inline std::string event(const char* group, int rc) {
    return std::string("<pureEvent><attrGroup name=\"") + group + "\"><error rc=\"" + std::to_string(rc) +
           "\"/></attrGroup></pureEvent>";
}

// The fixture's components listing: its header, then row without end
// (kind "endless": until nobody reads; "forever": whoever reads).
inline void writeEndlessComponents(const FixtureCopy& fixture, const std::string& row,
                                   const char* kind = "endless") {
    writeText(fixture.scenario() / (std::string("components.") + kind),
              "Connected to 1 server(s) out of a total of 1 server(s) in the enterprise\n\n"
              "srvrmgr:SRV1> list comps for server SRV1\n\n"
              "SV_NAME  CC_ALIAS  CC_NAME  CG_ALIAS  CC_RUNMODE  CP_DISP_RUN_STATE  CP_NUM_RUN_TASKS  \n"
              "-------  --------  -------  --------  ----------  -----------------  ----------------  \n" +
                  row);
}

}  // namespace svrmontest
