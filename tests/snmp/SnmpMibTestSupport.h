// The engine's MIB side as the MIB tests drive it: every module started as
// the engine starts them, requests built and answered through the MIB object
// handler, and their answers read back as text.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_message_handler.h"
#include "snmp_dp/engine/snmp_moh.h"
#include "snmp_dp/engine/snmp_mpd.h"
#include "snmp_dp/engine/snmp_snmp.h"
#include "snmp_dp/engine/snmp_sys.h"
#include "snmp_dp/security/snmp_community.h"
#include "snmp_dp/security/snmp_notify.h"
#include "snmp_dp/security/snmp_notify_originator.h"
#include "snmp_dp/security/snmp_target.h"
#include "snmp_dp/security/snmp_usm.h"
#include "snmp_dp/security/snmp_usm_user.h"
#include "snmp_dp/security/snmp_vacm.h"
#include "tests/snmp/SnmpTestSupport.h"

// A string record over a C text (borrowed, for the add operations' records).
inline snmp_adminString as(const char* text) {
    return {static_cast<uint32_t>(strlen(text)), reinterpret_cast<uint8_t*>(const_cast<char*>(text))};
}

inline std::string textOf(const snmp_adminString& s) {
    return s.text != nullptr ? std::string(reinterpret_cast<const char*>(s.text), s.length) : std::string();
}

// The local engine ID the tests run with: enterprise 32473, 127.0.0.1.
inline const std::string& testEngineID() {
    static const std::string id("\x00\x00\x7e\xd9\x00\x00\x00\x00\x7f\x00\x00\x01", 12);
    return id;
}

// (model, securityName) in group, and the group's access row for level.
inline void grant(int32_t model, const char* securityName, const char* group, int32_t level, const char* readView,
                  const char* writeView, uint32_t storage = SNMP_STORAGE_VOLATILE) {
    snmp_vacm_group_values g = {model, as(securityName), as(group), storage, SNMP_ROW_ACTIVE};
    int rc = snmp_vacm_add_group_entry(&g);
    ASSERT_TRUE(rc == 0 || rc == SNMP_RC_DUPLICATE) << rc;
    snmp_vacm_access_values a = {as(group),      as(""),         model,   level, SNMP_VACM_MATCH_EXACT,
                                 as(readView),   as(writeView),  as(readView), storage, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_vacm_add_access_entry(&a), 0);
}

// Every configuration table empty, for a test that starts from nothing
// (what an earlier test of the process left is gone).
inline void emptyEngineTables() {
    snmp_community_destroy_comm_table();
    snmp_target_destroy_addr_table();
    snmp_target_destroy_params_table();
    snmp_notify_destroy_notify_table();
    snmp_notify_destroy_filter_profile_table();
    snmp_notify_destroy_filter_table();
    snmp_usm_destroy_user_table();
    snmp_vacm_destroy_context_table();
    snmp_vacm_destroy_group_table();
    snmp_vacm_destroy_access_table();
    snmp_vacm_destroy_view_table();
}

// Every table empty (but the empty VACM context), every module started in
// the engine's order, the semi-secure initial views, and the community
// "public" given the whole tree to read and write in SNMPv1 and SNMPv2c.
inline void startMibEngine() {
    emptyEngineTables();
    ASSERT_EQ(snmp_init_mibtree(), 0);
    ASSERT_EQ(snmp_init_system_group(), 0);
    ASSERT_EQ(snmp_init_snmp_group(), 0);
    ASSERT_EQ(snmp_init_snmp_set_group(), 0);
    ASSERT_EQ(snmp_mpd_init(), 0);
    ASSERT_EQ(snmp_appl_init(), 0);
    ASSERT_EQ(snmp_usm_init(), 0);
    ASSERT_EQ(snmp_init_fwrkmib(), 0);
    ASSERT_EQ(snmp_vacm_init(), 0);
    ASSERT_EQ(snmp_target_init(), 0);
    ASSERT_EQ(snmp_community_init(), 0);
    ASSERT_EQ(snmp_notify_init(), 0);
    ASSERT_EQ(snmp_notify_originator_init(), 0);
    {
        SnmpEngineLock lock;
        memcpy(engine_ID, testEngineID().data(), testEngineID().size());
        engine_ID_len = static_cast<uint8_t>(testEngineID().size());
        current_vacm_context_p = nullptr;
        current_usm_user_p = nullptr;
        tracing = 0;
        snmp_mh_max_resp_size = 0;
    }
    ASSERT_EQ(snmp_vacm_create_initial_mibViews(2), 0);
    grant(SNMP_SEC_MODEL_V1, "public", "everyone", SNMP_SEC_LEVEL_NOAUTH, "internet", "internet");
    grant(SNMP_SEC_MODEL_V2C, "public", "everyone", SNMP_SEC_LEVEL_NOAUTH, "internet", "internet");
}

