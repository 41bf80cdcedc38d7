// The VACM tables, view matching and the SNMP-VIEW-BASED-ACM-MIB handler.
#include "snmp_dp/security/snmp_vacm.h"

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

// Keeps the contexts, groups, access rights and view families that decide what an SNMP request may
// read or write, and serves them as MIB tables. A check starts in requestView: security model and
// name lead to a group row, the group with context, model and level leads to an access row, and
// the view name found there is what snmp_vacm_oid_in_view tests an OID against. The table classes
// supply row layout, index coding and column access, while storage and lookup come from the shared
// table base. The current row pointers and creation codes are shared state under the engine mutex.
// snmp_vacm_init adds the empty context and registers the MIB subtree, whereas the access check
// hooks itself in during static initialization.
snmp_vacm_context_row* current_vacm_context_p GUARDED_BY(snmp_engine_mutex()) = nullptr;
snmp_vacm_group_row* current_vacm_group_p GUARDED_BY(snmp_engine_mutex()) = nullptr;
snmp_vacm_access_row* current_vacm_access_p GUARDED_BY(snmp_engine_mutex()) = nullptr;

int snmp_vacm_create_context_rc GUARDED_BY(snmp_engine_mutex()) = 0;
int snmp_vacm_create_group_rc GUARDED_BY(snmp_engine_mutex()) = 0;
int snmp_vacm_create_access_rc GUARDED_BY(snmp_engine_mutex()) = 0;
int snmp_vacm_create_view_rc GUARDED_BY(snmp_engine_mutex()) = 0;

