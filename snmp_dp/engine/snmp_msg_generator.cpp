/*
 * Builds outgoing SNMP messages in static message records and hands them to the transport, all
 * under the engine lock. A request goes through snmp_generate_packet, which wraps it in dMSG, and
 * then snmp_generate_message, which fills the version 3 header, encodes into eMSG and sends.
 * Reports take the same last step from rMSG. Traps start as an SNMPv2 notification given to the
 * installed originator; a version 1 request holding one is converted back to a Trap-PDU before
 * sending. Nothing is sent until snmp_init_message_generator has succeeded, and most fields of the
 * records are borrowed for one call only.
 */
#include "snmp_dp/engine/snmp_msg_generator.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_codec.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_ids.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mpd.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/engine/snmp_snmp.h"
#include "snmp_dp/engine/snmp_sys.h"
#include "snmp_dp/engine/snmp_transport.h"
#include "snmp_dp/engine/snmp_varbind.h"
#include "snmp_dp/security/snmp_target.h"
#include "snmp_dp/security/snmp_usm.h"
#include "snmp_dp/security/snmp_usm_msg.h"

// Called with the engine lock held; while it is null, snmp_generate_trap answers
// SNMP_RC_NOT_FOUND.
int (*snmp_notification_originator)(snmp_request* pdu) GUARDED_BY(snmp_engine_mutex()) = nullptr;

