/*
 * Keeps the engine's SNMPv3 users in one row table and serves it two ways: to managers through a
 * MIB module, and to local code through create, add, find and delete calls. A manager's request
 * enters at snmp_usm_user_request and ends in the table class, which translates columns, clones
 * users and changes keys. Local records go through checkUser and fillUser instead. Both ways share
 * the table and the lists that map protocol OIDs to internal codes. A row made by a manager gets
 * its protocols and first keys by cloning an active user, so cloning must come before any key
 * change. snmp_usm_init_usmUser registers the request handler.
 */
#include "snmp_dp/security/snmp_usm_user.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_moh.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_settings.h"
#include "snmp_dp/security/snmp_keys.h"

snmp_usm_user_row* current_usm_user_p GUARDED_BY(snmp_engine_mutex()) = nullptr;
// Written by each create, and read back by snmp_usm_add_user_entry to learn why no row came out,
// so it describes the latest create only.
int snmp_usm_create_user_rc GUARDED_BY(snmp_engine_mutex()) = 0;

namespace {

// Pairs the OID text seen in requests and records with the code kept in a row. Both lookups stop
// at code 0, so no real protocol may use that code.
struct Protocol {
    const char* oid;
    int32_t code;
};
// The protocols a user may be given; a code of 0 ends a table.
const Protocol auth_protocols[] = {{"1.3.6.1.6.3.10.1.1.1", SNMP_AUTH_NONE},
                                   {"1.3.6.1.6.3.10.1.1.2", SNMP_AUTH_HMAC_MD5},
                                   {"1.3.6.1.6.3.10.1.1.3", SNMP_AUTH_HMAC_SHA},
                                   {nullptr, 0}};
const Protocol priv_protocols[] = {{"1.3.6.1.6.3.10.1.2.1", SNMP_PRIV_NONE}, {nullptr, 0}};

// An OID missing from the table gives 0, which callers treat as an unknown protocol. The match is
// on the exact text, so a leading dot or an extra arc fails.
int32_t codeOf(const Protocol* table, const char* oid) {
    for (; table->code != 0; table++) {
        if (strcmp(table->oid, oid) == 0) return table->code;
    }
    return 0;
}

// The reverse of codeOf. A code the table lacks gives a null pointer, which columnValue shows as
// 0.0 and hook turns into an error.
const char* oidOf(const Protocol* table, int32_t code) {
    for (; table->code != 0; table++) {
        if (table->code == code) return table->oid;
    }
    return nullptr;
}

// Octets of an authentication key; also the hash of the privacy key.
uint32_t keyLength(int32_t authProtocol) {
    // The alias code has a key length but no entry in auth_protocols, so a row holding it can use
    // its key, though its protocol cannot be named. 0 means there is no key to work with;
    // changeKey refuses on it.
    if (authProtocol == SNMP_AUTH_HMAC_MD5 || authProtocol == SNMP_AUTH_MD5_ALIAS) return 16;
    return authProtocol == SNMP_AUTH_HMAC_SHA ? 20 : 0;
}

const uint32_t kMaxName = 32;
const uint8_t kCloned = 0x01, kAuthKeySet = 0x02, kPrivKeySet = 0x04;
// A row named in a usmUserCloneFrom value: 1.3.6.1.6.3.15.1.2.2.1.column, then the index.
const uint32_t kIndexInName = 12;

// Offsets of the row's string members, for the generic row code. A further snmp_adminString in the
// row needs an entry here, and the count 2 in kLayout has to follow.
const size_t kStrings[] = {offsetof(snmp_usm_user_row, engineID), offsetof(snmp_usm_user_row, userName)};
const SnmpRowLayout kLayout = {sizeof(snmp_usm_user_row), offsetof(snmp_usm_user_row, row), kStrings, 2, nullptr, 0};

// A key made from a password (not localised), or taken from the record.
int makeKey(int32_t hash, uint32_t length, const uint8_t* password, uint32_t passwordLength, const uint8_t* given,
            uint8_t givenLocalized, uint8_t localizedFlag, uint8_t* key, uint8_t* keyFlags) {
    // A password wins over a key in the record. Its result leaves the localised flag unset, so
    // changeKey later knows that the key still has to be bound to the row's engine.
    if (passwordLength > 0) {
        return snmp_keys_password_to_key(hash, password, passwordLength, key, static_cast<uint8_t>(length)) == 0
                   ? 0
                   : SNMP_RC_NOK;
    }
    // Copies the full 20 octets whatever the hash; with MD5 only the first 16 are used, and the
    // rest is carried along unused.
    memcpy(key, given, SNMP_USM_KEY_LEN);
    if (givenLocalized) *keyFlags |= localizedFlag;
    return 0;
}

// Supplies what is particular to users: the two-string index, the column values and the rules for
// setting them. The three column flags record which steps of making a user are done: cloned,
// authentication key set, privacy key set.
class UserTable : public SnmpTypedRowTable<snmp_usm_user_row> {
public:
    UserTable() : SnmpTypedRowTable(kLayout, kCloned | kAuthKeySet | kPrivKeySet, 12, 13) {}
    bool visible(const void* r) const override { return of(r)->engineID.length > 0; }
    // Engine ID first, then user name. createRow and cloneFrom read the strings back in this
    // order, so the three must change together.
    void appendIndex(const void* r, snmp_index* index) const override {
        index->putString(of(r)->engineID);
        index->putString(of(r)->userName);
    }
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override {
        // A new row starts without protocols or keys; cloneFrom fills them in. The engine ID needs
        // at least 1 octet here, so a manager cannot create a row that serves any engine.
        return createFromIndex(subids, n, errorStatus, [](void* r, SnmpIndexReader& in) {
            of(r)->authProtocol = SNMP_AUTH_NONE;
            of(r)->privProtocol = SNMP_PRIV_NONE;
            return in.string(&of(r)->engineID, 1, SNMP_MAX_ENGINE_ID) && in.string(&of(r)->userName, 1, kMaxName);
        });
    }
    int store(snmp_binder* b, const snmp_container* v, uint32_t column, void* r) override {
        // Column 12 is the storage type. Managers cannot make a user readOnly; fillUser allows
        // that for a configured user without authentication.
        if (column == 12 && snmp_integer_of(v) == SNMP_STORAGE_READONLY) return doWrongValue(b);
        return SnmpTypedRowTable::store(b, v, column, r);
    }

protected:
    int columnValue(const void* r, uint32_t column, snmp_container** value) override {
        const snmp_usm_user_row* u = of(r);
        switch (column) {
        case 3: return snmp_put_string(value, u->userName, SNMP_TC_ADMIN_STRING);
        // The clone source is not remembered, so the column reads as 0.0, as RFC 3414 specifies.
        case 4: return snmp_put_oid_text(value, "0.0");
        case 5:
        case 8: {
            const char* oid = column == 5 ? oidOf(auth_protocols, u->authProtocol) : oidOf(priv_protocols, u->privProtocol);
            int rc = snmp_put_oid_text(value, oid != nullptr ? oid : "0.0");
            // The type is set only after success, when there is a value to mark.
            if (rc == 0) (*value)->tc_type = SNMP_TC_AUTONOMOUS_TYPE;
            return rc;
        }
        case 11: return snmp_put_octets(value, u->usmUserPublic, u->publicLength, 0);
        default: return snmp_put_octets(value, nullptr, 0, SNMP_TC_KEY_CHANGE);  // keys are never shown
        }
    }
    uint8_t columnType(uint32_t column) const override {
        return column == 4 || column == 5 || column == 8 ? ASN_OBJECT_ID : ASN_OCTET_STRING;
    }
    int storeColumn(snmp_binder* b, const snmp_container* v, uint32_t column, void* r) override
        REQUIRES(snmp_engine_mutex()) {
        snmp_usm_user_row* u = of(r);
        switch (column) {
        case 3: return doNotWritable(b);
        case 4: return cloneFrom(b, v, u);
        case 5: return setProtocol(b, v, auth_protocols, &u->authProtocol);
        case 8: return setProtocol(b, v, priv_protocols, &u->privProtocol);
        case 7:
        case 10:
            // Columns 7 and 10 are the own-key variants: the requester's user name must equal the
            // row's. With no current user, as for a request that is not SNMPv3, access is refused.
            // Columns 6 and 9 do the same change without this test.
            if (current_usm_user_p == nullptr ||
                snmp_compare_adminString_implied(&current_usm_user_p->userName, &u->userName, 0) != 0)
                return doNoAccess(b);
            return column == 7 ? changeAuthKey(b, v, u) : changePrivKey(b, v, u);
        case 6: return changeAuthKey(b, v, u);
        case 9: return changePrivKey(b, v, u);
        default:
            // The length test has to precede the copy, since usmUserPublic holds just 32 octets.
            if (v->size_in_use > SNMP_USM_PUBLIC_LEN) return doWrongLength(b);
            memcpy(u->usmUserPublic, snmp_value_octets(v), v->size_in_use);
            u->publicLength = v->size_in_use;
            return 0;
        }
    }
    // Turns the row into the record form that the set hook takes. The strings are borrowed from
    // the row, not copied, and the zeroed record leaves the passwords empty.
    int hook(uint32_t op, const void* r) override {
        const snmp_usm_user_row* u = of(r);
        snmp_usm_user_values v = {};
        v.engineID = u->engineID;
        v.userName = u->userName;
        v.authKeyLocalized = (u->keyFlags & SNMP_USM_AUTH_KEY_LOCALIZED) != 0;
        v.privKeyLocalized = (u->keyFlags & SNMP_USM_PRIV_KEY_LOCALIZED) != 0;
        memcpy(v.authKey, u->authKey, sizeof v.authKey);
        memcpy(v.privKey, u->privKey, sizeof v.privKey);
        v.authProtocol = oidOf(auth_protocols, u->authProtocol);
        v.privProtocol = oidOf(priv_protocols, u->privProtocol);
        v.storageType = u->row.storageType;
        v.status = u->row.status;
        // A protocol the tables cannot name cannot be handed on.
        if (v.authProtocol == nullptr || v.privProtocol == nullptr) return SNMP_ERR_GENERR;
        return remote_snmp_usm_user_set(op, &v);
    }

private:
    // A protocol may be switched off or kept, never changed to another.
    static int setProtocol(snmp_binder* b, const snmp_container* v, const Protocol* table, int32_t* field) {
        // The text is allocated for this call and freed as soon as the code is known. No text is
        // handled like an unknown OID: wrongValue.
        char* text = snmp_oid_to_string(v);
        int32_t code = text != nullptr ? codeOf(table, text) : 0;
        free(text);
        if (code == 0) return doWrongValue(b);
        // On a row with HMAC-MD5, setting MD5 again or none passes, while SHA gives
        // inconsistentValue; a row at none can only stay there. The test serves the privacy table
        // too, so SNMP_AUTH_NONE and SNMP_PRIV_NONE must be the same number.
        if (code != SNMP_AUTH_NONE && code != *field) return doInconsistentValue(b);
        *field = code;
        return 0;
    }

