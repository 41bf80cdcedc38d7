/*
 * Keeps the three tables that say which targets are notified and what is filtered out: notify
 * entries, filter profiles and filter subtrees. Each table is one static object, reached both by
 * the C functions below and by SNMP requests, which enter at snmp_notify_request and are passed
 * through notifyModule to the table's columns. Local callers fill a values structure, which is
 * checked and turned into a row, and the row is then added; a creation's result code goes to that
 * table's own global variable. snmp_notify_init must register the subtree before requests can
 * arrive here.
 */
#include "snmp_dp/security/snmp_notify.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_moh.h"
#include "snmp_dp/engine/snmp_settings.h"

int snmp_notify_create_rc GUARDED_BY(snmp_engine_mutex()) = 0;
int snmp_notify_create_filterP_rc GUARDED_BY(snmp_engine_mutex()) = 0;
int snmp_notify_create_filter_rc GUARDED_BY(snmp_engine_mutex()) = 0;

namespace {

const uint32_t kMaxName = 32;
const uint32_t kMaxSubtree = 128;
// A filter instance name: 1.3.6.1.6.3.13.1 3.1.column, then the index; the
// whole name at most 128 sub-identifiers.
const uint32_t kMaxFilterIndex = kMaxSubtree - 11;
const uint8_t kTagGiven = 0x01, kProfileGiven = 0x01;

// The offsets of the row's string members, through which the generic table code finds them. A
// string added to the row needs its offset here and a higher count in the layout.
const size_t kNotifyStrings[] = {offsetof(snmp_notify_row, name), offsetof(snmp_notify_row, tag)};
const SnmpRowLayout kNotifyLayout = {sizeof(snmp_notify_row), offsetof(snmp_notify_row, row), kNotifyStrings, 2,
                                     nullptr, 0};
const size_t kProfileStrings[] = {offsetof(snmp_notify_filter_profile_row, name),
                                  offsetof(snmp_notify_filter_profile_row, profileName)};
const SnmpRowLayout kProfileLayout = {sizeof(snmp_notify_filter_profile_row),
                                      offsetof(snmp_notify_filter_profile_row, row), kProfileStrings, 2, nullptr, 0};

bool nameOk(const snmp_adminString& name) { return name.length >= 1 && name.length <= kMaxName; }

// Rows are indexed by their name, which the template's member pointer picks out. The class
// supplies only what is particular to this table: the tag, the type and the set hook.
class NotifyTable : public SnmpNamedRowTable<snmp_notify_row, &snmp_notify_row::name> {
public:
    // Columns 4 and 5 are the row's storage type and status, which the base class looks after; the
    // column methods below deal with 2 and 3. kTagGiven is the bit that records a tag has been
    // supplied.
    NotifyTable() : SnmpNamedRowTable(kNotifyLayout, kTagGiven, 4, 5) {}
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override {
        return createFromIndex(subids, n, errorStatus, [](void* r, SnmpIndexReader& in) {
            // The type column cannot be set by a manager, so a row created by a request gets its
            // type here, before the index is read into the name.
            of(r)->type = SNMP_NOTIFY_TRAP;
            return readName(r, in);
        });
    }

protected:
    int columnValue(const void* r, uint32_t column, snmp_container** value) override {
        if (column == 2) return snmp_put_string(value, of(r)->tag, SNMP_TC_TAG_VALUE);
        // Reached for column 3 only, given the column range in kObjects and the state columns
        // named in the constructor.
        return snmp_put_integer(value, static_cast<int32_t>(of(r)->type), 0);
    }
    uint8_t columnType(uint32_t column) const override { return column == 2 ? ASN_OCTET_STRING : ASN_INTEGER; }
    int storeColumn(snmp_binder* b, const snmp_container* v, uint32_t column, void* r) override {
        if (column == 3) return doNotWritable(b);  // snmpNotifyType
        // The minimum of 0 lets a manager store an empty tag, which checkNotify and
        // snmp_notify_add_Entry also accept.
        return storeGiven(b, r, &of(r)->tag, v, 0, SNMP_ADMIN_STRING_MAX, kTagGiven);
    }
    // v borrows the row's strings instead of copying them, so the hook may use them only during
    // the call.
    int hook(uint32_t op, const void* r) override {
        const snmp_notify_row* n = of(r);
        snmp_notify_values v = {n->name, n->tag, n->type, n->row.storageType, n->row.status};
        return remote_snmp_notify_set(op, &v);
    }
};

// Same pattern as NotifyTable, but with a single column of its own. The index is the name of a
// target parameters entry, and the column names the filter profile that applies to it.
class ProfileTable
    : public SnmpNamedRowTable<snmp_notify_filter_profile_row, &snmp_notify_filter_profile_row::name> {
public:
    ProfileTable() : SnmpNamedRowTable(kProfileLayout, kProfileGiven, 2, 3) {}
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override {
        return createFromIndex(subids, n, errorStatus, readName);
    }

protected:
    // Column 1, snmpNotifyFilterProfileName; 2 and 3 are the state's.
    int columnValue(const void* r, uint32_t, snmp_container** value) override {
        return snmp_put_string(value, of(r)->profileName, SNMP_TC_ADMIN_STRING);
    }
    uint8_t columnType(uint32_t) const override { return ASN_OCTET_STRING; }
    int storeColumn(snmp_binder* b, const snmp_container* v, uint32_t, void* r) override {
        // Unlike the tag, a profile name must have 1 to 32 octets, the same range that
        // checkProfile demands of local callers.
        return storeGiven(b, r, &of(r)->profileName, v, 1, kMaxName, kProfileGiven);
    }
    int hook(uint32_t op, const void* r) override {
        const snmp_notify_filter_profile_row* p = of(r);
        snmp_notify_filter_profile_values v = {p->name, p->profileName, p->row.storageType, p->row.status};
        return remote_snmp_notify_filter_profile_set(op, &v);
    }
};

// Objects in one source file are constructed in the order they are written: the layouts above come
// before the tables that take them, and the tables before the module that is given their
// addresses.
NotifyTable notifyTable;
ProfileTable profileTable;
// Indexed by profile name and subtree together. No subclass is needed: the set hook is handed over
// as a function, where the two tables above override hook.
SnmpFamilyTable filterTable(2, false, kMaxFilterIndex, remote_snmp_notify_filter_set);

// The last two numbers are the first and last column served. Notify and filter entries start at 2
// because their column 1 is part of the index and not accessible; the profile table starts at 1,
// its index being defined in another table.
const SnmpMibObject kObjects[] = {
    {{1, 0}, 1, nullptr, &notifyTable, &notifyTable, 2, 5},
    {{2, 0}, 1, nullptr, &profileTable, &profileTable, 1, 3},
    {{3, 0}, 1, nullptr, &filterTable, &filterTable, 2, 5},
};
SnmpMibModule notifyModule("1.3.6.1.6.3.13.1", kObjects, sizeof kObjects / sizeof kObjects[0]);

// An empty tag may come with a null text pointer, but the name must have both text and 1 to 32
// octets. Null tests come first, so a missing name text is reported as SNMP_RC_NULL_PTR even when
// its length is wrong too.
int checkNotify(const snmp_notify_values* v) {
    if (v == nullptr || v->name.text == nullptr || (v->tag.length > 0 && v->tag.text == nullptr))
        return SNMP_RC_NULL_PTR;
    if (!nameOk(v->name) || v->tag.length > SNMP_ADMIN_STRING_MAX) return SNMP_RC_INCORRECT_LENGTH;
    // Entries of type inform are refused. Requests cannot bring one in either, since they cannot
    // write the type column.
    return v->type == SNMP_NOTIFY_INFORM ? SNMP_RC_NOK : 0;
}

int checkProfile(const snmp_notify_filter_profile_values* v) {
    if (v == nullptr || v->name.text == nullptr || v->profileName.text == nullptr) return SNMP_RC_NULL_PTR;
    return nameOk(v->name) && nameOk(v->profileName) ? 0 : SNMP_RC_INCORRECT_LENGTH;
}


}  // namespace

