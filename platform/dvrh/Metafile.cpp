/*
 * Reads the metafile text line by line, splits each line into a keyword and a value, and collects
 * them in a list of PendingTable entries. "poll" stands before the first table, and every keyword
 * after a "table" line belongs to the latest table. The keywords of one table may come in any
 * order, because checks that involve several of them wait for finishTable, which runs when the
 * next "table" or the end of the text comes. The first error ends the reading, and the finished
 * specs move to the caller's Metafile only once every table has passed.
 */
#include "platform/dvrh/Metafile.h"

#include <ctype.h>

#include <algorithm>
#include <set>

namespace dvrh {

namespace {

// Only space and tab count, so a carriage return is not trimmed and has to be removed separately.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) b++;
    while (e > b && isBlank(s[e - 1])) e--;
    return s.substr(b, e - b);
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) i++;
        size_t b = i;
        while (i < s.size() && !isBlank(s[i])) i++;
        // Trailing blanks leave i equal to b, so no empty word is added; "a  b " gives "a" and
        // "b".
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

// A whole number of at most nine digits.
bool readNumber(const std::string& s, size_t* at, long* value) {
    size_t b = *at;
    long v = 0;
    while (*at < s.size() && isdigit((unsigned char)s[*at]) && *at - b < 9) v = v * 10 + (s[(*at)++] - '0');
    // Refuses a missing number and a tenth digit. Nine digits reach 999999999 at most, which fits
    // even a 32-bit long, so the sum cannot overflow. *at has moved past the digits read even on
    // failure, while *value is untouched.
    if (*at == b || (*at < s.size() && isdigit((unsigned char)s[*at]))) return false;
    *value = v;
    return true;
}

// "250ms", "2s" or "2" (seconds) in milliseconds.
bool readDuration(const std::string& s, long* ms) {
    size_t at = 0;
    long v = 0;
    if (!readNumber(s, &at, &v)) return false;
    // The rest must be exactly a unit: "250ms" leaves "ms", while "2 s" leaves " s" and is
    // refused.
    std::string unit = s.substr(at);
    if (unit == "ms") {
        *ms = v;
    } else if (unit.empty() || unit == "s") {
        // Tested before the multiplication, which could overflow a 32-bit long: 3600 passes and
        // gives 3600000, 3601 is refused. A value in ms has no such check here and relies on the
        // caller's range test.
        if (v > Metafile::kMaxPollMs / 1000) return false;
        *ms = v * 1000;
    } else {
        return false;
    }
    return true;
}

// The separator with its escapes: \t tab, \s blank, \\ backslash.
bool readSeparator(const std::string& s, std::string* out, std::string* error) {
    out->clear();
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') {
            out->push_back(s[i]);
            continue;
        }
        // Consuming the escaped character here keeps it from being read again, so two backslashes
        // and a t give a backslash and a t, not a tab. A backslash at the very end yields the NUL,
        // which matches no escape and is refused.
        char next = i + 1 < s.size() ? s[++i] : '\0';
        if (next == 't') {
            out->push_back('\t');
        } else if (next == 's') {
            out->push_back(' ');
        } else if (next == '\\') {
            out->push_back('\\');
        } else {
            *error = "the separator has an unknown escape; use \\t (tab), \\s (blank) or \\\\ (backslash)";
            return false;
        }
    }
    return true;
}

// A table as its lines give it, checked and turned into a TableSpec when the
// next table or the end comes.
struct PendingTable {
    TableSpec spec;
    std::set<std::string> given;  // keywords seen in this table
    std::string separator;
    std::string regex;
    std::vector<std::string> attributes;
};

bool finishTable(PendingTable& t, std::string* error) {
    // Errors found here concern the table as a whole, so they name the line of its "table"
    // keyword.
    std::string where = "table \"" + t.spec.name + "\" (line " + std::to_string(t.spec.line) + "): ";
    if (!t.given.count("file")) {
        *error = where + "no file is named";
        return false;
    }
    if (!t.given.count("description")) t.spec.description = t.spec.file;
    if (t.given.count("separator") && t.given.count("regex")) {
        *error = where + "a table has a separator or a regex, not both";
        return false;
    }
    t.spec.rule.reset(new LineRule());
    std::string reason;
    // Without an "attributes" line the list is empty, which the regex form takes as all its named
    // groups; each initializer judges the list for its own form.
    bool ok = t.given.count("separator") ? t.spec.rule->initSeparator(t.separator, t.attributes, &reason)
              : t.given.count("regex")   ? t.spec.rule->initRegex(t.regex, t.attributes, &reason)
                                         : t.spec.rule->initWholeLine(t.attributes, &reason);
    if (!ok) {
        *error = where + reason;
        return false;
    }
    return true;
}

}  // namespace

