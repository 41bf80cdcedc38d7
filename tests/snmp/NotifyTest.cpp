// SNMP-NOTIFICATION-MIB: the notify, filter-profile and filter tables by
// record and through the handler, their index order and index checks.
#include <gtest/gtest.h>

#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

// Checks the three tables of SNMP-NOTIFICATION-MIB from two sides: rows added and deleted through
// the record functions, and columns read and written through the request handler. The column
// helpers build the instance names that the handler tests use, so they fix how a row's key turns
// into an index. Every test starts from the fixture's startMibEngine call, and the walk and the
// index order tests count on finding no other rows in the tables they read. Creation by SET is
// tested for refusal as well as success, because a refused request must leave no row behind.
const std::string kNotify = "1.3.6.1.6.3.13.1";

class Notify : public ::testing::Test {
protected:
    void SetUp() override { startMibEngine(); }
};

// The name is an IMPLIED index in the MIB, so it goes in without a leading length, as it does in
// profileCol.
std::string notifyCol(int column, const char* name) {
    return kNotify + ".1.1." + std::to_string(column) + "." + octetIndex(name, true);
}
std::string profileCol(int column, const char* name) {
    return kNotify + ".2.1." + std::to_string(column) + "." + octetIndex(name, true);
}
// The profile name is followed by another index part, so its length has to come first: profile "z"
// with subtree 1.3 gives 1.122.1.3. The subtree comes last and needs no length.
std::string filterCol(int column, const char* profile, const char* subtree) {
    return kNotify + ".3.1." + std::to_string(column) + "." + octetIndex(profile) + "." + subtree;
}

TEST_F(Notify, NotifyRecordsAreTrapsWithBoundedTags) {
    // The last two fields are the storage type, 2 for volatile, and the row status, 1 for active.
    snmp_notify_values inform = {as("i"), as("t"), SNMP_NOTIFY_INFORM, 2, 1};
    EXPECT_EQ(snmp_notify_add_notify_entry(&inform), SNMP_RC_NOK);
    // The refused record must not leave a row in the table.
    EXPECT_EQ(snmp_first_notify_Entry(), nullptr);
    std::string tag(255, 't');
    snmp_notify_values trap = {as("t"), as(tag.c_str()), SNMP_NOTIFY_TRAP, 2, 1};
    EXPECT_EQ(snmp_notify_add_notify_entry(&trap), 0);
    // 255 octets is the longest tag; this makes 256. Growing the string may move its buffer, so
    // the next record takes c_str() anew.
    tag += "t";
    snmp_notify_values longTag = {as("u"), as(tag.c_str()), SNMP_NOTIFY_TRAP, 2, 1};
    EXPECT_EQ(snmp_notify_add_notify_entry(&longTag), SNMP_RC_INCORRECT_LENGTH);
    // A length of 3 with no text behind it is refused as a null pointer, not read as an empty tag.
    snmp_notify_values noTagText = {as("v"), {3, nullptr}, SNMP_NOTIFY_TRAP, 2, 1};
    EXPECT_EQ(snmp_notify_add_notify_entry(&noTagText), SNMP_RC_NULL_PTR);
}

