// StringTokenizer: see StringTokenizer.h for the field rules.
#include "foundation/StringTokenizer.h"

#include <string.h>

StringTokenizer::StringTokenizer(const char* text, const char* delimiters, bool anyOf)
    : token_(), delimiters_(delimiters), rest_(), at_(0), anyOf_(anyOf) {
    rest_.copy(text);
}

StringTokenizer::~StringTokenizer() {}

const char* StringTokenizer::next() {
    int position = -1;
    int width = 1;
    if (delimiters_ != nullptr && delimiters_[0] != '\0') {
        if (anyOf_) {
            position = rest_.findFirstOf(delimiters_, at_);
        } else {
            // An empty whole delimiter would match everywhere and never end
            // the fields; it is treated as absent by the test above.
            position = rest_.indexOf(delimiters_, at_);
            width = (int)strlen(delimiters_);
        }
    }
    if (position < 0) {
        if (at_ >= rest_.getLength()) return nullptr;
        token_.copy(rest_.getText() + at_);
        at_ = rest_.getLength();
        return token_.getText();
    }
    token_.copy(rest_.getText() + at_, position - at_);
    // The copy stays whole and the fields are read from a moving start, so
    // a text of many fields costs its length once, not once per field.
    at_ = position + width;
    return token_.getText();
}