// ---------------------------------------------------------------- snmpNotifyTable

snmp_notify_row* snmp_notify_create_Entry(const snmp_notify_values* values) {
    // checkNotify runs before make is entered. The fill function reads values without testing it,
    // so it must run only when that check gave 0; with null values the check gives
    // SNMP_RC_NULL_PTR.
    return NotifyTable::of(notifyTable.make(&snmp_notify_create_rc, checkNotify(values), [values](void* r) {
        snmp_notify_row* n = NotifyTable::of(r);
        n->type = values->type;
        notifyTable.start(n, values->storageType, values->status, kTagGiven);
        int rc = notifyTable.copyString(&n->name, values->name);
        // The tag is copied only when the name was; the first failing copy supplies the code that
        // the fill function returns.
        return rc == 0 ? notifyTable.copyString(&n->tag, values->tag) : rc;
    }));
}

void snmp_notify_free_Entry(snmp_notify_row* row) { notifyTable.freeRow(row); }
int snmp_notify_add_Entry(snmp_notify_row* row) {
    // A row handed in here may not have come from snmp_notify_create_Entry, so its tag is tested
    // again. A null row skips both tests and is left to addNamed, whose result is returned.
    if (row != nullptr && row->tag.length > 0 && row->tag.text == nullptr) return SNMP_RC_NULL_PTR;
    if (row != nullptr && row->tag.length > SNMP_ADMIN_STRING_MAX) return SNMP_RC_INCORRECT_LENGTH;
    return notifyTable.addNamed(row);
}
int snmp_notify_add_notify_entry(const snmp_notify_values* values) {
    // The create call is an argument, so it has finished and set snmp_notify_create_rc before
    // addCreated starts. Both are given the same variable, which carries the reason when no row
    // was made.
    return notifyTable.addCreated(snmp_notify_create_Entry(values), &snmp_notify_create_rc);
}
int snmp_notify_delete_Entry(const snmp_notify_row* key) { return notifyTable.removeKey(key); }
int snmp_notify_delete_notify_entry(const snmp_adminString* name) { return notifyTable.removeName(name); }
snmp_notify_row* snmp_notify_find_notifyEntry(const snmp_adminString* name) { return notifyTable.findName(name); }
snmp_notify_row* snmp_first_notify_Entry(void) { return notifyTable.firstOf(); }
snmp_notify_row* snmp_next_notify_Entry(snmp_notify_row* row) {
    SnmpEngineLock lock;
    // nextInOrder gets the row itself, not a copy of its key, so row must still be a live row of
    // this table. Null gives null, which lets a caller's loop end without a test of its own.
    return row != nullptr ? static_cast<snmp_notify_row*>(notifyTable.nextInOrder(row)) : nullptr;
}
int snmp_notify_cleanup_notifyTable(int mode) { return notifyTable.cleanupTable(mode); }
int snmp_notify_destroy_notify_table(void) { return notifyTable.destroy(); }

