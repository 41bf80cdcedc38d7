// How long the manager waits and how far a walk goes: the exchange's wait
// limit from the settings, a walk's row and time bounds, and the engine's
// monotonic clock (with its seam for tests). No lock of its own: the
// settings are set before the engine runs; the clock's seam is atomic.
#pragma once

#include <stdint.h>

// A walk is bounded, whatever the agent does: at most snmp_walk_max_rows
// rows (past them it ends with SNMP_RC_EXCEEDED_LIMITS) and at most a time
// bound in all (then SNMP_RC_TIMEOUT), although each step may wait the
// whole exchange's wait limit. The time bound is SNMP_WALK_TIME_FACTOR
// times that wait limit, lengthened by SNMP_WALK_ROW_ALLOWANCE_MS for every
// request answered, and never more than SNMP_WALK_TIME_CEILING_FACTOR times
// the wait limit for each request a step takes (27 s, 10 ms and 135 s by
// default). A step is one request unless its columns go in parts; the
// allowance and the ceiling count requests so that a table asked in parts
// gets the time its requests take: the default row bound at the full
// allowance fits under the ceiling however many parts a step takes. An
// agent that keeps answering a long table on a busy machine gets its whole
// table; one that answers ever more slowly falls behind its allowance, and
// one whose table never ends meets the ceiling or the rows: it would
// otherwise hold the engine, and the memory of every row, for ever.
#define SNMP_WALK_DEFAULT_MAX_ROWS 10000
#define SNMP_WALK_TIME_FACTOR 3
#define SNMP_WALK_ROW_ALLOWANCE_MS 10
#define SNMP_WALK_TIME_CEILING_FACTOR 15
extern uint32_t snmp_walk_max_rows;
// The row bound of a setting's text (SNMP_MAX_ROWS): a whole number of at
// least 1, else the default.
uint32_t snmp_max_rows_setting(const char* text);
// The exchange's wait limit, resp_timeout x (max_retries + 1), in ms; a
// walk's limit before any answer; and its limit, counted from its start,
// once answers requests have been answered, for steps of perStep requests
// (a walk of one request a row: its rows, 1).
int64_t snmp_wait_limit_ms(void);
int64_t snmp_walk_time_limit_ms(void);
int64_t snmp_walk_time_bound_ms(uint64_t answers, uint32_t perStep = 1);
// The engine's monotonic clock in ms.
int64_t snmp_now_ms(void);
// Tests: the clock snmp_now_ms reads (null: the real one). Waits stay real.
void snmp_clock_for_tests(int64_t (*now)(void));