namespace {

// Marks the group name as supplied. storeColumn passes the bit along when a SET delivers the name,
// and an add passes it to start because it copies the name itself.
const uint8_t kGroupNameGiven = 0x01;
const uint32_t kMaxName = 32;
// A view instance name: 1.3.6.1.6.3.16.1 5.2.1.column, then the index; the
// whole name at most 128 sub-identifiers.
const uint32_t kMaxViewIndex = 128 - 12;

// The offsets let the shared table code reach the strings without knowing the row type. The count
// in each layout is written by hand (1, 2 and 5), so a string field added to a row must be added
// to its array and to the count as well.
const size_t kContextStrings[] = {offsetof(snmp_vacm_context_row, contextName)};
const SnmpRowLayout kContextLayout = {sizeof(snmp_vacm_context_row), offsetof(snmp_vacm_context_row, row),
                                      kContextStrings, 1, nullptr, 0};
const size_t kGroupStrings[] = {offsetof(snmp_vacm_group_row, securityName), offsetof(snmp_vacm_group_row, groupName)};
const SnmpRowLayout kGroupLayout = {sizeof(snmp_vacm_group_row), offsetof(snmp_vacm_group_row, row), kGroupStrings, 2,
                                    nullptr, 0};
const size_t kAccessStrings[] = {
    offsetof(snmp_vacm_access_row, groupName),     offsetof(snmp_vacm_access_row, contextPrefix),
    offsetof(snmp_vacm_access_row, readViewName),  offsetof(snmp_vacm_access_row, writeViewName),
    offsetof(snmp_vacm_access_row, notifyViewName)};
const SnmpRowLayout kAccessLayout = {sizeof(snmp_vacm_access_row), offsetof(snmp_vacm_access_row, row),
                                     kAccessStrings, 5, nullptr, 0};

// A string given to an add: SNMP_RC_NULL_PTR when it has a length but no text,
// SNMP_RC_INCORRECT_LENGTH outside [min, max].
int checkText(const snmp_adminString& s, uint32_t min, uint32_t max) {
    // A zero length with a null text passes this test, and the range then decides: {0, nullptr} is
    // fine as a context name (minimum 0) but gives SNMP_RC_INCORRECT_LENGTH as a group name
    // (minimum 1). A name of 33 octets fails against kMaxName.
    if (s.length > 0 && s.text == nullptr) return SNMP_RC_NULL_PTR;
    if (s.length < min || s.length > max) return SNMP_RC_INCORRECT_LENGTH;
    return 0;
}

// The index readers are given a range before a number gets here, INT32_MAX at most for a security
// model, so the cast keeps the value.
int32_t signedNumber(uint32_t v) { return static_cast<int32_t>(v); }

// A VACM table: the current row pointers never outlive their rows.
template <class Row>
class VacmTable : public SnmpTypedRowTable<Row> {
public:
    using SnmpTypedRowTable<Row>::SnmpTypedRowTable;

protected:
    // Compares addresses only, so one override serves the three row types: a row belongs to one
    // table and can equal at most the pointer of its own kind. Without it, removing the row that a
    // lookup last found would leave a dangling pointer behind.
    void forget(const void* row) override REQUIRES(snmp_engine_mutex()) {
        if (current_vacm_context_p == row) current_vacm_context_p = nullptr;
        if (current_vacm_group_p == row) current_vacm_group_p = nullptr;
        if (current_vacm_access_p == row) current_vacm_access_p = nullptr;
    }
};

// A context's one column is also its whole index, which is why columnValue ignores the column
// number. Unlike the group and access tables, this one has no createRow, and it sets a status of
// its own for a row that is missing.
class ContextTable : public VacmTable<snmp_vacm_context_row> {
public:
    ContextTable() : VacmTable(kContextLayout, 0) { missingRowStatus = SNMP_ERR_NOTWRITABLE; }
    void appendIndex(const void* r, snmp_index* index) const override { index->putString(of(r)->contextName); }
    void cleanup(int) override {}  // contexts are not made over SNMP

protected:
    int columnValue(const void* r, uint32_t, snmp_container** value) override {
        return snmp_put_string(value, of(r)->contextName, SNMP_TC_ADMIN_STRING);
    }
    int hook(uint32_t, const void*) override { return 0; }
};

class GroupTable : public VacmTable<snmp_vacm_group_row> {
public:
    GroupTable() : VacmTable(kGroupLayout, kGroupNameGiven, 4, 5) {}
    // The order must stay the same as the one createRow reads, model first. A string goes in as
    // its length and then its octets, so model 3 with the name "ab" becomes 3.2.97.98.
    void appendIndex(const void* r, snmp_index* index) const override {
        index->put(static_cast<uint32_t>(of(r)->securityModel));
        index->putString(of(r)->securityName);
    }
    // Builds the row from the index sub-identifiers alone. The group name is not part of the
    // index, so the row lacks it until storeColumn receives column 3. A model above INT32_MAX or a
    // security name outside 1 to 32 octets makes the callback return false.
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override {
        return createFromIndex(subids, n, errorStatus, [](void* r, SnmpIndexReader& in) {
            uint32_t model = 0;
            if (!in.number(&model, 0, INT32_MAX) || !in.string(&of(r)->securityName, 1, kMaxName)) return false;
            of(r)->securityModel = signedNumber(model);
            return true;
        });
    }

protected:
    // Column 3, vacmGroupName; 4 and 5 are the state's.
    int columnValue(const void* r, uint32_t, snmp_container** value) override {
        return snmp_put_string(value, of(r)->groupName, SNMP_TC_ADMIN_STRING);
    }
    uint8_t columnType(uint32_t) const override { return ASN_OCTET_STRING; }
    int storeColumn(snmp_binder* b, const snmp_container* v, uint32_t, void* r) override {
        return storeGiven(b, r, &of(r)->groupName, v, 1, kMaxName, kGroupNameGiven);
    }
    // The record borrows the row's strings, length and pointer without the text, and lives on this
    // stack frame, so the receiver must not keep it after the call.
    int hook(uint32_t op, const void* r) override {
        const snmp_vacm_group_row* g = of(r);
        snmp_vacm_group_values v = {g->securityModel, g->securityName, g->groupName, g->row.storageType,
                                    g->row.status};
        return remote_snmp_vacm_group_set(op, &v);
    }
};

class AccessTable : public VacmTable<snmp_vacm_access_row> {
public:
    // Columns 8 and 9 hold the storage type and status, which leaves columns 4 to 7 for the
    // overrides below. The 0 says that no column has to be supplied, in contrast to the group name
    // in GroupTable.
    AccessTable() : VacmTable(kAccessLayout, 0, 8, 9) {}
    // The length in front of each string keeps an empty context prefix unambiguous: group "ab",
    // empty prefix, model 3 and level 1 become 2.97.98.0.3.1.
    void appendIndex(const void* r, snmp_index* index) const override {
        index->putString(of(r)->groupName);
        index->putString(of(r)->contextPrefix);
        index->put(static_cast<uint32_t>(of(r)->securityModel));
        index->put(static_cast<uint32_t>(of(r)->securityLevel));
    }
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override {
        return createFromIndex(subids, n, errorStatus, [](void* r, SnmpIndexReader& in) {
            snmp_vacm_access_row* a = of(r);
            uint32_t model = 0, level = 0;
            // Short-circuit evaluation reads the four parts strictly in index order and stops at
            // the first bad one. The strings go straight into the row, the numbers through
            // unsigned locals.
            if (!in.string(&a->groupName, 1, kMaxName) || !in.string(&a->contextPrefix, 0, kMaxName) ||
                !in.number(&model, 0, INT32_MAX) || !in.number(&level, SNMP_SEC_LEVEL_NOAUTH, SNMP_SEC_LEVEL_PRIV))
                return false;
            a->securityModel = signedNumber(model);
            a->securityLevel = signedNumber(level);
            // A SET may create the row without giving column 4, and zero is neither of the two
            // values storeColumn accepts, so the row has to start with a valid one.
            a->contextMatch = SNMP_VACM_MATCH_EXACT;
            return true;
        });
    }

protected:
    // Any column other than 5 and 6 yields the notify view, so callers must deal with column 4
    // before they come here, as both do.
    static snmp_adminString* view(snmp_vacm_access_row* a, uint32_t column) {
        return column == 5 ? &a->readViewName : column == 6 ? &a->writeViewName : &a->notifyViewName;
    }
    int columnValue(const void* r, uint32_t column, snmp_container** value) override {
        // view() hands out a writable pointer because storeColumn needs one; here the row is only
        // read through it.
        snmp_vacm_access_row* a = const_cast<snmp_vacm_access_row*>(of(r));
        if (column == 4) return snmp_put_integer(value, static_cast<int32_t>(a->contextMatch), 0);
        return snmp_put_string(value, *view(a, column), SNMP_TC_ADMIN_STRING);
    }
    uint8_t columnType(uint32_t column) const override { return column == 4 ? ASN_INTEGER : ASN_OCTET_STRING; }
    int storeColumn(snmp_binder* b, const snmp_container* v, uint32_t column, void* r) override {
        // The minimum of 0 lets a SET give an empty view name.
        if (column != 4) return snmp_store_string(b, view(of(r), column), v, 0, kMaxName);
        int32_t match = snmp_integer_of(v);
        // Tested before the assignment, so a refused value leaves the row's match setting as it
        // was.
        if (match != SNMP_VACM_MATCH_EXACT && match != SNMP_VACM_MATCH_PREFIX) return doWrongValue(b);
        of(r)->contextMatch = static_cast<uint32_t>(match);
        return 0;
    }
    int hook(uint32_t op, const void* r) override {
        const snmp_vacm_access_row* a = of(r);
        snmp_vacm_access_values v = {a->groupName,    a->contextPrefix, a->securityModel,  a->securityLevel,
                                     a->contextMatch, a->readViewName,  a->writeViewName, a->notifyViewName,
                                     a->row.storageType, a->row.status};
        return remote_snmp_vacm_access_set(op, &v);
    }
};

ContextTable contextTable;
GroupTable groupTable;
AccessTable accessTable;
SnmpFamilyTable viewTable(3, true, kMaxViewIndex, remote_snmp_vacm_view_set);
SnmpSpinLock vacmViewSpinLock;

// The number after the braces says how many of the two sub-identifiers count: {1, 0} with 1 is
// 1.3.6.1.6.3.16.1.1, and {5, 2} with 2 is 1.3.6.1.6.3.16.1.5.2. The last two numbers are the
// first and last column served. The group table starts at 3 and the access table at 4, because the
// MIB defines their lower columns as index parts that cannot be read. Entries stand in ascending
// OID order.
const SnmpMibObject kObjects[] = {
    {{1, 0}, 1, nullptr, &contextTable, &contextTable, 1, 1},
    {{2, 0}, 1, nullptr, &groupTable, &groupTable, 3, 5},
    {{4, 0}, 1, nullptr, &accessTable, &accessTable, 4, 9},
    {{5, 1}, 2, &vacmViewSpinLock, nullptr, nullptr, 0, 0},
    {{5, 2}, 2, nullptr, &viewTable, &viewTable, 3, 6},
};
SnmpMibModule vacmModule("1.3.6.1.6.3.16.1", kObjects, sizeof kObjects / sizeof kObjects[0]);


}  // namespace

