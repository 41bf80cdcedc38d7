#include "snmp_dp/security/snmp_usm_msg.h"

#include <limits.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/security/snmp_keys.h"
#include "snmp_dp/security/snmp_usm_user.h"
#include "snmp_dp/security/snmp_vacm.h"

int v3_rc GUARDED_BY(snmp_engine_mutex()) = SNMP_RC_NOT_AUTHENTICATED;

namespace {

const int32_t kWindow = 150;  // RFC 3414 3.2.7: seconds either side

// The key of the last incoming check, kept for the response to that request.
struct CachedKey {
    bool valid = false;
    const snmp_usm_user_row* user = nullptr;
    uint8_t engineID[SNMP_MAX_ENGINE_ID] = {};
    uint32_t engineID_len = 0;
    int32_t protocol = 0;
    uint8_t key[SNMP_SHA_DIGEST_LEN] = {};
};
CachedKey cached GUARDED_BY(snmp_engine_mutex());

// An unknown remote engine met by the current message: learned only once the
// message has authenticated, or when it is a Report answering our request.
struct PendingEngine {
    bool valid = false;
    snmp_net_addr origin = {};
    snmp_discovery_data data = {};
    uint8_t engineID[SNMP_MAX_ENGINE_ID] = {};
};
PendingEngine pending GUARDED_BY(snmp_engine_mutex());

// The authoritative engine the last checked message named.
struct IncomingEngine {
    uint8_t id[SNMP_MAX_ENGINE_ID] = {};
    uint32_t length = 0;
};
IncomingEngine incoming GUARDED_BY(snmp_engine_mutex());

uint32_t keyLength(int32_t protocol) {
    return protocol == SNMP_AUTH_HMAC_SHA ? SNMP_SHA_DIGEST_LEN : SNMP_MD5_DIGEST_LEN;
}

bool isAuthProtocol(int32_t p) {
    return p == SNMP_AUTH_HMAC_MD5 || p == SNMP_AUTH_MD5_ALIAS || p == SNMP_AUTH_HMAC_SHA;
}

bool localEngine(const uint8_t* id, uint32_t n) REQUIRES(snmp_engine_mutex()) {
    return n == engine_ID_len && memcmp(id, engine_ID, n) == 0;
}

const snmp_usm_user_row* findUser(const snmp_message* m) {
    snmp_adminString engine = {m->engineID_len, m->engineID};
    snmp_adminString user = {m->userName_len, m->userName};
    return snmp_usm_find_userEntry(&engine, &user);
}

// The user's key for engineID: the stored one when it is localised, else
// the stored one localised now. 0 or the localisation's code.
int userKey(const snmp_usm_user_row* u, const uint8_t* engineID, uint32_t engineIDLength, uint8_t* key) {
    int32_t protocol = u->authProtocol == SNMP_AUTH_MD5_ALIAS ? SNMP_AUTH_HMAC_MD5 : u->authProtocol;
    uint32_t n = keyLength(protocol);
    if (u->keyFlags & SNMP_USM_AUTH_KEY_LOCALIZED) {
        memcpy(key, u->authKey, n);
        return 0;
    }
    return snmp_keys_localize_key(protocol, u->authKey, n, engineID, engineIDLength, key, SNMP_SHA_DIGEST_LEN);
}

// HMAC-96 of the datagram with the 12 octets at authPos zeroed meanwhile.
int digest96(int32_t protocol, const uint8_t* key, snmp_msg_buffer* b, uint8_t* authPos, uint8_t out[12]) {
    uint8_t k1[SNMP_HMAC_PAD_LEN], k2[SNMP_HMAC_PAD_LEN];
    int rc = snmp_keys_create_64K1K2(protocol, key, keyLength(protocol), k1, k2);
    if (rc != 0) return rc;
    uint8_t saved[SNMP_HMAC_96_LEN];
    memcpy(saved, authPos, sizeof saved);
    memset(authPos, 0, sizeof saved);
    uint8_t full[SNMP_SHA_DIGEST_LEN];
    if (protocol == SNMP_AUTH_HMAC_SHA) calculate_hmac_sha_digest(full, k1, k2, b->start, b->length);
    else calculate_hmac_md5_digest(full, k1, k2, b->start, b->length);
    memcpy(authPos, saved, sizeof saved);
    memcpy(out, full, SNMP_HMAC_96_LEN);
    memset(k1, 0, sizeof k1);
    memset(k2, 0, sizeof k2);
    return 0;
}

int32_t absolute(int64_t v) { return static_cast<int32_t>(v < 0 ? -v : v); }

// Every outcome of the incoming check. A failure forgets the engine the
// message named, except an unknown user of an unsigned message: a discovery
// Report names the user of our request, whom the peer may not share.
int result(int rc, const snmp_message* m) REQUIRES(snmp_engine_mutex()) {
    v3_rc = rc;
    if (rc != 0 && !(rc == SNMP_RC_USM_UNKNOWN_USERNAME && m->securityLevel == SNMP_SEC_LEVEL_NOAUTH))
        pending.valid = false;
    return rc;
}

void forgetSent(int32_t msgID, const snmp_net_addr* to);

void learnPending() REQUIRES(snmp_engine_mutex()) {
    if (!pending.valid) return;
    pending.valid = false;
    snmp_add_remote_engine(&pending.data);
}

}  // namespace