// ---------------------------------------------------------------- snmpNotifyFilterProfileTable

snmp_notify_filter_profile_row* snmp_notify_create_filterPEntry(const snmp_notify_filter_profile_values* values) {
    // Follows snmp_notify_create_Entry, with checkProfile guarding the fill function and a result
    // variable of its own. Both strings are required here.
    return ProfileTable::of(profileTable.make(&snmp_notify_create_filterP_rc, checkProfile(values), [values](void* r) {
        snmp_notify_filter_profile_row* p = ProfileTable::of(r);
        profileTable.start(p, values->storageType, values->status, kProfileGiven);
        int rc = profileTable.copyString(&p->name, values->name);
        return rc == 0 ? profileTable.copyString(&p->profileName, values->profileName) : rc;
    }));
}

void snmp_notify_free_filterPEntry(snmp_notify_filter_profile_row* row) { profileTable.freeRow(row); }
int snmp_notify_add_filterPEntry(snmp_notify_filter_profile_row* row) {
    // There is no exception for an empty string as there is for the tag: a missing profile name is
    // an error whatever its length says.
    if (row != nullptr && row->profileName.text == nullptr) return SNMP_RC_NULL_PTR;
    if (row != nullptr && !ProfileTable::nameOk(row->profileName)) return SNMP_RC_INCORRECT_LENGTH;
    return profileTable.addNamed(row);
}
int snmp_notify_add_filter_profile_entry(const snmp_notify_filter_profile_values* values) {
    return profileTable.addCreated(snmp_notify_create_filterPEntry(values), &snmp_notify_create_filterP_rc);
}
int snmp_notify_delete_filterPEntry(const snmp_notify_filter_profile_row* key) { return profileTable.removeKey(key); }
int snmp_notify_delete_filter_profile_entry(const snmp_adminString* name) { return profileTable.removeName(name); }
snmp_notify_filter_profile_row* snmp_notify_find_filterPEntry(const snmp_adminString* name) {
    return profileTable.findName(name);
}
snmp_notify_filter_profile_row* snmp_first_notify_filterPEntry(void) { return profileTable.firstOf(); }
int snmp_notify_cleanup_filterPTable(int mode) { return profileTable.cleanupTable(mode); }
int snmp_notify_destroy_filter_profile_table(void) { return profileTable.destroy(); }

