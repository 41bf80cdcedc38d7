// StringExpression: see StringExpression.h.
#include "results/StringExpression.h"

#include <string.h>

#include "platform/baseservices/zvw.h"

// Turns a quoted literal into its text once, when built; calculate then only traces that text.
// Without a backslash the part between the quotes is copied in one piece, otherwise it is decoded
// character by character.
StringExpression::StringExpression(const char* literal) : Expression(EXPR_CLASS_STRING) {
    if (literal == nullptr) literal = "";
    size_t length = strlen(literal);
    char* out = textBuffer(length);
    if (length < 2) return;  // the scanner always hands over both quotes
    if (strchr(literal, '\\') == nullptr) {
        memcpy(out, literal + 1, length - 2);
        out[length - 2] = '\0';
        return;
    }
    size_t n = 0;
    for (const char* p = literal + 1; *p != '\0'; p++) {
        if (*p == '"') continue;  // the closing quote
        // Stepping over the backslash here is what keeps an escaped quote: the default case copies
        // it before the test for a bare quote can see it. A backslash at the very end is copied as
        // itself.
        if (*p == '\\' && p[1] != '\0') {
            p++;
            switch (*p) {
                case 'n':
                    out[n++] = '\n';
                    break;
                case 'r':
                    out[n++] = '\r';
                    break;
                case 't':
                    out[n++] = '\t';
                    break;
                default:
                    out[n++] = *p;
                    break;
            }
            continue;
        }
        out[n++] = *p;
    }
    out[n] = '\0';
}

void StringExpression::calculate(Metric*, ResultInstance*) {
    TLG1_ENTER("StringExpression::calculate");
    TLG1_TRACE(TLG1_DETAIL1, "'%s'", getString());
}