// A request of the given PDU type naming these OIDs (NULL values), from
// securityName at level; capacity: varbind slots when more than the OIDs.
inline Request makeRequest(uint8_t type, const std::vector<std::string>& oids, uint32_t version = SNMP_VERSION_2C,
                           const char* securityName = "public", uint32_t level = SNMP_SEC_LEVEL_NOAUTH,
                           uint32_t capacity = 0) {
    uint32_t n = static_cast<uint32_t>(oids.size());
    Request r(snmp_create_snmp_request(version, capacity > n ? capacity : n));
    r->varbind_count = n;
    r->pdu_type = type;
    r->securityModel = version == SNMP_VERSION_3 ? SNMP_SEC_MODEL_USM : version + 1;
    r->securityLevel = level;
    snmp_fill_adminString_u(&r->securityName, reinterpret_cast<const uint8_t*>(securityName),
                            static_cast<uint32_t>(strlen(securityName)));
    for (uint32_t i = 0; i < n; i++) snmp_set_get_varBind_string(r.get(), oids[i].c_str(), i);
    return r;
}

// Values for SETs (owned by the caller until a request takes them).
inline snmp_container* integer(int32_t v) { return snmp_create_value_container(&v, sizeof v, ASN_INTEGER, 0); }
inline snmp_container* text(const std::string& s) {
    return snmp_create_value_container(s.data(), static_cast<uint32_t>(s.size()), ASN_OCTET_STRING, 0);
}
inline snmp_container* oidValue(const char* dotted) {
    return snmp_create_value_container(dotted, static_cast<uint32_t>(strlen(dotted)), ASN_OBJECT_ID, 0);
}

struct SetItem {
    std::string oid;
    snmp_container* value;  // taken by the request
};

inline Request makeSet(const std::vector<SetItem>& items, uint32_t version = SNMP_VERSION_2C,
                       const char* securityName = "public", uint32_t level = SNMP_SEC_LEVEL_NOAUTH) {
    std::vector<std::string> oids;
    for (const SetItem& item : items) oids.push_back(item.oid);
    Request r = makeRequest(SNMP_PDU_SET, oids, version, securityName, level);
    for (size_t i = 0; i < items.size(); i++) {
        snmp_free_container(r->varbinds[i].value);
        r->varbinds[i].value = items[i].value;
    }
    return r;
}

// The answer of a SET: its error status and index.
struct SetAnswer {
    int rc;
    int32_t status;
    int32_t index;
};
inline SetAnswer set(const std::vector<SetItem>& items) {
    Request r = makeSet(items);
    int rc = handle_snmp_request(r.get());
    return {rc, r->error_status, r->error_index};
}

inline std::string nameAt(const snmp_request* r, uint32_t i) { return oidText(r->varbinds[i].name); }
// The value as plain text (numbers without names).
inline std::string valueAt(const snmp_request* r, uint32_t i) { return valueText(r->varbinds[i].value, 1); }
inline uint8_t typeAt(const snmp_request* r, uint32_t i) { return r->varbinds[i].value->smi_type; }

// One GET of one OID: the value's text, or the exception's name.
inline std::string get(const std::string& oid, uint32_t version = SNMP_VERSION_2C) {
    Request r = makeRequest(SNMP_PDU_GET, {oid}, version);
    int rc = handle_snmp_request(r.get());
    if (rc != 0 && r->error_status != 0) return "error " + std::to_string(r->error_status);
    return valueAt(r.get(), 0);
}

// One GETNEXT of one OID: "name = value".
inline std::string next(const std::string& oid) {
    Request r = makeRequest(SNMP_PDU_GETNEXT, {oid});
    handle_snmp_request(r.get());
    return nameAt(r.get(), 0) + " = " + valueAt(r.get(), 0);
}

// A module's handler called directly for one varbind, as the MIB object
// handler calls it for a subtree of subtreeLength sub-identifiers. value is
// taken (NULL: a NULL value).
struct DirectCall {
    int rc;
    uint32_t status;
    uint32_t index;
    std::string name;
    std::string value;
};
inline DirectCall direct(snmp_request_handler handler, uint32_t op, const std::string& oid, uint32_t subtreeLength,
                         snmp_container* value = nullptr) {
    snmp_varBind vb = {subtreeLength - 1, snmp_create_oid_container(oid.c_str()),
                       value != nullptr ? value : snmp_create_value_container(nullptr, 0, ASN_NULL, 0)};
    snmp_binder b = {op, 0, 0, 1, &vb};
    int rc = handler(&b);
    DirectCall call = {rc, b.error_status, b.error_index, oidText(vb.name), valueText(vb.value, 1)};
    snmp_free_container(vb.name);
    snmp_free_container(vb.value);
    return call;
}

// A string as index sub-identifiers: its length first, or only its octets
// (IMPLIED).
inline std::string octetIndex(const std::string& s, bool implied = false) {
    std::string out = implied ? "" : std::to_string(s.size());
    for (unsigned char c : s) out += (out.empty() ? "" : ".") + std::to_string(c);
    return out;
}

// The index parts of a column's instances, in the order a walk meets them.
inline std::vector<std::string> columnIndexes(const std::string& column) {
    std::vector<std::string> indexes;
    std::string prefix = column + ".";
    std::string current = column;
    for (int i = 0; i < 1000; i++) {
        Request r = makeRequest(SNMP_PDU_GETNEXT, {current});
        handle_snmp_request(r.get());
        current = nameAt(r.get(), 0);
        if (current.compare(0, prefix.size(), prefix) != 0) break;
        indexes.push_back(current.substr(prefix.size()));
    }
    return indexes;
}