// ---------------------------------------------------------------- contexts

int snmp_vacm_add_context_entry(const snmp_adminString* contextName) {
    int check = contextName == nullptr ? SNMP_RC_NULL_PTR : checkText(*contextName, 0, kMaxName);
    // A failed check is handed to make instead of being returned at once, so the reason also
    // reaches snmp_vacm_create_context_rc. The callback dereferences contextName and so depends on
    // make not running it when check is nonzero; the group and access adds depend on the same.
    void* row = contextTable.make(&snmp_vacm_create_context_rc, check, [contextName](void* r) {
        snmp_vacm_context_row* c = ContextTable::of(r);
        c->row.storageType = SNMP_STORAGE_READONLY;
        c->row.status = SNMP_ROW_ACTIVE;
        return contextTable.copyString(&c->contextName, *contextName);
    });
    return contextTable.addCreated(row, &snmp_vacm_create_context_rc);
}

namespace {

// The key functions fill in just the index fields of a temporary row, since the tables find a row
// by comparing it with another. The strings are borrowed from the arguments, so a key serves for
// lookup and removal and must not be added to a table.
snmp_vacm_context_row contextKey(const snmp_adminString& contextName) {
    snmp_vacm_context_row key = {};
    key.contextName = contextName;
    return key;
}

snmp_vacm_group_row groupKey(int32_t securityModel, const snmp_adminString& securityName) {
    snmp_vacm_group_row key = {};
    key.securityModel = securityModel;
    key.securityName = securityName;
    return key;
}

snmp_vacm_access_row accessKey(const snmp_adminString& groupName, const snmp_adminString& contextPrefix,
                               int32_t securityModel, int32_t securityLevel) {
    snmp_vacm_access_row key = {};
    key.groupName = groupName;
    key.contextPrefix = contextPrefix;
    key.securityModel = securityModel;
    key.securityLevel = securityLevel;
    return key;
}

}  // namespace

