/*
 * Serves the notification targets and their security parameters as two SNMP tables, and lets the
 * rest of the engine manage the same rows through plain functions. A request enters at
 * snmp_target_request, and targetModule routes it by kObjects to a table, whose overrides create
 * rows, read columns and store them. Local callers instead pass a values record to a create
 * function and add the resulting row. Both ways end in the one addrTable and paramsTable, where
 * each row notes which required columns it has been given. Shared state belongs to the engine
 * lock, and snmp_target_init has to register the module before requests can arrive.
 */
#include "snmp_dp/security/snmp_target.h"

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

uint32_t applStats_a[6] GUARDED_BY(snmp_engine_mutex());
// A create function returns just a pointer, so the reason for a null one is left here and has to
// be read before another create runs.
int snmp_target_create_addr_rc GUARDED_BY(snmp_engine_mutex()) = 0;
int snmp_target_create_params_rc GUARDED_BY(snmp_engine_mutex()) = 0;

namespace {

const char* const kUdpDomain = "1.3.6.1.6.1.1";
const char* const kIpxDomain = "1.3.6.1.6.1.5";
const uint32_t kMaxName = 32;

// Required columns of an address row and of a parameters row.
const uint8_t kTDomainGiven = 0x01, kTAddressGiven = 0x02, kParamsGiven = 0x04;
const uint8_t kMpModelGiven = 0x01, kSecModelGiven = 0x02, kSecNameGiven = 0x04, kSecLevelGiven = 0x08;
// 0x07. Timeout, retry count and tag list are left out: the first two get defaults in createRow
// and the list may stay empty.
const uint8_t kAddrColumns = kTDomainGiven | kTAddressGiven | kParamsGiven;
const uint8_t kParamsColumns = kMpModelGiven | kSecModelGiven | kSecNameGiven | kSecLevelGiven;

// Offsets of every string member of the row. A new string member needs an entry here and a higher
// count in the layout below, where the 4 is written by hand.
const size_t kAddrStrings[] = {offsetof(snmp_target_addr_row, name), offsetof(snmp_target_addr_row, tagList),
                               offsetof(snmp_target_addr_row, params), offsetof(snmp_target_addr_row, tMask)};
const SnmpRowLayout kAddrLayout = {sizeof(snmp_target_addr_row), offsetof(snmp_target_addr_row, row), kAddrStrings,
                                   4, nullptr, 0};
const size_t kParamsStrings[] = {offsetof(snmp_target_params_row, name),
                                 offsetof(snmp_target_params_row, securityName)};
const SnmpRowLayout kParamsLayout = {sizeof(snmp_target_params_row), offsetof(snmp_target_params_row, row),
                                     kParamsStrings, 2, nullptr, 0};

// UDP is 4 address octets and 2 port octets, IPX 4 network, 6 node and 2 socket octets. The 0 for
// other values doubles as the test for a missing domain.
uint32_t lengthOfDomain(uint32_t domain) {
    return domain == SNMP_DOMAIN_UDP ? 6 : domain == SNMP_DOMAIN_IPX ? 12 : 0;
}

// A column whose change would move an active row elsewhere.
int refuseOnActive(snmp_binder* binder, const snmp_row_state& st) {
    // The row has to leave the active state before such a column can be set. Callers test the
    // result for nonzero and return -1 themselves.
    return st.status == SNMP_ROW_ACTIVE ? doInconsistentValue(binder) : 0;
}

class AddrTable : public SnmpNamedRowTable<snmp_target_addr_row, &snmp_target_addr_row::name> {
public:
    // Columns 8 and 9 are the storage type and the row status. The switches below treat their
    // default as column 7, so the base class must handle both itself.
    AddrTable() : SnmpNamedRowTable(kAddrLayout, kAddrColumns, 8, 9) {}
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override {
        return createFromIndex(subids, n, errorStatus, [](void* r, SnmpIndexReader& in) {
            // Defaults for values a manager may leave unset; 1500 hundredths is 15 seconds. They
            // are needed because none of these has a bit in kAddrColumns, so nothing else forces a
            // value.
            of(r)->timeout = 1500;
            of(r)->retryCount = 3;
            of(r)->mms = 484;
            return readName(r, in);
        });
    }

protected:
    int columnValue(const void* r, uint32_t column, snmp_container** value) override {
        const snmp_target_addr_row* a = of(r);
        switch (column) {
        case 2:
            return snmp_put_oid_text(value, a->domain == SNMP_DOMAIN_UDP   ? kUdpDomain
                                            : a->domain == SNMP_DOMAIN_IPX ? kIpxDomain
                                                                           : "0.0");
        case 3: return snmp_put_octets(value, a->taddress, lengthOfDomain(a->domain), SNMP_TC_TADDRESS);
        case 4: return snmp_put_integer(value, static_cast<int32_t>(a->timeout), SNMP_TC_TIME_INTERVAL);
        case 5: return snmp_put_integer(value, static_cast<int32_t>(a->retryCount), 0);
        case 6: return snmp_put_string(value, a->tagList, SNMP_TC_TAG_LIST);
        default: return snmp_put_string(value, a->params, SNMP_TC_ADMIN_STRING);
        }
    }
    // storeColumn reads the value as this type without testing it, so the two have to agree column
    // by column.
    uint8_t columnType(uint32_t column) const override {
        if (column == 2) return ASN_OBJECT_ID;
        return column == 4 || column == 5 ? ASN_INTEGER : ASN_OCTET_STRING;
    }
    int storeColumn(snmp_binder* b, const snmp_container* v, uint32_t column, void* r) override {
        snmp_target_addr_row* a = of(r);
        switch (column) {
        case 2: {
            // The text is allocated for this call and freed before any return below. A null text
            // ends as domain 0 and is refused as wrongValue, like an unknown OID, even on an
            // active row.
            char* text = snmp_oid_to_string(v);
            uint32_t domain = text == nullptr                  ? 0
                              : strcmp(text, kUdpDomain) == 0 ? SNMP_DOMAIN_UDP
                              : strcmp(text, kIpxDomain) == 0 ? SNMP_DOMAIN_IPX
                                                              : 0;
            free(text);
            if (domain == 0) return doWrongValue(b);
            if (refuseOnActive(b, a->row) != 0) return -1;
            a->domain = domain;
            a->row.columns |= kTDomainGiven;
            return 0;
        }
        case 3: {
            uint32_t length = v->size_in_use;
            if (length > SNMP_TADDRESS_MAX) return doWrongValue(b);
            // The order decides the error: on an active row 20 octets give wrongValue from the
            // test above, while 8 octets give inconsistentValue here. Only a row that is not
            // active gets as far as wrongLength for those 8.
            if (refuseOnActive(b, a->row) != 0) return -1;
            // Either length is taken whatever the domain, since TDomain may arrive later;
            // snmp_target_addr_to_net_addr checks that the two match.
            if (length != 6 && length != 12) return doWrongLength(b);
            // Clears the tail, so that 6 octets stored over 12 leave none of the old ones behind.
            memset(a->taddress, 0, sizeof a->taddress);
            memcpy(a->taddress, snmp_value_octets(v), length);
            a->addressLength = length;
            a->row.columns |= kTAddressGiven;
            return 0;
        }
        case 4: a->timeout = static_cast<uint32_t>(snmp_integer_of(v)); return 0;
        case 5: {
            int32_t retries = snmp_integer_of(v);
            if (retries < 0 || retries > 255) return doWrongValue(b);
            a->retryCount = static_cast<uint32_t>(retries);
            return 0;
        }
        case 6: return snmp_store_string(b, &a->tagList, v, 0, SNMP_ADMIN_STRING_MAX);
        default: return storeGiven(b, r, &a->params, v, 0, kMaxName, kParamsGiven);
        }
    }
    int hook(uint32_t op, const void* r) override {
        const snmp_target_addr_row* a = of(r);
        // The conversion's result is not needed: on failure address stays all zero and the hook
        // sees domain 0. The record points to this local, so it is valid only during the call.
        snmp_net_addr address = {};
        snmp_target_addr_to_net_addr(a, &address);
        snmp_target_addr_values v = {a->name,    &address,           a->timeout,    a->retryCount, a->tagList,
                                     a->params,  a->row.storageType, a->row.status, nullptr,       0};
        return remote_snmp_target_addr_set(op, &v);
    }
};

class ParamsTable : public SnmpNamedRowTable<snmp_target_params_row, &snmp_target_params_row::name> {
public:
    ParamsTable() : SnmpNamedRowTable(kParamsLayout, kParamsColumns, 6, 7) {}
    void* createRow(const uint32_t* subids, uint32_t n, uint32_t* errorStatus) override {
        // No defaults as in the address table: columns 2 to 5 are all in kParamsColumns, so the
        // manager must supply each.
        return createFromIndex(subids, n, errorStatus, readName);
    }

protected:
    int columnValue(const void* r, uint32_t column, snmp_container** value) override {
        const snmp_target_params_row* p = of(r);
        switch (column) {
        case 2: return snmp_put_integer(value, static_cast<int32_t>(p->mpModel), SNMP_TC_PROCESSING_MODEL);
        case 3: return snmp_put_integer(value, static_cast<int32_t>(p->securityModel), SNMP_TC_SECURITY_MODEL);
        case 4: return snmp_put_string(value, p->securityName, SNMP_TC_ADMIN_STRING);
        default: return snmp_put_integer(value, static_cast<int32_t>(p->securityLevel), SNMP_TC_SECURITY_LEVEL);
        }
    }
    uint8_t columnType(uint32_t column) const override { return column == 4 ? ASN_OCTET_STRING : ASN_INTEGER; }
    int storeColumn(snmp_binder* b, const snmp_container* v, uint32_t column, void* r) override {
        snmp_target_params_row* p = of(r);
        if (column == 4) {
            if (refuseOnActive(b, p->row) != 0) return -1;
            return storeGiven(b, r, &p->securityName, v, 0, kMaxName, kSecNameGiven);
        }
        struct Range {
            uint32_t* field;
            int32_t min, max;
            uint8_t given;
        };
        Range range = column == 2   ? Range{&p->mpModel, 0, 3, kMpModelGiven}
                      : column == 3 ? Range{&p->securityModel, 1, 3, kSecModelGiven}
                                    : Range{&p->securityLevel, 1, 3, kSecLevelGiven};
        int32_t x = snmp_integer_of(v);
        // Checked before the field is touched: a security level of 4 exceeds 3, so field and bit
        // both keep their state. No minimum is below 0, so the cast below never sees a negative.
        if (x < range.min || x > range.max) return doWrongValue(b);
        if (refuseOnActive(b, p->row) != 0) return -1;
        *range.field = static_cast<uint32_t>(x);
        p->row.columns |= range.given;
        return 0;
    }
    int hook(uint32_t op, const void* r) override {
        const snmp_target_params_row* p = of(r);
        snmp_target_params_values v = {p->name,          p->mpModel,         p->securityModel, p->securityName,
                                       p->securityLevel, p->row.storageType, p->row.status};
        return remote_snmp_target_params_set(op, &v);
    }
};

AddrTable addrTable;
ParamsTable paramsTable;
SnmpSpinLock targetSpinLock;
SnmpCounterScalar unavailableContexts(&applStats_a[4], SNMP_ERR_WRONGTYPE);
SnmpCounterScalar unknownContexts(&applStats_a[5], SNMP_ERR_WRONGTYPE);

// Each entry fills either the scalar pointer or both table pointers. With an arc length of 1, {2,
// 0} stands for 1.3.6.1.6.3.12.1.2. The last two numbers are the column range; column 1, the name,
// is left out because it is the index.
const SnmpMibObject kObjects[] = {
    {{1, 0}, 1, &targetSpinLock, nullptr, nullptr, 0, 0},
    {{2, 0}, 1, nullptr, &addrTable, &addrTable, 2, 9},
    {{3, 0}, 1, nullptr, &paramsTable, &paramsTable, 2, 7},
    {{4, 0}, 1, &unavailableContexts, nullptr, nullptr, 0, 0},
    {{5, 0}, 1, &unknownContexts, nullptr, nullptr, 0, 0},
};
SnmpMibModule targetModule("1.3.6.1.6.3.12.1", kObjects, sizeof kObjects / sizeof kObjects[0]);

bool nameOk(const snmp_adminString& name) { return AddrTable::nameOk(name); }

}  // namespace

