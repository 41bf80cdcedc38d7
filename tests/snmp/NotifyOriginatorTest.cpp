// The notification originator over real UDP sockets: which targets of the
// notification tables receive a notification and in what form, and the
// notification filters that the targets' profiles apply.
#include <gtest/gtest.h>

#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/security/snmp_notify_originator.h"
#include "tests/snmp/SnmpMessageTestSupport.h"
#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

// Sends notifications through the generator to loopback UDP sockets and decodes what arrives at
// them. The fixture fills the community, notify, target address and target params tables with two
// targets, a and b, which share a tag but have params rows of their own. A test then changes the
// rows behind b, or adds further targets, calls snmp_generate_notification and reads the sockets,
// mostly with a as the control that must still receive. The last test leaves the network out and
// puts the filter lookup and mask matching to work directly. The engine's tables are shared state,
// so startMibEngine has to run before any row is added.
const char kTrapOID[] = "1.3.6.1.4.1.32473.2.0.1";

// A UDP socket on the loopback that a target points at.
struct Listener {
    int fd = -1;
    snmp_net_addr address;
    // Binds to port 0 so that the system picks a free port, then asks getsockname which one it
    // was. That real address is what target() writes into the target row; the one passed to the
    // open call has no usable port.
    Listener() {
        snmp_net_addr any = loopback(0);
        fd = snmp_udp_open(&any);
        sockaddr_in in = {};
        socklen_t length = sizeof in;
        getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
        snmp_net_addr_from_sockaddr(&in, &address);
    }
    ~Listener() { close(fd); }
    // The destructor closes fd, so a copy would close the same descriptor twice.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Takes one datagram per call and leaves later ones queued. A timeout, an error and an empty
    // datagram all give empty Bytes, so an expectation that nothing arrives costs the full wait of
    // 300 ms.
    Bytes receive(int ms = 300) const {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        uint8_t buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
    }
};

// What a target received: nothing (version -1), or the message's version, PDU
// type, request-id and community.
struct Received {
    // SNMPv1 is version 0 on the wire, so zero could not stand for "nothing received".
    long version = -1;
    int type = 0;
    int32_t id = 0;
    std::string community;
};
// A datagram that fails to decode gives the same default result as silence. The community is
// copied by its length into a string, because the record it points into ends with this function.
Received received(const Listener& l) {
    Bytes wire = l.receive();
    Received r;
    MessageRecord m;
    if (wire.empty() || m.decode(wire, SNMP_BUFFER_NO_USM_CHECK) != 0) return r;
    r.version = m.m.version;
    r.type = m.m.pdu_type;
    r.id = m.m.pdu->request_id;
    r.community = std::string(m.community, m.m.community_len);
    return r;
}

