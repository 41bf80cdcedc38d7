// The Performance Data Helper entry points the counter classes call, as one
// table: the product always uses the system's; a test puts a double in
// their place for what wine's PDH does not implement (raw counter arrays,
// most objects), the same way windows/ProcessList.h does for the calls that
// reach into other processes.
#pragma once

#include <windows.h>

#include <pdh.h>
#include <pdhmsg.h>

struct PdhApi {
    PDH_STATUS(WINAPI* openQueryA)(LPCSTR source, DWORD_PTR userData, PDH_HQUERY* query);
    PDH_STATUS(WINAPI* closeQuery)(PDH_HQUERY query);
    PDH_STATUS(WINAPI* addCounterW)(PDH_HQUERY query, LPCWSTR path, DWORD_PTR userData, PDH_HCOUNTER* counter);
    PDH_STATUS(WINAPI* validatePathW)(LPCWSTR path);
    PDH_STATUS(WINAPI* collectQueryData)(PDH_HQUERY query);
    PDH_STATUS(WINAPI* getRawCounterArrayW)
    (PDH_HCOUNTER counter, LPDWORD bufferSize, LPDWORD itemCount, PPDH_RAW_COUNTER_ITEM_W items);
    PDH_STATUS(WINAPI* calculateCounterFromRawValue)
    (PDH_HCOUNTER counter, DWORD format, PPDH_RAW_COUNTER current, PPDH_RAW_COUNTER previous,
     PPDH_FMT_COUNTERVALUE value);
    PDH_STATUS(WINAPI* lookupPerfNameByIndexW)(LPCWSTR machine, DWORD index, LPWSTR name, LPDWORD size);
};

// The table in use: the system's unless a test set another.
const PdhApi& pdhApi();
// Tests: uses api (borrowed, kept alive by the caller) from now on; null
// goes back to the system's.
void setPdhApi(const PdhApi* api);
// The system's table.
const PdhApi& systemPdhApi();
