// The message handler and generator with a UDP socket pair: what a peer's
// datagram is answered with (responses, error responses, reports), what is
// counted, and how the generator fills and converts what it sends.
#include <gtest/gtest.h>

#include "snmp_dp/engine/snmp_engine_init.h"
#include "snmp_dp/engine/snmp_ids.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_message_handler.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/security/snmp_community_store.h"
#include "tests/snmp/SnmpMessageTestSupport.h"
#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

// This one instance serves both outcomes: a GET of it yields a value and a SET of it is refused,
// which gives the error tests their failure.
const char kSysDescr[] = "1.3.6.1.2.1.1.1.0";

// Runs the handler in the test's own thread. process passes a datagram in as if it came from the
// peer's address, and answer reads what was sent to that address. Answers queue up in the socket,
// so a test must read each one it causes before it can judge the next.
class MessageHandler : public testing::Test {
protected:
    // Holds time still while a test runs, which is why the engine time in a Report can be compared
    // with exactly 1000.
    FixedClock clock;
    Wire wire;
    // The engine must be up before the handler, the generator and the MIB are initialized on it.
    // The tests compare counters with exact values such as 1, so they hold only if each starts
    // from fresh counters.
    void SetUp() override {
        startMibEngine();
        ASSERT_EQ(snmp_init_message_handler(), 0);
        ASSERT_EQ(snmp_init_message_generator(), 0);
        ASSERT_EQ(snmp_init_fwrkmib(), 0);
        snmp_init_authorization();
        snmp_reset_veltrap(1);
        snmp_generator_reset_msgID();
        LOCKED(engine_boots = 5);
        // Engine time is the time since boot, so a boot 1000 seconds before the fixed clock makes
        // it 1000. Together with boots of 5 it reappears in the Reports checked below.
        LOCKED(engine_boot_time = static_cast<int32_t>(FixedClock::now()) - 1000);
        LOCKED(engine_roles = SNMP_ROLE_AUTHORITATIVE);
        LOCKED(engine_role = SNMP_ROLE_AUTHORITATIVE);
        // The trap test leaves its own callback installed and also expects to find none at its
        // start, so the pointer is cleared for each test.
        LOCKED(snmp_notification_originator = nullptr);
    }
    // The roles live in the engine's global state, which outlives the fixture object, so they are
    // taken back here for whatever runs next in the same process.
    void TearDown() override {
        snmp_init_authorization();
        LOCKED(engine_roles = 0);
    }
    // The result is the handler's verdict on the message, not a sign of whether it answered: a
    // refused SET returns -1 and still sends an error response. Tests therefore check the code and
    // the wire separately.
    int process(const Bytes& datagram) {
        return snmp_process_message(&wire.peerAddress, datagram.data(), static_cast<uint32_t>(datagram.size()));
    }
    // The next answer, decoded (without a security check).
    bool answer(MessageRecord* r) {
        // False covers both silence and an answer that does not decode, so callers assert on it
        // before they look at the record.
        Bytes out = wire.receive();
        return !out.empty() && r->decode(out, SNMP_BUFFER_NO_USM_CHECK) == 0;
    }
};

TEST_F(MessageHandler, ADatagramThatIsNoBerIsCountedAndDropped) {
    EXPECT_EQ(process({0x31, 0x00}), SNMP_RC_DECODE_ERROR);
    // The packet counter rises even for a datagram that cannot be parsed: it counts what arrived,
    // and the parse error is counted in addition.
    EXPECT_EQ(LOCKED(snmpgroup[SNMP_IN_PKTS]), 1u);
    EXPECT_EQ(LOCKED(snmpgroup[SNMP_IN_ASN_PARSE_ERRS]), 1u);
    EXPECT_TRUE(wire.receive(100).empty());
}