    // Takes the source user's index from the OID value. With a 5-octet engine ID and the name
    // "bob" the value has 12 + (1 + 5) + (1 + 3) = 22 subidentifiers, and reading starts after the
    // twelfth. Anything left over after the name makes the value invalid.
    int cloneFrom(snmp_binder* b, const snmp_container* v, snmp_usm_user_row* u) {
        snmp_usm_user_row key = {};
        bool named = v->size_in_use > kIndexInName;
        if (named) {
            SnmpIndexReader in(snmp_value_words(v) + kIndexInName, v->size_in_use - kIndexInName);
            named = in.string(&key.engineID, 0, SNMP_MAX_ENGINE_ID) && in.string(&key.userName, 1, kMaxName) &&
                    in.done();
        }
        const snmp_usm_user_row* from = named ? findKey(key) : nullptr;
        // The key owns the strings read from the index, so both are released here on every path.
        // The row found is a separate object and stays usable.
        snmp_clear_adminString(&key.engineID);
        snmp_clear_adminString(&key.userName);
        // Tested before the already-cloned case, so even a repeated clone that changes nothing
        // must name an active user.
        if (from == nullptr || from->row.status != SNMP_ROW_ACTIVE) return doInconsistentValue(b);
        if (u->row.columns & kCloned) return 0;  // cloned once; later clones change nothing
        memcpy(u->authKey, from->authKey, sizeof u->authKey);
        memcpy(u->privKey, from->privKey, sizeof u->privKey);
        u->authProtocol = from->authProtocol;
        u->privProtocol = from->privProtocol;
        // The localised flags travel with the keys. Without them changeKey would localise an
        // already localised key a second time and derive a wrong one.
        u->keyFlags = from->keyFlags & (SNMP_USM_AUTH_KEY_LOCALIZED | SNMP_USM_PRIV_KEY_LOCALIZED);
        u->row.columns |= kCloned;
        return 0;
    }

