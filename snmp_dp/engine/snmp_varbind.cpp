/*
 * Builds heap-allocated varbinds that own a name and a value container, and frees them. The two
 * constructors that take no type ask the container layer for a value typed by the name;
 * snmp_create_varBind takes the type from its caller. When a step fails, the containers made so
 * far are released and the caller gets NULL.
 */
#include "snmp_dp/engine/snmp_varbind.h"

#include <stdlib.h>

#include "snmp_dp/engine/snmp_container.h"

snmp_varBind* snmp_create_varBind_for_oid(snmp_container* name, const void* value, uint32_t length) {
    snmp_container* v = snmp_create_value_container_for_oid(name, value, length);
    if (v == nullptr) return nullptr;
    snmp_varBind* varbind = static_cast<snmp_varBind*>(calloc(1, sizeof(snmp_varBind)));
    if (varbind == nullptr) {
        snmp_free_container(v);
        return nullptr;
    }
    // Ownership of name moves to the varbind only here, so on the NULL returns above the caller
    // still holds it, and snmp_create_varBind_by_oid then frees it.
    varbind->name = name;
    varbind->value = v;
    return varbind;
}

snmp_varBind* snmp_create_varBind_by_oid(const char* oidText, const void* value, uint32_t length) {
    snmp_container* name = snmp_create_oid_container(oidText);
    if (name == nullptr) return nullptr;
    snmp_varBind* varbind = snmp_create_varBind_for_oid(name, value, length);
    if (varbind == nullptr) snmp_free_container(name);
    return varbind;
}

snmp_varBind* snmp_create_varBind(const char* oidText, const void* value, uint32_t length, uint8_t smiType,
                                  uint8_t tc) {
    snmp_varBind* varbind = static_cast<snmp_varBind*>(calloc(1, sizeof(snmp_varBind)));
    if (varbind == nullptr) return nullptr;
    varbind->name = snmp_create_oid_container(oidText);
    varbind->value = snmp_create_value_container(value, length, smiType, tc);
    if (varbind->name == nullptr || varbind->value == nullptr) {
        snmp_free_varBind(varbind);
        return nullptr;
    }
    return varbind;
}

void snmp_free_varBind(snmp_varBind* varbind) {
    if (varbind == nullptr) return;
    snmp_free_container(varbind->name);
    snmp_free_container(varbind->value);
    free(varbind);
}
