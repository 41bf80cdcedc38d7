#include "snmp_dp/engine/snmp_config.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <string>

#include "platform/baseservices/zvw.h"
#include "process/OwnFile.h"
#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_engine_init.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_row.h"
#include "snmp_dp/engine/snmp_platform.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_sys.h"
#include "snmp_dp/engine/snmp_transport.h"
#include "snmp_dp/security/snmp_community.h"
#include "snmp_dp/security/snmp_community_store.h"
#include "snmp_dp/security/snmp_notify.h"
#include "snmp_dp/security/snmp_target.h"
#include "snmp_dp/security/snmp_usm_user.h"
#include "snmp_dp/security/snmp_vacm.h"

namespace {

const int kConfigPrint = 0xC0;
const int kTraceAlways = 0x80;

const char kDefaultPassword[] = "veltrapInitial";
const char kReadCommunity[] = "public";
const char kDemoCommunity[] = "veltrapDemo";
const char kBootsFile[] = "engine.boots";
// The read view of who only reads: the default and demo communities and the
// default user once authenticated.
const char kReadOnlyView[] = "readOnly";
const char kMd5[] = "1.3.6.1.6.3.10.1.1.2";
const char kSha[] = "1.3.6.1.6.3.10.1.1.3";

int engineID_done GUARDED_BY(snmp_engine_mutex()) = 0;
int demo_community_done GUARDED_BY(snmp_engine_mutex()) = 0;
int default_community_done GUARDED_BY(snmp_engine_mutex()) = 0;
int vacm_initial_views_done GUARDED_BY(snmp_engine_mutex()) = 0;
int default_notify_done GUARDED_BY(snmp_engine_mutex()) = 0;
uint8_t engineID[SNMP_MAX_ENGINE_ID] GUARDED_BY(snmp_engine_mutex());
uint8_t engineID_len GUARDED_BY(snmp_engine_mutex()) = 0;
snmp_net_addr agent_address GUARDED_BY(snmp_engine_mutex());

const char* source() { return snmp_strip_path(__FILE__); }

// "rc=... from f()" for a step that failed (or for every step under 0x80).
int traced(int line, int rc, const char* function) {
    if ((rc != 0 && tracing != 0) || (tracing & kTraceAlways))
        printf("%s(%d): rc=%d (%s) from %s()\n", source(), line, rc, snmp_get_ptr_to_snmp_rc_text(rc), function);
    return rc;
}
#define TRACED(call, name) traced(__LINE__, (call), name)

snmp_adminString text(const char* s) {
    return {s != nullptr ? static_cast<uint32_t>(strlen(s)) : 0,
            reinterpret_cast<uint8_t*>(const_cast<char*>(s != nullptr && *s != '\0' ? s : nullptr))};
}
snmp_adminString localEngine() REQUIRES(snmp_engine_mutex()) { return {engineID_len, engineID}; }

bool okOrDuplicate(int rc) { return rc == 0 || rc == SNMP_RC_DUPLICATE; }

// The IPv4 address of host_p (0.0.0.0 when it does not resolve).
void hostAddress(uint8_t address[4]) {
    memset(address, 0, 4);
    snmp_lookup_host(host_p != nullptr ? host_p : "localhost", address);
}

int groupEntry(int32_t model, const char* securityName, const char* group, uint32_t storage) {
    snmp_vacm_group_values g = {model, text(securityName), text(group), storage, SNMP_ROW_ACTIVE};
    return TRACED(snmp_vacm_add_group_entry(&g), "snmp_vacm_add_group_entry");
}

// The whole tree but the SNMP security and configuration MIBs: they name
// the communities and users that write (vacmSecurityToGroupTable is indexed
// by the community), so whoever only reads must not see them.
int readOnlyView() {
    static const char* const kExcluded[] = {
        "1.3.6.1.6.3.12",      // snmpTargetMIB: target addresses and their security names
        "1.3.6.1.6.3.13",      // snmpNotificationMIB: notification tags and filter profiles
        "1.3.6.1.6.3.15.1.2",  // usmUser: the users and their key changes
        "1.3.6.1.6.3.16",      // SNMP-VIEW-BASED-ACM-MIB: groups, access rows and views
        "1.3.6.1.6.3.18",      // SNMP-COMMUNITY-MIB: the communities
    };
    int rc = snmp_vacm_add_viewFamilyMember(kReadOnlyView, "1.3.6.1", nullptr, SNMP_VACM_INCLUDED,
                                            SNMP_STORAGE_READONLY);
    for (const char* subtree : kExcluded) {
        if (!okOrDuplicate(rc)) break;
        rc = snmp_vacm_add_viewFamilyMember(kReadOnlyView, subtree, nullptr, SNMP_VACM_EXCLUDED, SNMP_STORAGE_READONLY);
    }
    return TRACED(okOrDuplicate(rc) ? 0 : rc, "snmp_vacm_add_viewFamilyMember");
}

// The semi-secure views of RFC 3415, and for the agent its read-only view.
int initialViews(int role) REQUIRES(snmp_engine_mutex()) {
    if (vacm_initial_views_done) return 0;
    int rc = TRACED(snmp_vacm_create_initial_mibViews(2), "snmp_vacm_create_initial_mibViews");
    if (okOrDuplicate(rc) && role == SNMP_ROLE_AGENT) rc = readOnlyView();
    if (!okOrDuplicate(rc)) return rc;
    vacm_initial_views_done = 1;
    return 0;
}

void addCapabilities(const char* oid, const char* description) {
    TRACED(snmp_add_agent_capabilities(oid, description), "snmp_add_agent_capabilities");
}

// The demo community rows, and for the agent their group, access and origin.
int do_set_communityTable(int role, int32_t model) REQUIRES(snmp_engine_mutex()) {
    bool first = !demo_community_done;
    if (first) {
        snmp_adminString engine = localEngine();
        snmp_community_values demo = {text("demoIndex"), text(kDemoCommunity), text("demoSecName"), engine,
                                      text(""), text("demoTag"), SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
        TRACED(snmp_community_add_comm_entry(&demo), "snmp_community_add_comm_entry");
        demo.index = text("demoNotifyIndex");
        // An untagged row takes its community from anywhere: an agent's
        // demo rows both carry the loopback filter's tag.
        demo.transportTag = text(role == SNMP_ROLE_AGENT ? "demoTag" : "");
        TRACED(snmp_community_add_comm_entry(&demo), "snmp_community_add_comm_entry");
    }
    int rc = 0;
    if (role == SNMP_ROLE_AGENT) {
        // The demo community is a default anyone may know: it reads only.
        rc = groupEntry(model, "demoSecName", "demoGroup", SNMP_STORAGE_VOLATILE);
        if (okOrDuplicate(rc))
            rc = snmp_config_add_vacm_access(model, SNMP_SEC_LEVEL_NOAUTH, "demoGroup", "", kReadOnlyView, "",
                                             "internet", SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE);
        // The tagged demo community is taken from the loopback network only.
        if (okOrDuplicate(rc) && first) {
            const uint8_t loopback[4] = {127, 0, 0, 0}, mask[4] = {255, 0, 0, 0};
            add_origin_address(0, loopback, mask, 0, 0, "demoAddresses", "demoTag");
        }
    }
    demo_community_done = 1;
    return rc;
}

// The defaults of SNMPv1 (model 1, "trap") and SNMPv2c (model 2, "trapv2c").
int configureCommunityVersion(int role, int32_t model, const char* notifyVersion) REQUIRES(snmp_engine_mutex()) {
    do_set_engineID(role);
    int last = 0;
    bool ran = false;
    int rc = do_set_communityTable(role, model);
    if (role != SNMP_ROLE_AGENT) {
        last = rc;
        ran = true;
    }
    rc = initialViews(role);
    if (!vacm_initial_views_done || rc != 0) {
        last = rc;
        ran = true;
    }
    if (!default_community_done) {
        const char* name = community_p != nullptr ? community_p : kReadCommunity;
        snmp_manager_pair anyone = {0, 0};
        snmp_community_data c = {SNMP_DOMAIN_UDP, reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                                 static_cast<uint32_t>(strlen(name)), 0, 1, &anyone};
        rc = TRACED(snmp_add_community(&c), "snmp_add_community");
        uint8_t mask = role == SNMP_ROLE_AGENT ? 0x2B : role == SNMP_ROLE_MANAGER ? 0xD4 : 0x10;
        snmp_acl_data acl = {mask, SNMP_ACL_COMMUNITY, c.name, c.name_len, SNMP_DOMAIN_UDP};
        rc = TRACED(snmp_add_acl_entry(&acl), "snmp_add_acl_entry");
        if (rc == 0) default_community_done = 1;
        if (role == SNMP_ROLE_AGENT)
            addCapabilities(SNMP_ENGINE_ENTERPRISE_OID ".1.1", "Capabilities norvaleSampleSNMPv1/v2 Agent");
        last = rc;
        ran = true;
    }
    if (role != SNMP_ROLE_AGENT) return ran ? last : 0;

    const char* name = community_p != nullptr ? community_p : kReadCommunity;
    rc = groupEntry(model, name, name, SNMP_STORAGE_READONLY);
    if (!okOrDuplicate(rc)) return rc;
    // Only a community the operator chose may write (and read the security
    // tables); the default one reads the rest.
    bool writes = community_configured && community_p != nullptr;
    rc = snmp_config_add_vacm_access(model, SNMP_SEC_LEVEL_NOAUTH, name, "", writes ? "internet" : kReadOnlyView,
                                     writes ? "internet" : "", "internet", SNMP_STORAGE_READONLY, SNMP_ROW_ACTIVE);
    if (okOrDuplicate(rc)) {
        uint8_t ip[4];
        hostAddress(ip);
        add_notification_destination(0, ip, 162, notifyVersion, kReadCommunity);
    }
    return rc;
}

// One usmUserTable row (and in the agent role its twin for any engine).
int addUser(int role, const char* name, const char* password) REQUIRES(snmp_engine_mutex()) {
    if (tracing & SNMP_TRACE_HOOKS)
        printf("%s(%d): Initializing SNMPv3 with userid=%s, password=%s\n", source(), __LINE__, name, "****");
    const char* auth = nullptr;
    if (snmp_secLevel > SNMP_SEC_LEVEL_NOAUTH)
        auth = sec_proto_p != nullptr && strcmp(sec_proto_p, "HMACMD5") == 0 ? kMd5 : kSha;
    // No privacy is offered, so the users say so (usmNoPrivProtocol); authPriv
    // requests get the unsupported-security-level report.
    snmp_usm_user_values u = {};
    u.engineID = role == SNMP_ROLE_AGENT ? localEngine() : text("");
    u.userName = text(name);
    u.authPasswordLength = auth != nullptr ? static_cast<uint32_t>(strlen(password)) : 0;
    u.authPassword = reinterpret_cast<const uint8_t*>(password);
    u.authProtocol = auth;
    u.privProtocol = nullptr;
    u.storageType = SNMP_STORAGE_VOLATILE;
    u.status = SNMP_ROW_ACTIVE;
    int rc = TRACED(snmp_usm_add_user_entry(&u), "snmp_usm_add_user_entry");
    if (!okOrDuplicate(rc) || role != SNMP_ROLE_AGENT) return okOrDuplicate(rc) ? 0 : rc;
    u.engineID = text("");
    rc = TRACED(snmp_usm_add_user_entry(&u), "snmp_usm_add_user_entry");
    return okOrDuplicate(rc) ? 0 : rc;
}

// The user's group and its three access rows: the default user's group
// "initial" reads only, and not the security tables; a user the operator
// configured has a group of its own name that reads everything and writes
// once authenticated.
int grantUser(const char* securityName, const char* group, bool writes) {
    int rc = groupEntry(SNMP_SEC_MODEL_USM, securityName, group, SNMP_STORAGE_READONLY);
    if (!okOrDuplicate(rc)) return rc;
    const char* read = writes ? "internet" : kReadOnlyView;
    const char* write = writes ? "internet" : "";
    struct Level {
        int32_t level;
        const char* read;
        const char* write;
        const char* notify;
    } levels[] = {{SNMP_SEC_LEVEL_NOAUTH, "restricted", "", "restricted"},
                  {SNMP_SEC_LEVEL_AUTH, read, write, "internet"},
                  {SNMP_SEC_LEVEL_PRIV, read, write, "internet"}};
    for (const Level& l : levels) {
        rc = snmp_config_add_vacm_access(SNMP_SEC_MODEL_USM, l.level, group, "", l.read, l.write, l.notify,
                                         SNMP_STORAGE_READONLY, SNMP_ROW_ACTIVE);
        if (!okOrDuplicate(rc)) return rc;
    }
    return 0;
}

// Puts text in place of path's content whole: written to a new file beside
// it, flushed to the disk, then renamed over it, so that a crash leaves the
// old content or the new, never a part. The new file's name is random and
// it is made afresh (O_EXCL) with mode 0600: in a shared directory another
// user can neither plant a link at a known name for the write to follow,
// nor take that name first and so keep every boot count from being saved.
// False when any step fails (the old content then stays).
bool replaceFile(const std::string& path, const std::string& text) {
    std::string temporary;
    int fd = OwnFile::createNew(path + ".", 0600, &temporary);
    if (fd < 0) return false;
    if (snmp_write_to_disk(fd, text) && snmp_rename_over(temporary.c_str(), path.c_str())) return true;
    remove(temporary.c_str());
    return false;
}

}  // namespace

const char* snmp_default_password(void) {
    const char* configured = getenv("SNMP_DEFAULT_PASSWORD");
    return configured != nullptr && *configured != '\0' ? configured : kDefaultPassword;
}

int snmp_default_password_configured(void) { return snmp_default_password() != kDefaultPassword; }

long snmp_config_next_boots(const char* path) {
    long boots = 0;
    // The working directory may be a shared one: a link another user put
    // there is not followed, and a FIFO is not waited on.
    int fd = OwnFile::open(path, O_RDONLY, 0);
    FILE* in = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (in != nullptr) {
        int fields = fscanf(in, "%ld", &boots);
        fclose(in);
        if (tracing & kTraceAlways)
            printf("%s(%d): Fields read is %d, read boots value %ld\n", source(), __LINE__, fields, boots);
        if (fields != 1 || boots < 0) boots = 0;
    } else {
        if (fd >= 0) close(fd);
        printf("%s(%d) Error on fopen\n", source(), __LINE__);
    }
    if (boots > INT_MAX) boots = INT_MAX;
    if (boots != INT_MAX) boots++;
    char text[32];
    snprintf(text, sizeof text, "%ld\n", boots);
    if (!replaceFile(path, text)) printf("%s(%d) Error on fopen\n", source(), __LINE__);
    return boots;
}

int do_set_engineID(int role) {
    SnmpEngineLock lock;
    if (engineID_done) return 0;
    snmp_local_data record;
    memset(&record, 0, sizeof record);
    record.roles = SNMP_ROLE_AUTHORITATIVE | SNMP_ROLE_NON_AUTHORITATIVE;
    record.discovery = 1;
    record.mms = 1472;
    uint32_t enterprise = SNMP_ENGINE_ENTERPRISE & 0x7FFFFFFF;
    for (int i = 0; i < 4; i++) record.engineID[i] = static_cast<uint8_t>(enterprise >> (24 - 8 * i));
    hostAddress(&record.engineID[8]);
    record.engineID_len = 12;
    record.boots = static_cast<int32_t>(snmp_config_next_boots(snmp_boots_file_path(kBootsFile).c_str()));
    if (role == SNMP_ROLE_MANAGER) {
        memcpy(&record.engineID[12], "MGRSIDE ", 8);
        record.engineID_len = 20;
    }
    TRACED(snmp_local_set_engine_data(&record), "snmp_local_set_engine_data");
    memcpy(engineID, record.engineID, record.engineID_len);
    engineID_len = record.engineID_len;
    engineID_done = 1;
    return 0;
}

int snmp_config_add_vacm_access(int32_t model, int32_t level, const char* group, const char* context,
                                const char* readView, const char* writeView, const char* notifyView,
                                uint32_t storage, uint32_t status) {
    snmp_vacm_access_values a = {text(group),    text(context),   model,              level, SNMP_VACM_MATCH_EXACT,
                                 text(readView), text(writeView), text(notifyView), storage, status};
    int rc = TRACED(snmp_vacm_add_access_entry(&a), "snmp_vacm_add_access_entry");
    return rc == SNMP_RC_DUPLICATE ? 0 : rc;
}

int add_origin_address(int expected, const uint8_t address[4], const uint8_t mask[4], uint16_t port,
                       uint16_t portMask, const char* name, const char* tag) {
    snmp_net_addr a = snmp_udp_address(address, port);
    snmp_net_addr m = snmp_udp_address(mask, portMask);
    snmp_target_addr_values v = {text(name), &a,           0, 0, text(tag), text(""), SNMP_STORAGE_VOLATILE,
                                 SNMP_ROW_ACTIVE, &m, 1472};
    int rc = snmp_target_add_addr_entry(&v);
    if (rc != expected)
        printf("rc=%d (%s) (expect %d (%s)) on snmp_target_add_addr_entry\n", rc, snmp_get_ptr_to_snmp_rc_text(rc),
               expected, snmp_get_ptr_to_snmp_rc_text(expected));
    return rc;
}

int add_notification_destination(int expected, const uint8_t address[4], uint16_t port, const char* version,
                                 const char* securityName) {
    SnmpEngineLock lock;
    if (!do_traps) return 0;
    if (!default_notify_done) {
        snmp_notify_values n = {text("defaultTrap"), text("defaultTrap"), SNMP_NOTIFY_TRAP, SNMP_STORAGE_READONLY,
                                SNMP_ROW_ACTIVE};
        int rc = snmp_notify_add_notify_entry(&n);
        if (!okOrDuplicate(rc)) {
            printf("Unexpected error adding notifyEntry\n");
            return rc;
        }
        default_notify_done = 1;
    }
    const char* tags = nullptr;
    uint32_t mp = 0, model = 0, level = SNMP_SEC_LEVEL_NOAUTH;
    if (strcmp(version, "trap") == 0) {
        tags = "defaultTrap";
        mp = SNMP_VERSION_1;
        model = SNMP_SEC_MODEL_V1;
    } else if (strcmp(version, "trapv2c") == 0) {
        tags = "defaultTrap defaultInform";
        mp = SNMP_VERSION_2C;
        model = SNMP_SEC_MODEL_V2C;
    } else if (strcmp(version, "trapv3") == 0) {
        tags = "defaultTrap defaultInform";
        mp = SNMP_VERSION_3;
        model = SNMP_SEC_MODEL_USM;
        level = SNMP_SEC_LEVEL_AUTH;
    } else {
        printf("Unknown notification version %s\n", version);
        return SNMP_RC_NOK;
    }
    snmp_net_addr a = snmp_udp_address(address, port);
    snmp_target_addr_values t = {text(version), &a, 200, 1, text(tags), text(version), SNMP_STORAGE_READONLY,
                                 SNMP_ROW_ACTIVE, nullptr, 0};
    int rc = snmp_target_add_addr_entry(&t);
    if (rc != expected)
        printf("rc=%d (%s) (expect %d (%s)) on snmp_target_add_addr_entry\n", rc, snmp_get_ptr_to_snmp_rc_text(rc),
               expected, snmp_get_ptr_to_snmp_rc_text(expected));
    snmp_target_params_values p = {text(version), mp, model, text(securityName), level, SNMP_STORAGE_READONLY,
                                   SNMP_ROW_ACTIVE};
    int prc = snmp_target_add_params_entry(&p);
    if (prc != expected)
        printf("rc=%d (%s) (expect %d (%s)) on snmp_target_add_params_entry\n", prc,
               snmp_get_ptr_to_snmp_rc_text(prc), expected, snmp_get_ptr_to_snmp_rc_text(expected));
    return rc != 0 ? rc : prc;
}

int configure_v1_default(int role, const snmp_net_addr*) {
    SnmpEngineLock lock;
    return configureCommunityVersion(role, SNMP_SEC_MODEL_V1, "trap");
}

int configure_v2c_default(int role, const snmp_net_addr*) {
    SnmpEngineLock lock;
    return configureCommunityVersion(role, SNMP_SEC_MODEL_V2C, "trapv2c");
}

int configure_v3_default(int role, const snmp_net_addr*) {
    SnmpEngineLock lock;
    bool agent = role == SNMP_ROLE_AGENT;
    if (agent) initialViews(role);
    do_set_engineID(role);
    if (agent) snmp_secLevel = SNMP_SEC_LEVEL_PRIV;
    bool defaultUser = user_p == nullptr || (agent && strcmp(user_p, "initial") != 0);
    int rc = 0;
    if (defaultUser) {
        const char* password = snmp_default_password();
        if (!snmp_default_password_configured())
            printf("WARNING: SNMP_DEFAULT_PASSWORD is not set: the SNMPv3 user \"initial\" has the built-in "
                   "password, which anyone who has read this code knows\n");
        if (strlen(password) < 8) {
            printf("SNMP_DEFAULT_PASSWORD is refused: a password must be at least 8 characters long\n");
            return SNMP_RC_INCORRECT_LENGTH;
        }
        rc = addUser(role, "initial", password);
        if (rc != 0) return rc;
        if (agent && (rc = grantUser("initial", "initial", false)) != 0) return rc;
    }
    if (user_p != nullptr) {
        rc = addUser(role, user_p, pass_p != nullptr ? pass_p : "");
        if (rc != 0) return rc;
        if (agent && (rc = grantUser(user_p, user_p, true)) != 0) return rc;
    }
    if (!agent) return 0;
    addCapabilities(SNMP_ENGINE_ENTERPRISE_OID ".1.2", "Capabilities norvaleSampleSNMPv1/v2/v3 Agent");
    uint8_t ip[4];
    hostAddress(ip);
    add_notification_destination(0, ip, 162, "trapv3", "initial");
    return 0;
}

int snmp_configure(int role, int versions, const snmp_net_addr* agentAddress, int) {
    SnmpEngineLock lock;
    TRACED(snmp_init_veltrap(), "snmp_init_veltrap");
    if (agentAddress != nullptr) agent_address = *agentAddress;
    if (role < SNMP_ROLE_AGENT || role > SNMP_ROLE_TRAP_RECEIVER) {
        printf("%s(%d) Unknown snmp role for initialization\n", source(), __LINE__);
        return SNMP_RC_NOK;
    }
    if (role == SNMP_ROLE_AGENT && agentAddress != nullptr)
        TRACED(snmp_local_set_agent_address(&agent_address), "snmp_local_set_agent_address");
    int rc = 0;
    if ((versions & SNMP_CONFIG_V1) && configure_v1_default(role, &agent_address) != 0) return SNMP_RC_NOK;
    if ((versions & SNMP_CONFIG_V2C) && configure_v2c_default(role, &agent_address) != 0) return SNMP_RC_NOK;
    if (versions & SNMP_CONFIG_V3) {
        rc = configure_v3_default(role, &agent_address);
        if (rc != 0 && role != SNMP_ROLE_AGENT) return SNMP_RC_NOK;
    }
    if (tracing & kConfigPrint) {
        snmp_print_access_policies(nullptr);
        snmp_usm_print_config();
        snmp_vacm_print_config();
        snmp_target_print_config();
        snmp_notify_print_config();
        snmp_community_print_config();
    }
    return rc;
}
