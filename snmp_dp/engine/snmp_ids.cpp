#include "snmp_dp/engine/snmp_ids.h"

#include "platform/crypto/vlt_cipher.h"
#include "snmp_dp/engine/snmp_lock.h"

namespace {

int32_t fixedNext GUARDED_BY(snmp_engine_mutex()) = 0;  // nonzero: the tests' sequence
int32_t lastDrawn GUARDED_BY(snmp_engine_mutex()) = 0;

int32_t after(int32_t id) { return id == INT32_MAX ? 1 : id + 1; }

}  // namespace

int32_t snmp_new_id(void) {
    SnmpEngineLock lock;
    if (fixedNext != 0) {
        int32_t id = fixedNext;
        fixedNext = after(fixedNext);
        return id;
    }
    for (int tries = 0; tries < 4; tries++) {
        uint32_t drawn = 0;
        if (!vlt::randomBytes(reinterpret_cast<unsigned char*>(&drawn), sizeof drawn)) break;
        int32_t id = static_cast<int32_t>(drawn & 0x7FFFFFFFu);
        if (id != 0) return lastDrawn = id;
    }
    // The random source failed: the exchange still works, with a number
    // that is only as hard to guess as the last one drawn.
    return lastDrawn = after(lastDrawn);
}

void snmp_ids_for_tests(int32_t first) {
    SnmpEngineLock lock;
    fixedNext = first > 0 ? first : 0;
}
