// The MIB object handler: the agent side of SNMP. Every MIB module registers
// its subtree with a request handler (snmp_mib_tree.h, included here);
// handle_snmp_request then answers a decoded GetRequest, GetNextRequest,
// GetBulkRequest or SetRequest by calling the modules' handlers in batches
// (one call per run of consecutive varbinds that go to the same handler),
// after checking the requester's access rights against the view-based access
// control tables.
//
// GETNEXT walks the registered subtrees in OID order and skips what the
// requester's view hides; GETBULK repeats GETNEXT within the response size
// limit; SET drives the check, END_OF_SET, COMMIT, UNDO and final passes.
//
// The handler's working word in each varbind (snmp_varBind::reserved) holds,
// while a module has the varbind, the 0-based position of the last
// sub-identifier of the module's registered subtree in the varbind's name.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_mib_tree.h"
#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"


// The access control the MIB object handler applies to each request. The
// view-based access control (security/snmp_vacm.cpp) installs it when it is
// linked, so that the handler stays below the configuration tables; without
// it no request has a view (as with empty VACM tables).
struct snmp_moh_access_control {
    // The name of the view a request may read (write: the write view) for
    // its security model, name, context and level: the view of the active
    // access row of the active group; NULL when there is none.
    const snmp_adminString* (*view)(int32_t securityModel, const snmp_adminString* securityName,
                                    const snmp_adminString* contextName, int32_t securityLevel, int write);
    // 0 when the OID is in the named view (mode 1: or leads into it).
    int (*in_view)(const snmp_adminString* viewName, const snmp_container* oid, int mode);
    // The context of the SNMPv3 request being handled, NULL when none.
    const snmp_adminString* (*current_context)(void);
};
// Installs the access control (borrowed; it must outlive the engine).
void snmp_moh_set_access_control(const snmp_moh_access_control* control);

// The response size limit of the GetBulk request being answered (octets of
// varbinds); 0 when the message handler set none. The MIB object handler
// never lets an answer pass it, nor what the engine's 4096-octet buffer holds.
extern int32_t snmp_mh_max_resp_size GUARDED_BY(snmp_engine_mutex());

// Answers the request in place: its varbinds, error status and error index. 0;
// SNMP_RC_NOK with an error status set (or, for GET and GETNEXT, with
// exceptions in varbinds and status 0); SNMP_RC_NOT_IN_VIEW when access is
// refused.
int handle_snmp_request(snmp_request* pdu);

// Copies the working word and both containers into destination's (reused, or
// made when missing): 0, or SNMP_RC_NOK when memory runs out.
int copy_varBind(snmp_varBind* destination, const snmp_varBind* source);
// The octets the varbind takes in a message (its BER encoding); a varbind
// that cannot be encoded counts as larger than any message.
uint32_t estimate_size(const snmp_varBind* varbind);

// The MIB tree of value information (object types and access). The engine's
// modules type their values themselves, so the tree holds nothing: the lookup
// answers SNMP_RC_INVALID_OID for an argument that is no OID container,
// SNMP_RC_NOK without an info record, else SNMP_RC_NOT_FOUND.
int snmp_get_tc_for_oid(const snmp_container* oid, snmp_container* info);