namespace {

const uint32_t kSlots = 4096;
const char kReadCommunity[] = "public";
const char kSysUpTime[] = "1.3.6.1.2.1.1.3.0";
const char kTrapOID[] = "1.3.6.1.6.3.1.1.4.1.0";
const char kTrapEnterprise[] = "1.3.6.1.6.3.1.1.4.3.0";
const char kSnmpTraps[] = "1.3.6.1.6.3.1.1.5";

// Reused for each message under the engine lock, so the strings that dMSG points at belong to the
// current caller and mean nothing after the call.
snmp_message dMSG GUARDED_BY(snmp_engine_mutex());
snmp_msg_buffer eMSG GUARDED_BY(snmp_engine_mutex());
snmp_message rMSG GUARDED_BY(snmp_engine_mutex());
snmp_container* snmpTraps GUARDED_BY(snmp_engine_mutex()) = nullptr;
// Set only when every buffer exists, so a failed initialisation can be tried again.
bool init_done GUARDED_BY(snmp_engine_mutex()) = false;

// The length test comes first because the comparison covers as many sub-identifiers as the prefix
// has.
bool startsWith(const snmp_container* oid, const snmp_container* prefix) {
    return oid != nullptr && prefix != nullptr && oid->size_in_use >= prefix->size_in_use &&
           snmp_compare_oid_subids(oid, prefix, prefix->size_in_use) == 0;
}

// Builds a temporary OID for each call; when that cannot be made, the varbind counts as not
// matching.
bool named(const snmp_varBind& vb, const char* text) {
    snmp_container* oid = snmp_create_oid_container(text);
    bool same = oid != nullptr && vb.name != nullptr && snmp_compare_oid_subids(vb.name, oid, 0) == 0;
    snmp_free_container(oid);
    return same;
}

// Point a message's v3 string at octets (no copy).
void point(uint8_t** field, uint32_t* length, const snmp_adminString& s) {
    *field = s.text;
    *length = s.length;
}

// RFC 2576 3.2: the SNMPv2 trap in request as a Trap-PDU in dMSG.trap, which
// borrows the request's containers. The request keeps its own; undo() gives
// back what was shortened.
struct Conversion {
    // The trap OID container whose size_in_use was cut, with its former length; null when the
    // enterprise did not come from the trap OID.
    snmp_container* shortened = nullptr;
    uint32_t length = 0;
    // Clears the borrowed slots as well as restoring the length, so that dMSG.trap holds no
    // pointer into a request its caller may free.
    void undo() REQUIRES(snmp_engine_mutex()) {
        if (shortened != nullptr) shortened->size_in_use = length;
        snmp_trap_pdu* t = dMSG.trap;
        for (uint32_t i = 0; i < t->varbind_count; i++) t->varbinds[i] = {0, nullptr, nullptr};
        t->varbind_count = 0;
        t->enterprise = nullptr;
    }
};

int convertTrap(snmp_request* r, Conversion* undo) REQUIRES(snmp_engine_mutex()) {
    // The order is fixed: sysUpTime.0 first, snmpTrapOID.0 second, then the notification's own
    // varbinds.
    if (r->varbind_count < 2 || !named(r->varbinds[0], kSysUpTime)) return SNMP_RC_NOK;
    if (!named(r->varbinds[1], kTrapOID)) {
        char* found = snmp_oid_to_string(r->varbinds[1].name);
        printf("cp=%s, mine=%s\n", found != nullptr ? found : "", kTrapOID);
        free(found);
        return SNMP_RC_NOK;
    }
    snmp_container* t = r->varbinds[1].value;
    // Two sub-identifiers are the minimum because the one before the last is read below.
    if (t == nullptr || t->value_rep != SNMP_REP_OID || t->size_in_use < 2) return SNMP_RC_NOK;
    snmp_trap_pdu* trap = dMSG.trap;
    uint32_t n = t->size_in_use;
    const uint32_t* arcs = snmp_value_words(t);
    if (startsWith(t, snmpTraps)) {
        // The standard traps are numbered from 1 under snmpTraps but from 0 in a Trap-PDU:
        // linkDown, snmpTraps.3, becomes generic trap 2.
        trap->generic_trap = static_cast<int32_t>(arcs[n - 1]) - 1;
        trap->specific_trap = 0;
        trap->enterprise = snmpTraps;
    } else {
        trap->generic_trap = 6;
        trap->specific_trap = static_cast<int32_t>(arcs[n - 1]);
        undo->shortened = t;
        undo->length = n;
        // Shortens the request's own container instead of copying it. A nine-arc OID ending in
        // .0.7 gives specific trap 7 and a seven-arc enterprise; an eight-arc OID ending in .5.7
        // gives the same number and also keeps seven arcs. The request must not be used elsewhere
        // until undo() has run.
        t->size_in_use = n - (arcs[n - 2] == 0 ? 2 : 1);
        trap->enterprise = t;
    }
    uint32_t count = r->varbind_count - 2;
    if (count > dMSG.trap_capacity) return SNMP_RC_EXCEEDED_LIMITS;
    // A closing snmpTrapEnterprise varbind is left out of the Trap-PDU. Its value names the
    // enterprise only for a generic trap; for type 6 the trap OID has already supplied it.
    if (count > 0 && named(r->varbinds[r->varbind_count - 1], kTrapEnterprise)) {
        count--;
        const snmp_container* e = r->varbinds[r->varbind_count - 1].value;
        if (trap->generic_trap <= 5 && e != nullptr && e->value_rep == SNMP_REP_OID)
            trap->enterprise = const_cast<snmp_container*>(e);
    }
    // Copies the structures, not the containers, so both lists point at the same data until undo()
    // empties this one.
    for (uint32_t i = 0; i < count; i++) trap->varbinds[i] = r->varbinds[i + 2];
    trap->varbind_count = count;
    const snmp_container* up = r->varbinds[0].value;
    trap->time_stamp = up != nullptr && up->value_rep == SNMP_REP_UINT32 ? snmp_value_words(up)[0] : 0;
    // Relies on r->address being set, which snmp_generate_packet checks before calling.
    trap->agent_addr = get_agent_address(r->address->domain);
    return 0;
}

// Counter and OID of a report for a code; false for another code.
bool reportCounter(int code, const char** oid, uint32_t* value) REQUIRES(snmp_engine_mutex()) {
    // Reads the counters without raising them, so an event must be counted before its report is
    // made. The array index equals the arc before the final .0: usmStats_a[6] goes with
    // ...15.1.1.6.0.
    switch (code) {
    case SNMP_RC_APPL_UNAVAILABLE_CONTEXT: *oid = "1.3.6.1.6.3.12.1.4.0"; *value = applStats_a[4]; return true;
    case SNMP_RC_APPL_UNKNOWN_CONTEXT: *oid = "1.3.6.1.6.3.12.1.5.0"; *value = applStats_a[5]; return true;
    case SNMP_RC_USM_DECRYPTION_ERROR: *oid = "1.3.6.1.6.3.15.1.1.6.0"; *value = usmStats_a[6]; return true;
    case SNMP_RC_USM_UNKNOWN_ENGINEID: *oid = "1.3.6.1.6.3.15.1.1.4.0"; *value = usmStats_a[4]; return true;
    case SNMP_RC_USM_NOT_IN_WINDOW: *oid = "1.3.6.1.6.3.15.1.1.2.0"; *value = usmStats_a[2]; return true;
    case SNMP_RC_USM_WRONG_DIGEST: *oid = "1.3.6.1.6.3.15.1.1.5.0"; *value = usmStats_a[5]; return true;
    case SNMP_RC_USM_UNSUPPORTED_SECLEVEL: *oid = "1.3.6.1.6.3.15.1.1.1.0"; *value = usmStats_a[1]; return true;
    case SNMP_RC_USM_UNKNOWN_USERNAME: *oid = "1.3.6.1.6.3.15.1.1.3.0"; *value = usmStats_a[3]; return true;
    case SNMP_RC_MPD_UNKNOWN_PDU_HANDLER: *oid = "1.3.6.1.6.3.11.2.1.3.0"; *value = mpdStats_a[3]; return true;
    case SNMP_RC_MPD_INVALID_MESSAGE: *oid = "1.3.6.1.6.3.11.2.1.2.0"; *value = mpdStats_a[2]; return true;
    case SNMP_RC_MPD_UNKNOWN_SECMODEL: *oid = "1.3.6.1.6.3.11.2.1.1.0"; *value = mpdStats_a[1]; return true;
    default: return false;
    }
}

// The varbinds of a trap's notification, built into pdu from slot 0.
int trapVarbinds(const snmp_trap_pdu* trap, snmp_request* pdu) {
    // Slots are filled in order: uptime, trap OID, the trap's n varbinds, enterprise. With n = 3,
    // slots 0, 1 and 5 are made here and 2 to 4 are borrowed. The caller must have made sure that
    // n + 3 slots exist.
    uint32_t n = trap->varbind_count;
    uint32_t at = 0;
    // Usable after any step, because at counts just the slots filled so far. Borrowed slots are
    // emptied but not freed, since the trap still owns their containers.
    auto fail = [&]() {
        for (uint32_t i = 0; i < at; i++) {
            if (i >= 2 && i < n + 2) {
                pdu->varbinds[i] = {0, nullptr, nullptr};  // the trap's own
                continue;
            }
            snmp_free_container(pdu->varbinds[i].name);
            snmp_free_container(pdu->varbinds[i].value);
            pdu->varbinds[i] = {0, nullptr, nullptr};
        }
        return SNMP_RC_OUT_OF_MEMORY;
    };
    // A time stamp of 0 means none was given and is replaced by the current uptime.
    uint32_t up = trap->time_stamp != 0 ? trap->time_stamp : snmp_get_sysUptime();
    snmp_varBind* first = snmp_create_varBind(kSysUpTime, &up, sizeof up, ASN_TIMETICKS, 0);
    if (first == nullptr) return fail();
    // The slot takes over both containers, so only the varbind structure itself is freed.
    pdu->varbinds[at++] = *first;
    free(first);
    char text[1024];
    if (trap->generic_trap < 6) {
        // The reverse of the shift in convertTrap: generic trap 3 becomes snmpTraps.4.
        snprintf(text, sizeof text, "%s.%d", kSnmpTraps, trap->generic_trap + 1);
    } else {
        char* e = trap->enterprise != nullptr ? snmp_oid_to_string(trap->enterprise) : nullptr;
        size_t length = e != nullptr ? strlen(e) : 0;
        // Leaves room for the suffix: 1007 characters, three for ".0.", at most ten digits and the
        // terminator make 1021 of the 1024 bytes.
        if (length >= 1008) {
            free(e);
            return fail();
        }
        // Going through uint32_t keeps a negative number within 32 bits where long is wider: -1
        // prints as 4294967295.
        snprintf(text, sizeof text, "%s.0.%lu", e != nullptr ? e : SNMP_ENGINE_ENTERPRISE_OID,
                 static_cast<unsigned long>(static_cast<uint32_t>(trap->specific_trap)));
        free(e);
    }
    snmp_varBind* oid = snmp_create_varBind(kTrapOID, text, static_cast<uint32_t>(strlen(text)), ASN_OBJECT_ID, 0);
    if (oid == nullptr) return fail();
    pdu->varbinds[at++] = *oid;
    free(oid);
    for (uint32_t i = 0; i < n; i++) pdu->varbinds[at++] = trap->varbinds[i];
    // Must stay the last varbind, as convertTrap looks for the enterprise only there. Without an
    // enterprise of its own the trap gets the engine's; if neither yields text, the whole build
    // fails.
    const snmp_container* enterprise = trap->enterprise != nullptr ? trap->enterprise : snmp_enterpriseID_p;
    char* e = enterprise != nullptr ? snmp_oid_to_string(enterprise) : nullptr;
    snmp_varBind* last =
        e != nullptr ? snmp_create_varBind(kTrapEnterprise, e, static_cast<uint32_t>(strlen(e)), ASN_OBJECT_ID, 0)
                     : nullptr;
    free(e);
    if (last == nullptr) return fail();
    pdu->varbinds[at++] = *last;
    free(last);
    pdu->varbind_count = at;
    return 0;
}

}  // namespace