// ---------------------------------------------------------------- snmpNotifyFilterTable

snmp_notify_filter_row* snmp_notify_create_filterEntry(const snmp_notify_filter_values* values) {
    // values is not tested here; the checks, including the one for null, are left to the family
    // table, and the reason for a failure goes to the result variable.
    return filterTable.create(values, &snmp_notify_create_filter_rc);
}
void snmp_notify_free_filterEntry(snmp_notify_filter_row* row) { filterTable.freeRow(row); }
int snmp_notify_add_filterEntry(snmp_notify_filter_row* row) { return filterTable.addFamily(row); }
int snmp_notify_add_filter_entry(const snmp_notify_filter_values* values) {
    return filterTable.addCreated(snmp_notify_create_filterEntry(values), &snmp_notify_create_filter_rc);
}
int snmp_notify_delete_filterEntry(const snmp_notify_filter_row* key) { return filterTable.removeKey(key); }
int snmp_notify_delete_filter_entry(const snmp_notify_filter_values* values) {
    // Only the profile name and the subtree identify the entry; mask, type and the other values
    // are ignored, so they need not match the stored row.
    return values != nullptr ? filterTable.removeFamily(&values->name, values->subtree) : SNMP_RC_NULL_PTR;
}
snmp_notify_filter_row* snmp_notify_find_filterEntry(const snmp_adminString* profileName,
                                                     const snmp_container* subtree) {
    return filterTable.findFamily(profileName, subtree);
}
snmp_notify_filter_row* snmp_first_notify_filterEntry(void) { return filterTable.firstOf(); }
snmp_notify_filter_row* snmp_next_notify_filterEntry(snmp_notify_filter_row* row) {
    SnmpEngineLock lock;
    return row != nullptr ? static_cast<snmp_notify_filter_row*>(filterTable.nextInOrder(row)) : nullptr;
}
int snmp_notify_cleanup_filterTable(int mode) { return filterTable.cleanupTable(mode); }
int snmp_notify_destroy_filter_table(void) { return filterTable.destroy(); }

// Builds a filter entry from plain text: the profile name as a C string and the subtree as an
// object identifier in text form. The row is added as active. mask stays the caller's and is
// passed on as it is.
int snmp_notify_add_filterMember(const char* profileName, const char* subtreeText, const snmp_container* mask,
                                 uint32_t type, uint32_t storageType) {
    if (profileName == nullptr) return SNMP_RC_NULL_PTR;
    snmp_container* subtree = snmp_create_oid_container(subtreeText);
    // The result does not say whether the text was malformed or memory ran out; both give
    // SNMP_RC_NOK.
    if (subtree == nullptr) return SNMP_RC_NOK;
    // v only points at the caller's string and at the local subtree. The const_cast is needed
    // because the string type has a non-const text pointer.
    snmp_notify_filter_values v = {{static_cast<uint32_t>(strlen(profileName)),
                                    reinterpret_cast<uint8_t*>(const_cast<char*>(profileName))},
                                   subtree, mask, type, storageType, SNMP_ROW_ACTIVE};
    int rc = snmp_notify_add_filter_entry(&v);
    // The container belongs to this function and is released whether or not the add worked, so a
    // stored row must hold a subtree of its own.
    snmp_free_container(subtree);
    return rc;
}

// ---------------------------------------------------------------- module

int snmp_notify_init(void) {
    // From here on requests for 1.3.6.1.6.3.13.1 are directed to snmp_notify_request, which passes
    // them to the same module object.
    return notifyModule.registerSubtree(snmp_notify_request, SNMP_MOH_TABLE_FLAGS);
}

// Takes and returns a pointer it does not use, which gives it the signature of a generic callback;
// the result carries no status.
void* snmp_notify_cleanup(void* argument) {
    notifyModule.cleanup(0);
    return argument;
}

