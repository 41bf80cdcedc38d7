// The engine against a real SNMP manager: snmp_agent_probe on a free loopback
// port in a temporary directory, asked by net-snmp's command-line tools
// (snmpget, snmpwalk, snmpbulkwalk, snmpset) in SNMPv1, SNMPv2c and SNMPv3.
// The tools are black boxes: only what an operator sees of them is checked.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "snmp_dp/engine/snmp_local_engine.h"
#include "tests/snmp/AgentProbe.h"
#include "tests/snmp/SnmpMessageTestSupport.h"

namespace {

using netsnmp::has;
using netsnmp::Result;
using netsnmp::readFile;

const char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
const char kSysUpTime[] = "1.3.6.1.2.1.1.3.0";
const char kSysContact[] = "1.3.6.1.2.1.1.4.0";
const char kWrongDigests[] = "1.3.6.1.6.3.15.1.1.5.0";
const char kUnknownUsers[] = "1.3.6.1.6.3.15.1.1.3.0";
const char kUnsupportedLevels[] = "1.3.6.1.6.3.15.1.1.1.0";
const char* const kPassword = agentProbePassword();

// The engine in the agent role, and the net-snmp tools that ask it.
class Probe : public AgentProbe {
public:
    using AgentProbe::AgentProbe;

    // The value text after "= TYPE: " of one OID, asked as the v3 user.
    std::string v3Value(const std::vector<std::string>& user, const std::string& oid) {
        Result r = tool("snmpget", user, {oid});
        size_t line = r.out.find("." + oid + " = ");
        size_t colon = line == std::string::npos ? line : r.out.find(": ", line);
        if (colon == std::string::npos) return r.out;
        return r.out.substr(colon + 2, r.out.find('\n', colon) - colon - 2);
    }
};

bool toolsPresent() { return netsnmp::present("/usr/bin/snmpget") && netsnmp::present("/usr/bin/snmpwalk"); }

#define REQUIRE_NET_SNMP()                                                                      \
    if (!toolsPresent()) GTEST_SKIP() << "net-snmp's tools are missing (scripts/setup.sh installs package snmp)"

std::vector<std::string> v1() { return {"-v1", "-c", "public"}; }
std::vector<std::string> v2c() { return {"-v2c", "-c", "public"}; }
std::vector<std::string> v3(const std::string& user, const std::string& protocol, const std::string& password,
                            const std::string& level = "authNoPriv") {
    return {"-v3", "-l", level, "-u", user, "-a", protocol, "-A", password};
}

// The OIDs of a walk's output, one per line, without the values.
// 127.0.0.1:port, for datagrams the test writes itself.
struct sockaddr_in loopbackPort(int port) {
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

std::vector<std::string> oids(const std::string& walk) {
    std::vector<std::string> names;
    std::istringstream lines(walk);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '.') names.push_back(line.substr(0, line.find(' ')));
    return names;
}

TEST(NetSnmpInterop, GetOfSysDescrAndUpTimeInVersion1And2c) {
    REQUIRE_NET_SNMP();
    Probe probe;
    ASSERT_TRUE(probe.start()) << probe.log();
    for (const auto& version : {v1(), v2c()}) {
        Result r = probe.tool("snmpget", version, {kSysDescr, kSysUpTime});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, ".1.3.6.1.2.1.1.1.0 = STRING: \"VELTRAP - Norvale system independent agent\""))
            << r.out;
        EXPECT_TRUE(has(r.out, ".1.3.6.1.2.1.1.3.0 = Timeticks: (")) << r.out;
    }
}

// As a writer, who reads every module, the security tables included.
TEST(NetSnmpInterop, WalkAndBulkWalkOfTheWholeTreeEndCleanlyWithTheSameObjects) {
    REQUIRE_NET_SNMP();
    Probe probe({}, {"-c", "public"});
    ASSERT_TRUE(probe.start()) << probe.log();
    Result walk = probe.tool("snmpwalk", v2c(), {".1"});
    EXPECT_EQ(walk.status, 0) << walk.out;
    EXPECT_FALSE(has(walk.out, "OID not increasing")) << walk.out;
    EXPECT_TRUE(has(walk.out, "No more variables left in this MIB View")) << walk.out;
    std::vector<std::string> walked = oids(walk.out);
    EXPECT_GT(walked.size(), 100u);
    for (const char* group : {".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.11.1.0", ".1.3.6.1.6.3.10.2.1.1.0",
                              ".1.3.6.1.6.3.15.1.1.1.0", ".1.3.6.1.6.3.16.1.5.2.1.6."})
        EXPECT_TRUE(has(walk.out, group)) << group;

    Result bulk = probe.tool("snmpbulkwalk", v2c(), {".1"});
    EXPECT_EQ(bulk.status, 0) << bulk.out;
    EXPECT_FALSE(has(bulk.out, "OID not increasing")) << bulk.out;
    EXPECT_EQ(oids(bulk.out), walked);
}

