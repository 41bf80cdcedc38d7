// The notification originator of RFC 3413: one prepared notification (a
// request record whose varbinds start with sysUpTime.0 and snmpTrapOID.0)
// goes to every target that the notification tables select by tag, when the
// target's parameters are active, its security name may see every varbind
// and the notification in the notify view, and its filter profile (if it has
// one) lets the notification through. Also the filter test of the
// notification filter tables.
#pragma once

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/security/snmp_notify.h"

// Installs snmp_generate_notification as the message generator's
// snmp_notification_originator (the engine's start-up calls it after
// snmp_notify_init, which the originator sits above). 0.
int snmp_notify_originator_init(void);

// Sends the notification to each selected target as an SNMPv2-Trap (turned
// into a Trap-PDU for an SNMPv1 target). The request is addressed anew for
// every target: afterwards its version, security fields, community,
// request-id and PDU type are those of the last target, its error status and
// index 0, an empty context engine ID the local one; its address is given
// back. A community target without a community row for its security name is
// skipped: it is never sent the community chosen for another. 0, or the code
// of the last send that failed.
int snmp_generate_notification(snmp_request* request);

// The decision of a profile's filters for an OID: 0 included, -1 excluded,
// -2 when no active filter of the profile matches it. The longest matching
// subtree decides, the later row on a tie.
int snmp_notify_oid_in_filter(const snmp_adminString* profileName, const snmp_container* oid);
// 0 when the OID lies in the row's subtree under its mask, -1 when not,
// SNMP_RC_NULL_PTR when either is missing.
int snmp_notify_filter_match(const snmp_container* oid, const snmp_notify_filter_row* row);
