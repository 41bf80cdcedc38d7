/*
 * Keeps the table that ties a community to a security name and a context, serves it to management
 * requests, and consults it for messages. Requests reach the rows through communityModule, whose
 * object list pairs each table with the object that reads and stores its columns.
 * snmp_community_auth_msg walks the rows from community to security name,
 * snmp_community_for_notify from security name back to community, and both use targetFor to settle
 * a row's transport tag against the target address rows. Both hold the engine lock for as long as
 * they use row pointers.
 */
#include "snmp_dp/security/snmp_community.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_moh.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_settings.h"
#include "snmp_dp/security/snmp_community_store.h"
#include "snmp_dp/security/snmp_target.h"
#include "snmp_dp/security/snmp_vacm.h"

int snmp_community_create_comm_rc GUARDED_BY(snmp_engine_mutex()) = 0;

namespace {

const uint32_t kMaxName = 32;
// Bits that record which columns of a row have been supplied. The table's constructor receives
// both together, and text() hands storeColumn the bit of the column being set; the other string
// columns carry 0.
const uint8_t kNameGiven = 0x01, kSecurityNameGiven = 0x02;

// The row code shared by the tables finds the strings of a row through these offsets. A new string
// field needs an entry here and a higher count in kLayout.
const size_t kStrings[] = {offsetof(snmp_community_row, index),           offsetof(snmp_community_row, communityName),
                           offsetof(snmp_community_row, securityName),    offsetof(snmp_community_row, contextEngineID),
                           offsetof(snmp_community_row, contextName),     offsetof(snmp_community_row, transportTag)};
const SnmpRowLayout kLayout = {sizeof(snmp_community_row), offsetof(snmp_community_row, row), kStrings, 6, nullptr,
                               0};

class CommunityTable : public SnmpNamedRowTable<snmp_community_row, &snmp_community_row::index> {
public:
    CommunityTable() : SnmpNamedRowTable(kLayout, kNameGiven | kSecurityNameGiven, 7, 8) {}
    // A row made from an index alone starts with the local engine ID as its context engine ID.
    // That is the value snmp_community_auth_msg demands for requests, so such a row serves them
    // without column 4 being set.
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override REQUIRES(snmp_engine_mutex()) {
        const uint8_t* id = engine_ID;
        uint8_t idLength = engine_ID_len;
        return createFromIndex(subids, n, errorStatus, [id, idLength](void* r, SnmpIndexReader& in) {
            return readName(r, in) && snmp_fill_adminString_u(&of(r)->contextEngineID, id, idLength) == 0;
        });
    }

protected:
    // Columns 2 to 6 are strings: their field, size and type code.
    struct Text {
        snmp_adminString* field;
        uint32_t min, max;
        uint8_t tc;
        uint8_t given;
    };
    // Single place for the limits of the string columns, shared by reading and storing. Column 3,
    // for example, yields a minimum of 1 and a maximum of 32, so storeColumn passes on limits that
    // exclude an empty security name, while columns 2, 5 and 6 may be empty.
    static Text text(snmp_community_row* c, uint32_t column) {
        switch (column) {
        case 2: return {&c->communityName, 0, SNMP_ADMIN_STRING_MAX, 0, kNameGiven};
        case 3: return {&c->securityName, 1, kMaxName, SNMP_TC_ADMIN_STRING, kSecurityNameGiven};
        case 4: return {&c->contextEngineID, 5, SNMP_MAX_ENGINE_ID, 0, 0};
        case 5: return {&c->contextName, 0, kMaxName, SNMP_TC_ADMIN_STRING, 0};
        default: return {&c->transportTag, 0, SNMP_ADMIN_STRING_MAX, SNMP_TC_TAG_VALUE, 0};
        }
    }
    int columnValue(const void* r, uint32_t column, snmp_container** value) override {
        // text() returns a writable field pointer for the sake of storeColumn; the cast is sound
        // here because the field is only read.
        Text t = text(const_cast<snmp_community_row*>(of(r)), column);
        return snmp_put_string(value, *t.field, t.tc);
    }
    uint8_t columnType(uint32_t) const override { return ASN_OCTET_STRING; }
    int storeColumn(snmp_binder* b, const snmp_container* v, uint32_t column, void* r) override {
        Text t = text(of(r), column);
        return storeGiven(b, r, t.field, v, t.min, t.max, t.given);
    }
    // The record borrows the row's strings instead of copying them, so it is good only for the
    // duration of the call.
    int hook(uint32_t op, const void* r) override {
        const snmp_community_row* c = of(r);
        snmp_community_values v = {c->index,       c->communityName,   c->securityName, c->contextEngineID,
                                   c->contextName, c->transportTag,    c->row.storageType, c->row.status};
        return remote_snmp_community_set(op, &v);
    }
};

// snmpTargetAddrExtTable: two columns of the target address rows.
class TargetAddrExtColumns : public SnmpColumns {
public:
    static const snmp_target_addr_row* of(const void* r) { return static_cast<const snmp_target_addr_row*>(r); }
    static snmp_target_addr_row* of(void* r) { return static_cast<snmp_target_addr_row*>(r); }
    int value(const void* r, uint32_t column, snmp_container** value) override {
        if (column == 1) return snmp_put_string(value, of(r)->tMask, 0);
        return snmp_put_integer(value, static_cast<int32_t>(of(r)->mms), 0);
    }
    uint8_t setType(uint32_t column) const override { return column == 1 ? ASN_OCTET_STRING : ASN_INTEGER; }
    int store(snmp_binder* b, const snmp_container* v, uint32_t column, void* r) override {
        snmp_target_addr_row* a = of(r);
        if (column == 1) {
            // The mask cannot change while the row is active, so targetAccepts, which skips rows
            // that are not active, does not see it change under a row in use.
            if (a->row.status == SNMP_ROW_ACTIVE) return doInconsistentValue(b);
            // A mask is either empty, meaning an exact comparison, or has one octet for each octet
            // of the address. With a 6-octet address, lengths 0 and 6 pass and 4 is refused.
            if (v->size_in_use != 0 && v->size_in_use != a->addressLength) return doInconsistentValue(b);
            return snmp_store_string(b, &a->tMask, v, 0, SNMP_TADDRESS_MAX);
        }
        int32_t mms = snmp_integer_of(v);
        // 0 means that the target sets no limit, and snmp_community_auth_msg then leaves the
        // message's size alone. Values from 1 to 483 are refused, and so are negative ones, which
        // keeps the cast below from producing a huge size.
        if (mms != 0 && mms < 484) return doWrongValue(b);
        a->mms = static_cast<uint32_t>(mms);
        return 0;
    }
};

CommunityTable commTable;
TargetAddrExtColumns extColumns;

// The community table is its own column object. The second entry walks the rows of the target
// address table but reads and stores through extColumns, so both MIB tables show the same rows.
const SnmpMibObject kObjects[] = {
    {{1, 0}, 1, nullptr, &commTable, &commTable, 2, 8},
    {{2, 0}, 1, nullptr, &snmp_target_addr_table(), &extColumns, 1, 2},
};
SnmpMibModule communityModule("1.3.6.1.6.3.18.1", kObjects, sizeof kObjects / sizeof kObjects[0]);

// Whether a target address row accepts the origin's TAddress octets: equal
// address records without a mask, else equal under the mask.
bool targetAccepts(const snmp_target_addr_row* target, uint32_t domain, const uint8_t* origin) {
    if (target->row.status != SNMP_ROW_ACTIVE || target->domain != domain) return false;
    const snmp_adminString& mask = target->tMask;
    if (mask.length == 0 || mask.text == nullptr) return memcmp(target->taddress, origin, SNMP_TADDRESS_MAX) == 0;
    for (uint32_t i = 0; i < mask.length && i < SNMP_TADDRESS_MAX; i++) {
        if ((target->taddress[i] & mask.text[i]) != (origin[i] & mask.text[i])) return false;
    }
    return true;
}

// The first target carrying the tag that accepts the origin (test), or NULL.
template <class Test>
const snmp_target_addr_row* targetFor(const snmp_adminString& tag, Test test) {
    snmp_adminString cursor = {0, nullptr};
    for (const snmp_target_addr_row* t = snmp_target_find_addrEntry_by_tag(&cursor, &tag); t != nullptr;
         t = snmp_target_find_addrEntry_by_tag(&cursor, &tag)) {
        // The search resumes from the name of the row just refused. Without this step the same row
        // would come back and the loop would not end.
        cursor = t->name;
        if (test(t)) return t;
    }
    return nullptr;
}

// Copies into the message's own buffer, so the message does not point into a table row that may be
// freed later. An empty string leaves the buffer untouched and sets a length of 0, with the field
// still pointing at the buffer.
void copyInto(uint8_t* buffer, uint32_t* length, uint8_t** field, const snmp_adminString& from) {
    *length = from.length <= kMaxName ? from.length : kMaxName;
    if (*length > 0) memcpy(buffer, from.text, *length);
    *field = buffer;
}

}  // namespace