TEST_F(Notify, NotifyRowsThroughTheHandler) {
    // A row without a tag is incomplete, so createAndGo fails and the GET after it finds nothing.
    EXPECT_EQ(set({{notifyCol(5, "n"), integer(SNMP_ROW_CREATE_AND_GO)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(get(notifyCol(5, "n")), "noSuchInstance");
    // The status comes before the tag in the request, so the row has to be judged on the request
    // as a whole, not varbind by varbind.
    EXPECT_EQ(set({{notifyCol(5, "n"), integer(SNMP_ROW_CREATE_AND_GO)}, {notifyCol(2, "n"), text("toMgr")}}).status,
              0);
    EXPECT_EQ(get(notifyCol(5, "n")), std::to_string(SNMP_ROW_ACTIVE));
    EXPECT_EQ(get(notifyCol(3, "n")), std::to_string(SNMP_NOTIFY_TRAP));
    // The type is trap by default and cannot be set to inform, in line with the record function
    // that refuses informs.
    EXPECT_EQ(set({{notifyCol(3, "n"), integer(SNMP_NOTIFY_INFORM)}}).status, SNMP_ERR_NOTWRITABLE);
    EXPECT_EQ(set({{notifyCol(2, "n"), text("elsewhere")}}).status, 0);  // the tag may change on an active row
    EXPECT_EQ(get(notifyCol(2, "n")), "elsewhere");
    // A profile row needs its profile name.
    EXPECT_EQ(set({{profileCol(3, "p"), integer(SNMP_ROW_CREATE_AND_GO)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(set({{profileCol(3, "p"), integer(SNMP_ROW_CREATE_AND_GO)}, {profileCol(1, "p"), text("prof")}}).status,
              0);
    EXPECT_EQ(get(profileCol(1, "p")), "prof");
    // One octet beyond the 32 that a profile name may have.
    EXPECT_EQ(set({{profileCol(1, "p"), text(std::string(33, 'x'))}}).status, SNMP_ERR_WRONGLENGTH);
}

TEST_F(Notify, FilterRowsAreCompleteFromTheStart) {
    std::string status = filterCol(5, "prof", "1.3.6.1.2.1");
    // Mask and type both have defaults, empty and included, so the status alone is enough to
    // create an active row.
    EXPECT_EQ(set({{status, integer(SNMP_ROW_CREATE_AND_GO)}}).status, 0);
    EXPECT_EQ(get(status), std::to_string(SNMP_ROW_ACTIVE));
    EXPECT_EQ(get(filterCol(3, "prof", "1.3.6.1.2.1")), std::to_string(SNMP_FILTER_INCLUDED));
    EXPECT_EQ(get(filterCol(2, "prof", "1.3.6.1.2.1")), "''h");  // no mask
    // A mask holds at most 16 octets, one bit for each of the 128 sub-identifiers an OID can have.
    EXPECT_EQ(set({{filterCol(2, "prof", "1.3.6.1.2.1"), text(std::string(17, '\xff'))}}).status,
              SNMP_ERR_WRONGLENGTH);
    // The type is either included (1) or excluded (2).
    EXPECT_EQ(set({{filterCol(3, "prof", "1.3.6.1.2.1"), integer(3)}}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set({{filterCol(2, "prof", "1.3.6.1.2.1"), text("\xff")}}).status, 0);
    EXPECT_EQ(get(filterCol(2, "prof", "1.3.6.1.2.1")), "'ff'h");
    // createAndWait of a filter row: notInService at once.
    EXPECT_EQ(set({{filterCol(5, "prof", "1.3"), integer(SNMP_ROW_CREATE_AND_WAIT)}}).status, 0);
    EXPECT_EQ(get(filterCol(5, "prof", "1.3")), std::to_string(SNMP_ROW_NOT_IN_SERVICE));
}

TEST_F(Notify, FilterIndexesPutTheNameLengthFirst) {
    // "z" (one octet) sorts before "ab" (two) although its octet is higher.
    ASSERT_EQ(snmp_notify_add_filterMember("ab", "1.3.6.1", nullptr, SNMP_FILTER_INCLUDED, 2), 0);
    ASSERT_EQ(snmp_notify_add_filterMember("z", "1.3.6.1", nullptr, SNMP_FILTER_EXCLUDED, 2), 0);
    ASSERT_EQ(snmp_notify_add_filterMember("z", "1.3", nullptr, SNMP_FILTER_INCLUDED, 2), 0);
    EXPECT_EQ(snmp_notify_add_filterMember("z", "1.3", nullptr, SNMP_FILTER_INCLUDED, 2), SNMP_RC_DUPLICATE);
    // A subtree that does not parse as an OID is refused with a code of its own, apart from the
    // duplicate.
    EXPECT_EQ(snmp_notify_add_filterMember("z", "x.y", nullptr, SNMP_FILTER_INCLUDED, 2), SNMP_RC_NOK);
    EXPECT_EQ(columnIndexes(kNotify + ".3.1.3"),
              (std::vector<std::string>{"1.122.1.3", "1.122.1.3.6.1", "2.97.98.1.3.6.1"}));
    snmp_adminString z = as("z");
    Container tree(snmp_create_oid_container("1.3"));
    EXPECT_NE(snmp_notify_find_filterEntry(&z, tree.get()), nullptr);
    // Profile name and subtree identify the row to delete; the remaining fields are left null or
    // zero.
    snmp_notify_filter_values key = {z, tree.get(), nullptr, 0, 0, 0};
    EXPECT_EQ(snmp_notify_delete_filter_entry(&key), 0);
    EXPECT_EQ(snmp_notify_find_filterEntry(&z, tree.get()), nullptr);
}

TEST_F(Notify, MalformedFilterIndexesNameNoRow) {
    // The length says 40, but just three sub-identifiers follow. A GET finds no instance, and a
    // SET cannot create one.
    std::string bad = kNotify + ".3.1.5.40.97.1.3";  // a name length beyond the index
    EXPECT_EQ(get(bad), "noSuchInstance");
    EXPECT_EQ(set({{bad, integer(SNMP_ROW_CREATE_AND_GO)}}).status, SNMP_ERR_NOCREATION);
    // The index ends after the name "a", with no subtree.
    EXPECT_EQ(set({{kNotify + ".3.1.5.1.97", integer(SNMP_ROW_CREATE_AND_GO)}}).status, SNMP_ERR_NOCREATION);
    std::string longTree = kNotify + ".3.1.5.1.97";
    // 8 sub-identifiers of kNotify, 5 more up to the name and 120 here make 133.
    for (int i = 0; i < 120; i++) longTree += ".1";  // more than 128 sub-identifiers in all
    EXPECT_EQ(set({{longTree, integer(SNMP_ROW_CREATE_AND_GO)}}).status, SNMP_ERR_NOCREATION);
}

TEST_F(Notify, WalkOfTheModule) {
    // With the tables empty, GETNEXT finds no successor in the module and returns -2.
    EXPECT_EQ(direct(snmp_notify_request, SNMP_OP_GETNEXT, kNotify, 8).rc, -2);
    snmp_notify_values trap = {as("n"), as("tag"), SNMP_NOTIFY_TRAP, 2, 1};
    ASSERT_EQ(snmp_notify_add_notify_entry(&trap), 0);
    DirectCall first = direct(snmp_notify_request, SNMP_OP_GETNEXT, kNotify, 8);
    EXPECT_EQ(first.rc, 0);
    // The walk starts at column 2, since the name in column 1 serves as the index and is not
    // accessible.
    EXPECT_EQ(first.name, notifyCol(2, "n"));
    EXPECT_EQ(first.value, "tag");
    // A start beyond the third table reports endOfMibView as the value, whereas a start at the
    // last existing instance gives the return code -2.
    EXPECT_EQ(direct(snmp_notify_request, SNMP_OP_GETNEXT, kNotify + ".4", 8).value, "endOfMibView");
    EXPECT_EQ(direct(snmp_notify_request, SNMP_OP_GETNEXT, notifyCol(5, "n"), 8).rc, -2);  // nothing after
}

}  // namespace
