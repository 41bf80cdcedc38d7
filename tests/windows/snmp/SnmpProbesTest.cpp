// The SNMP engine built for Windows, in both roles, under wine against real
// peers on the host: net-snmp's snmpget and snmpwalk ask
// snmp_agent_probe.exe; snmp_manager_probe.exe walks net-snmp's snmpd;
// pysnmp, the strict peer, asks the agent probe in SNMPv3. And the engine's
// boots file beside the program.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/windows/ConsoleAgent.h"
#include "tests/windows/snmp/HostNetSnmp.h"

namespace {

namespace fs = std::filesystem;
using host_program::Result;
using std::string;
using std::vector;

const char kSystem[] = "1.3.6.1.2.1.1";
const char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
const char kSysName[] = "1.3.6.1.2.1.1.5.0";
const char kUser[] = "ops";
const char kUserPassword[] = "ops-password-1";

vector<string> lines(const string& text) {
    vector<string> all;
    std::istringstream in(text);
    for (string line; std::getline(in, line);)
        if (!line.empty()) all.push_back(line);
    return all;
}

// The OIDs of snmpwalk -On's lines (".OID = TYPE: value"), without the dot.
vector<string> walkedOids(const string& walk) {
    vector<string> oids;
    for (const string& line : lines(walk))
        if (line[0] == '.') oids.push_back(line.substr(1, line.find(' ') - 1));
    return oids;
}

// The OIDs of the manager probe's lines ("OID<TAB>type<TAB>value").
vector<string> probeOids(const string& out) {
    vector<string> oids;
    for (const string& line : lines(out))
        if (line.find('\t') != string::npos) oids.push_back(line.substr(0, line.find('\t')));
    return oids;
}

// snmp_agent_probe.exe on a free loopback port in a directory of its own,
// ended with the test.
class AgentProbe {
public:
    explicit AgentProbe(vector<string> options = {}) : options_(std::move(options)) {}
    ~AgentProbe() { probe_.stop(15, 120000); }

    bool start() {
        port_ = host_snmp::freeUdpPort();
        testsupport::Launch launch;
        launch.environment = testsupport::environmentWith({{"SNMP_DEFAULT_PASSWORD", "probe-password-1"}});
        launch.directory = dir_.path().u8string();
        launch.outputFile = (dir_ / "probe.out").u8string();
        launch.joinErrors = true;
        launch.searchPath = false;
        vector<string> argv = {SNMP_AGENT_PROBE, "-p", std::to_string(port_), "-h", "127.0.0.1", "-nt"};
        argv.insert(argv.end(), options_.begin(), options_.end());
        if (!startPatiently(probe_, argv, launch)) return false;
        bool listening = false;
        testsupport::eventually(
            [&] { return (listening = log().find("listening on") != string::npos) || probe_.ended(); },
            std::chrono::milliseconds(30000), std::chrono::milliseconds(50));
        return listening;
    }