int snmp_auth_msg_v3a(const snmp_net_addr* origin, snmp_msg_buffer* b, snmp_message* m, uint8_t* authPos) {
    SnmpEngineLock lock;
    cached.valid = false;
    pending.valid = false;
    current_usm_user_p = nullptr;
    int32_t now = static_cast<int32_t>(UTL1_Time());
    if (m->securityModel != SNMP_SEC_MODEL_USM) return result(SNMP_RC_MPD_UNKNOWN_SECMODEL, m);
    incoming.length = 0;
    if (m->engineID_len == 0 || m->engineID_len > SNMP_MAX_ENGINE_ID) return result(SNMP_RC_USM_UNKNOWN_ENGINEID, m);
    memcpy(incoming.id, m->engineID, m->engineID_len);
    incoming.length = m->engineID_len;
    // In both roles, a reportable message (a request or an inform) is one for
    // which this engine is authoritative (RFC 3414 3.2): another engine's ID
    // in it is unknown here, never one to discover.
    if (engine_roles == (SNMP_ROLE_AUTHORITATIVE | SNMP_ROLE_NON_AUTHORITATIVE))
        engine_role = localEngine(m->engineID, m->engineID_len) || (m->msgFlags & SNMP_MSG_FLAG_REPORTABLE)
                          ? SNMP_ROLE_AUTHORITATIVE
                          : SNMP_ROLE_NON_AUTHORITATIVE;

    int32_t refBoots = 0, refTime = 0;
    snmp_engine_entry* known = nullptr;
    if (engine_role == SNMP_ROLE_AUTHORITATIVE) {
        if (!localEngine(m->engineID, m->engineID_len)) return result(SNMP_RC_USM_UNKNOWN_ENGINEID, m);
        refBoots = engine_boots;
        refTime = now;
    } else if (engine_role == SNMP_ROLE_NON_AUTHORITATIVE) {
        known = snmp_find_engine_entry(m->engineID, m->engineID_len);
        if (known != nullptr) {
            refBoots = known->boots;
            refTime = absolute(static_cast<int64_t>(now) - known->time_base);
        } else {
            bool zeros = true;
            for (uint32_t i = 0; i < m->engineID_len; i++) zeros = zeros && m->engineID[i] == 0;
            if (!engine_discovery || zeros) return result(SNMP_RC_USM_UNKNOWN_ENGINEID, m);
            pending.valid = true;
            if (origin != nullptr) pending.origin = *origin;
            memcpy(pending.engineID, m->engineID, m->engineID_len);
            pending.data = {origin != nullptr ? &pending.origin : nullptr, static_cast<uint8_t>(m->engineID_len),
                            pending.engineID, m->msgMaxSize, m->engineBoots,
                            static_cast<int32_t>(static_cast<int64_t>(now) - m->engineTime), m->engineTime};
            refBoots = 0;
            refTime = m->engineTime;
        }
    } else {
        return result(SNMP_RC_NOK, m);
    }

    const snmp_usm_user_row* u = findUser(m);
    if (u == nullptr || u->row.status != SNMP_ROW_ACTIVE) return result(SNMP_RC_USM_UNKNOWN_USERNAME, m);
    current_usm_user_p = const_cast<snmp_usm_user_row*>(u);
    if (m->securityLevel == SNMP_SEC_LEVEL_NOAUTH) return result(0, m);
    bool auth = u->authProtocol > SNMP_AUTH_NONE;
    bool priv = u->privProtocol > SNMP_PRIV_NONE;
    if (!(m->securityLevel == SNMP_SEC_LEVEL_AUTH && auth) && !(m->securityLevel == SNMP_SEC_LEVEL_PRIV && auth && priv))
        return result(SNMP_RC_USM_UNSUPPORTED_SECLEVEL, m);

    if (m->auth_params_len != SNMP_AUTH_PARAMS_LEN || authPos == nullptr) return result(SNMP_RC_USM_WRONG_DIGEST, m);
    if (!isAuthProtocol(u->authProtocol)) return result(SNMP_RC_NOK, m);
    int32_t protocol = u->authProtocol == SNMP_AUTH_MD5_ALIAS ? SNMP_AUTH_HMAC_MD5 : u->authProtocol;
    uint8_t key[SNMP_SHA_DIGEST_LEN] = {};
    uint8_t mac[SNMP_HMAC_96_LEN];
    if (userKey(u, m->engineID, m->engineID_len, key) != 0 || digest96(protocol, key, b, authPos, mac) != 0 ||
        memcmp(mac, m->auth_params, SNMP_HMAC_96_LEN) != 0)
        return result(SNMP_RC_USM_WRONG_DIGEST, m);
    cached.valid = true;
    cached.user = u;
    cached.protocol = protocol;
    memcpy(cached.key, key, sizeof key);
    memcpy(cached.engineID, m->engineID, m->engineID_len);
    cached.engineID_len = m->engineID_len;

    // Timeliness (RFC 3414 3.2.7).
    if (refBoots == INT32_MAX) return result(SNMP_RC_USM_NOT_IN_WINDOW, m);
    bool authoritative = engine_role == SNMP_ROLE_AUTHORITATIVE;
    if (authoritative ? m->engineBoots != refBoots : m->engineBoots < refBoots)
        return result(SNMP_RC_USM_NOT_IN_WINDOW, m);
    if (m->engineBoots == refBoots) {
        if (authoritative) {
            int64_t engineTime = static_cast<int64_t>(now) - engine_boot_time;
            if (engineTime >= INT32_MAX) {
                engine_boots++;
                engine_boot_time = now;
                engineTime = 0;
            }
            refTime = static_cast<int32_t>(engineTime);
        }
        if (m->engineTime < 0 || m->engineTime == INT32_MAX) return result(SNMP_RC_USM_NOT_IN_WINDOW, m);
        int64_t difference = static_cast<int64_t>(refTime) - m->engineTime;
        if (authoritative) difference = difference < 0 ? -difference : difference;
        if (difference > kWindow) return result(SNMP_RC_USM_NOT_IN_WINDOW, m);
    }
    if (known != nullptr && (known->boots < m->engineBoots || known->latest_time < m->engineTime)) {
        known->boots = m->engineBoots;
        known->time_base = static_cast<int32_t>(static_cast<int64_t>(now) - m->engineTime);
        known->latest_time = m->engineTime;
        known->mms = m->msgMaxSize;
    }
    learnPending();
    return result(0, m);
}

