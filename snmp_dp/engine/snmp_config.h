// The engine's configuration: snmp_configure, which starts every module and
// adds the default rows of one role and a set of versions, and the option
// parser and usage text of command-line front ends (the packet dump is
// snmp_dump.h). Its variables and hooks are in snmp_settings.h (included
// here), below the modules that read them.
//
// Secrets never reach a trace: passwords, keys and communities print as ****.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_settings.h"

// Roles of snmp_configure.
#define SNMP_ROLE_AGENT 1
#define SNMP_ROLE_MANAGER 2
#define SNMP_ROLE_TRAP_RECEIVER 3
// Version mask bits of snmp_configure.
#define SNMP_CONFIG_V1 1
#define SNMP_CONFIG_V2C 2
#define SNMP_CONFIG_V3 8

// The default user's password: SNMP_DEFAULT_PASSWORD from the environment,
// else the built-in default (which every installation should replace).
const char* snmp_default_password(void);
// Nonzero when SNMP_DEFAULT_PASSWORD gives the default user's password.
int snmp_default_password_configured(void);
// Default trace level of a role (the option -d without a level).
int tracing_default(int role);

// Starts every module and adds the defaults of role (SNMP_ROLE_*) for each
// version bit (SNMP_CONFIG_*): the local engine identity and boot count, the
// community rows, the VACM views, groups and access rows, the users, the
// notification destinations and the version-1 community store. 0; SNMP_RC_NOK
// an unknown role or a failing default (agent role v3: the default's own code).
int snmp_configure(int role, int versions, const snmp_net_addr* agentAddress, int unused = 0);
int configure_v1_default(int role, const snmp_net_addr* address);
int configure_v2c_default(int role, const snmp_net_addr* address);
int configure_v3_default(int role, const snmp_net_addr* address);
// The engine ID and the boot count, once per process.
int do_set_engineID(int role);
// One vacmAccessTable row with exact context match; a duplicate counts as 0.
int snmp_config_add_vacm_access(int32_t model, int32_t level, const char* group, const char* context,
                                const char* readView, const char* writeView, const char* notifyView,
                                uint32_t storage, uint32_t status);
// An snmpTargetAddrTable row that a tagged community accepts origins from;
// prints the code when it is not the expected one. The add's code.
int add_origin_address(int expected, const uint8_t address[4], const uint8_t mask[4], uint16_t port,
                       uint16_t portMask, const char* name, const char* tag);
// The default notification destination of a version ("trap", "trapv2c",
// "trapv3"): snmpNotifyTable's "defaultTrap" once, then a target address and
// parameters row named after the version. Nothing while do_traps is 0.
int add_notification_destination(int expected, const uint8_t address[4], uint16_t port, const char* version,
                                 const char* securityName);
// Reads the boot count in path, adds one (2147483647 stays) and writes it
// back through a temporary file renamed into place, so that a crash leaves
// the old count or the new one, never an empty file. path may be in a shared
// directory: another user's link there is not followed, a FIFO not waited on
// (the count then starts again at 1), and the file is written 0600. The new
// count.
long snmp_config_next_boots(const char* path);

// Command-line options of a front end for role (see snmp_config_usage_options):
// the index of the first argument that is no option, 0 when there is none,
// SNMP_RC_NOK on an error or a help request. Unset variables get their
// defaults.
int snmp_config_parse_options(int role, int argc, char** argv);
void snmp_config_usage_options(int role);
