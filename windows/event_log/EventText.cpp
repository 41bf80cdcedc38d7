// EventText: see EventText.h.
#include "windows/event_log/EventText.h"

#include "platform/baseservices/zvw.h"

namespace {

// Expands, splits and converts the UTF-16 texts of event messages. Insertion strings and parameter
// references are expanded by separate functions, each in one pass over its input, so text they
// insert is not scanned again by the same call. Both build their output through the append
// helpers, which silently drop what exceeds EVENT_TEXT_LIMIT units. The UTF-8 conversions put
// U+FFFD in place of malformed input instead of failing.
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Appends what fits under the limit.
void append(WideText& out, const WideText& text) {
    // Keeps the unsigned subtraction below from wrapping around.
    if (out.size() >= EVENT_TEXT_LIMIT) return;
    out.append(text, 0, EVENT_TEXT_LIMIT - out.size());
}
void append(WideText& out, const char16_t* text, size_t length) {
    if (out.size() >= EVENT_TEXT_LIMIT) return;
    if (length > EVENT_TEXT_LIMIT - out.size()) length = EVENT_TEXT_LIMIT - out.size();
    out.append(text, length);
}
void append(WideText& out, char16_t c) {
    if (out.size() < EVENT_TEXT_LIMIT) out.push_back(c);
}

// The length of a "!format!" at position, or 0 when there is none.
size_t formatLength(const WideText& text, size_t position) {
    if (position >= text.size() || text[position] != u'!') return 0;
    size_t end = text.find(u'!', position + 1);
    // Counts both marks, so "!s!" gives 3. An unclosed mark gives 0 and stays in the text as an
    // ordinary character.
    return end == WideText::npos ? 0 : end - position + 1;
}

}  // namespace

WideText substituteInsertionStrings(const WideText& text, const std::vector<WideText>& strings) {
    WideText out;
    size_t i = 0;
    while (i < text.size() && out.size() < EVENT_TEXT_LIMIT) {
        char16_t c = text[i];
        // A percent sign that ends the text has nothing to escape and is copied as it is.
        if (c != u'%' || i + 1 >= text.size()) {
            append(out, c);
            i++;
            continue;
        }
        char16_t next = text[i + 1];
        if (isDigit(next) && next != u'0') {
            size_t end = i + 2;
            unsigned number = next - u'0';
            // Two digits at most: "%123" is insertion string 12 followed by the character "3".
            if (end < text.size() && isDigit(text[end])) number = number * 10 + (text[end++] - u'0');
            // A format is skipped, not applied: "%1!d!" inserts string 1 just as "%1" does.
            end += formatLength(text, end);
            if (number <= strings.size()) {
                append(out, strings[number - 1]);
            } else {
                // With no such string, the reference stays as written, its format included.
                append(out, text.data() + i, end - i);
            }
            i = end;
            continue;
        }
        switch (next) {
        case u'0':
            // "%0" ends the message, and whatever follows it is discarded.
            return out;
        case u'n':
            append(out, u'\r');
            append(out, u'\n');
            break;
        case u't':
            append(out, u'\t');
            break;
        case u'r':
            append(out, u'\r');
            break;
        case u'b':
        case u' ':
            append(out, u' ');
            break;
        default:  // "%%", "%.", "%!" and anything else: the character itself
            append(out, next);
            break;
        }
        i += 2;
    }
    return out;
}

bool replaceParameterReferences(const WideText& text, const ParameterLookup& lookup, WideText& result) {
    TLG1_ENTER("replaceParameterReferences");
    enum { MAX_DIGITS = 23 };
    WideText out;
    bool replaced = false;
    size_t i = 0;
    while (i < text.size()) {
        if (i + 2 < text.size() && text[i] == u'%' && text[i + 1] == u'%' && isDigit(text[i + 2])) {
            // Digits are counted before any conversion; a run longer than MAX_DIGITS is refused as
            // a whole, not cut.
            size_t start = i + 2, end = start;
            while (end < text.size() && end - start < MAX_DIGITS && isDigit(text[end])) end++;
            if (end < text.size() && isDigit(text[end])) {
                TLG1_TRACE(TLG1_ERROR, "Illegal parameter.  Contents of input: <%s>\n", toUtf8(text).c_str());
                // Only the first percent sign is copied here. The second is then followed by a
                // digit rather than another percent sign, so the rest passes through as plain
                // text.
                append(out, u'%');
                i++;
                continue;
            }
            uint64_t number = 0;
            // Stops once the number exceeds 32 bits, so the 64-bit sum cannot overflow. A
            // reference such as "%%4294967296" is not looked up and stays as written.
            for (size_t d = start; d < end && number <= UINT32_MAX; d++) number = number * 10 + (text[d] - u'0');
            WideText parameter;
            if (number <= UINT32_MAX && lookup && lookup((uint32_t)number, parameter)) {
                append(out, parameter);
                replaced = true;
            } else {
                append(out, text.data() + i, end - i);
            }
            i = end;
            continue;
        }
        append(out, text[i]);
        i++;
    }
    // Without a replacement, result keeps its former value, so the caller has to go by the return
    // value.
    if (replaced) result = out;
    return replaced;
}

std::vector<WideText> splitMessageFileList(const WideText& list) {
    std::vector<WideText> files;
    size_t start = 0;
    for (;;) {
        size_t semicolon = list.find(u';', start);
        if (semicolon == WideText::npos) {
            files.push_back(list.substr(start));
            break;
        }
        files.push_back(list.substr(start, semicolon - start));
        // A closing semicolon adds no empty entry: "a;b;" gives "a" and "b". An empty entry in the
        // middle is kept, and an empty list gives one empty entry.
        if (semicolon + 1 == list.size()) break;
        start = semicolon + 1;
    }
    return files;
}

WideText wideDecimal(uint32_t number) {
    std::string digits = std::to_string(number);
    // Decimal digits are ASCII, so widening each char gives the right UTF-16 unit.
    return WideText(digits.begin(), digits.end());
}

std::string toUtf8(const WideText& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair, and the increment consumes its second half: D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

WideText fromUtf8(const std::string& text) {
    WideText out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = (unsigned char)text[i];
        uint32_t c;
        size_t length;
        if (b < 0x80) {
            c = b, length = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, length = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, length = 4;
        } else {
            // A stray continuation byte, or a byte that cannot begin a sequence.
            out += u'\xFFFD';
            i++;
            continue;
        }
        // False when the text ends inside the sequence; the loop then reads no byte past the end.
        bool ok = i + length <= text.size();
        for (size_t k = 1; ok && k < length; k++) {
            unsigned char cont = (unsigned char)text[i + k];
            if ((cont & 0xC0) != 0x80) {
                ok = false;
            } else {
                c = (c << 6) | (cont & 0x3F);
            }
        }
        // The smallest code point that needs each length, indexed by length. It refuses overlong
        // forms: C0 80 decodes to 0, below 0x80.
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\xFFFD';
            // Advances one byte, not the whole length, so a valid character after a broken
            // sequence survives: E2 82 41 gives two U+FFFD and then "A".
            i++;
            continue;
        }
        if (c >= 0x10000) {
            // The remaining 20 bits are split in two halves of ten: 0x1F600 leaves 0xF600, which
            // gives D83D and DE00.
            c -= 0x10000;
            out += (char16_t)(0xD800 + (c >> 10));
            out += (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            out += (char16_t)c;
        }
        i += length;
    }
    return out;
}
