// The MIB object handler: registration, GET, the GETNEXT walk over every
// registered module, GETBULK within the response size, the SET passes with
// UNDO, the access decision, and the engine lock.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_row.h"
#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

class MibTree : public ::testing::Test {
protected:
    // Tests change sysContact, access rows and the response limit, while others expect the initial
    // values, so each one depends on the engine being started anew here.
    void SetUp() override { startMibEngine(); }
};

// Passes the registration's own return code through, so tests can tell a duplicate from an invalid
// OID.
int registerText(const char* oid, snmp_request_handler handler, uint16_t flags = 0) {
    Container c(snmp_create_oid_container(oid));
    return snmp_register_subtree_with_moh(c.get(), handler, 0, flags);
}

int unregisterText(const char* oid) {
    Container c(snmp_create_oid_container(oid));
    return snmp_unregister_subtree_with_moh(c.get());
}

// A module with no objects whose COMMIT always fails.
int failingCommit(snmp_binder* b) {
    // The SET pass falls to the default and succeeds. The request therefore reaches the commit
    // pass, where other modules may already have changed data that must be undone.
    switch (b->operation) {
    // The index counts within this module's own binder. The handler has to translate it to the
    // position in the request, for example 1 to 4 when this is the fourth varbind.
    case SNMP_OP_COMMIT: b->error_index = 1; return doCommitFailed(b);
    case SNMP_OP_GETNEXT:
        // With no objects to offer, each varbind is marked as past the end, and -2 is returned in
        // place of an error status.
        for (uint32_t k = 0; k < b->count; k++) do_endOfMibView(&b->varbinds[k]);
        b->error_index = 1;
        return -2;
    default: return 0;
    }
}

// Ties the registration to a scope, so the failing handler is removed even when an ASSERT leaves
// the test early. Enterprise number 32473 is the one reserved for examples in documentation.
struct FailingModule {
    static constexpr const char* kOid = "1.3.6.1.4.1.32473.99";
    FailingModule() { EXPECT_EQ(registerText(kOid, failingCommit), 0); }
    ~FailingModule() { unregisterText(kOid); }
};

TEST_F(MibTree, RegistrationRefusesSubtreesBelowOthersAndBadOids) {
    // A lambda without captures converts to the plain function pointer that registration takes.
    auto noop = [](snmp_binder*) { return 0; };
    EXPECT_EQ(registerText("1.3.6.1.4.1.32473.50", noop), 0);
    // An OID below a registered subtree is refused, whereas the identical OID replaces the
    // handler.
    EXPECT_EQ(registerText("1.3.6.1.4.1.32473.50.1", noop), SNMP_RC_DUPLICATE);
    EXPECT_EQ(registerText("1.3.6.1.4.1.32473.50", noop), 0);  // again: replaced
    EXPECT_EQ(unregisterText("1.3.6.1.4.1.32473.50.7"), 0);  // the subtree on its path
    // The call before gave a longer OID and already removed the subtree, so nothing is left to
    // find.
    EXPECT_EQ(unregisterText("1.3.6.1.4.1.32473.50"), SNMP_RC_NOK);
    // The first arc may only be 0, 1 or 2, and below 0 and 1 the second must be under 40, because
    // BER packs both into one number as 40 * first + second. 1.40 would give 80, the same as 2.0.
    // The temporary vector lives until the end of the full expression, long enough for the call to
    // read its data.
    Container three(snmp_create_oid_container_by_int(std::vector<uint32_t>{3, 1}.data(), 2));
    Container forty(snmp_create_oid_container_by_int(std::vector<uint32_t>{1, 40}.data(), 2));
    EXPECT_EQ(snmp_register_subtree_with_moh(three.get(), noop, 0, 0), SNMP_RC_INVALID_OID);
    EXPECT_EQ(snmp_register_subtree_with_moh(forty.get(), noop, 0, 0), SNMP_RC_INVALID_OID);
    EXPECT_EQ(snmp_register_subtree_with_moh(nullptr, noop, 0, 0), SNMP_RC_NOK);
    // Below arc 2 the second arc has no such limit: 2.100 packs to 180 without ambiguity.
    EXPECT_EQ(registerText("2.100", noop), 0);
    EXPECT_EQ(unregisterText("2.100"), 0);
}

