// SNMPIndexChain: see SNMPIndexChain.h.
#include "query_classes/snmp_query/SNMPIndexChain.h"

#include <string.h>

#include "foundation/ElementChain.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/snmp_query/SNMPIndex.h"
#include "snmp_dp/engine/snmp_api.h"

namespace {

// Octets in hexadecimal, "52 54 00 12 34 56".
std::string hexadecimal(const uint8_t* octets, uint32_t length) {
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < length; i++) {
        if (i > 0) out += ' ';
        // High four bits first, then the low four: 0x5E gives "5E".
        out += digits[octets[i] >> 4];
        out += digits[octets[i] & 15];
    }
    return out;
}

// A string component as a row's key: text only when every octet is
// printable, else all of it in hexadecimal, so that rows whose keys differ
// keep different keys (a trailing zero octet, a MAC address or a tab never
// passes for text).
std::string keyShown(const std::string& octets) {
    // Read as unsigned bytes, since an octet from 0x80 up could be negative as a plain char.
    const uint8_t* o = reinterpret_cast<const uint8_t*>(octets.data());
    // One octet outside the range turns the whole key to hexadecimal: "eth0" followed by a zero
    // octet gives "65 74 68 30 00". No octets give an empty key.
    for (size_t i = 0; i < octets.size(); i++)
        if (o[i] < 0x20 || o[i] > 0x7E) return hexadecimal(o, (uint32_t)octets.size());
    return octets;
}

}  // namespace

// Unlike keyShown, this leaves the choice between text and hexadecimal to snmp_octets_are_text and
// ends text at its first NUL. strnlen keeps the search within length, as the octets need not be
// terminated.
std::string octetsShown(const uint8_t* octets, uint32_t length) {
    if (!snmp_octets_are_text(octets, length)) return hexadecimal(octets, length);
    const char* text = reinterpret_cast<const char*>(octets);
    return std::string(text, strnlen(text, length));
}

// The chain owns the components added to it.
SNMPIndexChain::~SNMPIndexChain() { deleteChain(first_, last_); }

void SNMPIndexChain::add(SNMPIndex* index) {
    if (index == nullptr) return;
    // Clears links left from an earlier chain. decode recognises the last component by its null
    // next link, so a stale one would mislead it.
    index->setNextElement(nullptr);
    index->setPrevElement(nullptr);
    appendToChain(first_, last_, index);
    count_++;
}

ListCursor SNMPIndexChain::cursor() const { return ListCursor(first_); }

// Positions count from 0; a position past the end gives null, as a negative one does.
SNMPIndex* SNMPIndexChain::at(int position) const {
    if (position < 0) return nullptr;
    SNMPIndex* i = first_;
    for (int step = 0; i != nullptr && step < position; step++) i = static_cast<SNMPIndex*>(i->getNextElement());
    return i;
}

