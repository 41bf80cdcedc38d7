#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/XDPString.h"
#include "foundation/XMLText.h"

namespace {

struct Case {
    const char* text;
    const char* markup;  // MARKUP's output, the same from escapedCopy and append
    const char* strict;  // STRICT's output
};

const Case kCases[] = {
    {"", "", ""},
    {"plain text 123", "plain text 123", "plain text 123"},
    {"a&b", "a&amp;b", "a&amp;b"},
    {"it's", "it&apos;s", "it&apos;s"},
    {"say \"hi\"", "say &quot;hi&quot;", "say &quot;hi&quot;"},
    {"<tag>", "&lt;tag&gt;", "&lt;tag&gt;"},
    {"two\nlines", "two&#10;lines", "two&#10;lines"},
    {"&&", "&amp;&amp;", "&amp;&amp;"},
    {"&amp;", "&amp;amp;", "&amp;amp;"},
    // Other control bytes: the protocol's peers get them as they are.
    {"a\tb\rc", "a\tb\rc", "a&#9;b&#13;c"},
    {"\x01", "\x01", "&#1;"},
    // Whole UTF-8 characters go as they are under both rules.
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
     "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    // A byte that starts no whole UTF-8 character: a Latin-1 e acute, a lead
    // byte cut off by the end, a lone continuation byte, a bad second byte.
    {"caf\xe9", "caf\xe9", "caf&#233;"},
    {"x\xc3", "x\xc3", "x&#195;"},
    {"\x80z", "\x80z", "&#128;z"},
    {"\xe2\x28\xa1", "\xe2\x28\xa1", "&#226;(&#161;"},
    {"\xc3\xa9<\xe9>", "\xc3\xa9&lt;\xe9&gt;", "\xc3\xa9&lt;&#233;&gt;"},
};

std::string appended(const char* text, XMLText::Rule rule) {
    XDP::String out;
    XMLText::append(&out, text, rule);
    return std::string(out.getText(), out.getLength());
}

TEST(XMLTextTest, EachRuleEscapesItsBytes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(appended(c.text, XMLText::MARKUP), c.markup);
        EXPECT_EQ(appended(c.text, XMLText::STRICT), c.strict);

        char* copy = reinterpret_cast<char*>(1);
        ASSERT_TRUE(XMLText::escapedCopy(c.text, &copy));
        // No copy when nothing changes: the caller sends the text itself.
        EXPECT_EQ(copy != nullptr, std::string(c.text) != c.markup);
        EXPECT_EQ(copy != nullptr ? std::string(copy) : std::string(c.text), c.markup);
        free(copy);
    }
}

TEST(XMLTextTest, NullIsEmpty) {
    char* copy = reinterpret_cast<char*>(1);
    EXPECT_TRUE(XMLText::escapedCopy(nullptr, &copy));
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(appended(nullptr, XMLText::MARKUP), "");
    EXPECT_EQ(appended(nullptr, XMLText::STRICT), "");
}

TEST(XMLTextTest, EntityForNamesTheMarkupBytesOnly) {
    for (int c = 1; c < 256; c++) {
        bool markup = strchr(XMLText::kMarkupBytes, c) != nullptr;
        EXPECT_EQ(XMLText::entityFor((char)c) != nullptr, markup) << c;
    }
}

}  // namespace
