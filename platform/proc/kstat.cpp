/*
 * Keeps one zeroed record on a chain from open to close and fills in its value only when it is
 * read. A lookup walks the chain to the record, a read stores the clock inside it and points
 * ks_data there, and the data lookup searches the ks_ndata entries, so it finds nothing before a
 * successful read. The pointers handed out lead into the record and end with kstat_close.
 */
#include "platform/proc/kstat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// header must stay first: kstat_read casts its address back to CpuInfo, and kstat_close frees the
// whole record through it.
struct CpuInfo {
    kstat_t header;
    kstat_named_t clock;
};

// kHz from a sysfs file, as MHz; -1 when unreadable.
long long sysfsMhz(const char* path) {
    FILE* f = fopen(path, "re");
    if (f == nullptr) return -1;
    long long khz = -1;
    if (fscanf(f, "%lld", &khz) != 1 || khz <= 0) khz = -1;
    fclose(f);
    // Whole MHz, fraction dropped: 2899999 kHz gives 2899.
    return khz < 0 ? -1 : khz / 1000;
}

long long cpuinfoMhz() {
    FILE* f = fopen("/proc/cpuinfo", "re");
    if (f == nullptr) return -1;
    char line[512];
    double mhz = -1;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "cpu MHz", 7) != 0) continue;
        const char* colon = strchr(line, ':');
        // Without a number after the colon strtod gives 0, which the return below turns into -1.
        if (colon != nullptr) mhz = strtod(colon + 1, nullptr);
        break;
    }
    fclose(f);
    return mhz > 0 ? (long long)mhz : -1;
}

}  // namespace

kstat_ctl_t* kstat_open() {
    CpuInfo* info = (CpuInfo*)calloc(1, sizeof(CpuInfo));
    kstat_ctl_t* kc = (kstat_ctl_t*)calloc(1, sizeof(kstat_ctl_t));
    // Either allocation may have failed alone; free accepts the null one.
    if (info == nullptr || kc == nullptr) {
        free(info);
        free(kc);
        return nullptr;
    }
    strcpy(info->header.ks_module, "cpu_info");
    strcpy(info->header.ks_name, "cpu_info0");
    info->header.ks_instance = 0;
    kc->kc_chain = &info->header;
    return kc;
}

kstat_t* kstat_lookup(kstat_ctl_t* kc, const char* module, int instance, const char* name) {
    for (kstat_t* k = kc == nullptr ? nullptr : kc->kc_chain; k != nullptr; k = k->ks_next) {
        if (module != nullptr && strcmp(module, k->ks_module) != 0) continue;
        if (instance != -1 && instance != k->ks_instance) continue;
        if (name != nullptr && strcmp(name, k->ks_name) != 0) continue;
        return k;
    }
    return nullptr;
}

int kstat_read(kstat_ctl_t*, kstat_t* ksp, void*) {
    if (ksp == nullptr) return -1;
    long long mhz = sysfsMhz("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency");
    if (mhz < 0) mhz = sysfsMhz("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    if (mhz < 0) mhz = cpuinfoMhz();
    if (mhz < 0) return -1;
    // The chain holds only CpuInfo records.
    CpuInfo* info = (CpuInfo*)ksp;
    strcpy(info->clock.name, "clock_MHz");
    info->clock.data_type = KSTAT_DATA_INT64;
    info->clock.value.i64 = mhz;
    // Points into the record itself, so a repeated read overwrites the value in place and
    // allocates nothing.
    ksp->ks_data = &info->clock;
    ksp->ks_ndata = 1;
    return 0;
}

void* kstat_data_lookup(kstat_t* ksp, const char* name) {
    if (ksp == nullptr || ksp->ks_data == nullptr) return nullptr;
    for (unsigned int i = 0; i < ksp->ks_ndata; i++)
        if (strcmp(ksp->ks_data[i].name, name) == 0) return &ksp->ks_data[i];
    return nullptr;
}

int kstat_close(kstat_ctl_t* kc) {
    if (kc == nullptr) return 0;
    kstat_t* k = kc->kc_chain;
    while (k != nullptr) {
        kstat_t* next = k->ks_next;
        free(k);  // the CpuInfo that begins with it
        k = next;
    }
    free(kc);
    return 0;
}