// The tags argument is a space-separated list, and params names a params row that need not exist
// yet. ASSERT_EQ in a helper like this one returns from the helper alone; the calling test records
// the failure and carries on.
void target(const char* name, const Listener& to, const char* tags, const char* params,
            uint32_t status = SNMP_ROW_ACTIVE) {
    snmp_target_addr_values v = {as(name), &to.address, 100, 0, as(tags), as(params), SNMP_STORAGE_VOLATILE, status,
                                 nullptr, 0};
    ASSERT_EQ(snmp_target_add_addr_entry(&v), 0);
}
// The security model is derived from the message processing model: SNMPv1 is 0 and 1, SNMPv2c is 1
// and 2. The sum does not hold for SNMPv3, where both numbers are 3.
void params(const char* name, uint32_t mpModel, const char* securityName, uint32_t status = SNMP_ROW_ACTIVE) {
    snmp_target_params_values v = {as(name), mpModel, mpModel + 1, as(securityName), SNMP_SEC_LEVEL_NOAUTH,
                                   SNMP_STORAGE_VOLATILE, status};
    ASSERT_EQ(snmp_target_add_params_entry(&v), 0);
}
void notify(const char* name, const char* tag) {
    snmp_notify_values v = {as(name), as(tag), SNMP_NOTIFY_TRAP, SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_notify_add_notify_entry(&v), 0);
}
// Ties a community string to a security name in the local engine's context. The generator goes the
// other way, from the security name of a target's params row to the community it puts in the
// message. The const_cast is there because the record takes a non-const pointer.
void community(const char* index, const char* name, const char* securityName) {
    snmp_community_values v = {as(index),
                               as(name),
                               as(securityName),
                               {static_cast<uint32_t>(testEngineID().size()),
                                reinterpret_cast<uint8_t*>(const_cast<char*>(testEngineID().data()))},
                               {0, nullptr},
                               {0, nullptr},
                               SNMP_STORAGE_VOLATILE,
                               SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_community_add_comm_entry(&v), 0);
}
// The container s owns the parsed subtree and frees it on return; the mask stays the caller's. A
// null mask means that every sub-identifier of the subtree has to match.
void filter(const char* profile, const char* subtree, uint32_t type, const snmp_container* mask = nullptr,
            uint32_t status = SNMP_ROW_ACTIVE) {
    Container s(snmp_create_oid_container(subtree));
    snmp_notify_filter_values v = {as(profile), s.get(), mask, type, SNMP_STORAGE_VOLATILE, status};
    ASSERT_EQ(snmp_notify_add_filter_entry(&v), 0);
}

// A notification: sysUpTime.0, snmpTrapOID.0 = trapOID, sysName.0.
Request notification(const char* trapOID = kTrapOID) {
    Request r = makeRequest(SNMP_PDU_TRAP_V2, {"1.3.6.1.2.1.1.3.0", "1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.2.1.1.5.0"});
    uint32_t up = 42;
    snmp_free_container(r->varbinds[0].value);
    r->varbinds[0].value = snmp_create_value_container(&up, sizeof up, ASN_TIMETICKS, 0);
    snmp_free_container(r->varbinds[1].value);
    r->varbinds[1].value = oidValue(trapOID);
    snmp_free_container(r->varbinds[2].value);
    r->varbinds[2].value = text("probe");
    snmp_clear_adminString(&r->securityName);
    return r;
}

class Originator : public testing::Test {
protected:
    Wire wire;  // the engine's socket
    Listener a, b;
    // Targets a and b use separate params rows so that a test can replace pb without touching a.
    // The target rows are added before the params rows they name, which the tables accept. For b,
    // defaultTrap is one of two tags, so a match on a single tag of the list has to be enough.
    void SetUp() override {
        startMibEngine();
        ASSERT_EQ(snmp_init_message_generator(), 0);
        community("c-public", "public", "public");
        notify("n", "defaultTrap");
        target("a", a, "defaultTrap", "pa");
        target("b", b, "defaultTrap defaultInform", "pb");
        params("pa", SNMP_VERSION_2C, "public");
        params("pb", SNMP_VERSION_2C, "public");
    }
};

TEST_F(Originator, EveryTargetOfTheTagReceivesItInNameOrderWithConsecutiveIds) {
    Listener other;
    // Shares the params row of a, so the tag is the one reason for it to stay silent.
    target("c", other, "elsewhere", "pa");
    Request r = notification();
    EXPECT_EQ(snmp_generate_notification(r.get()), 0);
    Received first = received(a), second = received(b);
    EXPECT_EQ(first.version, SNMP_VERSION_2C);
    EXPECT_EQ(first.type, SNMP_PDU_TRAP_V2);
    EXPECT_EQ(first.community, "public");
    EXPECT_EQ(second.type, SNMP_PDU_TRAP_V2);
    // One request gives each target a request-id of its own; b following a by one shows that the
    // targets are served in name order.
    EXPECT_EQ(second.id, first.id + 1);
    EXPECT_EQ(received(other).version, -1);
    // The empty context engine ID became the local one; the caller's address came back.
    EXPECT_EQ(textOf(r->contextEngineID), testEngineID());
    EXPECT_EQ(r->address, nullptr);
}

