/*
 * Takes one datagram through decoding, authentication and dispatch, and sends the answer where one
 * is due. snmp_process_message copies the octets, decodes them into dMSG, runs authenticate, moves
 * the results into the PDU records with fillPdu and switches on the PDU type; a failed decode goes
 * to decodeFailure instead. One dMSG, eMSG and request_origin serve all messages in turn under the
 * engine lock, so a pointer into them holds just for the current message. Until
 * snmp_init_message_handler has succeeded, messages are refused with SNMP_RC_NOK.
 */
#include "snmp_dp/engine/snmp_message_handler.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_codec.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_moh.h"
#include "snmp_dp/engine/snmp_mpd.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/engine/snmp_response.h"
#include "snmp_dp/engine/snmp_snmp.h"
#include "snmp_dp/security/snmp_community.h"
#include "snmp_dp/security/snmp_community_store.h"
#include "snmp_dp/security/snmp_target.h"
#include "snmp_dp/security/snmp_usm.h"
#include "snmp_dp/security/snmp_usm_msg.h"
#include "snmp_dp/security/snmp_usm_user.h"
#include "snmp_dp/security/snmp_vacm.h"

namespace {

// Room for 4096 varbinds: a list of 4096 is taken, the 4097th refused.
const uint32_t kSlots = 4096;
const int32_t kCommunityBuffer = 256;

// The decoded message. Its pdu, trap and community buffers are allocated once and reused, so what
// a message leaves there stays until it is overwritten.
snmp_message dMSG GUARDED_BY(snmp_engine_mutex());
// The encoded message. It refers to the static copy in snmp_process_message, which lets
// dispatchRequest decode the same octets a second time.
snmp_msg_buffer eMSG GUARDED_BY(snmp_engine_mutex());
// The handler's own copy of the sender's address; the PDU and trap records point here, not at the
// caller's argument.
snmp_net_addr request_origin GUARDED_BY(snmp_engine_mutex());
// When the upkeep is next due, as upkeep itself returned it. Starting from 0 makes the first
// message that finds an upkeep function run it.
long next_cleanup GUARDED_BY(snmp_engine_mutex()) = 0;
snmp_upkeep_function upkeep GUARDED_BY(snmp_engine_mutex()) = nullptr;
// Set once all three buffers of dMSG exist. After a failed start it stays false, and a further
// call allocates what is still lacking.
bool init_done GUARDED_BY(snmp_engine_mutex()) = false;

bool isRequest(uint8_t type) {
    // An inform is not included: code that means it as well tests for it separately, and
    // authenticateCommunity leaves it out of the PDU type check.
    return type == SNMP_PDU_GET || type == SNMP_PDU_GETNEXT || type == SNMP_PDU_SET || type == SNMP_PDU_GETBULK;
}

// The counter a security code counts into; NULL for a code without one.
uint32_t* counterOf(int code) REQUIRES(snmp_engine_mutex()) {
    switch (code) {
    case SNMP_RC_APPL_UNKNOWN_CONTEXT: return &applStats_a[5];
    case SNMP_RC_USM_DECRYPTION_ERROR: return &usmStats_a[SNMP_USM_STATS_DECRYPTION_ERRORS];
    case SNMP_RC_USM_UNKNOWN_ENGINEID: return &usmStats_a[SNMP_USM_STATS_UNKNOWN_ENGINE_IDS];
    case SNMP_RC_USM_NOT_IN_WINDOW: return &usmStats_a[SNMP_USM_STATS_NOT_IN_TIME_WINDOWS];
    case SNMP_RC_USM_WRONG_DIGEST: return &usmStats_a[SNMP_USM_STATS_WRONG_DIGESTS];
    case SNMP_RC_USM_UNSUPPORTED_SECLEVEL: return &usmStats_a[SNMP_USM_STATS_UNSUPPORTED_SEC_LEVELS];
    case SNMP_RC_USM_UNKNOWN_USERNAME: return &usmStats_a[SNMP_USM_STATS_UNKNOWN_USER_NAMES];
    case SNMP_RC_MPD_UNKNOWN_PDU_HANDLER: return &mpdStats_a[SNMP_MPD_UNKNOWN_PDU_HANDLERS];
    default: return nullptr;
    }
}

// A counted and reported security refusal; the code is the result.
int refuse(int code, int reportCode) REQUIRES(snmp_engine_mutex()) {
    if (uint32_t* counter = counterOf(code)) (*counter)++;
    // Whatever becomes of the Report, the caller still gets the refusal's own code.
    snmp_generate_report_pdu(&dMSG, &eMSG, reportCode);
    return code;
}

void authenticationFailureTrap() {
    snmp_trap_pdu trap = {};
    // 4 is authenticationFailure among the SNMPv1 generic traps; the rest of the record stays
    // zero.
    trap.generic_trap = 4;
    snmp_generate_trap(&trap);
}

void fillString(snmp_adminString* s, const uint8_t* octets, uint32_t length) {
    // The record is reused from message to message, so the earlier string goes first.
    snmp_clear_adminString(s);
    snmp_fill_adminString_u(s, octets, length);
}

// What a handler needs of the message, copied into the PDU records.
void fillPdu() REQUIRES(snmp_engine_mutex()) {
    snmp_request* pdu = dMSG.pdu;
    pdu->version = dMSG.version;
    pdu->msgID = static_cast<uint32_t>(dMSG.msgID);
    pdu->msgMaxSize = static_cast<uint32_t>(dMSG.msgMaxSize);
    pdu->securityModel = dMSG.securityModel;
    pdu->securityLevel = static_cast<uint32_t>(dMSG.securityLevel);
    fillString(&pdu->securityName, dMSG.userName, dMSG.userName_len);
    fillString(&pdu->contextEngineID, dMSG.contextEngineID, dMSG.contextEngineID_len);
    fillString(&pdu->contextName, dMSG.contextName, dMSG.contextName_len);
    // The community is pointed at, not copied. An SNMPv3 message has none, while dMSG.community
    // stays allocated and may hold another message's, so the record gets null and 0.
    pdu->community = dMSG.version == SNMP_VERSION_3 ? nullptr : dMSG.community;
    pdu->community_len = dMSG.version == SNMP_VERSION_3 ? 0 : dMSG.community_len;
    pdu->address = &request_origin;
    pdu->pdu_type = dMSG.pdu_type;
    dMSG.trap->community = dMSG.community;
    dMSG.trap->community_len = dMSG.community_len;
    dMSG.trap->address = &request_origin;
}

// Sends the PDU record as a Response; its varbind count is given back.
int answer(uint32_t count) REQUIRES(snmp_engine_mutex()) {
    snmp_request* pdu = dMSG.pdu;
    uint32_t kept = pdu->varbind_count;
    pdu->varbind_count = count;
    // This overwrites the type of the received PDU and is not undone, so a caller that needs the
    // type afterwards must keep it beforehand, as dispatchRequest does.
    dMSG.pdu_type = SNMP_PDU_RESPONSE;
    int rc = snmp_generate_message(&request_origin, &dMSG, 0);
    // The record gets its own count back, so an answer cut to 0 varbinds does not lose the list
    // for the code that follows.
    pdu->varbind_count = kept;
    return rc;
}

int answerTooBig() REQUIRES(snmp_engine_mutex()) {
    // With no varbinds the answer is as small as it can be, so it may still go out where the full
    // one did not fit.
    dMSG.pdu->error_status = SNMP_ERR_TOOBIG;
    dMSG.pdu->error_index = 0;
    return answer(0);
}

bool tooLarge(int rc) {
    // These codes are taken to mean that the answer did not fit; they drive the shortening of a
    // GetBulk answer and the final tooBig.
    return rc == SNMP_RC_OUT_OF_MEMORY || rc == SNMP_RC_OUT_OF_BUFFER || rc == SNMP_RC_EXCEEDED_LIMITS;
}

// Community-based security: the community table first, then the version-1
// community store and its PDU types. 0 when the message may go on.
int authenticateCommunity() REQUIRES(snmp_engine_mutex()) {
    dMSG.securityModel = dMSG.version == SNMP_VERSION_1 ? SNMP_SEC_MODEL_V1 : SNMP_SEC_MODEL_V2C;
    dMSG.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    // The community stands as the security name, which fillPdu later copies from userName. The
    // context name and engine ID start out empty, in dMSG's own buffers.
    dMSG.userName = reinterpret_cast<uint8_t*>(dMSG.community);
    dMSG.userName_len = dMSG.community_len;
    dMSG.contextName = dMSG.contextName_buf;
    dMSG.contextName_len = 0;
    dMSG.contextEngineID = dMSG.contextEngineID_buf;
    dMSG.contextEngineID_len = 0;
    int rc = snmp_community_auth_msg(&request_origin, &dMSG);
    if (rc == SNMP_RC_APPL_UNKNOWN_CONTEXT) {
        applStats_a[5]++;
        return rc;
    }
    if (rc == SNMP_RC_MPD_UNKNOWN_PDU_HANDLER) {
        mpdStats_a[SNMP_MPD_UNKNOWN_PDU_HANDLERS]++;
        return rc;
    }
    // Just SNMP_RC_NOT_AUTHENTICATED leads on to the version-1 store; any other result, 0
    // included, is final here.
    if (rc != SNMP_RC_NOT_AUTHENTICATED) return rc;
    rc = snmp_auth_msg_v1(&request_origin, reinterpret_cast<const uint8_t*>(dMSG.community), dMSG.community_len);
    if (rc != 0) {
        // The trap is sent when the community was not authenticated, whereas the counter rises for
        // any failure of the store.
        if (rc == SNMP_RC_NOT_AUTHENTICATED) authenticationFailureTrap();
        snmpgroup[SNMP_IN_BAD_COMMUNITY_NAMES]++;
        return rc;
    }
    // The PDU type's low four bits choose a bit of the mask: GetNext, tag 0xA1, gives 1 << 1 = 2,
    // and Set, tag 0xA3, gives 1 << 3 = 8. Responses, traps and informs skip this check.
    if (!isRequest(dMSG.pdu_type) || snmp_acl_check_v1(static_cast<uint8_t>(1u << (dMSG.pdu_type & 0xF))) == 0)
        return 0;
    // A refused GetBulk ends without an answer or a count; Get, GetNext and Set are answered with
    // noSuchName at varbind 1 and their own varbinds.
    if (dMSG.pdu_type == SNMP_PDU_GETBULK) return SNMP_RC_NOK;
    snmpgroup[SNMP_IN_BAD_COMMUNITY_USES]++;
    // snmp_process_message fills the records only after authentication has succeeded, so this
    // early answer must do it itself.
    fillPdu();
    dMSG.pdu->error_status = SNMP_ERR_NOSUCHNAME;
    dMSG.pdu->error_index = 1;
    answer(dMSG.pdu->varbind_count);
    return SNMP_RC_NOK;
}

int authenticateUsm() REQUIRES(snmp_engine_mutex()) {
    int rc = snmp_auth_msg_v3(&request_origin, &dMSG);
    if (rc == 0) return 0;
    // The range test rests on the numeric order of the codes: one added between these two would be
    // reported as well, and counted only if counterOf knows it.
    if (rc == SNMP_RC_APPL_UNKNOWN_CONTEXT || (rc >= SNMP_RC_USM_DECRYPTION_ERROR && rc <= SNMP_RC_MPD_UNKNOWN_PDU_HANDLER))
        refuse(rc, rc);
    // A wrong digest causes both the Report above and this trap.
    if (rc == SNMP_RC_NOT_AUTHENTICATED || rc == SNMP_RC_USM_WRONG_DIGEST) authenticationFailureTrap();
    return rc;
}

int authenticate() REQUIRES(snmp_engine_mutex()) {
    // Cleared for each message, so that a context chosen for an earlier one cannot apply to this
    // one.
    current_vacm_context_p = nullptr;
    if (dMSG.version == SNMP_VERSION_1 || dMSG.version == SNMP_VERSION_2C) return authenticateCommunity();
    if (dMSG.version == SNMP_VERSION_3) return authenticateUsm();
    snmpgroup[SNMP_IN_BAD_VERSIONS]++;
    return SNMP_RC_NOK;
}

// Counts a decoding failure and sends what is due for it. The result is 0 only when a request too
// large to take was answered with tooBig; otherwise it is a failure code.
int decodeFailure(int rc) REQUIRES(snmp_engine_mutex()) {
    switch (rc) {
    case SNMP_RC_DECODE_ERROR: snmpgroup[SNMP_IN_ASN_PARSE_ERRS]++; return rc;
    case SNMP_RC_USM_DECRYPTION_ERROR:
    case SNMP_RC_USM_UNKNOWN_ENGINEID:
    case SNMP_RC_USM_UNSUPPORTED_SECLEVEL:
    case SNMP_RC_USM_UNKNOWN_USERNAME: return refuse(rc, rc);
    case SNMP_RC_MPD_UNKNOWN_SECMODEL:
        mpdStats_a[SNMP_MPD_UNKNOWN_SECURITY_MODELS]++;
        snmp_generate_report_pdu(&dMSG, &eMSG, rc);
        return rc;
    case SNMP_RC_OUT_OF_VARBINDS:
    case SNMP_RC_OUT_OF_BUFFER:
    case SNMP_RC_OUT_OF_MEMORY: {
        // snmp_process_message sets pdu_type to 0 before decoding, so a message that failed before
        // its type was read does not pass for a request.
        const bool asks = isRequest(dMSG.pdu_type) || dMSG.pdu_type == SNMP_PDU_INFORM;
        if (rc == SNMP_RC_OUT_OF_VARBINDS && !asks) {
            // No SNMP message carries more varbinds than the records hold:
            // it is undecodable, and an answer from the agent asked ends
            // the exchange waiting for it, as nothing else will answer it.
            snmpgroup[SNMP_IN_ASN_PARSE_ERRS]++;
            if (dMSG.pdu_type == SNMP_PDU_RESPONSE && authenticate() == 0) {
                fillPdu();
                snmp_exchange_undecodable(dMSG.pdu);
            }
            return SNMP_RC_DECODE_ERROR;
        }
        if (!asks) return rc;
        // A request too large to take is answered with tooBig, once its
        // sender has passed the security checks like any other.
        if (authenticate() != 0) return rc;
        fillPdu();
        // When not even the empty tooBig answer can be sent, the request counts as silently
        // dropped.
        if (answerTooBig() != 0) {
            snmpgroup[SNMP_SILENT_DROPS]++;
            return rc;
        }
        return 0;
    }
    default:
        // This too relies on the codes' numeric order. All codes in the range are reported as
        // SNMP_RC_MPD_INVALID_MESSAGE, but the caller gets the precise one.
        if (rc <= SNMP_RC_MPD_INVALID_HDR_DATA && rc >= SNMP_RC_MPD_INVALID_SECPARMS) {
            mpdStats_a[SNMP_MPD_INVALID_MSGS]++;
            snmp_generate_report_pdu(&dMSG, &eMSG, SNMP_RC_MPD_INVALID_MESSAGE);
        }
        return rc;
    }
}

// A request or inform: handled and answered.
int dispatchRequest() REQUIRES(snmp_engine_mutex()) {
    snmp_request* pdu = dMSG.pdu;
    pdu->error_status = pdu->error_index = 0;
    // A request other than GetBulk leaves this at 0, so the budget of an earlier GetBulk does not
    // linger.
    snmp_mh_max_resp_size = 0;
    uint8_t type = dMSG.pdu_type;
    // SNMPv1 has neither GetBulk nor Inform, so such a message is dropped unanswered.
    if ((type == SNMP_PDU_GETBULK || type == SNMP_PDU_INFORM) && dMSG.version == SNMP_VERSION_1) return SNMP_RC_NOK;
    if (type == SNMP_PDU_GETBULK) {
        if (dMSG.version == SNMP_VERSION_3) {
            snmp_mh_max_resp_size = get_v2_mms_v3(dMSG.msgMaxSize);
        } else {
            // With no msgMaxSize (0) the limit is 4096: a community of 6 octets leaves 4096 - 6 -
            // 34 = 4056. A msgMaxSize of 2000 would leave 1960.
            int32_t size = dMSG.msgMaxSize != 0 && dMSG.msgMaxSize < 4096 ? dMSG.msgMaxSize : 4096;
            snmp_mh_max_resp_size = size - static_cast<int32_t>(dMSG.community_len) - 34;
        }
    }
    int result = type == SNMP_PDU_INFORM ? handle_snmp_inform(pdu) : handle_snmp_request(pdu);
    // Nothing is sent from here in this case, and the message counts as handled.
    if (result == SNMP_RC_NEED_RESPONSE) return 0;
    // SNMP_RC_NOK and SNMP_RC_NOT_IN_VIEW keep the error fields that the handler left in the PDU;
    // any other failure becomes genErr at varbind 1.
    if (result != 0 && result != SNMP_RC_NOK && result != SNMP_RC_NOT_IN_VIEW) {
        pdu->error_status = SNMP_ERR_GENERR;
        pdu->error_index = 1;
    }
    // This has to come before the error test, because it can turn a good answer into an error: a
    // Counter64 in varbind 2 makes it noSuchName at 2, which then needs the request's varbinds.
    if (dMSG.version == SNMP_VERSION_1) snmp_convert_pdu_v2_to_v1(pdu);
    if (pdu->error_status != 0) {
        // An error answer carries the request's own varbinds.
        int32_t status = pdu->error_status, index = pdu->error_index;
        // The first decoding zeroed the authentication octets in the copy, so the user-based check
        // cannot be repeated on it. Status and index are saved above because the same PDU record
        // is filled again.
        eMSG.flags = SNMP_BUFFER_NO_USM_CHECK;
        int rc = snmp_decode_message(&dMSG, &eMSG);
        eMSG.flags = 0;
        if (rc != 0) return rc;
        fillPdu();
        pdu->error_status = status;
        pdu->error_index = index;
    }
    int rc = answer(pdu->varbind_count);
    if (type == SNMP_PDU_GETBULK && pdu->error_status == 0) {
        while (tooLarge(rc) && pdu->varbind_count > 1) {
            // The last varbind is dropped until the answer fits or one is left: of 10 varbinds
            // with room for 7, the tries with 10, 9 and 8 fail and the one with 7 goes out.
            pdu->varbind_count--;
            rc = answer(pdu->varbind_count);
        }
    }
    if (tooLarge(rc)) rc = answerTooBig();
    // A failure to send outweighs the handler's result; a request answered with an error can
    // therefore still return SNMP_RC_NOK.
    return rc != 0 ? rc : result;
}

}  // namespace

