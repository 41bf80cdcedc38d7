// Row checks, error setters and small value and address routines of the MIB
// request handlers.
#include "snmp_dp/engine/snmp_mib_row.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snmp_dp/engine/snmp_container.h"

namespace {

int setError(snmp_binder* binder, uint32_t status) {
    if (binder != nullptr) binder->error_status = status;
    return -1;
}

// Puts an exception (or NULL) into the varbind's value, keeping its access.
void setException(snmp_varBind* varbind, uint8_t tag) {
    if (varbind == nullptr) return;
    snmp_container* v = varbind->value != nullptr ? snmp_replace_container_value(varbind->value, nullptr, 0, tag, 0)
                                                  : snmp_create_value_container(nullptr, 0, tag, 0);
    if (v != nullptr) varbind->value = v;
}

int exception(snmp_binder* binder, snmp_varBind* varbind, uint32_t status, uint8_t tag) {
    if (binder == nullptr || binder->operation != SNMP_OP_GET) return setError(binder, status);
    setException(varbind, tag);
    return 0;
}

}  // namespace

int snmp_check_set_storageType(uint32_t current, uint32_t requested, snmp_binder* binder) {
    if (requested < SNMP_STORAGE_OTHER || requested > SNMP_STORAGE_READONLY) return doWrongValue(binder);
    if (current == SNMP_STORAGE_PERMANENT || current == SNMP_STORAGE_READONLY) return doInconsistentValue(binder);
    if (current >= SNMP_STORAGE_OTHER && current <= SNMP_STORAGE_NONVOLATILE && requested >= SNMP_STORAGE_PERMANENT)
        return doInconsistentValue(binder);
    return 0;
}

int snmp_check_set_rowStatus(uint32_t status, uint32_t requested, uint32_t storageType, snmp_binder* binder) {
    if (storageType == SNMP_STORAGE_PERMANENT && requested == SNMP_ROW_DESTROY) return doNotWritable(binder);
    if (storageType == SNMP_STORAGE_READONLY) return doNotWritable(binder);
    if (status == SNMP_ROW_NONEXISTENT) {
        if (requested == SNMP_ROW_ACTIVE || requested == SNMP_ROW_NOT_IN_SERVICE) return doInconsistentValue(binder);
        return 0;
    }
    if (status >= SNMP_ROW_ACTIVE && status <= SNMP_ROW_NOT_READY &&
        (requested == SNMP_ROW_CREATE_AND_GO || requested == SNMP_ROW_CREATE_AND_WAIT))
        return doInconsistentValue(binder);
    return 0;
}

int do_check_remote_set_rc(uint32_t op, int rc) {
    if (rc == 0) return 0;
    switch (op) {
    case SNMP_OP_SET:
    case SNMP_OP_END_OF_SET: return rc >= 0 && rc <= SNMP_ERR_INCONSISTENTNAME ? rc : SNMP_ERR_GENERR;
    case SNMP_OP_COMMIT:
    case SNMP_OP_COMMIT_2: return SNMP_ERR_COMMITFAILED;
    case SNMP_OP_UNDO: return SNMP_ERR_UNDOFAILED;
    case SNMP_OP_FINAL: return rc;
    default: return SNMP_ERR_GENERR;
    }
}

int do_reset_pending(int state, const snmp_binder* binder) {
    if (state == 0 || binder == nullptr) return 0;
    switch (binder->operation) {
    case SNMP_OP_GET:
    case SNMP_OP_GETNEXT:
    case SNMP_OP_FINAL: return 1;
    case SNMP_OP_SET: return state >= 2 && state <= 4 ? 1 : 0;
    default: return 0;
    }
}

int do_fill_first(snmp_binder* binder, snmp_varBind* varbind, const char* oidText) {
    if (varbind == nullptr) return doGenErr(binder);
    snmp_container* name = varbind->name != nullptr ? snmp_fill_container_with_oid(varbind->name, oidText)
                                                    : snmp_create_oid_container(oidText);
    if (name == nullptr) return doGenErr(binder);
    varbind->name = name;
    return 0;
}

int do_noSuchObject(snmp_binder* binder, snmp_varBind* varbind, uint32_t status) {
    return exception(binder, varbind, status, ASN_NO_SUCH_OBJECT);
}

int do_noSuchInstance(snmp_binder* binder, snmp_varBind* varbind, uint32_t status) {
    return exception(binder, varbind, status, ASN_NO_SUCH_INSTANCE);
}

void do_endOfMibView(snmp_varBind* varbind) { setException(varbind, ASN_END_OF_MIB_VIEW); }

