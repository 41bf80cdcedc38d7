#include "snmp_dp/security/snmp_notify_originator.h"

#include <string.h>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/security/snmp_community.h"
#include "snmp_dp/security/snmp_target.h"
#include "snmp_dp/security/snmp_vacm.h"

namespace {

uint32_t notify_request_id GUARDED_BY(snmp_engine_mutex()) = 1;

bool active(const snmp_row_state& row) { return row.status == SNMP_ROW_ACTIVE; }

bool isOid(const snmp_container* c) { return c != nullptr && c->value_rep == SNMP_REP_OID; }

// Whether the target's security name may see the notification: every
// varbind's name, and the notification's own OID (the value of
// snmpTrapOID.0), in the notify view of its access row.
bool inNotifyView(const snmp_request* r, const snmp_target_params_row* params) {
    const snmp_vacm_group_row* group =
        snmp_vacm_find_groupEntry(static_cast<int32_t>(params->securityModel), &params->securityName);
    if (group == nullptr) return false;
    const snmp_vacm_access_row* access =
        snmp_vacm_find_accessEntry(&group->groupName, &r->contextName, static_cast<int32_t>(params->securityModel),
                                   static_cast<int32_t>(params->securityLevel));
    if (access == nullptr || r->varbind_count == 0) return false;
    for (uint32_t i = 0; i < r->varbind_count; i++) {
        if (i == 1 && (!isOid(r->varbinds[1].value) ||
                       snmp_vacm_oid_in_view(&access->notifyViewName, r->varbinds[1].value, 0) != 0))
            return false;
        if (snmp_vacm_oid_in_view(&access->notifyViewName, r->varbinds[i].name, 0) != 0) return false;
    }
    return true;
}

// RFC 3413 6: with a filter profile on the target's parameters, the
// notification's OID must be included and no varbind excluded.
bool passesFilter(const snmp_request* r, const snmp_target_params_row* params) {
    const snmp_notify_filter_profile_row* profile = snmp_notify_find_filterPEntry(&params->name);
    if (profile == nullptr || !active(profile->row)) return true;
    if (r->varbind_count < 2 || snmp_notify_oid_in_filter(&profile->profileName, r->varbinds[1].value) != 0)
        return false;
    for (uint32_t i = 0; i < r->varbind_count; i++)
        if (snmp_notify_oid_in_filter(&profile->profileName, r->varbinds[i].name) == -1) return false;
    return true;
}

// The notification to one target address row: 0 when it went or the target
// is not to receive it, else the send's code.
int notifyTarget(const snmp_notify_row* notify, const snmp_target_addr_row* target, snmp_request* r,
                 snmp_net_addr* destination) REQUIRES(snmp_engine_mutex()) {
    if (!active(target->row)) return 0;
    const snmp_target_params_row* params = snmp_target_find_paramsEntry(&target->params);
    if (params == nullptr || !active(params->row)) return 0;
    snmp_adminString local = {engine_ID_len, engine_ID};
    if (snmp_compare_adminString_implied(&r->contextEngineID, &local, 1) != 0) return 0;
    if (!inNotifyView(r, params) || !passesFilter(r, params)) return 0;
    if (snmp_target_addr_to_net_addr(target, destination) != 0) return 0;
    r->address = destination;
    r->version = params->mpModel;
    r->securityModel = params->securityModel;
    r->securityLevel = params->securityLevel;
    if (snmp_copy_adminString(&r->securityName, &params->securityName) != 0) return 0;
    // A community target gets the community of its security name, or
    // nothing: it must not be sent the community chosen for another.
    if ((r->version == SNMP_VERSION_1 || r->version == SNMP_VERSION_2C) && snmp_community_for_notify(r) != 0) return 0;
    if (notify->type != SNMP_NOTIFY_TRAP) return 0;
    r->pdu_type = SNMP_PDU_TRAP_V2;
    r->request_id = static_cast<int32_t>(notify_request_id++ & 0x7FFFFFFF);
    return snmp_generate_packet(r);
}

}  // namespace

int snmp_notify_originator_init(void) {
    SnmpEngineLock lock;
    snmp_notification_originator = snmp_generate_notification;
    return 0;
}

int snmp_generate_notification(snmp_request* r) {
    SnmpEngineLock lock;
    if (r == nullptr) return SNMP_RC_NULL_PTR;
    r->error_status = 0;
    r->error_index = 0;
    if (r->contextEngineID.length == 0 || r->contextEngineID.text == nullptr) {
        snmp_clear_adminString(&r->contextEngineID);
        snmp_fill_adminString_u(&r->contextEngineID, engine_ID, engine_ID_len);
    }
    snmp_net_addr* callers = r->address;
    snmp_net_addr destination;
    int result = 0;
    for (snmp_notify_row* n = snmp_first_notify_Entry(); n != nullptr; n = snmp_next_notify_Entry(n)) {
        if (!active(n->row) || n->tag.length == 0) continue;
        snmp_adminString cursor = {0, nullptr};
        while (const snmp_target_addr_row* t = snmp_target_find_addrEntry_by_tag(&cursor, &n->tag)) {
            cursor = t->name;
            int rc = notifyTarget(n, t, r, &destination);
            if (rc != 0) result = rc;
        }
    }
    r->address = callers;
    return result;
}

int snmp_notify_filter_match(const snmp_container* oid, const snmp_notify_filter_row* row) {
    if (oid == nullptr || row == nullptr) return SNMP_RC_NULL_PTR;
    return snmp_oid_family_match(oid, row->subtree, row->mask);
}

int snmp_notify_oid_in_filter(const snmp_adminString* profileName, const snmp_container* oid) {
    SnmpEngineLock lock;
    if (profileName == nullptr || !isOid(oid)) return SNMP_RC_NOT_FOUND;
    // The rows of a profile are adjacent in index order; among the active
    // ones that match, the longest subtree decides, the later on a tie.
    int result = SNMP_RC_NOT_FOUND;
    uint32_t best = 0;
    for (snmp_notify_filter_row* f = snmp_first_notify_filterEntry(); f != nullptr;
         f = snmp_next_notify_filterEntry(f)) {
        if (!active(f->row) || snmp_compare_adminString_implied(&f->name, profileName, 0) != 0) continue;
        if (snmp_notify_filter_match(oid, f) != 0 || f->subtree->size_in_use < best) continue;
        best = f->subtree->size_in_use;
        result = f->type == SNMP_FILTER_INCLUDED ? 0 : -1;
    }
    return result;
}
