// cmdexec.exe whole under wine: its "/" switches, archived-log deletion in
// the log archive under the install root, the environment at the head of its
// trace log, the work directory from the registry, and the Siebel Server
// started and stopped as a service through net, with a component shut down
// through the stand-in srvrmgr.exe. Everything is real but the Siebel
// programs themselves (siebel/) and find's /I switch (doubles/find.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/RunProgram.h"
#include "tests/windows/SiebelInstallation.h"

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class CmdexecTest : public ::testing::Test {
protected:
    void SetUp() override {
        SiebelInstallation::set("TASKLOGNAME", taskLog().string());
        // The actions pipe net's listing through find /I, which wine's find
        // does not take: the double's directory comes first.
        static const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        SiebelInstallation::set("PATH", fs::absolute(fs::u8path(FIND_DOUBLE)).parent_path().string() + ";" + path);
    }

    int run(const std::vector<std::string>& words) { return runProgram(CMDEXEC_EXE, words, &output_); }
    fs::path taskLog() const { return siebel_.path() / "task.log"; }
    std::string log() const { return SiebelInstallation::read(taskLog()); }

    SiebelInstallation siebel_;
    std::string output_;
};

TEST_F(CmdexecTest, SwitchesStartWithASlash) {
    struct Case {
        std::vector<std::string> words;
        int usages;
    } cases[] = {
        {{"/x", "server", "start"}, 2},  // the unknown switch, then the same word as a verb
        {{"-d", "server", "start"}, 1},  // "-" starts no switch: -d is the verb
        {{"server"}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.words), 13) << c.words[0];
        EXPECT_EQ(count(output_, "Command usage:"), c.usages) << output_;
        EXPECT_NE(output_.find("cmdexec [ /debug ] server  { start | stop }"), std::string::npos) << output_;
    }
    // The debug switch in any case; the action runs (and finds no archive entry).
    EXPECT_EQ(run({"/DEBUG", "archivedLog", "delete", "nothing-here"}), 1) << output_;
    EXPECT_NE(output_.find("/DEBUG archivedLog delete nothing-here"), std::string::npos) << output_;
    EXPECT_NE(output_.find("does not exist"), std::string::npos) << output_;
}

TEST_F(CmdexecTest, DeletesArchivedLogsInProcessInsideTheArchiveOnly) {
    fs::path archive = siebel_.archive();
    for (const char* dir : {"old1\\deep", "2024-01", "2024-02", "keep", "a&b"}) fs::create_directories(archive / dir);
    std::ofstream(archive / "old1" / "deep" / "trace.log") << "x";
    SetFileAttributesW((archive / "old1" / "deep" / "trace.log").c_str(), FILE_ATTRIBUTE_READONLY);
    std::ofstream(archive / "2024-03.txt") << "x";
    // Beside the archive: a name the operands must never reach.
    fs::create_directories(siebel_.path() / "outside");
    // An install root written with forward slashes: the archive's path is
    // the system's all the same.
    std::string root = siebel_.root();
    for (char& c : root)
        if (c == '\\') c = '/';
    SiebelInstallation::set("XSG_SIEBEL_INSTALL_ROOT", root);

    EXPECT_EQ(run({"archivedLog", "delete", "old1"}), 0) << output_;
    EXPECT_FALSE(fs::exists(archive / "old1"));
    std::string deleted = "The log archive directory " + (archive / "old1").string() + " was deleted.";
    EXPECT_NE(output_.find(deleted), std::string::npos) << output_;

    // A pattern: the matching entries directly in the archive, files too.
    EXPECT_EQ(run({"archivedLog", "delete", "2024*"}), 0) << output_;
    EXPECT_FALSE(fs::exists(archive / "2024-01"));
    EXPECT_FALSE(fs::exists(archive / "2024-03.txt"));
    EXPECT_TRUE(fs::exists(archive / "keep"));

    // A name the command interpreter would read as two commands is just a name.
    EXPECT_EQ(run({"archivedLog", "delete", "a&b"}), 0) << output_;
    EXPECT_FALSE(fs::exists(archive / "a&b"));

    // Operands that would leave the archive are refused before anything runs.
    for (const char* operand : {"..\\outside", "../outside", "C:outside", "..", "keep:stream"}) {
        EXPECT_EQ(run({"archivedLog", "delete", operand}), 13) << operand;
    }
    EXPECT_TRUE(fs::exists(siebel_.path() / "outside"));

    EXPECT_EQ(run({"archivedLog", "delete", "missing"}), 1) << output_;
    EXPECT_NE(output_.find("does not exist"), std::string::npos) << output_;

    EXPECT_EQ(run({"archivedLog", "delete", "*"}), 0) << output_;
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_TRUE(fs::is_empty(archive));
    EXPECT_TRUE(fs::exists(siebel_.path() / "outside"));
}