// No message carries more than 4,096 varbinds. A request of more is
// answered tooBig; any other PDU (an answer, a trap) is undecodable: counted
// in snmpInASNParseErrs and dropped, so that the next request's answer is
// the first to go out.
TEST_F(MessageHandler, AMessageOfMoreVarbindsThanTheRecordsHoldIsAnsweredTooBigOrUndecodable) {
    storeCommunity("public", 0x2B);
    Bytes list;
    // The shortest practical varbind, seven octets (30 05 06 01 2B 05 00), keeps 4097 of them at
    // 28,679 octets.
    const Bytes one = varbind("1.3", berNull());
    for (int i = 0; i < 4097; i++) list.insert(list.end(), one.begin(), one.end());
    const struct {
        const char* what;
        uint8_t type;
        int rc;
        uint32_t parseErrors;
    } cases[] = {
        {"GetNextRequest", SNMP_PDU_GETNEXT, 0, 0},
        {"Response", SNMP_PDU_RESPONSE, SNMP_RC_DECODE_ERROR, 1},
        {"SNMPv2-Trap", SNMP_PDU_TRAP_V2, SNMP_RC_DECODE_ERROR, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The three cases share one engine and the counter is not reset between them, so each is
        // judged by its increase.
        const uint32_t before = LOCKED(snmpgroup[SNMP_IN_ASN_PARSE_ERRS]);
        EXPECT_EQ(process(v1Message(1, "public", pdu(c.type, 8, 0, 0, list))), c.rc);
        EXPECT_EQ(LOCKED(snmpgroup[SNMP_IN_ASN_PARSE_ERRS]) - before, c.parseErrors);
        // A good request follows each oversized one and serves as the marker. After a dropped PDU
        // the first answer must have id 9; after the GetNextRequest it has id 8, and 9 comes
        // second. That proves silence without waiting for it.
        EXPECT_EQ(process(v1Message(1, "public", pdu(SNMP_PDU_GET, 9, 0, 0, varbind(kSysDescr, berNull())))), 0);
        MessageRecord r;
        ASSERT_TRUE(answer(&r));
        if (c.rc == 0) {
            EXPECT_EQ(r.m.pdu->request_id, 8);
            EXPECT_EQ(r.m.pdu->error_status, SNMP_ERR_TOOBIG);
            EXPECT_EQ(r.m.pdu->varbind_count, 0u);
            ASSERT_TRUE(answer(&r));
        }
        EXPECT_EQ(r.m.pdu->request_id, 9);
    }
}

TEST_F(MessageHandler, AnAgentCommunityIsAnsweredWithValues) {
    storeCommunity("public", 0x2B);
    EXPECT_EQ(process(v1Message(1, "public", pdu(SNMP_PDU_GET, 77, 0, 0, varbind(kSysDescr, berNull())))), 0);
    MessageRecord r;
    ASSERT_TRUE(answer(&r));
    EXPECT_EQ(r.m.pdu_type, SNMP_PDU_RESPONSE);
    // A manager matches answers to requests by this id, so it has to come back unchanged.
    EXPECT_EQ(r.m.pdu->request_id, 77);
    EXPECT_STREQ(r.community, "public");
    EXPECT_EQ(valueText(r.m.pdu->varbinds[0].value, 1), "VELTRAP - Norvale system independent agent");
}

TEST_F(MessageHandler, AnErrorAnswerCarriesTheRequestsOwnVarbinds) {
    storeCommunity("public", 0x2B);
    // The -1 tells the caller that the SET failed, yet an answer goes out. Its value is "new", as
    // the request sent it, and not the stored description: an SNMPv1 error response repeats the
    // request's varbinds. The error index counts from 1, so 1 is the first varbind.
    EXPECT_EQ(process(v1Message(0, "public", pdu(SNMP_PDU_SET, 3, 0, 0, varbind(kSysDescr, berOctets("new"))))), -1);
    MessageRecord r;
    ASSERT_TRUE(answer(&r));
    EXPECT_EQ(r.m.pdu->error_status, SNMP_ERR_NOSUCHNAME);  // notWritable in SNMPv1 terms
    EXPECT_EQ(r.m.pdu->error_index, 1);
    EXPECT_EQ(valueText(r.m.pdu->varbinds[0].value, 1), "new");
}

TEST_F(MessageHandler, AManagerCommunityRefusesRequestsWithNoSuchName) {
    // With 0xD4 in place of 0x2B the community is known but may not be used for requests. That
    // counts as a bad use and not as a bad name, and the varbind goes back with the NULL it came
    // with, so no value is disclosed.
    storeCommunity("public", 0xD4);
    EXPECT_EQ(process(v1Message(0, "public", pdu(SNMP_PDU_GET, 4, 0, 0, varbind(kSysDescr, berNull())))), -1);
    MessageRecord r;
    ASSERT_TRUE(answer(&r));
    EXPECT_EQ(r.m.pdu->error_status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(r.m.pdu->error_index, 1);
    EXPECT_EQ(r.m.pdu->varbinds[0].value->smi_type, ASN_NULL);
    EXPECT_EQ(LOCKED(snmpgroup[SNMP_IN_BAD_COMMUNITY_USES]), 1u);
}

TEST_F(MessageHandler, WhatNoCommunityOrVersionAcceptsIsDroppedAndCounted) {
    storeCommunity("public", 0x2B);
    // An unknown community ends processing with its own code and counter. The next two messages
    // name a good community and fail on other grounds: version number 2 is not supported, and
    // GetBulk does not exist in SNMPv1.
    EXPECT_EQ(process(v1Message(0, "secret", pdu(SNMP_PDU_RESPONSE, 1, 0, 0, {}))), SNMP_RC_NOT_AUTHENTICATED);
    EXPECT_EQ(LOCKED(snmpgroup[SNMP_IN_BAD_COMMUNITY_NAMES]), 1u);
    EXPECT_EQ(process(v1Message(2, "public", pdu(SNMP_PDU_GET, 1, 0, 0, {}))), SNMP_RC_NOK);
    EXPECT_EQ(LOCKED(snmpgroup[SNMP_IN_BAD_VERSIONS]), 1u);
    EXPECT_EQ(process(v1Message(0, "public", pdu(SNMP_PDU_GETBULK, 1, 0, 5, varbind(kSysDescr, berNull())))),
              SNMP_RC_NOK);
    // Nothing was read from the socket since the start, so this single check covers all three
    // messages.
    EXPECT_TRUE(wire.receive(100).empty());
    // Both figures fit the smaller of the size and 4096, less 232: 1500 - 232 = 1268, and 8192 is
    // first held to 4096, giving 3864.
    EXPECT_EQ(get_v2_mms_v3(8192), 3864);
    EXPECT_EQ(get_v2_mms_v3(1500), 1268);
}

// SNMPv3 refusals are Reports naming the counter, from this engine.
TEST_F(MessageHandler, Version3RefusalsAreReported) {
    // An empty engine ID is how a peer asks for this engine's. The Report must repeat the msgID
    // and request id so that the peer can match it, and carry the engine ID, boots and time that
    // an authenticated request will need.
    V3Parts discovery;
    discovery.engineID = berOctets("");
    discovery.scoped = tlv(0x30, cat({berOctets(""), berOctets(""), pdu(SNMP_PDU_GET, 9, 0, 0, {})}));
    EXPECT_EQ(process(v3Message(discovery)), SNMP_RC_USM_UNKNOWN_ENGINEID);
    MessageRecord r;
    ASSERT_TRUE(answer(&r));
    EXPECT_EQ(r.m.pdu_type, SNMP_PDU_REPORT);
    EXPECT_EQ(r.m.msgID, 1);
    EXPECT_EQ(r.m.pdu->request_id, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.m.engineID), r.m.engineID_len), testEngineID());
    EXPECT_EQ(r.m.engineBoots, 5);
    EXPECT_EQ(r.m.engineTime, 1000);
    EXPECT_EQ(r.m.securityLevel, SNMP_SEC_LEVEL_NOAUTH);
    EXPECT_EQ(nameAt(r.m.pdu, 0), "1.3.6.1.6.3.15.1.1.4.0");
    EXPECT_EQ(valueAt(r.m.pdu, 0), "1");

    // Without the reportable bit 0x04 the refusal is the same and is counted, which makes 2 below,
    // but nothing is sent. The explicit length matters: "\x00" alone would give an empty string
    // and no flag octet at all.
    discovery.flags = berOctets(std::string("\x00", 1));  // not reportable: no answer
    EXPECT_EQ(process(v3Message(discovery)), SNMP_RC_USM_UNKNOWN_ENGINEID);
    EXPECT_TRUE(wire.receive(100).empty());
    EXPECT_EQ(LOCKED(usmStats_a[SNMP_USM_STATS_UNKNOWN_ENGINE_IDS]), 2u);

    // The copy inherits the cleared flags, so the reportable bit is set again or no Report would
    // come. With the right engine ID the message passes the engine check and fails at the user
    // name, which is reported under a different counter.
    V3Parts stranger = discovery;
    stranger.flags = berOctets(std::string("\x04", 1));
    stranger.engineID = berOctets(testEngineID());
    stranger.user = berOctets("nobody");
    stranger.scoped = tlv(0x30, cat({berOctets(testEngineID()), berOctets(""), pdu(SNMP_PDU_GET, 10, 0, 0, {})}));
    EXPECT_EQ(process(v3Message(stranger)), SNMP_RC_USM_UNKNOWN_USERNAME);
    ASSERT_TRUE(answer(&r));
    EXPECT_EQ(nameAt(r.m.pdu, 0), "1.3.6.1.6.3.15.1.1.3.0");
}

