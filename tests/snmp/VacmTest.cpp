// View-based access control: the tables' order and checks, view matching
// with masks (RFC 3415's examples), the two-pass clean-up, and the
// SNMP-VIEW-BASED-ACM-MIB served through the MIB object handler.
#include <gtest/gtest.h>

#include "snmp_dp/engine/snmp_mib_module.h"
#include "snmp_dp/engine/snmp_mib_row.h"
#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

// Tests the access-control tables by direct calls and by requests through the MIB handler. The
// first half adds rows with addGroup() and addView(), then asks inView() for decisions or
// columnIndexes() for the order in which rows are served. The second half creates, changes and
// destroys rows by SET and reads them back, with attention to what a failed request leaves behind.
// The fixture starts the engine before each test, which already brings rows such as the "public"
// groups and the "internet" and "restricted" views, so expectations have to allow for them.
const std::string kVacm = "1.3.6.1.6.3.16.1";

class Vacm : public ::testing::Test {
protected:
    void SetUp() override { startMibEngine(); }
};

// The returned Container holds what was created from the text; callers lend its pointer with get()
// and must keep it in scope meanwhile.
Container oid(const char* text) { return Container(snmp_create_oid_container(text)); }

// The defaults make a complete active row, so a test names only what it is about. The result is
// the add's return code.
int addGroup(int32_t model, const char* name, const char* group = "g", uint32_t status = SNMP_ROW_ACTIVE) {
    snmp_vacm_group_values v = {model, as(name), as(group), SNMP_STORAGE_VOLATILE, status};
    return snmp_vacm_add_group_entry(&v);
}

// An empty mask is passed as a null pointer, not as an empty string. tree and m are named locals
// so that the pointers in the record stay valid through the add.
int addView(const char* view, const char* subtree, const std::string& mask = "",
            uint32_t type = SNMP_VACM_INCLUDED, uint32_t status = SNMP_ROW_ACTIVE) {
    Container tree = oid(subtree);
    Container m = octetValue(mask);
    snmp_vacm_view_values v = {as(view), tree.get(), mask.empty() ? nullptr : m.get(), type,
                               SNMP_STORAGE_VOLATILE, status};
    return snmp_vacm_add_view_entry(&v);
}

// Mode 0 asks about the object itself; mode 1 asks for GETNEXT, where something below the object
// may do.
bool inView(const char* view, const char* oidText, int mode = 0) {
    snmp_adminString name = as(view);
    Container o = oid(oidText);
    return snmp_vacm_oid_in_view(&name, o.get(), mode) == 0;
}

TEST_F(Vacm, RowsAreKeptInIndexOrderAndDuplicatesRefused) {
    ASSERT_EQ(addGroup(3, "b"), 0);
    ASSERT_EQ(addGroup(1, "zz"), 0);
    ASSERT_EQ(addGroup(3, "a"), 0);
    EXPECT_EQ(addGroup(3, "a"), SNMP_RC_DUPLICATE);
    std::string publicIndex = octetIndex("public");
    EXPECT_EQ(columnIndexes(kVacm + ".2.1.3"), (std::vector<std::string>{"1.2.122.122", "1." + publicIndex,
                                                                         "2." + publicIndex, "3.1.97", "3.1.98"}));
    // Within one view, fewer sub-identifiers first; a shorter view name
    // first (before "internet" and "restricted" too).
    ASSERT_EQ(addView("abc", "1.1"), 0);
    ASSERT_EQ(addView("ab", "1.3.6.1.2"), 0);
    ASSERT_EQ(addView("ab", "1.3.6.1"), 0);
    ASSERT_EQ(addView("ab", "1.4"), 0);
    std::vector<std::string> views = columnIndexes(kVacm + ".5.2.1.4");
    ASSERT_GE(views.size(), 4u);
    // Drops the views made at start, which sort after these because their names are longer.
    views.resize(4);
    EXPECT_EQ(views, (std::vector<std::string>{"2.97.98.2.1.4", "2.97.98.4.1.3.6.1", "2.97.98.5.1.3.6.1.2",
                                               "3.97.98.99.2.1.1"}));
}