int doGenErr(snmp_binder* binder) { return setError(binder, SNMP_ERR_GENERR); }
int doNoAccess(snmp_binder* binder) { return setError(binder, SNMP_ERR_NOACCESS); }
int doWrongType(snmp_binder* binder) { return setError(binder, SNMP_ERR_WRONGTYPE); }
int doWrongLength(snmp_binder* binder) { return setError(binder, SNMP_ERR_WRONGLENGTH); }
int doWrongEncoding(snmp_binder* binder) { return setError(binder, SNMP_ERR_WRONGENCODING); }
int doWrongValue(snmp_binder* binder) { return setError(binder, SNMP_ERR_WRONGVALUE); }
int doNoCreation(snmp_binder* binder) { return setError(binder, SNMP_ERR_NOCREATION); }
int doInconsistentValue(snmp_binder* binder) { return setError(binder, SNMP_ERR_INCONSISTENTVALUE); }
int doResourceUnavailable(snmp_binder* binder) { return setError(binder, SNMP_ERR_RESOURCEUNAVAILABLE); }
int doCommitFailed(snmp_binder* binder) { return setError(binder, SNMP_ERR_COMMITFAILED); }
int doUndoFailed(snmp_binder* binder) { return setError(binder, SNMP_ERR_UNDOFAILED); }
int doAuthorizationError(snmp_binder* binder) { return setError(binder, SNMP_ERR_AUTHORIZATIONERROR); }
int doNotWritable(snmp_binder* binder) { return setError(binder, SNMP_ERR_NOTWRITABLE); }
int doInconsistentName(snmp_binder* binder) { return setError(binder, SNMP_ERR_INCONSISTENTNAME); }

int snmp_is_nvt_ascii(const uint8_t* octets, uint32_t length) {
    if (octets == nullptr) return length == 0 ? 1 : 0;
    for (uint32_t i = 0; i < length; i++) {
        if (octets[i] > 126) return 0;
        if (octets[i] == '\r' && (i + 1 == length || (octets[i + 1] != '\n' && octets[i + 1] != 0))) return 0;
    }
    return 1;
}

uint8_t* snmp_get_native_copy(const uint8_t* octets, uint32_t length) {
    uint8_t* copy = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
    if (copy == nullptr) return nullptr;
    if (length == 0 || octets == nullptr) copy[0] = 0;
    else memcpy(copy, octets, length);
    return copy;
}

int snmp_compare_net_addr(const snmp_net_addr* a, const snmp_net_addr* b) {
    if (a == nullptr || b == nullptr || a->domain != b->domain) return -1;
    switch (a->domain) {
    case SNMP_DOMAIN_UDP:
    case SNMP_DOMAIN_TCP:
        return memcmp(a->u.ip.address, b->u.ip.address, 4) == 0 && a->u.ip.port == b->u.ip.port ? 0 : -1;
    case SNMP_DOMAIN_IPX:
        return memcmp(a->u.ipx.network, b->u.ipx.network, 4) == 0 && memcmp(a->u.ipx.node, b->u.ipx.node, 6) == 0 &&
                       a->u.ipx.socket == b->u.ipx.socket
                   ? 0
                   : -1;
    case SNMP_DOMAIN_HANDLE:
    case SNMP_DOMAIN_UNIX: return a->u.handle == b->u.handle ? 0 : -1;
    default: return -2;
    }
}

const char* snmp_net_addr_to_string(const snmp_net_addr* address) {
    static char text[160];
    if (address == nullptr) return "Null ptr";
    const uint8_t* ip = address->u.ip.address;
    switch (address->domain) {
    case SNMP_DOMAIN_UDP:
        snprintf(text, sizeof text, "%s %d.%d.%d.%d port %hu", "UDP", ip[0], ip[1], ip[2], ip[3], address->u.ip.port);
        break;
    case SNMP_DOMAIN_TCP:
        snprintf(text, sizeof text, "TCP %d.%d.%d.%d port %hu", ip[0], ip[1], ip[2], ip[3], address->u.ip.port);
        break;
    case SNMP_DOMAIN_IPX: {
        const uint8_t* n = address->u.ipx.network;
        const uint8_t* d = address->u.ipx.node;
        snprintf(text, sizeof text,
                 "IPX network %2.2x-%2.2x-%2.2x-%2.2x node %2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x socket %hu", n[0],
                 n[1], n[2], n[3], d[0], d[1], d[2], d[3], d[4], d[5], address->u.ipx.socket);
        break;
    }
    case SNMP_DOMAIN_UNIX: snprintf(text, sizeof text, "UNIX handle %ld.", static_cast<long>(address->u.handle)); break;
    default: return "Unknown domain";
    }
    return text;
}