void snmp_message_handler_set_upkeep(snmp_upkeep_function function) {
    SnmpEngineLock lock;
    // The function will be called with the engine lock held; null turns the upkeep off.
    upkeep = function;
}

int snmp_init_message_handler(void) {
    SnmpEngineLock lock;
    // Installed on each call, even when the buffers already exist.
    snmp_manager_set_datagram_handler(snmp_process_message);
    if (init_done) return 0;
    if (dMSG.pdu == nullptr) dMSG.pdu = snmp_create_snmp_request(SNMP_VERSION_1, kSlots);
    // The capacity follows the allocation, so a missing buffer is never announced to the decoder
    // as having room.
    dMSG.pdu_capacity = dMSG.pdu != nullptr ? kSlots : 0;
    if (dMSG.trap == nullptr) dMSG.trap = snmp_create_trap_pdu(kSlots);
    dMSG.trap_capacity = dMSG.trap != nullptr ? kSlots : 0;
    if (dMSG.community == nullptr) dMSG.community = static_cast<char*>(calloc(1, kCommunityBuffer));
    dMSG.community_capacity = dMSG.community != nullptr ? kCommunityBuffer : 0;
    init_done = dMSG.pdu != nullptr && dMSG.trap != nullptr && dMSG.community != nullptr;
    return init_done ? 0 : SNMP_RC_OUT_OF_MEMORY;
}