// ---------------------------------------------------------------- rows

snmp_community_row* snmp_community_create_commEntry(const snmp_community_values* values) {
    // The checks run before any allocation and their code goes to make() with the filling
    // function. A missing record or index text is tested first because the length tests read
    // through them.
    int check = 0;
    if (values == nullptr || values->index.text == nullptr) check = SNMP_RC_NULL_PTR;
    else if (!CommunityTable::nameOk(values->index) || values->communityName.length > SNMP_ADMIN_STRING_MAX ||
             values->securityName.length < 1 || values->securityName.length > kMaxName ||
             values->contextEngineID.length > SNMP_MAX_ENGINE_ID || values->contextName.length > kMaxName)
        check = SNMP_RC_INCORRECT_LENGTH;
    return CommunityTable::of(commTable.make(&snmp_community_create_comm_rc, check, [values](void* r) {
        snmp_community_row* c = CommunityTable::of(r);
        // The two arrays must list the fields in the same order, as the loop copies entry k of one
        // to entry k of the other and stops at the first copy that fails.
        const snmp_adminString* from[] = {&values->index,           &values->communityName, &values->securityName,
                                          &values->contextEngineID, &values->contextName,   &values->transportTag};
        snmp_adminString* to[] = {&c->index,           &c->communityName, &c->securityName,
                                  &c->contextEngineID, &c->contextName,   &c->transportTag};
        // A record supplies both the community name and the security name, so both bits are set at
        // once instead of being gathered from separate column sets.
        commTable.start(c, values->storageType, values->status, kNameGiven | kSecurityNameGiven);
        int rc = 0;
        for (int k = 0; k < 6 && rc == 0; k++) rc = commTable.copyString(to[k], *from[k]);
        return rc;
    }));
}