TEST_F(MibTree, GetAnswersExceptionsWithoutFailingTheRequest) {
    Request r = makeRequest(SNMP_PDU_GET, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.4.1.1.0", "1.3.6.1.2.1.1.1.1",
                                           "1.3.6.1.2.1.1.42.0"});
    handle_snmp_request(r.get());
    EXPECT_EQ(r->error_status, 0);
    EXPECT_EQ(valueAt(r.get(), 0), "VELTRAP - Norvale system independent agent");
    EXPECT_EQ(typeAt(r.get(), 1), ASN_NO_SUCH_OBJECT);    // no module there
    EXPECT_EQ(typeAt(r.get(), 2), ASN_NO_SUCH_INSTANCE);  // sysDescr has only .0
    // The system module is registered but serves no object 42, so the answer is noSuchObject and
    // not noSuchInstance.
    EXPECT_EQ(typeAt(r.get(), 3), ASN_NO_SUCH_OBJECT);
}

TEST_F(MibTree, GetOutsideTheViewIsNoSuchObjectForThatVarbindOnly) {
    // The last two arguments are the read view and the write view. An empty write view grants no
    // writing.
    grant(SNMP_SEC_MODEL_V2C, "limited", "few", SNMP_SEC_LEVEL_NOAUTH, "restricted", "");
    Request r = makeRequest(SNMP_PDU_GET, {"1.3.6.1.2.1.1.5.0", "1.3.6.1.6.3.16.1.5.1.0"}, SNMP_VERSION_2C, "limited");
    // The return code reports the hidden varbind although error_status stays 0, so the two must be
    // read separately.
    EXPECT_EQ(handle_snmp_request(r.get()), SNMP_RC_NOT_IN_VIEW);
    EXPECT_EQ(r->error_status, 0);
    EXPECT_EQ(valueAt(r.get(), 0), "VELTRAP - Unspecified");
    EXPECT_EQ(typeAt(r.get(), 1), ASN_NO_SUCH_OBJECT);
}

// Rows in every table, so that the walk passes through every module.
void fillEveryTable() {
    // ASSERT macros work here because the function returns void, but a failure ends only this
    // helper and the calling test goes on. Two capability rows are added so that the walk has to
    // step between rows as well as columns.
    ASSERT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.2", "first"), 0);
    ASSERT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.3", "second"), 0);
    snmp_usm_user_values user = {};
    user.engineID = {12, reinterpret_cast<uint8_t*>(const_cast<char*>(testEngineID().data()))};
    user.userName = as("alice");
    user.storageType = SNMP_STORAGE_VOLATILE;
    user.status = SNMP_ROW_ACTIVE;
    ASSERT_EQ(snmp_usm_add_user_entry(&user), 0);
    // The same user name is accepted again because the engine ID is part of the key. The walk must
    // skip this second entry.
    user.engineID = as("");  // any engine: never shown
    ASSERT_EQ(snmp_usm_add_user_entry(&user), 0);
    snmp_net_addr udp = {SNMP_DOMAIN_UDP, {}};
    // The retry count of 3 is read back later as the old value that an undo must restore.
    snmp_target_addr_values addr = {as("manager"), &udp, 1500, 3, as("trap"), as("v2"), SNMP_STORAGE_VOLATILE,
                                    SNMP_ROW_ACTIVE, nullptr, 0};
    ASSERT_EQ(snmp_target_add_addr_entry(&addr), 0);
    snmp_target_params_values params = {as("v2"), 1, 2, as("public"), 1, SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_target_add_params_entry(&params), 0);
    snmp_community_values community = {as("c1"),  as("public"), as("public"), as(""), as(""), as(""),
                                       SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_community_add_comm_entry(&community), 0);
    snmp_notify_values notify = {as("trap"), as("trap"), SNMP_NOTIFY_TRAP, SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_notify_add_notify_entry(&notify), 0);
    // The profile ties the parameters entry v2 to the filter p, which gets its one member next.
    snmp_notify_filter_profile_values profile = {as("v2"), as("p"), SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_notify_add_filter_profile_entry(&profile), 0);
    ASSERT_EQ(snmp_notify_add_filterMember("p", "1.3.6.1.2.1", nullptr, SNMP_FILTER_INCLUDED, SNMP_STORAGE_VOLATILE),
              0);
}

struct Walk {
    std::vector<std::string> names;
    Request last;  // the request that ran past the end
};