    // RFC 3414 KeyChange of one key: localised first (to the row's engine),
    // then the new key from the old one and the value.
    static int changeKey(snmp_binder* b, const snmp_container* v, snmp_usm_user_row* u, uint8_t* key, uint32_t length,
                         uint8_t localizedFlag) {
        // Both kinds of key use the hash of the authentication protocol, so a row without
        // authentication cannot change either key here.
        int32_t hash = u->authProtocol;
        if (keyLength(hash) == 0) return doGenErr(b);
        // A key cloned in unlocalised form is bound to this row's engine ID on its first change.
        // The flag is set at once, before the value is examined, so that key and flag still agree
        // if the change then fails.
        if (!(u->keyFlags & localizedFlag)) {
            if (snmp_keys_localize_key(hash, key, keyLength(hash), u->engineID.text, u->engineID.length, key,
                                       SNMP_USM_KEY_LEN) != 0)
                return doGenErr(b);
            u->keyFlags |= localizedFlag;
        }
        int rc = snmp_keys_getkey_from_key_change(hash, key, length, key, SNMP_USM_KEY_LEN, snmp_value_octets(v),
                                                  v->size_in_use);
        if (rc == SNMP_RC_INCORRECT_LENGTH) return doWrongLength(b);
        return rc == 0 ? 0 : doGenErr(b);
    }