// The budget is the size, capped at 4096, less 232: 1500 gives 1268, while 4096 and more give
// 3864.
int32_t get_v2_mms_v3(int32_t maxSize) { return maxSize < 4096 ? maxSize - 232 : 3864; }

int snmp_process_message(const snmp_net_addr* origin, const uint8_t* data, uint32_t length) {
    SnmpEngineLock lock;
    long now = static_cast<long>(UTL1_Time());
    // The upkeep runs before the datagram is looked at, so even a refused one sets it off. The
    // time must have passed: one due at 100 runs at 101.
    if (upkeep != nullptr && next_cleanup < now) next_cleanup = upkeep();
    if (!init_done || origin == nullptr || data == nullptr) return SNMP_RC_NOK;
    request_origin = *origin;
    dMSG.origin = &request_origin;
    // decodeFailure relies on this 0 to tell a message whose type was never read from a request.
    dMSG.pdu_type = 0;
    dMSG.msgMaxSize = 0;
    dMSG.msgFlags = 0;
    dMSG.version = 0;
    // What a message does not carry is empty, never the last message's: a
    // Report to a stranger must not name the community of an earlier one.
    dMSG.userName = dMSG.userName_buf;
    dMSG.userName_len = 0;
    dMSG.contextName = dMSG.contextName_buf;
    dMSG.contextName_len = 0;
    dMSG.contextEngineID = dMSG.contextEngineID_buf;
    dMSG.contextEngineID_len = 0;
    current_usm_user_p = nullptr;
    // The decoder zeroes the authentication octets in place while it checks
    // them, so it works on the handler's own copy of the datagram.
    static uint8_t copy[65536] GUARDED_BY(snmp_engine_mutex());
    // Bounds the copy below to the buffer; anything past 65536 octets is cut off.
    if (length > sizeof copy) length = sizeof copy;
    memcpy(copy, data, length);
    eMSG = {copy, length, copy, length, 0};
    // Counted before decoding, so undecodable messages are included.
    snmpgroup[SNMP_IN_PKTS]++;
    int rc = snmp_decode_message(&dMSG, &eMSG);
    if (rc != 0) return decodeFailure(rc);
    rc = authenticate();
    if (rc != 0) return rc;
    // This must follow authenticate, which settles the security model, level and name that are
    // copied here.
    fillPdu();
    switch (dMSG.pdu_type) {
    case SNMP_PDU_RESPONSE: return handle_snmp_response(dMSG.pdu);
    case SNMP_PDU_TRAP_V1: return handle_snmp_trap(dMSG.trap);
    case SNMP_PDU_TRAP_V2: return handle_snmp_trapv2(dMSG.pdu);
    case SNMP_PDU_REPORT: return handle_snmp_report(dMSG.pdu);
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT:
    case SNMP_PDU_SET:
    case SNMP_PDU_GETBULK:
    case SNMP_PDU_INFORM: return dispatchRequest();
    default: return SNMP_RC_NOK;
    }
}