// ---------------------------------------------------------------- addresses

uint32_t snmp_net_addr_to_taddress(const snmp_net_addr* address, uint8_t out[SNMP_TADDRESS_MAX]) {
    // Clears all 16 octets first, so the ones past the returned count are 0, also when there is no
    // address.
    memset(out, 0, SNMP_TADDRESS_MAX);
    if (address == nullptr) return 0;
    if (address->domain == SNMP_DOMAIN_UDP) {
        memcpy(out, address->u.ip.address, 4);
        // High octet first whatever the machine's byte order: port 1162 is 0x048A and gives 4,
        // then 138.
        out[4] = static_cast<uint8_t>(address->u.ip.port >> 8);
        out[5] = static_cast<uint8_t>(address->u.ip.port);
        return 6;
    }
    if (address->domain == SNMP_DOMAIN_IPX) {
        memcpy(out, address->u.ipx.network, 4);
        memcpy(out + 4, address->u.ipx.node, 6);
        out[10] = static_cast<uint8_t>(address->u.ipx.socket >> 8);
        out[11] = static_cast<uint8_t>(address->u.ipx.socket);
        return 12;
    }
    return 0;
}

int snmp_target_addr_to_net_addr(const snmp_target_addr_row* row, snmp_net_addr* out) {
    // Comes before the checks, so a failed conversion leaves domain 0; AddrTable::hook and the
    // table print ignore the result and rely on this.
    memset(out, 0, sizeof *out);
    // Catches a domain and an address that do not belong together: a UDP row holding 12 octets has
    // 12 where 6 is needed, and fails.
    if (row == nullptr || lengthOfDomain(row->domain) == 0 || row->addressLength != lengthOfDomain(row->domain))
        return -1;
    const uint8_t* t = row->taddress;
    out->domain = row->domain;
    if (row->domain == SNMP_DOMAIN_UDP) {
        memcpy(out->u.ip.address, t, 4);
        out->u.ip.port = static_cast<uint16_t>((t[4] << 8) | t[5]);
    } else {
        memcpy(out->u.ipx.network, t, 4);
        memcpy(out->u.ipx.node, t + 4, 6);
        out->u.ipx.socket = static_cast<uint16_t>((t[10] << 8) | t[11]);
    }
    return 0;
}