// Writing takes a community the operator configured (-c); the default one,
// the demo one and the default user only read.
TEST(NetSnmpInterop, TheDefaultCommunityAndUserCannotWrite) {
    REQUIRE_NET_SNMP();
    Probe probe;
    ASSERT_TRUE(probe.start()) << probe.log();
    Result v2 = probe.tool("snmpset", v2c(), {kSysContact, "s", "ops@example.com"});
    EXPECT_NE(v2.status, 0);
    EXPECT_TRUE(has(v2.out, "noAccess")) << v2.out;
    Result v1set = probe.tool("snmpset", v1(), {kSysContact, "s", "ops@example.com"});
    EXPECT_NE(v1set.status, 0);
    EXPECT_TRUE(has(v1set.out, "noSuchName")) << v1set.out;
    Result user = probe.tool("snmpset", v3("initial", "SHA", kPassword), {kSysContact, "s", "ops@example.com"});
    EXPECT_NE(user.status, 0);
    EXPECT_TRUE(has(user.out, "noAccess")) << user.out;
    EXPECT_FALSE(has(probe.tool("snmpget", v2c(), {kSysContact}).out, "ops@example.com"));
}

// The SNMP security and configuration MIBs name the communities and users
// that write (vacmSecurityToGroupTable is indexed by the community): only a
// writer reads them. Whoever only reads (the default community when none is
// configured, the demo community, the default user at either level) walks
// past them, and no walk of theirs shows the write community anywhere.
TEST(NetSnmpInterop, OnlyWritersReadTheSecurityAndConfigurationMibs) {
    REQUIRE_NET_SNMP();
    const std::string community = "ops-community";
    Probe configured({}, {"-c", community, "-u", "ops", "ops-password"});
    ASSERT_TRUE(configured.start()) << configured.log();
    Probe unconfigured({}, {"-u", "ops", "ops-password"});
    ASSERT_TRUE(unconfigured.start()) << unconfigured.log();
    // snmpTarget, snmpNotification, usmUser, VACM, snmpCommunity.
    const std::vector<std::string> guarded = {".1.3.6.1.6.3.12", ".1.3.6.1.6.3.13", ".1.3.6.1.6.3.15.1.2",
                                              ".1.3.6.1.6.3.16", ".1.3.6.1.6.3.18"};
    auto under = [&guarded](const std::string& walk) {
        std::string found;
        for (const std::string& oid : oids(walk))
            for (const std::string& subtree : guarded)
                if (oid.compare(0, subtree.size() + 1, subtree + ".") == 0) found += oid + "\n";
        return found;
    };
    // The community as the octets of an OID index, and its vacmGroupName in
    // SNMPv2c.
    std::string indexed;
    for (char c : community) indexed += "." + std::to_string(static_cast<unsigned char>(c));
    const std::string groupRow = "1.3.6.1.6.3.16.1.2.1.3.2." + std::to_string(community.size()) + indexed;

    struct Reader {
        const char* who;
        const Probe* probe;
        std::vector<std::string> options;
    } readers[] = {
        {"default community v1", &unconfigured, v1()},
        {"default community v2c", &unconfigured, v2c()},
        {"demo community", &configured, {"-v2c", "-c", "veltrapDemo"}},
        {"default user", &configured, v3("initial", "SHA", kPassword)},
        {"default user without authentication", &configured, {"-v3", "-l", "noAuthNoPriv", "-u", "initial"}},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.who);
        Result whole = r.probe->tool("snmpwalk", r.options, {".1"});
        EXPECT_EQ(whole.status, 0) << whole.out;
        EXPECT_GT(oids(whole.out).size(), 5u) << whole.out;
        EXPECT_EQ(under(whole.out), "");
        EXPECT_FALSE(has(whole.out, community)) << whole.out;
        EXPECT_FALSE(has(whole.out, indexed)) << whole.out;
        for (const std::string& subtree : guarded) {
            Result walk = r.probe->tool("snmpwalk", r.options, {subtree});
            EXPECT_EQ(under(walk.out), "") << walk.out;
        }
        Result get = r.probe->tool("snmpget", r.options, {groupRow});
        EXPECT_FALSE(has(get.out, community)) << get.out;
    }
    // The writers still read them: the community its own group row, the
    // user the user table, both the target and community tables.
    std::vector<std::string> writers[] = {{"-v2c", "-c", community}, v3("ops", "SHA", "ops-password")};
    for (const std::vector<std::string>& writer : writers) {
        Result group = configured.tool("snmpget", writer, {groupRow});
        EXPECT_TRUE(has(group.out, "STRING: \"" + community + "\"")) << group.out;
        for (const char* subtree : {".1.3.6.1.6.3.12", ".1.3.6.1.6.3.15.1.2", ".1.3.6.1.6.3.16", ".1.3.6.1.6.3.18"}) {
            Result walk = configured.tool("snmpwalk", writer, {subtree});
            EXPECT_TRUE(has(walk.out, std::string(subtree) + ".1.")) << subtree << "\n" << walk.out;
        }
    }
    Result users = unconfigured.tool("snmpwalk", v3("ops", "SHA", "ops-password"), {".1.3.6.1.6.3.15.1.2"});
    EXPECT_TRUE(has(users.out, ".1.3.6.1.6.3.15.1.2.2.1.3.")) << users.out;
}

