// Fuzz target for the universal provider's metafile reader and the rules it
// builds: the input is a metafile (up to its first NUL, as the provider's
// load call takes a C string). A metafile the reader accepts has every
// table's rule applied to a few fixed lines and to the input's own lines.
// The whole input is also cut into lines by a LineAssembler, in chunks as
// reads would bring it, at a small limit so that lines get cut. Beyond crashes and sanitizer reports it
// checks that
//   - a refusal always says why;
//   - an accepted table has a name, a file and a limit and poll in bounds;
//   - every record of a rule carries exactly the rule's attributes;
//   - a line is delivered once, within the limit, as a prefix of the bytes
//     written (whole when it fits), and nothing but lines is delivered.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/dvrh/LineAssembler.h"
#include "platform/dvrh/Metafile.h"

namespace {

void applyRule(const dvrh::LineRule& rule, const std::string& line) {
    std::vector<std::string> values;
    if (rule.apply(line, &values) && values.size() != rule.attributes().size()) abort();
}

// The newline-ended segments of text with their NULs dropped, and the
// unfinished rest as the last one.
std::vector<std::string> segments(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\n') {
            out.emplace_back();
        } else if (c != '\0') {
            out.back().push_back(c);
        }
    }
    return out;
}

void checkAssembly(const std::string& text, size_t limit, size_t step) {
    std::vector<std::pair<std::string, size_t>> got;
    dvrh::LineAssembler lines(limit);
    auto emit = [&](const std::string& line, size_t length) { got.emplace_back(line, length); };
    for (size_t at = 0; at < text.size(); at += step)
        lines.feed(text.data() + at, std::min(step, text.size() - at), emit);
    lines.finish(emit);

    size_t next = 0;
    for (const std::string& segment : segments(text)) {
        if (segment.empty() || segment == "\r") continue;  // empty lines make no record
        if (next >= got.size()) abort();
        const std::string& line = got[next].first;
        if (got[next].second != segment.size() && got[next].second + 1 != segment.size()) abort();
        if (line.size() > limit || segment.compare(0, line.size(), line) != 0) abort();
        bool fits = segment.size() <= limit;
        std::string whole = segment.back() == '\r' ? segment.substr(0, segment.size() - 1) : segment;
        if (fits && line != whole) abort();
        if (!fits && line.size() + 3 < limit) abort();  // at most one character's bytes are given back
        next++;
    }
    if (next != got.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkAssembly(std::string(reinterpret_cast<const char*>(data), size), dvrh::TableSpec::kMinLineLimit + size % 64,
                  1 + size % 7);

    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    dvrh::Metafile metafile;
    std::string error;
    if (!dvrh::parseMetafile(text, &metafile, &error)) {
        if (error.empty()) abort();
        return 0;
    }
    if (metafile.tables.empty() || metafile.pollMs < dvrh::Metafile::kMinPollMs ||
        metafile.pollMs > dvrh::Metafile::kMaxPollMs)
        abort();

    static const char* const fixed[] = {"a", "12:00 ERROR [42] disk full", "x|y|z|w", "\xc3\xa9|\xff,;\t ",
                                        "2024-01-31 23:59:59.999 WARN  svc=42 text with spaces"};
    std::vector<std::string> own = segments(text);
    if (own.size() > 8) own.resize(8);
    for (const dvrh::TableSpec& table : metafile.tables) {
        if (table.name.empty() || table.file.empty() || table.rule == nullptr || table.rule->attributes().empty() ||
            table.lineLimit < dvrh::TableSpec::kMinLineLimit || table.lineLimit > dvrh::TableSpec::kMaxLineLimit)
            abort();
        for (const char* line : fixed) applyRule(*table.rule, line);
        for (const std::string& line : own) applyRule(*table.rule, line.substr(0, 256));
    }
    return 0;
}
