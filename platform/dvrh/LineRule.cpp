#include "platform/dvrh/LineRule.h"

#include <ctype.h>

#include <algorithm>

namespace dvrh {

namespace {

bool isNameChar(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Sizes add and multiply without overflow: anything past the bound is the bound plus one.
long capped(long value) { return std::min(value, LineRule::kMaxExpandedSize + 1); }

// The end of the bracket expression that starts at open (the index of its
// closing ']'), or npos when it is not closed.
size_t bracketEnd(const std::string& s, size_t open) {
    size_t j = open + 1;
    if (j < s.size() && s[j] == '^') j++;
    if (j < s.size() && s[j] == ']') j++;  // a leading ']' is literal
    while (j < s.size()) {
        if (s[j] == '[' && j + 1 < s.size() && (s[j + 1] == ':' || s[j + 1] == '.' || s[j + 1] == '=')) {
            char kind = s[j + 1];
            size_t close = j + 2;
            while (close + 1 < s.size() && !(s[close] == kind && s[close + 1] == ']')) close++;
            if (close + 1 >= s.size()) return std::string::npos;
            j = close + 2;
            continue;
        }
        if (s[j] == ']') return j;
        j++;
    }
    return std::string::npos;
}

// Reads an interval "{n}", "{n,}", "{,m}" or "{n,m}" at open; its largest
// count (n + 1 for "{n,}", as one more copy stands for the open end) and its
// length, or false when the text is no interval.
bool readInterval(const std::string& s, size_t open, long* bound, size_t* length) {
    size_t j = open + 1;
    long low = 0, high = -1;
    bool digits = false;
    while (j < s.size() && isdigit((unsigned char)s[j])) {
        low = capped(low * 10 + (s[j] - '0'));
        digits = true;
        j++;
    }
    bool comma = j < s.size() && s[j] == ',';
    if (comma) {
        j++;
        if (j < s.size() && isdigit((unsigned char)s[j])) {
            high = 0;
            while (j < s.size() && isdigit((unsigned char)s[j])) {
                high = capped(high * 10 + (s[j] - '0'));
                j++;
            }
        }
    }
    if (j >= s.size() || s[j] != '}' || (!digits && high < 0)) return false;
    *bound = !comma ? low : high >= 0 ? std::max(low, high) : low + 1;
    *length = j - open + 1;
    return true;
}

}  // namespace

bool translateNamedGroups(const std::string& pattern, std::string* ere, std::vector<std::string>* names,
                          std::string* error) {
    ere->clear();
    names->clear();
    if (pattern.size() > LineRule::kMaxPattern) {
        *error = "the regex is longer than " + std::to_string(LineRule::kMaxPattern) + " bytes";
        return false;
    }
    // Expanded size of each open group (the whole pattern at the bottom) and
    // of the last atom, which a following interval repeats.
    std::vector<long> open(1, 0);
    long lastAtom = 0;
    const std::string& s = pattern;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '\\') {
            if (i + 1 >= s.size()) {
                *error = "the regex ends with a lone backslash";
                return false;
            }
            if (s[i + 1] >= '1' && s[i + 1] <= '9') {
                *error = "the regex uses a back-reference (\\" + std::string(1, s[i + 1]) + "), which is not supported";
                return false;
            }
            ere->append(s, i, 2);
            i++;
            lastAtom = 1;
            open.back() = capped(open.back() + 1);
        } else if (c == '[') {
            size_t end = bracketEnd(s, i);
            if (end == std::string::npos) {
                *error = "the regex has a '[' without its ']'";
                return false;
            }
            ere->append(s, i, end - i + 1);
            i = end;
            lastAtom = 1;
            open.back() = capped(open.back() + 1);
        } else if (c == '(') {
            std::string name;
            if (i + 1 < s.size() && s[i + 1] == '?') {
                if (i + 2 >= s.size() || s[i + 2] != '<') {
                    *error = "the regex has a group \"(?\" that is not a named group; a named group is written (?<name>...)";
                    return false;
                }
                size_t close = s.find('>', i + 3);
                if (close == std::string::npos) {
                    *error = "the regex has a group name without its '>'";
                    return false;
                }
                name = s.substr(i + 3, close - i - 3);
                if (name.empty() || !std::all_of(name.begin(), name.end(), isNameChar)) {
                    *error = "the regex names a group \"" + name + "\"; a name is letters, digits and '_'";
                    return false;
                }
                if (std::find(names->begin(), names->end(), name) != names->end()) {
                    *error = "the regex names two groups \"" + name + "\"";
                    return false;
                }
                i = close;
            }
            names->push_back(name);
            ere->push_back('(');
            open.push_back(0);
        } else if (c == ')' && open.size() > 1) {
            lastAtom = capped(open.back() + 1);
            open.pop_back();
            open.back() = capped(open.back() + lastAtom);
            ere->push_back(')');
        } else if (c == '{') {
            long bound = 0;
            size_t length = 0;
            if (readInterval(s, i, &bound, &length)) {
                if (bound > 1) {
                    open.back() = capped(open.back() + capped(lastAtom * (bound - 1)));
                    lastAtom = capped(lastAtom * bound);
                }
                ere->append(s, i, length);
                i += length - 1;
            } else {
                ere->push_back(c);  // regcomp judges a brace that starts no interval
                lastAtom = 1;
                open.back() = capped(open.back() + 1);
            }
        } else if (c == '+') {
            // regcomp makes "x+" of "x" and "x*": a copy for every '+', so "x++++" doubles four times.
            open.back() = capped(open.back() + lastAtom);
            lastAtom = capped(lastAtom * 2);
            ere->push_back(c);
        } else if (c == '*' || c == '?' || c == '|' || c == '^' || c == '$') {
            ere->push_back(c);
        } else {
            ere->push_back(c);
            lastAtom = 1;
            open.back() = capped(open.back() + 1);
        }
        if (open.back() > LineRule::kMaxExpandedSize || lastAtom > LineRule::kMaxExpandedSize) {
            *error = "the regex repeats too much: it would expand to more than " +
                     std::to_string(LineRule::kMaxExpandedSize) + " atoms";
            return false;
        }
    }
    return true;
}

