// WMIQueryMetric: see WMIQueryMetric.h.
#include "windows/wmi/WMIQueryMetric.h"

#include <windows.h>

#include <stdlib.h>

#include "platform/baseservices/zvw.h"
#include "windows/UTF16Conversions.h"

// Owns the UTF-16 copy of a column's metric name, which initUnicodeName makes from the UTF-8 name
// and this destructor frees.
WMIQueryMetric::~WMIQueryMetric() { free(unicodeName); }

void WMIQueryMetric::initUnicodeName() {
    TLG1_ENTER("WMIQueryMetric::initUnicodeName");
    if (getMetricName() == nullptr) return;
    wchar_t* wide = utf8ToWideString(getMetricName());
    if (wide == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error calling MultiByteToWideChar for WMI metric %s  Error=%d", getMetricName(),
                   (int)GetLastError());
        return;
    }
    // Freed here so that a repeated call does not leak the earlier copy.
    free(unicodeName);
    unicodeName = wide;
}
