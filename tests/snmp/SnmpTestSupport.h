// Small helpers of the SNMP engine's tests: the engine's state under its
// lock, containers owned by a smart pointer, OID and value texts as
// std::string, octets to and from hex, and a child process in a fresh
// directory for what the engine does once per process.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_request.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

// The engine's state that a test reads or sets, taken under the engine lock
// like any other thread's: LOCKED(engine_boots = 5), EXPECT_EQ(LOCKED(v), 1u).
#define LOCKED(expression) ([&]() { SnmpEngineLock engineLock; return (expression); }())

struct ContainerFree {
    void operator()(snmp_container* c) const { snmp_free_container(c); }
};
using Container = std::unique_ptr<snmp_container, ContainerFree>;

struct RequestFree {
    void operator()(snmp_request* r) const { snmp_free_snmp_request(r); }
};
using Request = std::unique_ptr<snmp_request, RequestFree>;

inline std::string takeText(char* text) {
    if (text == nullptr) return "(null)";
    std::string s(text);
    free(text);
    return s;
}

inline std::string oidText(const snmp_container* c) { return takeText(snmp_oid_to_string(c)); }

inline std::string valueText(const snmp_container* c, int format = 0) {
    return takeText(snmp_value_to_string_format(c, format));
}

inline std::vector<uint32_t> subids(const snmp_container* c) {
    return std::vector<uint32_t>(snmp_value_words(c), snmp_value_words(c) + c->size_in_use);
}

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) s += std::string{digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

inline Bytes unhex(const std::string& s) {
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline Container octetValue(const std::string& octets, uint8_t tc = 0) {
    return Container(snmp_create_value_container(octets.data(), static_cast<uint32_t>(octets.size()),
                                                 ASN_OCTET_STRING, tc));
}

// Runs body in a child process in a fresh directory: its exit status (0 when
// every check passed); what it printed goes to *out.
inline int inChild(const std::function<int()>& body, std::string* out = nullptr) {
    TempDir dir("snmpengine");
    int rc = testsupport::inChild([&] { return chdir(dir.path().c_str()) == 0 ? body() : 99; }, dir.file("out.txt"));
    if (out != nullptr) *out = dir.read("out.txt");
    return rc < 0 ? 98 : rc;
}