TEST(NetSnmpInterop, TheBuiltInPasswordIsWarnedAboutAndAShortOneRefused) {
    Probe builtIn(std::map<std::string, std::string>{{"SNMP_DEFAULT_PASSWORD", ""}});
    ASSERT_TRUE(builtIn.start()) << builtIn.log();
    EXPECT_TRUE(has(builtIn.log(), "WARNING: SNMP_DEFAULT_PASSWORD is not set")) << builtIn.log();
    Probe configured;
    ASSERT_TRUE(configured.start()) << configured.log();
    EXPECT_FALSE(has(configured.log(), "WARNING")) << configured.log();
    Probe shortOne(std::map<std::string, std::string>{{"SNMP_DEFAULT_PASSWORD", "short"}});
    EXPECT_FALSE(shortOne.start());
    EXPECT_TRUE(has(shortOne.log(), "a password must be at least 8 characters long")) << shortOne.log();
}

TEST(NetSnmpInterop, SetOfSysContactReadsBackAndReadOnlyObjectsRefuse) {
    REQUIRE_NET_SNMP();
    Probe probe({}, {"-c", "public"});
    ASSERT_TRUE(probe.start()) << probe.log();
    Result set = probe.tool("snmpset", v2c(), {kSysContact, "s", "ops@example.com"});
    EXPECT_EQ(set.status, 0) << set.out;
    EXPECT_TRUE(has(probe.tool("snmpget", v1(), {kSysContact}).out, "STRING: \"ops@example.com\""));

    Result v2 = probe.tool("snmpset", v2c(), {kSysDescr, "s", "changed"});
    EXPECT_NE(v2.status, 0);
    EXPECT_TRUE(has(v2.out, "notWritable")) << v2.out;
    Result old = probe.tool("snmpset", v1(), {kSysDescr, "s", "changed"});
    EXPECT_NE(old.status, 0);
    EXPECT_TRUE(has(old.out, "noSuchName")) << old.out;
    EXPECT_TRUE(has(probe.tool("snmpget", v2c(), {kSysDescr}).out, "VELTRAP - Norvale"));
}

// snmpset of the usmStats counters: a counter is notWritable, an instance or
// object the group does not have noCreation (RFC 3416).
TEST(NetSnmpInterop, SetsOfUsmStatsAreNotWritableOrNoCreation) {
    REQUIRE_NET_SNMP();
    Probe probe({}, {"-c", "public"});
    ASSERT_TRUE(probe.start()) << probe.log();
    const struct {
        const char* oid;
        const char* status;
    } cases[] = {{kWrongDigests, "notWritable"},
                 {"1.3.6.1.6.3.15.1.1.5.1", "noCreation"},
                 {"1.3.6.1.6.3.15.1.1.7.0", "noCreation"}};
    for (const auto& c : cases) {
        Result r = probe.tool("snmpset", v2c(), {c.oid, "i", "0"});
        EXPECT_NE(r.status, 0) << c.oid;
        EXPECT_TRUE(has(r.out, std::string("Reason: ") + c.status)) << c.oid << "\n" << r.out;
    }
}