// Each buffer is allocated only when missing, so a repeat after a failure keeps what was already
// obtained and leaks nothing.
int snmp_init_message_generator(void) {
    SnmpEngineLock lock;
    if (init_done) return 0;
    int rc = 0;
    if (dMSG.pdu == nullptr) dMSG.pdu = snmp_create_snmp_request(SNMP_VERSION_1, kSlots);
    dMSG.pdu_capacity = dMSG.pdu != nullptr ? kSlots : 0;
    if (dMSG.trap == nullptr) dMSG.trap = snmp_create_trap_pdu(kSlots);
    dMSG.trap_capacity = dMSG.trap != nullptr ? kSlots : 0;
    if (eMSG.buffer == nullptr) eMSG.buffer = static_cast<uint8_t*>(malloc(SNMP_MSG_BUFFER_SIZE));
    eMSG.size = eMSG.buffer != nullptr ? SNMP_MSG_BUFFER_SIZE : 0;
    if (rMSG.pdu == nullptr) {
        rMSG.pdu = snmp_create_snmp_request(SNMP_VERSION_3, 1);
        if (rMSG.pdu != nullptr) {
            uint32_t zero = 0;
            // Both containers are made now and refilled for each report. If either is missing the
            // whole request is dropped, so a non-null rMSG.pdu has both.
            rMSG.pdu->varbinds[0].name = snmp_create_container(SNMP_REP_OID, 16);
            rMSG.pdu->varbinds[0].value = snmp_create_value_container(&zero, sizeof zero, ASN_COUNTER32, 0);
            if (rMSG.pdu->varbinds[0].name == nullptr || rMSG.pdu->varbinds[0].value == nullptr) {
                snmp_free_snmp_request(rMSG.pdu);
                rMSG.pdu = nullptr;
            }
        }
    }
    rMSG.pdu_capacity = rMSG.pdu != nullptr ? 1 : 0;
    if (snmpTraps == nullptr) snmpTraps = snmp_create_oid_container(kSnmpTraps);
    if (dMSG.pdu == nullptr || dMSG.trap == nullptr || eMSG.buffer == nullptr || rMSG.pdu == nullptr ||
        snmpTraps == nullptr)
        rc = SNMP_RC_OUT_OF_MEMORY;
    init_done = rc == 0;
    return rc;
}

