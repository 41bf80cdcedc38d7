// The standard output of a script table's command, cut into lines and each
// line into fields.
//
// The output is read as bytes with its length: lines end at line feeds, and
// a NUL byte ends only the text of the line that holds it (the lines after
// it still count). Up to two carriage returns or line feeds at the end of a
// line are dropped (never its first character, so a line of only a carriage
// return is one field holding it). An empty line is skipped and the lines
// after it still count. A line longer than kMaxLineLength is refused whole,
// with an error in the trace, never cut into two rows. When the command
// runner cut the output at its bound, a last line without its line feed is
// incomplete: it makes no row, and the trace says so.
//
// A line's fields: the line with the separator text appended (so that an
// empty last field counts), split at every occurrence of any one separator
// character; the fields between two separators count, even when empty.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace ScriptOutput {

// Characters a line may hold (the command runner's line buffer of 10240
// bytes, less its terminator).
const size_t kMaxLineLength = 10239;
// Bytes of command output that one trace line shows.
const size_t kTraceExcerpt = 256;

class LineReader {
public:
    // output (length bytes) is borrowed and must outlive the reader; null
    // counts as empty. cut: the output was cut at the runner's bound.
    LineReader(const char* output, size_t length, bool cut = false)
        : next_(output != nullptr ? output : ""), end_(output != nullptr ? output + length : next_), cut_(cut) {}

    // The next line to make a row of, into line; false at the end.
    bool next(std::string* line);
    // Skips the rest of the output: the number of lines (not empty) skipped.
    size_t skipRest();

private:
    const char* next_;
    const char* end_;
    bool cut_;
};

// The first maxFields fields of line with separators appended (as described
// above); the rest of the line is not looked at.
std::vector<std::string> splitLine(const std::string& line, const char* separators, size_t maxFields);

}  // namespace ScriptOutput
