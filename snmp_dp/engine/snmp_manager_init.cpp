// The manager's start-up: the engine configured for the manager role once,
// the request and trap sockets opened, and their closing. Above the
// configuration and the exchange (snmp_manager.h), which never call it.
#include "snmp_dp/engine/snmp_manager_init.h"

#include <stdio.h>
#include <string.h>

#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_platform.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_transport.h"

namespace {

// A mask of two bits: tracing & kTraceDump is nonzero when either 0x80 or 0x40 is set, so one of
// them is enough to turn the socket traces on.
const int kTraceDump = 0xC0;

// Stays true through snmp_terminate, so a later snmp_init only reopens sockets and its versions
// argument then has no effect.
bool configured GUARDED_BY(snmp_engine_mutex()) = false;
bool initialised GUARDED_BY(snmp_engine_mutex()) = false;
// One start of the socket library, ended by snmp_terminate.
bool socketsStarted GUARDED_BY(snmp_engine_mutex()) = false;
snmp_net_addr own_address GUARDED_BY(snmp_engine_mutex());

void traceLine(int line) { printf("%s(%d): ", snmp_strip_path(__FILE__), line); }

// The socket library, started once until snmp_terminate ends it.
bool startSockets() REQUIRES(snmp_engine_mutex()) {
    // A failed start leaves the flag false, so the next call tries again; a successful one is not
    // repeated, which lets a single snmp_sockets_stop balance it.
    if (!socketsStarted) socketsStarted = snmp_sockets_start() == 0;
    return socketsStarted;
}

}  // namespace

// Calls init_connections with the engine lock held, and that takes the lock again, so the lock
// must admit the same thread twice.
int snmp_init(int open_request_socket, int open_trap_socket, int versions) {
    SnmpEngineLock lock;
    // Before the configuration: it looks up the local host's address.
    if (!startSockets()) return SNMP_RC_NOK;
    if (!configured) {
        if (debug) printf("-- calling init_message_gen\n");
        memset(&own_address, 0, sizeof own_address);
        // SNMPv1 is configured whatever the caller asks for in versions.
        int rc = snmp_configure(SNMP_ROLE_MANAGER, versions | SNMP_CONFIG_V1, &own_address);
        if (rc != 0) {
            printf("snmp_configure failed - rc=%d\n", rc);
            return rc;
        }
        // Set only after success: a failed configuration is tried afresh by the next snmp_init,
        // while a failure to open sockets below does not repeat it.
        configured = true;
    }
    // Sockets closed by snmp_terminate are opened again.
    int rc = init_connections(open_request_socket, open_trap_socket);
    if (rc != 0) {
        printf("init_connections failed - rc=%d\n", rc);
        return rc;
    }
    initialised = true;
    return 0;
}

// Only the value 1 asks for a socket, and one already open is kept, so repeated calls are
// harmless. When the trap socket fails, a request socket opened just before stays open.
int init_connections(int open_request_socket, int open_trap_socket) {
    SnmpEngineLock lock;
    if (!startSockets()) return SNMP_RC_NOK;
    // Zero-filled and two bytes longer than the size passed to gethostname, so a truncated name
    // still ends in a zero.
    char name[80] = {};
    if (gethostname(name, 78) != 0) {
        snmp_socket_perror("gethostname():");
        return SNMP_RC_NOK;
    }
    uint32_t address = lookup_hostaddr(name);
    own_address = snmp_udp_address(reinterpret_cast<const uint8_t*>(&address), 0);
    const uint8_t any[4] = {0, 0, 0, 0};
    if (open_request_socket == 1 && snmp_request_socket < 0) {
        snmp_net_addr local = snmp_udp_address(any, 0);
        int fd = snmp_udp_open(&local);
        if (fd < 0) return 1;
        snmp_request_socket = fd;
        if (tracing & kTraceDump) {
            // The request socket asked for port 0, which leaves the choice to the system;
            // getsockname tells which port it got.
            struct sockaddr_in in = {};
            socklen_t length = sizeof in;
            getsockname(fd, reinterpret_cast<struct sockaddr*>(&in), &length);
            traceLine(__LINE__);
            printf("Bound fd %d to %s port %u\n", fd, inet_ntoa(in.sin_addr), static_cast<unsigned>(ntohs(in.sin_port)));
        }
    }
    if (open_trap_socket == 1 && snmp_trap_socket < 0) {
        // With snmp_port at 161 traps are received on 162; any other value is used itself, so 1161
        // gives 1161.
        snmp_net_addr local = snmp_udp_address(any, snmp_port != 161 ? snmp_port : 162);
        int fd = snmp_udp_open(&local);
        if (fd < 0) {
            printf("So cannot receive traps\n");
            return SNMP_RC_NOK;
        }
        snmp_trap_socket = fd;
        if (tracing & kTraceDump) {
            traceLine(__LINE__);
            printf("Bound trap_fd %d to %s port %u\n", fd, "0.0.0.0", static_cast<unsigned>(local.u.ip.port));
        }
    }
    return 0;
}

// Closes the sockets before stopping the library they belong to. The -1 values let
// init_connections open them anew and make a second call do nothing.
int snmp_terminate(void) {
    SnmpEngineLock lock;
    if (snmp_request_socket >= 0) snmp_close_socket(snmp_request_socket);
    if (snmp_trap_socket >= 0) snmp_close_socket(snmp_trap_socket);
    snmp_request_socket = -1;
    snmp_trap_socket = -1;
    if (socketsStarted) snmp_sockets_stop();
    socketsStarted = false;
    return 0;
}
