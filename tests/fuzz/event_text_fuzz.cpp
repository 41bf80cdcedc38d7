// Fuzz target for the texts of an event record: the record read out of the
// platform's bytes (offsets checked against its length), its insertion
// strings put into a message template and its parameter references
// replaced. The input's first line is the template (UTF-8), the rest the
// record's bytes. Beyond crashes and sanitizer reports it checks that
//   - no text grows beyond the limit;
//   - a template without '%' comes out as it went in;
//   - replacing parameters from a lookup that knows none changes nothing.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "windows/event_log/EventRecord.h"
#include "windows/event_log/EventText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const WideText templateText = fromUtf8(input.substr(0, newline));
    const std::string bytes = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    EventRecord record;
    std::vector<WideText> strings = {u"first", u"%1%2%%1", u""};
    if (parseEventRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), record)) {
        if (record.header.Length > bytes.size()) abort();
        strings = record.insertionStrings;
        if (strings.size() > record.header.NumStrings) abort();
    }

    const WideText text = substituteInsertionStrings(templateText, strings);
    if (text.size() > EVENT_TEXT_LIMIT) abort();
    if (templateText.find(u'%') == WideText::npos && text != templateText.substr(0, EVENT_TEXT_LIMIT)) abort();

    WideText replaced;
    ParameterLookup none = [](uint32_t, WideText&) { return false; };
    if (replaceParameterReferences(text, none, replaced)) abort();
    ParameterLookup some = [](uint32_t number, WideText& parameter) {
        parameter = number % 2 ? u"odd %%1 %1" : u"";
        return number % 3 != 0;
    };
    if (replaceParameterReferences(text, some, replaced) && replaced.size() > EVENT_TEXT_LIMIT) abort();
    (void)toUtf8(text);
    return 0;
}
