// The product as operators install it: cmake --install puts the programs,
// the example configuration and its README under a prefix, and the installed
// provagent runs on that configuration with the installed collectors, which
// it finds on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/e2e/AgentProcess.h"

namespace {

namespace fs = std::filesystem;

// The Error_Code of each group in a SAMPLE of the status table.
std::map<std::string, std::string> errorCodes(const Finished& reply) {
    std::map<std::string, std::string> codes;
    std::vector<std::string> all = lines(reply.out);
    if (all.empty()) return codes;
    std::vector<std::string> header = split(all[0], '\t');
    size_t group = header.size(), code = header.size();
    for (size_t i = 0; i < header.size(); i++) {
        if (header[i] == "Query_Name") group = i;
        if (header[i] == "Error_Code") code = i;
    }
    for (size_t i = 1; i < all.size(); i++) {
        std::vector<std::string> values = split(all[i], '\t');
        if (group < values.size() && code < values.size()) codes[values[group]] = values[code];
    }
    return codes;
}

TEST(InstallTest, TheInstalledAgentRunsTheExampleConfiguration) {
    AgentProcess agent;
    fs::path prefix = agent.dir() / "prefix";
    std::string install = std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIR + "' --prefix '" +
                          prefix.string() + "' >'" + (agent.dir() / "install.out").string() + "' 2>&1";
    ASSERT_EQ(system(install.c_str()), 0) << readFile(agent.dir() / "install.out");
    for (const char* program : {"provagent", "svrmon", "diskwatch", "cmdexec", "ymfctl"})
        EXPECT_EQ(access((prefix / "bin" / program).c_str(), X_OK), 0) << program;
    fs::path examples = prefix / "share" / PROJECT_NAME / "examples";
    for (const char* file : {"agent.xml", "README.md"}) EXPECT_TRUE(fs::exists(examples / file)) << file;

    // No Siebel here: the collectors start, register and report what is
    // missing (the example exports the install root as VARIABLE_NOT_SET,
    // which does not exist: 1011), shown as itself in the status table.
    fs::create_directories(agent.dir() / "home" / "wxlagt6");
    agent.setEnv("AGENT_REF_FILE", (examples / "agent.xml").string());
    agent.setEnv("PATH", (prefix / "bin").string() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/bin"));
    agent.setEnv("QUILLANHOME", (agent.dir() / "home").string());
    agent.setEnv("XSG_INSTANCE_NAME", "inst1");
    for (const char* name : {"XSG_SIEBEL_INSTALL_ROOT", "XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_SIEBEL_SERVERNAME",
                             "XSG_SIEBEL_ENTERPRISE", "XSG_SIEBEL_GATEWAY", "XSG_SIEBEL_ADMINID",
                             "XSG_SIEBEL_ADMINPASSWORD", "XSG_SIEBEL_VERSION", "CP_PORT"})
        agent.unsetEnv(name);
    ASSERT_TRUE(agent.start((prefix / "bin" / "provagent").string(), {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();

    Finished tables = agent.ctl({"TABLES"});
    for (const char* table : {"KZYCOMPD", "KZYTASKD", "KZYSRVR", "KZYCOMPN", "KZYFS", "KZYFILES", "KZYPOBJST"})
        EXPECT_TRUE(contains(tables.out, std::string("\t") + table)) << tables.out;
    std::map<std::string, std::string> codes;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs * e2eTimeScale());
    do {
        // A sample's answer sets its group's code (an event of a failed run may have set another).
        for (const char* table : {"KZYCOMPD", "KZYFILES"}) agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", table});
        codes = errorCodes(agent.ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"}));
        if (codes["Comp_Detail"] == "1011" && codes["Files"] == "1011") break;
        pauseMs(200);
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(codes["Comp_Detail"], "1011") << "svrmon of the installed tree";
    EXPECT_EQ(codes["Files"], "1011") << "diskwatch of the installed tree";

    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0) << agent.err();
}

}  // namespace
