/*
 * Turns the timeout and retry settings into an exchange's wait limit, scales that limit into a
 * walk's time bounds, parses the row bound, and reads the clock, or the one a test has set, that
 * times are measured on.
 */
#include "snmp_dp/engine/snmp_bounds.h"

#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "snmp_dp/engine/snmp_settings.h"

// Set at start-up, before any walk, like the settings (snmp_settings.h).
uint32_t snmp_walk_max_rows = SNMP_WALK_DEFAULT_MAX_ROWS;

namespace {

std::atomic<int64_t (*)(void)> testClock{nullptr};

}  // namespace

uint32_t snmp_max_rows_setting(const char* text) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character has to be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return SNMP_WALK_DEFAULT_MAX_ROWS;
    char* end = nullptr;
    unsigned long long n = strtoull(text, &end, 10);
    if (*end != '\0' || n < 1 || n > UINT32_MAX) return SNMP_WALK_DEFAULT_MAX_ROWS;
    return static_cast<uint32_t>(n);
}

int64_t snmp_wait_limit_ms(void) {
    int waits = max_retries >= 0 ? max_retries + 1 : 1;
    return static_cast<int64_t>(resp_timeout > 0 ? resp_timeout : 1) * 1000 * waits;
}

int64_t snmp_walk_time_limit_ms(void) { return SNMP_WALK_TIME_FACTOR * snmp_wait_limit_ms(); }

int64_t snmp_walk_time_bound_ms(uint64_t answers, uint32_t perStep) {
    // Saturated well below INT64_MAX, so that a start time added to it
    // cannot overflow whatever the settings and counts.
    const int64_t most = INT64_MAX / 4;
    const int64_t perRequest = SNMP_WALK_TIME_CEILING_FACTOR * snmp_wait_limit_ms();
    const int64_t requests = perStep > 0 ? perStep : 1;
    const int64_t ceiling = requests > most / perRequest ? most : perRequest * requests;
    // Dividing here keeps the product below from overflowing. With a 9 s wait limit and one
    // request a step the ceiling is 135000 ms, so 13500 answers or more return at once; 100
    // answers give 27000 + 1000 = 28000 ms.
    if (answers >= static_cast<uint64_t>(ceiling / SNMP_WALK_ROW_ALLOWANCE_MS)) return ceiling;
    int64_t bound = snmp_walk_time_limit_ms() + static_cast<int64_t>(answers) * SNMP_WALK_ROW_ALLOWANCE_MS;
    return bound < ceiling ? bound : ceiling;
}

void snmp_clock_for_tests(int64_t (*now)(void)) { testClock.store(now); }

int64_t snmp_now_ms(void) {
    if (int64_t (*now)(void) = testClock.load()) return now();
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
