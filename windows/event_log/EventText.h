// EventText: the platform-neutral text work behind an event record's message:
// putting insertion strings into a message template, replacing parameter
// references from a parameter message file, listing message files, and
// UTF-16 helpers. The platform's own formatting is never given a record's
// text: insertion strings come from whoever wrote the event, so they are
// put in here, by bounded code, as plain text.
//
// Tests: tests/windows/event_log/EventTextTest.cpp; fuzzed by
// tests/fuzz/event_text_fuzz.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// Event-log texts are UTF-16 wherever they come from (records, message
// files, the registry).
typedef std::u16string WideText;

// No message text grows beyond this many UTF-16 units (the Message column
// holds far less); what would go further is cut.
enum { EVENT_TEXT_LIMIT = 32768 };

// Puts insertion strings into a message template the way the platform's
// message formatting reads insert sequences: "%1" to "%99" (at most two
// digits, an optional "!format!" after it is dropped: every insertion string
// is text) become strings[n - 1]; a reference to a string the record lacks
// stays as written, its format included. "%%" gives "%", "%n" a line break,
// "%t" a tab, "%r" a carriage return, "%b" and "% " a blank, "%." and "%!"
// the character, "%0" ends the text; "%" before anything else is dropped.
WideText substituteInsertionStrings(const WideText& text, const std::vector<WideText>& strings);

// Looks up the text of a parameter number; false when there is none.
typedef std::function<bool(uint32_t number, WideText& text)> ParameterLookup;

// Replaces parameter references ("%%" and up to 23 digits) with their texts.
// A reference whose number has no text, or does not fit 32 bits, stays as
// written; a run of 24 digits or more is traced as illegal and copied as it
// stands. True, with result set, when anything was replaced.
bool replaceParameterReferences(const WideText& text, const ParameterLookup& lookup, WideText& result);

// The files of a ';'-separated message-file list, in order: a trailing ';'
// adds no file; an empty list and empty entries between two ';' are empty
// names.
std::vector<WideText> splitMessageFileList(const WideText& list);

// The decimal text of a number.
WideText wideDecimal(uint32_t number);

// Conversions between UTF-8 and UTF-16; an ill-formed sequence becomes
// U+FFFD.
std::string toUtf8(const WideText& text);
WideText fromUtf8(const std::string& text);
