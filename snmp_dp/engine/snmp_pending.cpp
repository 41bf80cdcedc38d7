// The manager's pending list: the requests sent and not answered yet, each
// with the engine it went to, and the count of responses that answered none.
#include "snmp_dp/engine/snmp_pending.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mpd.h"
#include "snmp_dp/security/snmp_usm_msg.h"

// Set at start-up, before any thread uses the engine.
int debug = 0;

namespace {

snmp_pending_entry* pending GUARDED_BY(snmp_engine_mutex()) = nullptr;
uint32_t dropped GUARDED_BY(snmp_engine_mutex()) = 0;

bool sameOctets(const snmp_adminString& a, const uint8_t* b, uint32_t n) {
    return a.length == n && (n == 0 || memcmp(a.text, b, n) == 0);
}

bool sameOctets(const snmp_adminString& a, const snmp_adminString& b) { return sameOctets(a, b.text, b.length); }

// RFC 3412 7.2.12b: a version-3 response answers the request only when it
// was made with the request's security: its model, level and user, the
// engine the request went to (as the authoritative one and as the context
// engine) and its context. Else anyone could answer a signed request with
// an unsigned one, or sign the answer as another user the engine knows.
bool sameSecurity(const snmp_pending_entry* e, const snmp_request* response) {
    const snmp_request* r = e->request;
    if (response->securityModel != r->securityModel || response->securityLevel != r->securityLevel ||
        !sameOctets(response->securityName, r->securityName) || !sameOctets(response->contextName, r->contextName))
        return false;
    if (e->engineID_len == 0) return false;
    const uint8_t* named = nullptr;
    uint32_t length = snmp_usm_incoming_engine(&named);
    if (length != e->engineID_len || memcmp(named, e->engineID, length) != 0) return false;
    if (r->contextEngineID.length != 0) return sameOctets(response->contextEngineID, r->contextEngineID);
    return sameOctets(response->contextEngineID, e->engineID, e->engineID_len);
}

}  // namespace

bool snmp_same_udp_address(const snmp_net_addr* a, const snmp_net_addr* b) {
    return a != nullptr && b != nullptr && a->domain == SNMP_DOMAIN_UDP && b->domain == SNMP_DOMAIN_UDP &&
           memcmp(a->u.ip.address, b->u.ip.address, 4) == 0 && a->u.ip.port == b->u.ip.port;
}

snmp_pending_entry* snmp_pending_first(void) {
    SnmpEngineLock lock;
    return pending;
}

snmp_pending_entry* snmp_pending_of(const snmp_request* r) {
    SnmpEngineLock lock;
    for (snmp_pending_entry* e = pending; e != nullptr; e = e->next)
        if (e->request == r) return e;
    return nullptr;
}

void snmp_pending_note_engine(snmp_pending_entry* e) {
    SnmpEngineLock lock;
    const snmp_engine_entry* engine =
        e->request->version == SNMP_VERSION_3 ? snmp_find_engine_entry_by_addr(e->request->address) : nullptr;
    e->engineID_len = engine != nullptr ? engine->engineID_len : 0;
    if (engine != nullptr) memcpy(e->engineID, engine->engineID, engine->engineID_len);
}

void snmp_pending_unlink(snmp_pending_entry* e) {
    SnmpEngineLock lock;
    if (e->prev != nullptr) e->prev->next = e->next;
    else pending = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    free(e);
}


int snmp_add_pending_request(snmp_session* session, snmp_request* request) {
    SnmpEngineLock lock;
    snmp_pending_entry* e = static_cast<snmp_pending_entry*>(calloc(1, sizeof(snmp_pending_entry)));
    if (e == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    e->request = request;
    e->session = session;
    snmp_pending_note_engine(e);
    e->next = pending;
    if (pending != nullptr) pending->prev = e;
    pending = e;
    return 0;
}

int find_pending_request(int32_t requestId, snmp_session** session, snmp_request** request, int remove) {
    SnmpEngineLock lock;
    for (snmp_pending_entry* e = pending; e != nullptr; e = e->next) {
        if (e->request->request_id != requestId) continue;
        if (debug) printf("Found pending request - %p, %p\n", static_cast<void*>(e->session), static_cast<void*>(e->request));
        if (session != nullptr) *session = e->session;
        if (request != nullptr) *request = e->request;
        if (remove == 1) snmp_pending_unlink(e);
        return 0;
    }
    return SNMP_RC_NOK;
}

uint32_t snmp_pending_count(void) {
    SnmpEngineLock lock;
    uint32_t n = 0;
    for (snmp_pending_entry* e = pending; e != nullptr; e = e->next) n++;
    return n;
}

snmp_pending_entry* snmp_pending_answered_by(const snmp_request* response) {
    SnmpEngineLock lock;
    for (snmp_pending_entry* e = pending; e != nullptr; e = e->next) {
        const snmp_request* r = e->request;
        if (r->request_id != response->request_id || !snmp_same_udp_address(r->address, response->address) ||
            r->version != response->version || (r->version == SNMP_VERSION_3 && r->msgID != response->msgID))
            continue;
        // A forged answer does not use up the request: the agent's may
        // still come.
        return r->version == SNMP_VERSION_3 && !sameSecurity(e, response) ? nullptr : e;
    }
    return nullptr;
}

int snmp_take_pending_request(const snmp_request* response, snmp_session** session, snmp_request** request) {
    SnmpEngineLock lock;
    if (snmp_pending_entry* e = snmp_pending_answered_by(response)) {
        *session = e->session;
        *request = e->request;
        snmp_pending_unlink(e);
        return 0;
    }
    dropped++;
    // RFC 3412 4.2.2.2: a version-3 response without its request counts as
    // one that no application takes.
    if (response->version == SNMP_VERSION_3) mpdStats_a[SNMP_MPD_UNKNOWN_PDU_HANDLERS]++;
    return SNMP_RC_NOK;
}

uint32_t snmp_dropped_responses(void) {
    SnmpEngineLock lock;
    return dropped;
}

void snmp_reset_dropped_responses(void) {
    SnmpEngineLock lock;
    dropped = 0;
}
