// QueryClassMetric: see QueryClassMetric.h.
#include "windows/perfmon/QueryClassMetric.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "windows/UTF16Conversions.h"
#include "windows/perfmon/IndexDictionary.h"
#include "windows/perfmon/PdhApi.h"

namespace {

const char kStars44[] = "********************************************";
const char kStars60[] = "************************************************************";
// Calls for one raw array before it is given up (PDH asking for more room
// each time).
const int kMaxArrayReads = 8;

// The text is copied so that the malloc'd buffer can be freed here; a failed conversion gives an
// empty string, not a null pointer.
std::string utf8(const std::wstring& text) {
    char* converted = wideStringToUtf8(text.c_str());
    std::string result = converted != nullptr ? converted : "";
    free(converted);
    return result;
}

std::wstring wide(const char* text) {
    wchar_t* converted = utf8ToWideString(text != nullptr ? text : "");
    std::wstring result = converted != nullptr ? converted : L"";
    free(converted);
    return result;
}

}  // namespace

QueryClassMetric::QueryClassMetric() : counter_(nullptr), added_(true), large_(false), dictionary_(nullptr) {}

QueryClassMetric::~QueryClassMetric() = default;

// localName_ changes only on success, so init can call this for one index after another. The size
// passed to PDH counts characters, not bytes.
bool QueryClassMetric::getTranslatedPDHClassName(DWORD index) {
    TLG1_BLOCK("QueryClassMetric::getTranslatedPDHClassName");
    wchar_t buffer[1025] = {};
    DWORD size = 1025;
    PDH_STATUS status = pdhApi().lookupPerfNameByIndexW(nullptr, index, buffer, &size);
    if (status != ERROR_SUCCESS) {
        TLG1_TRACE(TLG1_ERROR, "Error on PdhLookupPerfNameByIndex %08lX", (unsigned long)status);
        TLG1_TRACE(TLG1_ERROR, "Metric with index %lu does not exist?", (unsigned long)index);
        return false;
    }
    buffer[1024] = L'\0';
    localName_ = buffer;
    return true;
}

// The dictionary may list several indexes for one English name, so they are translated in turn and
// tested as a full path until PDH accepts one. If it accepts none, the last name that translated
// stays; if none translates, the English name is used.
void QueryClassMetric::init(const std::wstring& localObject, const std::wstring& instance,
                            const IndexDictionary* dictionary) {
    TLG1_BLOCK("QueryClassMetric::init");
    dictionary_ = dictionary;
    const char* name = getMetricName() != nullptr ? getMetricName() : "";
    const char* indexes = dictionary != nullptr ? dictionary->lookupIndexValue(name) : nullptr;
    if (indexes == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        TLG1_TRACE(TLG1_ERROR, "Invalid index value for metric %s.", name);
        TLG1_TRACE(TLG1_ERROR, "This means the class was never installed.");
        TLG1_TRACE(TLG1_ERROR, "Will try and continue on with the English metric name.");
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        localName_ = wide(name);
    } else {
        bool translated = false;
        const char* at = indexes;
        while (*at != '\0') {
            // strtoul stops at the first character that is no digit: for "12 345" the first pass
            // reads 12 and skips the blank, the second reads 345 and reaches the terminator. Where
            // no number can be read, end equals at and the loop ends instead of spinning.
            char* end = nullptr;
            unsigned long index = strtoul(at, &end, 10);
            if (end == at) break;
            at = end;
            while (*at == ' ') at++;
            TLG1_TRACE(TLG1_DETAIL1, "Translating %s (%s)\n", name, indexes);
            TLG1_TRACE(TLG1_DETAIL1, "Index is %lu\n", index);
            // A failed lookup keeps the name of the last index that translated.
            if (!getTranslatedPDHClassName((DWORD)index)) continue;
            translated = true;
            std::wstring candidate = L"\\" + localObject + L"(" + instance + L")\\" + localName_;
            TLG1_TRACE(TLG1_DETAIL1, "Trying query %s\n", utf8(candidate).c_str());
            PDH_STATUS status = pdhApi().validatePathW(candidate.c_str());
            if (status == ERROR_SUCCESS) break;
            // PDH found no such instance, as happens for an object that has none, so the counter
            // is tried once more without the brackets. Acceptance ends the search with localName_
            // at this translation.
            if (status == (PDH_STATUS)PDH_CSTATUS_NO_INSTANCE) {
                candidate = L"\\" + localObject + L"\\" + localName_;
                TLG1_TRACE(TLG1_DETAIL1, "Trying query %s\n", utf8(candidate).c_str());
                status = pdhApi().validatePathW(candidate.c_str());
                if (status == ERROR_SUCCESS) break;
                TLG1_TRACE(TLG1_ERROR, "Error is %08lx\n", (unsigned long)status);
            }
        }
        if (!translated) {
            TLG1_TRACE(TLG1_ERROR, "%s", kStars44);
            TLG1_TRACE(TLG1_ERROR,
                       "A translated name was not found for index %s metric (%s).  Continuing with English Name.",
                       indexes, name);
            TLG1_TRACE(TLG1_ERROR, "%s", kStars44);
            localName_ = wide(name);
        }
    }
    if (path_.empty()) {
        path_ = L"\\" + localObject + L"(" + instance + L")\\" + localName_;
        TLG1_TRACE(TLG1_DETAIL, "Query String is: %s ", utf8(path_).c_str());
    }
}

