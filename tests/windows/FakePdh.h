// A PDH of the tests' making, for what wine's does not implement (raw counter
// arrays, the "Process" object, most objects): local names by index, the
// counter paths it knows, and per counter path the items of its next raw
// array. Installed with setPdhApi for the life of a FakePdhScope; one at a
// time (the entry points are plain functions over one state).
//
// Values: a counter's value is its item's first value; a rate counter
// (RATE) needs the previous raw value and gives the difference; with
// PDH_FMT_DOUBLE the value is the first value / 1000.
#pragma once

#include <windows.h>

#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "windows/perfmon/PdhApi.h"

namespace fakepdh {

struct Item {
    std::wstring name;
    LONGLONG first;
};

enum Kind { RAW, RATE };

struct Counter {
    std::wstring path;
    Kind kind = RAW;
};

struct State {
    std::map<DWORD, std::wstring> localNames;          // PdhLookupPerfNameByIndexW
    std::set<std::wstring> validPaths;                 // PdhValidatePathW
    std::set<std::wstring> refusedPaths;               // PdhAddCounterW refuses these
    std::map<std::wstring, Kind> kinds;                // RAW unless listed
    std::map<std::wstring, std::vector<Item>> arrays;  // the next raw array of a path
    std::map<std::wstring, PDH_STATUS> arrayFailures;  // the raw array of a path fails so
    std::set<LONGLONG> refusedValues;                  // a value PDH will not compute (both samples present)
    PDH_STATUS openStatus = ERROR_SUCCESS;
    PDH_STATUS collectStatus = ERROR_SUCCESS;
    bool alwaysMoreData = false;  // the raw array never fits
    DWORD extraBytes = 0;         // asked for beyond the items, once per array read
    int collects = 0;
    int closes = 0;
    int arrayCalls = 0;
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::wstring> validated;  // every path PdhValidatePathW was asked about
};

inline State& state() {
    static State s;
    return s;
}

inline PDH_STATUS WINAPI openQueryA(LPCSTR, DWORD_PTR, PDH_HQUERY* query) {
    *query = reinterpret_cast<PDH_HQUERY>(&state());
    return state().openStatus;
}
inline PDH_STATUS WINAPI closeQuery(PDH_HQUERY) {
    state().closes++;
    return ERROR_SUCCESS;
}
inline PDH_STATUS WINAPI addCounterW(PDH_HQUERY, LPCWSTR path, DWORD_PTR, PDH_HCOUNTER* counter) {
    if (state().refusedPaths.count(path) != 0) return PDH_CSTATUS_NO_COUNTER;
    auto made = std::make_unique<Counter>();
    made->path = path;
    auto kind = state().kinds.find(path);
    if (kind != state().kinds.end()) made->kind = kind->second;
    *counter = reinterpret_cast<PDH_HCOUNTER>(made.get());
    state().counters.push_back(std::move(made));
    return ERROR_SUCCESS;
}
inline PDH_STATUS WINAPI validatePathW(LPCWSTR path) {
    state().validated.push_back(path);
    return state().validPaths.count(path) != 0 ? ERROR_SUCCESS : PDH_CSTATUS_NO_INSTANCE;
}
inline PDH_STATUS WINAPI collectQueryData(PDH_HQUERY) {
    state().collects++;
    return state().collectStatus;
}
inline PDH_STATUS WINAPI getRawCounterArrayW(PDH_HCOUNTER handle, LPDWORD size, LPDWORD count,
                                             PPDH_RAW_COUNTER_ITEM_W items) {
    State& s = state();
    s.arrayCalls++;
    const Counter* counter = reinterpret_cast<const Counter*>(handle);
    auto failure = s.arrayFailures.find(counter->path);
    if (failure != s.arrayFailures.end()) return failure->second;
    const std::vector<Item>& list = s.arrays[counter->path];
    DWORD needed = (DWORD)(list.size() * sizeof(PDH_RAW_COUNTER_ITEM_W));
    for (const Item& item : list) needed += (DWORD)((item.name.size() + 1) * sizeof(wchar_t));
    // An instance that arrives between two calls: more each time, once.
    needed += s.extraBytes;
    s.extraBytes = 0;
    if (s.alwaysMoreData || items == nullptr || *size < needed) {
        *size = s.alwaysMoreData ? *size : needed;
        *count = 0;
        return PDH_MORE_DATA;
    }
    wchar_t* text = reinterpret_cast<wchar_t*>(items + list.size());
    for (size_t i = 0; i < list.size(); i++) {
        memset(&items[i], 0, sizeof items[i]);
        wcscpy(text, list[i].name.c_str());
        items[i].szName = text;
        items[i].RawValue.FirstValue = list[i].first;
        text += list[i].name.size() + 1;
    }
    *size = needed;
    *count = (DWORD)list.size();
    return ERROR_SUCCESS;
}
inline PDH_STATUS WINAPI calculateCounterFromRawValue(PDH_HCOUNTER handle, DWORD format, PPDH_RAW_COUNTER current,
                                                      PPDH_RAW_COUNTER previous, PPDH_FMT_COUNTERVALUE value) {
    const Counter* counter = reinterpret_cast<const Counter*>(handle);
    LONGLONG v = current->FirstValue;
    if (counter->kind == RATE) {
        if (previous == nullptr) return PDH_INVALID_DATA;
        if (state().refusedValues.count(v) != 0) return PDH_CALC_NEGATIVE_VALUE;
        v -= previous->FirstValue;
    } else if (state().refusedValues.count(v) != 0) {
        return PDH_CALC_NEGATIVE_VALUE;
    }
    memset(value, 0, sizeof *value);
    if (format & PDH_FMT_DOUBLE)
        value->doubleValue = (double)v / 1000.0;
    else if (format & PDH_FMT_LARGE)
        value->largeValue = v;
    else
        value->longValue = (LONG)v;
    return ERROR_SUCCESS;
}
inline PDH_STATUS WINAPI lookupPerfNameByIndexW(LPCWSTR, DWORD index, LPWSTR name, LPDWORD size) {
    auto found = state().localNames.find(index);
    if (found == state().localNames.end()) return PDH_INVALID_ARGUMENT;
    if (found->second.size() + 1 > *size) return PDH_MORE_DATA;
    wcscpy(name, found->second.c_str());
    *size = (DWORD)found->second.size() + 1;
    return ERROR_SUCCESS;
}

// Installs a fresh state while alive.
class FakePdhScope {
public:
    FakePdhScope() {
        state() = State();
        setPdhApi(&api_);
    }
    ~FakePdhScope() {
        setPdhApi(nullptr);
        state() = State();
    }
    FakePdhScope(const FakePdhScope&) = delete;
    FakePdhScope& operator=(const FakePdhScope&) = delete;
    State& operator*() const { return state(); }
    State* operator->() const { return &state(); }

private:
    const PdhApi api_ = {openQueryA,
                         closeQuery,
                         addCounterW,
                         validatePathW,
                         collectQueryData,
                         getRawCounterArrayW,
                         calculateCounterFromRawValue,
                         lookupPerfNameByIndexW};
};

// A text in the registry's "Counter 009" form from pairs (index, name):
// every string ended by NUL, the list by an empty string.
inline std::wstring counterNames(const std::vector<std::wstring>& strings) {
    std::wstring text;
    for (const std::wstring& s : strings) text += s + L'\0';
    return text + L'\0';
}

}  // namespace fakepdh