// GETNEXT from 0.0 until the MIB is exhausted, checking every step moves forward.
Walk walkAll(uint32_t version, const char* user = "public") {
    Walk w;
    std::string current = "0.0";
    // The bound turns an agent that loops into a test failure instead of a hang. A full walk needs
    // far fewer steps, about 130 with all tables filled.
    for (int step = 0; step < 5000; step++) {
        Request r = makeRequest(SNMP_PDU_GETNEXT, {current}, version, user);
        int rc = handle_snmp_request(r.get());
        // The end is recognised by the value type and not by the return code, which is checked
        // separately.
        if (typeAt(r.get(), 0) == ASN_END_OF_MIB_VIEW) {
            EXPECT_EQ(rc, SNMP_RC_NOK);
            EXPECT_EQ(nameAt(r.get(), 0), current);  // the requested name comes back
            w.last = std::move(r);
            return w;
        }
        EXPECT_EQ(rc, 0) << current;
        Container before(snmp_create_oid_container(current.c_str()));
        // Order is compared by sub-identifier, because as text 1.10 would sort before 1.9.
        EXPECT_GT(snmp_compare_oid_subids(r->varbinds[0].name, before.get(), 0), 0) << nameAt(r.get(), 0);
        current = nameAt(r.get(), 0);
        w.names.push_back(current);
    }
    ADD_FAILURE() << "the walk did not end";
    return w;
}

std::map<std::string, int> countBySubtree(const std::vector<std::string>& names) {
    // Each prefix ends in a dot, so 1.3.6.1.2.1.1. does not also catch names below 1.3.6.1.2.1.11.
    // No prefix contains another, so a name has at most one owner.
    static const char* const kSubtrees[] = {
        "1.3.6.1.2.1.1.",     "1.3.6.1.2.1.11.",    "1.3.6.1.6.3.1.1.6.", "1.3.6.1.6.3.10.2.1.", "1.3.6.1.6.3.11.2.1.",
        "1.3.6.1.6.3.12.1.",  "1.3.6.1.6.3.13.1.",  "1.3.6.1.6.3.15.1.1.", "1.3.6.1.6.3.15.1.2.",
        "1.3.6.1.6.3.16.1.",  "1.3.6.1.6.3.18.1."};
    std::map<std::string, int> counts;
    for (const std::string& name : names) {
        // Names outside the known subtrees are counted under their own key, which makes a map
        // comparison fail instead of losing them. A subtree without names gets no entry at all,
        // not a zero.
        std::string owner = "elsewhere";
        for (const char* s : kSubtrees) {
            if (name.compare(0, strlen(s), s) == 0) owner = s;
        }
        counts[owner]++;
    }
    return counts;
}

TEST_F(MibTree, WalkFromZeroVisitsEveryObjectInOrderAndEndsWithEndOfMibView) {
    fillEveryTable();
    Walk w = walkAll(SNMP_VERSION_2C);
    // Each count is scalars plus rows times readable columns. For the 16.1 subtree that is 1
    // context, 2 groups of 3, 2 access rows of 6, 1 lock and 6 views of 4, together 44.
    std::map<std::string, int> expected = {
        {"1.3.6.1.2.1.1.", 8 + 2 * 3},           // scalars, two sysORTable rows
        {"1.3.6.1.2.1.11.", 8},                  // the served snmp objects
        {"1.3.6.1.6.3.1.1.6.", 1},               // snmpSetSerialNo
        {"1.3.6.1.6.3.10.2.1.", 4},              // the snmpEngine group
        {"1.3.6.1.6.3.11.2.1.", 3},              // MPD statistics
        {"1.3.6.1.6.3.12.1.", 1 + 8 + 6 + 2},    // spin lock, address row, parameters row, counters
        {"1.3.6.1.6.3.13.1.", 4 + 3 + 4},        // notify, profile, filter rows
        {"1.3.6.1.6.3.15.1.1.", 6},              // usmStats
        {"1.3.6.1.6.3.15.1.2.", 1 + 11},         // spin lock, the user with an engine ID
        {"1.3.6.1.6.3.16.1.", 1 + 2 * 3 + 2 * 6 + 1 + 6 * 4},  // context, groups, access, lock, views
        {"1.3.6.1.6.3.18.1.", 7 + 2},            // community row, address row's extension
    };
    EXPECT_EQ(countBySubtree(w.names), expected);
    // front and back are undefined on an empty vector, so the test must stop here if the walk
    // found nothing.
    ASSERT_FALSE(w.names.empty());
    EXPECT_EQ(w.names.front(), "1.3.6.1.2.1.1.1.0");
    // The index spells "manager" in character codes, with no length before it because the column's
    // index is implied. Seven letters give seven sub-identifiers.
    EXPECT_EQ(w.names.back(), "1.3.6.1.6.3.18.1.2.1.2.109.97.110.97.103.101.114");
}