snmp_request* snmp_convert_pdu_v2_to_v1(snmp_request* pdu) {
    if (pdu == nullptr) return pdu;
    switch (pdu->error_status) {
    case SNMP_ERR_NOERROR:
    case SNMP_ERR_TOOBIG:
    case SNMP_ERR_NOSUCHNAME:
    case SNMP_ERR_BADVALUE:
    case SNMP_ERR_READONLY:
    // SNMPv1 knows these statuses itself, so they pass unchanged.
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
    // error_index counts from 1, and just the varbinds before it are examined: index 3 of 5 gives
    // scan 2, and index 1 gives 0. An index of 0, or one too far past the list, leaves all
    // varbinds to be examined.
    uint32_t scan = pdu->varbind_count;
    if (pdu->error_index > 0 && static_cast<uint32_t>(pdu->error_index) - 1 < scan)
        scan = static_cast<uint32_t>(pdu->error_index) - 1;
    for (uint32_t i = 0; i < scan; i++) {
        const snmp_container* value = pdu->varbinds[i].value;
        if (value == nullptr) continue;
        uint8_t t = value->smi_type;
        // SNMPv1 can carry none of these types. The first one found replaces any status and index
        // already set, as it stands before the varbind they name.
        if (t == ASN_NO_SUCH_OBJECT || t == ASN_NO_SUCH_INSTANCE || t == ASN_END_OF_MIB_VIEW || t == ASN_COUNTER64) {
            pdu->error_status = SNMP_ERR_NOSUCHNAME;
            pdu->error_index = static_cast<int32_t>(i + 1);
            break;
        }
    }
    return pdu;
}
