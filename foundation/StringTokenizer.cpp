// StringTokenizer: see StringTokenizer.h for the field rules.
#include "foundation/StringTokenizer.h"

#include <string.h>

StringTokenizer::StringTokenizer(const char* text, const char* delimiters, bool anyOf)
    : token_(), delimiters_(delimiters), rest_(), anyOf_(anyOf) {
    rest_.copy(text);
}

StringTokenizer::~StringTokenizer() {}

const char* StringTokenizer::next() {
    int position = -1;
    int width = 1;
    if (delimiters_ != nullptr && delimiters_[0] != '\0') {
        if (anyOf_) {
            position = rest_.findFirstOf(delimiters_, 0);
        } else {
            // An empty whole delimiter would match everywhere and never end
            // the fields; it is treated as absent by the test above.
            position = rest_.indexOf(delimiters_, 0);
            width = (int)strlen(delimiters_);
        }
    }
    if (position < 0) {
        if (rest_.isEmpty()) return nullptr;
        token_.copy(rest_.getText());
        rest_.empty();
        return token_.getText();
    }
    token_.copy(rest_.getText(), position);
    // Copying the tail onto the head of the same buffer: copy() tolerates
    // the overlap and never grows here, as the tail is shorter.
    rest_.copy(rest_.getText() + position + width);
    return token_.getText();
}