void snmp_community_free_commEntry(snmp_community_row* row) { commTable.freeRow(row); }
int snmp_community_add_commEntry(snmp_community_row* row) { return commTable.addNamed(row); }
int snmp_community_add_comm_entry(const snmp_community_values* values) {
    // The new row goes straight to addCreated together with the address of the creation code, so
    // that a NULL row can be reported with its reason.
    return commTable.addCreated(snmp_community_create_commEntry(values), &snmp_community_create_comm_rc);
}
int snmp_community_delete_commEntry(const snmp_community_row* key) { return commTable.removeKey(key); }
int snmp_community_delete_comm_entry(const snmp_adminString* index) { return commTable.removeName(index); }
snmp_community_row* snmp_community_find_commEntry(const snmp_adminString* index) { return commTable.findName(index); }
snmp_community_row* snmp_first_communityEntry(void) { return commTable.firstOf(); }
int snmp_community_cleanup_commTable(int mode) { return commTable.cleanupTable(mode); }
int snmp_community_destroy_comm_table(void) { return commTable.destroy(); }

void* snmp_community_cleanup(void* argument) {
    snmp_community_cleanup_commTable(0);
    return argument;
}

int snmp_community_init(void) {
    int rc = communityModule.registerSubtree(snmp_community_request, SNMP_MOH_TABLE_FLAGS);
    // Running out of memory is the only registration failure passed on; any other code is returned
    // as 0.
    return rc == SNMP_RC_OUT_OF_MEMORY ? rc : 0;
}

