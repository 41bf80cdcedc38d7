// WMIQueryMetric: a column of a WMI table (wmi, remote and wmi_association
// elements). Its metric name is the WMI property to read, kept in UTF-16 for
// IWbemClassObject::Get once initUnicodeName has made it.
#pragma once

#include <wchar.h>

#include "results/Metric.h"

class WMIQueryMetric : public Metric {
public:
    WMIQueryMetric() : unicodeName(nullptr) {}
    ~WMIQueryMetric() override;
    WMIQueryMetric(const WMIQueryMetric&) = delete;
    WMIQueryMetric& operator=(const WMIQueryMetric&) = delete;

    // Makes the UTF-16 form of the metric name; a failed conversion leaves
    // what was there and writes an error-class line.
    void initUnicodeName();
    // The UTF-16 metric name, or null.
    const wchar_t* getUnicodeName() const { return unicodeName; }

private:
    wchar_t* unicodeName;
};
