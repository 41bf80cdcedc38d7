// The process locale and local code-page conversions through the Windows code
// pages: see nls_internal.h. A code set is named as on UNIX ("ISO-8859-1",
// "UTF-8", "ASCII") or by its code page ("CP1252", "WINDOWS-1252").
#include <windows.h>

#include <ctype.h>
#include <stdlib.h>

#include <vector>

#include "platform/nls/nls_internal.h"
#include "platform/nls/utf.h"

namespace nls {

namespace {

// The code page of a code set name; 0 for a name we do not know.
UINT codePageOf(const std::string& codeset) {
    std::string name;
    for (char c : codeset) name += (char)toupper((unsigned char)c);
    if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
    if (name == "ASCII" || name == "US-ASCII" || name == "ANSI_X3.4-1968") return 20127;
    const char* const numbered[][2] = {{"ISO-8859-", "28590"}, {"ISO8859-", "28590"}, {"CP", "0"}, {"WINDOWS-", "0"}};
    for (const auto& form : numbered) {
        std::string prefix = form[0];
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
        char* end = nullptr;
        unsigned long n = strtoul(name.c_str() + prefix.size(), &end, 10);
        if (*end != '\0' || n == 0 || n > 65535) return 0;
        return (UINT)(strtoul(form[1], nullptr, 10) + n);
    }
    return 0;
}

}  // namespace

std::string processCodeset() { return "CP" + std::to_string(GetACP()); }

int localToUtf8(const std::string& codeset, const char* in, size_t length, char* out, size_t capacity,
                size_t* written) {
    *written = 0;
    UINT codePage = codePageOf(codeset);
    if (codePage == 0 || !IsValidCodePage(codePage)) return TXC2_NO_CONVERTER;
    if (length == 0) return TXC2_OK;
    if (length > 0x7FFFFFFF) return TXC2_TOO_SMALL;
    if (codePage == 20127) {
        // The ASCII code page maps bytes above 0x7F to letters; they are not ASCII.
        for (size_t i = 0; i < length; i++) {
            if ((unsigned char)in[i] > 0x7F) return TXC2_INVALID_INPUT;
        }
    }
    // Through UTF-16: one code unit per byte at most.
    std::vector<wchar_t> wide(length);
    int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in, (int)length, wide.data(), (int)length);
    if (units == 0 && GetLastError() == ERROR_INVALID_FLAGS)  // code pages that take no flags
        units = MultiByteToWideChar(codePage, 0, in, (int)length, wide.data(), (int)length);
    if (units <= 0) return TXC2_INVALID_INPUT;
    UtfResult r = convertUtf(UTF_16LE, wide.data(), (size_t)units * 2, UTF_8, out, capacity, written);
    return r == UTF_OK ? TXC2_OK : r == UTF_TOO_SMALL ? TXC2_TOO_SMALL : TXC2_INVALID_INPUT;
}

}  // namespace nls
