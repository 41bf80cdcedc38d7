// QueryClassMetric: one counter of a performance-counter class (QueryClass):
// its column, its counter path in the system's own names, its PDH counter
// handle and the last two raw arrays PDH gave for it (one item per instance
// of the object), kept so that rate and percentage counters are computed
// over the interval between two collections.
//
// The English counter name is the Metric's metric name; init translates it
// through the dictionary's indexes and PDH's local names.
#pragma once

#include <windows.h>

#include <pdh.h>

#include <string>
#include <vector>

#include "results/Metric.h"

class IndexDictionary;
class List;

class QueryClassMetric : public Metric {
public:
    // How one value came out of getCounterValue.
    enum ValueStatus {
        VALUE_OK,
        VALUE_NEEDS_SECOND_SAMPLE,  // PDH refused it without a previous raw value (a first sample)
        VALUE_FAILED,               // no raw value for the instance, or PDH refused it with both
    };

    QueryClassMetric();
    ~QueryClassMetric() override;

    // Translates the counter name and makes the path
    // "\object(instance)\counter" in the system's names.
    void init(const std::wstring& localObject, const std::wstring& instance, const IndexDictionary* dictionary);
    PDH_HCOUNTER* getPDHHandle() { return &counter_; }
    const std::wstring& getQueryString() const { return path_; }
    bool wasQueryAddedOk() const { return added_; }
    void setQueryAddedOk(bool added) { added_ = added; }
    // Looks up the local counter name of an index; false when PDH has none.
    bool getTranslatedPDHClassName(DWORD index);
    // Read as a 64-bit figure (the internal form's sizes); else as a 32-bit
    // one, scaled when the metric's scale and precision are both set.
    void setLarge(bool large) { large_ = large; }
    bool isLarge() const { return large_; }

    // Reads a new raw array; the current one becomes the previous. False
    // (no items) when PDH would not give it.
    bool updateValues();
    // Appends one malloc'd UTF-8 text per item of the current array: its
    // first value in decimal (numbers) or its instance name.
    void getInstanceNames(List* names, bool numbers) const;
    int getItemCount() const { return (int)current_.count; }
    // The value of item i of the current array against item j of the
    // previous one (-1: none).
    long long getCounterValue(int i, int j, ValueStatus* status);

private:
    struct RawArray {
        std::vector<unsigned char> buffer;  // its size is the capacity
        DWORD count = 0;
        const PDH_RAW_COUNTER_ITEM_W* items() const {
            return reinterpret_cast<const PDH_RAW_COUNTER_ITEM_W*>(buffer.data());
        }
    };

    std::wstring path_;
    std::wstring localName_;
    PDH_HCOUNTER counter_;
    bool added_;
    bool large_;
    const IndexDictionary* dictionary_;
    RawArray previous_;
    RawArray current_;
};
