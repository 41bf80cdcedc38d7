// The system's message texts: see SystemMessage.h.
#include "windows/SystemMessage.h"

#include <windows.h>

#include <stdlib.h>

#include "windows/UTF16Conversions.h"

namespace {

// The wide text FormatMessageW made, as UTF-8 without trailing blanks and
// line breaks; the buffer is freed.
std::string take(wchar_t* text) {
    if (text == nullptr) return std::string();
    char* converted = wideStringToUtf8(text);
    LocalFree(text);
    std::string result = converted != nullptr ? converted : "";
    free(converted);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

std::string format(DWORD flags, const void* source, DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, source,
                                  code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0) {
        LocalFree(text);
        return std::string();
    }
    return take(text);
}

}  // namespace

std::string systemMessage(unsigned long error) { return format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error); }

std::string ntStatusMessage(long status) {
    std::string text = format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, (DWORD)status);
    if (!text.empty()) return text;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? std::string() : format(FORMAT_MESSAGE_FROM_HMODULE, ntdll, (DWORD)status);
}
