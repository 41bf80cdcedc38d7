// Kernel statistics in the shape of the Solaris kstat interface, for the one
// statistic the agent reads: the processor clock, "clock_MHz" of the module
// "cpu_info", instance 0.
//
// Linux keeps no such statistic; kstat_read fills it from the first of:
// /sys/devices/system/cpu/cpu0/cpufreq/base_frequency (the rated clock, kHz),
// .../cpufreq/cpuinfo_max_freq (kHz), and the first "cpu MHz" line of
// /proc/cpuinfo (the current clock). When none can be read, kstat_read fails.
#pragma once

#include <stdint.h>

enum { KSTAT_STRLEN = 31 };
enum { KSTAT_DATA_INT32 = 1, KSTAT_DATA_UINT32 = 2, KSTAT_DATA_INT64 = 3, KSTAT_DATA_UINT64 = 4 };

struct kstat_named_t {
    char name[KSTAT_STRLEN];
    unsigned char data_type;
    union {
        int32_t i32;
        uint32_t ui32;
        int64_t i64;
        uint64_t ui64;
    } value;
};

struct kstat_t {
    char ks_module[KSTAT_STRLEN];
    int ks_instance;
    char ks_name[KSTAT_STRLEN];
    unsigned int ks_ndata;
    kstat_named_t* ks_data;  // owned by the chain; valid after kstat_read
    kstat_t* ks_next;
};

struct kstat_ctl_t {
    kstat_t* kc_chain;
};

// Opens the statistics: a handle to close with kstat_close, or nullptr.
kstat_ctl_t* kstat_open();
// The statistic of that module, instance (-1: any) and name (nullptr: any),
// or nullptr.
kstat_t* kstat_lookup(kstat_ctl_t* kc, const char* module, int instance, const char* name);
// Reads its current values: 0, or -1 when they cannot be read. buffer is unused.
int kstat_read(kstat_ctl_t* kc, kstat_t* ksp, void* buffer);
// The named value of a read statistic (a kstat_named_t), or nullptr.
void* kstat_data_lookup(kstat_t* ksp, const char* name);
// Frees the handle and its statistics: 0.
int kstat_close(kstat_ctl_t* kc);
