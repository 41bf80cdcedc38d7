// User-based security of whole messages (RFC 3414 section 3.2): digests,
// time windows in both roles, engine discovery and what may teach us a
// remote engine, security levels, the context check, and signatures.
#include <gtest/gtest.h>

#include <string.h>

#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/security/snmp_usm_msg.h"
#include "tests/snmp/SnmpMessageTestSupport.h"
#include "tests/snmp/SnmpMibTestSupport.h"
#include "tests/snmp/SnmpV3TestSupport.h"

namespace {

const char kSha[] = "1.3.6.1.6.3.10.1.1.3";
const char kMd5[] = "1.3.6.1.6.3.10.1.1.2";
// Its length, 15 octets, is written out as a number where the estimate test looks the engine up,
// so change both together.
const std::string kRemote = "remote-engine-1";

// The incoming check's result for a datagram, and the record it decoded.
struct Checked {
    int decode;
    int usm;
};
Checked check(Bytes wire, MessageRecord* r = nullptr) {
    MessageRecord own;
    MessageRecord* record = r != nullptr ? r : &own;
    int rc = record->decode(wire);
    // v3_rc is engine state shared by all messages: it has to be read right after the decode,
    // before another check overwrites it.
    return {rc, LOCKED(v3_rc)};
}

class UsmMessages : public testing::Test {
protected:
    // Being a member, the clock exists before SetUp computes the boot time from it. A test moves
    // time by changing FixedClock::now().
    FixedClock clock;
    void SetUp() override {
        startMibEngine();
        ASSERT_EQ(snmp_init_message_generator(), 0);
        snmp_destroy_remote_engines();
        snmp_generator_reset_msgID();
        snmp_usm_reset_usmStats();
        LOCKED(engine_boots = 5);
        // Now minus boot time gives an engine time of 1000. With boots 5 this matches the defaults
        // of V3Outline, so an outline left unchanged lies inside the time window.
        LOCKED(engine_boot_time = static_cast<int32_t>(FixedClock::now()) - 1000);
        LOCKED(engine_roles = SNMP_ROLE_AUTHORITATIVE);
        LOCKED(engine_role = SNMP_ROLE_AUTHORITATIVE);
        LOCKED(engine_discovery = 1);
        addUsmUser("sha", kSha, testEngineID());
        addUsmUser("md5", kMd5, testEngineID(), "other-password");
        addUsmUser("plain", nullptr, testEngineID());
    }
    // Roles and remote engines belong to the process, not to the fixture, and would otherwise
    // reach the next test.
    void TearDown() override {
        LOCKED(engine_roles = 0);
        LOCKED(engine_role = SNMP_ROLE_AUTHORITATIVE);
        snmp_destroy_remote_engines();
    }
    // Acting for a manager: every other engine is authoritative.
    void nonAuthoritative() {
        LOCKED(engine_roles = SNMP_ROLE_NON_AUTHORITATIVE);
        LOCKED(engine_role = SNMP_ROLE_NON_AUTHORITATIVE);
        // SetUp's sha row is bound to testEngineID(). This one, with an empty engine ID, provides
        // the key for messages that name another engine, such as kRemote.
        addUsmUser("sha", kSha, "");
    }
};

TEST_F(UsmMessages, ADigestOneBitOffIsWrongAndTheDatagramStaysAsItCame) {
    Bytes wire = signedV3Message(V3Outline());
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(check(wire).usm, 0);
    // Decoded without the security check, only to learn the 12 digest octets; searching for them
    // gives their place in the datagram.
    MessageRecord plain;
    ASSERT_EQ(plain.decode(wire, SNMP_BUFFER_NO_USM_CHECK), 0);
    auto at = std::search(wire.begin(), wire.end(), plain.m.auth_params, plain.m.auth_params + 12);
    ASSERT_NE(at, wire.end());
    at[5] ^= 0x10;
    Bytes sent = wire;
    MessageRecord r;
    EXPECT_EQ(check(wire, &r).usm, SNMP_RC_USM_WRONG_DIGEST);
    EXPECT_EQ(hex(wire), hex(sent));
}

TEST_F(UsmMessages, TheAuthoritativeEngineTakesMessagesWithin150SecondsOfItsTime) {
    // Engine time is 1000, so 850 and 1150 are the last values taken and 849 and 1151 the first
    // refused. Boots must be equal: one lower or one higher fails even with the exact time.
    struct Case {
        int32_t boots;
        int32_t time;
        int rc;
    } cases[] = {{5, 1150, 0},
                 {5, 850, 0},
                 {5, 1151, SNMP_RC_USM_NOT_IN_WINDOW},
                 {5, 849, SNMP_RC_USM_NOT_IN_WINDOW},
                 {4, 1000, SNMP_RC_USM_NOT_IN_WINDOW},
                 {6, 1000, SNMP_RC_USM_NOT_IN_WINDOW},
                 {5, -1, SNMP_RC_USM_NOT_IN_WINDOW}};
    for (const Case& c : cases) {
        V3Outline s;
        s.boots = c.boots;
        s.time = c.time;
        EXPECT_EQ(check(signedV3Message(s)).usm, c.rc) << c.boots << "/" << c.time;
    }
    // At the highest boots value no message is in the window any more, even one whose boots and
    // time both agree with the engine's.
    LOCKED(engine_boots = INT32_MAX);
    V3Outline s;
    s.boots = INT32_MAX;
    EXPECT_EQ(check(signedV3Message(s)).usm, SNMP_RC_USM_NOT_IN_WINDOW);
}

TEST_F(UsmMessages, ANonAuthoritativeEngineJudgesTimeByItsEstimateOfTheOther) {
    nonAuthoritative();
    // Boots 3 and a time base 500 seconds ago: the estimate of the remote engine's time starts at
    // 500.
    snmp_discovery_data known = {nullptr, static_cast<uint8_t>(kRemote.size()),
                                 reinterpret_cast<const uint8_t*>(kRemote.data()), 1500, 3,
                                 static_cast<int32_t>(FixedClock::now()) - 500, 500};
    ASSERT_EQ(snmp_add_remote_engine(&known), 0);
    // Being ahead is no fault here: 10500 passes. Lower boots or a time more than 150 seconds
    // behind are refused, and 349 is already 151 behind the starting 500. Boots 4 stands for a
    // restart and must stay last, since the boots 3 cases would be out of date after it.
    struct Case {
        int32_t boots;
        int32_t time;
        int rc;
    } cases[] = {{3, 10500, 0}, {3, 349, SNMP_RC_USM_NOT_IN_WINDOW}, {2, 500, SNMP_RC_USM_NOT_IN_WINDOW}, {4, 7, 0}};
    for (const Case& c : cases) {
        V3Outline s;
        s.engine = kRemote;
        s.type = SNMP_PDU_RESPONSE;
        s.boots = c.boots;
        s.time = c.time;
        EXPECT_EQ(check(signedV3Message(s)).usm, c.rc) << c.boots << "/" << c.time;
    }
    // The higher boots became the engine's.
    const snmp_engine_entry* e = snmp_find_engine_entry(reinterpret_cast<const uint8_t*>(kRemote.data()), 15);
    ASSERT_NE(e, nullptr);
    // The time went down to 7: higher boots replace the stored time as well, instead of keeping
    // the larger one.
    EXPECT_EQ(e->boots, 4);
    EXPECT_EQ(e->latest_time, 7);
}

TEST_F(UsmMessages, AnUnknownEngineIsLearnedOnlyFromAnAuthenticatedMessage) {
    nonAuthoritative();
    V3Outline s;
    s.engine = "new-engine";
    s.type = SNMP_PDU_TRAP_V2;
    s.boots = 9;
    s.time = 300;
    LOCKED(engine_discovery = 0);
    EXPECT_EQ(check(signedV3Message(s)).usm, SNMP_RC_USM_UNKNOWN_ENGINEID);
    LOCKED(engine_discovery = 1);

    Bytes forged = signedV3Message(s);
    forged[forged.size() - 30] ^= 0x01;  // inside the PDU: the digest no longer matches
    EXPECT_EQ(check(forged).usm, SNMP_RC_USM_WRONG_DIGEST);
    // An unsigned message proves nothing about its engine ID. It passes both the incoming and the
    // context check, yet the engine table must stay empty.
    V3Outline unsigned_ = s;
    unsigned_.level = SNMP_SEC_LEVEL_NOAUTH;
    MessageRecord r;
    EXPECT_EQ(check(signedV3Message(unsigned_), &r).usm, 0);
    EXPECT_EQ(snmp_auth_msg_v3(&r.origin, &r.m), 0);
    EXPECT_EQ(snmp_remote_engine_count(), 0u);

    EXPECT_EQ(check(signedV3Message(s)).usm, 0);
    ASSERT_EQ(snmp_remote_engine_count(), 1u);
    const snmp_engine_entry* e = snmp_find_engine_entry(reinterpret_cast<const uint8_t*>("new-engine"), 10);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->boots, 9);
    // The time base is the local time at which the remote clock stood at zero: a message saying
    // 300 puts it 300 seconds before now.
    EXPECT_EQ(e->time_base, static_cast<int32_t>(FixedClock::now()) - 300);
}