TEST_F(Vacm, AddsCheckTheirStrings) {
    snmp_vacm_access_values access = {as("g"), as(""), 3, 1, 1, as("v"), as(""), as(""), 2, 1};
    EXPECT_EQ(snmp_vacm_add_access_entry(&access), 0);  // an empty context prefix is allowed
    EXPECT_EQ(addGroup(3, ""), SNMP_RC_INCORRECT_LENGTH);
    // The same code is also left in a global, read here under LOCKED.
    EXPECT_EQ(LOCKED(snmp_vacm_create_group_rc), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(addGroup(3, std::string(33, 'x').c_str()), SNMP_RC_INCORRECT_LENGTH);
    // 17 octets is one more than a mask may have: 16 octets are 128 bits, one for each
    // sub-identifier an OID can hold.
    EXPECT_EQ(addView("v", "1.3.6.1", std::string(17, '\xff')), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_vacm_add_viewFamilyMember("v", "not an oid", nullptr, 1, 2), SNMP_RC_NOK);
    // A length of 4 with no data is reported as a null pointer, not as a bad length.
    snmp_vacm_group_values noName = {3, {4, nullptr}, as("g"), 2, 1};
    EXPECT_EQ(snmp_vacm_add_group_entry(&noName), SNMP_RC_NULL_PTR);
    EXPECT_EQ(snmp_vacm_add_group_entry(nullptr), SNMP_RC_NULL_PTR);
}

TEST_F(Vacm, InitialViewsOfEachLevel) {
    // Counts the rows whose index starts with the view's length-prefixed name. Each comparison
    // adds 0 or 1.
    auto families = [](const char* view) {
        std::string prefix = kVacm + ".5.2.1.4." + octetIndex(view) + ".";
        int n = 0;
        for (const std::string& index : columnIndexes(kVacm + ".5.2.1.4"))
            n += (kVacm + ".5.2.1.4." + index).compare(0, prefix.size(), prefix) == 0;
        return n;
    };
    EXPECT_EQ(families("internet"), 1);
    EXPECT_EQ(families("restricted"), 5);
    // Emptied first, since level 1 would otherwise collide with the rows made at start.
    snmp_vacm_destroy_view_table();
    EXPECT_EQ(snmp_vacm_create_initial_mibViews(1), 0);
    EXPECT_EQ(families("restricted"), 1);
    // Level 3 succeeds on top of level 1's rows, while repeating level 1 below reports duplicates.
    EXPECT_EQ(snmp_vacm_create_initial_mibViews(3), 0);
    EXPECT_EQ(snmp_vacm_create_initial_mibViews(4), SNMP_RC_NOK);
    EXPECT_EQ(snmp_vacm_create_initial_mibViews(1), SNMP_RC_DUPLICATE);  // all tried, the last failure told
}

TEST_F(Vacm, LongestMatchingFamilyDecides) {
    ASSERT_EQ(addView("v", "1.3.6.1"), 0);
    ASSERT_EQ(addView("v", "1.3.6.1.6.3.15", "", SNMP_VACM_EXCLUDED), 0);
    EXPECT_TRUE(inView("v", "1.3.6.1.2.1.1.5.0"));
    // Both families match. The excluded one has 7 sub-identifiers against 4, so it decides.
    EXPECT_FALSE(inView("v", "1.3.6.1.6.3.15.1.1.2.0"));
    EXPECT_TRUE(inView("v", "1.3.6.1.6"));
    EXPECT_FALSE(inView("v", "1.3.6"));  // shorter than every family
    EXPECT_FALSE(inView("other", "1.3.6.1.2.1.1.5.0"));
}

TEST_F(Vacm, MaskBitsMakeSubidentifiersWildcards) {
    // RFC 3415's example: the tenth sub-identifier (an ifTable column) is free.
    ASSERT_EQ(addView("if", "1.3.6.1.2.1.2.2.1.0.1", "\xff\xbf"), 0);
    // The mask ff bf is 11111111 10111111: bit 10 is clear, so 7 is accepted where the family has
    // 0.
    EXPECT_TRUE(inView("if", "1.3.6.1.2.1.2.2.1.7.1"));
    EXPECT_TRUE(inView("if", "1.3.6.1.2.1.2.2.1.8.1"));
    // The ninth sub-identifier is 2 instead of 1, and its bit is set, so there is no match.
    EXPECT_FALSE(inView("if", "1.3.6.1.2.1.2.2.2.7.1"));
    // A one-octet mask: the sub-identifiers beyond its bits must match.
    ASSERT_EQ(addView("if8", "1.3.6.1.2.1.2.2.1.0.1", "\xff"), 0);
    // The mask covers 8 sub-identifiers and the missing bits count as ones. The tenth, 7, must
    // then equal 0 and does not.
    EXPECT_FALSE(inView("if8", "1.3.6.1.2.1.2.2.1.7.1"));
    // The 11 sub-identifiers of the family match, and the extra 5 only places the object below it.
    EXPECT_TRUE(inView("if8", "1.3.6.1.2.1.2.2.1.0.1.5"));
}

TEST_F(Vacm, GetNextModeSeesFamiliesBelowTheObject) {
    ASSERT_EQ(addView("in", "1.3.6.1.6.3.15.1.1"), 0);
    ASSERT_EQ(addView("out", "1.3.6.1.6.3.15.1.1", "", SNMP_VACM_EXCLUDED), 0);
    EXPECT_TRUE(inView("in", "1.3.6.1.6.3", 1));
    // An excluded family below the object also gives true in mode 1.
    EXPECT_TRUE(inView("out", "1.3.6.1.6.3", 1));
    // In mode 0 a family longer than the object cannot match: 9 sub-identifiers against 6.
    EXPECT_FALSE(inView("in", "1.3.6.1.6.3", 0));
    ASSERT_EQ(addView("idle", "1.3.6.1", "", SNMP_VACM_INCLUDED, SNMP_ROW_NOT_IN_SERVICE), 0);
    EXPECT_FALSE(inView("idle", "1.3.6.1.2.1.1.1.0"));  // only active rows count
}

TEST_F(Vacm, InactiveRowsGoAfterTwoCleanUps) {
    ASSERT_EQ(addGroup(3, "waiting", "g", SNMP_ROW_NOT_READY), 0);
    ASSERT_EQ(addGroup(3, "rescued", "g", SNMP_ROW_NOT_IN_SERVICE), 0);
    snmp_adminString waiting = as("waiting"), rescued = as("rescued");
    snmp_vacm_cleanup(nullptr);
    EXPECT_NE(snmp_vacm_find_groupEntry(3, &waiting), nullptr);
    // Made active between the two passes, the row must survive the second although the first found
    // it inactive.
    snmp_vacm_find_groupEntry(3, &rescued)->row.status = SNMP_ROW_ACTIVE;
    // The argument is handed back unchanged.
    EXPECT_EQ(snmp_vacm_cleanup(&waiting), &waiting);
    EXPECT_EQ(snmp_vacm_find_groupEntry(3, &waiting), nullptr);
    EXPECT_NE(snmp_vacm_find_groupEntry(3, &rescued), nullptr);
    snmp_adminString empty = as("");
    EXPECT_NE(snmp_vacm_find_contextEntry(&empty), nullptr);  // contexts are never cleaned
}

// ---------------------------------------------------------------- the MIB handler

std::string groupName(int32_t model, const char* name) {
    // Column 3 is the group name and column 5, below, the row status. Both take the same index,
    // the model and then the length-prefixed name.
    return kVacm + ".2.1.3." + std::to_string(model) + "." + octetIndex(name);
}
std::string groupStatus(int32_t model, const char* name) {
    return kVacm + ".2.1.5." + std::to_string(model) + "." + octetIndex(name);
}

TEST_F(Vacm, GroupRowMadeWithCreateAndWaitBecomesActiveWhenComplete) {
    EXPECT_EQ(get(groupName(3, "bob")), "noSuchInstance");
    EXPECT_EQ(set({{groupStatus(3, "bob"), integer(SNMP_ROW_CREATE_AND_WAIT)}}).status, 0);
    EXPECT_EQ(get(groupStatus(3, "bob")), std::to_string(SNMP_ROW_NOT_READY));
    EXPECT_EQ(set({{groupName(3, "bob"), text("ops")}}).status, 0);
    // Supplying the missing name does not activate the row; that takes the explicit SET to active
    // below.
    EXPECT_EQ(get(groupStatus(3, "bob")), std::to_string(SNMP_ROW_NOT_READY));
    EXPECT_EQ(set({{groupStatus(3, "bob"), integer(SNMP_ROW_ACTIVE)}}).status, 0);
    EXPECT_EQ(get(groupStatus(3, "bob")), std::to_string(SNMP_ROW_ACTIVE));
    EXPECT_EQ(get(groupName(3, "bob")), "ops");
    // destroy removes it
    EXPECT_EQ(set({{groupStatus(3, "bob"), integer(SNMP_ROW_DESTROY)}}).status, 0);
    EXPECT_EQ(get(groupName(3, "bob")), "noSuchInstance");
}

TEST_F(Vacm, CreateAndGoNeedsTheGroupNameInTheSameRequest) {
    // The status comes before the name, so whether the row is complete can only be judged once
    // both bindings have been seen.
    SetAnswer made = set({{groupStatus(3, "eve"), integer(SNMP_ROW_CREATE_AND_GO)}, {groupName(3, "eve"), text("g")}});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(get(groupStatus(3, "eve")), std::to_string(SNMP_ROW_ACTIVE));
    SetAnswer half = set({{groupStatus(3, "mal"), integer(SNMP_ROW_CREATE_AND_GO)}});
    EXPECT_EQ(half.status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(half.index, 1);
    EXPECT_EQ(get(groupStatus(3, "mal")), "noSuchInstance");  // UNDO deleted it
}

TEST_F(Vacm, RowStatusErrorsLeaveTheTablesAsTheyWere) {
    // createAndGo of an existing row after a change to another row of the
    // same table in the same request: both stay as they were.
    SetAnswer a = set({{groupName(2, "public"), text("changed")}, {groupStatus(1, "public"), integer(4)}});
    EXPECT_EQ(a.status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(a.index, 2);
    // The first binding was valid by itself, yet it is rolled back because the second one failed.
    EXPECT_EQ(get(groupName(2, "public")), "everyone");
    EXPECT_EQ(get(groupStatus(1, "public")), std::to_string(SNMP_ROW_ACTIVE));
    // destroy of a row that does not exist: nothing to do, nothing made.
    EXPECT_EQ(set({{groupStatus(3, "ghost"), integer(SNMP_ROW_DESTROY)}}).status, 0);
    EXPECT_EQ(get(groupStatus(3, "ghost")), "noSuchInstance");
    // notReady is a state that may be read but not set, so it is a wrong value whether or not the
    // row exists.
    EXPECT_EQ(set({{groupStatus(3, "ghost"), integer(SNMP_ROW_NOT_READY)}}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set({{groupStatus(3, "ghost"), integer(SNMP_ROW_ACTIVE)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(get(groupStatus(3, "ghost")), "noSuchInstance");
}

TEST_F(Vacm, AFourthRowInOneSetIsResourceUnavailable) {
    SetAnswer a = set({{groupStatus(3, "a"), integer(SNMP_ROW_CREATE_AND_WAIT)},
                       {groupStatus(3, "b"), integer(SNMP_ROW_CREATE_AND_WAIT)},
                       {groupStatus(3, "c"), integer(SNMP_ROW_CREATE_AND_WAIT)}});
    // The third creation fails, and the two accepted before it are undone with it.
    EXPECT_EQ(a.status, SNMP_ERR_RESOURCEUNAVAILABLE);
    EXPECT_EQ(a.index, 3);
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(get(groupStatus(3, name)), "noSuchInstance") << name;
}

TEST_F(Vacm, ContextsAreReadOnly) {
    // The empty context name has length 0 and no octets, so its index is the single sub-identifier
    // 0.
    std::string empty = kVacm + ".1.1.1.0";
    EXPECT_EQ(set({{empty, text("x")}}).status, SNMP_ERR_WRONGTYPE);
    EXPECT_EQ(set({{kVacm + ".1.1.1." + octetIndex("other"), text("x")}}).status, SNMP_ERR_NOTWRITABLE);
    EXPECT_EQ(get(kVacm + ".1.1.1." + octetIndex("other")), "noSuchInstance");
    EXPECT_EQ(next(kVacm), empty + " = ''h");  // the empty context is always there
}

TEST_F(Vacm, ColumnChecks) {
    // The index names the group "everyone", an empty context prefix (0), security model 2 and
    // security level 1.
    auto col = [&](int c) { return kVacm + ".4.1." + std::to_string(c) + "." + octetIndex("everyone") + ".0.2.1"; };
    // The match column takes 1 (exact) or 2 (prefix).
    EXPECT_EQ(set({{col(4), integer(3)}}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set({{col(4), integer(SNMP_VACM_MATCH_PREFIX)}}).status, 0);
    EXPECT_EQ(set({{col(5), text(std::string(33, 'v'))}}).status, SNMP_ERR_WRONGLENGTH);
    EXPECT_EQ(set({{col(5), integer(1)}}).status, SNMP_ERR_WRONGTYPE);
    // permanent is a defined storage type, so the answer is inconsistentValue and not wrongValue.
    EXPECT_EQ(set({{col(8), integer(SNMP_STORAGE_PERMANENT)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    // The view name is followed by the subtree's length, 4, and then 1.3.6.1.
    std::string view = "." + octetIndex("internet") + ".4.1.3.6.1";
    EXPECT_EQ(set({{kVacm + ".5.2.1.3" + view, text(std::string(17, '\xff'))}}).status, SNMP_ERR_WRONGLENGTH);
    EXPECT_EQ(set({{kVacm + ".5.2.1.4" + view, integer(3)}}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(get(kVacm + ".5.2.1.3" + view), "''h");  // no mask reads as an empty string
    // A readOnly row refuses every change.
    grant(SNMP_SEC_MODEL_USM, "fixed", "fixed", SNMP_SEC_LEVEL_AUTH, "internet", "", SNMP_STORAGE_READONLY);
    EXPECT_EQ(set({{groupName(3, "fixed"), text("other")}}).status, SNMP_ERR_NOTWRITABLE);
    EXPECT_EQ(set({{groupStatus(3, "fixed"), integer(SNMP_ROW_DESTROY)}}).status, SNMP_ERR_NOTWRITABLE);
}

TEST_F(Vacm, MalformedIndexesNameNoRow) {
    // A string length beyond the sub-identifiers, an octet above 255, a
    // security model beyond 32 bits signed: no row, nothing made.
    EXPECT_EQ(get(kVacm + ".2.1.3.3.40.97"), "noSuchInstance");
    // The name claims 40 octets and only one follows.
    EXPECT_EQ(set({{kVacm + ".2.1.5.3.40.97", integer(5)}}).status, SNMP_ERR_NOCREATION);
    EXPECT_EQ(set({{kVacm + ".2.1.5.3.1.256", integer(5)}}).status, SNMP_ERR_NOCREATION);
    // 3000000000 is above 2147483647, the largest security model.
    EXPECT_EQ(set({{kVacm + ".2.1.5.3000000000.1.97", integer(5)}}).status, SNMP_ERR_NOCREATION);
    // The name 1.97 is complete, so the 9 after it is left over and spoils the index.
    EXPECT_EQ(set({{kVacm + ".2.1.5.3.1.97.9", integer(5)}}).status, SNMP_ERR_NOCREATION);
    EXPECT_EQ(set({{kVacm + ".5.2.1.6.1.118.0", integer(5)}}).status, SNMP_ERR_NOCREATION);  // empty subtree
    EXPECT_EQ(set({{kVacm + ".3.1.1.0", integer(5)}}).status, SNMP_ERR_NOCREATION);
    // The same OID gives noCreation to a SET but noSuchObject to a GET, as the MIB has no object
    // there.
    EXPECT_EQ(get(kVacm + ".3.1.1.0"), "noSuchObject");
}

TEST_F(Vacm, ViewSpinLockTestsAndIncrements) {
    std::string lockOid = kVacm + ".5.1.0";
    int32_t v = std::stoi(get(lockOid));
    // A value ahead of the lock is refused just like a stale one.
    EXPECT_EQ(set({{lockOid, integer(v + 5)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(get(lockOid), std::to_string(v));
    EXPECT_EQ(set({{lockOid, integer(v)}}).status, 0);
    EXPECT_EQ(get(lockOid), std::to_string(v + 1));
    // The lock never takes 2147483647: 2147483646 is followed by 0.
    SnmpSpinLock edge;
    edge.start(2147483646);
    snmp_binder b = {SNMP_OP_SET, 0, 0, 0, nullptr};
    // Equal to the lock's current value, so the check passes and the commit goes on to wrap.
    Container value(integer(2147483646));
    EXPECT_EQ(edge.check(&b, value.get()), 0);
    EXPECT_EQ(edge.commit(&b), 0);
    EXPECT_EQ(edge.current(), 0);
    EXPECT_EQ(edge.undo(&b), 0);
    // Undo has to bring back the value from before the wrap; counting one down from 0 would give
    // -1.
    EXPECT_EQ(edge.current(), 2147483646);
}

TEST_F(Vacm, GetNextRunsPastTheLastViewRow) {
    // With the table emptied, the row "z" is the only one and so both first and last.
    snmp_vacm_destroy_view_table();
    ASSERT_EQ(addView("z", "1.3"), 0);
    // Column 6 is the last of the table, so this instance has no successor there. Its index reads
    // 1.122 for "z", then 2.1.3 for the subtree.
    std::string last = kVacm + ".5.2.1.6." + octetIndex("z") + ".2.1.3";
    DirectCall c = direct(snmp_vacm_request, SNMP_OP_GETNEXT, last, 8);
    EXPECT_EQ(c.rc, -2);
    EXPECT_EQ(c.index, 1u);
    EXPECT_EQ(c.value, "endOfMibView");
    // Starting from the bare column, GETNEXT finds its first instance, here the same row, with
    // status 1 (active).
    c = direct(snmp_vacm_request, SNMP_OP_GETNEXT, kVacm + ".5.2.1.6", 8);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.name, last);
    EXPECT_EQ(c.value, "1");
}

}  // namespace
