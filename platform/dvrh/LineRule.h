// LineRule: how one log line becomes the values of one record.
//
// Three forms, as a metafile table gives them:
//   - a separator: the line is cut at every occurrence of the separator text;
//     field i goes to attribute i, the last attribute keeps the rest of the
//     line (separators included), and attributes without a field are empty;
//   - a regular expression (Perl-compatible, through PCRE2) whose groups are
//     named as (?<name>...): each attribute takes its group's text (empty
//     when the group took no part in the match); a line that does not match
//     makes no record;
//   - neither: the whole line is the one attribute.
// Every record of a rule carries the same attributes in the same order, so a
// client can check them once against its columns.
//
// PCRE2 rather than the C library's regcomp: regcomp builds a copy of a
// group for every repetition and takes seconds to minutes over some short
// patterns, while PCRE2 bounds both the compiled size and the work of one
// match. Patterns and lines are UTF-8; a line's invalid bytes match nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;
struct pcre2_real_match_data_8;

namespace dvrh {

class LineRule {
public:
    // Longest pattern accepted, in bytes, and the bound of the backtracking
    // steps of one match (a line that needs more makes no record).
    static const size_t kMaxPattern = 4096;
    static const uint32_t kMatchLimit = 1000000;

    LineRule() = default;
    ~LineRule();
    LineRule(const LineRule&) = delete;
    LineRule& operator=(const LineRule&) = delete;

    // Cuts lines at separator; attributes are the names in order (one at least).
    bool initSeparator(const std::string& separator, const std::vector<std::string>& attributes, std::string* error);
    // Compiles pattern; attributes choose and order the named groups, or, when
    // empty, every named group in pattern order is an attribute.
    bool initRegex(const std::string& pattern, const std::vector<std::string>& attributes, std::string* error);
    // The whole line is the one attribute.
    bool initWholeLine(const std::vector<std::string>& attributes, std::string* error);

    const std::vector<std::string>& attributes() const { return attributes_; }
    // Whether lines are matched against an expression (the only form whose
    // work depends on the line's content rather than only its length).
    bool matches() const { return kind_ == Kind::Regex; }

    // One value per attribute into values; false (values untouched) when the
    // line does not match the expression, with *problem set when matching
    // failed rather than found no match, as when it needed more than
    // matchLimit backtracking steps. One thread at a time.
    bool apply(const std::string& line, std::vector<std::string>* values, std::string* problem = nullptr,
               uint32_t matchLimit = kMatchLimit) const;

private:
    enum class Kind { None, Separator, Regex, WholeLine };

    Kind kind_ = Kind::None;
    std::vector<std::string> attributes_;
    std::string separator_;
    pcre2_real_code_8* code_ = nullptr;
    pcre2_real_match_context_8* matchContext_ = nullptr;
    pcre2_real_match_data_8* matchData_ = nullptr;
    std::vector<uint32_t> groupOf_;  // the group number of each attribute
};

}  // namespace dvrh