TEST_F(UsmMessages, ADiscoveryReportTeachesTheEngineOnlyWhenItAnswersOurRequest) {
    nonAuthoritative();
    Wire wire;
    Request request = makeRequest(SNMP_PDU_GET, {"1.3.6.1.2.1.1.1.0"}, SNMP_VERSION_3, "sha", SNMP_SEC_LEVEL_NOAUTH);
    request->address = static_cast<snmp_net_addr*>(malloc(sizeof(snmp_net_addr)));
    *request->address = wire.peerAddress;
    ASSERT_EQ(snmp_generate_packet(request.get()), 0);
    MessageRecord sent;
    Bytes out = wire.receive();
    ASSERT_EQ(sent.decode(out, SNMP_BUFFER_NO_USM_CHECK), 0);
    // With the peer's engine still unknown, the request goes out with an empty engine ID and asks
    // for a Report; this is the discovery message.
    EXPECT_EQ(sent.m.engineID_len, 0u);
    EXPECT_TRUE(sent.m.msgFlags & SNMP_MSG_FLAG_REPORTABLE);

    // The wrong msgID, one bit off, has to come first: once the right one has taught the engine,
    // the count would be 1 for either.
    for (int32_t id : {static_cast<int32_t>(request->msgID ^ 1), static_cast<int32_t>(request->msgID)}) {
        V3Outline report;
        report.engine = "reporting-engine";
        report.user = "";
        report.level = SNMP_SEC_LEVEL_NOAUTH;
        report.type = SNMP_PDU_REPORT;
        report.msgID = id;
        MessageRecord r;
        // Both Reports come from the address the request was sent to, so the msgID is the only
        // thing that tells them apart.
        r.origin = wire.peerAddress;
        // The empty user is unknown, so the check fails for both Reports; the engine may be
        // learned all the same, which is why the count is read only after both calls.
        EXPECT_EQ(check(signedV3Message(report), &r).usm, SNMP_RC_USM_UNKNOWN_USERNAME);
        snmp_auth_msg_v3(&r.origin, &r.m);
        EXPECT_EQ(snmp_remote_engine_count(), id == static_cast<int32_t>(request->msgID) ? 1u : 0u) << id;
    }
    // Only the first Report teaches: a flood naming new engines for the
    // same request does not fill the table.
    for (int i = 0; i < 3; i++) {
        V3Outline report;
        report.engine = "flood-engine-" + std::to_string(i);
        report.user = "";
        report.level = SNMP_SEC_LEVEL_NOAUTH;
        report.type = SNMP_PDU_REPORT;
        // Same msgID and origin as the Report that was accepted; only the engine ID is new.
        report.msgID = static_cast<int32_t>(request->msgID);
        MessageRecord r;
        r.origin = wire.peerAddress;
        check(signedV3Message(report), &r);
        snmp_auth_msg_v3(&r.origin, &r.m);
    }
    EXPECT_EQ(snmp_remote_engine_count(), 1u);
    EXPECT_NE(snmp_find_engine_entry(reinterpret_cast<const uint8_t*>("reporting-engine"), 16), nullptr);
}

