// User-based security's MIB: the usmStats counters, users made from records
// (keys from passwords), and usmUserTable through the handler: cloning, key
// changes, protocols and who may change their own keys.
#include <gtest/gtest.h>

#include "snmp_dp/security/snmp_keys.h"
#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

// Tests usmUserTable and the usmStats counters from two sides: records handed straight to
// snmp_usm_add_user_entry, and GET, GETNEXT and SET requests sent through the MIB handler. The
// fixture starts the engine before each test, and a test then adds the users it needs. user()
// builds a record, col() names one of that user's columns by OID, and find() reaches the row
// behind it, so a change made by request can be checked in the row and the other way round. Order
// matters within a test, since later steps build on rows, keys and the global current_usm_user_p
// left by earlier ones.
const std::string kStats = "1.3.6.1.6.3.15.1.1";
const std::string kUsers = "1.3.6.1.6.3.15.1.2";
const char* const kAuthMd5 = "1.3.6.1.6.3.10.1.1.2";
const char* const kAuthSha = "1.3.6.1.6.3.10.1.1.3";
const char* const kAuthNone = "1.3.6.1.6.3.10.1.1.1";

class Usm : public ::testing::Test {
protected:
    void SetUp() override { startMibEngine(); }
};

// Points at the bytes of testEngineID() without copying them. The const_cast is there only because
// snmp_adminString holds a non-const pointer.
snmp_adminString engine() {
    return {static_cast<uint32_t>(testEngineID().size()),
            reinterpret_cast<uint8_t*>(const_cast<char*>(testEngineID().data()))};
}

// Without a password the pointer stays null and the length 0. The password pointer is stored, not
// copied, so the string must outlive the use of the record.
snmp_usm_user_values user(const char* name, const char* auth = nullptr, const char* password = nullptr,
                          uint32_t storage = SNMP_STORAGE_VOLATILE) {
    snmp_usm_user_values v = {};
    v.engineID = engine();
    v.userName = as(name);
    v.authProtocol = auth;
    if (password != nullptr) {
        v.authPassword = reinterpret_cast<const uint8_t*>(password);
        v.authPasswordLength = static_cast<uint32_t>(strlen(password));
    }
    v.storageType = storage;
    v.status = SNMP_ROW_ACTIVE;
    return v;
}

// The row index is the engine ID followed by the user name, each led by its length: "bob" becomes
// 3.98.111.98.
std::string col(int column, const char* name) {
    return kUsers + ".2.1." + std::to_string(column) + "." + octetIndex(testEngineID()) + "." + octetIndex(name);
}

// Looks up by this engine's ID and returns the table's own row, so a test can watch a SET change
// it through the same pointer.
snmp_usm_user_row* find(const char* name) {
    snmp_adminString e = engine(), n = as(name);
    return snmp_usm_find_userEntry(&e, &n);
}

TEST_F(Usm, StatisticsAreReadOnlyCounters) {
    // Written straight into the array, so the next read proves that sub-identifier 5 is served
    // from this slot.
    LOCKED(usmStats_a[SNMP_USM_STATS_WRONG_DIGESTS] = 7);
    EXPECT_EQ(get(kStats + ".5.0"), "7");
    EXPECT_EQ(next(kStats), kStats + ".1.0 = 0");
    // .6.0 is the last counter, so GETNEXT finds no successor within the group and the handler
    // returns -2.
    EXPECT_EQ(direct(snmp_usmStats_request, SNMP_OP_GETNEXT, kStats + ".6.0", 9).rc, -2);
    // The two failures differ: 7 is no object of the group, while .1.1 names an existing object
    // with an instance other than 0.
    EXPECT_EQ(get(kStats + ".7.0"), "noSuchObject");
    EXPECT_EQ(get(kStats + ".1.1"), "noSuchInstance");
    // A SET of a counter is notWritable; of a counter's instance or an object
    // that the group does not have, noCreation (RFC 3416).
    const struct {
        std::string oid;
        int32_t status;
    } sets[] = {{kStats + ".2.0", SNMP_ERR_NOTWRITABLE},
                {kStats + ".6.0", SNMP_ERR_NOTWRITABLE},
                {kStats + ".1.1", SNMP_ERR_NOCREATION},
                {kStats + ".1.0.0", SNMP_ERR_NOCREATION},
                {kStats + ".1", SNMP_ERR_NOCREATION},
                {kStats + ".7.0", SNMP_ERR_NOCREATION},
                {kStats + ".0.0", SNMP_ERR_NOCREATION}};
    // Each request carries a single binding, so the error index is 1 whichever status is expected.
    for (const auto& c : sets) {
        SetAnswer a = set({{c.oid, integer(0)}});
        EXPECT_EQ(a.status, c.status) << c.oid;
        EXPECT_EQ(a.index, 1) << c.oid;
    }
    snmp_usm_reset_usmStats();
    EXPECT_EQ(get(kStats + ".5.0"), "0");
}

