/*
 * Checks how StringTokenizer cuts a text into fields, with the delimiters taken either as a set of
 * single characters or as one whole string. The fields helper drains a tokenizer through next()
 * until it returns null, and a table compares the collected lists.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/StringTokenizer.h"

namespace {

std::vector<std::string> fields(const char* text, const char* delimiters, bool anyOf) {
    StringTokenizer tokenizer(text, delimiters, anyOf);
    std::vector<std::string> out;
    for (const char* f = tokenizer.next(); f != nullptr; f = tokenizer.next()) {
        out.push_back(f);
        if (out.size() > 100) break;  // a tokenizer that never ends
    }
    // Asks once more after the end, since null has to be repeatable. After the break above, a
    // tokenizer still producing fields fails here.
    EXPECT_EQ(tokenizer.next(), nullptr) << "stays used up";
    return out;
}

using Fields = std::vector<std::string>;

TEST(TokenizerTest, SplitsIntoFields) {
    struct Case {
        const char* text;
        const char* delimiters;
        bool anyOf;
        Fields expected;
    } cases[] = {
        {"a,,b", ",", true, {"a", "", "b"}},
        {",a", ",", true, {"", "a"}},
        {"a,", ",", true, {"a"}},  // no empty last field
        {",", ",", true, {""}},
        {",,", ",", true, {"", ""}},
        {"", ",", true, {}},
        {nullptr, ",", true, {}},
        {"abc", ",", true, {"abc"}},
        {"k=v;x", "=;", true, {"k", "v", "x"}},
        {"a::b", "::", false, {"a", "b"}},
        {"a:b", ":;", false, {"a:b"}},
        {"a::::b::", "::", false, {"a", "", "b"}},
        {"a\n\nb\n", "\n", true, {"a", "", "b"}},
        {"abc", "", false, {"abc"}},  // an empty whole delimiter never matches
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fields(c.text, c.delimiters, c.anyOf), c.expected)
            << "'" << (c.text ? c.text : "(null)") << "' at '" << c.delimiters << "'";
    }
}

TEST(TokenizerTest, WorksOnItsOwnCopyOfTheText) {
    char text[] = "one two";
    StringTokenizer tokenizer(text, " ", true);
    // Altered before the first next(), so a tokenizer reading the caller's buffer would return
    // "Xne".
    text[0] = 'X';
    EXPECT_STREQ(tokenizer.next(), "one");
    EXPECT_STREQ(tokenizer.next(), "two");
    EXPECT_EQ(tokenizer.next(), nullptr);
}

}  // namespace