TEST(NetSnmpInterop, ViewCreatedWithSnmpsetTakesEffectForItsGroup) {
    REQUIRE_NET_SNMP();
    Probe probe({}, {"-c", "public"});
    ASSERT_TRUE(probe.start()) << probe.log();
    // vacmViewTreeFamilyTable row ("internet", 1.3.6.1.2.1.1.4): excluded, createAndGo.
    const std::string row = "8.105.110.116.101.114.110.101.116.8.1.3.6.1.2.1.1.4";
    Result set = probe.tool("snmpset", v2c(),
                            {"1.3.6.1.6.3.16.1.5.2.1.4." + row, "i", "2", "1.3.6.1.6.3.16.1.5.2.1.6." + row, "i", "4"});
    ASSERT_EQ(set.status, 0) << set.out;
    Result v2 = probe.tool("snmpget", v2c(), {kSysContact, kSysDescr});
    EXPECT_TRUE(has(v2.out, ".1.3.6.1.2.1.1.4.0 = No Such Object")) << v2.out;
    EXPECT_TRUE(has(v2.out, "VELTRAP - Norvale")) << v2.out;
    Result walk = probe.tool("snmpwalk", v2c(), {"1.3.6.1.2.1.1"});
    EXPECT_FALSE(has(walk.out, ".1.3.6.1.2.1.1.4.0")) << walk.out;
    EXPECT_TRUE(has(walk.out, ".1.3.6.1.2.1.1.5.0")) << walk.out;
}

// Version 3 with each authentication protocol: the tool discovers the engine
// itself; a wrong password, an unknown user and authPriv are refused with the
// reports RFC 3414 names, and the usmStats counters show them.
class NetSnmpV3 : public testing::TestWithParam<const char*> {};

TEST_P(NetSnmpV3, AuthNoPrivAnswersAndTheRefusalsAreReportedAndCounted) {
    REQUIRE_NET_SNMP();
    std::string protocol = GetParam();
    Probe probe({{"SNMP_SEC_PROTO", protocol == "MD5" ? "HMACMD5" : "HMACSHA"}}, {"-u", "ops", "ops-password"});
    ASSERT_TRUE(probe.start()) << probe.log();
    std::vector<std::string> initial = v3("initial", protocol, kPassword);
    std::vector<std::string> ops = v3("ops", protocol, "ops-password");

    Result get = probe.tool("snmpget", initial, {kSysDescr, "1.3.6.1.6.3.10.2.1.2.0"});
    EXPECT_EQ(get.status, 0) << get.out;
    EXPECT_TRUE(has(get.out, "VELTRAP - Norvale")) << get.out;
    EXPECT_TRUE(has(get.out, ".1.3.6.1.6.3.10.2.1.2.0 = INTEGER: 1")) << get.out;
    EXPECT_TRUE(has(probe.tool("snmpget", ops, {kSysDescr}).out, "VELTRAP - Norvale"));
    // The users tell the truth about privacy: usmNoPrivProtocol.
    Result users = probe.tool("snmpwalk", ops, {"1.3.6.1.6.3.15.1.2.2.1.8"});
    EXPECT_TRUE(has(users.out, "OID: .1.3.6.1.6.3.10.1.2.1")) << users.out;
    EXPECT_FALSE(has(users.out, ".1.3.6.1.6.3.10.1.2.2")) << users.out;

    Result wrong = probe.tool("snmpget", v3("initial", protocol, "not-the-password"), {kSysDescr});
    EXPECT_NE(wrong.status, 0);
    EXPECT_TRUE(has(wrong.out, "Authentication failure")) << wrong.out;
    EXPECT_EQ(probe.v3Value(ops, kWrongDigests), "1");

    Result unknown = probe.tool("snmpget", v3("nobody", protocol, "whatever-password"), {kSysDescr});
    EXPECT_NE(unknown.status, 0);
    EXPECT_TRUE(has(unknown.out, "Unknown user name")) << unknown.out;
    EXPECT_EQ(probe.v3Value(ops, kUnknownUsers), "1");

    std::vector<std::string> priv = v3("initial", protocol, kPassword, "authPriv");
    priv.insert(priv.end(), {"-x", "DES", "-X", kPassword});
    Result authPriv = probe.tool("snmpget", priv, {kSysDescr});
    EXPECT_NE(authPriv.status, 0);
    EXPECT_TRUE(has(authPriv.out, "Unsupported security level")) << authPriv.out;
    EXPECT_EQ(probe.v3Value(ops, kUnsupportedLevels), "1");
    // Neither the password nor the community ever reaches the probe's output.
    EXPECT_FALSE(has(probe.log(), kPassword));
}

