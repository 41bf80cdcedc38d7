// The engine as a manager against real SNMP peers: snmp_manager_probe asks
// net-snmp's snmpd (SNMPv1, SNMPv2c, SNMPv3 with MD5 and SHA users) and its
// answers must be snmpwalk's; snmp_agent_probe sends its notifications and an
// inform to snmptrapd; a scripted agent that does not advance cannot keep a
// walk going; an SNMPv3 peer that answers a signed request unsigned, or
// signed by someone else, is not believed; and two managers do not number
// their requests one after the other. net-snmp's programs are black boxes:
// only what an operator sees of them is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/snmp/NetSnmpFixture.h"
#include "tests/snmp/AgentProbe.h"
#include "tests/snmp/ScriptedAgent.h"
#include "tests/snmp/SnmpV3TestSupport.h"

namespace {

using netsnmp::Daemon;
using netsnmp::has;
using netsnmp::Result;

const char kSystem[] = "1.3.6.1.2.1.1";
const char kIfTable[] = "1.3.6.1.2.1.2.2";
const char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
const char kSysName[] = "1.3.6.1.2.1.1.5.0";
const char kSha[] = "1.3.6.1.6.3.10.1.1.3";

const char kSnmpdConf[] =
    "agentAddress udp:127.0.0.1:$PORT\n"
    "rocommunity public 127.0.0.1\n"
    "createUser md5user MD5 md5-password-1\n"
    "createUser shauser SHA sha-password-1\n"
    "rouser md5user auth\n"
    "rouser shauser auth\n";

#define REQUIRE(program)                                                                  \
    if (!netsnmp::present(program)) GTEST_SKIP() << program << " is missing (scripts/setup.sh installs it)"

// How one version is asked: the manager probe's options and environment,
// and the same for net-snmp's tools.
struct Version {
    const char* name;
    std::vector<std::string> probe;
    std::map<std::string, std::string> env;
    std::vector<std::string> tool;
};

std::vector<Version> versions() {
    return {{"v1", {}, {{"SNMP_SEC_PROTO", "v1"}}, {"-v1", "-c", "public"}},
            {"v2c", {}, {}, {"-v2c", "-c", "public"}},
            {"v3SHA", {"-u", "shauser", "sha-password-1"}, {}, {"-v3", "-l", "authNoPriv", "-u", "shauser", "-a", "SHA",
                                                                 "-A", "sha-password-1"}},
            {"v3MD5",
             {"-u", "md5user", "md5-password-1"},
             {{"SNMP_SEC_PROTO", "HMACMD5"}},
             {"-v3", "-l", "authNoPriv", "-u", "md5user", "-a", "MD5", "-A", "md5-password-1"}}};
}

// snmp_manager_probe towards 127.0.0.1:port, in the workspace given.
Result manager(const netsnmp::Workspace& w, uint16_t port, const Version& v, const std::vector<std::string>& args,
               const std::vector<std::string>& timing = {"-t", "2", "-r", "1"}) {
    std::vector<std::string> argv = {SNMP_MANAGER_PROBE, "-h", "127.0.0.1", "-p", std::to_string(port)};
    argv.insert(argv.end(), timing.begin(), timing.end());
    argv.insert(argv.end(), v.probe.begin(), v.probe.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return netsnmp::run(w.dir(), argv, v.env, true);
}

// One varbind as both sides print it, in one form: the OID without its
// leading dot, the engine's type name, and the value (octet strings as
// their octets in hex, numbers and OIDs as text).
struct Varbind {
    std::string oid, type, value;
};

std::string hexOf(const std::string& octets) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : octets) out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// The manager probe's lines: "OID<TAB>type<TAB>value".
std::vector<Varbind> fromProbe(const std::string& out) {
    std::vector<Varbind> all;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        Varbind v = {line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)};
        if (v.type == "OCTET_STRING") {
            bool hex = v.value.size() >= 3 && v.value.front() == '\'' && v.value.compare(v.value.size() - 2, 2, "'h") == 0;
            v.value = hex ? v.value.substr(1, v.value.size() - 3) : hexOf(v.value);
        } else if (v.type == "TimeTicks") {
            v.value = v.value.substr(0, v.value.find(' '));
        }
        all.push_back(v);
    }
    return all;
}