TEST_F(Usm, UsersFromRecords) {
    snmp_usm_user_values sha = user("sha", kAuthSha, "maplesyrup");
    ASSERT_EQ(snmp_usm_add_user_entry(&sha), 0);
    uint8_t key[20];
    // Derives the expected key independently, from the 10 characters of the password, to compare
    // with what the add stored. SHA-1 keys take 20 octets.
    ASSERT_EQ(snmp_keys_password_to_key(SNMP_AUTH_HMAC_SHA, reinterpret_cast<const uint8_t*>("maplesyrup"), 10, key, 20),
              0);
    snmp_usm_user_row* row = find("sha");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(hex(row->authKey, 20), hex(key, 20));
    EXPECT_EQ(row->keyFlags & SNMP_USM_AUTH_KEY_LOCALIZED, 0);  // a password's key is not localised yet
    EXPECT_EQ(row->authProtocol, SNMP_AUTH_HMAC_SHA);
    // "seven77" has 7 characters, one below the RFC 3414 minimum of 8. The last entry relies on
    // "sha" having been added above: the same engine and name make a duplicate even though the
    // protocol differs.
    const struct {
        snmp_usm_user_values values;
        int rc;
    } refused[] = {
        {user("short", kAuthMd5, "seven77"), SNMP_RC_NOK},
        {user("odd", "1.3.6.1.6.3.10.1.1.9", "maplesyrup"), SNMP_RC_NOK},
        {user("fixed", kAuthMd5, "maplesyrup", SNMP_STORAGE_READONLY), SNMP_RC_NOK},
        {user(""), SNMP_RC_INCORRECT_LENGTH},
        {user("sha"), SNMP_RC_DUPLICATE},
    };
    for (const auto& r : refused) EXPECT_EQ(snmp_usm_add_user_entry(&r.values), r.rc) << textOf(r.values.userName);
    // Apart from its name this is the record accepted elsewhere for "bob", so the privacy protocol
    // alone causes the refusal.
    snmp_usm_user_values des = user("des", kAuthMd5, "maplesyrup");
    des.privProtocol = "1.3.6.1.6.3.10.1.2.2";  // no privacy is offered
    EXPECT_EQ(snmp_usm_add_user_entry(&des), SNMP_RC_NOK);
}

TEST_F(Usm, UnknownEngineFallsBackToTheUserForAnyEngine) {
    snmp_usm_user_values any = user("ann");
    any.engineID = as("");
    ASSERT_EQ(snmp_usm_add_user_entry(&any), 0);
    snmp_adminString other = as("some-other-engine"), name = as("ann");
    // No row has this engine ID, so the lookup falls back to the row whose engine ID is empty.
    snmp_usm_user_row* row = snmp_usm_find_userEntry(&other, &name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->engineID.length, 0u);
    // ... and such a row is never shown.
    EXPECT_EQ(snmp_first_usm_userEntry(1), nullptr);
    // Argument 0 includes rows with an empty engine ID; argument 1, used above, skips them.
    EXPECT_EQ(snmp_first_usm_userEntry(0), row);
    EXPECT_EQ(next(kUsers + ".1.0").substr(0, 16), "1.3.6.1.6.3.16.1");  // straight on to the VACM tables
}

