// The standard output of a script table's command, cut into lines and each
// line into fields.
//
// Lines end at line feeds. Up to two carriage returns or line feeds at the
// end of a line are dropped (never its first character, so a line of only a
// carriage return is one field holding it). An empty line is skipped and the
// lines after it still count. A line longer than kMaxLineLength is refused
// whole, with an error in the trace, never cut into two rows.
//
// A line's fields: the line with the separator text appended (so that an
// empty last field counts), split at every occurrence of any one separator
// character; the fields between two separators count, even when empty.
#pragma once

#include <string>
#include <vector>

namespace ScriptOutput {

// Characters a line may hold (the command runner's line buffer of 10240
// bytes, less its terminator).
const size_t kMaxLineLength = 10239;

class LineReader {
public:
    // output is borrowed (null counts as empty) and must outlive the reader.
    explicit LineReader(const char* output) : next_(output != nullptr ? output : "") {}

    // The next line to make a row of, into line; false at the end.
    bool next(std::string* line);

private:
    const char* next_;
};

// The first maxFields fields of line with separators appended (as described
// above); the rest of the line is not looked at.
std::vector<std::string> splitLine(const std::string& line, const char* separators, size_t maxFields);

}  // namespace ScriptOutput