bool parseMetafile(const std::string& text, Metafile* out, std::string* error) {
    out->pollMs = Metafile::kDefaultPollMs;
    out->tables.clear();
    std::vector<PendingTable> tables;
    bool pollGiven = false;
    int lineNo = 0;
    size_t at = 0;
    // The test includes text.size() so that empty text and the empty piece after a final newline
    // each make one harmless pass. For "a\nb" of size 3, at goes 0, 2, 4 and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        // Without this, npos + 1 would wrap to 0 and the loop would start over.
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(at, end - at);
        at = end + 1;
        lineNo++;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = trim(raw);
        // A # starts a comment only as the first character that is not blank; later in a line it
        // belongs to the value, as in a regex.
        if (line.empty() || line[0] == '#') continue;

        size_t blank = 0;
        while (blank < line.size() && !isBlank(line[blank])) blank++;
        std::string keyword = line.substr(0, blank);
        // Blanks at the ends of a value are lost here, so a separator that begins or ends with one
        // must write it as \s or \t. A lone keyword gives an empty value.
        std::string value = trim(line.substr(blank));
        std::string where = "metafile line " + std::to_string(lineNo) + ": ";
        static const char* const known[] = {"poll",      "table", "file",  "description", "start",
                                            "line_limit", "separator", "regex", "attributes"};
        if (std::find(std::begin(known), std::end(known), keyword) == std::end(known)) {
            *error = where + "unknown keyword \"" + keyword + "\"";
            return false;
        }
        if (value.empty()) {
            *error = where + "\"" + keyword + "\" needs a value";
            return false;
        }

        if (keyword == "poll") {
            if (!tables.empty()) {
                *error = where + "\"poll\" belongs before the first table";
                return false;
            }
            if (pollGiven) {
                *error = where + "\"poll\" is given twice";
                return false;
            }
            long ms = 0;
            if (!readDuration(value, &ms) || ms < Metafile::kMinPollMs || ms > Metafile::kMaxPollMs) {
                *error = where + "\"poll\" takes a time from 10ms to 3600s, such as 500ms or 2s, not \"" + value + "\"";
                return false;
            }
            out->pollMs = ms;
            pollGiven = true;
            continue;
        }
        if (keyword == "table") {
            // An error here is about the previous table, which is complete only now.
            if (!tables.empty() && !finishTable(tables.back(), error)) return false;
            for (const PendingTable& t : tables) {
                if (t.spec.name == value) {
                    *error = where + "table \"" + value + "\" is defined twice";
                    return false;
                }
            }
            // Growing the vector may move the earlier tables, so no reference to one is kept from
            // one line to the next.
            tables.emplace_back();
            tables.back().spec.name = value;
            tables.back().spec.line = lineNo;
            continue;
        }

        if (tables.empty()) {
            *error = where + "\"" + keyword + "\" comes before any \"table\"";
            return false;
        }
        PendingTable& t = tables.back();
        // The set both catches repeats and tells finishTable which keywords were given.
        if (!t.given.insert(keyword).second) {
            *error = where + "\"" + keyword + "\" is given twice in table \"" + t.spec.name + "\"";
            return false;
        }
        if (keyword == "file") {
            t.spec.file = value;
        } else if (keyword == "description") {
            t.spec.description = value;
        } else if (keyword == "start") {
            if (value != "end" && value != "beginning") {
                *error = where + "\"start\" is \"end\" or \"beginning\", not \"" + value + "\"";
                return false;
            }
            t.spec.start = value == "end" ? TableSpec::Start::End : TableSpec::Start::Beginning;
        } else if (keyword == "line_limit") {
            size_t pos = 0;
            long n = 0;
            // The position must reach the end of the value, so "4096k" is refused although it
            // starts with a number.
            if (!readNumber(value, &pos, &n) || pos != value.size() || n < (long)TableSpec::kMinLineLimit ||
                n > (long)TableSpec::kMaxLineLimit) {
                *error = where + "\"line_limit\" takes a number of bytes from " +
                         std::to_string(TableSpec::kMinLineLimit) + " to " + std::to_string(TableSpec::kMaxLineLimit) +
                         ", not \"" + value + "\"";
                return false;
            }
            t.spec.lineLimit = (size_t)n;
        } else if (keyword == "separator") {
            std::string reason;
            if (!readSeparator(value, &t.separator, &reason)) {
                *error = where + reason;
                return false;
            }
        } else if (keyword == "regex") {
            t.regex = value;
        } else {  // attributes
            t.attributes = words(value);
            for (size_t i = 0; i < t.attributes.size(); i++) {
                // Searches only the words before i, so in "a b a" the third word is found at index
                // 0 and refused.
                if (std::find(t.attributes.begin(), t.attributes.begin() + i, t.attributes[i]) !=
                    t.attributes.begin() + i) {
                    *error = where + "the attribute \"" + t.attributes[i] + "\" is named twice";
                    return false;
                }
            }
        }
    }
    if (tables.empty()) {
        *error = "the metafile defines no table";
        return false;
    }
    // No "table" line follows the last table, so it is finished here.
    if (!finishTable(tables.back(), error)) return false;
    for (PendingTable& t : tables) out->tables.push_back(std::move(t.spec));
    return true;
}

}  // namespace dvrh
