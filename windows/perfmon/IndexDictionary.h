// IndexDictionary: the English names of the performance objects and counters
// with the indexes under which the system lists them, read once from the
// performance registry value "Counter 009" (pairs of strings: index, name).
// The configuration names objects and counters in English; a counter class
// takes a name's index here and asks PDH for the system's own (localised)
// name of that index.
//
// A name listed under several indexes (objects and counters may share one)
// keeps them all, blank-separated, in the registry's order. Names compare
// exactly (case-sensitive).
//
// One dictionary exists per process (indexDictionary, agent/AgentMain.h),
// made by QwPreInit before the configuration is read and deleted by
// QwTerminate after the query classes; read-only in between, so any thread
// may look names up.
//
// Tests: tests/windows/perfmon/IndexDictionaryTest.cpp.
#pragma once

#include <wchar.h>

#include "foundation/HashMap.h"

class IndexDictionary : public HashMap {
public:
    // Reads "Counter 009". Never fails to its caller: on an error the
    // dictionary keeps the names read so far, possibly none.
    IndexDictionary();
    // From a text in the registry value's form: strings ended by NUL, the
    // list ended by an empty string.
    explicit IndexDictionary(const wchar_t* names);
    // Frees every name and index text.
    ~IndexDictionary() override;

    // The blank-separated indexes of an English name (UTF-8), or null; the
    // text stays the dictionary's.
    const char* lookupIndexValue(const char* name) const;

private:
    // Walks the pairs of names, up to the first empty string or end.
    void addNames(const wchar_t* names, const wchar_t* end);
    void addName(const wchar_t* index, const wchar_t* name);
};