TEST_F(Originator, AVersion1TargetGetsATrapPduWithTheCommunityOfItsSecurityName) {
    Listener d;
    // The access is granted under the v1 security model because params() derives that model from
    // SNMP_VERSION_1; a v2c grant would not apply to this target.
    grant(SNMP_SEC_MODEL_V1, "ops", "opsGroup", SNMP_SEC_LEVEL_NOAUTH, "internet", "internet");
    community("c-ops", "ops-community", "ops");
    params("p1", SNMP_VERSION_1, "ops");
    target("d", d, "defaultTrap", "p1");
    Request r = notification();
    EXPECT_EQ(snmp_generate_notification(r.get()), 0);
    Received v1 = received(d);
    EXPECT_EQ(v1.version, SNMP_VERSION_1);
    EXPECT_EQ(v1.type, SNMP_PDU_TRAP_V1);
    EXPECT_EQ(v1.community, "ops-community");
    // The same request still reaches a with its own community, so the security name of d does not
    // leak into the other messages.
    EXPECT_EQ(received(a).community, "public");
}

// What keeps target b from receiving while a still does.
struct Skip {
    // Also becomes the suffix of the test's name, where gtest accepts only letters, digits and
    // underscores.
    const char* name;
    // Runs in the test body, after SetUp, so it can delete or replace the rows that SetUp added.
    std::function<void()> arrange;
};

class OriginatorSkips : public Originator, public testing::WithParamInterface<Skip> {};

TEST_P(OriginatorSkips, TheTargetIsSkippedAndTheOthersStillReceive) {
    GetParam().arrange();
    Request r = notification();
    // A skipped target is not an error: the call still returns 0.
    EXPECT_EQ(snmp_generate_notification(r.get()), 0);
    EXPECT_EQ(received(a).type, SNMP_PDU_TRAP_V2);
    EXPECT_EQ(received(b).version, -1);
}