// snmpwalk -On's lines: ".OID = TYPE: value" (an empty string: ".OID = \"\"").
std::vector<Varbind> fromNetSnmp(const std::string& out) {
    static const std::map<std::string, std::string> kTypes = {
        {"STRING", "OCTET_STRING"},   {"Hex-STRING", "OCTET_STRING"}, {"INTEGER", "INTEGER"},
        {"OID", "OBJECT_IDENTIFIER"}, {"Timeticks", "TimeTicks"},     {"Counter32", "Counter32"},
        {"Gauge32", "Gauge32/Unsigned32"}, {"IpAddress", "IpAddress"}, {"Counter64", "Counter64"}};
    std::vector<Varbind> all;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find(" = ");
        if (line.empty() || line[0] != '.' || eq == std::string::npos) continue;
        Varbind v = {line.substr(1, eq - 1), "OCTET_STRING", line.substr(eq + 3)};
        size_t colon = v.value.find(": ");
        std::string type = colon != std::string::npos ? v.value.substr(0, colon) : "";
        if (v.value == "\"\"") {
            v.value = "";
        } else if (kTypes.count(type) != 0) {
            v.type = kTypes.at(type);
            v.value = v.value.substr(colon + 2);
            if (type == "STRING") {
                std::string text;
                for (size_t i = 1; i + 1 < v.value.size(); i++) text += v.value[i] == '\\' ? v.value[++i] : v.value[i];
                v.value = hexOf(text);
            } else if (type == "Hex-STRING") {
                v.value.erase(std::remove(v.value.begin(), v.value.end(), ' '), v.value.end());
                std::transform(v.value.begin(), v.value.end(), v.value.begin(), ::tolower);
            } else if (type == "OID") {
                v.value = v.value.substr(1);
            } else if (type == "Timeticks") {
                v.value = v.value.substr(1, v.value.find(')') - 1);
            }
        }
        all.push_back(v);
    }
    return all;
}

// Our walk, made after net-snmp's, has the same objects and values; counters
// and clocks may only have gone on.
void expectSameWalk(const std::vector<Varbind>& theirs, const std::vector<Varbind>& ours) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) {
        SCOPED_TRACE(theirs[i].oid);
        EXPECT_EQ(ours[i].oid, theirs[i].oid);
        EXPECT_EQ(ours[i].type, theirs[i].type);
        if (ours[i].type == "Counter32" || ours[i].type == "TimeTicks")
            EXPECT_GE(std::stoull(ours[i].value), std::stoull(theirs[i].value));
        else
            EXPECT_EQ(ours[i].value, theirs[i].value);
    }
}

class SnmpdVersions : public testing::TestWithParam<Version> {};