int snmp_vacm_delete_context_entry(const snmp_adminString* contextName) {
    if (contextName == nullptr) return SNMP_RC_NULL_PTR;
    snmp_vacm_context_row key = contextKey(*contextName);
    return contextTable.removeKey(&key);
}

// Leaves current_vacm_context_p alone, unlike the group and access lookups with their pointers: it
// names the context of the request in progress, which a mere lookup must not change.
snmp_vacm_context_row* snmp_vacm_find_contextEntry(const snmp_adminString* contextName) {
    if (contextName == nullptr || checkText(*contextName, 0, kMaxName) != 0) return nullptr;
    return contextTable.findKey(contextKey(*contextName));
}

// ---------------------------------------------------------------- groups

int snmp_vacm_add_group_entry(const snmp_vacm_group_values* values) {
    int check = values == nullptr ? SNMP_RC_NULL_PTR : checkText(values->securityName, 1, kMaxName);
    // Runs only if the first check passed, which keeps a null values from being dereferenced and
    // makes the first failure the one reported.
    if (check == 0) check = checkText(values->groupName, 1, kMaxName);
    void* row = groupTable.make(&snmp_vacm_create_group_rc, check, [values](void* r) {
        snmp_vacm_group_row* g = GroupTable::of(r);
        g->securityModel = values->securityModel;
        groupTable.start(g, values->storageType, values->status, kGroupNameGiven);
        int rc = groupTable.copyString(&g->securityName, values->securityName);
        return rc == 0 ? groupTable.copyString(&g->groupName, values->groupName) : rc;
    });
    return groupTable.addCreated(row, &snmp_vacm_create_group_rc);
}

int snmp_vacm_delete_group_entry(int32_t securityModel, const snmp_adminString* securityName) {
    if (securityName == nullptr) return SNMP_RC_NULL_PTR;
    snmp_vacm_group_row key = groupKey(securityModel, *securityName);
    return groupTable.removeKey(&key);
}

// Clears the current pointer before anything can fail, so an unsuccessful lookup never leaves the
// row of an earlier one in place. The result points at a row in the table, not at a copy, so it
// must not be used once that row is removed.
snmp_vacm_group_row* snmp_vacm_find_groupEntry(int32_t securityModel, const snmp_adminString* securityName) {
    SnmpEngineLock lock;
    current_vacm_group_p = nullptr;
    if (securityName == nullptr || checkText(*securityName, 1, kMaxName) != 0) return nullptr;
    return current_vacm_group_p = groupTable.findKey(groupKey(securityModel, *securityName));
}