// ---------------------------------------------------------------- address rows

snmp_target_addr_row* snmp_target_create_addrEntry(const snmp_target_addr_values* values) {
    int check = 0;
    // Null pointers are sorted out first because the later tests read the name and the address. A
    // null mask is allowed and skips the domain comparison.
    if (values == nullptr || values->name.text == nullptr || values->address == nullptr) check = SNMP_RC_NULL_PTR;
    else if (!nameOk(values->name)) check = SNMP_RC_INCORRECT_LENGTH;
    else if (values->mask != nullptr && values->mask->domain != values->address->domain)
        check = SNMP_RC_INCONSISTENT_VALUE;
    // The lambda reads values without testing it, so it depends on make not calling it when check
    // is nonzero.
    return AddrTable::of(addrTable.make(&snmp_target_create_addr_rc, check, [values](void* r) {
        snmp_target_addr_row* a = AddrTable::of(r);
        a->domain = values->address->domain;
        // A domain other than UDP and IPX gives length 0: the fields are still filled, but the row
        // yields no transport address.
        a->addressLength = snmp_net_addr_to_taddress(values->address, a->taddress);
        a->timeout = values->timeout;
        a->retryCount = values->retryCount;
        a->mms = values->mms;
        // A record brings every required column at once, so all their bits are passed here rather
        // than set one by one as in storeColumn.
        addrTable.start(a, values->storageType, values->status, kAddrColumns);
        int rc = addrTable.copyString(&a->name, values->name);
        if (rc == 0) rc = addrTable.copyString(&a->tagList, values->tagList);
        if (rc == 0) rc = addrTable.copyString(&a->params, values->params);
        if (rc == 0 && values->mask != nullptr) {
            uint8_t mask[SNMP_TADDRESS_MAX];
            // The inner call fills mask and yields its length before the outer one starts, so the
            // octets are in place in time: 6 for UDP, 12 for IPX.
            rc = snmp_fill_adminString_u(&a->tMask, mask, snmp_net_addr_to_taddress(values->mask, mask));
        }
        return rc;
    }));
}

