/*
 * Escapes raw text for use inside XML markup, either into a malloc'd copy (escapedCopy) or onto
 * the end of an XDP::String (append). Both take their replacements from entityFor, so the two give
 * the same result under MARKUP. Under STRICT, append first tries to pass a whole UTF-8 character
 * through unchanged, and only a byte that fails this goes on to the entity and character reference
 * steps.
 */
#include "foundation/XMLText.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/XDPString.h"
#include "platform/nls/utf.h"

namespace XMLText {

// Must hold exactly the bytes entityFor has a case for: escapedCopy scans for these first, so a
// byte added to the switch alone would go out unescaped in a value with no other markup byte.
const char kMarkupBytes[] = "&'\"<>\n";

const char* entityFor(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '\'': return "&apos;";
        case '"': return "&quot;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '\n': return "&#10;";
        default: return nullptr;
    }
}

bool escapedCopy(const char* value, char** copy) {
    *copy = nullptr;
    if (value == nullptr || strpbrk(value, kMarkupBytes) == nullptr) return true;
    // "&apos;" is the longest entity: six bytes for one.
    char* text = static_cast<char*>(malloc(strlen(value) * 6 + 1));
    if (text == nullptr) return false;
    // For "a<b" the buffer has 3 * 6 + 1 = 19 bytes and "a&lt;b" with its terminator uses 7, so
    // the loop needs no bounds check.
    char* out = text;
    for (const char* in = value; *in != '\0'; in++) {
        const char* entity = entityFor(*in);
        if (entity == nullptr) {
            *out++ = *in;
            continue;
        }
        size_t n = strlen(entity);
        memcpy(out, entity, n);
        out += n;
    }
    *out = '\0';
    *copy = text;
    return true;
}

namespace {

// The bytes of a UTF-8 sequence that starts with lead, or 0 for a byte that
// starts none.
size_t utf8SequenceLength(unsigned char lead) {
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass U+10FFFF, so
    // they count as starting nothing.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The length of the whole UTF-8 character at p, 0 when none starts there.
size_t wholeCharacter(const unsigned char* p) {
    size_t length = utf8SequenceLength(*p);
    // strnlen stops at the terminator, so a sequence cut off by the end of the text (E2 82, then
    // 0) gives 2 instead of 3 and is refused before the conversion could read past the end.
    if (length == 0 || strnlen(reinterpret_cast<const char*>(p), length) != length) return 0;
    char character[4];
    size_t written = 0;
    // Converting UTF-8 to UTF-8 serves only as a check of the continuation bytes; the output is
    // dropped.
    if (nls::convertUtf(nls::UTF_8, p, length, nls::UTF_8, character, sizeof character, &written) != nls::UTF_OK) {
        return 0;
    }
    return length;
}

}  // namespace

void append(XDP::String* out, const char* text, Rule rule) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (p != nullptr && *p != '\0') {
        if (rule == STRICT && *p >= 0x80) {
            size_t length = wholeCharacter(p);
            if (length > 0) {
                out->append(reinterpret_cast<const char*>(p), (int)length);
                p += length;
                continue;
            }
        }
        // A high byte that starts no whole character also lands here and is taken alone: 0xE9
        // before a space becomes "&#233;", and the next byte is then tried as a start of its own.
        const char* entity = entityFor((char)*p);
        if (entity != nullptr) {
            out->append(entity);
        } else if (rule == STRICT && (*p < 32 || *p >= 128)) {
            // The longest reference, "&#255;", takes 7 bytes with its terminator.
            char reference[8];
            snprintf(reference, sizeof reference, "&#%u;", (unsigned)*p);
            out->append(reference);
        } else {
            out->append((char)*p);
        }
        p++;
    }
}

}  // namespace XMLText
