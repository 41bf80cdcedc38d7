// Strict UTF-8 and UTF-16LE conversions: see utf.h.
#include "platform/nls/utf.h"

#include <stdint.h>

namespace nls {

namespace {

// Converts between UTF-8 and UTF-16LE one code point at a time. convertUtf has a reader decode at
// the input offset, which moves only on success, and a writer encode the result into the remaining
// room. It stops at the end of input, the first ill-formed sequence or the first character that
// does not fit, so the output ends on a character boundary. No state survives a call, so a
// character split across two calls is invalid.
const uint32_t kEnd = 0xFFFFFFFF;      // no more input
// Both markers lie above 0x10FFFF, so no decoded code point can equal them.
const uint32_t kInvalid = 0xFFFFFFFE;  // ill-formed input

bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Reads one code point at *at; advances *at past it.
uint32_t nextUtf8(const unsigned char* s, size_t length, size_t* at) {
    if (*at >= length) return kEnd;
    unsigned char b = s[*at];
    int extra;
    uint32_t c, min;
    if (b < 0x80) {
        (*at)++;
        return b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        extra = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3, c = b & 0x07, min = 0x10000;
    } else {
        return kInvalid;  // a continuation byte, C0, C1 or F5 to FF
    }
    // The lead byte counts too: with extra = 2 at least 3 bytes must remain, which keeps the loop
    // below within length.
    if (length - *at <= (size_t)extra) return kInvalid;  // cut short
    for (int k = 1; k <= extra; k++) {
        unsigned char t = s[*at + k];
        if ((t & 0xC0) != 0x80) return kInvalid;
        c = (c << 6) | (t & 0x3F);
    }
    // min catches overlong forms whose lead byte passed: E0 80 80 decodes to 0, below 0x800. F4 90
    // 80 80 gives 0x110000, past the last code point.
    if (c < min || c > 0x10FFFF || isSurrogate(c)) return kInvalid;
    *at += (size_t)extra + 1;
    return c;
}

uint32_t nextUtf16(const unsigned char* s, size_t length, size_t* at) {
    if (*at >= length) return kEnd;
    if (length - *at < 2) return kInvalid;
    uint32_t c = s[*at] | (uint32_t)s[*at + 1] << 8;
    if (c >= 0xDC00 && c <= 0xDFFF) return kInvalid;  // a low surrogate first
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (length - *at < 4) return kInvalid;
        uint32_t low = s[*at + 2] | (uint32_t)s[*at + 3] << 8;
        if (low < 0xDC00 || low > 0xDFFF) return kInvalid;
        *at += 4;
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    *at += 2;
    return c;
}

// Writes c; returns the bytes it takes, or 0 when it does not fit in room.
size_t putUtf8(uint32_t c, unsigned char* out, size_t room) {
    if (c < 0x80) {
        if (room < 1) return 0;
        out[0] = (unsigned char)c;
        return 1;
    }
    if (c < 0x800) {
        if (room < 2) return 0;
        out[0] = (unsigned char)(0xC0 | c >> 6);
        out[1] = (unsigned char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        if (room < 3) return 0;
        out[0] = (unsigned char)(0xE0 | c >> 12);
        out[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (unsigned char)(0x80 | (c & 0x3F));
        return 3;
    }
    if (room < 4) return 0;
    out[0] = (unsigned char)(0xF0 | c >> 18);
    out[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (unsigned char)(0x80 | (c & 0x3F));
    return 4;
}

size_t putUtf16(uint32_t c, unsigned char* out, size_t room) {
    if (c < 0x10000) {
        if (room < 2) return 0;
        out[0] = (unsigned char)c;
        out[1] = (unsigned char)(c >> 8);
        return 2;
    }
    if (room < 4) return 0;
    // 0x1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
    // DE00.
    uint32_t high = 0xD800 + ((c - 0x10000) >> 10), low = 0xDC00 + ((c - 0x10000) & 0x3FF);
    out[0] = (unsigned char)high;
    out[1] = (unsigned char)(high >> 8);
    out[2] = (unsigned char)low;
    out[3] = (unsigned char)(low >> 8);
    return 4;
}

}  // namespace

UtfResult convertUtf(UtfForm from, const void* source, size_t length, UtfForm to, void* target, size_t capacity,
                     size_t* written) {
    const unsigned char* in = static_cast<const unsigned char*>(source);
    unsigned char* out = static_cast<unsigned char*>(target);
    size_t at = 0, filled = 0;
    UtfResult result = UTF_OK;
    for (;;) {
        uint32_t c = from == UTF_8 ? nextUtf8(in, length, &at) : nextUtf16(in, length, &at);
        if (c == kEnd) break;
        if (c == kInvalid) {
            result = UTF_INVALID;
            break;
        }
        size_t n = to == UTF_8 ? putUtf8(c, out + filled, capacity - filled)
                               : putUtf16(c, out + filled, capacity - filled);
        // Zero can only mean lack of room, since even U+0000 takes a byte; the writers check room
        // before storing, so no partial character is left.
        if (n == 0) {
            result = UTF_TOO_SMALL;
            break;
        }
        filled += n;
    }
    if (written != nullptr) *written = filled;
    return result;
}

}  // namespace nls