    int changeAuthKey(snmp_binder* b, const snmp_container* v, snmp_usm_user_row* u) {
        // Before cloning there is no old key to derive the new one from.
        if (!(u->row.columns & kCloned)) return doInconsistentName(b);
        // Without authentication the value is ignored, yet the column still counts as set. On
        // failure changeKey has already reported the error to the binder, so -1 only stops the
        // caller.
        if (u->authProtocol != SNMP_AUTH_NONE &&
            changeKey(b, v, u, u->authKey, keyLength(u->authProtocol), SNMP_USM_AUTH_KEY_LOCALIZED) != 0)
            return -1;
        u->row.columns |= kAuthKeySet;
        return 0;
    }

    int changePrivKey(snmp_binder* b, const snmp_container* v, snmp_usm_user_row* u) {
        if (!(u->row.columns & kCloned)) return doInconsistentName(b);
        if (u->privProtocol != SNMP_PRIV_NONE) {
            if (u->privProtocol != SNMP_PRIV_DES && !(u->keyFlags & SNMP_USM_PRIV_KEY_LOCALIZED)) return doGenErr(b);
            // The length is 16 even under SHA, whose localised key has 20 octets: localising works
            // on the hash's full length, the key change on the 16 that privacy uses.
            if (changeKey(b, v, u, u->privKey, 16, SNMP_USM_PRIV_KEY_LOCALIZED) != 0) return -1;
        }
        u->row.columns |= kPrivKeySet;
        return 0;
    }
};

UserTable userTable;
SnmpSpinLock userSpinLock;

// The spin lock is object 1 and the user table object 2. The table's range starts at column 3
// because columns 1 and 2, engine ID and user name, appear only in the index.
const SnmpMibObject kObjects[] = {
    {{1, 0}, 1, &userSpinLock, nullptr, nullptr, 0, 0},
    {{2, 0}, 1, nullptr, &userTable, &userTable, 3, 13},
};
SnmpMibModule userModule("1.3.6.1.6.3.15.1.2", kObjects, sizeof kObjects / sizeof kObjects[0]);

// Covers what fillUser takes for granted: a record that exists and has a name. An engine ID of
// length 0 passes, since that makes a user for any engine.
int checkUser(const snmp_usm_user_values* v) {
    if (v == nullptr || v->userName.text == nullptr) return SNMP_RC_NULL_PTR;
    if (v->userName.length < 1 || v->userName.length > kMaxName || v->engineID.length > SNMP_MAX_ENGINE_ID)
        return SNMP_RC_INCORRECT_LENGTH;
    return 0;
}

// Fills a new row from a checked record. The value rules come first, then the keys, then the
// string copies, so a rejected record costs no string allocation.
int fillUser(snmp_usm_user_row* u, const snmp_usm_user_values* v) {
    if (v->storageType < SNMP_STORAGE_OTHER || v->storageType > SNMP_STORAGE_READONLY ||
        v->status < SNMP_ROW_ACTIVE || v->status > SNMP_ROW_DESTROY)
        return SNMP_RC_NOK;
    // A missing protocol means none, while an unknown OID gives 0 and is refused just below.
    int32_t auth = v->authProtocol != nullptr ? codeOf(auth_protocols, v->authProtocol) : SNMP_AUTH_NONE;
    int32_t priv = v->privProtocol != nullptr ? codeOf(priv_protocols, v->privProtocol) : SNMP_PRIV_NONE;
    if (auth == 0 || priv == 0) return SNMP_RC_NOK;
    if (auth != SNMP_AUTH_NONE && v->storageType == SNMP_STORAGE_READONLY) return SNMP_RC_NOK;
    if (priv != SNMP_PRIV_NONE && auth == SNMP_AUTH_NONE) return SNMP_RC_NOK;
    uint32_t length = keyLength(auth);
    if (auth != SNMP_AUTH_NONE &&
        makeKey(auth, length, v->authPassword, v->authPasswordLength, v->authKey, v->authKeyLocalized,
                SNMP_USM_AUTH_KEY_LOCALIZED, u->authKey, &u->keyFlags) != 0)
        return SNMP_RC_NOK;
    // The privacy key is made with the authentication hash and its length, 16 octets for MD5 or 20
    // for SHA. This is why privacy without authentication was refused above.
    if (priv != SNMP_PRIV_NONE &&
        makeKey(auth, length, v->privPassword, v->privPasswordLength, v->privKey, v->privKeyLocalized,
                SNMP_USM_PRIV_KEY_LOCALIZED, u->privKey, &u->keyFlags) != 0)
        return SNMP_RC_NOK;
    u->authProtocol = auth;
    u->privProtocol = priv;
    int rc = userTable.copyString(&u->engineID, v->engineID);
    if (rc == 0) rc = userTable.copyString(&u->userName, v->userName);
    userTable.start(u, v->storageType, v->status, kCloned | kAuthKeySet | kPrivKeySet);
    return rc;
}

// Builds a search key that borrows the caller's strings. Unlike the key in cloneFrom it must not
// be cleared, or the caller's memory would be released.
snmp_usm_user_row userKey(const snmp_adminString* engineID, const snmp_adminString* userName) {
    snmp_usm_user_row key = {};
    key.engineID = *engineID;
    key.userName = *userName;
    return key;
}

}  // namespace