// ---------------------------------------------------------------- access

int snmp_vacm_add_access_entry(const snmp_vacm_access_values* values) {
    int check = values == nullptr ? SNMP_RC_NULL_PTR : checkText(values->groupName, 1, kMaxName);
    if (check == 0) check = checkText(values->contextPrefix, 0, kMaxName);
    for (int k = 0; k < 3 && check == 0; k++) {
        // Built inside the loop on purpose: the loop condition has already ruled out a null
        // values, whose members could not be addressed.
        const snmp_adminString* views[] = {&values->readViewName, &values->writeViewName, &values->notifyViewName};
        check = checkText(*views[k], 0, SNMP_ADMIN_STRING_MAX);
    }
    void* row = accessTable.make(&snmp_vacm_create_access_rc, check, [values](void* r) {
        snmp_vacm_access_row* a = AccessTable::of(r);
        a->securityModel = values->securityModel;
        a->securityLevel = values->securityLevel;
        a->contextMatch = values->contextMatch;
        accessTable.start(a, values->storageType, values->status, 0);
        // The two arrays are paired by position, so a new string needs the same place in both and
        // a higher loop bound. The loop stops at the first copy that fails and returns its code.
        const snmp_adminString* from[] = {&values->groupName, &values->contextPrefix, &values->readViewName,
                                          &values->writeViewName, &values->notifyViewName};
        snmp_adminString* to[] = {&a->groupName, &a->contextPrefix, &a->readViewName, &a->writeViewName,
                                  &a->notifyViewName};
        int rc = 0;
        for (int k = 0; k < 5 && rc == 0; k++) rc = accessTable.copyString(to[k], *from[k]);
        return rc;
    });
    return accessTable.addCreated(row, &snmp_vacm_create_access_rc);
}

int snmp_vacm_delete_access_entry(const snmp_adminString* groupName, const snmp_adminString* contextPrefix,
                                  int32_t securityModel, int32_t securityLevel) {
    if (groupName == nullptr || contextPrefix == nullptr) return SNMP_RC_NULL_PTR;
    snmp_vacm_access_row key = accessKey(*groupName, *contextPrefix, securityModel, securityLevel);
    return accessTable.removeKey(&key);
}

snmp_vacm_access_row* snmp_vacm_find_accessEntry(const snmp_adminString* groupName,
                                                 const snmp_adminString* contextPrefix, int32_t securityModel,
                                                 int32_t securityLevel) {
    SnmpEngineLock lock;
    current_vacm_access_p = nullptr;
    if (groupName == nullptr || contextPrefix == nullptr || checkText(*groupName, 1, kMaxName) != 0 ||
        checkText(*contextPrefix, 0, kMaxName) != 0)
        return nullptr;
    return current_vacm_access_p =
               accessTable.findKey(accessKey(*groupName, *contextPrefix, securityModel, securityLevel));
}

// ---------------------------------------------------------------- views

int snmp_vacm_add_view_entry(const snmp_vacm_view_values* values) {
    return viewTable.addCreated(viewTable.create(values, &snmp_vacm_create_view_rc), &snmp_vacm_create_view_rc);
}

int snmp_vacm_delete_view_entry(const snmp_adminString* viewName, const snmp_container* subtree) {
    return viewTable.removeFamily(viewName, subtree);
}

snmp_vacm_view_row* snmp_vacm_find_viewEntry(const snmp_adminString* viewName, const snmp_container* subtree) {
    return viewTable.findFamily(viewName, subtree);
}

int snmp_vacm_add_viewFamilyMember(const char* viewName, const char* subtreeText, const snmp_container* mask,
                                   uint32_t type, uint32_t storageType) {
    if (viewName == nullptr) return SNMP_RC_NULL_PTR;
    snmp_container* subtree = snmp_create_oid_container(subtreeText);
    if (subtree == nullptr) return SNMP_RC_NOK;
    // The cast drops const because snmp_adminString holds a plain pointer; the text is borrowed
    // for the duration of the add.
    snmp_vacm_view_values v = {{static_cast<uint32_t>(strlen(viewName)),
                                reinterpret_cast<uint8_t*>(const_cast<char*>(viewName))},
                               subtree, mask, type, storageType, SNMP_ROW_ACTIVE};
    int rc = snmp_vacm_add_view_entry(&v);
    // Released whether or not the add succeeded, because the row keeps a copy of the subtree.
    snmp_free_container(subtree);
    return rc;
}

