// Unicode helpers for tests of text conversions: the system's own converter
// as an oracle independent of our code (iconv on UNIX, WideCharToMultiByte on
// Windows), and code points from every plane.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace unicode {

// UTF-16 of a code point (a surrogate pair above U+FFFF).
inline std::u16string utf16(unsigned long v) {
    if (v < 0x10000) return std::u16string(1, (char16_t)v);
    return {(char16_t)(0xD800 + ((v - 0x10000) >> 10)), (char16_t)(0xDC00 + ((v - 0x10000) & 0x3FF))};
}

// UTF-8 of a code point as the system's converter makes it; "?" when it refuses.
#ifdef _WIN32
inline std::string systemUtf8(unsigned long v) {
    std::u16string units = utf16(v);
    char out[8];
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, reinterpret_cast<const wchar_t*>(units.data()),
                                (int)units.size(), out, sizeof out, nullptr, nullptr);
    return n <= 0 ? std::string("?") : std::string(out, (size_t)n);
}
#else
inline std::string systemUtf8(unsigned long v) {
    unsigned char in[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), 0};
    char out[8];
    iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
    char* inPtr = reinterpret_cast<char*>(in);
    size_t inLeft = 4, outLeft = sizeof out;
    char* outPtr = out;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return rc == (size_t)-1 ? std::string("?") : std::string(out, (size_t)(outPtr - out));
}
#endif

// Code points of all 17 planes: the edges of each plane and of each UTF-8
// length, and a spread in between; no surrogates.
inline std::vector<unsigned long> everyPlane() {
    std::vector<unsigned long> points = {0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF};
    for (unsigned long plane = 1; plane <= 16; plane++) {
        for (unsigned long low : {0x0UL, 0x1UL, 0xF600UL, 0xFFFEUL, 0xFFFFUL}) points.push_back(plane << 16 | low);
    }
    for (unsigned long v = 0x101; v < 0x10FFFF; v += 4099) {
        if (v < 0xD800 || v > 0xDFFF) points.push_back(v);
    }
    return points;
}

}  // namespace unicode