void SNMPIndexChain::decode(const snmp_container* base, const snmp_container* oid) {
    TLG1_ENTER("SNMPIndexChain::decode");
    if (base == nullptr || oid == nullptr) return;
    uint32_t position = base->size_in_use;
    const uint32_t total = oid->size_in_use;
    int i = 0;
    for (SNMPIndex* index = first_; index != nullptr; index = static_cast<SNMPIndex*>(index->getNextElement()), i++) {
        const bool last = index->getNextElement() == nullptr;
        uint32_t subid = 0;
        int rc;
        switch (index->getType()) {
            case INDEX_INTEGER:
                rc = snmp_oid_next_subid(oid, &subid, position++);
                if (rc == 0) {
                    index->setIntVal(subid);
                    TLG1_TRACE(TLG1_DETAIL1, "index %d=%ld", i, (long)subid);
                } else {
                    index->setIntVal(0);
                    TLG1_ALWAYS("Error obtaining int index %d rc=%d ", i, rc);
                }
                break;
            case INDEX_IP_ADDRESS: {
                std::string address;
                for (int token = 0; token < 4; token++) {
                    if (token > 0) address += '.';
                    rc = snmp_oid_next_subid(oid, &subid, position++);
                    if (rc == 0) {
                        TLG1_TRACE(TLG1_DETAIL1, "IP addr token %d=%ld", token, (long)subid);
                        address += std::to_string(subid);
                    } else {
                        index->setIntVal(0);
                        TLG1_ALWAYS("Error obtaining ipaddress index %d rc=%d ", i, rc);
                    }
                }
                TLG1_TRACE(TLG1_DETAIL1, "ip address index %d=%s", i, address.c_str());
                if (address.size() >= 16)
                    TLG1_TRACE(TLG1_ERROR, "ip address translated incorrectly - index %d=%s", i, address.c_str());
                index->setStringVal(address.c_str());
                break;
            }
            case INDEX_FIXED_STRING:
            case INDEX_VARIABLE_STRING: {
                long length;
                // A length of -1 makes a fixed string follow the variable rules below; 0 or any
                // other negative length gives an empty string.
                if (index->getType() == INDEX_FIXED_STRING && index->getLen() != -1) {
                    length = index->getLen() > 0 ? index->getLen() : 0;
                } else if (!last) {
                    // With components still to come, the rest of the OID cannot tell where this
                    // string ends, so its length must come first, implied or not.
                    rc = snmp_oid_next_subid(oid, &subid, position++);
                    if (rc != 0) {
                        TLG1_ALWAYS("Error obtaining string length %d rc=%d ", i, rc);
                        // Leaves the switch, not the loop: the next component is still decoded.
                        break;
                    }
                    length = subid;
                    TLG1_TRACE(TLG1_DETAIL1, "variable string, length from suboid=%d", (int)subid);
                } else {
                    length = position < total ? (long)(total - position) : 0;
                    // A last string of an index that is not IMPLIED carries
                    // its length first too: a first sub-identifier that
                    // counts exactly the ones after it is that length.
                    if (!index->getImplied() && length > 0 && snmp_oid_next_subid(oid, &subid, position) == 0 &&
                        subid == (uint32_t)(length - 1)) {
                        position++;
                        length = subid;
                        TLG1_TRACE(TLG1_DETAIL1, "variable string, length from suboid=%d", (int)subid);
                    } else {
                        TLG1_TRACE(TLG1_DETAIL1, "variable string, but last. using rest of OID len=%d", (int)length);
                    }
                }
                TLG1_TRACE(TLG1_DETAIL1, "string length is %ld", length);
                // position can already be past total, because failed reads advance it too; the
                // comparison keeps the unsigned subtraction from wrapping.
                long left = position < total ? (long)(total - position) : 0;
                // A length read from the OID or the configuration may claim more than is there:
                // 200 with 5 left reads 5.
                if (length > left) {
                    TLG1_TRACE(TLG1_DETAIL1, " length %ld is longer than remaining oids ", length);
                    length = left;
                }
                std::string octets;
                for (long c = 0; c < length; c++) {
                    rc = snmp_oid_next_subid(oid, &subid, position++);
                    TLG1_TRACE(TLG1_DETAIL1, "next suboid=%d", (int)subid);
                    if (rc == 0) {
                        // A sub-identifier has 32 bits and an octet 8, so only the low byte is
                        // kept: 353 (0x161) becomes 0x61, "a".
                        octets += (char)(subid & 0xFF);
                    } else {
                        // The blank holds the place, so the characters after it keep their
                        // positions.
                        octets += ' ';
                        TLG1_ALWAYS("Error obtaining string index char %ld of %ld rc=%d ", c, length, rc);
                    }
                }
                // octets may hold a NUL, at which c_str would end the text; keyShown has turned
                // such a key into hexadecimal before that.
                std::string text = keyShown(octets);
                index->setStringVal(text.c_str());
                TLG1_TRACE(TLG1_DETAIL1, "string index %d=%s", i, text.c_str());
                break;
            }
            // INDEX_OID comes here as well: position does not move, and the component's value is
            // left alone.
            default:
                TLG1_ALWAYS("Illegal index type: %d ", (int)index->getType());
                break;
        }
    }
}