int snmp_notify_request(snmp_binder* binder) { return notifyModule.request(binder); }

void* snmp_notify_print_notifyTable(void* argument) {
    // Held over the whole walk, so the list cannot change between two rows. The rows are printed
    // inside the lock as well, and slow output therefore holds up other users of the engine.
    SnmpEngineLock lock;
    printf("Current snmpNotifyTable:\n");
    notifyTable.forEach([](void* r) {
        const snmp_notify_row* n = static_cast<const snmp_notify_row*>(r);
        printf("  entry: %s, Tag: %s, Type: %ld\n", snmp_row_text(n->name).c_str(), snmp_row_text(n->tag).c_str(),
               static_cast<long>(n->type));
    });
    fflush(stdout);
    return argument;
}

void* snmp_notify_print_filterPTable(void* argument) {
    SnmpEngineLock lock;
    printf("Current snmpNotifyFilterProfileTable:\n");
    profileTable.forEach([](void* r) {
        const snmp_notify_filter_profile_row* p = static_cast<const snmp_notify_filter_profile_row*>(r);
        printf("  entry: %s, profileName: %s\n", snmp_row_text(p->name).c_str(),
               snmp_row_text(p->profileName).c_str());
    });
    fflush(stdout);
    return argument;
}

void snmp_notify_print_filterTable(void) {
    SnmpEngineLock lock;
    printf("Current snmpNotifyFilterTable:\n");
    filterTable.forEach([](void* r) {
        const snmp_notify_filter_row* f = static_cast<const snmp_notify_filter_row*>(r);
        char* subtree = snmp_oid_to_string(f->subtree);
        // Printed in index order: the length of the name, the name, then the subtree. The
        // conversion to text can fail, and then the subtree is left blank.
        printf("  entry: %lu.%s.%s\n", static_cast<unsigned long>(f->name.length),
               snmp_row_text(f->name).c_str(), subtree != nullptr ? subtree : "");
        // The text was allocated for this one row, so it is released within each pass; free
        // accepts the null of a failed conversion.
        free(subtree);
        snmp_print_family_mask(f->mask, f->type);
    });
    fflush(stdout);
}

// Each call takes and releases the lock for itself, so the three listings are not one snapshot: a
// change may fall between two of them.
void snmp_notify_print_config(void) {
    snmp_notify_print_notifyTable(nullptr);
    snmp_notify_print_filterPTable(nullptr);
    snmp_notify_print_filterTable();
}

// Returns its argument so that it fits the printer parameter of snmp_accept_remote_set. Null is
// passed through without printing, and of the data only the name is shown.
const snmp_notify_values* snmp_print_notify_data(const snmp_notify_values* values) {
    if (values != nullptr) snmp_print_adminString(&values->name, "notifyName");
    return values;
}

const snmp_notify_filter_profile_values* snmp_print_notify_filter_profile_data(
    const snmp_notify_filter_profile_values* values) {
    if (values == nullptr) return values;
    // Labelled paramsName because this table's index is the name of a target parameters entry, not
    // that of the profile.
    snmp_print_adminString(&values->name, "paramsName");
    snmp_print_adminString(&values->profileName, "profileName");
    return values;
}

const snmp_notify_filter_values* snmp_print_notify_filter_data(const snmp_notify_filter_values* values) {
    if (values != nullptr) snmp_print_adminString(&values->name, "profileName");
    return values;
}

// The table's set hook: every change accepted (snmp_settings.h).
int remote_snmp_notify_set(uint32_t op, const snmp_notify_values* values) {
    return snmp_accept_remote_set(op, "notify_Entry", values, snmp_print_notify_data);
}
int remote_snmp_notify_filter_profile_set(uint32_t op, const snmp_notify_filter_profile_values* values) {
    return snmp_accept_remote_set(op, "notify_filter_profileEntry", values, snmp_print_notify_filter_profile_data);
}
// Called by filterTable through the pointer given to its constructor; the other two hooks are
// called from the hook methods of their table classes.
int remote_snmp_notify_filter_set(uint32_t op, const snmp_notify_filter_values* values) {
    return snmp_accept_remote_set(op, "notify_filterEntry", values, snmp_print_notify_filter_data);
}