void snmp_target_free_addrEntry(snmp_target_addr_row* row) { addrTable.freeRow(row); }
int snmp_target_add_addrEntry(snmp_target_addr_row* row) { return addrTable.addNamed(row); }
int snmp_target_add_addr_entry(const snmp_target_addr_values* values) {
    // Takes the address of the code, not its value: the arguments may be evaluated in either
    // order, and the value could be read before the create has set it.
    return addrTable.addCreated(snmp_target_create_addrEntry(values), &snmp_target_create_addr_rc);
}
int snmp_target_delete_addrEntry(const snmp_target_addr_row* key) { return addrTable.removeKey(key); }
int snmp_target_delete_addr_entry(const snmp_adminString* name) { return addrTable.removeName(name); }
snmp_target_addr_row* snmp_target_find_addrEntry(const snmp_adminString* name) { return addrTable.findName(name); }
snmp_target_addr_row* snmp_first_target_addrEntry(void) { return addrTable.firstOf(); }
int snmp_target_destroy_addr_table(void) { return addrTable.destroy(); }
int snmp_target_cleanup_addrTable(int mode) { return addrTable.cleanupTable(mode); }

snmp_target_addr_row* snmp_target_find_addrEntry_by_tag(const snmp_adminString* cursor,
                                                        const snmp_adminString* tag) {
    SnmpEngineLock lock;
    void* row = addrTable.first();
    // A null or empty cursor keeps the first row. Otherwise the search starts one past the named
    // row, so passing the name of the last hit walks through all matches: with rows a, b, c in
    // order and the tag on b and c, cursor b gives c.
    if (cursor != nullptr && cursor->length > 0) {
        row = snmp_target_find_addrEntry(cursor);
        if (row == nullptr) return nullptr;
        row = addrTable.nextInOrder(row);
    }
    for (; row != nullptr; row = addrTable.nextInOrder(row)) {
        snmp_target_addr_row* a = static_cast<snmp_target_addr_row*>(row);
        if (snmp_adminString_contains_string(&a->tagList, tag)) return a;
    }
    return nullptr;
}

