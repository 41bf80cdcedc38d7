// LineRule: how one log line becomes the values of one record.
//
// Three forms, as a metafile table gives them:
//   - a separator: the line is cut at every occurrence of the separator text;
//     field i goes to attribute i, the last attribute keeps the rest of the
//     line (separators included), and attributes without a field are empty;
//   - a regular expression (POSIX extended) whose groups are named as
//     (?<name>...): each attribute takes its group's text (empty when the
//     group took no part in the match); a line that does not match makes no
//     record;
//   - neither: the whole line is the one attribute.
// Every record of a rule carries the same attributes in the same order, so a
// client can check them once against its columns.
//
// POSIX has no named groups: the names are taken out before regcomp sees the
// pattern, which is possible because in an extended expression every
// unescaped parenthesis outside a bracket expression opens a group.
// Back-references are refused (they make matching exponential and extract
// nothing a group cannot), and so is a pattern whose repetitions expand past
// a bound, since regcomp builds every repeated copy and can exhaust memory.
#pragma once

#include <regex.h>
#include <stddef.h>

#include <string>
#include <vector>

namespace dvrh {

class LineRule {
public:
    LineRule() = default;
    ~LineRule();
    LineRule(const LineRule&) = delete;
    LineRule& operator=(const LineRule&) = delete;

    // Longest pattern accepted, in bytes, and the bound on its expanded size
    // (atoms counted with their repetitions).
    static const size_t kMaxPattern = 4096;
    static const long kMaxExpandedSize = 10000;

    // Cuts lines at separator; attributes are the names in order (one at least).
    bool initSeparator(const std::string& separator, const std::vector<std::string>& attributes, std::string* error);
    // Compiles pattern; attributes choose and order the named groups, or, when
    // empty, every named group in pattern order is an attribute.
    bool initRegex(const std::string& pattern, const std::vector<std::string>& attributes, std::string* error);
    // The whole line is the one attribute.
    bool initWholeLine(const std::vector<std::string>& attributes, std::string* error);

    const std::vector<std::string>& attributes() const { return attributes_; }

    // One value per attribute into values; false (values untouched) when the
    // line does not match the rule's expression. line holds no NUL byte.
    bool apply(const std::string& line, std::vector<std::string>* values) const;

private:
    enum class Kind { None, Separator, Regex, WholeLine };

    Kind kind_ = Kind::None;
    std::vector<std::string> attributes_;
    std::string separator_;
    regex_t regex_;
    size_t groupCount_ = 0;
    std::vector<size_t> groupOf_;  // the group number of each attribute
};

// Takes the names out of a pattern's (?<name>...) groups. ere receives the
// plain extended expression, names one entry per group in order ("" for an
// unnamed group). False with a reason for a malformed or refused pattern.
bool translateNamedGroups(const std::string& pattern, std::string* ere, std::vector<std::string>* names,
                          std::string* error);

}  // namespace dvrh
