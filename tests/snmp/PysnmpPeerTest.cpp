// The engine against a second, strict peer: pysnmp (tests/fixtures/snmp/
// PysnmpPeer.h), which decodes every message against the ASN.1 schema of
// its RFC and drops what does not fit, where net-snmp forgives. pysnmp's
// manager asks snmp_agent_probe in SNMPv1, SNMPv2c and SNMPv3 (authNoPriv,
// MD5 and SHA); pysnmp's command responder answers snmp_manager_probe; its
// notification receiver takes the probe's traps and inform; and every kind
// of SNMPv3 message the engine sends is decoded against RFC 3412's schema,
// every length checked. pysnmp is a black box: only what it says is checked.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_message_handler.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "tests/fixtures/snmp/PysnmpPeer.h"
#include "tests/snmp/AgentProbe.h"
#include "tests/snmp/SnmpV3TestSupport.h"

namespace {

using netsnmp::has;
using netsnmp::Result;

const char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
const char kEngineBoots[] = "1.3.6.1.6.3.10.2.1.2.0";
const char kTable[] = "1.3.6.1.4.1.99999.7.1.1";
const char kSha[] = "1.3.6.1.6.3.10.1.1.3";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// How one version is spoken: by pysnmp's manager, by snmp_manager_probe,
// and by the peers' users (MD5 users need HMACMD5 on our side).
struct Version {
    const char* name;
    std::vector<std::string> pysnmp;
    std::vector<std::string> probe;
    std::map<std::string, std::string> env;
    std::vector<std::string> pysnmpUser;  // the agent's or receiver's user
};

void PrintTo(const Version& v, std::ostream* os) { *os << v.name; }

std::vector<Version> versions() {
    return {
        {"v1", {"--version", "v1"}, {}, {{"SNMP_SEC_PROTO", "v1"}}, {}},
        {"v2c", {"--version", "v2c"}, {}, {}, {}},
        {"v3SHA",
         {"--version", "v3", "--user", "ops", "--auth", "SHA", "--password", "ops-password-1"},
         {"-u", "ops", "ops-password-1"},
         {{"SNMP_SEC_PROTO", "HMACSHA"}},
         {"--user", "ops", "--auth", "SHA", "--password", "ops-password-1"}},
        {"v3MD5",
         {"--version", "v3", "--user", "ops", "--auth", "MD5", "--password", "ops-password-1"},
         {"-u", "ops", "ops-password-1"},
         {{"SNMP_SEC_PROTO", "HMACMD5"}},
         {"--user", "ops", "--auth", "MD5", "--password", "ops-password-1"}},
    };
}

// ---------------------------------------------------------------- pysnmp's manager, our agent

class PysnmpManager : public testing::TestWithParam<Version> {};

TEST_P(PysnmpManager, GetsAndWalksSnmpAgentProbe) {
    REQUIRE_PYSNMP();
    const Version& v = GetParam();
    std::vector<std::string> options = {"-u", "ops", "ops-password-1"};
    AgentProbe probe(v.env, options);
    ASSERT_TRUE(probe.start()) << probe.log();
    auto ask = [&](const std::string& command, std::vector<std::string> oids) {
        std::vector<std::string> args = {command, "--port", std::to_string(probe.port())};
        args.insert(args.end(), v.pysnmp.begin(), v.pysnmp.end());
        args.insert(args.end(), oids.begin(), oids.end());
        return pysnmp::peer(probe.dir(), args);
    };
    Result get = ask("get", {kSysDescr, kEngineBoots});
    EXPECT_EQ(get.status, 0) << get.err << probe.log();
    EXPECT_EQ(lines(get.out), (std::vector<std::string>{std::string(kSysDescr) +
                                                            "\tVELTRAP - Norvale system independent agent",
                                                        std::string(kEngineBoots) + "\t1"}));
    Result next = ask("next", {"1.3.6.1.2.1.1"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(lines(next.out), std::vector<std::string>{std::string(kSysDescr) +
                                                         "\tVELTRAP - Norvale system independent agent"});
    Result walk = ask("walk", {"1.3.6.1.6.3.10.2.1"});
    EXPECT_EQ(walk.status, 0) << walk.err;
    std::vector<std::string> engine = lines(walk.out);
    ASSERT_EQ(engine.size(), 4u) << walk.out;
    EXPECT_EQ(engine[1], std::string(kEngineBoots) + "\t1");
    EXPECT_EQ(engine[3], "1.3.6.1.6.3.10.2.1.4.0\t1472");
}

INSTANTIATE_TEST_SUITE_P(Versions, PysnmpManager, testing::ValuesIn(versions()),
                         [](const testing::TestParamInfo<Version>& info) { return std::string(info.param.name); });

TEST(PysnmpManagerRefused, AWrongPasswordAndAStrangerAreRefused) {
    REQUIRE_PYSNMP();
    AgentProbe probe({}, {"-u", "ops", "ops-password-1"});
    ASSERT_TRUE(probe.start()) << probe.log();
    struct Case {
        const char* user;
        const char* password;
        const char* said;
    } cases[] = {{"ops", "not-the-password", "Wrong SNMP PDU digest"}, {"nobody", "nobody-password", "Unknown USM user"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Result r = pysnmp::peer(probe.dir(), {"get", "--port", std::to_string(probe.port()), "--version", "v3", "--user",
                                              c.user, "--password", c.password, kSysDescr});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, c.said)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A request naming an OID of 81 sub-identifiers (151 octets) is answered:
// GET with noSuchInstance, GETNEXT with the object after it (outside the
// subtree asked for, so pysnmp prints nothing); one of 129 sub-identifiers
// is no OID and gets no answer.
TEST(PysnmpManagerLongOids, AnOidOf81SubIdentifiersIsAnswered) {
    REQUIRE_PYSNMP();
    AgentProbe probe({}, {});
    ASSERT_TRUE(probe.start()) << probe.log();
    std::string long81 = std::string(kSysDescr) + ".70", long129 = "1.3";
    for (int i = 0; i < 70; i++) long81 += ".200";
    for (int i = 0; i < 127; i++) long129 += ".1";
    auto ask = [&](const std::string& command, const std::string& oid) {
        return pysnmp::peer(probe.dir(), {command, "--port", std::to_string(probe.port()), "--version", "v2c", oid});
    };
    Result get = ask("get", long81);
    EXPECT_EQ(get.status, 0) << get.err << probe.log();
    EXPECT_EQ(lines(get.out), std::vector<std::string>{long81 + "\tNoSuchInstance"});
    Result next = ask("next", long81);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    Result refused = ask("get", long129);
    EXPECT_EQ(refused.status, 2) << refused.err << refused.out;
}

// ---------------------------------------------------------------- our manager, pysnmp's agent

// The table pysnmp's agent serves, as snmp_manager_probe prints it.
std::vector<std::string> servedTable(int rows) {
    std::vector<std::string> out;
    for (int i = 1; i <= rows; i++)
        out.push_back(std::string(kTable) + ".2." + std::to_string(i) + "\tOCTET_STRING\trow" + std::to_string(i));
    for (int i = 1; i <= rows; i++)
        out.push_back(std::string(kTable) + ".3." + std::to_string(i) + "\tINTEGER\t" + std::to_string(100 + i));
    out.push_back(std::string(kTable) + ".4.1\tOCTET_STRING\t'5e59b2112231'h");
    return out;
}

class PysnmpAgent : public testing::TestWithParam<Version> {};

TEST_P(PysnmpAgent, SnmpManagerProbeGetsWalksAndBulksIt) {
    REQUIRE_PYSNMP();
    const Version& v = GetParam();
    std::vector<std::string> args = {"agent", "--community", "public", "--rows", "5"};
    args.insert(args.end(), v.pysnmpUser.begin(), v.pysnmpUser.end());
    pysnmp::Server agent(args);
    ASSERT_TRUE(agent.start()) << agent.log();
    auto ask = [&](std::vector<std::string> words) {
        std::vector<std::string> argv = {SNMP_MANAGER_PROBE, "-h", "127.0.0.1", "-p", std::to_string(agent.port()),
                                         "-t", "3", "-r", "1"};
        argv.insert(argv.end(), v.probe.begin(), v.probe.end());
        argv.insert(argv.end(), words.begin(), words.end());
        return netsnmp::run(agent.dir(), argv, v.env, true);
    };
    Result walk = ask({"walk", kTable});
    EXPECT_EQ(walk.status, 0) << walk.err << agent.log();
    EXPECT_EQ(lines(walk.out), servedTable(5));
    Result get = ask({"get", std::string(kTable) + ".2.3", std::string(kTable) + ".3.5"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(lines(get.out), (std::vector<std::string>{std::string(kTable) + ".2.3\tOCTET_STRING\trow3",
                                                        std::string(kTable) + ".3.5\tINTEGER\t105"}));
    if (std::string(v.name) != "v1") {
        Result bulk = ask({"-n", "0", "-m", "3", "bulk", kTable});
        EXPECT_EQ(bulk.status, 0) << bulk.err;
        std::vector<std::string> first = servedTable(5);
        EXPECT_EQ(lines(bulk.out), std::vector<std::string>(first.begin(), first.begin() + 3));
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PysnmpAgent, testing::ValuesIn(versions()),
                         [](const testing::TestParamInfo<Version>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pysnmp's notification receiver

TEST(PysnmpNotificationReceiver, TakesEveryVersionsNotificationAndAcknowledgesTheInform) {
    REQUIRE_PYSNMP();
    // The probe's engine ID: enterprise 32473, four zero octets, 127.0.0.1.
    pysnmp::Server receiver({"trapd", "--community", "public", "--user", "trapuser", "--auth", "SHA", "--password",
                             "trap-password-1", "--engine", "00007ED9000000007F000001"});
    ASSERT_TRUE(receiver.start()) << receiver.log();
    AgentProbe probe({{"SNMP_SEC_PROTO", "HMACSHA"}}, {"-u", "trapuser", "trap-password-1"},
                     {"-trap", std::to_string(receiver.port())});
    ASSERT_TRUE(probe.start()) << probe.log();
    EXPECT_TRUE(has(probe.log(), "notifications sent - rc=0")) << probe.log();
    EXPECT_TRUE(has(probe.log(), "inform acknowledged")) << probe.log() << receiver.log();
    const std::string varbind = "1.3.6.1.2.1.1.5.0 = snmp_agent_probe trap";
    EXPECT_TRUE(receiver.awaitLog({"NOTIFICATION 1 area TrapPDU", "NOTIFICATION 2 area SNMPv2TrapPDU",
                                   "NOTIFICATION 3 trapuser SNMPv2TrapPDU", "NOTIFICATION 2 area InformRequestPDU",
                                   "1.3.6.1.2.1.1.5.0 = snmp_agent_probe inform"}))
        << receiver.log();
    std::string log = receiver.log();
    size_t traps = 0;
    for (size_t at = log.find(varbind); at != std::string::npos; at = log.find(varbind, at + 1)) traps++;
    EXPECT_EQ(traps, 3u) << log;
}

// ---------------------------------------------------------------- every kind of SNMPv3 message

// What the engine sends in SNMPv3, each kind of message once or more: its
// requests (a discovery first, then signed ones of every type), informs and
// traps, and its answers to a peer (responses, an error response, reports
// of every refusal), caught on a socket pair and checked by pysnmp's RFC 3412
// schema and a length walk of every constructed element.
TEST(StrictDecoding, EveryKindOfVersion3MessageTheEngineSendsHasLengthsThatAddUp) {
    REQUIRE_PYSNMP();
    FixedClock clock;
    Wire wire;
    startMibEngine();
    ASSERT_EQ(snmp_init_message_handler(), 0);
    ASSERT_EQ(snmp_init_message_generator(), 0);
    ASSERT_EQ(snmp_init_fwrkmib(), 0);
    snmp_init_authorization();
    snmp_destroy_remote_engines();
    snmp_generator_reset_msgID();
    LOCKED(engine_boots = 5);
    LOCKED(engine_boot_time = static_cast<int32_t>(FixedClock::now()) - 1000);
    LOCKED(engine_roles = SNMP_ROLE_AUTHORITATIVE | SNMP_ROLE_NON_AUTHORITATIVE);
    LOCKED(engine_discovery = 1);
    LOCKED(snmp_notification_originator = nullptr);
    addUsmUser("sha", kSha, testEngineID());
    addUsmUser("sha", kSha, "");
    grant(SNMP_SEC_MODEL_USM, "sha", "v3", SNMP_SEC_LEVEL_AUTH, "internet", "internet");

    std::vector<Bytes> sent;
    auto caught = [&] {
        Bytes b = wire.receive();
        if (!b.empty()) sent.push_back(b);
        return !b.empty();
    };
    // Our requests: the first to an engine not known yet goes out as a
    // discovery message; once the engine is known, signed ones of each type.
    auto request = [&](uint8_t type, std::vector<std::string> oids) {
        Request r = makeRequest(type, oids, SNMP_VERSION_3, "sha", SNMP_SEC_LEVEL_AUTH);
        r->address = static_cast<snmp_net_addr*>(malloc(sizeof(snmp_net_addr)));
        *r->address = wire.peerAddress;
        return r;
    };
    Request discovery = request(SNMP_PDU_GET, {kSysDescr});
    ASSERT_EQ(snmp_generate_packet(discovery.get()), 0);
    EXPECT_TRUE(caught());
    const std::string remote = "remote-engine-1";
    snmp_discovery_data known = {&wire.peerAddress, static_cast<uint8_t>(remote.size()),
                                 reinterpret_cast<const uint8_t*>(remote.data()), 1500, 3,
                                 static_cast<int32_t>(FixedClock::now()) - 500, 500};
    ASSERT_EQ(snmp_add_remote_engine(&known), 0);
    for (uint8_t type : {SNMP_PDU_GET, SNMP_PDU_GETNEXT, SNMP_PDU_GETBULK, SNMP_PDU_SET, SNMP_PDU_INFORM}) {
        Request r = request(type, {kSysDescr});
        ASSERT_EQ(snmp_generate_packet(r.get()), 0) << int(type);
        EXPECT_TRUE(caught()) << int(type);
    }
    Request trap = request(SNMP_PDU_TRAP_V2, {"1.3.6.1.2.1.1.3.0", "1.3.6.1.6.3.1.1.4.1.0"});
    uint32_t ticks = 4200;
    snmp_free_container(trap->varbinds[0].value);
    trap->varbinds[0].value = snmp_create_value_container(&ticks, 4, ASN_TIMETICKS, 0);
    snmp_free_container(trap->varbinds[1].value);
    trap->varbinds[1].value = oidValue("1.3.6.1.6.3.1.1.5.1");
    ASSERT_EQ(snmp_generate_packet(trap.get()), 0);
    EXPECT_TRUE(caught());

    // Our answers to a peer: responses, an error response and reports.
    auto answer = [&](const V3Outline& outline) {
        Bytes wire_ = signedV3Message(outline);
        snmp_process_message(&wire.peerAddress, wire_.data(), static_cast<uint32_t>(wire_.size()));
        return caught();
    };
    V3Outline get;
    get.type = SNMP_PDU_GET;
    EXPECT_TRUE(answer(get));
    V3Outline next;
    EXPECT_TRUE(answer(next));
    V3Outline set;
    set.type = SNMP_PDU_SET;  // sysDescr.0 is not writable: an error response
    EXPECT_TRUE(answer(set));
    V3Outline unknownEngine;
    unknownEngine.engine = "";
    unknownEngine.user = "";
    unknownEngine.level = SNMP_SEC_LEVEL_NOAUTH;
    EXPECT_TRUE(answer(unknownEngine));
    V3Outline unknownUser;
    unknownUser.user = "nobody";
    unknownUser.level = SNMP_SEC_LEVEL_NOAUTH;
    EXPECT_TRUE(answer(unknownUser));
    V3Outline late;
    late.time = 1000 + 400;  // outside the time window: a signed report
    EXPECT_TRUE(answer(late));
    V3Outline otherEngine;
    otherEngine.engine = remote;
    EXPECT_TRUE(answer(otherEngine));
    LOCKED(engine_roles = 0);
    snmp_destroy_remote_engines();

    netsnmp::Workspace w;
    std::ofstream file(w.dir() / "messages.hex");
    for (const Bytes& b : sent) file << hex(b) << "\n";
    file.close();
    Result decoded = pysnmp::peer(w.dir(), {"decode", (w.dir() / "messages.hex").string()});
    EXPECT_EQ(decoded.status, 0) << decoded.out << decoded.err;
    std::vector<std::string> kinds = lines(decoded.out);
    EXPECT_EQ(kinds.size(), sent.size()) << decoded.out;
    for (const char* kind : {"get-request", "get-next-request", "get-bulk-request", "set-request", "inform-request",
                             "snmpV2-trap", "response", "report"})
        EXPECT_TRUE(has(decoded.out, kind)) << kind << "\n" << decoded.out;
    EXPECT_TRUE(has(decoded.out, "report 1 sha")) << "a signed report\n" << decoded.out;
}

}  // namespace
