// UTF-8 and UTF-16 conversions: see UTF16Conversions.h.
#include "windows/UTF16Conversions.h"

#include <windows.h>

#include <stdlib.h>

// Asks for the length first, then converts into a buffer of exactly that size: U+00E9, two bytes
// in UTF-8, needs 2 units with the terminator. An empty text gives an empty string, not null.
wchar_t* utf8ToWideString(const char* text) {
    if (text == nullptr) return nullptr;
    // -1: the terminator is converted and counted too.
    int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    wchar_t* wide = static_cast<wchar_t*>(malloc((size_t)units * sizeof(wchar_t)));
    if (wide == nullptr) return nullptr;
    // A count other than the measured one means a failed conversion, and the buffer is given up.
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units) != units) {
        free(wide);
        return nullptr;
    }
    return wide;
}

// Works like utf8ToWideString() in the other direction, counting bytes: U+00E9 needs 3 with the
// terminator.
char* wideStringToUtf8(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return nullptr;
    char* utf8 = static_cast<char*>(malloc((size_t)bytes));
    if (utf8 == nullptr) return nullptr;
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, bytes, nullptr, nullptr) != bytes) {
        free(utf8);
        return nullptr;
    }
    return utf8;
}
