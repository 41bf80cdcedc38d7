/*
 * Turns a text line into a list of attribute values by one of three methods: the whole line, a
 * split at a separator, or the named groups of a PCRE2 regex. One of the init methods checks its
 * arguments and fixes the kind and the attribute names; apply then works by that kind and returns
 * the values in the order of attributes_. For a regex, groupOf_ runs parallel to attributes_ and
 * holds the group number of each name.
 */
#include "platform/dvrh/LineRule.h"

// Must precede the include: it makes the plain pcre2_ names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <utility>

namespace dvrh {

// initRegex frees nothing when it fails after compiling; what it had created by then is released
// here.
LineRule::~LineRule() {
    pcre2_match_data_free(matchData_);
    pcre2_match_context_free(matchContext_);
    pcre2_code_free(code_);
}

bool LineRule::initSeparator(const std::string& separator, const std::vector<std::string>& attributes,
                             std::string* error) {
    // An empty separator would be found at every position without moving the search on.
    if (separator.empty()) {
        *error = "the separator is empty";
        return false;
    }
    if (attributes.empty()) {
        *error = "a table with a separator needs its attributes";
        return false;
    }
    separator_ = separator;
    attributes_ = attributes;
    // The kind is set last in each init method, so a refused rule does not change it.
    kind_ = Kind::Separator;
    return true;
}

bool LineRule::initWholeLine(const std::vector<std::string>& attributes, std::string* error) {
    if (attributes.size() != 1) {
        *error = "without a separator or a regex a line is one attribute, but " + std::to_string(attributes.size()) +
                 " are named";
        return false;
    }
    attributes_ = attributes;
    kind_ = Kind::WholeLine;
    return true;
}

// Meant for one call per object: code_ is overwritten and groupOf_ appended to.
bool LineRule::initRegex(const std::string& pattern, const std::vector<std::string>& attributes,
                         std::string* error) {
    if (pattern.size() > kMaxPattern) {
        *error = "the regex is longer than " + std::to_string(kMaxPattern) + " bytes";
        return false;
    }
    int code = 0;
    PCRE2_SIZE offset = 0;
    // Invalid UTF-8 in a line then makes no match error; matching works around the bad bytes. \C
    // is refused at compile time, as it could match part of a character.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C, &code, &offset, nullptr);
    if (code_ == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        *error = "the regex does not compile at byte " + std::to_string(offset) + ": " +
                 reinterpret_cast<const char*>(message);
        return false;
    }

    // The name table is sorted by name; the attributes follow the pattern.
    uint32_t count = 0, entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code_, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code_, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(code_, PCRE2_INFO_NAMETABLE, &table);
    std::vector<std::pair<uint32_t, std::string>> groups;
    for (uint32_t i = 0; i < count; i++) {
        PCRE2_SPTR entry = table + (size_t)i * entrySize;
        // An entry is the group number in two bytes, high byte first, then the NUL-terminated
        // name: bytes 1 and 2 give group 258.
        groups.emplace_back((uint32_t)(entry[0] << 8 | entry[1]), reinterpret_cast<const char*>(entry + 2));
    }
    // Pairs sort by number first, which puts the groups in the order their parentheses open in the
    // pattern.
    std::sort(groups.begin(), groups.end());

    std::vector<std::string> chosen = attributes;
    // Without given attributes every named group becomes one, in pattern order.
    if (chosen.empty()) {
        for (const auto& group : groups) chosen.push_back(group.second);
        if (chosen.empty()) {
            *error = "the regex names no group (?<name>...), so its records would have no attributes";
            return false;
        }
    }
    for (const std::string& name : chosen) {
        auto at = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.second == name; });
        if (at == groups.end()) {
            *error = "the attribute \"" + name + "\" is no named group of the regex";
            return false;
        }
        groupOf_.push_back(at->first);
    }
    attributes_ = chosen;

    matchContext_ = pcre2_match_context_create(nullptr);
    // Sized from the pattern, so the match data has a pair of offsets for each group.
    matchData_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (matchContext_ == nullptr || matchData_ == nullptr) {
        *error = "no memory for the regex";
        return false;
    }
    pcre2_set_match_limit(matchContext_, kMatchLimit);
    kind_ = Kind::Regex;
    return true;
}

// Though const, a regex match writes to matchData_ and matchContext_, so two threads must not call
// this on one object at the same time.
bool LineRule::apply(const std::string& line, std::vector<std::string>* values, std::string* problem,
                     uint32_t matchLimit) const {
    switch (kind_) {
    case Kind::None:
        return false;
    case Kind::WholeLine:
        values->assign(1, line);
        return true;
    case Kind::Separator: {
        values->assign(attributes_.size(), std::string());
        size_t at = 0;
        for (size_t i = 0; i < attributes_.size(); i++) {
            // The last attribute takes the rest of the line, separators included: with ';' and
            // three attributes, "a;b;c;d" gives "a", "b", "c;d". A short line "a" gives "a" and
            // two empty values.
            size_t cut = i + 1 < attributes_.size() ? line.find(separator_, at) : std::string::npos;
            if (cut == std::string::npos) {
                (*values)[i] = line.substr(at);
                break;
            }
            (*values)[i] = line.substr(at, cut - at);
            at = cut + separator_.size();
        }
        return true;
    }
    case Kind::Regex: {
        // Set on each call, so a limit given for one line does not carry over to the next.
        pcre2_set_match_limit(matchContext_, matchLimit);
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, matchData_,
                             matchContext_);
        if (rc < 0) {
            // A plain mismatch leaves *problem untouched; an error such as a reached match limit
            // is described there. Both return false, so the caller tells them apart by clearing
            // *problem beforehand.
            if (rc != PCRE2_ERROR_NOMATCH && problem != nullptr) {
                PCRE2_UCHAR message[256];
                pcre2_get_error_message(rc, message, sizeof message);
                *problem = reinterpret_cast<const char*>(message);
            }
            return false;
        }
        const PCRE2_SIZE* span = pcre2_get_ovector_pointer(matchData_);
        uint32_t spans = pcre2_get_ovector_count(matchData_);
        values->clear();
        for (uint32_t group : groupOf_) {
            // Group g spans the bytes from span[2g] up to span[2g + 1]. A group that took no part
            // in the match is PCRE2_UNSET and yields an empty value, which keeps values aligned
            // with attributes_.
            PCRE2_SIZE begin = group < spans ? span[2 * group] : PCRE2_UNSET;
            PCRE2_SIZE end = group < spans ? span[2 * group + 1] : PCRE2_UNSET;
            values->push_back(begin != PCRE2_UNSET && end >= begin ? line.substr(begin, end - begin) : std::string());
        }
        return true;
    }
    }
    return false;
}

}  // namespace dvrh