INSTANTIATE_TEST_SUITE_P(Protocols, NetSnmpV3, testing::Values("SHA", "MD5"));

TEST(NetSnmpInterop, EveryStartCountsABootInTheWorkingDirectory) {
    REQUIRE_NET_SNMP();
    Probe probe;
    ASSERT_TRUE(probe.start()) << probe.log();
    std::vector<std::string> initial = v3("initial", "SHA", kPassword);
    EXPECT_EQ(probe.v3Value(initial, "1.3.6.1.6.3.10.2.1.2.0"), "1");
    probe.stop();
    ASSERT_TRUE(probe.start()) << probe.log();
    EXPECT_EQ(probe.v3Value(initial, "1.3.6.1.6.3.10.2.1.2.0"), "2");
    EXPECT_EQ(readFile(probe.dir() / "engine.boots"), "2\n");
}

// An OID without sub-identifiers (06 00) names nothing: a request that
// names one is no SNMP message. The probe drops it, counted in
// snmpInASNParseErrs, instead of walking from the start of the view, and
// answers the request after it: the first answer to come is that one's.
TEST(NetSnmpInterop, ARequestThatNamesAnOidWithoutSubIdentifiersIsCountedAndDropped) {
    Probe probe;
    ASSERT_TRUE(probe.start()) << probe.log();
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    const struct sockaddr_in to = loopbackPort(probe.port());
    const Bytes nameless = tlv(0x30, cat({{0x06, 0x00}, berNull()}));
    for (const Bytes& d : {v1Message(1, "public", pdu(SNMP_PDU_GETNEXT, 1, 0, 0, nameless)),
                           v1Message(1, "public", pdu(SNMP_PDU_GET, 2, 0, 0, varbind("1.3.6.1.2.1.11.6.0", berNull())))})
        ASSERT_EQ(sendto(sock, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), (ssize_t)d.size());
    struct pollfd p = {sock, POLLIN, 0};
    const long patience = testsupport::kPatience.count() * testsupport::timeScale() * testsupport::sanitizerScale();
    ASSERT_EQ(poll(&p, 1, static_cast<int>(patience)), 1) << probe.log();
    uint8_t buffer[65536];
    ssize_t n = recv(sock, buffer, sizeof buffer, 0);
    close(sock);
    ASSERT_GT(n, 0);
    Bytes wire(buffer, buffer + n);
    MessageRecord answer;
    ASSERT_EQ(answer.decode(wire, SNMP_BUFFER_NO_USM_CHECK), 0);
    EXPECT_EQ(answer.m.pdu->request_id, 2);
    ASSERT_EQ(answer.m.pdu->varbind_count, 1u);
    EXPECT_EQ(valueText(answer.m.pdu->varbinds[0].value), "1");
}