// A Report to a message that fails early carries the message's own user
// name (none here), never what an earlier message left behind, such as the
// community of the last SNMPv2c request.
TEST_F(MessageHandler, AReportNeverCarriesTheCommunityOfAnEarlierMessage) {
    storeCommunity("earlier-secret", 0x2B);
    process(v1Message(1, "earlier-secret", pdu(SNMP_PDU_GET, 1, 0, 0, varbind(kSysDescr, berNull()))));
    MessageRecord first;
    // The answer to the first request rightly contains the community. It has to be read here, or
    // the loop would take it for the Report and find the name in it.
    ASSERT_TRUE(answer(&first));
    struct Case {
        const char* what;
        // Both changes stop the decoder before it reaches the user name: the security model stands
        // in the header ahead of the security parameters, and the engine ID is the first of those.
        // Whatever the name field held before is what a careless Report would send.
        void (*change)(V3Parts*);
    } cases[] = {{"unknown security model", [](V3Parts* p) { p->model = berInt(2); }},
                 {"33-octet engine ID", [](V3Parts* p) { p->engineID = berOctets(std::string(33, 'e')); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V3Parts early;
        early.engineID = berOctets(testEngineID());
        early.scoped = tlv(0x30, cat({berOctets(testEngineID()), berOctets(""), pdu(SNMP_PDU_GET, 11, 0, 0, {})}));
        c.change(&early);
        EXPECT_NE(process(v3Message(early)), 0);
        Bytes out = wire.receive();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(hex(out).find(hex(Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'})), std::string::npos) << hex(out);
        // The report's msgUserName: an empty OCTET STRING after the engine's boots and time.
        Bytes usm = cat({berOctets(testEngineID()), berInt(5), berInt(1000), berOctets("")});
        EXPECT_NE(hex(out).find(hex(usm)), std::string::npos) << hex(out);
    }
}

// msgIDs are drawn (a counted one is guessed by a forger); the tests' seam
// gives known ones.
TEST_F(MessageHandler, TheGeneratorDrawsTheMsgIDsOfV3Messages) {
    // The request is gone when the lambda returns, so its msgID is copied out next to the return
    // code. Refused sends need the same pair, though only the code is looked at.
    auto send = [&](uint8_t type, uint32_t version, const char* user) {
        Request request = makeRequest(type, {kSysDescr}, version, user, SNMP_SEC_LEVEL_NOAUTH);
        request->address = static_cast<snmp_net_addr*>(malloc(sizeof(snmp_net_addr)));
        *request->address = wire.peerAddress;
        int rc = snmp_generate_packet(request.get());
        return std::make_pair(rc, request->msgID);
    };
    std::pair<int, uint32_t> first = send(SNMP_PDU_GET, SNMP_VERSION_3, "anyone");
    std::pair<int, uint32_t> second = send(SNMP_PDU_GETNEXT, SNMP_VERSION_3, "anyone");
    EXPECT_EQ(first.first, 0);
    EXPECT_EQ(second.first, 0);
    // Compared as a signed number because msgID ranges only up to 2^31 - 1; a draw with the top
    // bit set would appear negative here.
    EXPECT_GT(static_cast<int32_t>(first.second), 0);
    EXPECT_GT(static_cast<int32_t>(second.second), 0);
    // Widened to 64 bits so that adding 1 cannot wrap round to 0.
    EXPECT_NE(uint64_t{second.second}, uint64_t{first.second} + 1);
    EXPECT_NE(first.second, 327680u);  // once the boot count x 65536
    MessageRecord r;
    ASSERT_TRUE(answer(&r));
    EXPECT_EQ(r.m.msgID, static_cast<int32_t>(first.second));
    EXPECT_TRUE(r.m.msgFlags & SNMP_MSG_FLAG_REPORTABLE);
    // The peer's engine is not known, so the GET leaves with an empty engine ID, and as
    // reportable, for the peer to answer with its own.
    EXPECT_EQ(r.m.engineID_len, 0u);
    EXPECT_EQ(send(SNMP_PDU_REPORT, SNMP_VERSION_3, "anyone").first, SNMP_RC_INVALID_PDU_TYPE);
    EXPECT_EQ(send(SNMP_PDU_GET, SNMP_VERSION_3, std::string(33, 'u').c_str()).first, SNMP_RC_NOK);
    // From here the ids count up from the given number, so the next two sends get 327680 and
    // 327681. The 0 below ends the sequence, so that it does not reach into later tests.
    snmp_ids_for_tests(327680);
    EXPECT_EQ(send(SNMP_PDU_GET, SNMP_VERSION_3, "anyone"), std::make_pair(0, 327680u));
    EXPECT_EQ(send(SNMP_PDU_GET, SNMP_VERSION_3, "anyone"), std::make_pair(0, 327681u));
    snmp_ids_for_tests(0);
}

TEST_F(MessageHandler, AnSnmpv2TrapToAVersion1DestinationBecomesATrapPdu) {
    // The first is a standard trap: its last arc less one is the generic trap, 3 - 1 = 2, and the
    // specific trap is 0. The second is an enterprise trap: generic is 6, the last arc 7 becomes
    // the specific trap, and the 0 before it is dropped from the enterprise.
    struct Case {
        const char* trapOID;
        int32_t generic;
        int32_t specific;
        const char* enterprise;
    } cases[] = {{"1.3.6.1.6.3.1.1.5.3", 2, 0, "1.3.6.1.6.3.1.1.5"}, {"1.3.6.1.4.1.99.0.7", 6, 7, "1.3.6.1.4.1.99"}};
    for (const Case& c : cases) {
        Request trap = makeRequest(SNMP_PDU_TRAP_V2, {"1.3.6.1.2.1.1.3.0", "1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.2.1.2.2.1.1.1"},
                                   SNMP_VERSION_1);
        uint32_t ticks = 4200;
        // The value made by makeRequest is freed before its pointer is overwritten; otherwise it
        // would leak.
        snmp_free_container(trap->varbinds[0].value);
        trap->varbinds[0].value = snmp_create_value_container(&ticks, 4, ASN_TIMETICKS, 0);
        snmp_free_container(trap->varbinds[1].value);
        trap->varbinds[1].value = oidValue(c.trapOID);
        trap->address = static_cast<snmp_net_addr*>(malloc(sizeof(snmp_net_addr)));
        *trap->address = wire.peerAddress;
        ASSERT_EQ(snmp_generate_packet(trap.get()), 0);
        // The conversion is for the wire alone. The caller's request must keep its type and trap
        // OID, since the same one may still go to destinations of other versions.
        EXPECT_EQ(trap->pdu_type, SNMP_PDU_TRAP_V2);
        EXPECT_EQ(valueText(trap->varbinds[1].value), c.trapOID);  // given back whole
        MessageRecord r;
        ASSERT_TRUE(answer(&r));
        EXPECT_EQ(r.m.pdu_type, SNMP_PDU_TRAP_V1);
        EXPECT_EQ(r.m.trap->generic_trap, c.generic);
        EXPECT_EQ(r.m.trap->specific_trap, c.specific);
        EXPECT_EQ(oidText(r.m.trap->enterprise), c.enterprise);
        EXPECT_EQ(r.m.trap->time_stamp, 4200u);
        // Of three varbinds one is left: the uptime became the time stamp and the trap OID the
        // trap numbers, so neither is sent twice.
        EXPECT_EQ(r.m.trap->varbind_count, 1u);
    }
}

// A plain function pointer cannot capture anything, so the callback hands its result to the test
// through this global.
snmp_request* notified = nullptr;
// Copies the notification, because the one passed in belongs to the generator and need not outlast
// the call. The copy is sized by the varbind count, and its return code becomes the result of
// snmp_generate_trap.
int catchNotification(snmp_request* pdu) {
    notified = snmp_create_snmp_request(SNMP_VERSION_2C, pdu->varbind_count);
    return snmp_copy_snmp_request(notified, pdu);
}

TEST_F(MessageHandler, AnAuthenticationFailureTrapGoesOutOnlyWhenEnabled) {
    snmp_trap_pdu failure = {};
    failure.generic_trap = 4;
    // A disabled trap is not an error: it returns 0 before an originator is looked for. Once
    // enabled, the same call fails for want of one, which shows the order of the two checks.
    EXPECT_EQ(snmp_generate_trap(&failure), 0);  // snmpEnableAuthenTraps is disabled
    LOCKED(snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS] = 1);
    EXPECT_EQ(snmp_generate_trap(&failure), SNMP_RC_NOT_FOUND);  // no originator yet
    LOCKED(snmp_notification_originator = catchNotification);
    EXPECT_EQ(snmp_generate_trap(&failure), 0);
    ASSERT_NE(notified, nullptr);
    // Takes over the copy and frees it at the end of the test; the global is cleared at once so
    // that it never points at freed memory.
    Request got(notified);
    notified = nullptr;
    ASSERT_EQ(got->varbind_count, 3u);
    EXPECT_EQ(nameAt(got.get(), 0), "1.3.6.1.2.1.1.3.0");
    // Generic trap 4 becomes the standard trap OID ending in 5, the reverse of the subtraction in
    // the SNMPv1 conversion. The uptime and the trap OID come first, as every SNMPv2 notification
    // requires, and the enterprise follows.
    EXPECT_EQ(valueText(got->varbinds[1].value), "1.3.6.1.6.3.1.1.5.5");
    EXPECT_EQ(nameAt(got.get(), 2), "1.3.6.1.6.3.1.1.4.3.0");
    // A specific trap number goes only with the enterprise generic trap 6, so 4 with 1 is refused
    // although traps are enabled and an originator is present.
    failure.specific_trap = 1;
    EXPECT_EQ(snmp_generate_trap(&failure), SNMP_RC_INVALID_TRAP_TYPE);
    LOCKED(snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS] = 2);
}

}  // namespace
