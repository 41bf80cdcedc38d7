// ByteScan: the loops that read text sixteen bytes at a step, where the
// agent spends its time on a long answer or a large request: the parser's
// attribute values, a row's text fields as they are printed, and the copy of
// an answer's values into their rooms.
//
// Each scan has two bodies. The SSE2 body compares sixteen bytes in one
// instruction and turns the result into a bit mask (movemask), whose lowest
// or highest set bit is the byte sought. The plain body reads eight bytes as
// one word where it can (a byte equal to zero sets its own top bit in
// (w - 0x01..01) & ~w & 0x80..80, exact for the lowest such byte, which is
// all a search for the first one needs), else one byte at a time. Both
// bodies give the same results; only their speed differs.
//
// One place chooses the body, BYTE_SCAN_SSE2 below: SSE2 wherever the
// compiler targets it (every x86-64 build), unless PLAIN_SCANS is defined
// (the build option of that name, and the test programs built to run the
// plain bodies on a machine that has SSE2). The bodies live in namespaces
// of their own (bytescan::sse2 and bytescan::plain, inline, so callers name
// neither): objects built with different bodies can share a program and
// each keeps its own, where an inline function of one name would be taken
// from whichever object the linker met first.
//
// Header only; in process/ so that every folder may include it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__) && !defined(PLAIN_SCANS)
#define BYTE_SCAN_SSE2 1
#include <emmintrin.h>
#else
#define BYTE_SCAN_SSE2 0
#endif

namespace bytescan {
#if BYTE_SCAN_SSE2
inline namespace sse2 {
#else
inline namespace plain {
#endif

// What copyPrintableText gives when it did not copy.
constexpr size_t kNotCopied = SIZE_MAX;

#if BYTE_SCAN_SSE2

// A bit for each of the sixteen bytes that is no printable ASCII: a control
// (at most 0x1f, or 0x7f) or a byte of 0x80 and above (its top bit).
inline unsigned notPrintable(__m128i v) {
    const __m128i low = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
    return (unsigned)_mm_movemask_epi8(
        _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v), _mm_cmpeq_epi8(v, del))));
}

#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define BYTE_SCAN_WORDS 1

// The bytes of word that are zero have their high bit set in the result;
// the lowest set bit is exact (a borrow may mark bytes above it).
inline uint64_t zeroBytes(uint64_t word) { return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull; }

#endif

// The index of the first of the length bytes at p that is a or b; length
// when none is. Most attribute values end within the first sixteen bytes.
inline size_t firstOfEither(const char* p, size_t length, char a, char b) {
    const char* const start = p;
    const char* const end = p + length;
#if BYTE_SCAN_SSE2
    const __m128i as = _mm_set1_epi8(a);
    const __m128i bs = _mm_set1_epi8(b);
    while (end - p >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, as), _mm_cmpeq_epi8(bytes, bs)));
        if (found != 0) {
            p += __builtin_ctz((unsigned int)found);
            break;
        }
        p += 16;
    }
#elif defined(BYTE_SCAN_WORDS)
    const uint64_t as = 0x0101010101010101ull * (unsigned char)a;
    const uint64_t bs = 0x0101010101010101ull * (unsigned char)b;
    while (end - p >= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        uint64_t found = zeroBytes(word ^ as) | zeroBytes(word ^ bs);
        if (found != 0) {
            p += __builtin_ctzll(found) / 8;
            break;
        }
        p += 8;
    }
#endif
    for (; p < end; p++)
        if (*p == a || *p == b) break;
    return (size_t)(p - start);
}