TEST_F(UsmMessages, TheRemoteEngineTableDropsTheEngineUnusedLongest) {
    for (int i = 0; i < SNMP_MAX_REMOTE_ENGINES + 6; i++) {
        std::string id = "engine-" + std::to_string(i);
        snmp_discovery_data d = {nullptr, static_cast<uint8_t>(id.size()), reinterpret_cast<const uint8_t*>(id.data()),
                                 1500, 1, 0, 0};
        // One second per engine gives each its own time of last use, so which one is oldest is
        // never a tie.
        FixedClock::now()++;
        ASSERT_EQ(snmp_add_remote_engine(&d), 0);
        // A lookup counts as use and makes engine-0 as recent as engine-10. The six engines above
        // the limit then push out engine-1 to engine-6. This needs a limit of at least 11, or
        // engine-0 would be gone before the lookup.
        if (i == 10) snmp_find_engine_entry(reinterpret_cast<const uint8_t*>("engine-0"), 8);  // in use
    }
    EXPECT_EQ(snmp_remote_engine_count(), static_cast<uint32_t>(SNMP_MAX_REMOTE_ENGINES));
    EXPECT_NE(snmp_find_engine_entry(reinterpret_cast<const uint8_t*>("engine-0"), 8), nullptr);
    EXPECT_EQ(snmp_find_engine_entry(reinterpret_cast<const uint8_t*>("engine-1"), 8), nullptr);
}