TEST_P(SnmpdVersions, GetNextAndWalksOfSystemAndIfTableAnswerAsSnmpwalkDoes) {
    REQUIRE("/usr/sbin/snmpd");
    REQUIRE("/usr/bin/snmpwalk");
    const Version& v = GetParam();
    Daemon snmpd("/usr/sbin/snmpd", kSnmpdConf);
    ASSERT_TRUE(snmpd.start()) << snmpd.log();

    Result theirs = snmpd.tool("snmpget", v.tool, snmpd.port(), {kSysDescr, kSysName});
    Result ours = manager(snmpd, snmpd.port(), v, {"get", kSysDescr, kSysName});
    EXPECT_EQ(ours.status, 0) << ours.err;
    expectSameWalk(fromNetSnmp(theirs.out), fromProbe(ours.out));

    Result next = manager(snmpd, snmpd.port(), v, {"next", kSystem});
    EXPECT_EQ(next.status, 0) << next.err;
    std::vector<Varbind> first = fromProbe(next.out);
    ASSERT_EQ(first.size(), 1u) << next.out;
    EXPECT_EQ(first[0].oid, kSysDescr);

    for (const char* subtree : {kSystem, kIfTable}) {
        SCOPED_TRACE(subtree);
        Result walked = snmpd.tool("snmpwalk", v.tool, snmpd.port(), {subtree});
        ASSERT_EQ(walked.status, 0) << walked.out;
        Result walk = manager(snmpd, snmpd.port(), v, {"walk", subtree});
        EXPECT_EQ(walk.status, 0) << walk.err;
        std::vector<Varbind> rows = fromProbe(walk.out);
        EXPECT_GT(rows.size(), 5u);
        expectSameWalk(fromNetSnmp(walked.out), rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Snmpd, SnmpdVersions, testing::ValuesIn(versions()),
                         [](const testing::TestParamInfo<Version>& info) { return std::string(info.param.name); });

TEST(SnmpdManager, ABulkRequestAnswersWithMaxRepetitionsVarbinds) {
    REQUIRE("/usr/sbin/snmpd");
    REQUIRE("/usr/bin/snmpbulkget");
    Daemon snmpd("/usr/sbin/snmpd", kSnmpdConf);
    ASSERT_TRUE(snmpd.start()) << snmpd.log();
    Version v2c = versions()[1];
    Result theirs = snmpd.tool("snmpbulkget", {"-v2c", "-c", "public", "-Cn0", "-Cr3"}, snmpd.port(), {kIfTable});
    Result ours = manager(snmpd, snmpd.port(), v2c, {"-n", "0", "-m", "3", "bulk", kIfTable});
    EXPECT_EQ(ours.status, 0) << ours.err;
    std::vector<Varbind> rows = fromProbe(ours.out);
    EXPECT_EQ(rows.size(), 3u) << ours.out;
    expectSameWalk(fromNetSnmp(theirs.out), rows);
}

// snmpd's answers of more than 8 KB: a value of 8,200 octets, and three of
// 3,000 asked in one request (nsExtendOutputFull of four `extend` commands).
// The manager reads them as snmpwalk and snmpget do. (An SNMPv3 request
// says the engine's snmpEngineMaxMessageSize, 1472, so snmpd answers it
// tooBig.)
TEST(SnmpdManager, AnswersOfManyKilobytesAreReadAsNetSnmpReadsThem) {
    REQUIRE("/usr/sbin/snmpd");
    REQUIRE("/usr/bin/snmpwalk");
    Daemon snmpd("/usr/sbin/snmpd", std::string(kSnmpdConf) +
                                        "extend a /usr/bin/printf %3000s a\n"
                                        "extend b /usr/bin/printf %3000s b\n"
                                        "extend c /usr/bin/printf %3000s c\n"
                                        "extend long /usr/bin/printf %8200s x\n");
    ASSERT_TRUE(snmpd.start()) << snmpd.log();
    const std::string full = "1.3.6.1.4.1.8072.1.3.2.3.1.2";  // nsExtendOutputFull, indexed by the name
    for (const Version& v : {versions()[0], versions()[1]}) {
        SCOPED_TRACE(v.name);
        Result walked = snmpd.tool("snmpwalk", v.tool, snmpd.port(), {full});
        Result walk = manager(snmpd, snmpd.port(), v, {"walk", full});
        EXPECT_EQ(walk.status, 0) << walk.err;
        std::vector<Varbind> values = fromProbe(walk.out);
        ASSERT_EQ(values.size(), 4u) << walk.err;
        EXPECT_EQ(values[3].value.size(), 2 * 8200u) << "in hexadecimal";
        expectSameWalk(fromNetSnmp(walked.out), values);

        std::vector<std::string> three = {full + ".1.97", full + ".1.98", full + ".1.99"};
        Result theirs = snmpd.tool("snmpget", v.tool, snmpd.port(), three);
        Result ours = manager(snmpd, snmpd.port(), v, {"get", three[0], three[1], three[2]});
        EXPECT_EQ(ours.status, 0) << ours.err;
        ASSERT_EQ(fromProbe(ours.out).size(), 3u) << ours.err;
        expectSameWalk(fromNetSnmp(theirs.out), fromProbe(ours.out));
    }
}

TEST(SnmpdManager, RefusalsAndSilenceHaveTheirOwnExitStatus) {
    REQUIRE("/usr/sbin/snmpd");
    Daemon snmpd("/usr/sbin/snmpd", kSnmpdConf);
    ASSERT_TRUE(snmpd.start()) << snmpd.log();
    struct Case {
        const char* name;
        Version version;
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {"noSuchName in SNMPv1", versions()[0], {"get", "1.3.6.1.2.1.1.5.1"}, 1, "error-status: noSuchName (2)"},
        {"a wrong password", {"v3", {"-u", "shauser", "not-the-password"}, {}, {}}, {"get", kSysName}, 1,
         "security failure: SNMP_RC_USM_WRONG_DIGEST"},
        {"an unknown user", {"v3", {"-u", "nobody", "nobody-password"}, {}, {}}, {"get", kSysName}, 1,
         "security failure: SNMP_RC_USM_UNKNOWN_USERNAME"},
        {"a wrong community", {"v2c", {"-c", "not-public"}, {}, {}}, {"get", kSysName}, 2, "no answer in time"},
        {"no OID", versions()[1], {"get", "not.an.oid"}, 3, "not an OID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = manager(snmpd, snmpd.port(), c.version, c.args, {"-t", "1", "-r", "1"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
        EXPECT_EQ(r.out, "");
        // The community and the password never reach what the probe says.
        EXPECT_FALSE(has(r.err, "not-the-password"));
    }
}

// The probe's engine ID: enterprise 32473, four zero octets and the address
// of its -h host, 127.0.0.1. A receiver of SNMPv3 traps knows the user by it.
const char kTrapdConf[] =
    "snmpTrapdAddr udp:127.0.0.1:$PORT\n"
    "disableAuthorization yes\n"
    "createUser -e 0x00007ED9000000007F000001 trapuser SHA trap-password-1\n"
    "format1 TRAP %P enterprise %N\\n%v\\n\n"
    "format2 NOTIFICATION %P\\n%v\\n\n";

TEST(SnmptrapdNotifications, EveryVersionsNotificationAndAnInformArriveWithTheirVarbinds) {
    REQUIRE("/usr/sbin/snmptrapd");
    Daemon trapd("/usr/sbin/snmptrapd", kTrapdConf, {"-On"});
    ASSERT_TRUE(trapd.start()) << trapd.log();
    AgentProbe probe({{"SNMP_SEC_PROTO", "HMACSHA"}}, {"-u", "trapuser", "trap-password-1"},
                     {"-trap", std::to_string(trapd.port())});
    ASSERT_TRUE(probe.start()) << probe.log();
    EXPECT_TRUE(has(probe.log(), "notifications sent - rc=0")) << probe.log();
    EXPECT_TRUE(has(probe.log(), "inform acknowledged")) << probe.log();
    const std::string varbind = ".1.3.6.1.2.1.1.5.0 = STRING: \"snmp_agent_probe trap\"";
    const std::string trapOID = ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.2.0.1";
    EXPECT_TRUE(trapd.awaitLog({"TRAP TRAP, SNMP v1, community public enterprise .1.3.6.1.4.1.32473.2\n" + varbind,
                                "NOTIFICATION TRAP2, SNMP v2c, community public\n",
                                "NOTIFICATION TRAP2, SNMP v3, user trapuser",
                                "NOTIFICATION INFORM, SNMP v2c, community public\n",
                                ".1.3.6.1.2.1.1.5.0 = STRING: \"snmp_agent_probe inform\""}))
        << trapd.log();
    // Each SNMPv2 notification carries sysUpTime.0, snmpTrapOID.0 and the varbind.
    std::string log = trapd.log();
    size_t count = 0;
    for (size_t at = log.find(trapOID); at != std::string::npos; at = log.find(trapOID, at + 1)) {
        EXPECT_TRUE(has(log.substr(at, log.find('\n', at) - at), varbind));
        count++;
    }
    EXPECT_EQ(count, 2u) << log;
}

// The manager probe's walk of the system group from a scripted agent on a
// loopback port of its own; *requests: how many requests the agent saw.
Result walkScripted(const netsnmp::Workspace& w, const Script& script, const Version& v,
                    const std::vector<std::string>& timing, int* requests = nullptr) {
    snmp_net_addr any = loopback(0);
    int fd = snmp_udp_open(&any);
    sockaddr_in in = {};
    socklen_t length = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    Result r;
    {
        ScriptedAgent agent(fd, script);
        r = manager(w, ntohs(in.sin_port), v, {"walk", kSystem}, timing);
        if (requests != nullptr) *requests = agent.requests();
    }
    close(fd);
    return r;
}

TEST(ScriptedAgentWalk, AnAgentThatAnswersWithTheOidAskedForCannotKeepTheWalkGoing) {
    struct Case {
        const char* name;
        Script script;
        size_t rows;
    } cases[] = {
        {"at once", [](const std::string& asked) { return Answer{asked, berOctets("same")}; }, 0},
        {"after two rows",
         [](const std::string& asked) {
             if (asked == kSystem) return Answer{"1.3.6.1.2.1.1.1.0", berOctets("one")};
             if (asked == "1.3.6.1.2.1.1.1.0") return Answer{"1.3.6.1.2.1.1.2.0", berOctets("two")};
             return Answer{asked, berOctets("same")};
         },
         2},
    };
    netsnmp::Workspace w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int requests = 0;
        Result r = walkScripted(w, c.script, versions()[1], {"-t", "2", "-r", "1"}, &requests);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "walk stopped: the agent answered out of order")) << r.err;
        EXPECT_TRUE(has(r.err, "Quit, GETNEXT: OID Received")) << r.err;
        EXPECT_EQ(fromProbe(r.out).size(), c.rows) << r.out;
        EXPECT_EQ(requests, static_cast<int>(c.rows) + 1);
    }
}

