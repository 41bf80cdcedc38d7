// Utilities: see Utilities.h.
//
// substituteEnvVars goes line by line through the tokenizer so that an
// unfinished "${" only swallows the rest of its own line. The tokenizer drops
// an empty last field, which is why a text ending in '\n' does not gain an
// extra empty line, while a text with a '\n' anywhere gets one after every
// line, its last included.
#include "foundation/Utilities.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <charconv>

#include "foundation/StringTokenizer.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"

char* Utilities::substituteEnvVars(const char* text) {
    TLG1_ENTER("Utilities::substituteEnvVars");
    if (text == nullptr) return strdup("");
    if (tlg1Bits_ & TLG1_DETAIL1) TLG1_Dump(&tlg1Block_, __LINE__, text, (int)strlen(text), "Prior to substituting variables");

    bool lineEnds = strchr(text, '\n') != nullptr;
    XDP::String result;
    // Room for the text and its line ends up front: growing by each line's
    // length would copy a long text once per line.
    const size_t length = strlen(text);
    result.reserve((int)std::min<size_t>(2 * length + 64, INT_MAX / 2));
    StringTokenizer lines(text, "\n", true);
    for (const char* line = lines.next(); line != nullptr; line = lines.next()) {
        const char* scan = line;
        for (;;) {
            const char* start = strstr(scan, "${");
            if (start == nullptr) break;
            const char* close = strchr(start + 1, '}');
            if (close == nullptr) break;  // unfinished: copied as written below
            result.append(scan, (int)(start - scan));
            // The name is taken literally, an inner "${" included.
            XDP::String name(start + 2, (int)(close - start - 2));
            TLG1_TRACE(TLG1_DETAIL1, "Getting environment variable %s", name.getText());
            result.append(UTL1_GetEnv(name.getText(), nullptr));
            scan = close + 1;
        }
        result.append(scan);
        if (lineEnds) result.append('\n');
    }

    const char* substituted = result.getText() != nullptr ? result.getText() : "";
    if (tlg1Bits_ & TLG1_DETAIL1) {
        TLG1_Dump(&tlg1Block_, __LINE__, substituted, (int)strlen(substituted), "Result after substituting variables");
    }
    return strdup(substituted);
}

int Utilities::readCountSetting(const char* name, int defaultValue, int minimum) {
    TLG1_ENTER("Utilities::readCountSetting");
    const char* text = UTL1_GetEnv(name, nullptr);
    char* end = nullptr;
    long long value = text != nullptr ? strtoll(text, &end, 10) : 0;
    int result = defaultValue;
    if (text != nullptr && end != text) {
        result = value < minimum ? minimum : value > INT_MAX ? INT_MAX : (int)value;
    }
    TLG1_TRACE(TLG1_DETAIL, "%s is %d%s", name, result, text == nullptr || end == text ? " (the default)" : "");
    return result;
}

int Utilities::writeDecimal(long long value, char* out) {
    // Two digits a step (to_chars), LLONG_MIN too.
    char* end = std::to_chars(out, out + kDecimalRoom - 1, value).ptr;
    *end = '\0';
    return (int)(end - out);
}