int snmp_usm_init_usmUser(void) {
    SnmpEngineLock lock;
    userSpinLock.start(static_cast<int32_t>(UTL1_Time()));
    return userModule.registerSubtree(snmp_usm_user_request, SNMP_MOH_TABLE_FLAGS);
}

snmp_usm_user_row* snmp_usm_create_userEntry(const snmp_usm_user_values* values) {
    // The check's result is handed over with the fill step because fillUser reads the record
    // without a null test of its own.
    return UserTable::of(userTable.make(&snmp_usm_create_user_rc, checkUser(values),
                                        [values](void* r) { return fillUser(UserTable::of(r), values); }));
}

void snmp_usm_free_userEntry(snmp_usm_user_row* row) { userTable.freeRow(row); }

int snmp_usm_add_userEntry(snmp_usm_user_row* row) {
    // Repeats the limits of checkUser because a caller may pass a row it filled or altered itself.
    if (row == nullptr || row->userName.text == nullptr) return SNMP_RC_NULL_PTR;
    if (row->userName.length < 1 || row->userName.length > kMaxName || row->engineID.length > SNMP_MAX_ENGINE_ID)
        return SNMP_RC_INCORRECT_LENGTH;
    return userTable.add(row);
}

int snmp_usm_add_user_entry(const snmp_usm_user_values* values) {
    // The create runs first as an argument, so its code is already stored when addCreated gets the
    // pointer to it.
    return userTable.addCreated(snmp_usm_create_userEntry(values), &snmp_usm_create_user_rc);
}

