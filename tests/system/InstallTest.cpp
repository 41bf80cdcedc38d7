// The product as operators install it: cmake --install puts the programs,
// the example configuration and its README under a prefix, and the installed
// provagent runs on that configuration with the installed collectors, which
// it finds on PATH. The guides and the systemd unit come with the programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/LogTableMetadata.h"
#include "tests/e2e/StatusTableMetadata.h"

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

// cmake --install of the build into dir/prefix; the prefix, or empty when
// the install failed (the test has failed then).
fs::path installInto(const fs::path& dir) {
    fs::path prefix = dir / "prefix";
    testsupport::Launch install;
    install.outputFile = (dir / "install.out").string();
    install.joinErrors = true;
    int status = testsupport::run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.string()}, install).status;
    EXPECT_EQ(status, 0) << readFile(dir / "install.out");
    return status == 0 ? prefix : fs::path();
}

TEST(InstallTest, TheInstalledAgentRunsTheExampleConfiguration) {
    AgentProcess agent;
    fs::path prefix = installInto(agent.dir());
    ASSERT_FALSE(prefix.empty());
    for (const char* program : {"provagent", "svrmon", "diskwatch", "cmdexec", "ymfctl"})
        EXPECT_EQ(access((prefix / "bin" / program).c_str(), X_OK), 0) << program;
    fs::path examples = prefix / "share" / PROJECT_NAME / "examples";
    for (const char* file : {"agent.xml", "zy_inst1.cfg", "README.md"}) EXPECT_TRUE(fs::exists(examples / file)) << file;
    // The template holds the place of an enciphered password: a copy that
    // keeps its mode must not let others read it.
    EXPECT_EQ(fs::status(examples / "zy_inst1.cfg").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Every functionality test the installed example runs is installed.
    std::string example = readFile(examples / "agent.xml");
    for (size_t at = example.find(" script=\""); at != std::string::npos; at = example.find(" script=\"", at + 1)) {
        std::string program = example.substr(at + 9, example.find_first_of("\" ", at + 9) - at - 9);
        EXPECT_EQ(access((prefix / "bin" / program).c_str(), X_OK), 0) << program << " is named but not installed";
    }

    // No Siebel here: the collectors start, register and report what is
    // missing (the example exports every Siebel setting as VARIABLE_NOT_SET,
    // which counts as unset: svrmon keeps its last failing check, the
    // password's 1004; diskwatch its first, no root's 1007), shown as itself
    // in the status table.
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
    // Every attribute of the example is one its element takes.
    EXPECT_FALSE(contains(agent.err(), "Unknown attribute")) << agent.err();

    Finished tables = agent.ctl({"TABLES"});
    for (const char* table : {"KZYCOMPD", "KZYTASKD", "KZYSRVR", "KZYCOMPN", "KZYFS", "KZYFILES", "KZYPOBJST"})
        EXPECT_TRUE(contains(tables.out, std::string("\t") + table)) << tables.out;
    std::map<std::string, std::string> codes;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs * e2eTimeScale());
    do {
        // A sample's answer sets its group's code (an event of a failed run may have set another).
        for (const char* table : {"KZYCOMPD", "KZYFILES"}) agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", table});
        codes = errorCodes(agent.ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"}));
        if (codes["Comp_Detail"] == "1004" && codes["Files"] == "1007") break;
        pauseMs(200);
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(codes["Comp_Detail"], "1004") << "svrmon of the installed tree";
    EXPECT_EQ(codes["Files"], "1007") << "diskwatch of the installed tree";

    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0) << agent.err();

    // The log monitor's library comes with the programs: the installed agent
    // finds it with no library path of the build's.
    EXPECT_TRUE(fs::exists(prefix / "lib" / "libdvrh610.so"));
    AgentProcess logs;
    logs.unsetEnv("LD_LIBRARY_PATH");
    logs.setEnv("LOG_DIR", logs.dir().string());
    logs.write("app.log", "");
    logs.setEnv("AGENT_REF_FILE",
                logs.write("agent.xml",
                           "<agent><appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" "
                           "version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>"
                           "<metadata>" STATUS_TABLE_METADATA APP_LOG_METADATA "</metadata>"
                           "<log_monitor app=\"KZYAGENT\" ag=\"App_Log\" sourceMapAttr=\"Source\">\n"
                           "<mdl_stream>\npoll 20ms\ntable App_Log\nfile ${LOG_DIR}/app.log\nseparator |\n"
                           "attributes level text\n</mdl_stream>\n" APP_LOG_METRICS "</log_monitor></agent>"));
    ASSERT_TRUE(logs.start((prefix / "bin" / "provagent").string(), {"inst1", "TEST"}));
    ASSERT_TRUE(logs.waitLoaded()) << logs.err();
    logs.write("app.log", "info|installed\n");
    std::string rows;
    until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs * e2eTimeScale());
    do {
        rows = logs.ctl({"SAMPLE", "KZYAGENT", "KZYLOG"}).out;
        if (contains(rows, "installed")) break;
        pauseMs(200);
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(contains(rows, "installed")) << rows << logs.ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"}).out;
    ASSERT_EQ(kill(logs.pid(), SIGTERM), 0);
    EXPECT_EQ(logs.waitExit(kGenerousMs), 0) << logs.err();
}

// The guides go where the installed provagent --help says they are; the
// systemd unit names the installed agent, and systemd (where it is) takes it.
TEST(InstallTest, TheGuidesAndTheServiceUnitComeWithThePrograms) {
    AgentProcess agent;
    // A group-writable umask (Debian's default for a user's own group) must
    // not make the unit writable by the group: it is installed 0644.
    mode_t saved = umask(0002);
    fs::path prefix = installInto(agent.dir());
    umask(saved);
    ASSERT_FALSE(prefix.empty());
    fs::path docs = prefix / "share" / "doc" / PROJECT_NAME;
    for (const char* guide : {"operator-guide.md", "windows.md", "snmp.md", "cim.md"})
        EXPECT_TRUE(fs::exists(docs / guide)) << guide;
    testsupport::Launch quiet;
    quiet.environment = testsupport::environmentWith({}, [](const std::string& name) { return name == "AGENT_REF_FILE"; });
    testsupport::Ran help = testsupport::run({(prefix / "bin" / "provagent").string(), "--help"}, quiet);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "See " + (docs / "operator-guide.md").string())) << help.out;

    fs::path units = prefix / "share" / PROJECT_NAME / "examples" / "systemd";
    EXPECT_TRUE(fs::exists(units / "provagent.env"));
    std::string unit = readFile(units / "provagent@.service");
    EXPECT_TRUE(contains(unit, "\nExecStart=" + (prefix / "bin" / "provagent").string() + " %i TEST\n")) << unit;
    EXPECT_FALSE(contains(unit, "/opt/siebelwatch")) << unit;
    for (const char* file : {"provagent@.service", "provagent.env"})
        EXPECT_EQ(fs::status(units / file).permissions(), fs::perms(0644)) << file;

    testsupport::Ran where = testsupport::run({"sh", "-c", "command -v systemd-analyze"}, quiet);
    if (where.status != 0) GTEST_SKIP() << "no systemd-analyze here";
    // As systemctl would load it: an instance of the template.
    fs::copy_file(units / "provagent@.service", agent.dir() / "provagent@inst1.service");
    testsupport::Launch verify;
    verify.joinErrors = true;
    testsupport::Ran verified =
        testsupport::run({"systemd-analyze", "verify", (agent.dir() / "provagent@inst1.service").string()}, verify);
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_EQ(verified.out, "") << "warnings on a unit systemd would still load";
}

}  // namespace
