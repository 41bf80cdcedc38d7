// Fuzz target for whole SNMP messages: the input is a datagram, decoded by
// the message codec with user-based security on (SNMPv1, SNMPv2c, SNMPv3 with
// its security parameters, digests of MD5 and SHA-1 users, discovery and time
// checks in both roles), encoded back from what was decoded, and, unless it is
// a SetRequest (whose rows would pile up over millions of inputs), handled by
// the message handler as a peer's datagram with the MIB behind it. Beyond
// crashes and sanitizer reports it checks that a decoded message never holds
// more varbinds than its record, and that the datagram is left as it came.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

#include <vector>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_codec.h"
#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_message_handler.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/security/snmp_usm_msg.h"
#include "snmp_dp/security/snmp_usm_user.h"
#include "snmp_dp/security/snmp_vacm.h"

namespace {

const uint32_t kSlots = 64;

void check(bool ok) {
    if (!ok) abort();
}

// A fixed clock, so that an input behaves the same on every run.
void fixedNow(struct timespec* now) {
    now->tv_sec = 1700000000;
    now->tv_nsec = 0;
}
void noSleep(long) {}
const UTL1_TimeSeam kClock = {fixedNow, noSleep};

snmp_adminString text(const char* s) {
    return {static_cast<uint32_t>(strlen(s)), reinterpret_cast<uint8_t*>(const_cast<char*>(s))};
}

void addUser(const char* name, const char* protocol, bool anyEngine) {
    SnmpEngineLock lock;  // the engine ID is read into the row
    snmp_usm_user_values u = {};
    u.engineID = anyEngine ? snmp_adminString{0, nullptr} : snmp_adminString{engine_ID_len, engine_ID};
    u.userName = text(name);
    u.authPassword = reinterpret_cast<const uint8_t*>("fuzz-password-1");
    u.authPasswordLength = 15;
    u.authProtocol = protocol;
    u.storageType = 2;
    u.status = 1;
    snmp_usm_add_user_entry(&u);
}

struct Engine {
    snmp_message message = {};
    char community[256] = {};
    snmp_net_addr origin = {};
    Engine() {
        UTL1_SetTimeSeam(&kClock);
        check(freopen("/dev/null", "w", stdout) != nullptr);
        host_p = "127.0.0.1";
        community_p = "public";
        // The engine keeps its boot count in the working directory: a
        // temporary one while it starts.
        char here[4096];
        char tmpl[] = "/tmp/snmpfuzz.XXXXXX";
        check(getcwd(here, sizeof here) != nullptr && mkdtemp(tmpl) != nullptr && chdir(tmpl) == 0);
        check(snmp_configure(SNMP_ROLE_AGENT, SNMP_CONFIG_V1 | SNMP_CONFIG_V2C, nullptr) == 0);
        check(chdir(here) == 0);
        std::filesystem::remove_all(tmpl);
        engine_roles = 3;  // both roles: the non-authoritative checks run too
        addUser("initial", "1.3.6.1.6.3.10.1.1.3", false);
        addUser("md5user", "1.3.6.1.6.3.10.1.1.2", true);
        addUser("plain", nullptr, false);
        snmp_vacm_group_values g = {3, text("initial"), text("public"), 2, 1};
        snmp_vacm_add_group_entry(&g);
        message.community = community;
        message.community_capacity = sizeof community;
        message.pdu = snmp_create_snmp_request(SNMP_VERSION_1, kSlots);
        message.pdu_capacity = kSlots;
        message.trap = snmp_create_trap_pdu(kSlots);
        message.trap_capacity = kSlots;
        origin.domain = SNMP_DOMAIN_UDP;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        memcpy(origin.u.ip.address, loopback, 4);
        origin.u.ip.port = 40000;
        message.origin = &origin;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Engine engine;
    if (size == 0 || size > 4096) return 0;
    std::vector<uint8_t> datagram(data, data + size);
    snmp_msg_buffer in = {datagram.data(), static_cast<uint32_t>(size), datagram.data(), static_cast<uint32_t>(size), 0};
    snmp_message& m = engine.message;
    int rc = snmp_decode_message(&m, &in);
    check(memcmp(datagram.data(), data, size) == 0);
    check(m.pdu->varbind_count <= kSlots && m.trap->varbind_count <= kSlots);
    if (rc == 0 && m.version == SNMP_VERSION_3) snmp_auth_msg_v3(&engine.origin, &m);
    if (rc == 0) {
        uint8_t buffer[SNMP_MSG_BUFFER_SIZE];
        snmp_msg_buffer out = {buffer, sizeof buffer, nullptr, 0, 0};
        int32_t level = m.securityLevel;
        uint8_t flags = m.msgFlags;
        uint32_t count = m.pdu->varbind_count;
        if (snmp_encode_message(&out, &m) == 0) check(out.start >= buffer && out.start + out.length <= buffer + sizeof buffer);
        m.securityLevel = level;
        m.msgFlags = flags;
        m.pdu->varbind_count = count;
    }
    if (m.pdu_type != SNMP_PDU_SET) snmp_process_message(&engine.origin, data, static_cast<uint32_t>(size));
    return 0;
}
