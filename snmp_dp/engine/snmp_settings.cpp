// The engine's process-wide settings and configuration hooks (snmp_settings.h).
#include "snmp_dp/engine/snmp_settings.h"

#include "snmp_dp/engine/snmp_print.h"

// Not the engine lock's: a front end's options or its caller set them before
// the engine starts (the query class under the lock), and the engine only reads them.
int tracing = 0;
const char* host_p = nullptr;
const char* community_p = nullptr;
int community_configured = 0;
const char* contextName_p = nullptr;
const char* user_p = nullptr;
const char* pass_p = nullptr;
const char* sec_proto_p = "noauth";
int snmp_secLevel = 0;
int resp_timeout = 6;
int max_retries = 2;
int non_repeaters = 0;
int max_repetitions = 25;
uint16_t snmp_port = 161;
int dolog = 0;
int do_traps = 1;
const char* cmd_p = nullptr;
int short_usage = 1;

namespace {

const char* source() { return snmp_strip_path(__FILE__); }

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
    if (tracing & SNMP_TRACE_HOOKS) printf("%s(%d): Received a %s for %s:\n", source(), __LINE__, name, label);
    return 0;
}

int remote_snmp_config_set(const snmp_varBind*) {
    if (tracing & SNMP_TRACE_HOOKS) printf("%s(%d): Warning==> In remote_snmp_config_set\n", source(), __LINE__);
    return 0;
}

int remote_snmp_config_get(const snmp_varBind*) {
    if (tracing & SNMP_TRACE_HOOKS) printf("%s(%d): Warning==> In remote_snmp_config_get\n", source(), __LINE__);
    return 0;
}
