// Strict conversions between the Unicode encoding forms the agent meets:
// UTF-8 (its own text) and UTF-16LE (the Windows platform's wide text). The
// same code serves every platform.
#pragma once

#include <stddef.h>

namespace nls {

enum UtfForm { UTF_8, UTF_16LE };

enum UtfResult {
    UTF_OK = 0,
    UTF_INVALID = 1,    // ill-formed source: a bad or overlong UTF-8 sequence, an
                        // encoded surrogate, a lone UTF-16 surrogate, an odd byte
    UTF_TOO_SMALL = 2,  // the target cannot hold the whole text
};

// Converts length bytes of from-text into at most capacity bytes of to-text,
// without a terminator. Every well-formed text converts, every code point
// from U+0000 to U+10FFFF; nothing ill-formed is passed on or replaced.
// *written gets the bytes written (also when the conversion stops).
UtfResult convertUtf(UtfForm from, const void* source, size_t length, UtfForm to, void* target, size_t capacity,
                     size_t* written);

}  // namespace nls
