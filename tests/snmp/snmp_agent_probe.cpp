// snmp_agent_probe: the engine in the agent role, serving SNMPv1, SNMPv2c and
// SNMPv3 on one UDP port until SIGTERM, so that the engine can be tested
// against real managers.
//
//   snmp_agent_probe [-trap port] [-p port] [-h host] [-c community]
//                    [-u user password] [-d [level]] [-l [level]] [-nt]
//
// -trap (before the engine's options): at start, one notification goes
// through the notification originator to the host on that port as an SNMPv1
// Trap, an SNMPv2c and (with -u, as that user) an SNMPv3 SNMPv2-Trap, and one
// SNMPv2c InformRequest is sent there and its response awaited; the probe
// says "inform acknowledged" when it came.
//
// SNMP_SEC_PROTO (HMACMD5 or HMACSHA) chooses the users' authentication
// protocol; SNMP_DEFAULT_PASSWORD the password of the default user "initial".
// Prints "listening on <host> port <port>" once it serves. (On Windows
// there is no SIGTERM to end it: the tests terminate the process.)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_dump.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_message_handler.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/engine/snmp_platform.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/engine/snmp_sys.h"
#include "snmp_dp/engine/snmp_transport.h"
#include "snmp_dp/engine/snmp_varbind.h"
#include "snmp_dp/security/snmp_community.h"
#include "snmp_dp/security/snmp_notify.h"
#include "snmp_dp/security/snmp_target.h"

