// Shared routines of the MIB request handlers: the RowStatus and StorageType
// rules of RFC 2579 for SET requests, the mapping of a set hook's answer to
// an error-status, the reset decision for a handler's pending SET state, the
// setters that put an error-status or an exception value into a request.
//
// The error setters write the binder's error-status and return SNMP_RC_NOK, so
// that a handler can end with `return doWrongValue(binder);`.
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// RowStatus values (0: the row does not exist yet) and StorageType values.
#define SNMP_ROW_NONEXISTENT 0
#define SNMP_ROW_ACTIVE 1
#define SNMP_ROW_NOT_IN_SERVICE 2
#define SNMP_ROW_NOT_READY 3
#define SNMP_ROW_CREATE_AND_GO 4
#define SNMP_ROW_CREATE_AND_WAIT 5
#define SNMP_ROW_DESTROY 6
#define SNMP_STORAGE_OTHER 1
#define SNMP_STORAGE_VOLATILE 2
#define SNMP_STORAGE_NONVOLATILE 3
#define SNMP_STORAGE_PERMANENT 4
#define SNMP_STORAGE_READONLY 5

// 0, or SNMP_RC_NOK with wrongValue (requested outside 1..5) or
// inconsistentValue (current permanent or readOnly, or volatile-like to
// permanent/readOnly).
int snmp_check_set_storageType(uint32_t current, uint32_t requested, snmp_binder* binder);
// 0, or SNMP_RC_NOK with notWritable (permanent row destroyed, readOnly row
// changed) or inconsistentValue (active/notInService of a row that does not
// exist, createAndGo/createAndWait of one that does).
int snmp_check_set_rowStatus(uint32_t status, uint32_t requested, uint32_t storageType, snmp_binder* binder);
// The error-status to report for a set hook's answer rc in phase op (0 accepted).
int do_check_remote_set_rc(uint32_t op, int rc);
// 1 when a handler in SET state `state` must drop its pending SET state before
// serving binder's operation, else 0.
int do_reset_pending(int state, const snmp_binder* binder);
// Replaces the varbind's name by the OID of the text; 0, or SNMP_RC_NOK with
// genErr.
int do_fill_first(snmp_binder* binder, snmp_varBind* varbind, const char* oidText);
// GET: the varbind's value becomes the exception noSuchObject / noSuchInstance
// and the result is 0; any other operation: error status set, SNMP_RC_NOK.
int do_noSuchObject(snmp_binder* binder, snmp_varBind* varbind, uint32_t status);
int do_noSuchInstance(snmp_binder* binder, snmp_varBind* varbind, uint32_t status);
// The varbind's value becomes the exception endOfMibView.
void do_endOfMibView(snmp_varBind* varbind);

int doGenErr(snmp_binder* binder);
int doNoAccess(snmp_binder* binder);
int doWrongType(snmp_binder* binder);
int doWrongLength(snmp_binder* binder);
int doWrongEncoding(snmp_binder* binder);
int doWrongValue(snmp_binder* binder);
int doNoCreation(snmp_binder* binder);
int doInconsistentValue(snmp_binder* binder);
int doResourceUnavailable(snmp_binder* binder);
int doCommitFailed(snmp_binder* binder);
int doUndoFailed(snmp_binder* binder);
int doAuthorizationError(snmp_binder* binder);
int doNotWritable(snmp_binder* binder);
int doInconsistentName(snmp_binder* binder);