int snmp_community_request(snmp_binder* binder) { return communityModule.request(binder); }

// ---------------------------------------------------------------- community-based security

int snmp_community_auth_msg(const snmp_net_addr* origin, snmp_message* message) {
    SnmpEngineLock lock;
    if (origin == nullptr || message == nullptr) return SNMP_RC_NOT_AUTHENTICATED;
    uint8_t octets[SNMP_TADDRESS_MAX];
    snmp_net_addr_to_taddress(origin, octets);
    const snmp_community_row* match = nullptr;
    const snmp_target_addr_row* target = nullptr;
    // Index order decides between rows that share a community: the first one whose tag accepts the
    // origin wins, and later ones are not looked at.
    for (void* r = commTable.first(); r != nullptr && match == nullptr; r = commTable.nextInOrder(r)) {
        const snmp_community_row* c = static_cast<const snmp_community_row*>(r);
        if (c->row.status != SNMP_ROW_ACTIVE ||
            !snmp_same_octets(c->communityName, message->community, message->community_len))
            continue;
        // An empty tag accepts any origin. target is still NULL at this point, because a tagged
        // row that had found one would have ended the loop, so the message keeps its own maximum
        // size.
        if (c->transportTag.length == 0) {
            match = c;
            break;
        }
        target = targetFor(c->transportTag, [&](const snmp_target_addr_row* t) {
            return targetAccepts(t, origin->domain, octets);
        });
        if (target != nullptr) match = c;
    }
    if (match == nullptr) return SNMP_RC_NOT_AUTHENTICATED;
    // The identity is filled in before the PDU type is examined, so responses and notifications
    // carry it as well as requests.
    copyInto(message->userName_buf, &message->userName_len, &message->userName, match->securityName);
    copyInto(message->contextEngineID_buf, &message->contextEngineID_len, &message->contextEngineID,
             match->contextEngineID);
    copyInto(message->contextName_buf, &message->contextName_len, &message->contextName, match->contextName);
    if (target != nullptr && target->mms != 0) message->msgMaxSize = static_cast<int32_t>(target->mms);
    switch (message->pdu_type) {
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT:
    case SNMP_PDU_SET:
    case SNMP_PDU_GETBULK: {
        // These four types ask this engine to act on its own data, so the row must name the local
        // engine and a context that VACM knows. The types below only need the community match.
        if (!snmp_same_octets(match->contextEngineID, engine_ID, engine_ID_len))
            return SNMP_RC_MPD_UNKNOWN_PDU_HANDLER;
        snmp_vacm_context_row* context = snmp_vacm_find_contextEntry(&match->contextName);
        if (context == nullptr) return SNMP_RC_APPL_UNKNOWN_CONTEXT;
        // Set only when a request passes every check; the other PDU types return 0 without
        // changing it.
        current_vacm_context_p = context;
        return 0;
    }
    case SNMP_PDU_RESPONSE:
    case SNMP_PDU_TRAP_V1:
    case SNMP_PDU_INFORM:
    case SNMP_PDU_TRAP_V2:
    case SNMP_PDU_REPORT: return 0;
    default: return SNMP_RC_NOK;
    }
}