// Level 1 gives both views the whole internet subtree, level 2 narrows "restricted" to the listed
// subtrees, and level 3 succeeds without adding a row.
int snmp_vacm_create_initial_mibViews(int level) {
    // In order: system, snmp, snmpEngine, snmpMPDStats and usmStats.
    static const char* const kRestricted[] = {"1.3.6.1.2.1.1", "1.3.6.1.2.1.11", "1.3.6.1.6.3.10.2.1",
                                              "1.3.6.1.6.3.11.2.1", "1.3.6.1.6.3.15.1.1"};
    if (level < 1 || level > 3) return SNMP_RC_NOK;
    if (level == 3) return 0;
    int result = 0;
    // A failed add does not stop the others, and a later success does not clear an earlier
    // failure. Calling again with the same level therefore returns SNMP_RC_DUPLICATE although the
    // views are there.
    auto add = [&result](const char* view, const char* subtree) {
        int rc = snmp_vacm_add_viewFamilyMember(view, subtree, nullptr, SNMP_VACM_INCLUDED, SNMP_STORAGE_NONVOLATILE);
        if (rc != 0) result = rc;
    };
    add("internet", "1.3.6.1");
    if (level == 1) {
        add("restricted", "1.3.6.1");
    } else {
        for (const char* subtree : kRestricted) add("restricted", subtree);
    }
    return result;
}

int snmp_vacm_view_match(const snmp_container* oid, const snmp_vacm_view_row* row) {
    if (row == nullptr) return SNMP_RC_NULL_PTR;
    return snmp_oid_family_match(oid, row->subtree, row->mask);
}

int snmp_oid_family_match(const snmp_container* oid, const snmp_container* subtree, const snmp_container* mask) {
    if (oid == nullptr || subtree == nullptr || oid->value_rep != SNMP_REP_OID || subtree->value_rep != SNMP_REP_OID)
        return SNMP_RC_NULL_PTR;
    uint32_t n = subtree->size_in_use;
    // A shorter OID lies above the family, not in it. Sub-identifiers past the first n are not
    // compared, so everything below the subtree matches too.
    if (oid->size_in_use < n) return -1;
    const uint32_t* o = snmp_value_words(oid);
    const uint32_t* s = snmp_value_words(subtree);
    // With no mask this is 0, so each position must match and the mask is never read. Example:
    // subtree 1.3.6.1.2.1.2.2.1.0.5 with mask octets FF A0 has a 0 bit just at position 9 (octet
    // 1, shift 6). 1.3.6.1.2.1.2.2.1.10.5 then matches, whereas the same OID ending in 6 fails at
    // position 10.
    uint32_t maskBits = mask != nullptr ? mask->size_in_use * 8 : 0;
    for (uint32_t i = 0; i < n; i++) {
        // Bit i of the mask, most significant bit of the first octet first;
        // positions beyond the mask must match.
        bool mustMatch = i >= maskBits || ((snmp_value_octets(mask)[i / 8] >> (7 - i % 8)) & 1) != 0;
        if (mustMatch && o[i] != s[i]) return -1;
    }
    return 0;
}

int snmp_vacm_oid_in_view(const snmp_adminString* viewName, const snmp_container* oid, int mode) {
    SnmpEngineLock lock;
    if (viewName == nullptr || oid == nullptr || oid->value_rep != SNMP_REP_OID) return -1;
    // Signed and wider than the uint32_t lengths, so -1 can stand for "no match yet" and even an
    // empty subtree beats it.
    int64_t best = -1;
    bool included = false;
    bool below = false;
    viewTable.forEach([&](void* r) {
        const snmp_vacm_view_row* w = static_cast<const snmp_vacm_view_row*>(r);
        // The callback cannot end the walk, so once below is set the remaining rows are passed
        // over here. The length test keeps memcmp away from the text pointers of empty names.
        if (below || w->row.status != SNMP_ROW_ACTIVE || w->name.length != viewName->length ||
            (viewName->length > 0 && memcmp(w->name.text, viewName->text, viewName->length) != 0))
            return;
        uint32_t length = w->subtree->size_in_use;
        if (mode == 1 && oid->size_in_use < length && snmp_compare_oid_subids(oid, w->subtree, oid->size_in_use) == 0) {
            below = true;  // part of this family lies below the requested object
            return;
        }
        if (snmp_vacm_view_match(oid, w) == 0 && static_cast<int64_t>(length) >= best) {
            best = length;
            included = w->type == SNMP_VACM_INCLUDED;
        }
    });
    // Takes precedence over best and included, which may have been set by rows visited earlier.
    if (below) return 0;
    return best >= 0 && included ? 0 : -1;
}