TEST_F(MibTree, SnmpV1WalkEndsWithNoSuchName) {
    Walk w = walkAll(SNMP_VERSION_1);
    // The request stays null if the walk never reached the end, and the lines below dereference
    // it.
    ASSERT_TRUE(w.last);
    EXPECT_EQ(w.last->error_status, 0);
    // The handler answers version 1 with the same exception value as version 2. Only this
    // conversion turns it into an error status, so it must run before a version 1 reply is
    // encoded.
    snmp_convert_pdu_v2_to_v1(w.last.get());
    EXPECT_EQ(w.last->error_status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(w.last->error_index, 1);
}

TEST_F(MibTree, WalkShowsOnlyWhatTheViewHolds) {
    grant(SNMP_SEC_MODEL_V2C, "limited", "few", SNMP_SEC_LEVEL_NOAUTH, "restricted", "");
    Walk w = walkAll(SNMP_VERSION_2C, "limited");
    std::map<std::string, int> counts = countBySubtree(w.names);
    // The system group shows 8 names and not 14, because no capability rows were added. Subtrees
    // outside the view must be absent from the map.
    std::map<std::string, int> expected = {{"1.3.6.1.2.1.1.", 8},
                                           {"1.3.6.1.2.1.11.", 8},
                                           {"1.3.6.1.6.3.10.2.1.", 4},
                                           {"1.3.6.1.6.3.11.2.1.", 3},
                                           {"1.3.6.1.6.3.15.1.1.", 6}};
    EXPECT_EQ(counts, expected);
}

TEST_F(MibTree, GetNextWithinAViewSkipsAnExcludedFamilyInsideASubtree) {
    ASSERT_EQ(snmp_vacm_add_viewFamilyMember("most", "1.3.6.1", nullptr, SNMP_VACM_INCLUDED, 2), 0);
    // The longer subtree is the more specific one, so this exclusion overrides the inclusion above
    // it. From object 3 the handler must pass over object 4 and go on inside the same module.
    ASSERT_EQ(snmp_vacm_add_viewFamilyMember("most", "1.3.6.1.2.1.1.4", nullptr, SNMP_VACM_EXCLUDED, 2), 0);
    grant(SNMP_SEC_MODEL_V2C, "most", "most", SNMP_SEC_LEVEL_NOAUTH, "most", "");
    Request r = makeRequest(SNMP_PDU_GETNEXT, {"1.3.6.1.2.1.1.3.0"}, SNMP_VERSION_2C, "most");
    EXPECT_EQ(handle_snmp_request(r.get()), 0);
    EXPECT_EQ(nameAt(r.get(), 0), "1.3.6.1.2.1.1.5.0");  // sysContact is hidden
}

TEST_F(MibTree, AccessFollowsTheSecurityLevelOfTheRequest) {
    const char* restricted = "restricted";
    // The three rows differ only in security level and views, so differing answers to the same
    // user can only come from the level of the request.
    grant(SNMP_SEC_MODEL_USM, "alice", "initial", SNMP_SEC_LEVEL_NOAUTH, restricted, "");
    grant(SNMP_SEC_MODEL_USM, "alice", "initial", SNMP_SEC_LEVEL_AUTH, "internet", "internet");
    grant(SNMP_SEC_MODEL_USM, "alice", "initial", SNMP_SEC_LEVEL_PRIV, "internet", "internet");
    auto getAs = [](uint32_t level, const char* oid) {
        Request r = makeRequest(SNMP_PDU_GET, {oid}, SNMP_VERSION_3, "alice", level);
        handle_snmp_request(r.get());
        return typeAt(r.get(), 0);
    };
    auto setAs = [](uint32_t level, const char* user) {
        Request r = makeSet({{"1.3.6.1.2.1.1.4.0", text("ops")}}, SNMP_VERSION_3, user, level);
        int rc = handle_snmp_request(r.get());
        return std::make_pair(rc, r->error_status);
    };
    const char* lock = "1.3.6.1.6.3.16.1.5.1.0";  // outside the restricted view
    EXPECT_EQ(getAs(SNMP_SEC_LEVEL_NOAUTH, "1.3.6.1.2.1.1.1.0"), ASN_OCTET_STRING);
    EXPECT_EQ(getAs(SNMP_SEC_LEVEL_NOAUTH, lock), ASN_NO_SUCH_OBJECT);
    EXPECT_EQ(getAs(SNMP_SEC_LEVEL_AUTH, lock), ASN_INTEGER);
    EXPECT_EQ(getAs(SNMP_SEC_LEVEL_PRIV, lock), ASN_INTEGER);
    // The row for this level has an empty write view, so the SET fails with NOACCESS although
    // reading at the same level works.
    EXPECT_EQ(setAs(SNMP_SEC_LEVEL_NOAUTH, "alice"), std::make_pair(SNMP_RC_NOT_IN_VIEW, SNMP_ERR_NOACCESS));
    EXPECT_EQ(setAs(SNMP_SEC_LEVEL_AUTH, "alice"), std::make_pair(0, 0));
    EXPECT_EQ(get("1.3.6.1.2.1.1.4.0"), "ops");
    // A user without a group sees nothing, and a SET names nothing it may write.
    Request nobody = makeRequest(SNMP_PDU_GETNEXT, {"1.3.6.1"}, SNMP_VERSION_3, "nobody", SNMP_SEC_LEVEL_AUTH);
    handle_snmp_request(nobody.get());
    EXPECT_EQ(typeAt(nobody.get(), 0), ASN_END_OF_MIB_VIEW);
    EXPECT_EQ(setAs(SNMP_SEC_LEVEL_AUTH, "nobody"), std::make_pair(SNMP_RC_NOT_IN_VIEW, SNMP_ERR_NOACCESS));
}

TEST_F(MibTree, CommunityWithoutAccessRowsIsRefusedWithNoSuchName) {
    Request r = makeRequest(SNMP_PDU_GET, {"1.3.6.1.2.1.1.1.0"}, SNMP_VERSION_2C, "stranger");
    EXPECT_EQ(handle_snmp_request(r.get()), SNMP_RC_NOT_IN_VIEW);
    // Unlike a single hidden varbind, a missing access right fails the whole request, and even
    // version 2c gets noSuchName with index 1.
    EXPECT_EQ(r->error_status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(r->error_index, 1);
    // An access row that is not active grants nothing.
    snmp_adminString group = as("everyone"), context = as("");
    // The row is changed in place and stays in the table, so the refusal below shows that its
    // status is checked and not just its presence.
    snmp_vacm_find_accessEntry(&group, &context, SNMP_SEC_MODEL_V2C, SNMP_SEC_LEVEL_NOAUTH)->row.status =
        SNMP_ROW_NOT_IN_SERVICE;
    Request p = makeRequest(SNMP_PDU_GET, {"1.3.6.1.2.1.1.1.0"});
    EXPECT_EQ(handle_snmp_request(p.get()), SNMP_RC_NOT_IN_VIEW);
}

// The slots argument limits how many answer varbinds the request can hold, independently of the
// size limit in octets.
Request bulk(const std::vector<std::string>& oids, int32_t nonRepeaters, int32_t repetitions, uint32_t slots = 4095) {
    Request r = makeRequest(SNMP_PDU_GETBULK, oids, SNMP_VERSION_2C, "public", SNMP_SEC_LEVEL_NOAUTH, slots);
    r->non_repeaters = nonRepeaters;
    r->max_repetitions = repetitions;
    return r;
}

// Adds up estimates, not encoded lengths, so the size checks below are only as exact as
// estimate_size.
uint32_t answerSize(const snmp_request* r) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < r->varbind_count; i++) total += estimate_size(&r->varbinds[i]);
    return total;
}

