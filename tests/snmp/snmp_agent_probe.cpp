// snmp_agent_probe: the engine in the agent role, serving SNMPv1, SNMPv2c and
// SNMPv3 on one UDP port until SIGTERM, so that the engine can be tested
// against real managers.
//
//   snmp_agent_probe [-p port] [-h host] [-c community] [-u user password]
//                    [-d [level]] [-l [level]] [-nt]
//
// SNMP_SEC_PROTO (HMACMD5 or HMACSHA) chooses the users' authentication
// protocol; SNMP_DEFAULT_PASSWORD the password of the default user "initial".
// Prints "listening on <host> port <port>" once it serves.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_message_handler.h"
#include "snmp_dp/engine/snmp_transport.h"

namespace {

volatile sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (const char* proto = getenv("SNMP_SEC_PROTO")) sec_proto_p = proto;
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
    snmp_request_socket = fd;

    struct sigaction action = {};
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    printf("listening on %s port %u\n", host_p, static_cast<unsigned>(snmp_port));
    fflush(stdout);

    static uint8_t datagram[65536];
    while (!stopping) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 500);
        if (ready < 0 && errno != EINTR) {
            perror("poll");
            break;
        }
        if (ready <= 0) continue;
        struct sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        snmp_net_addr origin;
        snmp_net_addr_from_sockaddr(&from, &origin);
        SnmpEngineLock lock;
        if (dolog & 1) log_bfr(datagram, static_cast<uint32_t>(n), "incoming");
        snmp_process_message(&origin, datagram, static_cast<uint32_t>(n));
        fflush(stdout);
    }
    close(fd);
    return 0;
}