TEST_F(CmdexecTest, WithoutSrvrmgrNothingIsDeleted) {
    fs::create_directories(siebel_.archive() / "old1");
    fs::remove(siebel_.path() / "bin" / "srvrmgr.exe");
    EXPECT_EQ(run({"archivedLog", "delete", "old1"}), 2) << output_;
    EXPECT_TRUE(fs::exists(siebel_.archive() / "old1"));
}

TEST_F(CmdexecTest, TraceLogHeadHoldsTheEnvironmentWithSecretsMasked) {
    SiebelInstallation::set("MY_API_TOKEN", "tok-123456");
    SiebelInstallation::set("CIM_PWD", "cim-pass-9");
    SiebelInstallation::set("COPY_OF_IT", std::string("x") + SiebelInstallation::kPassword + "y");
    EXPECT_EQ(run({"archivedLog", "delete", "missing"}), 1) << output_;
    SiebelInstallation::set("MY_API_TOKEN", "");
    SiebelInstallation::set("CIM_PWD", "");
    SiebelInstallation::set("COPY_OF_IT", "");
    std::string text = log();
    size_t start = text.find("= Environment Variables Start... =");
    size_t end = text.find("= Main Code Start...");
    ASSERT_NE(start, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    std::string head = text.substr(start, end - start);
    EXPECT_NE(head.find("XSG_SIEBEL_ENTERPRISE=SBA_81"), std::string::npos) << head;
    EXPECT_NE(head.find("XSG_SIEBEL_ADMINPASSWORD=********"), std::string::npos) << head;
    EXPECT_NE(head.find("MY_API_TOKEN=********"), std::string::npos) << head;
    EXPECT_NE(head.find("CIM_PWD=********"), std::string::npos) << head;
    EXPECT_NE(head.find("COPY_OF_IT=x"), std::string::npos) << head;
    for (const char* secret : {SiebelInstallation::kPassword, "tok-123456", "cim-pass-9"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(CmdexecTest, WorkDirectoryFromTheRegistryWhenTheEnvironmentHasNone) {
    std::string registryHome = (siebel_.path() / "reghome").string();
    fs::create_directories(siebel_.path() / "reghome" / "wxlagt6");
    RegistryHome home(registryHome);
    SiebelInstallation::set("QUILLAN_HOME", "");
    EXPECT_EQ(run({"archivedLog", "delete", "missing"}), 1) << output_;
    std::string text = log();
    EXPECT_NE(text.find("QUILLAN_HOME value from RegQueryValueEx() is  <" + registryHome + ">"), std::string::npos)
        << text;
    EXPECT_NE(text.find("WEXTEMP value is  <" + registryHome + "\\wxlagt6>"), std::string::npos) << text;
    EXPECT_NE(text.find("OS type is <Windows>"), std::string::npos) << text;
}

TEST_F(CmdexecTest, StartsAndStopsTheServerServiceAndShutsAComponentDown) {
    std::wstring name = L"Siebel Server [SBA_81_SRV1]";
    siebel_.addService(name);
    ASSERT_EQ(SiebelInstallation::serviceState(name), (DWORD)SERVICE_STOPPED);

    // Not running: a component cannot be shut down.
    EXPECT_EQ(run({"comp", "shutdown", "SRBroker"}), 3) << output_;

    EXPECT_EQ(run({"server", "start"}), 0) << output_;
    EXPECT_TRUE(SiebelInstallation::waitForState(name, SERVICE_RUNNING));
    EXPECT_EQ(run({"server", "start"}), 1) << output_;  // already running

    EXPECT_EQ(run({"comp", "shutdown", "SRBroker"}), 0) << output_ << log();
    std::string state = SiebelInstallation::read(siebel_.path() / "state" / "components");
    EXPECT_NE(state.find("SRV1|SRBroker|Server Request Broker|ReqBroker|System|Interactive|Shutdown"),
              std::string::npos)
        << state;
    EXPECT_EQ(run({"comp", "shutdown", "SRBroker"}), 1) << output_;  // already down
    EXPECT_EQ(log().find(SiebelInstallation::kPassword), std::string::npos);

    // An operator's srvrmgr command, with the configured password.
    EXPECT_EQ(run({"srvrmgr", "/c", "list servers"}), 0) << output_ << log();
    EXPECT_NE(log().find("sblhost1"), std::string::npos) << log();
    EXPECT_EQ(log().find(SiebelInstallation::kPassword), std::string::npos);
    // From 6.3 on srvrmgr read the password (and the command) on its
    // standard input: no command line of its held it.
    std::string args = SiebelInstallation::read(siebel_.argLog());
    EXPECT_NE(args.find("srvrmgr password=stdin"), std::string::npos) << args;
    EXPECT_EQ(args.find("password=cmdline"), std::string::npos) << args;

    EXPECT_EQ(run({"server", "stop"}), 0) << output_;
    EXPECT_TRUE(SiebelInstallation::waitForState(name, SERVICE_STOPPED));
    EXPECT_EQ(run({"server", "stop"}), 1) << output_;  // not running
}

}  // namespace