// ---------------------------------------------------------------- module

snmp_vacm_context_row* snmp_first_vacm_contextEntry(void) { return contextTable.firstOf(); }
snmp_vacm_group_row* snmp_first_vacm_groupEntry(void) { return groupTable.firstOf(); }
snmp_vacm_access_row* snmp_first_vacm_accessEntry(void) { return accessTable.firstOf(); }
snmp_vacm_view_row* snmp_first_vacm_viewEntry(void) { return viewTable.firstOf(); }

int snmp_vacm_destroy_context_table(void) { return contextTable.destroy(); }
int snmp_vacm_destroy_group_table(void) { return groupTable.destroy(); }
int snmp_vacm_destroy_access_table(void) { return accessTable.destroy(); }
int snmp_vacm_destroy_view_table(void) { return viewTable.destroy(); }

int snmp_vacm_init(void) {
    SnmpEngineLock lock;
    snmp_adminString empty = {0, nullptr};
    int rc = snmp_vacm_add_context_entry(&empty);
    // The empty context may already exist, for instance when init runs a second time, and that is
    // as good as having added it.
    if (rc == SNMP_RC_DUPLICATE) rc = 0;
    // Starting from the clock instead of a fixed number makes it unlikely that a lock value a
    // manager read before a restart is accepted afterwards.
    vacmViewSpinLock.start(static_cast<int32_t>(UTL1_Time()));
    int registered = vacmModule.registerSubtree(snmp_vacm_request, SNMP_MOH_TABLE_FLAGS);
    // Running out of memory during registration outranks the context add's result; other
    // registration codes are not passed on.
    return registered == SNMP_RC_OUT_OF_MEMORY ? registered : rc;
}

// The context table is left out because its cleanup does nothing. One lock covers the three
// passes.
void* snmp_vacm_cleanup(void* argument) {
    SnmpEngineLock lock;
    groupTable.cleanup(0);
    accessTable.cleanup(0);
    viewTable.cleanup(0);
    return argument;
}

int snmp_vacm_request(snmp_binder* binder) { return vacmModule.request(binder); }

// ---------------------------------------------------------------- prints

void snmp_vacm_print_config(void) {
    SnmpEngineLock lock;
    printf("Current vacmContextTable:\n");
    contextTable.forEach([](void* r) {
        const snmp_vacm_context_row* c = static_cast<const snmp_vacm_context_row*>(r);
        printf("  entry: %lu.%s\n", static_cast<unsigned long>(c->contextName.length),
               snmp_row_text(c->contextName).c_str());
    });
    printf("Current vacmSecurityToGroupTable:\n");
    groupTable.forEach([](void* r) {
        const snmp_vacm_group_row* g = static_cast<const snmp_vacm_group_row*>(r);
        printf("  entry: %ld.%lu.%s\n", static_cast<long>(g->securityModel),
               static_cast<unsigned long>(g->securityName.length), snmp_masked_text(g->securityName).c_str());
        printf("    groupName: %s\n", snmp_masked_text(g->groupName).c_str());
    });
    printf("Current vacmAccessTable:\n");
    accessTable.forEach([](void* r) {
        const snmp_vacm_access_row* a = static_cast<const snmp_vacm_access_row*>(r);
        printf("  entry: %lu.%s.%lu.%s.%ld.%ld\n", static_cast<unsigned long>(a->groupName.length),
               snmp_masked_text(a->groupName).c_str(), static_cast<unsigned long>(a->contextPrefix.length),
               snmp_row_text(a->contextPrefix).c_str(), static_cast<long>(a->securityModel),
               static_cast<long>(a->securityLevel));
        printf("    match: %d, rview: %s, wview: %s, nview: %s\n", static_cast<int>(a->contextMatch),
               snmp_row_text(a->readViewName).c_str(), snmp_row_text(a->writeViewName).c_str(),
               snmp_row_text(a->notifyViewName).c_str());
    });
    printf("Current vacmViewTreeFamilyTable:\n");
    viewTable.forEach([](void* r) {
        const snmp_vacm_view_row* w = static_cast<const snmp_vacm_view_row*>(r);
        // The text is allocated for the caller and released below with free, which accepts null.
        // The null test in the print is needed because %s must not be given a null pointer.
        char* subtree = snmp_oid_to_string(w->subtree);
        printf("  entry: %lu.%s.%lu.%s\n", static_cast<unsigned long>(w->name.length),
               snmp_row_text(w->name).c_str(), static_cast<unsigned long>(w->subtree->size_in_use),
               subtree != nullptr ? subtree : "");
        free(subtree);
        snmp_print_family_mask(w->mask, w->type);
    });
    fflush(stdout);
}