// Also called from convertTrap with the engine lock already held, so the lock must allow nesting.
// Domains other than UDP and IPX give 0.
uint32_t get_agent_address(uint32_t domain) {
    SnmpEngineLock lock;
    return domain == SNMP_DOMAIN_UDP ? snmp_agentIPaddress : domain == SNMP_DOMAIN_IPX ? snmp_agentIPXaddress : 0;
}

// Lends the caller's request to dMSG for the length of the call; the request stays the caller's,
// and its PDU type is the same afterwards as before.
int snmp_generate_packet(snmp_request* r) {
    SnmpEngineLock lock;
    if (!init_done) {
        puts("-- 1");
        return SNMP_RC_NOK;
    }
    if (r == nullptr) {
        puts("-- 2");
        return SNMP_RC_NOK;
    }
    if (eMSG.buffer == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    if (r->address == nullptr) {
        puts("-- 3");
        return SNMP_RC_NOK;
    }
    snmp_message* m = &dMSG;
    switch (r->version) {
    case SNMP_VERSION_1:
    case SNMP_VERSION_2C:
        m->community = r->community != nullptr ? r->community : const_cast<char*>(kReadCommunity);
        // sizeof counts the terminating zero, so one is taken off: the default community has
        // length 6.
        m->community_len = r->community != nullptr ? r->community_len : sizeof kReadCommunity - 1;
        break;
    case SNMP_VERSION_3:
        // Lengths are checked before dMSG is pointed at the strings, so an oversized name never
        // gets as far as the encoder.
        if (r->securityName.length > SNMP_MAX_USER_NAME || r->contextEngineID.length > SNMP_MAX_ENGINE_ID ||
            r->contextName.length > SNMP_MAX_CONTEXT)
            return SNMP_RC_NOK;
        m->msgMaxSize = static_cast<int32_t>(r->msgMaxSize);
        m->securityModel = r->securityModel;
        m->securityLevel = static_cast<int32_t>(r->securityLevel);
        point(&m->userName, &m->userName_len, r->securityName);
        point(&m->contextEngineID, &m->contextEngineID_len, r->contextEngineID);
        point(&m->contextName, &m->contextName_len, r->contextName);
        m->priv_params_len = 0;
        // Sets the flags afresh for each message, as dMSG still holds those of the one before;
        // snmp_generate_message adds or removes the reportable bit.
        switch (r->securityLevel) {
        case SNMP_SEC_LEVEL_NOAUTH: m->msgFlags = 0; break;
        case SNMP_SEC_LEVEL_AUTH: m->msgFlags = SNMP_MSG_FLAG_AUTH; break;
        case SNMP_SEC_LEVEL_PRIV: m->msgFlags = SNMP_MSG_FLAG_AUTH | SNMP_MSG_FLAG_PRIV; break;
        default: return SNMP_RC_NOK;
        }
        break;
    default: puts("-- 4"); return SNMP_RC_NOK;
    }
    // A Trap-PDU cannot be asked for directly: the caller passes an SNMPv2 trap in a version 1
    // request, which is converted below.
    if (r->pdu_type < SNMP_PDU_GET || r->pdu_type > SNMP_PDU_TRAP_V2 || r->pdu_type == SNMP_PDU_TRAP_V1)
        return SNMP_RC_INVALID_PDU_TYPE;
    m->version = r->version;
    // dMSG's own request is set aside and must be put back on the way out; otherwise
    // snmp_generate_trap would build its varbinds in the caller's request.
    snmp_request* own = m->pdu;
    m->pdu = r;
    int rc = 0;
    if (r->pdu_type == SNMP_PDU_TRAP_V2 && r->version == SNMP_VERSION_1) {
        Conversion conversion;
        rc = convertTrap(r, &conversion);
        if (rc == 0) {
            m->pdu_type = SNMP_PDU_TRAP_V1;
            // The request and the message must name the same PDU type while encoding; the caller's
            // type returns right after the send.
            r->pdu_type = SNMP_PDU_TRAP_V1;
            rc = snmp_generate_message(r->address, m, 0);
            r->pdu_type = SNMP_PDU_TRAP_V2;
        }
        // Needed after a failed conversion too: convertTrap may already have shortened the trap
        // OID when it finds too many varbinds.
        conversion.undo();
    } else {
        m->pdu_type = r->pdu_type;
        rc = snmp_generate_message(r->address, m, 0);
    }
    m->pdu = own;
    // For a version 3 request or trap this is the newly drawn msgID, passed back even when
    // encoding or sending failed.
    r->msgID = static_cast<uint32_t>(m->msgID);
    return rc;
}

// For version 3 it settles the reportable bit and msgID first, then whose engine ID, boots and
// time the header carries. Versions 1 and 2c go straight to encoding.
int snmp_generate_message(const snmp_net_addr* address, snmp_message* m, int) {
    SnmpEngineLock lock;
    if (!init_done || m == nullptr) return SNMP_RC_NOK;
    if (m->version == SNMP_VERSION_3) {
        // A new message takes a drawn msgID (snmp_ids.h): an answer must
        // name it, and a counted one is guessed.
        switch (m->pdu_type) {
        case SNMP_PDU_RESPONSE:
        // Responses and reports keep the msgID already in the message, since it must match the
        // request they answer.
        case SNMP_PDU_REPORT: m->msgFlags &= static_cast<uint8_t>(~SNMP_MSG_FLAG_REPORTABLE); break;
        case SNMP_PDU_TRAP_V2:
            m->msgFlags &= static_cast<uint8_t>(~SNMP_MSG_FLAG_REPORTABLE);
            m->msgID = snmp_new_id();
            break;
        default:
            m->msgFlags |= SNMP_MSG_FLAG_REPORTABLE;
            m->msgID = snmp_new_id();
            break;
        }
        if (m->msgMaxSize == 0) m->msgMaxSize = engine_mms;
        switch (m->pdu_type) {
        case SNMP_PDU_RESPONSE:
        case SNMP_PDU_TRAP_V1:
        case SNMP_PDU_TRAP_V2:
        case SNMP_PDU_REPORT:
            // For these types the sender is the authoritative engine, so the header carries this
            // engine's own identity and clock.
            m->engineID = engine_ID;
            m->engineID_len = engine_ID_len;
            m->engineBoots = engine_boots;
            m->engineTime = snmp_local_engine_time();
            break;
        case SNMP_PDU_GET:
        case SNMP_PDU_GETNEXT:
        case SNMP_PDU_SET:
        case SNMP_PDU_GETBULK:
        case SNMP_PDU_INFORM:
            // For requests and informs the receiver is authoritative, so its identity is looked up
            // by address.
            if (snmp_engine_entry* e = snmp_find_engine_entry_by_addr(address)) {
                m->engineID = e->engineID;
                m->engineID_len = e->engineID_len;
                bool timed = m->securityLevel > SNMP_SEC_LEVEL_NOAUTH;
                m->engineBoots = timed ? e->boots : 0;
                // The peer's time is worked out from its stored base: at local time 5000 with base
                // 4200 it is 800. Unauthenticated messages carry zeros.
                m->engineTime = timed ? static_cast<int32_t>(UTL1_Time()) - e->time_base : 0;
                // An absent context engine defaults to the peer being asked; an inform is left as
                // its caller set it.
                if (m->pdu_type != SNMP_PDU_INFORM && m->contextEngineID_len == 0) {
                    m->contextEngineID = e->engineID;
                    m->contextEngineID_len = e->engineID_len;
                }
            } else {
                // RFC 3414 4: an unknown engine is asked with an empty engine ID
                // and zero boots and time; its Report tells the rest.
                m->engineID = m->engineID_buf;
                m->engineID_len = 0;
                m->engineBoots = 0;
                m->engineTime = 0;
            }
            break;
        default: return SNMP_RC_NOK;
        }
    }
    // Saved so that the caller's message and request come back unchanged by encoding. The flags
    // are taken after the reportable bit was settled above, so that change remains.
    int32_t level = m->securityLevel;
    uint8_t flags = m->msgFlags;
    uint32_t pduLevel = m->pdu != nullptr ? m->pdu->securityLevel : 0;
    uint32_t count = m->pdu != nullptr ? m->pdu->varbind_count : 0;
    int rc = snmp_encode_message(&eMSG, m);
    if (rc == 0) {
        rc = send_snmp_message(address, eMSG.start, eMSG.length);
        // Remembers only what was really sent, and tests the flags as encoding left them, before
        // they are restored below.
        if (rc == 0 && m->version == SNMP_VERSION_3 && (m->msgFlags & SNMP_MSG_FLAG_REPORTABLE) && address != nullptr)
            snmp_usm_remember_request(m->msgID, address);
    }
    m->securityLevel = level;
    m->msgFlags = flags;
    if (m->pdu != nullptr) {
        m->pdu->securityLevel = pduLevel;
        m->pdu->varbind_count = count;
    }
    return rc;
}

// Turns r into a version 1 request that owns copies of the address and community. The arguments
// must not be r's own address or community, because those are freed before the copying.
int snmp_generate_request(const snmp_net_addr* address, const char* community, uint32_t communityLength,
                          snmp_request* r) {
    SnmpEngineLock lock;
    if (!init_done || r == nullptr) return SNMP_RC_NOK;
    r->version = SNMP_VERSION_1;
    free(r->address);
    // Cleared at once, so that a failed allocation leaves no pointer to freed memory in r.
    r->address = nullptr;
    if (address != nullptr) {
        r->address = static_cast<snmp_net_addr*>(malloc(sizeof *address));
        if (r->address == nullptr) return SNMP_RC_OUT_OF_MEMORY;
        *r->address = *address;
    }
    free(r->community);
    r->community = nullptr;
    r->community_len = 0;
    if (community != nullptr) {
        // The extra byte holds a terminator that community_len does not count.
        r->community = static_cast<char*>(malloc(communityLength + 1));
        if (r->community == nullptr) return SNMP_RC_OUT_OF_MEMORY;
        memcpy(r->community, community, communityLength);
        r->community[communityLength] = '\0';
        r->community_len = communityLength;
    }
    return snmp_generate_packet(r);
}

// Returns 0 without sending when the message is not version 3 or did not ask for reports; a code
// without a counter is an error.
int snmp_generate_report_pdu(snmp_message* in, snmp_msg_buffer*, int code) {
    SnmpEngineLock lock;
    if (in == nullptr || in->version != SNMP_VERSION_3 || !(in->msgFlags & SNMP_MSG_FLAG_REPORTABLE)) return 0;
    // Refused even with the reportable flag set, so a report is never answered by another report.
    switch (in->pdu_type) {
    case SNMP_PDU_RESPONSE:
    case SNMP_PDU_TRAP_V1:
    case SNMP_PDU_TRAP_V2:
    case SNMP_PDU_REPORT: puts("-- 5"); return SNMP_RC_NOK;
    default: break;
    }
    if (!init_done || rMSG.pdu == nullptr) return 0;
    const char* oid = nullptr;
    uint32_t value = 0;
    if (!reportCounter(code, &oid, &value)) return SNMP_RC_NOK;
    snmp_message* r = &rMSG;
    r->version = SNMP_VERSION_3;
    // Names are borrowed from the incoming message, which must stay alive until this call returns.
    r->userName = in->userName;
    r->userName_len = in->userName != nullptr ? in->userName_len : 0;
    r->contextName = in->contextName;
    r->contextName_len = in->contextName != nullptr ? in->contextName_len : 0;
    r->contextEngineID = engine_ID;
    r->contextEngineID_len = engine_ID_len;
    r->msgMaxSize = engine_mms;
    r->msgID = in->msgID;
    r->msgFlags = 0;
    r->securityModel = in->securityModel;
    r->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    r->priv_params_len = 0;
    r->pdu_type = SNMP_PDU_REPORT;
    snmp_request* pdu = r->pdu;
    pdu->pdu_type = SNMP_PDU_REPORT;
    // When the incoming message has no PDU, the request ID is 0 and the peer can match the report
    // only by msgID.
    pdu->request_id = in->pdu != nullptr ? in->pdu->request_id : 0;
    pdu->error_status = pdu->error_index = 0;
    pdu->varbind_count = 1;
    snmp_container* name = snmp_fill_container_with_oid(pdu->varbinds[0].name, oid);
    snmp_container* counter = snmp_replace_container_value(pdu->varbinds[0].value, &value, sizeof value, ASN_COUNTER32, 0);
    if (name == nullptr || counter == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    pdu->varbinds[0].name = name;
    pdu->varbinds[0].value = counter;
    if (code == SNMP_RC_USM_NOT_IN_WINDOW) {
        // The peer corrects its clock from this one: it must be able to trust it.
        r->msgFlags = SNMP_MSG_FLAG_AUTH;
        r->securityLevel = SNMP_SEC_LEVEL_AUTH;
    }
    return snmp_generate_message(in->origin, r, 0);
}

// Checks everything that can refuse the trap before building any varbind, so the early returns
// have nothing to free.
int snmp_generate_trap(const snmp_trap_pdu* trap) {
    SnmpEngineLock lock;
    if (!init_done) return SNMP_RC_NOK;
    if (trap == nullptr) return SNMP_RC_NULL_PTR;
    if (dMSG.pdu == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    // Generic trap 4 is authenticationFailure: unless the setting is 1 it is dropped, and the
    // caller sees success.
    if (trap->generic_trap == 4 && snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS] != 1) return 0;
    // A specific number goes only with type 6, so generic 2 with specific 5 is refused.
    if (trap->generic_trap < 0 || trap->generic_trap > 6 || (trap->specific_trap != 0 && trap->generic_trap < 6))
        return SNMP_RC_INVALID_TRAP_TYPE;
    // The trap's varbinds plus the three added ones, but at least 4: ten varbinds need 13 slots,
    // none still needs 4.
    uint32_t need = trap->varbind_count + 3 > 4 ? trap->varbind_count + 3 : 4;
    if (dMSG.pdu_capacity < need) return SNMP_RC_EXCEEDED_LIMITS;
    if (snmp_notification_originator == nullptr) return SNMP_RC_NOT_FOUND;
    snmp_request* pdu = dMSG.pdu;
    pdu->pdu_type = SNMP_PDU_TRAP_V2;
    int rc = trapVarbinds(trap, pdu);
    if (rc != 0) return rc;
    // The containers are freed or handed back right after this returns, so the originator must
    // copy whatever it keeps and leave the varbind count and order as they are.
    rc = snmp_notification_originator(pdu);
    // The trap's own varbinds are borrowed; the three made here are ours.
    uint32_t n = pdu->varbind_count;
    // Runs whatever the originator returned. With six varbinds it frees slots 0, 1 and 5 and only
    // empties 2 to 4, leaving dMSG.pdu without pointers to the trap.
    for (uint32_t i = 0; i < n; i++) {
        if (i < 2 || i == n - 1) {
            snmp_free_container(pdu->varbinds[i].name);
            snmp_free_container(pdu->varbinds[i].value);
        }
        pdu->varbinds[i] = {0, nullptr, nullptr};
    }
    pdu->varbind_count = 0;
    return rc;
}

// There is no counter to set back, as msgIDs are drawn; what is cleared is the record of requests
// still awaiting an answer.
void snmp_generator_reset_msgID(void) {
    SnmpEngineLock lock;
    snmp_usm_forget_requests();
}