LineRule::~LineRule() {
    if (kind_ == Kind::Regex) regfree(&regex_);
}

bool LineRule::initSeparator(const std::string& separator, const std::vector<std::string>& attributes,
                             std::string* error) {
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

bool LineRule::initRegex(const std::string& pattern, const std::vector<std::string>& attributes,
                         std::string* error) {
    std::string ere;
    std::vector<std::string> names;
    if (!translateNamedGroups(pattern, &ere, &names, error)) return false;
    int rc = regcomp(&regex_, ere.c_str(), REG_EXTENDED);
    if (rc != 0) {
        char message[256];
        regerror(rc, &regex_, message, sizeof message);
        *error = std::string("the regex does not compile: ") + message;
        return false;
    }
    kind_ = Kind::Regex;  // from here the destructor frees the expression
    groupCount_ = regex_.re_nsub;
    if (groupCount_ != names.size()) {
        *error = "the regex's groups cannot be told apart";
        return false;
    }
    std::vector<std::string> chosen = attributes;
    if (chosen.empty()) {
        for (const std::string& name : names)
            if (!name.empty()) chosen.push_back(name);
        if (chosen.empty()) {
            *error = "the regex names no group, so its records would have no attributes";
            return false;
        }
    }
    for (const std::string& name : chosen) {
        auto at = name.empty() ? names.end() : std::find(names.begin(), names.end(), name);
        if (at == names.end()) {
            *error = "the attribute \"" + name + "\" is no named group of the regex";
            return false;
        }
        groupOf_.push_back((size_t)(at - names.begin()) + 1);
    }
    attributes_ = chosen;
    return true;
}

bool LineRule::apply(const std::string& line, std::vector<std::string>* values) const {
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
        std::vector<regmatch_t> match(groupCount_ + 1);
        if (regexec(&regex_, line.c_str(), match.size(), match.data(), 0) != 0) return false;
        values->clear();
        for (size_t group : groupOf_) {
            const regmatch_t& m = match[group];
            values->push_back(m.rm_so < 0 ? std::string() : line.substr((size_t)m.rm_so, (size_t)(m.rm_eo - m.rm_so)));
        }
        return true;
    }
    }
    return false;
}

}  // namespace dvrh
