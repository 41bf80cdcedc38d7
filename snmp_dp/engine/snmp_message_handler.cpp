#include "snmp_dp/engine/snmp_message_handler.h"

int32_t snmp_mh_max_resp_size = 0;

snmp_request* snmp_convert_pdu_v2_to_v1(snmp_request* pdu) {
    if (pdu == nullptr) return pdu;
    switch (pdu->error_status) {
    case SNMP_ERR_NOERROR:
    case SNMP_ERR_TOOBIG:
    case SNMP_ERR_NOSUCHNAME:
    case SNMP_ERR_BADVALUE:
    case SNMP_ERR_READONLY:
    case SNMP_ERR_GENERR: break;
    case SNMP_ERR_NOACCESS:
    case SNMP_ERR_NOCREATION:
    case SNMP_ERR_AUTHORIZATIONERROR:
    case SNMP_ERR_NOTWRITABLE:
    case SNMP_ERR_INCONSISTENTNAME: pdu->error_status = SNMP_ERR_NOSUCHNAME; break;
    case SNMP_ERR_WRONGTYPE:
    case SNMP_ERR_WRONGLENGTH:
    case SNMP_ERR_WRONGENCODING:
    case SNMP_ERR_WRONGVALUE:
    case SNMP_ERR_INCONSISTENTVALUE: pdu->error_status = SNMP_ERR_BADVALUE; break;
    default: pdu->error_status = SNMP_ERR_GENERR; break;
    }
    uint32_t scan = pdu->varbind_count;
    if (pdu->error_index > 0 && static_cast<uint32_t>(pdu->error_index) - 1 < scan)
        scan = static_cast<uint32_t>(pdu->error_index) - 1;
    for (uint32_t i = 0; i < scan; i++) {
        const snmp_container* value = pdu->varbinds[i].value;
        if (value == nullptr) continue;
        uint8_t t = value->smi_type;
        if (t == ASN_NO_SUCH_OBJECT || t == ASN_NO_SUCH_INSTANCE || t == ASN_END_OF_MIB_VIEW || t == ASN_COUNTER64) {
            pdu->error_status = SNMP_ERR_NOSUCHNAME;
            pdu->error_index = static_cast<int32_t>(i + 1);
            break;
        }
    }
    return pdu;
}
