// The script output reader and line splitter: see ScriptOutput.h.
#include "query_classes/script/ScriptOutput.h"

#include <string.h>

#include "process/ShellText.h"
#include "foundation/StringTokenizer.h"
#include "platform/baseservices/zvw.h"

namespace ScriptOutput {

// Cuts a command's output into lines and a line into fields, leaving the output itself unchanged.
// next and skipRest share one cursor, next_, and next moves it past a line before judging that
// line, so a skipped or refused line is not met again. A caller loops on next until it returns
// false, hands each line to splitLine, and may call skipRest to count what is left.
bool LineReader::next(std::string* line) {
    TLG1_BLOCK("ShellQueryClass::internalCollectData");
    while (next_ < end_) {
        const char* start = next_;
        const char* end = static_cast<const char*>(memchr(start, '\n', (size_t)(end_ - start)));
        size_t length = end != nullptr ? (size_t)(end - start) : (size_t)(end_ - start);
        next_ = end != nullptr ? end + 1 : end_;
        if (end == nullptr && cut_) {
            TLG1_TRACE(TLG1_ERROR,
                       "The output was cut at its limit inside its last line: the %zu bytes of that line make no row. "
                       "Input:<%s>",
                       length, ShellText::printable(start, length, kTraceExcerpt).c_str());
            // next_ already stands at end_, so a further call also returns false.
            return false;
        }
        // As a line buffer would hold it: the NUL ends this line's text only.
        if (const char* nul = static_cast<const char*>(memchr(start, '\0', length))) {
            TLG1_TRACE(TLG1_DETAIL1, "Line holds a NUL byte after %zu bytes: its text ends there",
                       (size_t)(nul - start));
            length = (size_t)(nul - start);
        }
        // A line that starts with a NUL has length 0 by now and is skipped like an empty one.
        if (length == 0) continue;
        // Checked before trailing carriage returns are dropped, so these count too: 10239
        // characters and a carriage return make 10240, which is refused.
        if (length > kMaxLineLength) {
            TLG1_TRACE(TLG1_ERROR, "Line of %zu characters is longer than %zu: skipped. Input:<%s>", length,
                       kMaxLineLength, ShellText::printable(start, length, kTraceExcerpt).c_str());
            continue;
        }
        line->assign(start, length);
        // "ab\r\r\r" becomes "ab\r", and "\r\r" becomes "\r".
        for (int dropped = 0; dropped < 2 && line->size() > 1; dropped++) {
            char last = line->back();
            if (last != '\r' && last != '\n') break;
            line->pop_back();
        }
        if (tlg1Bits_ & TLG1_DETAIL1)
            TLG1_ALWAYS("Line received: %s", ShellText::printable(*line, kTraceExcerpt).c_str());
        return true;
    }
    TLG1_TRACE(TLG1_DETAIL1, "getNextLineFromStdout NO MORE LINES OF DATA...RETURNED NULL TO US");
    return false;
}

size_t LineReader::skipRest() {
    size_t lines = 0;
    while (next_ < end_) {
        const char* end = static_cast<const char*>(memchr(next_, '\n', (size_t)(end_ - next_)));
        if (end == nullptr) end = end_;
        // The same test for an empty line as in next, where a leading NUL leaves no text; lines
        // that next would refuse for their length are counted here.
        if (end > next_ && *next_ != '\0') lines++;
        next_ = end < end_ ? end + 1 : end_;
    }
    return lines;
}

std::vector<std::string> splitLine(const std::string& line, const char* separators, size_t maxFields) {
    std::string text = line;
    if (separators != nullptr) text += separators;
    std::vector<std::string> fields;
    // The tokenizer takes a C text; the reader has ended the line at any NUL.
    StringTokenizer tokens(text.c_str(), separators != nullptr ? separators : "", true);
    // The bound is tested before a token is taken, so a maxFields of 0 gives no fields.
    for (const char* field; fields.size() < maxFields && (field = tokens.next()) != nullptr;) fields.push_back(field);
    return fields;
}

}  // namespace ScriptOutput