TEST_F(Usm, WalkShowsTheSpinLockThenUsersWithAnEngine) {
    snmp_usm_user_values any = user("any");
    any.engineID = as("");
    ASSERT_EQ(snmp_usm_add_user_entry(&any), 0);
    snmp_usm_user_values bob = user("bob", kAuthMd5, "maplesyrup");
    ASSERT_EQ(snmp_usm_add_user_entry(&bob), 0);
    std::string lock = kUsers + ".1.0";
    EXPECT_EQ(next(kUsers).substr(0, lock.size()), lock);
    // The walk starts at column 3, because the two index columns are not accessible. "any" is
    // passed over.
    EXPECT_EQ(next(lock), col(3, "bob") + " = bob");
    // With bob the only visible row, the successor is the same row in the next column.
    EXPECT_EQ(next(col(3, "bob")), col(4, "bob") + " = 0.0");
    EXPECT_EQ(get(col(5, "bob")), kAuthMd5);
    EXPECT_EQ(get(col(6, "bob")), "''h");  // keys are never shown
    EXPECT_EQ(get(col(3, "any")), "noSuchInstance");
}

TEST_F(Usm, NewUserIsNotReadyUntilClonedAndBothKeysChanged) {
    snmp_usm_user_values bob = user("bob", kAuthMd5, "maplesyrup");
    ASSERT_EQ(snmp_usm_add_user_entry(&bob), 0);
    snmp_usm_user_values idle = user("idle", kAuthMd5, "maplesyrup");
    idle.status = SNMP_ROW_NOT_IN_SERVICE;
    ASSERT_EQ(snmp_usm_add_user_entry(&idle), 0);
    EXPECT_EQ(set({{col(13, "new"), integer(SNMP_ROW_CREATE_AND_WAIT)}}).status, 0);
    EXPECT_EQ(get(col(13, "new")), std::to_string(SNMP_ROW_NOT_READY));
    // The length is right for an MD5 key change, so the refusal comes from the missing clone and
    // not from the value.
    EXPECT_EQ(set({{col(6, "new"), text(std::string(32, 'k'))}}).status, SNMP_ERR_INCONSISTENTNAME);  // not cloned
    // The clone source exists but is notInService, which is not enough to clone from.
    std::string fromIdle = col(3, "idle");
    EXPECT_EQ(set({{col(4, "new"), oidValue(fromIdle.c_str())}}).status, SNMP_ERR_INCONSISTENTVALUE);
    // The index 1.1.1 is cut short: an engine ID of one octet, then a name length of 1 with no
    // octet after it.
    EXPECT_EQ(set({{col(4, "new"), oidValue("1.3.6.1.6.3.15.1.2.2.1.3.1.1.1")}}).status, SNMP_ERR_INCONSISTENTVALUE);
    std::string fromBob = col(3, "bob");
    EXPECT_EQ(set({{col(4, "new"), oidValue(fromBob.c_str())}}).status, 0);
    snmp_usm_user_row* row = find("new");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->authProtocol, SNMP_AUTH_HMAC_MD5);
    // Keeps the cloned key, because the key change below overwrites it in the row.
    uint8_t clonedKey[20];
    memcpy(clonedKey, row->authKey, sizeof clonedKey);
    // A second clone changes nothing.
    snmp_usm_user_values sha = user("sha", kAuthSha, "maplesyrup");
    ASSERT_EQ(snmp_usm_add_user_entry(&sha), 0);
    std::string fromSha = col(3, "sha");
    // The source uses SHA, so a clone that took effect would show in authProtocol. The SET still
    // succeeds.
    EXPECT_EQ(set({{col(4, "new"), oidValue(fromSha.c_str())}}).status, 0);
    EXPECT_EQ(row->authProtocol, SNMP_AUTH_HMAC_MD5);
    // The authentication key change: the KeyChange value of RFC 3414 over the
    // key localised to the user's engine.
    uint8_t localized[16], wanted[16], change[32];
    // A key made from a password is not yet localised, and the clone copied it like that. The
    // change has to be computed from the localised form, or the row would end up with a key other
    // than wanted.
    ASSERT_EQ(snmp_keys_localize_key(SNMP_AUTH_HMAC_MD5, clonedKey, 16,
                                     reinterpret_cast<const uint8_t*>(testEngineID().data()),
                                     static_cast<uint32_t>(testEngineID().size()), localized, 16),
              0);
    memset(wanted, 0x5a, sizeof wanted);
    // For MD5 the change value is 32 octets: 16 random ones and a 16-octet delta that turns the
    // old key into the new.
    ASSERT_EQ(snmp_keys_generate_key_change(SNMP_AUTH_HMAC_MD5, localized, 16, wanted, 16, change, 32), 0);
    // One octet short. The refusal must leave the key alone, since the valid change that follows
    // was computed against the old one.
    EXPECT_EQ(set({{col(6, "new"), text(std::string(31, 'x'))}}).status, SNMP_ERR_WRONGLENGTH);
    EXPECT_EQ(set({{col(6, "new"), text(std::string(reinterpret_cast<char*>(change), 32))}}).status, 0);
    EXPECT_EQ(hex(row->authKey, 16), hex(wanted, 16));
    EXPECT_EQ(get(col(13, "new")), std::to_string(SNMP_ROW_NOT_READY));  // the privacy key is still due
    // With no privacy protocol the key change is an empty string. It counts for the activation in
    // the same request.
    EXPECT_EQ(set({{col(9, "new"), text("")}, {col(13, "new"), integer(SNMP_ROW_ACTIVE)}}).status, 0);
    EXPECT_EQ(get(col(13, "new")), std::to_string(SNMP_ROW_ACTIVE));
}