// The resident size of a process in kB (VmRSS), 0 when it cannot be read.
long residentKb(pid_t pid) {
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

// Datagrams the probe must refuse without answering wrongly or failing:
// truncated, with lengths past the datagram, of unknown versions, SNMPv3
// with forged engine IDs (each new), and plain noise.
std::vector<Bytes> hostileDatagrams(int count) {
    Bytes get = v1Message(1, "public", pdu(0xa0, 7, 0, 0, varbind(kSysDescr, berNull())));
    std::vector<Bytes> out;
    for (int i = 0; i < count; i++) {
        switch (i % 5) {
            case 0:
                out.emplace_back(get.begin(), get.begin() + 1 + i % (get.size() - 1));
                break;
            case 1:
                out.push_back(cat({{0x30, 0x84, 0x7f, 0xff, 0xff, (uint8_t)i}, Bytes(get.begin() + 2, get.end())}));
                break;
            case 2:
                out.push_back(v1Message(2 + i % 1000, "public", pdu(0xa0, i, 0, 0, varbind(kSysDescr, berNull()))));
                break;
            case 3: {
                V3Parts v3;
                v3.msgID = berInt(i);
                v3.engineID = berOctets("\x80\x00\x1f\x88\x04forged-" + std::to_string(i));
                v3.boots = berInt(i);
                v3.time = berInt(2147483647 - i);
                v3.user = berOctets("initial");
                v3.scoped = tlv(0x30, cat({berOctets(""), berOctets(""), pdu(0xa0, i, 0, 0, varbind(kSysDescr, berNull()))}));
                out.push_back(v3Message(v3));
                break;
            }
            default: {
                Bytes noise(1 + i % 1400);
                for (size_t k = 0; k < noise.size(); k++) noise[k] = (uint8_t)(k * 131 + i);
                out.push_back(noise);
            }
        }
    }
    return out;
}

// Concurrent bulk walks of the whole tree (SNMPv2c and SNMPv3 mixed) while
// hostile datagrams arrive: every walk is complete and the same, and the
// probe answers afterwards. The long form (label load) runs 16 clients.
TEST(NetSnmpInterop, ConcurrentBulkWalksAndHostileDatagrams) {
    REQUIRE_NET_SNMP();
    const char* clientsText = getenv("SNMP_LOAD_CLIENTS");
    const int clients = clientsText != nullptr ? atoi(clientsText) : 4;
    const int walksEach = clientsText != nullptr ? 10 : 2;
    const int datagrams = clientsText != nullptr ? 10000 : 1000;
    std::map<std::string, std::string> env;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine would hold freed memory up to 256 MB: off
    // here, the probe's resident size is the engine's own.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(sanitizer != nullptr ? sanitizer : "") +
                          ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
#endif
    // Writers, who read the whole tree.
    Probe probe(env, {"-c", "public", "-u", "ops", "ops-password"});
    ASSERT_TRUE(probe.start()) << probe.log();
    Result reference = probe.tool("snmpbulkwalk", v2c(), {".1"});
    ASSERT_EQ(reference.status, 0) << reference.out;
    const std::vector<std::string> expected = oids(reference.out);
    ASSERT_GT(expected.size(), 100u);
    const long residentBefore = residentKb(probe.pid());

    std::vector<std::string> failures(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            std::vector<std::string> args = {"snmpbulkwalk", "-On", "-t", "5", "-r", "2"};
            std::vector<std::string> version = c % 2 == 0 ? v2c() : v3("ops", "SHA", "ops-password");
            args.insert(args.end(), version.begin(), version.end());
            args.insert(args.end(), {"127.0.0.1:" + std::to_string(probe.port()), ".1"});
            const std::filesystem::path out = probe.dir() / ("walk" + std::to_string(c) + ".out");
            for (int w = 0; w < walksEach && failures[c].empty(); w++) {
                int status = testsupport::run(args, netsnmp::launchIn(probe.dir(), probe.env(), out)).status;
                if (status != 0)
                    failures[c] = "walk " + std::to_string(w) + " ended with status " + std::to_string(status) + "\n";
                std::string text = readFile(out);
                if (oids(text) != expected) failures[c] += "walk " + std::to_string(w) + " differs:\n" + text.substr(0, 2000);
            }
        });
    }
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    const struct sockaddr_in to = loopbackPort(probe.port());
    int sent = 0;
    for (const Bytes& d : hostileDatagrams(datagrams)) {
        if (sendto(sock, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == (ssize_t)d.size()) sent++;
        if (sent % 200 == 0) netsnmp::pause(5);  // loopback buffers are not the subject
    }
    close(sock);
    for (std::thread& t : threads) t.join();
    for (int c = 0; c < clients; c++) EXPECT_EQ(failures[c], "") << "client " << c;
    EXPECT_EQ(sent, datagrams);

    Result after = probe.tool("snmpget", v2c(), {kSysDescr, "1.3.6.1.2.1.11.3.0", "1.3.6.1.2.1.11.4.0"});
    EXPECT_EQ(after.status, 0) << after.out << probe.log();
    EXPECT_TRUE(has(after.out, "VELTRAP - Norvale")) << after.out;
    EXPECT_FALSE(has(after.out, ".1.3.6.1.2.1.11.3.0 = Counter32: 0\n")) << "no bad version counted\n" << after.out;
    // Neither the walks nor the forged engines leave anything behind.
    const long residentAfter = residentKb(probe.pid());
    EXPECT_GT(residentBefore, 0);
    EXPECT_LT(residentAfter - residentBefore, 8 * 1024)
        << residentBefore << " kB before, " << residentAfter << " kB after";
    probe.stop();
    const std::string log = probe.log();
    size_t at = log.rfind("remote engines ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LE(atoi(log.c_str() + at + 15), SNMP_MAX_REMOTE_ENGINES) << log.substr(at);
    EXPECT_FALSE(has(log, "Sanitizer")) << log;
}

}  // namespace