// Deletes pb first because params() adds a row and does not change an existing one. With the
// default security name, the status is all that differs from the row of SetUp.
void replaceParams(uint32_t status, const char* securityName = "public") {
    snmp_adminString name = as("pb");
    snmp_target_delete_params_entry(&name);
    params("pb", SNMP_VERSION_2C, securityName, status);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OriginatorSkips,
    testing::Values(
        Skip{"paramsMissing",
             [] {
                 snmp_adminString name = as("pb");
                 snmp_target_delete_params_entry(&name);
             }},
        Skip{"paramsNotInService", [] { replaceParams(SNMP_ROW_NOT_IN_SERVICE); }},
        Skip{"paramsNotReady", [] { replaceParams(SNMP_ROW_NOT_READY); }},
        Skip{"addressNotInService",
             [] {
                 snmp_adminString name = as("b");
                 snmp_target_delete_addr_entry(&name);
                 Listener unused;
                 target("b", unused, "defaultTrap", "pb", SNMP_ROW_NOT_IN_SERVICE);
             }},
        // No community row names its security name: it must not get another's.
        Skip{"noCommunityForItsSecurityName",
             [] {
                 // With access granted, the missing community row is the one thing that can stop
                 // the message.
                 grant(SNMP_SEC_MODEL_V2C, "nobody", "nobodyGroup", SNMP_SEC_LEVEL_NOAUTH, "internet", "internet");
                 replaceParams(SNMP_ROW_ACTIVE, "nobody");
             }},
        Skip{"noGroupForItsSecurityName",
             [] {
                 // The reverse of the case before: the community row exists, but the security name
                 // belongs to no group and so has no access.
                 community("c-stranger", "stranger-community", "stranger");
                 replaceParams(SNMP_ROW_ACTIVE, "stranger");
             }},
        Skip{"filterLeavesOutTheNotification",
             [] {
                 // The profile row is keyed by the params name, so the filter applies to b through
                 // pb and leaves a alone.
                 snmp_notify_filter_profile_values p = {as("pb"), as("prof"), SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
                 ASSERT_EQ(snmp_notify_add_filter_profile_entry(&p), 0);
                 // The two subtrees cover the names of the three varbinds but not kTrapOID, which
                 // lies under 1.3.6.1.4.1. A notification whose own OID matches no filter row is
                 // left out.
                 filter("prof", "1.3.6.1.2.1", SNMP_FILTER_INCLUDED);
                 filter("prof", "1.3.6.1.6.3", SNMP_FILTER_INCLUDED);
             }},
        Skip{"filterExcludesAVarbind",
             [] {
                 snmp_notify_filter_profile_values p = {as("pb"), as("prof"), SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
                 ASSERT_EQ(snmp_notify_add_filter_profile_entry(&p), 0);
                 filter("prof", "1.3.6.1", SNMP_FILTER_INCLUDED);
                 // sysName.0 matches both rows, and the longer one, eight sub-identifiers against
                 // four, excludes it. One excluded varbind holds back the whole notification,
                 // although kTrapOID itself is included.
                 filter("prof", "1.3.6.1.2.1.1.5", SNMP_FILTER_EXCLUDED);
             }}),
    [](const testing::TestParamInfo<Skip>& info) { return std::string(info.param.name); });

TEST_F(Originator, AFilterThatIncludesTheNotificationLetsItThrough) {
    snmp_notify_filter_profile_values p = {as("pb"), as("prof"), SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_notify_add_filter_profile_entry(&p), 0);
    // Covers kTrapOID but none of the varbind names. A varbind that matches no row does not block
    // the notification; one that is excluded does.
    filter("prof", "1.3.6.1.4.1.32473", SNMP_FILTER_INCLUDED);
    Request r = notification();
    EXPECT_EQ(snmp_generate_notification(r.get()), 0);
    EXPECT_EQ(received(a).type, SNMP_PDU_TRAP_V2);
    EXPECT_EQ(received(b).type, SNMP_PDU_TRAP_V2);
}

TEST_F(Originator, TheNotificationsOwnOidMustBeInTheNotifyView) {
    // The view holds sysUpTime.0 and sysName.0 through the first subtree and snmpTrapOID.0 through
    // the second, which also holds coldStart, 1.3.6.1.6.3.1.1.5.1.
    for (const char* subtree : {"1.3.6.1.2.1", "1.3.6.1.6.3.1.1"})
        ASSERT_EQ(snmp_vacm_add_viewFamilyMember("narrow", subtree, nullptr, SNMP_VACM_INCLUDED, SNMP_STORAGE_VOLATILE),
                  0);
    grant(SNMP_SEC_MODEL_V2C, "narrowName", "narrowGroup", SNMP_SEC_LEVEL_NOAUTH, "narrow", "narrow");
    community("c-narrow", "narrow-community", "narrowName");
    replaceParams(SNMP_ROW_ACTIVE, "narrowName");
    Request outside = notification();  // every varbind's name is in the view, the notification is not
    EXPECT_EQ(snmp_generate_notification(outside.get()), 0);
    EXPECT_EQ(received(a).type, SNMP_PDU_TRAP_V2);
    EXPECT_EQ(received(b).version, -1);
    Request coldStart = notification("1.3.6.1.6.3.1.1.5.1");
    EXPECT_EQ(snmp_generate_notification(coldStart.get()), 0);
    // Both rounds read a, since a message left in its queue from the first would be taken for the
    // second.
    EXPECT_EQ(received(a).type, SNMP_PDU_TRAP_V2);
    EXPECT_EQ(received(b).community, "narrow-community");
}

TEST_F(Originator, NothingGoesOutForAnotherEngineOrWithoutATaggedTarget) {
    Request foreign = notification();
    // The length 14 is that of "another-engine". A context engine ID other than the local one
    // gives no message, yet the call returns 0.
    snmp_fill_adminString_u(&foreign->contextEngineID, reinterpret_cast<const uint8_t*>("another-engine"), 14);
    EXPECT_EQ(snmp_generate_notification(foreign.get()), 0);
    EXPECT_EQ(received(a).version, -1);
    EXPECT_EQ(received(b).version, -1);

    // Removes the row that selected a and b. The two rows added in its place select no target.
    snmp_adminString name = as("n");
    snmp_notify_delete_notify_entry(&name);
    notify("untagged", "");
    notify("unused", "nobodysTag");
    Request r = notification();
    EXPECT_EQ(snmp_generate_notification(r.get()), 0);
    EXPECT_EQ(received(a).version, -1);
}

TEST(NotifyFilter, TheLongestMatchingSubtreeOfTheProfileDecides) {
    startMibEngine();
    filter("p", "1.3.6.1.2.1", SNMP_FILTER_INCLUDED);
    filter("p", "1.3.6.1.2.1.2", SNMP_FILTER_EXCLUDED);
    filter("q", "1.3.6.1", SNMP_FILTER_INCLUDED, nullptr, SNMP_ROW_NOT_IN_SERVICE);
    struct Case {
        const char* profile;
        const char* oid;
        // Three outcomes: 0 for included, -1 for excluded, and SNMP_RC_NOT_FOUND when no active
        // row of the profile matches. 1.3.6.1.2.1.2.2.1.1.1 lies under both rows of p, and the
        // longer, excluding one wins.
        int rc;
    } cases[] = {{"p", "1.3.6.1.2.1.1.3.0", 0},
                 {"p", "1.3.6.1.2.1.2.2.1.1.1", -1},
                 {"p", "1.3.6.1.4.1", SNMP_RC_NOT_FOUND},
                 {"q", "1.3.6.1.2.1.1.3.0", SNMP_RC_NOT_FOUND},  // no active row
                 {"none", "1.3.6.1.2.1.1.3.0", SNMP_RC_NOT_FOUND}};
    for (const Case& c : cases) {
        Container oid(snmp_create_oid_container(c.oid));
        snmp_adminString profile = as(c.profile);
        EXPECT_EQ(snmp_notify_oid_in_filter(&profile, oid.get()), c.rc) << c.profile << " " << c.oid;
    }

    // The tenth sub-identifier is a wildcard: mask bits 1111 1111 1010 0000.
    Container mask(snmp_create_value_container("\xFF\xA0", 2, ASN_OCTET_STRING, 0));
    // 0xFF compares sub-identifiers 1 to 8; 0xA0 compares the 9th, frees the 10th and compares the
    // 11th. The 0 written in tenth place is a mere placeholder.
    filter("m", "1.3.6.1.2.1.2.2.1.0.1", SNMP_FILTER_INCLUDED, mask.get());
    snmp_adminString m = as("m");
    Container subtree(snmp_create_oid_container("1.3.6.1.2.1.2.2.1.0.1"));
    // The lookup goes by the row's literal subtree, placeholder included, and not by the mask.
    const snmp_notify_filter_row* row = snmp_notify_find_filterEntry(&m, subtree.get());
    ASSERT_NE(row, nullptr);
    // The second OID is longer than the subtree: sub-identifiers past its end are not compared.
    for (const char* in : {"1.3.6.1.2.1.2.2.1.7.1", "1.3.6.1.2.1.2.2.1.3.1.5"}) {
        Container oid(snmp_create_oid_container(in));
        EXPECT_EQ(snmp_notify_filter_match(oid.get(), row), 0) << in;
    }
    // Differs in the 11th sub-identifier, whose mask bit is set, so the free 10th does not help.
    Container out(snmp_create_oid_container("1.3.6.1.2.1.2.2.1.7.2"));
    EXPECT_EQ(snmp_notify_filter_match(out.get(), row), -1);
    EXPECT_EQ(snmp_notify_filter_match(nullptr, row), SNMP_RC_NULL_PTR);
}

}  // namespace