    string log() const { return host_program::readFile(dir_ / "probe.out"); }
    int port() const { return port_; }
    Result tool(const string& name, const vector<string>& options, const vector<string>& args) const {
        return host_snmp::tool(dir_, name, options, port_, args);
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_{"agentprobe"};
    vector<string> options_;
    testsupport::TestProcess probe_;
    int port_ = 0;
};

vector<string> v3Tool() { return {"-v3", "-l", "authNoPriv", "-u", kUser, "-a", "SHA", "-A", kUserPassword}; }

TEST(SnmpAgentProbe, NetSnmpToolsGetAndWalkInEveryVersion) {
    REQUIRE_HOST("/usr/bin/snmpget");
    REQUIRE_HOST("/usr/bin/snmpwalk");
    AgentProbe probe({"-u", kUser, kUserPassword});
    ASSERT_TRUE(probe.start()) << probe.log();
    const vector<vector<string>> versions = {{"-v1", "-c", "public"}, {"-v2c", "-c", "public"}, v3Tool()};
    for (const vector<string>& version : versions) {
        SCOPED_TRACE(version[0]);
        Result get = probe.tool("snmpget", version, {kSysDescr});
        EXPECT_EQ(get.status, 0) << get.out << probe.log();
        EXPECT_NE(get.out.find(".1.3.6.1.2.1.1.1.0 = STRING: \"VELTRAP - Norvale system independent agent\""),
                  string::npos)
            << get.out;
        Result walk = probe.tool("snmpwalk", version, {kSystem});
        EXPECT_EQ(walk.status, 0) << walk.out;
        vector<string> oids = walkedOids(walk.out);
        EXPECT_GE(oids.size(), 7u) << walk.out;
        EXPECT_EQ(walk.out.find("No more variables"), string::npos) << walk.out;
        EXPECT_EQ(walk.out.find("Timeout"), string::npos) << walk.out;
    }
    // A wrong password is refused, and says so.
    Result wrong = probe.tool(
        "snmpget", {"-v3", "-l", "authNoPriv", "-u", kUser, "-a", "SHA", "-A", "not-the-password"}, {kSysDescr});
    EXPECT_NE(wrong.status, 0) << wrong.out;
    EXPECT_NE(wrong.out.find("Authentication failure"), string::npos) << wrong.out;
}

// pysnmp drops what does not fit its RFC's schema: an SNMPv3 answer it
// takes is well formed, and its digest (the engine's own HMAC-SHA-96) right.
TEST(SnmpAgentProbe, PysnmpAsksInVersion3) {
    REQUIRE_HOST(host_snmp::kPython);
    AgentProbe probe({"-u", kUser, kUserPassword});
    ASSERT_TRUE(probe.start()) << probe.log();
    Result imports = host_program::run(probe.dir().path(), {host_snmp::kPython, "-c", "import pysnmp, pyasn1"});
    if (imports.status != 0) GTEST_SKIP() << "/usr/bin/python3 cannot import pysnmp: " << imports.out;
    Result r = host_program::run(probe.dir().path(),
                                 {host_snmp::kPython, PYSNMP_PEER_PY, "get", "--port", std::to_string(probe.port()),
                                  "--version", "v3", "--user", kUser, "--auth", "SHA", "--password", kUserPassword,
                                  kSysDescr, kSysName},
                                 {"PYTHONDONTWRITEBYTECODE=1"});
    EXPECT_EQ(r.status, 0) << r.out << probe.log();
    EXPECT_NE(r.out.find(string(kSysDescr) + "\tVELTRAP - Norvale system independent agent"), string::npos) << r.out;
    EXPECT_NE(r.out.find(string(kSysName) + "\t"), string::npos) << r.out;
}

const char kSnmpdConfig[] =
    "agentAddress udp:127.0.0.1:$PORT\n"
    "rocommunity public 127.0.0.1\n"
    "createUser shauser SHA sha-password-1\n"
    "rouser shauser auth\n"
    "sysname wine-node\n";

// snmp_manager_probe.exe (program) towards 127.0.0.1:port, run in dir (what
// it leaves in its working directory shows there): its exit code, and what
// it printed in *out.
int managerProbe(const string& program, const fs::path& dir, int port, const vector<string>& args, string* out) {
    static int serial = 0;
    const fs::path output = dir / ("manager-probe-" + std::to_string(++serial) + ".out");
    vector<string> argv = {program, "-h", "127.0.0.1", "-p", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Launch launch;
    launch.directory = dir.u8string();
    launch.outputFile = output.u8string();
    launch.joinErrors = true;
    launch.searchPath = false;
    testsupport::Ran ran = testsupport::run(argv, launch);
    if (ran.startError != 0) return -1;
    int status = ran.how.code();
    *out = console_agent::readFile(output);
    fs::remove(output);
    return status;
}

TEST(SnmpManagerProbe, WalksOfSnmpdAreSnmpwalksInVersion2cAnd3) {
    REQUIRE_HOST(host_snmp::kSnmpd);
    REQUIRE_HOST("/usr/bin/snmpwalk");
    host_snmp::Snmpd snmpd(kSnmpdConfig);
    ASSERT_TRUE(snmpd.start()) << snmpd.log();
    struct Version {
        vector<string> tool, probe;
    };
    const vector<Version> versions = {
        {{"-v2c", "-c", "public"}, {"-c", "public"}},
        {{"-v3", "-l", "authNoPriv", "-u", "shauser", "-a", "SHA", "-A", "sha-password-1"},
         {"-u", "shauser", "sha-password-1"}}};
    for (const Version& v : versions) {
        SCOPED_TRACE(v.tool[0]);
        Result theirs = snmpd.tool("snmpwalk", v.tool, {kSystem});
        ASSERT_EQ(theirs.status, 0) << theirs.out;
        vector<string> args = v.probe;
        args.insert(args.end(), {"-t", "2", "-r", "1", "walk", kSystem});
        string ours;
        EXPECT_EQ(managerProbe(SNMP_MANAGER_PROBE, snmpd.dir().path(), snmpd.port(), args, &ours), 0) << ours;
        EXPECT_EQ(probeOids(ours), walkedOids(theirs.out)) << ours << theirs.out;
        EXPECT_NE(ours.find(string(kSysName) + "\tOCTET_STRING\twine-node"), string::npos) << ours;
    }
}

TEST(SnmpManagerProbe, NoAgentIsNoAnswerInTime) {
    TempDir dir("managerprobe");
    string out;
    const vector<string> args = {"-t", "1", "-r", "0", "get", kSysName};
    EXPECT_EQ(managerProbe(SNMP_MANAGER_PROBE, dir.path(), host_snmp::freeUdpPort(), args, &out), 2) << out;
    EXPECT_NE(out.find("no answer in time"), string::npos) << out;
}

// A service starts in the system directory: the engine keeps its boots
// file beside the program, counts one boot per start there and replaces the
// file whole each time (rename does not replace a file on Windows).
TEST(SnmpManagerProbe, BootsFileIsBesideTheProgramAndCountsEveryStart) {
    TempDir programDir("probeprogram"), workDir("probework");
    const fs::path program = programDir / "snmp_manager_probe.exe";
    fs::copy_file(fs::u8path(SNMP_MANAGER_PROBE), program);
    for (const char* expected : {"1\n", "2\n"}) {
        string out;
        managerProbe(program.u8string(), workDir.path(), host_snmp::freeUdpPort(),
                     {"-t", "1", "-r", "0", "get", kSysName}, &out);
        EXPECT_EQ(console_agent::readFile(programDir / "engine.boots"), expected) << out;
    }
    EXPECT_FALSE(fs::exists(workDir / "engine.boots"));
    std::set<string> left;
    for (const auto& entry : fs::directory_iterator(programDir.path())) left.insert(entry.path().filename().u8string());
    EXPECT_EQ(left, (std::set<string>{"engine.boots", "snmp_manager_probe.exe"})) << "no temporary file stays";
}

}  // namespace