int snmp_auth_msg_v3(const snmp_net_addr* origin, snmp_message* m) {
    SnmpEngineLock lock;
    int rc = v3_rc;
    v3_rc = SNMP_RC_NOT_AUTHENTICATED;
    // A discovery Report that answers a request of ours teaches us the engine
    // even though nothing in it could be authenticated; only the first one
    // does, or a flood of Reports naming new engines would fill the table.
    if (pending.valid && m->pdu_type == SNMP_PDU_REPORT && origin != nullptr &&
        snmp_usm_awaits_report(m->msgID, origin)) {
        learnPending();
        forgetSent(m->msgID, origin);
    }
    pending.valid = false;
    if (rc != 0) return rc;
    switch (m->pdu_type) {
    case SNMP_PDU_RESPONSE:
    case SNMP_PDU_TRAP_V2:
    case SNMP_PDU_REPORT: return 0;
    case SNMP_PDU_INFORM:
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT:
    case SNMP_PDU_SET:
    case SNMP_PDU_GETBULK: break;
    default: return SNMP_RC_NOK;
    }
    // Requests and informs are for this engine only, whatever their flags
    // said: a request that names another engine is not executed here.
    if (!localEngine(m->engineID, m->engineID_len)) {
        v3_rc = SNMP_RC_USM_UNKNOWN_ENGINEID;
        return SNMP_RC_USM_UNKNOWN_ENGINEID;
    }
    if (m->pdu_type == SNMP_PDU_INFORM) return 0;
    if (!localEngine(m->contextEngineID, m->contextEngineID_len)) {
        v3_rc = SNMP_RC_MPD_UNKNOWN_PDU_HANDLER;
        return SNMP_RC_MPD_UNKNOWN_PDU_HANDLER;
    }
    snmp_adminString context = {m->contextName_len, m->contextName_len > 0 ? m->contextName : nullptr};
    snmp_vacm_context_row* row = snmp_vacm_find_contextEntry(&context);
    if (row == nullptr) return SNMP_RC_APPL_UNKNOWN_CONTEXT;
    current_vacm_context_p = row;
    return 0;
}

