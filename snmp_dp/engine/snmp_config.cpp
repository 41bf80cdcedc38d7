#include "snmp_dp/engine/snmp_config.h"

#include <stdio.h>

#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/security/snmp_community.h"
#include "snmp_dp/security/snmp_notify.h"
#include "snmp_dp/security/snmp_target.h"
#include "snmp_dp/security/snmp_usm_user.h"
#include "snmp_dp/security/snmp_vacm.h"

int tracing = 0;

namespace {

const int kHookTrace = 0xE0;

const char* source() { return snmp_strip_path(__FILE__); }

// Every table's hook: accept, and with the trace bits say what came.
template <class Values>
int acceptAndTrace(uint32_t op, const char* label, const Values* values, const Values* (*print)(const Values*)) {
    if (display_remote_operation(op, label) == 0 && (tracing & kHookTrace)) {
        print(values);
        fflush(stdout);
    }
    return 0;
}

}  // namespace

int display_remote_operation(uint32_t op, const char* label) {
    const char* name = op == SNMP_OP_SET          ? "SET"
                       : op == SNMP_OP_COMMIT     ? "COMMIT"
                       : op == SNMP_OP_UNDO       ? "UNDO"
                       : op == SNMP_OP_END_OF_SET ? "END_OF_SET"
                                                  : nullptr;
    if (name == nullptr) {
        if (tracing) printf("%s(%d) Unexpected operation %2.2x\n", source(), __LINE__, op);
        return SNMP_ERR_GENERR;
    }
    if (tracing & kHookTrace) printf("%s(%d): Received a %s for %s:\n", source(), __LINE__, name, label);
    return 0;
}

int remote_snmp_config_set(const snmp_varBind*) {
    if (tracing & kHookTrace) printf("%s(%d): Warning==> In remote_snmp_config_set\n", source(), __LINE__);
    return 0;
}

int remote_snmp_config_get(const snmp_varBind*) {
    if (tracing & kHookTrace) printf("%s(%d): Warning==> In remote_snmp_config_get\n", source(), __LINE__);
    return 0;
}

int remote_snmp_usm_user_set(uint32_t op, const snmp_usm_user_values* values) {
    return acceptAndTrace(op, "usmUserEntry", values, snmp_print_usm_user_data);
}
int remote_snmp_vacm_group_set(uint32_t op, const snmp_vacm_group_values* values) {
    return acceptAndTrace(op, "vacmGroupEntry", values, snmp_print_vacm_group_data);
}
int remote_snmp_vacm_access_set(uint32_t op, const snmp_vacm_access_values* values) {
    return acceptAndTrace(op, "vacmAccessEntry", values, snmp_print_vacm_access_data);
}
int remote_snmp_vacm_view_set(uint32_t op, const snmp_vacm_view_values* values) {
    return acceptAndTrace(op, "vacmViewEntry", values, snmp_print_vacm_view_data);
}
int remote_snmp_target_addr_set(uint32_t op, const snmp_target_addr_values* values) {
    return acceptAndTrace(op, "target_addrEntry", values, snmp_print_target_addr_data);
}
int remote_snmp_target_params_set(uint32_t op, const snmp_target_params_values* values) {
    return acceptAndTrace(op, "target_paramsEntry", values, snmp_print_target_params_data);
}
int remote_snmp_notify_set(uint32_t op, const snmp_notify_values* values) {
    return acceptAndTrace(op, "notify_Entry", values, snmp_print_notify_data);
}
int remote_snmp_notify_filter_profile_set(uint32_t op, const snmp_notify_filter_profile_values* values) {
    return acceptAndTrace(op, "notify_filter_profileEntry", values, snmp_print_notify_filter_profile_data);
}
int remote_snmp_notify_filter_set(uint32_t op, const snmp_notify_filter_values* values) {
    return acceptAndTrace(op, "notify_filterEntry", values, snmp_print_notify_filter_data);
}
int remote_snmp_community_set(uint32_t op, const snmp_community_values* values) {
    return acceptAndTrace(op, "communityEntry", values, snmp_print_community_data);
}