// The two arrays swap roles, so the older one's storage is reused for the new read. The count is
// zeroed first and set again after the last check, so a failed read leaves no items. The next call
// then makes that empty array the previous one, and values that need two samples wait one more
// collection.
bool QueryClassMetric::updateValues() {
    TLG1_BLOCK("QueryClassMetric::updateValues");
    std::swap(current_, previous_);
    current_.count = 0;
    DWORD capacity = (DWORD)current_.buffer.size();
    DWORD size = capacity;
    DWORD count = 0;
    // Evaluated anew for each call, because assigning to the buffer may move its storage. An empty
    // buffer gives null with a size of 0, which is how PDH is first asked for the room it needs.
    auto items = [this]() {
        return current_.buffer.empty() ? nullptr : reinterpret_cast<PPDH_RAW_COUNTER_ITEM_W>(current_.buffer.data());
    };
    PDH_STATUS status = pdhApi().getRawCounterArrayW(counter_, &size, &count, items());
    // Success with a size above the capacity is treated like a request for more room. The count
    // starts at 1 for the call already made, so with kMaxArrayReads at 8 the loop makes at most 7
    // more.
    for (int reads = 1; status == (PDH_STATUS)PDH_MORE_DATA || (status == ERROR_SUCCESS && size > capacity); reads++) {
        if (reads >= kMaxArrayReads) break;
        // A reported size of 1000 leads to 1200 bytes. When PDH reports no more than it was given,
        // 4096 bytes grow to 8192, and an empty buffer starts at 4096.
        if (size > capacity) {
            // A fifth more than asked for: instances come and go.
            capacity = size + (DWORD)(size * 0.2);
        } else {
            // PDH wants more than it said: twice the room.
            capacity = capacity > 0 ? capacity * 2 : 4096;
        }
        current_.buffer.assign(capacity, 0);
        TLG1_TRACE(TLG1_DETAIL1, "PdhGetRawCounterArrayW returned array size %lu num counters %lu", (unsigned long)size,
                   (unsigned long)count);
        size = capacity;
        count = 0;
        status = pdhApi().getRawCounterArrayW(counter_, &size, &count, items());
    }
    // Also reached when the reads ran out, with the status still PDH_MORE_DATA or the size still
    // too large.
    if (status != ERROR_SUCCESS || size > capacity) {
        TLG1_TRACE(TLG1_ERROR, "Error retrieving raw counter array %08lx", (unsigned long)status);
        return false;
    }
    // The items PDH wrote must lie inside the buffer.
    if ((size_t)count * sizeof(PDH_RAW_COUNTER_ITEM_W) > current_.buffer.size()) {
        TLG1_TRACE(TLG1_ERROR, "Error retrieving raw counter array: %lu items in %lu bytes", (unsigned long)count,
                   (unsigned long)current_.buffer.size());
        return false;
    }
    current_.count = count;
    TLG1_TRACE(TLG1_DETAIL1, "Instance count %lu\n", (unsigned long)count);
    return true;
}