// Like the access and view versions, returns its argument, null included, and has the form
// snmp_accept_remote_set takes as its print function.
const snmp_vacm_group_values* snmp_print_vacm_group_data(const snmp_vacm_group_values* values) {
    if (values == nullptr) return values;
    printf("securityName: %s\n", snmp_masked_text(values->securityName).c_str());
    printf("groupName: %s\n", snmp_masked_text(values->groupName).c_str());
    return values;
}

const snmp_vacm_access_values* snmp_print_vacm_access_data(const snmp_vacm_access_values* values) {
    if (values == nullptr) return values;
    printf("groupName: %s\n", snmp_masked_text(values->groupName).c_str());
    snmp_print_adminString(&values->contextPrefix, "contextPrefix");
    return values;
}

const snmp_vacm_view_values* snmp_print_vacm_view_data(const snmp_vacm_view_values* values) {
    if (values != nullptr) snmp_print_adminString(&values->name, "viewName");
    return values;
}

// The table's set hook: every change accepted (snmp_settings.h).
int remote_snmp_vacm_group_set(uint32_t op, const snmp_vacm_group_values* values) {
    return snmp_accept_remote_set(op, "vacmGroupEntry", values, snmp_print_vacm_group_data);
}
int remote_snmp_vacm_access_set(uint32_t op, const snmp_vacm_access_values* values) {
    return snmp_accept_remote_set(op, "vacmAccessEntry", values, snmp_print_vacm_access_data);
}
int remote_snmp_vacm_view_set(uint32_t op, const snmp_vacm_view_values* values) {
    return snmp_accept_remote_set(op, "vacmViewEntry", values, snmp_print_vacm_view_data);
}

// ---------------------------------------------------------------- the MIB object handler's access control

namespace {

// The lookups ignore a row's status, so both rows are tested for being active here; a row that is
// still incomplete or out of service grants nothing. A null result means no view applies, also
// when contextName is null. Otherwise the result points into the access row and is good only while
// that row exists. As a side effect the lookups move the current group and access pointers.
const snmp_adminString* requestView(int32_t model, const snmp_adminString* securityName,
                                    const snmp_adminString* contextName, int32_t level, int write) {
    const snmp_vacm_group_row* group = snmp_vacm_find_groupEntry(model, securityName);
    if (group == nullptr || group->row.status != SNMP_ROW_ACTIVE) return nullptr;
    const snmp_vacm_access_row* access = snmp_vacm_find_accessEntry(&group->groupName, contextName, model, level);
    if (access == nullptr || access->row.status != SNMP_ROW_ACTIVE) return nullptr;
    return write ? &access->writeViewName : &access->readViewName;
}

const snmp_adminString* currentContext() REQUIRES(snmp_engine_mutex()) {
    return current_vacm_context_p != nullptr ? &current_vacm_context_p->contextName : nullptr;
}

// The functions are matched by position: choosing the view, testing an OID against it, and naming
// the request's context.
const snmp_moh_access_control kAccessControl = {requestView, snmp_vacm_oid_in_view, currentContext};

// Installed at start-up: wherever the VACM tables are linked, the object
// handler checks every request against them.
const bool kInstalled = (snmp_moh_set_access_control(&kAccessControl), true);

}  // namespace
