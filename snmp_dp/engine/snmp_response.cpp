#include "snmp_dp/engine/snmp_response.h"

#include <stdio.h>

#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_print.h"

namespace {

const int kTraceResponses = 2;
const int kTraceNotifications = 4;

}  // namespace

int handle_snmp_response(snmp_request* pdu) {
    if (tracing & kTraceResponses) snmp_print_request(pdu);
    return SNMP_RC_NOT_FOUND;
}

int handle_snmp_trap(snmp_trap_pdu* trap) {
    if (tracing & kTraceNotifications) snmp_print_trap_in(trap);
    return 0;
}

int handle_snmp_trapv2(snmp_request* pdu) {
    if (tracing & kTraceNotifications) snmp_print_request(pdu);
    return 0;
}

int handle_snmp_report(snmp_request* pdu) {
    if (tracing & kTraceResponses) snmp_print_request(pdu);
    return 0;
}

int handle_snmp_inform(snmp_request* pdu) {
    if (tracing & kTraceNotifications) snmp_print_request(pdu);
    return 0;
}
