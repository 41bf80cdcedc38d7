// XMLText: the one writer of text inside XML markup, for every side that
// writes it: the custom-provider protocol's two ends (a value in an
// attribute, both ways) and the CIM query class's requests.
//
// Two rules. MARKUP, the protocol's: the five markup bytes (& ' " < >) and
// newline become entities; every other byte goes as it is, so that the
// peer's parser gets back exactly the bytes sent. STRICT, for a foreign XML
// server that wants well-formed UTF-8: the same, and also every other
// control byte and every byte that starts no whole UTF-8 character (text
// of another code page) as a character reference of its value.
//
// Tests: tests/foundation/XMLTextTest.cpp.
#pragma once

#include <stddef.h>

namespace XDP {
class String;
}

namespace XMLText {

enum Rule { MARKUP, STRICT };

// The bytes MARKUP escapes.
extern const char kMarkupBytes[];

// The entity MARKUP writes for c, or null for a byte that goes as it is.
const char* entityFor(char c);

// value escaped by MARKUP: *copy becomes a malloc'd text the caller frees,
// or null when value is null or needs no escaping (the caller then uses
// value itself). False, with *copy null, when memory ran out.
bool escapedCopy(const char* value, char** copy);

// Appends text (null counts as empty) escaped by rule to out.
void append(XDP::String* out, const char* text, Rule rule = MARKUP);

}  // namespace XMLText
