// Fuzz target for the SNMP query class's decoding of a row's index
// components from the sub-identifiers an agent sent after the column's OID.
// The input chooses the components (type text and indexLen text, as the
// configuration gives them) and the row's sub-identifiers. Beyond crashes
// and sanitizer reports it checks that
//   - a decoded text holds no more octets than there were sub-identifiers:
//     one character each, or three ("1A ") in its hexadecimal form;
//   - an IP_ADDRESS component always has four parts;
//   - a single INTEGER component is the first sub-identifier, or 0 without one.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "query_classes/snmp_query/SNMPIndex.h"
#include "query_classes/snmp_query/SNMPQueryClass.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_request.h"

namespace {

const char kColumn[] = "1.3.6.1.4.1.99999.1.1.2";

// Takes one byte of the input, 0 once it is used up.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t next() {
        if (size == 0) return 0;
        size--;
        return *data++;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The decoder's error and detail traces are formatted, none is kept.
    UTL1_PutEnv("ZVW_TLG1=ALL >/dev/null");
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const types[] = {nullptr, "INTEGER", "FIXED_STRING", "VARIABLE_STRING",
                                        "IP_ADDRESS", "OID", "integer"};
    Reader in{data, size};
    SNMPQueryClass table("A", "T", "t", true);
    const int count = 1 + in.next() % 6;
    for (int i = 0; i < count; i++) {
        const char* type = types[in.next() % 7];
        uint8_t length = in.next();
        std::string lengthText = std::to_string((int8_t)length);
        if (length == 0x7f) lengthText = "99999999999";  // 0xfe: no indexLen
        table.addIndexObject(new SNMPIndex(table.getIndexCount(), type, length == 0xfe ? nullptr : lengthText.c_str()));
    }
    // The row's sub-identifiers: a byte each, or four after a byte of 0xf0 and above.
    std::vector<uint32_t> suffix;
    std::string oid = kColumn;
    while (in.size > 0 && suffix.size() < 160) {
        uint32_t subid = in.next();
        if (subid >= 0xf0) subid = (uint32_t)in.next() << 24 | (uint32_t)in.next() << 16 | in.next() << 8 | in.next();
        suffix.push_back(subid);
        oid += "." + std::to_string(subid);
    }

    snmp_container* base = snmp_create_oid_container(kColumn);
    snmp_request* response = snmp_create_snmp_request(0, 1);
    if (base == nullptr || response == nullptr) abort();
    bool named = snmp_set_get_varBind_string(response, oid.c_str(), 0) == 0 && response->varbinds[0].name != nullptr;
    table.resolveIndexes(base, response);
    snmp_free_snmp_request(response);
    snmp_free_container(base);
    if (!named) return 0;

    for (int i = 0; i < count; i++) {
        SNMPIndex* index = table.getIndex(i);
        if (index == nullptr) abort();
        const char* text = index->getStringVal();
        if (index->getType() == INDEX_IP_ADDRESS) {
            if (text == nullptr) abort();
            int dots = 0;
            for (const char* c = text; *c != '\0'; c++) dots += *c == '.';
            if (dots != 3) abort();
        } else if (text != nullptr && strlen(text) > suffix.size()) {
            // Only the hexadecimal form is longer: "XX" octets joined by blanks.
            size_t n = strlen(text);
            if ((n + 1) % 3 != 0 || (n + 1) / 3 > suffix.size()) abort();
            for (size_t c = 0; c < n; c++)
                if (c % 3 == 2 ? text[c] != ' ' : strchr("0123456789ABCDEF", text[c]) == nullptr) abort();
        }
    }
    if (count == 1 && table.getIndex(0)->getType() == INDEX_INTEGER &&
        table.getIndex(0)->getIntVal() != (suffix.empty() ? 0 : suffix[0]))
        abort();
    return 0;
}