TEST_F(MibTree, BulkWithHugeRepetitionsIsCutAtTheMessageSize) {
    // More than a message holds: eighty communities of seven columns.
    for (int i = 0; i < 80; i++) {
        // The 26-character prefix becomes part of each instance name, one sub-identifier per
        // character, so 80 rows of 7 columns make 560 long varbinds.
        std::string index = "community-with-long-index-" + std::to_string(i);
        snmp_community_values c = {as(index.c_str()), as("public"), as("public"), as(""), as(""), as(""),
                                   SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
        ASSERT_EQ(snmp_community_add_comm_entry(&c), 0);
    }
    Request r = bulk({"1.3.6.1"}, 0, 100000);
    EXPECT_EQ(handle_snmp_request(r.get()), 0);
    EXPECT_EQ(r->error_status, 0);
    EXPECT_GT(r->varbind_count, 20u);
    // The answer must stay 232 below the full buffer size, not merely fit into it.
    EXPECT_LE(answerSize(r.get()), SNMP_MSG_BUFFER_SIZE - 232u);
    EXPECT_EQ(nameAt(r.get(), 0), "1.3.6.1.2.1.1.1.0");
    // The requester's limit is kept too, up to the last whole varbind.
    LOCKED(snmp_mh_max_resp_size = 100);
    Request small = bulk({"1.3.6.1"}, 0, 100000);
    EXPECT_EQ(handle_snmp_request(small.get()), 0);
    EXPECT_LE(answerSize(small.get()), 100u);
    // Both answers start from the same name, so the large one holds at this position the varbind
    // that the small one left out. Adding it must exceed 100, which shows that the cut did not
    // come too early.
    EXPECT_GT(answerSize(small.get()) + estimate_size(&r->varbinds[small->varbind_count]), 100u);
    EXPECT_EQ(nameAt(small.get(), 1), nameAt(r.get(), 1));
}

TEST_F(MibTree, BulkIsTooBigWhenNotOneVarbindFits) {
    // The limit is smaller than any single varbind. Nothing can be returned, and the error has
    // index 0 because it concerns the whole message.
    LOCKED(snmp_mh_max_resp_size = 10);
    Request r = bulk({"1.3.6.1"}, 0, 5);
    EXPECT_EQ(handle_snmp_request(r.get()), SNMP_RC_NOK);
    EXPECT_EQ(r->error_status, SNMP_ERR_TOOBIG);
    EXPECT_EQ(r->error_index, 0);
    EXPECT_EQ(r->varbind_count, 0u);
}

TEST_F(MibTree, BulkNeverWritesPastTheAnswerSlots) {
    Request r = bulk({"1.3.6.1"}, 0, 1000, 10);
    EXPECT_EQ(handle_snmp_request(r.get()), 0);
    ASSERT_EQ(r->varbind_count, 10u);
    // Without capability rows the system group fills slots 0 to 7. The last two slots take the
    // first served objects of the next module, so the limit also holds across a module change.
    EXPECT_EQ(nameAt(r.get(), 7), "1.3.6.1.2.1.1.8.0");
    EXPECT_EQ(nameAt(r.get(), 9), "1.3.6.1.2.1.11.3.0");
}

TEST_F(MibTree, BulkNonRepeatersAndRepeatersThatEndAtDifferentTimes) {
    // With one non-repeater and zero repetitions, the first name is answered once and the second,
    // a repeater, not at all.
    Request first = bulk({"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0"}, 1, 0);
    EXPECT_EQ(handle_snmp_request(first.get()), 0);
    ASSERT_EQ(first->varbind_count, 1u);
    EXPECT_EQ(nameAt(first.get(), 0), "1.3.6.1.2.1.1.2.0");
    // One repeater starts at the last object, the other at the first: the
    // answer goes on for the second while the first stays at endOfMibView.
    Request mixed = bulk({"1.3.6.1.6.3.18.1.2", "1.3.6.1.2.1.1"}, 0, 3);
    EXPECT_EQ(handle_snmp_request(mixed.get()), SNMP_RC_NOK);
    EXPECT_EQ(mixed->error_status, 0);
    // Three rounds of two repeaters give six varbinds, interleaved as round * 2 + column. Even
    // positions belong to the exhausted repeater, which keeps its place so that the columns stay
    // aligned.
    ASSERT_EQ(mixed->varbind_count, 6u);
    for (uint32_t i : {0u, 2u, 4u}) EXPECT_EQ(typeAt(mixed.get(), i), ASN_END_OF_MIB_VIEW);
    EXPECT_EQ(nameAt(mixed.get(), 1), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(nameAt(mixed.get(), 3), "1.3.6.1.2.1.1.2.0");
    EXPECT_EQ(nameAt(mixed.get(), 5), "1.3.6.1.2.1.1.3.0");
    // Zero repetitions with no non-repeaters is a valid request that gets an empty answer, not an
    // error.
    Request none = bulk({"1.3.6.1"}, 0, 0);
    EXPECT_EQ(handle_snmp_request(none.get()), 0);
    EXPECT_EQ(none->varbind_count, 0u);
}

TEST_F(MibTree, SetOfReadOnlyOrUnservedObjectsIsNotWritable) {
    SetAnswer a = set({{"1.3.6.1.2.1.1.4.0", text("x")}, {"1.3.6.1.2.1.1.1.0", text("y")}});
    EXPECT_EQ(a.status, SNMP_ERR_NOTWRITABLE);
    // Indexes count from 1. The first varbind is writable and was accepted, so the error must name
    // the second.
    EXPECT_EQ(a.index, 2);
    EXPECT_EQ(get("1.3.6.1.2.1.1.4.0"), "VELTRAP - Unspecified");  // the first varbind was undone
    // An OID that no module serves is also refused as NOTWRITABLE.
    a = set({{"1.3.6.1.4.1.1.0", integer(1)}});
    EXPECT_EQ(a.status, SNMP_ERR_NOTWRITABLE);
    EXPECT_EQ(a.index, 1);
}

TEST_F(MibTree, FailedCommitOfOneVarbindUndoesTheOthers) {
    snmp_community_values c = {as("c1"),  as("public"), as("public"), as(""), as(""), as(""),
                               SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_community_add_comm_entry(&c), 0);
    FailingModule failing;
    // The four varbinds are a scalar, a column of the existing row c1 (99.49), a new row "new"
    // (110.101.119) and the failing module. Each of the first three needs a different kind of
    // undo.
    SetAnswer a = set({{"1.3.6.1.2.1.1.4.0", text("night shift")},
                       {"1.3.6.1.6.3.18.1.1.1.6.99.49", text("tagged")},
                       {"1.3.6.1.6.3.18.1.1.1.8.110.101.119", integer(SNMP_ROW_CREATE_AND_WAIT)},
                       {"1.3.6.1.4.1.32473.99.1.0", integer(1)}});
    EXPECT_EQ(a.rc, SNMP_RC_NOK);
    EXPECT_EQ(a.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(a.index, 4);
    EXPECT_EQ(get("1.3.6.1.2.1.1.4.0"), "VELTRAP - Unspecified");
    EXPECT_EQ(get("1.3.6.1.6.3.18.1.1.1.6.99.49"), "''h");  // the tag is empty again
    // The column exists and only the row is missing, hence noSuchInstance.
    EXPECT_EQ(get("1.3.6.1.6.3.18.1.1.1.8.110.101.119"), "noSuchInstance");  // the new row is gone
}

TEST_F(MibTree, EveryTableUndoesChangesAndNewRowsWhenAnotherCommitFails) {
    fillEveryTable();
    FailingModule failing;
    // Both parts of a user's index carry a length before their characters, because neither is
    // implied. In the access index the .0 is the length of the empty context name, followed by
    // model 2 and level 1.
    const std::string user = octetIndex(testEngineID()) + "." + octetIndex("alice");
    const std::string groupIndex = "2." + octetIndex("public");
    const std::string accessIndex = octetIndex("everyone") + ".0.2.1";
    // Each case pairs a changed column of an existing row with the RowStatus of a row that does
    // not exist. The old values come from fillEveryTable or the engine's start configuration, so
    // changing those means changing this table.
    const struct {
        const char* table;
        std::string changed;
        snmp_container* value;
        std::string before;
        std::string created;  // the RowStatus of a new row
    } cases[] = {
        {"community", "1.3.6.1.6.3.18.1.1.1.6.99.49", text("t"), "''h", "1.3.6.1.6.3.18.1.1.1.8.110"},
        {"target address", "1.3.6.1.6.3.12.1.2.1.5." + octetIndex("manager", true), integer(7), "3",
         "1.3.6.1.6.3.12.1.2.1.9.110"},
        {"target parameters", "1.3.6.1.6.3.12.1.3.1.6.118.50", integer(3), "2", "1.3.6.1.6.3.12.1.3.1.7.110"},
        {"notify", "1.3.6.1.6.3.13.1.1.1.2.116.114.97.112", text("other"), "trap", "1.3.6.1.6.3.13.1.1.1.5.110"},
        {"filter profile", "1.3.6.1.6.3.13.1.2.1.1.118.50", text("q"), "p", "1.3.6.1.6.3.13.1.2.1.3.110"},
        {"filter", "1.3.6.1.6.3.13.1.3.1.3.1.112.1.3.6.1.2.1", integer(2), "1", "1.3.6.1.6.3.13.1.3.1.5.1.110.1.3"},
        {"usm user", "1.3.6.1.6.3.15.1.2.2.1.11." + user, text("pub"), "''h",
         "1.3.6.1.6.3.15.1.2.2.1.13." + octetIndex(testEngineID()) + ".1.110"},
        {"vacm group", "1.3.6.1.6.3.16.1.2.1.3." + groupIndex, text("x"), "everyone", "1.3.6.1.6.3.16.1.2.1.5.3.1.110"},
        {"vacm access", "1.3.6.1.6.3.16.1.4.1.4." + accessIndex, integer(2), "1",
         "1.3.6.1.6.3.16.1.4.1.9.1.110.0.3.2"},
        {"vacm view", "1.3.6.1.6.3.16.1.5.2.1.4." + octetIndex("internet") + ".4.1.3.6.1", integer(2), "1",
         "1.3.6.1.6.3.16.1.5.2.1.6.1.110.2.1.3"},
    };
    for (const auto& c : cases) {
        // CREATE_AND_WAIT can make a row without its other columns. One request changes a row,
        // creates another in the same table and then fails, so both undo paths run together.
        SetAnswer a = set({{c.changed, c.value},
                           {c.created, integer(SNMP_ROW_CREATE_AND_WAIT)},
                           {"1.3.6.1.4.1.32473.99.1.0", integer(1)}});
        EXPECT_EQ(a.status, SNMP_ERR_COMMITFAILED) << c.table;
        EXPECT_EQ(a.index, 3) << c.table;
        // The engine is not restarted between cases, so a change left behind by one table would
        // still be there for the next.
        EXPECT_EQ(get(c.changed), c.before) << c.table;
        EXPECT_EQ(get(c.created), "noSuchInstance") << c.table;
    }
}

TEST_F(MibTree, EngineLockMakesConcurrentCallersWait) {
    // One thread adds and deletes rows while another walks the same table
    // through the handler; every entry takes the engine lock, so neither sees
    // the other half done.
    std::atomic<bool> written(false);
    std::thread writer([&written] {
        // Seven keys are reused, so adds often meet a row that is already there. Counting the last
        // round for each key, c0 and c3 end deleted (i = 1995 and 1998) and the other five stay,
        // so the table is not empty at the end.
        for (int i = 0; i < 2000; i++) {
            std::string index = "c" + std::to_string(i % 7);
            snmp_community_values c = {as(index.c_str()), as("public"), as("sec"), as(""), as(""), as(""),
                                       SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
            snmp_community_add_comm_entry(&c);
            snmp_adminString key = as(index.c_str());
            if (i % 3 == 0) snmp_community_delete_comm_entry(&key);
        }
        written = true;
    });
    // Walks on until one walk began after the writer was done, so a writer
    // that starts late still leaves rows to find.
    int answers = 0;
    for (int i = 0;; i++) {
        // The flag is read before the walk begins, so the last walk starts when all writes are
        // done and is sure to find rows. At least 300 walks run in any case.
        bool last = i >= 299 && written;
        std::string current = "1.3.6.1.6.3.18.1.1";
        // At most 7 rows of 7 columns, 49 names, can exist, so 100 steps cover the table and still
        // bound a walk that fails to advance.
        for (int step = 0; step < 100; step++) {
            Request r = makeRequest(SNMP_PDU_GETNEXT, {current});
            handle_snmp_request(r.get());
            std::string name = nameAt(r.get(), 0);
            // The prefix is 19 characters long including its final dot. The first name outside the
            // community table ends this walk.
            if (name.compare(0, 19, "1.3.6.1.6.3.18.1.1.") != 0) break;
            current = name;
            answers++;
        }
        if (last) break;
    }
    // The join must come before the lock below: holding the lock while waiting for a writer that
    // needs it would deadlock.
    writer.join();
    EXPECT_GT(answers, 0);
    SnmpEngineLock lock;  // recursive: a holder may call any entry
    EXPECT_NE(snmp_first_communityEntry(), nullptr);
}

}  // namespace
