// What the message handler does with the PDUs that are not requests to this
// engine's MIB: responses, traps, reports and informs. The engine has no
// manager sessions yet, so a response matches no request; notifications and
// reports are accepted (and printed when tracing asks for them).
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// A Response: 0 when it answered a pending request, -2 when none waits.
int handle_snmp_response(snmp_request* pdu);
// Notifications and reports received: 0.
int handle_snmp_trap(snmp_trap_pdu* trap);
int handle_snmp_trapv2(snmp_request* pdu);
int handle_snmp_report(snmp_request* pdu);
// An InformRequest: 0, and the message handler answers it with a Response
// carrying its varbinds.
int handle_snmp_inform(snmp_request* pdu);
