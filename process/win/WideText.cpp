/*
 * Converts text by calling the system twice, first for the length and then for the text itself,
 * and passes system messages through the same conversion. A failed call gives an empty string,
 * with no error reported.
 */
#include "process/win/WideText.h"

#include <windows.h>

std::wstring WideText::wide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring result((size_t)(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &result[0], units);
    return result;
}

std::string WideText::utf8(const wchar_t* text, size_t length) {
    if (length == 0) return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, (int)length, nullptr, 0, nullptr, nullptr);
    std::string result((size_t)(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, (int)length, &result[0], bytes, nullptr, nullptr);
    return result;
}

std::string WideText::systemMessage(unsigned long error, unsigned long flags, const void* module) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer in text, hence the cast and the LocalFree.
    // IGNORE_INSERTS leaves marks such as %1 standing, as no arguments are passed.
    DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                                  error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = length > 0 && text != nullptr ? utf8(text, length) : std::string();
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}
