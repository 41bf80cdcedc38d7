// snmp_manager_probe: the engine in the manager role, asking one agent once,
// so that its sessions, exchanges and walks can be tested against real
// agents.
//
//   snmp_manager_probe [options] get OID... | next OID... | walk OID | bulk OID...
//
// The options are the engine's manager options (-h host, -p port, -c
// community, -u user password, -t seconds, -r retries, -n non-repeaters, -m
// max-repetitions, -d [level], -l [level]). The version follows the engine's
// rule: SNMP_SEC_PROTO=v1 (any case) SNMPv1, -u SNMPv3 authNoPriv as that
// user (HMAC-MD5 when SNMP_SEC_PROTO=HMACMD5, else HMAC-SHA), else SNMPv2c.
//
// Each varbind of the answer is one line on standard output,
// "OID<TAB>type<TAB>value"; everything else (the engine's own messages
// included) goes to standard error. A walk prints each row as it comes and
// stops after SNMP_MAX_ROWS rows (default 10,000) or its time bound
// (snmp_manager.h: three times the wait limit, -t x (-r + 1) seconds, and
// 10 ms more for every row). Exit status: 0 answered; 1 an error
// status, a walk the agent broke or that went past its bounds, an answer
// that could not be decoded, or a security refusal (a Report, whatever it
// names); 2 no answer in time; 3 bad usage, or the engine could not start or
// send.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_manager_init.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/engine/snmp_response.h"
#include "snmp_dp/engine/snmp_walk.h"

namespace {

const int kAnswered = 0, kRefused = 1, kTimedOut = 2, kFailed = 3;

FILE* results = stdout;

void printVarbind(const snmp_varBind& vb) {
    if (vb.name == nullptr) return;
    char* name = snmp_oid_to_string(vb.name);
    const char* type = vb.value != nullptr ? snmp_get_ptr_to_type_text(vb.value->smi_type) : nullptr;
    char* value = snmp_value_to_string_format(vb.value, 0);
    fprintf(results, "%s\t%s\t%s\n", name != nullptr ? name : "", type != nullptr ? type : "",
            value != nullptr ? value : "");
    free(name);
    free(value);
}

// A refusal the agent reported (a Report), whatever counter it named.
bool securityRefusal(int rc) {
    return (rc <= SNMP_RC_MPD_UNKNOWN_SECMODEL && rc >= SNMP_RC_USM_DECRYPTION_ERROR) ||
           rc == SNMP_RC_APPL_UNKNOWN_CONTEXT || rc == SNMP_RC_APPL_UNAVAILABLE_CONTEXT ||
           rc == SNMP_RC_NOT_AUTHENTICATED;
}

// The exit status of an exchange that did not answer.
int failed(int rc) {
    if (rc == SNMP_RC_NOT_FOUND) {
        fprintf(stderr, "no answer in time\n");
        return kTimedOut;
    }
    if (rc == SNMP_RC_DECODE_ERROR) {
        fprintf(stderr, "the agent's answer could not be decoded\n");
        return kRefused;
    }
    if (securityRefusal(rc)) {
        fprintf(stderr, "security failure: %s\n", snmp_get_ptr_to_snmp_rc_text(rc));
        return kRefused;
    }
    fprintf(stderr, "request failed: %s\n", snmp_get_ptr_to_snmp_rc_text(rc));
    return kFailed;
}

int errorStatus(int32_t status, int32_t index) {
    fprintf(stderr, "error-status: %s (%d), error-index %d\n", snmp_get_ptr_to_error_text(status),
            static_cast<int>(status), static_cast<int>(index));
    return kRefused;
}

// One request of the type naming the OIDs; its answer printed.
int ask(snmp_session* s, uint8_t type, char** oids, int count) {
    snmp_request* r = snmp_build_request(s, type, static_cast<uint32_t>(count));
    if (r == nullptr) return kFailed;
    for (int i = 0; i < count; i++) {
        snmp_set_get_varBind_string(r, oids[i], static_cast<uint32_t>(i));
        if (r->varbinds[i].name == nullptr) {
            fprintf(stderr, "not an OID: %s\n", oids[i]);
            snmp_free_snmp_request(r);
            return kFailed;
        }
    }
    int rc = send_and_process_request(s, r, 0);
    int status = kAnswered;
    if (rc != 0) {
        status = failed(rc);
    } else {
        snmp_request_node* node = find_request(s, r->request_id);
        snmp_request* response = node != nullptr ? node->response : nullptr;
        remove_request(s, r->request_id);
        if (response == nullptr) {
            status = failed(SNMP_RC_NOT_FOUND);
        } else if (response->error_status != 0) {
            status = errorStatus(response->error_status, response->error_index);
        } else {
            for (uint32_t i = 0; i < response->varbind_count; i++) printVarbind(response->varbinds[i]);
        }
        snmp_free_snmp_request(response);
    }
    snmp_free_snmp_request(r);
    return status;
}

// Each row is printed as it comes: the walk holds one step at a time.
int printRow(const snmp_request* response, void*) {
    if (response->varbind_count > 0) printVarbind(response->varbinds[0]);
    return 0;
}

int walk(snmp_session* s, const char* oid) {
    snmp_request* r = snmp_build_request(s, SNMP_PDU_GETNEXT, 1);
    if (r == nullptr) return kFailed;
    snmp_set_get_varBind_string(r, oid, 0);
    if (r->varbinds[0].name == nullptr) {
        fprintf(stderr, "not an OID: %s\n", oid);
        snmp_free_snmp_request(r);
        return kFailed;
    }
    snmp_walk_max_rows = snmp_max_rows_setting(getenv("SNMP_MAX_ROWS"));
    int rc = snmp_walk_table(s, r, printRow, nullptr);
    snmp_free_snmp_request(r);
    switch (rc) {
    case 0: return kAnswered;
    case SNMP_RC_NOK: return errorStatus(s->walk_error_status, s->walk_error_index);
    case SNMP_RC_INVALID_OID: fprintf(stderr, "walk stopped: the agent answered out of order\n"); return kRefused;
    case SNMP_RC_EXCEEDED_LIMITS:
        fprintf(stderr, "walk stopped: more than %u rows (SNMP_MAX_ROWS)\n", static_cast<unsigned>(snmp_walk_max_rows));
        return kRefused;
    case SNMP_RC_TIMEOUT:
        fprintf(stderr, "walk stopped: longer than %ld seconds\n",
                static_cast<long>(snmp_walk_time_bound_ms(s->walk_rows) / 1000));
        return kRefused;
    default: return failed(rc);
    }
}

void usageText(const char* program) {
    fprintf(stderr, "usage: %s [options] get OID... | next OID... | walk OID | bulk OID...\n", program);
    fflush(stderr);
    snmp_config_usage_options(SNMP_ROLE_MANAGER);
}

}  // namespace