TEST_F(UsmMessages, LevelsTheUserCannotServeAreUnsupported) {
    V3Outline unsigned_;
    unsigned_.level = SNMP_SEC_LEVEL_NOAUTH;
    unsigned_.boots = 0;
    unsigned_.time = 0;
    EXPECT_EQ(check(signedV3Message(unsigned_)).usm, 0);  // no digest, no time check

    Bytes signedByLvl;
    addUsmUser("lvl", kSha, testEngineID());
    V3Outline s;
    s.user = "lvl";
    // Signed while lvl still has a key, because signing uses the same user table. The row is then
    // replaced by one without a protocol, and the message that was valid before asks for more than
    // the user can serve.
    signedByLvl = signedV3Message(s);
    snmp_adminString engine = {12, reinterpret_cast<uint8_t*>(const_cast<char*>(testEngineID().data()))};
    snmp_adminString name = as("lvl");
    ASSERT_EQ(snmp_usm_delete_user_entry(&engine, &name), 0);
    addUsmUser("lvl", nullptr, testEngineID());
    EXPECT_EQ(check(signedByLvl).usm, SNMP_RC_USM_UNSUPPORTED_SECLEVEL);

    // authPriv: this engine has no privacy, so an active user's encrypted
    // request is refused before its scoped PDU is read.
    Bytes priv = signedV3Message(V3Outline());
    // The flags field as encoded: an OCTET STRING (04) of length 1 and the flags octet, which is
    // at[2] below.
    Bytes flags = {0x04, 0x01, SNMP_MSG_FLAG_REPORTABLE | SNMP_MSG_FLAG_AUTH};
    auto at = std::search(priv.begin(), priv.end(), flags.begin(), flags.end());
    ASSERT_NE(at, priv.end());
    // The changed octet also spoils the digest, yet the result names the level, so the level is
    // judged first. The decoder itself returns the code here.
    at[2] |= SNMP_MSG_FLAG_PRIV;
    EXPECT_EQ(check(priv).decode, SNMP_RC_USM_UNSUPPORTED_SECLEVEL);

    V3Outline stranger;
    stranger.user = "nobody";
    stranger.level = SNMP_SEC_LEVEL_NOAUTH;
    EXPECT_EQ(check(signedV3Message(stranger)).usm, SNMP_RC_USM_UNKNOWN_USERNAME);
    V3Outline foreign;
    foreign.engine = "not-this-engine";
    foreign.level = SNMP_SEC_LEVEL_NOAUTH;
    EXPECT_EQ(check(signedV3Message(foreign)).usm, SNMP_RC_USM_UNKNOWN_ENGINEID);
}