// The length of a row's text field of length bytes up to its first NUL,
// without the trailing blanks that pad it to its column. Every printed text
// column passes here.
inline size_t trimmedLength(const char* data, size_t length) {
#if BYTE_SCAN_SSE2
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
    // The NUL by strnlen, then the blanks stepped over eight at a time.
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

// Whether the first length bytes are all printable ASCII (no control, no
// byte of 0x80 and above, which must be checked as UTF-8); room bytes (at
// least length) may be read. The plain body's words: a byte below 0x20 or
// equal to 0x7f borrows into its own top bit.
inline bool printableAscii(const unsigned char* bytes, size_t length, size_t room) {
    size_t i = 0;
#if BYTE_SCAN_SSE2
    auto controls = [](const unsigned char* at) {
        return notPrintable(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    };
    for (; i + 16 <= length; i += 16)
        if (controls(bytes + i) != 0) return false;
    if (i == length) return true;
    if (length >= 16) return controls(bytes + length - 16) == 0;  // the last sixteen, again in part
    if (room >= 16) return (controls(bytes) & ((1u << length) - 1)) == 0;
#else
    (void)room;
    const uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    for (; i + 8 <= length; i += 8) {
        uint64_t word, del;
        memcpy(&word, bytes + i, sizeof word);
        del = word ^ (ones * 0x7f);
        if ((word | ((word - ones * 0x20) & ~word) | ((del - ones) & ~del)) & tops) return false;
    }
#endif
    for (; i < length; i++)
        if (bytes[i] < 0x20 || bytes[i] >= 0x7f) return false;
    return true;
}

// A row's text field of size bytes copied to out in one pass when its text
// (trimmedLength's) is printable ASCII: that text's length, with up to size
// bytes written to out (what lies after the text is the next column's to
// overwrite). kNotCopied when it was not copied, out then holding nothing
// of use: the caller prints the text its own way. The SSE2 body takes a
// field of sixteen bytes or more whose blanks pad it to a whole sixteen:
// those are stepped over from its end, then each sixteen from its start is
// stored as read while its NUL, its last byte that is no blank and any
// byte that is not printable are found. The plain body measures, checks
// and copies.
inline size_t copyPrintableText(char* out, const char* data, size_t size) {
#if BYTE_SCAN_SSE2
    const __m128i blanks = _mm_set1_epi8(' '), nuls = _mm_setzero_si128();
    auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    auto blank = [&](const char* at) { return _mm_movemask_epi8(_mm_cmpeq_epi8(load(at), blanks)) == 0xFFFF; };
    size_t limit = size - size % 16;  // the bytes from limit on are blanks
    if (size < 16 || (limit < size && !blank(data + size - 16))) return kNotCopied;
    while (limit > 0 && blank(data + limit - 16)) limit -= 16;
    size_t end = 0;
    for (size_t i = 0; i < limit; i += 16) {
        __m128i v = load(data + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        unsigned nul = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, nuls));
        unsigned before = nul != 0 ? (nul & (0u - nul)) - 1 : 0xFFFFu;
        if ((notPrintable(v) & before) != 0) return kNotCopied;
        unsigned text = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)) & before;
        if (text != 0) end = i + 32 - (size_t)__builtin_clz(text);
        if (nul != 0) break;
    }
    return end;
#else
    size_t length = trimmedLength(data, size);
    if (!printableAscii(reinterpret_cast<const unsigned char*>(data), length, size)) return kNotCopied;
    memcpy(out, data, length);
    return length;
#endif
}

// Copies the text at in, its NUL included, to out, which may take bytes up
// to outEnd: one past the NUL copied, or null when outEnd came first (out
// then holds the part that fitted). Sixteen bytes at a step in the SSE2
// body while they lie before readable (the end of the bytes that may be
// read past the NUL; in itself when none may) and fit before outEnd; what
// is stored after the NUL is the next copy's to overwrite.
inline char* copyThroughNul(char* out, char* outEnd, const char* in, const char* readable) {
#if BYTE_SCAN_SSE2
    const __m128i zero = _mm_setzero_si128();
    while (in + 16 <= readable && out + 16 <= outEnd) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        unsigned nul = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero));
        if (nul != 0) return out + __builtin_ctz(nul) + 1;
        in += 16;
        out += 16;
    }
#else
    (void)readable;
#endif
    // The rest a byte at a time up to the NUL, which measures it on the way.
    while (out < outEnd) {
        if ((*out++ = *in++) == '\0') return out;
    }
    return nullptr;
}

}  // namespace sse2 or plain
}  // namespace bytescan