int main(int argc, char** argv) {
    // The engine prints its diagnostics on standard output: they go to
    // standard error, so that the answer stands alone.
    fflush(stdout);
    int answer = dup(1);
    if (answer < 0 || dup2(2, 1) < 0 || (results = fdopen(answer, "w")) == nullptr) {
        perror("dup");
        return kFailed;
    }
    if (const char* proto = getenv("SNMP_SEC_PROTO")) sec_proto_p = proto;
    int first = snmp_config_parse_options(SNMP_ROLE_MANAGER, argc, argv);
    if (first <= 0) {
        usageText(argv[0]);
        return kFailed;
    }
    std::string command = argv[first];
    char** oids = argv + first + 1;
    int count = argc - first - 1;
    uint8_t type = command == "get" ? SNMP_PDU_GET : command == "next" || command == "walk" ? SNMP_PDU_GETNEXT
                                                 : command == "bulk"                       ? SNMP_PDU_GETBULK
                                                                                           : 0;
    if (type == 0 || count < 1 || (command == "walk" && count != 1)) {
        usageText(argv[0]);
        return kFailed;
    }

    int versions = SNMP_CONFIG_V1;
    int version = SNMP_VERSION_2C;
    if (user_p != nullptr) {
        snmp_secLevel = SNMP_SEC_LEVEL_AUTH;
        versions |= SNMP_CONFIG_V3;
        version = SNMP_VERSION_3;
    } else if (ustrcmp(sec_proto_p, "v1") == 0) {
        version = SNMP_VERSION_1;
    }
    int timeout = resp_timeout;  // a new session sets its own
    if (snmp_init(1, 0, versions) != 0) return kFailed;
    snmp_session* session = snmp_make_session(host_p, snmp_port, version);
    if (session == nullptr) {
        fprintf(stderr, "%s: cannot resolve %s\n", argv[0], host_p);
        return kFailed;
    }
    resp_timeout = timeout;
    snmp_session_set_community_name(session, community_p);

    int status = command == "walk" ? walk(session, oids[0]) : ask(session, type, oids, count);
    fflush(results);
    close_session(session);
    snmp_terminate();
    return status;
}
