// The script output reader and line splitter: see ScriptOutput.h.
#include "query_classes/script/ScriptOutput.h"

#include <string.h>

#include "foundation/StringTokenizer.h"
#include "platform/baseservices/zvw.h"

namespace ScriptOutput {

bool LineReader::next(std::string* line) {
    TLG1_BLOCK("ShellQueryClass::internalCollectData");
    while (*next_ != '\0') {
        const char* end = strchr(next_, '\n');
        size_t length = end != nullptr ? (size_t)(end - next_) : strlen(next_);
        const char* start = next_;
        next_ = end != nullptr ? end + 1 : start + length;
        if (length == 0) continue;
        if (length > kMaxLineLength) {
            TLG1_TRACE(TLG1_ERROR, "Line of %zu characters is longer than %zu: skipped. Input:<%.80s...>", length,
                       kMaxLineLength, start);
            continue;
        }
        line->assign(start, length);
        for (int dropped = 0; dropped < 2 && line->size() > 1; dropped++) {
            char last = line->back();
            if (last != '\r' && last != '\n') break;
            line->pop_back();
        }
        TLG1_TRACE(TLG1_DETAIL1, "Line received: %s", line->c_str());
        return true;
    }
    TLG1_TRACE(TLG1_DETAIL1, "getNextLineFromStdout NO MORE LINES OF DATA...RETURNED NULL TO US");
    return false;
}

std::vector<std::string> splitLine(const std::string& line, const char* separators, size_t maxFields) {
    std::string text = line;
    if (separators != nullptr) text += separators;
    std::vector<std::string> fields;
    // The tokenizer takes a C text: a NUL inside the line ends it there.
    StringTokenizer tokens(text.c_str(), separators != nullptr ? separators : "", true);
    for (const char* field; fields.size() < maxFields && (field = tokens.next()) != nullptr;) fields.push_back(field);
    return fields;
}

}  // namespace ScriptOutput