uint32_t snmp_usm_incoming_engine(const uint8_t** id) {
    SnmpEngineLock lock;
    if (id != nullptr) *id = incoming.id;
    return incoming.length;
}

int snmp_auth_msg_v3_out(snmp_message* m, snmp_msg_buffer* b, uint8_t* authPos) {
    SnmpEngineLock lock;
    const snmp_usm_user_row* u = findUser(m);
    if (u == nullptr || u->row.status != SNMP_ROW_ACTIVE) return SNMP_RC_USM_UNKNOWN_USERNAME;
    if (!isAuthProtocol(u->authProtocol)) return SNMP_RC_USM_UNSUPPORTED_SECLEVEL;
    if (m->auth_params_len != SNMP_AUTH_PARAMS_LEN || authPos == nullptr) return SNMP_RC_INCORRECT_LENGTH;
    int32_t protocol = u->authProtocol == SNMP_AUTH_MD5_ALIAS ? SNMP_AUTH_HMAC_MD5 : u->authProtocol;
    uint8_t key[SNMP_SHA_DIGEST_LEN] = {};
    // The key that checked the last request serves its response only: the
    // same user towards the same engine. Anything else is signed with its
    // own user's key.
    if (cached.valid && cached.user == u && cached.protocol == protocol && cached.engineID_len == m->engineID_len &&
        memcmp(cached.engineID, m->engineID, m->engineID_len) == 0) {
        memcpy(key, cached.key, sizeof key);
    } else {
        int rc = userKey(u, m->engineID, m->engineID_len, key);
        if (rc != 0) return rc;
    }
    uint8_t mac[SNMP_HMAC_96_LEN];
    int rc = digest96(protocol, key, b, authPos, mac);
    if (rc != 0) return rc;
    memcpy(authPos, mac, sizeof mac);
    memcpy(m->auth_params, mac, sizeof mac);
    return 0;
}

// ---------------------------------------------------------------- requests that may draw a Report

namespace {

// The msgIDs of the latest reportable v3 messages and where they went.
struct Sent {
    int32_t msgID;
    snmp_net_addr to;
};
const size_t kSentKept = 32;
Sent sent[kSentKept] GUARDED_BY(snmp_engine_mutex());
size_t sentNext GUARDED_BY(snmp_engine_mutex()) = 0;
size_t sentCount GUARDED_BY(snmp_engine_mutex()) = 0;

void rememberSent(int32_t id, const snmp_net_addr* to) REQUIRES(snmp_engine_mutex()) {
    sent[sentNext] = {id, *to};
    sentNext = (sentNext + 1) % kSentKept;
    if (sentCount < kSentKept) sentCount++;
}

bool isSent(const Sent& s, int32_t id, const snmp_net_addr* origin) {
    return s.msgID == id && memcmp(&s.to, origin, sizeof *origin) == 0;
}

// A request answered by a Report that taught us its engine awaits no more
// (msgIDs are never negative).
void forgetSent(int32_t id, const snmp_net_addr* origin) REQUIRES(snmp_engine_mutex()) {
    for (size_t i = 0; i < sentCount; i++)
        if (isSent(sent[i], id, origin)) sent[i].msgID = -1;
}

}  // namespace

void snmp_usm_remember_request(int32_t msgID, const snmp_net_addr* to) {
    SnmpEngineLock lock;
    if (to != nullptr) rememberSent(msgID, to);
}

bool snmp_usm_awaits_report(int32_t id, const snmp_net_addr* origin) {
    SnmpEngineLock lock;
    if (origin == nullptr) return false;
    for (size_t i = 0; i < sentCount; i++)
        if (isSent(sent[i], id, origin)) return true;
    return false;
}

void snmp_usm_forget_requests(void) {
    SnmpEngineLock lock;
    sentCount = sentNext = 0;
}