SnmpRowTable& snmp_target_addr_table(void) { return addrTable; }

// ---------------------------------------------------------------- parameters rows

snmp_target_params_row* snmp_target_create_paramsEntry(const snmp_target_params_values* values) {
    int check = 0;
    if (values == nullptr || values->name.text == nullptr || values->securityName.text == nullptr)
        check = SNMP_RC_NULL_PTR;
    else if (!nameOk(values->name) || !nameOk(values->securityName))
        check = SNMP_RC_INCORRECT_LENGTH;
    return ParamsTable::of(paramsTable.make(&snmp_target_create_params_rc, check, [values](void* r) {
        snmp_target_params_row* p = ParamsTable::of(r);
        p->mpModel = values->mpModel;
        p->securityModel = values->securityModel;
        p->securityLevel = values->securityLevel;
        paramsTable.start(p, values->storageType, values->status, kParamsColumns);
        int rc = paramsTable.copyString(&p->name, values->name);
        return rc == 0 ? paramsTable.copyString(&p->securityName, values->securityName) : rc;
    }));
}

void snmp_target_free_paramsEntry(snmp_target_params_row* row) { paramsTable.freeRow(row); }
int snmp_target_add_paramsEntry(snmp_target_params_row* row) {
    // Both tests let a null row through to addNamed, which reports it. They run first so that a
    // row with a bad security name never enters the table.
    if (row != nullptr && row->securityName.text == nullptr) return SNMP_RC_NULL_PTR;
    if (row != nullptr && !ParamsTable::nameOk(row->securityName)) return SNMP_RC_INCORRECT_LENGTH;
    return paramsTable.addNamed(row);
}
int snmp_target_add_params_entry(const snmp_target_params_values* values) {
    return paramsTable.addCreated(snmp_target_create_paramsEntry(values), &snmp_target_create_params_rc);
}
int snmp_target_delete_paramsEntry(const snmp_target_params_row* key) { return paramsTable.removeKey(key); }
int snmp_target_delete_params_entry(const snmp_adminString* name) { return paramsTable.removeName(name); }
snmp_target_params_row* snmp_target_find_paramsEntry(const snmp_adminString* name) {
    return paramsTable.findName(name);
}
snmp_target_params_row* snmp_first_target_paramsEntry(void) { return paramsTable.firstOf(); }
int snmp_target_destroy_params_table(void) { return paramsTable.destroy(); }
int snmp_target_cleanup_paramsTable(int mode) { return paramsTable.cleanupTable(mode); }