TEST_F(Usm, ProtocolsMaySwitchOffButNotChange) {
    snmp_usm_user_values bob = user("bob", kAuthMd5, "maplesyrup");
    ASSERT_EQ(snmp_usm_add_user_entry(&bob), 0);
    // SHA is a known protocol, so switching to it is inconsistentValue; the unknown protocol on
    // the next line is wrongValue.
    EXPECT_EQ(set({{col(5, "bob"), oidValue(kAuthSha)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(set({{col(5, "bob"), oidValue("1.3.6.1.6.3.10.1.1.7")}}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set({{col(8, "bob"), oidValue("1.3.6.1.6.3.10.1.2.2")}}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set({{col(5, "bob"), oidValue(kAuthNone)}}).status, 0);
    EXPECT_EQ(get(col(5, "bob")), kAuthNone);
    EXPECT_EQ(set({{col(3, "bob"), text("renamed")}}).status, SNMP_ERR_NOTWRITABLE);
    // One octet over the limit of 32.
    EXPECT_EQ(set({{col(11, "bob"), text(std::string(33, 'p'))}}).status, SNMP_ERR_WRONGLENGTH);
    EXPECT_EQ(set({{col(11, "bob"), text("public data")}}).status, 0);
    EXPECT_EQ(get(col(11, "bob")), "public data");
    EXPECT_EQ(set({{col(12, "bob"), integer(SNMP_STORAGE_READONLY)}}).status, SNMP_ERR_WRONGVALUE);
}

TEST_F(Usm, OwnKeyChangesAreForTheUserItself) {
    snmp_usm_user_values bob = user("bob", kAuthMd5, "maplesyrup");
    snmp_usm_user_values eve = user("eve", kAuthMd5, "maplesyrup");
    ASSERT_EQ(snmp_usm_add_user_entry(&bob), 0);
    ASSERT_EQ(snmp_usm_add_user_entry(&eve), 0);
    // 32 octets is the right length for MD5, so the refusals below depend on who asks and not on
    // the value.
    std::string change(32, '\x11');
    EXPECT_EQ(set({{col(7, "bob"), text(change)}}).status, SNMP_ERR_NOACCESS);  // no user: a community
    // Stands in for a request authenticated as eve, who may not use bob's own-key columns 7 and
    // 10.
    LOCKED(current_usm_user_p = find("eve"));
    EXPECT_EQ(set({{col(7, "bob"), text(change)}}).status, SNMP_ERR_NOACCESS);
    EXPECT_EQ(set({{col(10, "bob"), text(change)}}).status, SNMP_ERR_NOACCESS);
    LOCKED(current_usm_user_p = find("bob"));
    EXPECT_EQ(set({{col(7, "bob"), text(change)}}).status, 0);
    // The pointer is global and refers to a table row, so it is cleared before the test ends.
    LOCKED(current_usm_user_p = nullptr);
}

TEST_F(Usm, SpinLockTestsAndIncrements) {
    std::string lock = kUsers + ".1.0";
    int32_t v = std::stoi(get(lock));
    // Only the current value is accepted. The stale v - 1 is refused and leaves the lock at v;
    // sending v moves it to v + 1.
    EXPECT_EQ(set({{lock, integer(v - 1)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(get(lock), std::to_string(v));
    EXPECT_EQ(set({{lock, integer(v)}}).status, 0);
    EXPECT_EQ(get(lock), std::to_string(v + 1));
    EXPECT_EQ(get(kUsers + ".1.1"), "noSuchInstance");
}

}  // namespace
