// The packet dump and its inverse, the hex-text converter.
#include "snmp_dp/engine/snmp_dump.h"

#include <stdio.h>

#include "snmp_dp/engine/snmp_print.h"

namespace {

// Prints packets to stdout as hex octets, 16 to a row, and turns hex text back into octets.
// log_bfr keeps its packet count and a flag in static variables, so the version line appears once.
// convert_string_to_hex fills the caller's buffer through hexDigit, whose -1 ends the conversion.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const uint8_t* log_bfr(const uint8_t* data, uint32_t length, const char* label) {
    static int count = 1;
    static bool versionShown = false;
    if (!versionShown) {
        printf("# %s\n", snmp_get_ptr_to_version());
        versionShown = true;
    }
    printf("# Dump of %d byte %s packet, count %d\n", static_cast<int>(length), label != nullptr ? label : "",
           count++);
    for (uint32_t i = 0; data != nullptr && i < length; i++) printf("%2.2x%s", data[i], (i + 1) % 16 == 0 ? "\n" : " ");
    printf("\n");
    fflush(stdout);
    return data;
}

int convert_string_to_hex(uint8_t* buffer, const char* text, int count) {
    if (text == nullptr || *text == '\0') return -2;
    int stored = 0;
    const char* p = text;
    while (stored < count) {
        // One separator may stand between pairs, not before the first or inside one: 0a:1B gives
        // 0A 1B.
        if (stored > 0 && (*p == ' ' || *p == '-' || *p == ':')) p++;
        int high = hexDigit(p[0]);
        int low = high >= 0 ? hexDigit(p[1]) : -1;
        if (high < 0 || low < 0) break;
        buffer[stored++] = static_cast<uint8_t>(high << 4 | low);
        p += 2;
    }
    // Octets converted before the stop remain in buffer.
    if (stored < count) return -1;
    return *p != '\0' ? 1 : 0;
}