// An item without a name still adds an empty text, so in a list that came in empty, position k is
// item k of the array.
void QueryClassMetric::getInstanceNames(List* names, bool numbers) const {
    TLG1_BLOCK("QueryClassMetric::getInstanceNames");
    const PDH_RAW_COUNTER_ITEM_W* items = current_.items();
    for (DWORD i = 0; i < current_.count; i++) {
        char* name;
        if (numbers) {
            char text[32];
            snprintf(text, sizeof text, "%lld", (long long)items[i].RawValue.FirstValue);
            name = strdup(text);
        } else {
            name = wideStringToUtf8(items[i].szName != nullptr ? items[i].szName : L"");
            if (name == nullptr) name = strdup("");
        }
        TLG1_TRACE(TLG1_DETAIL1, "Adding instance %s", name);
        names->add(name);
    }
}

// i and j are separate because an instance can change its position between two collections. A
// returned 0 is a real value only if the status is VALUE_OK.
long long QueryClassMetric::getCounterValue(int i, int j, ValueStatus* status) {
    TLG1_BLOCK("QueryClassMetric::getCounterValue");
    *status = VALUE_FAILED;
    if (i < 0 || (DWORD)i >= current_.count) {
        TLG1_TRACE(TLG1_DETAIL1, "No current value found");
        return 0;
    }
    PDH_RAW_COUNTER currentValue = current_.items()[i].RawValue;
    PDH_RAW_COUNTER previousValue = {};
    bool hasPrevious = j >= 0 && (DWORD)j < previous_.count;
    if (hasPrevious) previousValue = previous_.items()[j].RawValue;
    // With scale 2 and a nonzero precision, 12.345 is computed as a double, multiplied by 100 and
    // cut to 1234. If either is 0, PDH is asked for a whole 32-bit number and no scaling happens.
    bool useDouble = !large_ && getScale() != 0 && getPrecision() != 0;
    DWORD format = large_ ? PDH_FMT_LARGE : useDouble ? PDH_FMT_DOUBLE : PDH_FMT_LONG;
    PDH_FMT_COUNTERVALUE value = {};
    PDH_STATUS result = pdhApi().calculateCounterFromRawValue(counter_, format, &currentValue,
                                                              hasPrevious ? &previousValue : nullptr, &value);
    if (result != ERROR_SUCCESS) {
        TLG1_TRACE(TLG1_DETAIL1, "Error formatting counter value %s %08lx", getMetricName(), (unsigned long)result);
        *status = hasPrevious ? VALUE_FAILED : VALUE_NEEDS_SECOND_SAMPLE;
        return 0;
    }
    *status = VALUE_OK;
    if (large_) return (long long)value.largeValue;
    if (!useDouble) return (long long)value.longValue;
    // The cut is toward zero: -0.27 at scale 1 becomes -2. A product of 3e9 becomes 2147483647,
    // and a NaN, which fails both range comparisons and differs from itself, becomes 0.
    double scaled = trunc(pow(10.0, getScale()) * value.doubleValue);
    // Cut to the column's 32 bits rather than left to an undefined conversion.
    int result32 = scaled >= (double)INT32_MAX   ? INT32_MAX
                   : scaled <= (double)INT32_MIN ? INT32_MIN
                   : scaled != scaled            ? 0
                                                 : (int)scaled;
    TLG1_TRACE(TLG1_DETAIL1, "Retrieved double value=%f, scale=%d, scaled value=%d", value.doubleValue, getScale(),
               result32);
    return result32;
}
