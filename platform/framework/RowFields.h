// The fields of a row as a request lays it out (ColumnInfo): a column's
// name and kind, a text field without its padding, an integer field of its
// width. Read by the filters of a request (qwegn) and by the printed rows
// (RowPrinter, ControlParser).
#pragma once

#include <stdint.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string>

#include "platform/framework/ymf.h"

namespace ymf {

inline std::string columnName(const ColumnInfo& info) {
    return std::string(info.name, strnlen(info.name, sizeof info.name));
}

inline bool isText(const ColumnInfo& info) { return info.type == YMF_TYPE_TEXT || info.type == YMF_TYPE_TEXT2; }

// The length of a row's text field up to its first NUL, without the
// trailing blanks that pad it to its column. Sixteen bytes at a time where
// SSE2 is there (every printed text column passes here), else the NUL by
// strnlen and the blanks skipped eight at a time.
inline size_t TrimmedLength(const char* data, size_t length) {
#if defined(__SSE2__)
    const __m128i blanks = _mm_set1_epi8(' ');
    const __m128i nuls = _mm_setzero_si128();
    size_t end = 0;  // one past the last byte that is no blank
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        unsigned nul = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, nuls));
        unsigned text = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blanks)) & 0xFFFFu;
        if (nul != 0) text &= (nul & (0u - nul)) - 1;  // only the bytes before the NUL
        if (text != 0) end = i + 32 - (size_t)__builtin_clz(text);
        if (nul != 0) return end;
    }
    for (; i < length && data[i] != '\0'; i++)
        if (data[i] != ' ') end = i + 1;
    return end;
#else
    size_t n = strnlen(data, length);
    static const uint64_t kBlanks = 0x2020202020202020ull;
    while (n >= 8) {
        uint64_t word;
        memcpy(&word, data + n - 8, sizeof word);
        if (word != kBlanks) break;
        n -= 8;
    }
    while (n > 0 && data[n - 1] == ' ') n--;
    return n;
#endif
}

// The integer of a row's field of width bytes (1, 2 or 8; any other width
// is read as 4).
inline int64_t ReadInteger(const char* data, int width) {
    switch (width) {
        case 1: return (int8_t)data[0];
        case 2: { int16_t v; memcpy(&v, data, sizeof v); return v; }
        case 8: { int64_t v; memcpy(&v, data, sizeof v); return v; }
        default: { int32_t v; memcpy(&v, data, sizeof v); return v; }
    }
}

}  // namespace ymf
