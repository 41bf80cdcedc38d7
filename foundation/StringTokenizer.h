// StringTokenizer: splits one text into fields.
//
// A field ends either at any one of a set of delimiter bytes (anyOf) or at the
// next occurrence of a whole delimiter text. The tokenizer works on a private
// copy of the text and cuts each field off the front of that copy, so the
// caller's text may change or go away after construction.
//
// Field rules, which callers depend on: consecutive delimiters give empty
// fields and a leading delimiter gives an empty first field, but a trailing
// delimiter gives no empty last field (the remainder is then empty, and an
// empty remainder ends the fields). So "a,,b" gives "a", "", "b"; "a," gives
// only "a"; "" gives nothing.
//
// Tests: tests/foundation/TokenizerTest.cpp.
#pragma once

#include "foundation/XDPString.h"

class StringTokenizer {
public:
    // Copies text (null counts as empty). delimiters is borrowed, not copied:
    // the caller keeps it alive and unchanged for the tokenizer's whole life.
    StringTokenizer(const char* text, const char* delimiters, bool anyOf);
    virtual ~StringTokenizer();

    StringTokenizer(const StringTokenizer&) = delete;
    StringTokenizer& operator=(const StringTokenizer&) = delete;

    // The next field, or null when the text is used up. The text is owned by
    // the tokenizer and valid until the next call or its destruction.
    const char* next();

private:
    XDP::String token_;
    const char* delimiters_;
    XDP::String rest_;
    bool anyOf_;
};
