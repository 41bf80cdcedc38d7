// SNMPv3 messages as a peer sends them, for the tests of user-based security
// and of what the engine answers: users added to the user table, and
// version-3 messages built from an outline, signed with the user's key.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "snmp_dp/security/snmp_usm_user.h"
#include "tests/snmp/SnmpMessageTestSupport.h"
#include "tests/snmp/SnmpMibTestSupport.h"

// A user of the engine (protocol: the OID text of an authentication
// protocol, or NULL for none), for engine (empty: any engine).
inline void addUsmUser(const char* name, const char* protocol, const std::string& engine,
                       const char* password = "user-password") {
    snmp_usm_user_values u = {};
    u.engineID = {static_cast<uint32_t>(engine.size()),
                  engine.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(engine.data()))};
    u.userName = as(name);
    u.authProtocol = protocol;
    u.authPassword = reinterpret_cast<const uint8_t*>(password);
    u.authPasswordLength = protocol != nullptr ? static_cast<uint32_t>(strlen(password)) : 0;
    u.storageType = SNMP_STORAGE_VOLATILE;
    u.status = SNMP_ROW_ACTIVE;
    ASSERT_EQ(snmp_usm_add_user_entry(&u), 0) << name;
}

// A version-3 message from a peer: its user and level, the authoritative
// engine with its boots and time, the PDU type and request-id with one
// varbind (sysDescr.0 unless oid says otherwise, with value as an OCTET
// STRING when there is one), the context and the flags.
struct V3Outline {
    const char* user = "sha";
    int32_t level = SNMP_SEC_LEVEL_AUTH;
    std::string engine = testEngineID();
    int32_t boots = 5;
    int32_t time = 1000;
    uint8_t type = SNMP_PDU_GETNEXT;
    std::string contextEngine = testEngineID();
    std::string context;
    int32_t msgID = 1;
    bool reportable = true;
    int32_t requestId = 0;
    std::string oid = "1.3.6.1.2.1.1.1.0";
    std::string value;
};

// The message of an outline, signed by its user's key when authenticated.
inline Bytes signedV3Message(const V3Outline& s, int* rc = nullptr) {
    MessageRecord r;
    snmp_message& m = r.m;
    m.version = SNMP_VERSION_3;
    m.msgID = s.msgID;
    m.msgMaxSize = 1500;
    m.msgFlags = (s.reportable ? SNMP_MSG_FLAG_REPORTABLE : 0) | (s.level > SNMP_SEC_LEVEL_NOAUTH ? SNMP_MSG_FLAG_AUTH : 0);
    m.securityModel = SNMP_SEC_MODEL_USM;
    m.securityLevel = s.level;
    m.engineID = reinterpret_cast<uint8_t*>(const_cast<char*>(s.engine.data()));
    m.engineID_len = static_cast<uint32_t>(s.engine.size());
    m.engineBoots = s.boots;
    m.engineTime = s.time;
    m.userName = reinterpret_cast<uint8_t*>(const_cast<char*>(s.user));
    m.userName_len = static_cast<uint32_t>(strlen(s.user));
    m.contextEngineID = reinterpret_cast<uint8_t*>(const_cast<char*>(s.contextEngine.data()));
    m.contextEngineID_len = static_cast<uint32_t>(s.contextEngine.size());
    m.contextName = reinterpret_cast<uint8_t*>(const_cast<char*>(s.context.data()));
    m.contextName_len = static_cast<uint32_t>(s.context.size());
    m.pdu_type = s.type;
    m.pdu->request_id = s.requestId;
    m.pdu->varbind_count = 1;
    snmp_set_get_varBind_string(m.pdu, s.oid.c_str(), 0);
    if (!s.value.empty()) {
        snmp_free_container(m.pdu->varbinds[0].value);
        m.pdu->varbinds[0].value = snmp_create_value_container(s.value.data(), static_cast<uint32_t>(s.value.size()),
                                                               ASN_OCTET_STRING, 0);
    }
    return encode(&m, rc);
}