int snmp_community_for_notify(snmp_request* request) {
    SnmpEngineLock lock;
    if (request == nullptr) return SNMP_RC_NOT_FOUND;
    // Zeroed because the comparison below covers all SNMP_TADDRESS_MAX octets, including those
    // past a shorter address.
    uint8_t destination[SNMP_TADDRESS_MAX] = {};
    snmp_net_addr_to_taddress(request->address, destination);
    uint32_t domain = request->address != nullptr ? request->address->domain : 0;
    for (void* r = commTable.first(); r != nullptr; r = commTable.nextInOrder(r)) {
        const snmp_community_row* c = static_cast<const snmp_community_row*>(r);
        if (c->row.status != SNMP_ROW_ACTIVE || !snmp_same_string(c->securityName, request->securityName) ||
            !snmp_same_string(c->contextEngineID, request->contextEngineID) ||
            !snmp_same_string(c->contextName, request->contextName))
            continue;
        // Unlike for incoming messages, the target's mask plays no part here: the tag must lead to
        // an active target with exactly the destination's domain and address. An empty tag fits
        // any destination.
        if (c->transportTag.length != 0 && targetFor(c->transportTag, [&](const snmp_target_addr_row* t) {
                                               return t->row.status == SNMP_ROW_ACTIVE && t->domain == domain &&
                                                      memcmp(t->taddress, destination, SNMP_TADDRESS_MAX) == 0;
                                           }) == nullptr)
            continue;
        // The request owns its community: it gets a copy.
        char* community = static_cast<char*>(malloc(c->communityName.length > 0 ? c->communityName.length : 1));
        // The request still has its old community at this point, which is freed only once the new
        // copy is complete. An empty name allocates 1 octet, so NULL here always means a lack of
        // memory.
        if (community == nullptr) return SNMP_RC_OUT_OF_MEMORY;
        if (c->communityName.length > 0) memcpy(community, c->communityName.text, c->communityName.length);
        free(request->community);
        request->community = community;
        request->community_len = c->communityName.length;
        return 0;
    }
    return SNMP_RC_NOT_FOUND;
}

// ---------------------------------------------------------------- prints

namespace {

// Whether s names a row's community or a version-1 community store entry
// (snmp_masked_text in snmp_table.h).
bool isCommunityName(const snmp_adminString& s) {
    SnmpEngineLock lock;
    const uint8_t* text = s.length > 0 ? s.text : nullptr;
    // Both stores are searched, since the same text may be a community in either. An empty string
    // counts as a name only if some entry has an empty one.
    for (void* r = commTable.first(); r != nullptr; r = commTable.nextInOrder(r))
        if (snmp_same_octets(static_cast<const snmp_community_row*>(r)->communityName, text, s.length)) return true;
    for (const snmp_community_entry* c = community_head; c != nullptr; c = c->next)
        if (c->data.name_len == s.length && (s.length == 0 || memcmp(c->data.name, text, s.length) == 0)) return true;
    return false;
}

// Installed at start-up: wherever the community table is linked, the tables'
// prints mask its names.
const bool kNameTestInstalled = (snmp_set_community_name_test(isCommunityName), true);

}  // namespace

void snmp_community_print_commTable(void) {
    // Held over the whole listing, so rows cannot be freed between one line and the next.
    SnmpEngineLock lock;
    printf("Current snmpCommunityTable:\n");
    commTable.forEach([](void* r) {
        const snmp_community_row* c = static_cast<const snmp_community_row*>(r);
        printf("  entry: %s\n", snmp_row_text(c->index).c_str());
        printf("    CommunityName:   %s\n", "****");  // a community is a password
        printf("    SecurtyName:     %s\n", snmp_row_text(c->securityName).c_str());
        printf("    ContextEngineID: %s\n", bfr_to_hex_string(c->contextEngineID.text, c->contextEngineID.length));
        printf("    ContextName:     %s\n", snmp_row_text(c->contextName).c_str());
        printf("    Tag:             %s\n", snmp_row_text(c->transportTag).c_str());
    });
    fflush(stdout);
}

void snmp_community_print_config(void) { snmp_community_print_commTable(); }

const snmp_community_values* snmp_print_community_data(const snmp_community_values* values) {
    // Prints the index alone, which keeps the community name out of the output, and returns the
    // record unchanged as the callback's signature requires.
    if (values != nullptr) snmp_print_adminString(&values->index, "communityIndex");
    return values;
}

// The table's set hook: every change accepted (snmp_settings.h).
int remote_snmp_community_set(uint32_t op, const snmp_community_values* values) {
    return snmp_accept_remote_set(op, "communityEntry", values, snmp_print_community_data);
}
