// Row checks and error setters of the MIB request handlers.
#include "snmp_dp/engine/snmp_mib_row.h"

#include "snmp_dp/engine/snmp_container.h"

namespace {

// The result is -1 even without a binder, so a caller still sees the failure although no status is
// recorded. The error index is not touched here.
int setError(snmp_binder* binder, uint32_t status) {
    if (binder != nullptr) binder->error_status = status;
    return -1;
}

// Puts an exception (or NULL) into the varbind's value, keeping its access.
void setException(snmp_varBind* varbind, uint8_t tag) {
    if (varbind == nullptr) return;
    // The value pointer changes only when a container comes back; on failure the varbind keeps the
    // one it had, and the caller is not told.
    snmp_container* v = varbind->value != nullptr ? snmp_replace_container_value(varbind->value, nullptr, 0, tag, 0)
                                                  : snmp_create_value_container(nullptr, 0, tag, 0);
    if (v != nullptr) varbind->value = v;
}

int exception(snmp_binder* binder, snmp_varBind* varbind, uint32_t status, uint8_t tag) {
    // Only GET can answer with an exception. GETNEXT and the SET phases get the error status
    // instead, and so does a call without a binder. On the GET path status is ignored and the
    // binder stays unchanged.
    if (binder == nullptr || binder->operation != SNMP_OP_GET) return setError(binder, status);
    setException(varbind, tag);
    return 0;
}

}  // namespace

int snmp_check_set_storageType(uint32_t current, uint32_t requested, snmp_binder* binder) {
    if (requested < SNMP_STORAGE_OTHER || requested > SNMP_STORAGE_READONLY) return doWrongValue(binder);
    // A permanent or readOnly row refuses even its own present value: current 4 with requested 4
    // gives inconsistentValue.
    if (current == SNMP_STORAGE_PERMANENT || current == SNMP_STORAGE_READONLY) return doInconsistentValue(binder);
    // From 3 (nonvolatile) a request for 2 passes and one for 4 fails. A current value of 0
    // matches neither test, so any request from 1 to 5 is accepted.
    if (current >= SNMP_STORAGE_OTHER && current <= SNMP_STORAGE_NONVOLATILE && requested >= SNMP_STORAGE_PERMANENT)
        return doInconsistentValue(binder);
    return 0;
}

int snmp_check_set_rowStatus(uint32_t status, uint32_t requested, uint32_t storageType, snmp_binder* binder) {
    if (storageType == SNMP_STORAGE_PERMANENT && requested == SNMP_ROW_DESTROY) return doNotWritable(binder);
    // Storage is tested before existence, so readOnly gives notWritable even where the row status
    // alone would give inconsistentValue.
    if (storageType == SNMP_STORAGE_READONLY) return doNotWritable(binder);
    if (status == SNMP_ROW_NONEXISTENT) {
        if (requested == SNMP_ROW_ACTIVE || requested == SNMP_ROW_NOT_IN_SERVICE) return doInconsistentValue(binder);
        // Destroying a row that does not exist succeeds, as RFC 2579 asks.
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
    // Only codes in the error-status range pass through; a hook answering -1 is reported as
    // genErr.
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
    // State 1 is kept because further varbinds of the same check pass may still arrive; states 2
    // to 4 lie past that pass, so a SET then starts a new request.
    case SNMP_OP_SET: return state >= 2 && state <= 4 ? 1 : 0;
    // The later SET phases work on the pending state, so it must survive them.
    default: return 0;
    }
}

int do_fill_first(snmp_binder* binder, snmp_varBind* varbind, const char* oidText) {
    if (varbind == nullptr) return doGenErr(binder);
    snmp_container* name = varbind->name != nullptr ? snmp_fill_container_with_oid(varbind->name, oidText)
                                                    : snmp_create_oid_container(oidText);
    if (name == nullptr) return doGenErr(binder);
    // Stored only on success, so after genErr the varbind still holds its earlier name pointer.
    varbind->name = name;
    return 0;
}

int do_noSuchObject(snmp_binder* binder, snmp_varBind* varbind, uint32_t status) {
    return exception(binder, varbind, status, ASN_NO_SUCH_OBJECT);
}

int do_noSuchInstance(snmp_binder* binder, snmp_varBind* varbind, uint32_t status) {
    return exception(binder, varbind, status, ASN_NO_SUCH_INSTANCE);
}

// Takes no binder, so the exception is set whatever the operation.
void do_endOfMibView(snmp_varBind* varbind) { setException(varbind, ASN_END_OF_MIB_VIEW); }

// Each setter overwrites the status left by an earlier one, so return at the first failure to keep
// its cause.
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
