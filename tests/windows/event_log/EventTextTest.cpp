// The platform-neutral text work of event records: insertion strings put in
// by our own bounded code (never as a format), parameter references,
// message-file lists and the UTF-16 conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/event_log/EventText.h"

namespace {

// Exercises the free text functions through tables of input and expected output, without a fixture
// or state shared between tests. Insertion strings, the length limit and parameter references come
// first, then the splitting of file lists and the conversions between UTF-8 and UTF-16. Many cases
// pin down what has to stay unchanged.
TEST(EventTextTest, InsertionStringsArePutInAsPlainText) {
    // The second string looks like an insert, a format and an escape at once, so reading inserted
    // text again would change the result.
    const std::vector<WideText> two = {u"alpha", u"%2 and %s%n"};
    std::vector<WideText> ninetyNine;
    // s1 to s99, so the expected text shows which number was read: %123 is insert 12 followed by a
    // plain 3, giving s123.
    for (int i = 1; i <= 99; i++) ninetyNine.push_back(u"s" + wideDecimal((uint32_t)i));
    const struct {
        const char* what;
        WideText text;
        std::vector<WideText> strings;
        WideText expected;
    } cases[] = {
        {"in order", u"A %1 B %2.", two, u"A alpha B %2 and %s%n."},
        {"an inserted string is not read again", u"%2", two, u"%2 and %s%n"},
        {"a printf format is dropped", u"<%1!s!> <%2!d!>", two, u"<alpha> <%2 and %s%n>"},
        {"missing strings stay as written", u"%1 %3 %3!s! %42", two, u"alpha %3 %3!s! %42"},
        {"no strings at all", u"%1 and %2", {}, u"%1 and %2"},
        {"at most two digits", u"%123", ninetyNine, u"s123"},
        {"%99 is the last", u"%99|%9", ninetyNine, u"s99|s9"},
        {"escapes", u"100%% %. %! a%tb%r%n% x%b", {}, u"100% . ! a\tb\r\r\n x "},
        {"%0 ends the text", u"kept%0dropped %1", two, u"kept"},
        {"an unclosed format is text", u"%1!s", two, u"alpha!s"},
        {"a lone % at the end stays", u"50%", two, u"50%"},
        {"unknown escapes drop the %", u"%q%Z", two, u"qZ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substituteInsertionStrings(c.text, c.strings), c.expected) << c.what;
    }
}

TEST(EventTextTest, InsertionIsBounded) {
    WideText big(10000, u'x');
    WideText text;
    // Uncut this would come to 1,000,000 characters, so the result must stop exactly at the limit.
    for (int i = 0; i < 100; i++) text += u"%1";
    WideText out = substituteInsertionStrings(text, {big});
    EXPECT_EQ(out.size(), (size_t)EVENT_TEXT_LIMIT);
}

TEST(EventTextTest, ParameterReferencesAreReplacedFromTheLookup) {
    // Knows two numbers only. The case 4294968530 is 2 to the power 32 plus 1234: arithmetic that
    // wrapped round would wrongly find <param>.
    ParameterLookup lookup = [](uint32_t number, WideText& text) {
        if (number == 1234) text = u"<param>";
        if (number == 4294967295u) text = u"<max>";
        return number == 1234 || number == 4294967295u;
    };
    // The longest run of digits read as one reference, and one digit more. Both stay in the text,
    // and a valid reference after the 23 digits is still replaced.
    const WideText digits23(23, u'1'), digits24(24, u'1');
    const struct {
        const char* what;
        WideText text;
        bool replaced;
        WideText expected;
    } cases[] = {
        {"a known number", u"a %%1234 b", true, u"a <param> b"},
        {"leading zeros", u"%%001234", true, u"<param>"},
        {"the 32-bit maximum", u"%%4294967295", true, u"<max>"},
        {"beyond 32 bits stays", u"%%4294968530 %%1234", true, u"%%4294968530 <param>"},
        {"an unknown number stays", u"%%77", false, u""},
        {"single percent is an insert, not a parameter", u"%1234", false, u""},
        {"23 digits are read", u"%%" + digits23 + u" %%1234", true, u"%%" + digits23 + u" <param>"},
        {"24 digits are copied as they stand", u"%%" + digits24, false, u""},
        {"%% at the very end", u"x%%", false, u""},
    };
    for (const auto& c : cases) {
        // When nothing is replaced the output must not be written to, which this text makes
        // visible.
        WideText result = u"untouched";
        EXPECT_EQ(replaceParameterReferences(c.text, lookup, result), c.replaced) << c.what;
        EXPECT_EQ(result, c.replaced ? c.expected : WideText(u"untouched")) << c.what;
    }
}

TEST(EventTextTest, MessageFileListsAreSplitAtSemicolons) {
    const struct {
        WideText list;
        // An empty name in the middle is kept, one after a last semicolon is not, and an empty
        // list still gives one empty name.
        std::vector<WideText> files;
    } cases[] = {
        {u"a.dll", {u"a.dll"}}, {u"a.dll;b.dll", {u"a.dll", u"b.dll"}},       {u"a.dll;", {u"a.dll"}},
        {u"", {u""}},           {u"a.dll;;b.dll", {u"a.dll", u"", u"b.dll"}}, {u";", {u""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitMessageFileList(c.list), c.files) << toUtf8(c.list);
}

TEST(EventTextTest, Utf16AndUtf8RoundTripAndIllFormedTextIsReplaced) {
    const std::string text = "Ereignis \xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(toUtf8(fromUtf8(text)), text);
    // Nine units for the word and its blank, two for the accented letter and the euro sign, one
    // blank, and a surrogate pair for the last character.
    EXPECT_EQ(fromUtf8(text).size(), 14u);
    EXPECT_EQ(toUtf8(WideText(1, (char16_t)0xD800)), "\xEF\xBF\xBD");
    EXPECT_EQ(fromUtf8("\xC0\xAF"), WideText(u"\xFFFD\xFFFD"));
    // A sequence cut short gives one replacement character per byte, not one for the whole.
    EXPECT_EQ(fromUtf8("\xE2\x82"), WideText(u"\xFFFD\xFFFD"));
}

}  // namespace