// An agent whose table never ends: the walk prints each row as it comes and
// stops after SNMP_MAX_ROWS rows, or at its time bound (with a wait limit of
// 2 s: 6 s, 10 ms more a row) when the agent answers ever more slowly (row
// k after 10 k ms, so the walk falls behind its allowance after about 35
// rows and 6 s).
TEST(ScriptedAgentWalk, AWalkOfATableThatNeverEndsStopsAtItsBounds) {
    auto endless = [](bool slowing) {
        auto answered = std::make_shared<std::atomic<long>>(0);
        return Script([=](const std::string& asked) {
            if (slowing) std::this_thread::sleep_for(std::chrono::milliseconds(10 * ++*answered));
            const std::string prefix = std::string(kSystem) + ".9.";
            long n = asked.compare(0, prefix.size(), prefix) == 0 ? std::stol(asked.substr(prefix.size())) : 0;
            return Answer{prefix + std::to_string(n + 1), berOctets("more")};
        });
    };
    struct Case {
        const char* name;
        Script script;
        std::map<std::string, std::string> env;
        std::vector<std::string> timing;
        const char* err;
        size_t rows;  // 0: any number
    } cases[] = {
        {"rows", endless(false), {{"SNMP_MAX_ROWS", "100"}}, {"-t", "2", "-r", "1"}, "walk stopped: more than 100 rows",
         100},
        {"time", endless(true), {{"SNMP_MAX_ROWS", "100000000"}}, {"-t", "1", "-r", "1"},
         "walk stopped: longer than 6 seconds", 0},
    };
    netsnmp::Workspace w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Version v2c = versions()[1];
        v2c.env.insert(c.env.begin(), c.env.end());
        Result r = walkScripted(w, c.script, v2c, c.timing);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
        std::vector<Varbind> rows = fromProbe(r.out);
        if (c.rows != 0) EXPECT_EQ(rows.size(), c.rows);
        else EXPECT_GT(rows.size(), 0u);
    }
}

