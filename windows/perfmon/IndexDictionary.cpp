// IndexDictionary: see IndexDictionary.h.
#include "windows/perfmon/IndexDictionary.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "agent/AgentMain.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"

namespace {

// A new UTF-8 copy of text (malloc), or null with the conversion's error as
// the last error.
char* toUtf8(const wchar_t* text) {
    // Length -1 makes the call count the terminating NUL, so size is the full allocation: "System"
    // gives 7. Even an empty text gives 1, so zero or less can only be an error.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    char* result = static_cast<char*>(malloc((size_t)size));
    if (result == nullptr) return nullptr;
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, result, size, nullptr, nullptr) <= 0) {
        free(result);
        return nullptr;
    }
    return result;
}

// The agent core's hooks: the dictionary is made before the configuration
// is read and deleted after the query classes.
IndexDictionary* makeDictionary() { return new IndexDictionary(); }
void deleteDictionary(IndexDictionary* dictionary) { delete dictionary; }

// Its one static object installs both hooks during static initialisation, before main runs.
struct DictionaryRegistration {
    DictionaryRegistration() {
        newIndexDictionary = makeDictionary;
        deleteIndexDictionary = deleteDictionary;
    }
} dictionaryRegistration;

}  // namespace

IndexDictionary::IndexDictionary() {
    TLG1_ENTER("IndexDictionary::IndexDictionary");
    DWORD size = 0;
    // With no buffer the call only reports the value's size in bytes, from which the allocation is
    // made.
    LONG result = RegQueryValueExW(HKEY_PERFORMANCE_DATA, L"Counter 009", nullptr, nullptr, nullptr, &size);
    if (result != ERROR_SUCCESS) {
        TLG1_TRACE(TLG1_ERROR, "RegQueryValueEx() failed with error %ld", (long)result);
        // Querying HKEY_PERFORMANCE_DATA opens it implicitly, so each way out of this constructor
        // closes it.
        RegCloseKey(HKEY_PERFORMANCE_DATA);
        return;
    }
    // Two wide NULs beyond what the registry gives: a value that does not end
    // its list is walked no further than its own size.
    size_t bytes = (size_t)size + 2 * sizeof(wchar_t);
    // Zero-filled, so the extra units past the value act as terminators.
    BYTE* buffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
    if (buffer == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "HeapAlloc() failed with error");
        RegCloseKey(HKEY_PERFORMANCE_DATA);
        return;
    }
    result = RegQueryValueExW(HKEY_PERFORMANCE_DATA, L"Counter 009", nullptr, nullptr, buffer, &size);
    RegCloseKey(HKEY_PERFORMANCE_DATA);
    if (result != ERROR_SUCCESS) {
        TLG1_TRACE(TLG1_ERROR, "RegQueryValueEx() failed with error %ld", (long)result);
    } else {
        const wchar_t* names = reinterpret_cast<const wchar_t*>(buffer);
        // The second query has set size to the bytes really delivered. The end is counted in
        // units: 100 bytes make 50 wchar_t.
        addNames(names, names + size / sizeof(wchar_t));
    }
    HeapFree(GetProcessHeap(), 0, buffer);
}

// Finds the end by stepping over strings until an empty one, then shares addNames with the
// registry path. Null leaves the dictionary empty.
IndexDictionary::IndexDictionary(const wchar_t* names) {
    if (names == nullptr) return;
    const wchar_t* end = names;
    while (*end != L'\0') end += wcslen(end) + 1;
    addNames(names, end);
}

IndexDictionary::~IndexDictionary() {
    // Keys and values were allocated with malloc or strdup, and the callback releases both for
    // each pair.
    foreach (hashMapFreeKeyData, nullptr)
        ;
}

// Takes two strings per round. For "2", "System" the cursor moves 2 units to the name, then 7
// units to the next index.
void IndexDictionary::addNames(const wchar_t* names, const wchar_t* end) {
    const wchar_t* at = names;
    while (at < end && *at != L'\0') {
        const wchar_t* index = at;
        // Bounded by end, so an unterminated last string is not overrun. The +1 may put the cursor
        // one past end, which the checks on at catch before it is read.
        at += wcsnlen(at, (size_t)(end - at)) + 1;
        // A trailing index without its name ends the list.
        if (at >= end || *at == L'\0') break;
        const wchar_t* name = at;
        at += wcsnlen(at, (size_t)(end - at)) + 1;
        addName(index, name);
    }
}

// Stores a name under its first index, or appends a further index to the text already there. A
// pair whose conversion fails is skipped and the walk goes on.
void IndexDictionary::addName(const wchar_t* index, const wchar_t* name) {
    TLG1_BLOCK("IndexDictionary::IndexDictionary");
    char* nameText = toUtf8(name);
    if (nameText == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "WideCharToMultiByte failed. Error %08lx", (unsigned long)GetLastError());
        return;
    }
    char* indexText = toUtf8(index);
    if (indexText == nullptr) {
        printf("WideChar failed. Error %08lx\n", (unsigned long)GetLastError());
        free(nameText);
        return;
    }
    const char* known = static_cast<const char*>(get(nameText));
    if (known == nullptr) {
        // Both allocations now belong to the dictionary and are released by the destructor.
        put(nameText, indexText);
        return;
    }
    // Copies the old text before it is freed below. A name known as "230" that comes again with
    // 784 becomes "230 784".
    XDP::String joined(known);
    joined.append(" ");
    joined.append(indexText);
    put(nameText, strdup(joined.getText()));
    // The map already holds an equal key from the first put, so this copy is surplus.
    free(nameText);
    free(const_cast<char*>(known));
    free(indexText);
}

const char* IndexDictionary::lookupIndexValue(const char* name) const {
    TLG1_BLOCK("IndexDictionary::lookupIndexValue");
    TLG1_TRACE(TLG1_DETAIL1, "Looking up %s\n", name != nullptr ? name : "(null)");
    // A null name is answered with null and never reaches the map.
    const char* value = name != nullptr ? static_cast<const char*>(get(name)) : nullptr;
    TLG1_TRACE(TLG1_DETAIL1, "Result %s\n", value != nullptr ? value : "(null)");
    return value;
}