// ---------------------------------------------------------------- module

int snmp_target_init(void) {
    SnmpEngineLock lock;
    // Starting from the clock instead of a fixed number makes it unlikely that a value a manager
    // read before a restart still matches afterwards.
    targetSpinLock.start(static_cast<int32_t>(UTL1_Time()));
    snmp_appl_reset_applStats();
    int rc = targetModule.registerSubtree(snmp_target_request, SNMP_MOH_TABLE_FLAGS);
    return rc == SNMP_RC_OUT_OF_MEMORY ? rc : 0;
}

// Has nothing to do: the counters are zeroed by snmp_target_init.
int snmp_appl_init(void) { return 0; }

int snmp_appl_reset_applStats(void) {
    // Takes no lock itself; snmp_target_init already holds the engine lock when it calls this, and
    // another caller has to do the same.
    memset(applStats_a, 0, sizeof applStats_a);
    return 0;
}

void* snmp_target_cleanup(void* argument) {
    targetModule.cleanup(0);
    return argument;
}

int snmp_target_request(snmp_binder* binder) { return targetModule.request(binder); }

// ---------------------------------------------------------------- prints

void* snmp_target_print_addrTable(void* argument) {
    // Held for the whole walk, output included, so the rows cannot change between two lines of one
    // entry.
    SnmpEngineLock lock;
    printf("Current snmpTargetAddrTable:\n");
    addrTable.forEach([](void* r) {
        const snmp_target_addr_row* a = static_cast<const snmp_target_addr_row*>(r);
        snmp_net_addr address = {};
        snmp_target_addr_to_net_addr(a, &address);
        printf("  entry: %s\n", snmp_row_text(a->name).c_str());
        printf("    TDomain/TAddress: %s\n", snmp_net_addr_to_string(&address));
        printf("    Timeout: %lu, RetryCount: %ld, Params: %s\n", static_cast<unsigned long>(a->timeout),
               static_cast<long>(a->retryCount), snmp_row_text(a->params).c_str());
        printf("    TagList: %s\n", snmp_row_text(a->tagList).c_str());
        // The length counts only when there is text; a row without a mask passes 0.
        printf("    MMS: %ld TMask: %s\n", static_cast<long>(a->mms),
               bfr_to_hex_string(a->tMask.text, a->tMask.text != nullptr ? a->tMask.length : 0));
    });
    fflush(stdout);
    return argument;
}

void snmp_target_print_paramsTable(void) {
    SnmpEngineLock lock;
    printf("Current snmpTargetParamsTable:\n");
    paramsTable.forEach([](void* r) {
        const snmp_target_params_row* p = static_cast<const snmp_target_params_row*>(r);
        printf("  entry: %s\n", snmp_row_text(p->name).c_str());
        // The security name goes through snmp_masked_text, not snmp_row_text, so that it is not
        // printed like the other strings.
        printf("   mpModel=%ld, SecModel=%ld, SecLevel=%ld, SecName=%s\n", static_cast<long>(p->mpModel),
               static_cast<long>(p->securityModel), static_cast<long>(p->securityLevel),
               snmp_masked_text(p->securityName).c_str());
    });
    fflush(stdout);
}

void snmp_target_print_config(void) {
    snmp_target_print_addrTable(nullptr);
    snmp_target_print_paramsTable();
}

const snmp_target_addr_values* snmp_print_target_addr_data(const snmp_target_addr_values* values) {
    if (values != nullptr) snmp_print_adminString(&values->name, "addrName");
    return values;
}

const snmp_target_params_values* snmp_print_target_params_data(const snmp_target_params_values* values) {
    if (values != nullptr) snmp_print_adminString(&values->name, "paramsName");
    return values;
}

// The table's set hook: every change accepted (snmp_settings.h).
int remote_snmp_target_addr_set(uint32_t op, const snmp_target_addr_values* values) {
    return snmp_accept_remote_set(op, "target_addrEntry", values, snmp_print_target_addr_data);
}
// The counterpart called by ParamsTable::hook, with its own print routine for the record.
int remote_snmp_target_params_set(uint32_t op, const snmp_target_params_values* values) {
    return snmp_accept_remote_set(op, "target_paramsEntry", values, snmp_print_target_params_data);
}