// RFC 3414 3.2: a request is only ever for this engine. An engine that acts
// in both roles must not take another engine's ID in a request as one to
// discover: a key localised for another device, or a captured request to
// it, would then work here.
TEST_F(UsmMessages, ARequestNamingAnotherEngineIsRefusedEvenWhenBothRolesAreOurs) {
    LOCKED(engine_roles = SNMP_ROLE_AUTHORITATIVE | SNMP_ROLE_NON_AUTHORITATIVE);
    addUsmUser("sha", kSha, "");  // the row used for any engine
    struct Case {
        const char* what;
        uint8_t type;
        bool reportable;
        int usm;  // the incoming check
    } cases[] = {{"GetNext", SNMP_PDU_GETNEXT, true, SNMP_RC_USM_UNKNOWN_ENGINEID},
                 {"Set", SNMP_PDU_SET, true, SNMP_RC_USM_UNKNOWN_ENGINEID},
                 {"Inform", SNMP_PDU_INFORM, true, SNMP_RC_USM_UNKNOWN_ENGINEID},
                 // Without the flag it passes as a message from an authoritative
                 // peer; the context check still refuses the request.
                 {"GetNext without the reportable flag", SNMP_PDU_GETNEXT, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        snmp_destroy_remote_engines();
        V3Outline s;
        // Only the authoritative engine ID is foreign; the context engine is ours, so the refusal
        // cannot come from the context.
        s.engine = kRemote;
        s.contextEngine = testEngineID();
        s.boots = 0;
        s.time = 0;
        s.type = c.type;
        s.reportable = c.reportable;
        MessageRecord r;
        Checked checked = check(signedV3Message(s), &r);
        EXPECT_EQ(checked.usm, c.usm);
        EXPECT_EQ(snmp_auth_msg_v3(&r.origin, &r.m), SNMP_RC_USM_UNKNOWN_ENGINEID);
        // The case without the flag passes the incoming check as a signed message, and that may
        // enter kRemote in the table, so no count is expected for it.
        if (c.reportable) {
            EXPECT_EQ(snmp_remote_engine_count(), 0u);
        }
    }
    // The same request for this engine is taken.
    V3Outline ours;
    MessageRecord r;
    EXPECT_EQ(check(signedV3Message(ours), &r).usm, 0);
    EXPECT_EQ(snmp_auth_msg_v3(&r.origin, &r.m), 0);
}

TEST_F(UsmMessages, TheContextCheckWantsOurEngineAndAKnownContextOnce) {
    // Only requests are held to our context engine and a known context name: the Response in the
    // last case has both wrong and still passes.
    struct Case {
        std::string contextEngine;
        std::string context;
        uint8_t type;
        int rc;
    } cases[] = {{testEngineID(), "", SNMP_PDU_GETNEXT, 0},
                 {"someone-else", "", SNMP_PDU_GETNEXT, SNMP_RC_MPD_UNKNOWN_PDU_HANDLER},
                 {testEngineID(), "nope", SNMP_PDU_GET, SNMP_RC_APPL_UNKNOWN_CONTEXT},
                 {"someone-else", "nope", SNMP_PDU_RESPONSE, 0}};
    for (const Case& c : cases) {
        V3Outline s;
        s.contextEngine = c.contextEngine;
        s.context = c.context;
        s.type = c.type;
        MessageRecord r;
        ASSERT_EQ(check(signedV3Message(s), &r).usm, 0);
        // The first call uses up the result of the incoming check. An accepted message gives 0 and
        // then NOT_AUTHENTICATED, and so does an unknown context after its own code.
        EXPECT_EQ(snmp_auth_msg_v3(&r.origin, &r.m), c.rc) << c.context;
        // Asked again: nothing left to pass on, but a foreign context engine stays refused.
        EXPECT_EQ(snmp_auth_msg_v3(&r.origin, &r.m),
                  c.rc == SNMP_RC_MPD_UNKNOWN_PDU_HANDLER ? c.rc : SNMP_RC_NOT_AUTHENTICATED);
    }
}

TEST_F(UsmMessages, EachOutgoingMessageIsSignedWithItsOwnUsersKey) {
    int rc = 0;
    V3Outline plain;
    plain.user = "plain";
    // The outline asks for authentication, but this user has no protocol: the message is refused
    // while being built, not sent unsigned.
    signedV3Message(plain, &rc);
    EXPECT_EQ(rc, SNMP_RC_USM_UNSUPPORTED_SECLEVEL);

    // The last incoming check was sha's; a message of md5's still carries
    // md5's signature, and sha's response sha's.
    ASSERT_EQ(check(signedV3Message(V3Outline())).usm, 0);
    V3Outline md5;
    md5.user = "md5";
    // Both messages are built before either is checked, with sha's check as the latest. If signing
    // took the key left over from that check, md5's message would carry sha's signature and fail
    // below.
    Bytes other = signedV3Message(md5);
    V3Outline response;
    response.type = SNMP_PDU_RESPONSE;
    Bytes own = signedV3Message(response);
    EXPECT_EQ(check(other).usm, 0);
    EXPECT_EQ(check(own).usm, 0);
}

}  // namespace