// ---------------------------------------------------------------- hostile SNMPv3 peers

// An SNMPv3 agent played by the test on a thread of its own: it answers the
// manager's discovery with Reports of its engine (more than one in a flood)
// and each signed request with what the case makes of a genuine answer.
class V3Peer {
public:
    using Shape = std::function<Bytes(V3Outline answer)>;
    V3Peer(int fd, int reports, Shape shape)
        : fd_(fd), reports_(reports), shape_(std::move(shape)), thread_([this] { run(); }) {}
    ~V3Peer() {
        stop_ = true;
        thread_.join();
    }
    V3Peer(const V3Peer&) = delete;
    V3Peer& operator=(const V3Peer&) = delete;

private:
    void run() {
        while (!stop_) {
            Bytes wire;
            sockaddr_in from = {};
            socklen_t length = sizeof from;
            if (!nextDatagram(fd_, &wire, &from, &length)) continue;
            MessageRecord request;
            if (request.decode(wire, SNMP_BUFFER_NO_USM_CHECK) != 0 || request.m.version != SNMP_VERSION_3) continue;
            V3Outline a;
            a.reportable = false;
            a.user = "ops";
            a.boots = 3;
            a.time = 500;
            a.msgID = request.m.msgID;
            a.requestId = request.m.pdu->request_id;
            std::vector<Bytes> replies;
            if (request.m.engineID_len == 0) {
                a.type = SNMP_PDU_REPORT;
                a.level = SNMP_SEC_LEVEL_NOAUTH;
                a.oid = "1.3.6.1.6.3.15.1.1.4.0";  // usmStatsUnknownEngineIDs
                for (int i = 0; i < reports_; i++) {
                    a.engine = a.contextEngine = i == 0 ? "hostile-agent" : "flood-engine-" + std::to_string(i);
                    replies.push_back(signedV3Message(a));
                }
            } else {
                a.type = SNMP_PDU_RESPONSE;
                a.engine = a.contextEngine =
                    std::string(reinterpret_cast<const char*>(request.m.engineID), request.m.engineID_len);
                a.value = "agent-descr";
                replies.push_back(shape_(a));
            }
            for (const Bytes& reply : replies)
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    int fd_;
    int reports_;
    Shape shape_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// snmp_manager_probe asks a sysDescr.0 of the peer as "ops", signed; the
// answer counts only when the agent signed it as "ops" for its own engine.
// What the manager learned of engines (the agent's, the other one a signed
// answer named, those of a flood of Reports) goes with it at its end: the
// leak checker of the sanitizer build would say so otherwise.
TEST(HostileV3Peer, AnAnswerNotSignedAsTheRequestWasIsNeverBelieved) {
    startMibEngine();
    addUsmUser("ops", kSha, "", "ops-password-1");
    addUsmUser("intruder", kSha, "", "intruder-password-1");
    struct Case {
        const char* name;
        int reports;
        V3Peer::Shape shape;
        int status;
        const char* said = "no answer in time";  // on standard error, when it did not answer
    } cases[] = {
        {"signed as the request was", 1, [](V3Outline a) { return signedV3Message(a); }, 0},
        {"after a flood of discovery Reports", 70, [](V3Outline a) { return signedV3Message(a); }, 0},
        {"unsigned",
         1,
         [](V3Outline a) {
             a.level = SNMP_SEC_LEVEL_NOAUTH;
             a.value = "SPOOFED-DESCR";
             return signedV3Message(a);
         },
         2},
        {"signed by another user",
         1,
         [](V3Outline a) {
             a.user = "intruder";
             a.value = "SPOOFED-DESCR";
             return signedV3Message(a);
         },
         2},
        {"signed naming another engine",
         1,
         [](V3Outline a) {
             a.engine = a.contextEngine = "stranger-engine";
             a.value = "SPOOFED-DESCR";
             return signedV3Message(a);
         },
         2},
        {"signed, then changed",
         1,
         [](V3Outline a) {
             a.value = "SPOOFED-DESCR";
             Bytes b = signedV3Message(a);
             b[b.size() - 1] ^= 0x01;
             return b;
         },
         2},
        // A Report is a refusal (1) whatever it names, never bad usage (3).
        {"a Report of a counter no one knows",
         1,
         [](V3Outline a) {
             a.type = SNMP_PDU_REPORT;
             a.level = SNMP_SEC_LEVEL_NOAUTH;
             a.oid = "1.3.6.1.4.1.99999.9.0";
             a.value = "SPOOFED-REPORT";
             return signedV3Message(a);
         },
         1, "security failure"},
        {"a Report of usmStatsWrongDigests",
         1,
         [](V3Outline a) {
             a.type = SNMP_PDU_REPORT;
             a.level = SNMP_SEC_LEVEL_NOAUTH;
             a.oid = "1.3.6.1.6.3.15.1.1.5.0";
             return signedV3Message(a);
         },
         1, "security failure"},
    };
    netsnmp::Workspace w;
    Version v3 = {"v3", {"-u", "ops", "ops-password-1"}, {}, {}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        snmp_net_addr any = loopback(0);
        int fd = snmp_udp_open(&any);
        sockaddr_in in = {};
        socklen_t length = sizeof in;
        getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
        Result r;
        {
            V3Peer peer(fd, c.reports, c.shape);
            r = manager(w, ntohs(in.sin_port), v3, {"get", kSysDescr}, {"-t", "1", "-r", "1"});
        }
        close(fd);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(has(r.out + r.err, "SPOOFED")) << r.out << r.err;
        EXPECT_FALSE(has(r.err, "LeakSanitizer")) << r.err;
        if (c.status == 0) EXPECT_EQ(r.out, std::string(kSysDescr) + "\tOCTET_STRING\tagent-descr\n");
        else EXPECT_TRUE(has(r.err, c.said)) << r.err;
    }
}

// Two managers, one after the other, ask a peer that notes the request-id of
// every request: the second does not go on from the first.
TEST(ManagerRequestIds, ASecondManagersFirstRequestIdDoesNotFollowTheFirsts) {
    snmp_net_addr any = loopback(0);
    int fd = snmp_udp_open(&any);
    sockaddr_in in = {};
    socklen_t length = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    netsnmp::Workspace w;
    std::vector<long> ids;
    {
        ScriptedAgent agent(fd, [](const std::string& asked) { return Answer{asked, berOctets("agent")}; });
        for (int run = 0; run < 2; run++) {
            Result r = manager(w, ntohs(in.sin_port), versions()[1], {"get", kSysDescr}, {"-t", "2", "-r", "1"});
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(agent.requestIds().size(), static_cast<size_t>(run + 1));
        }
        ids = agent.requestIds();
    }
    close(fd);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_GT(ids[0], 0);
    EXPECT_GT(ids[1], 0);
    EXPECT_NE(ids[1], ids[0] + 1);
    EXPECT_NE(ids[0], 4);  // where the count once began
}

}  // namespace
