// RowPrinter: the plan of a row's columns, and the copy of its texts that
// checks for control bytes many bytes at a time (every printed text passes
// here).
#include "platform/framework/RowPrinter.h"

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>

#include "platform/framework/RowFields.h"
#include "process/ShellText.h"

#if defined(__SSE2__)
namespace {

// A bit for each of the sixteen bytes that is no printable ASCII: a control
// (at most 0x1f, or 0x7f) or a byte of 0x80 and above (its top bit).
inline unsigned notPlain(__m128i v) {
    const __m128i low = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
    return (unsigned)_mm_movemask_epi8(
        _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v), _mm_cmpeq_epi8(v, del))));
}

}  // namespace
#endif

RowPrinter::RowPrinter(const std::vector<ColumnInfo>& columns) {
    for (const ColumnInfo& info : columns) {
        Column c;
        bool fits = info.offset >= 0 && info.length > 0;
        c.offset = fits ? (size_t)info.offset : 0;
        c.end = fits ? c.offset + (size_t)info.length : SIZE_MAX;
        c.width = ymf::isText(info) ? 0 : (info.type == YMF_TYPE_INT16 ? 2 : info.length);
        if (c.width == 0) {
            c.kind = Column::kText;
            line_ += fits ? (size_t)info.length * 4 : 0;  // every byte may become \xHH
        } else {
            c.kind =
                c.width == 1 || c.width == 2 || c.width == 4 || c.width == 8 ? Column::kInteger : Column::kNone;
            line_ += 20;  // the longest 64-bit integer
        }
        plan_.push_back(c);
    }
    line_ += plan_.size() + 1;  // the tabs and the newline
    buffer_.reset(new char[line_]);
}

void RowPrinter::append(std::string* reply, const char* row, size_t rowSize) const {
    char* out = buffer_.get();
    for (size_t i = 0; i < plan_.size(); i++) {
        const Column& c = plan_[i];
        if (i > 0) *out++ = '\t';
        if (c.end > rowSize) continue;
        const char* data = row + c.offset;
        if (c.kind == Column::kText) {
            out = printField(out, data, c.end - c.offset);
        } else if (c.kind == Column::kInteger) {
            out = std::to_chars(out, out + 20, ymf::ReadInteger(data, c.width)).ptr;
        }
    }
    *out++ = '\n';
    reply->append(buffer_.get(), (size_t)(out - buffer_.get()));
}

// A field of sixteen bytes or more is read sixteen bytes at a time: the
// blanks that fill its end are stepped over from there, then one pass from
// its start stores each sixteen to out as read (what lies after the text is
// overwritten by the next column) and finds the text's end (its NUL, or the
// last byte that is no blank) and whether it is printable ASCII. Any other
// text goes by printText.
char* RowPrinter::printField(char* out, const char* data, size_t size) {
#if defined(__SSE2__)
    const __m128i blanks = _mm_set1_epi8(' '), nuls = _mm_setzero_si128();
    auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    auto blank = [&](const char* at) { return _mm_movemask_epi8(_mm_cmpeq_epi8(load(at), blanks)) == 0xFFFF; };
    size_t limit = size - size % 16;  // the bytes from limit on are blanks
    auto slowly = [&] { return printText(out, data, ymf::TrimmedLength(data, size), size); };
    if (size < 16 || (limit < size && !blank(data + size - 16))) return slowly();
    while (limit > 0 && blank(data + limit - 16)) limit -= 16;
    size_t end = 0;
    for (size_t i = 0; i < limit; i += 16) {
        __m128i v = load(data + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        unsigned nul = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, nuls));
        unsigned before = nul != 0 ? (nul & (0u - nul)) - 1 : 0xFFFFu;
        if ((notPlain(v) & before) != 0) return slowly();
        unsigned text = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)) & before;
        if (text != 0) end = i + 32 - (size_t)__builtin_clz(text);
        if (nul != 0) break;
    }
    return out + end;
#else
    return printText(out, data, ymf::TrimmedLength(data, size), size);
#endif
}

// Whether the first length bytes are all printable ASCII (no control, no
// byte of 0x80 and above, which must be checked as UTF-8); room bytes (at
// least length) may be read. Sixteen bytes at a time with SSE2 (a control
// is at most 0x1f, or 0x7f; a byte of 0x80 and above has its top bit),
// else eight: a byte below 0x20 or equal to 0x7f borrows into its own top
// bit.
bool RowPrinter::plain(const unsigned char* bytes, size_t length, size_t room) {
    size_t i = 0;
#if defined(__SSE2__)
    auto controls = [](const unsigned char* at) {
        return notPlain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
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
        if (control(bytes[i])) return false;
    return true;
}

// Copies the text whole when it is printable ASCII (the usual case), else
// character by character with ShellText's escapes. room as for plain.
char* RowPrinter::printText(char* out, const char* text, size_t length, size_t room) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    if (plain(bytes, length, room)) {
        memcpy(out, text, length);
        return out + length;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length;) {
        size_t size = ShellText::printableCharacter(bytes + i, length - i);
        if (size > 0) {
            memcpy(out, bytes + i, size);
            out += size;
            i += size;
            continue;
        }
        unsigned char c = bytes[i++];
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 15];
    }
    return out;
}
