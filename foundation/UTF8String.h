// UTF8String: one text held as UTF-8 bytes with its byte length.
//
// Made from local code-page text (converted through the national-language
// library with applicationLocale), from text that is already UTF-8 or, on
// Windows, from the platform's wide text. It is
// the value type of every string metric that must reach the framework as
// UTF-8.
//
// Failures never reach the caller: a null source becomes a visible
// placeholder ("<NULL>" for local code-page text and deep copies, "NULL" for
// UTF-8 text), and a failed conversion becomes "<UNABLE TO CONVERT TO UTF8>"
// with the error number in the trace log, so a bad value shows up in the
// data instead of failing a whole sample.
//
// Every operation emits the standard entry and exit trace events.
#pragma once

#include "platform/nls/txc2.h"

// Result of the initialisers; 0 is the only value produced (success).
typedef int UTF8_RETURN_CODE;

// The process-wide locale for conversions from the local code page; set once
// at start-up, null until then (the library then uses the process locale).
extern TXC2_Locale applicationLocale;

class UTF8String {
public:
    // Length 0, no value.
    UTF8String();
    // Releases the value.
    ~UTF8String();

    UTF8String(const UTF8String&) = delete;
    UTF8String& operator=(const UTF8String&) = delete;

    // Converts local code-page text; null gives "<NULL>", a failed conversion
    // "<UNABLE TO CONVERT TO UTF8>". Releases what was held. Returns 0.
    UTF8_RETURN_CODE initFromASCIIString(const char* text);
    // Takes text that is already UTF-8 and copies it; null gives "NULL".
    // Releases what was held. Returns 0.
    UTF8_RETURN_CODE initFromUTF8String(const char* text);
#ifdef _WIN32
    // Converts the platform's wide (UTF-16) text; null gives "<NULL>", text
    // that is not well-formed UTF-16 (a lone surrogate) "<UNABLE TO CONVERT
    // TO UTF8>" with the error number in the trace log. Releases what was
    // held. Returns 0.
    UTF8_RETURN_CODE initFromWideString(const wchar_t* text);
#endif
    // Takes over value (allocated with new[]) and its length without copying;
    // releases what was held. Returns 0.
    UTF8_RETURN_CODE setUTF8Value(char* value, int length);
    // Holds value (length bytes, NUL-terminated) without taking it: the owner
    // keeps it alive and unchanged while this object holds it. For values kept
    // in a larger block with their row. Releases what was held. Returns 0.
    UTF8_RETURN_CODE lendUTF8Value(char* value, int length);

    // Bytes held, without the terminator.
    int getLength();
    // The NUL-terminated bytes, owned by this object; null before the first
    // initialisation.
    char* getUTF8Value();
    // True when both lengths are equal and so are the first length bytes.
    bool isEqual(UTF8String* other);
    // A new object the caller deletes, holding a copy of the value ("<NULL>"
    // when this one holds none).
    UTF8String* getDeepCopy();

private:
    void release();
    // Takes buffer (new[], terminated) as the value; when error is not 0,
    // frees it, traces the failed call and takes the conversion placeholder.
    UTF8_RETURN_CODE takeConverted(char* buffer, int error, const char* call);

    int length_;
    bool owned_;  // value_ was allocated here (new[]) and is freed on release
    char* value_;
};
