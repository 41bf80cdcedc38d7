/*
 * Splits a dotted version text into at most three parts with their numbers, tests whether a text
 * looks like a version, and tells which versions take the password on the command line. The three
 * work on the text independently: splitVersion does not call isVersion and accepts any text.
 */
#include "siebel/Version.h"

#include <limits.h>
#include <stdlib.h>

namespace siebel {

namespace {

// Text without leading digits gives 0. strtoll itself stops at the long long limits, and the
// clamping keeps the cast within int.
int leadingNumber(const std::string& text) {
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

}  // namespace

Version splitVersion(const std::string& text) {
    Version version;
    for (size_t start = 0; !text.empty() && version.parts.size() < 3;) {
        size_t dot = text.find('.', start);
        version.parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    int* numbers[] = {&version.ver, &version.rel, &version.mod};
    for (size_t i = 0; i < version.parts.size(); i++) *numbers[i] = leadingNumber(version.parts[i]);
    return version;
}

bool isVersion(const std::string& text) {
    if (text.empty()) return false;
    for (size_t start = 0;;) {
        // Looks only at the first character of each part. "8.1.1" passes; "8." and "8..1" fail, as
        // no digit follows a dot.
        if (start >= text.size() || text[start] < '0' || text[start] > '9') return false;
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

bool passwordOnCommandLine(const std::string& version) {
    // A text comparison of the first three characters: "6.2.1" gives true, and so does "6", being
    // shorter than "6.3"; "6.3.0" and "8.1.1" give false.
    return !version.empty() && version[0] == '6' && version.compare(0, 3, "6.3") < 0;
}

}  // namespace siebel