namespace {

volatile sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

const char kTag[] = "probeTrap";
const char kNotification[] = "1.3.6.1.4.1.32473.2";  // the probe's own notifications: .0.1 trap, .0.2 inform
const char kSysName[] = "1.3.6.1.2.1.1.5.0";

snmp_adminString text(const char* s) {
    return {static_cast<uint32_t>(strlen(s)), reinterpret_cast<uint8_t*>(const_cast<char*>(s))};
}

// A target of the probe's notifications: an address row tagged for them and
// its parameters row, both named name.
int addTarget(const char* name, const snmp_net_addr* to, uint32_t mpModel, uint32_t model, const char* securityName,
              uint32_t level) {
    snmp_target_addr_values a = {text(name), to, 100, 0, text(kTag), text(name), SNMP_STORAGE_VOLATILE,
                                 SNMP_ROW_ACTIVE, nullptr, 0};
    snmp_target_params_values p = {text(name), mpModel, model, text(securityName), level, SNMP_STORAGE_VOLATILE,
                                   SNMP_ROW_ACTIVE};
    int rc = snmp_target_add_addr_entry(&a);
    return rc != 0 ? rc : snmp_target_add_params_entry(&p);
}

// The rows that send a notification to host:port in every version.
int addNotificationRows(const snmp_net_addr* to) {
    SnmpEngineLock lock;  // the engine ID is read into a row
    int rc = addTarget("probeV1", to, SNMP_VERSION_1, SNMP_SEC_MODEL_V1, community_p, SNMP_SEC_LEVEL_NOAUTH);
    if (rc == 0) rc = addTarget("probeV2c", to, SNMP_VERSION_2C, SNMP_SEC_MODEL_V2C, community_p, SNMP_SEC_LEVEL_NOAUTH);
    if (rc == 0 && user_p != nullptr)
        rc = addTarget("probeV3", to, SNMP_VERSION_3, SNMP_SEC_MODEL_USM, user_p, SNMP_SEC_LEVEL_AUTH);
    snmp_notify_values n = {text(kTag), text(kTag), SNMP_NOTIFY_TRAP, SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    if (rc == 0) rc = snmp_notify_add_notify_entry(&n);
    // The community targets' community, for them alone (the tag).
    snmp_community_values c = {text(kTag),  text(community_p), text(community_p), {engine_ID_len, engine_ID},
                               {0, nullptr}, text(kTag),       SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    if (rc == 0) rc = snmp_community_add_comm_entry(&c);
    return rc;
}

int sendTrap() {
    snmp_trap_pdu* trap = snmp_create_trap_pdu(1);
    if (trap == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    trap->enterprise = snmp_create_oid_container(kNotification);
    trap->generic_trap = 6;
    trap->specific_trap = 1;
    const char name[] = "snmp_agent_probe trap";
    if (snmp_varBind* vb = snmp_create_varBind(kSysName, name, sizeof name - 1, ASN_OCTET_STRING, 0)) {
        trap->varbinds[0] = *vb;
        trap->varbind_count = 1;
        free(vb);
    }
    int rc = snmp_generate_trap(trap);
    snmp_free_trap_pdu(trap);
    return rc;
}

// One SNMPv2c InformRequest to host:port; 0 when its response came.
int sendInform(uint16_t port) {
    snmp_session* session = snmp_make_session(host_p, port, SNMP_VERSION_2C);
    if (session == nullptr) return SNMP_RC_NOK;
    snmp_session_set_community_name(session, community_p);
    snmp_request* inform = snmp_build_request(session, SNMP_PDU_INFORM, 3);
    int rc = inform != nullptr ? 0 : SNMP_RC_OUT_OF_MEMORY;
    if (rc == 0) {
        uint32_t up = snmp_get_sysUptime();
        std::string oid = std::string(kNotification) + ".0.2";
        const char name[] = "snmp_agent_probe inform";
        snmp_set_varBind_strings(inform, "1.3.6.1.2.1.1.3.0", &up, sizeof up, ASN_TIMETICKS, 0, 0);
        snmp_set_varBind_strings(inform, "1.3.6.1.6.3.1.1.4.1.0", oid.c_str(), static_cast<uint32_t>(oid.size()),
                                 ASN_OBJECT_ID, 0, 1);
        snmp_set_varBind_strings(inform, kSysName, name, sizeof name - 1, ASN_OCTET_STRING, 0, 2);
        // The exchange would follow -u into SNMPv3: the inform is SNMPv2c.
        const char* user = user_p;
        user_p = nullptr;
        rc = send_and_process_request(session, inform, 0);
        user_p = user;
    }
    close_session(session);
    snmp_free_snmp_request(inform);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    long trapPort = 0;
    if (argc > 1 && strcmp(argv[1], "-trap") == 0) {
        char* end = nullptr;
        trapPort = argc > 2 ? strtol(argv[2], &end, 10) : 0;
        if (end == nullptr || *end != '\0' || trapPort < 1 || trapPort > 65535) {
            fprintf(stderr, "%s: -trap needs a port\n", argv[0]);
            return 2;
        }
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (const char* proto = getenv("SNMP_SEC_PROTO")) sec_proto_p = proto;
    if (snmp_sockets_start() != 0) return 1;
    int rc = snmp_config_parse_options(SNMP_ROLE_AGENT, argc, argv);
    if (rc != 0) {
        if (rc > 0) fprintf(stderr, "unexpected argument: %s\n", argv[rc]);
        snmp_config_usage_options(SNMP_ROLE_AGENT);
        return 2;
    }
    snmp_net_addr local;
    memset(&local, 0, sizeof local);
    local.domain = SNMP_DOMAIN_UDP;
    local.u.ip.port = snmp_port;
    if (snmp_lookup_host(host_p, local.u.ip.address) != 0) {
        fprintf(stderr, "%s: cannot resolve %s\n", argv[0], host_p);
        return 1;
    }
    rc = snmp_configure(SNMP_ROLE_AGENT, SNMP_CONFIG_V1 | SNMP_CONFIG_V2C | SNMP_CONFIG_V3, &local);
    if (rc != 0) {
        fprintf(stderr, "%s: snmp_configure failed - rc=%d\n", argv[0], rc);
        return 1;
    }
    int fd = snmp_udp_open(&local);
    if (fd < 0) return 1;
    {
        SnmpEngineLock lock;
        snmp_request_socket = fd;
    }

    if (trapPort != 0) {
        snmp_net_addr to = snmp_udp_address(local.u.ip.address, static_cast<uint16_t>(trapPort));
        rc = addNotificationRows(&to);
        if (rc == 0) rc = sendTrap();
        printf("notifications sent - rc=%d\n", rc);
        rc = sendInform(static_cast<uint16_t>(trapPort));
        if (rc == 0) printf("inform acknowledged\n");
        else printf("inform not acknowledged - rc=%d\n", rc);
        fflush(stdout);
    }

    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    printf("listening on %s port %u\n", host_p, static_cast<unsigned>(snmp_port));
    fflush(stdout);

    static uint8_t datagram[65536];
    while (!stopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval halfSecond = {0, 500000};
        int ready = select(fd + 1, &readable, nullptr, nullptr, &halfSecond);
        if (ready < 0 && !snmp_socket_interrupted()) {
            snmp_socket_perror("select");
            break;
        }
        if (ready <= 0) continue;
        struct sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                             reinterpret_cast<struct sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        snmp_net_addr origin;
        snmp_net_addr_from_sockaddr(&from, &origin);
        SnmpEngineLock lock;
        if (dolog & 1) log_bfr(datagram, static_cast<uint32_t>(n), "incoming");
        snmp_process_message(&origin, datagram, static_cast<uint32_t>(n));
        fflush(stdout);
    }
    snmp_close_socket(fd);
    {
        SnmpEngineLock lock;
        printf("remote engines %u\n", static_cast<unsigned>(snmp_remote_engine_count()));
    }
    fflush(stdout);
    return 0;
}
