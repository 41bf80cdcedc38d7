// The manager's start-up and its end (the sessions and the exchange are in
// snmp_manager.h). At the top of the engine: it configures every module
// (snmp_configure).
#pragma once

// Once per process: configures the engine for the manager role and the
// versions (SNMP_CONFIG_* bits; SNMPv1 always, so that the community store
// takes community_p), then opens the request socket (and a trap socket when
// asked). Later calls only reopen sockets that snmp_terminate closed. 0, or
// the failing step's code.
int snmp_init(int open_request_socket, int open_trap_socket, int versions = 1);
int init_connections(int open_request_socket, int open_trap_socket);
// Closes the engine's sockets and ends the socket library (Winsock) that
// snmp_init started; 0.
int snmp_terminate(void);