int snmp_usm_delete_userEntry(const snmp_usm_user_row* key) { return userTable.removeKey(key); }

int snmp_usm_delete_user_entry(const snmp_adminString* engineID, const snmp_adminString* userName) {
    if (engineID == nullptr || userName == nullptr) return SNMP_RC_NULL_PTR;
    // Only the exact pair is passed on. There is no second try with an empty engine ID as in
    // snmp_usm_find_userEntry, so deleting a user of one engine does not fall back to the row for
    // any engine.
    snmp_usm_user_row key = userKey(engineID, userName);
    return userTable.remove(&key);
}

snmp_usm_user_row* snmp_first_usm_userEntry(int flag) {
    SnmpEngineLock lock;
    for (void* r = userTable.first(); r != nullptr; r = userTable.nextInOrder(r)) {
        if (flag == 0 || static_cast<snmp_usm_user_row*>(r)->engineID.length > 0)
            return static_cast<snmp_usm_user_row*>(r);
    }
    return nullptr;
}

snmp_usm_user_row* snmp_usm_find_userEntry(const snmp_adminString* engineID, const snmp_adminString* userName) {
    if (engineID == nullptr || userName == nullptr) return nullptr;
    snmp_usm_user_row key = userKey(engineID, userName);
    snmp_usm_user_row* row = userTable.findKey(key);
    // The second search is skipped for an empty engine ID, as it would repeat the first. An exact
    // row thus takes precedence over the one for any engine.
    if (row == nullptr && engineID->length > 0) {
        // Changes the local key only; the caller's engine ID is untouched.
        key.engineID = {0, nullptr};
        row = userTable.findKey(key);
    }
    return row;
}

int snmp_usm_cleanup_userTable(int mode) { return userTable.cleanupTable(mode); }

int snmp_usm_destroy_user_table(void) {
    SnmpEngineLock lock;
    // Cleared under the same lock and before the rows go, so it is not left pointing at a
    // destroyed row.
    current_usm_user_p = nullptr;
    return userTable.destroy();
}

void* snmp_usm_cleanup(void* argument) {
    snmp_usm_cleanup_userTable(0);
    return argument;
}

int snmp_usm_user_request(snmp_binder* binder) { return userModule.request(binder); }

void snmp_usm_print_userTable(void) {
    SnmpEngineLock lock;
    printf("Current usmUserTable:\n");
    userTable.forEach([](void* r) {
        const snmp_usm_user_row* u = static_cast<const snmp_usm_user_row*>(r);
        // Lengths are printed beside the strings, so an any-engine user shows as 0 followed by an
        // empty ID. Keys are left out; the flags tell only whether they are localised.
        printf("  entry: %lu.%s.%lu.%s\n", static_cast<unsigned long>(u->engineID.length),
               bfr_to_hex_string(u->engineID.text, u->engineID.length), static_cast<unsigned long>(u->userName.length),
               snmp_row_text(u->userName).c_str());
        printf("    flag: '%2.2x'h, authProto: %d, privProto: %d\n", u->keyFlags, static_cast<int>(u->authProtocol),
               static_cast<int>(u->privProtocol));
    });
    fflush(stdout);
}

void snmp_usm_print_config(void) { snmp_usm_print_userTable(); }

// Prints the two identifying strings alone, leaving out the passwords and keys that the record may
// carry. It returns its argument, null included.
const snmp_usm_user_values* snmp_print_usm_user_data(const snmp_usm_user_values* values) {
    if (values == nullptr) return values;
    snmp_print_adminString(&values->engineID, "engineID");
    snmp_print_adminString(&values->userName, "userName");
    return values;
}

// The table's set hook: every change accepted (snmp_settings.h).
int remote_snmp_usm_user_set(uint32_t op, const snmp_usm_user_values* values) {
    return snmp_accept_remote_set(op, "usmUserEntry", values, snmp_print_usm_user_data);
}
