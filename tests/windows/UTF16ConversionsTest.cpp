// The conversions between the platform's wide text and the agent's UTF-8:
// UTF8String::initFromWideString, utf8ToWideString and wideStringToUtf8.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/UTF8String.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/foundation/UnicodeOracle.h"
#include "windows/UTF16Conversions.h"

namespace {

// Copies unit by unit, which is right because wchar_t has 16 bits on Windows: U+1F600 stays the
// pair D83D DE00.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Takes the length from getLength and not from the terminator, so a wrong length shows up as wrong
// text.
std::string value(UTF8String& s) { return std::string(s.getUTF8Value(), (size_t)s.getLength()); }

// The conversion functions hand their buffers to the caller, who must release them with free; a
// plain unique_ptr would use delete.
struct Freer {
    void operator()(void* p) const { free(p); }
};
using WideText = std::unique_ptr<wchar_t, Freer>;
using Utf8Text = std::unique_ptr<char, Freer>;

TEST(InitFromWideString, EveryPlaneGivesTheSystemsUtf8) {
    for (unsigned long v : unicode::everyPlane()) {
        SCOPED_TRACE(v);
        std::wstring text = L"x" + wide(unicode::utf16(v)) + L"y";
        std::string expected = "x" + unicode::systemUtf8(v) + "y";
        UTF8String s;
        EXPECT_EQ(s.initFromWideString(text.c_str()), 0);
        EXPECT_EQ(value(s), expected);
        // The length counts bytes, not characters: a four-byte character between x and y gives 6.
        // The terminator lies just past it.
        EXPECT_EQ(s.getLength(), (int)expected.size());
        EXPECT_EQ(s.getUTF8Value()[s.getLength()], '\0');
    }
}

TEST(InitFromWideString, TheWorstCaseFitsItsBuffer) {
    // Three bytes for each lone unit of the upper BMP, four for each pair:
    // as long as the text may get.
    std::wstring text;
    // Even steps add one unit that becomes three bytes, odd steps a pair that becomes four. That
    // is 300 units and 700 bytes, so a buffer of two bytes a unit would overflow.
    for (int i = 0; i < 200; i++) text += i % 2 == 0 ? std::wstring(L"\uFFFD") : wide(unicode::utf16(0x10FFFF));
    UTF8String s;
    s.initFromWideString(text.c_str());
    EXPECT_EQ(s.getLength(), 100 * 3 + 100 * 4);
}

TEST(InitFromWideString, NullEmptyAndIllFormedText) {
    TraceCapture trace("NONE");  // the failure is traced whatever the classes
    // Written as numbers because a lone surrogate is not valid text: D800 is followed by no low
    // half, and DC00 below has no high half before it.
    const wchar_t loneHigh[] = {L'a', 0xD800, L'b', 0};
    const wchar_t loneLow[] = {0xDC00, 0};
    struct Case {
        const wchar_t* text;
        const char* expected;
    } cases[] = {
        {nullptr, "<NULL>"},
        {L"", ""},
        {L"plain", "plain"},
        {loneHigh, "<UNABLE TO CONVERT TO UTF8>"},
        {loneLow, "<UNABLE TO CONVERT TO UTF8>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        UTF8String s;
        // The result is 0 even for null and ill-formed text, so a caller can tell a failure only
        // by the placeholder, which replaces the whole text, good letters included.
        EXPECT_EQ(s.initFromWideString(c.text), 0);
        EXPECT_EQ(value(s), c.expected);
        EXPECT_EQ(s.getLength(), (int)strlen(c.expected));
    }
    EXPECT_NE(trace.text().find("Error in TXC2_TranslateString.  Error is "), std::string::npos) << trace.text();
}

TEST(InitFromWideString, ReplacesWhatTheStringHeld) {
    UTF8String s;
    s.initFromUTF8String("before");
    s.initFromWideString(L"first");
    s.initFromWideString(L"second");
    EXPECT_EQ(value(s), "second");
    // Null does not leave the old value in place; it replaces "second" with the placeholder.
    s.initFromWideString(nullptr);
    EXPECT_EQ(value(s), "<NULL>");
}

TEST(WideStrings, EveryPlaneRoundTrips) {
    for (unsigned long v : unicode::everyPlane()) {
        SCOPED_TRACE(v);
        std::string utf8 = "[" + unicode::systemUtf8(v) + "]";
        WideText w(utf8ToWideString(utf8.c_str()));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::wstring(w.get()), L"[" + wide(unicode::utf16(v)) + L"]");
        Utf8Text back(wideStringToUtf8(w.get()));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back.get()), utf8);
    }
}

TEST(WideStrings, EmptyAndNull) {
    WideText w(utf8ToWideString(""));
    // Empty text gives an allocated buffer holding just the terminator. A null result is kept for
    // null input, as the last two checks show.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w.get()[0], L'\0');
    Utf8Text u(wideStringToUtf8(L""));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u.get()[0], '\0');
    EXPECT_EQ(utf8ToWideString(nullptr), nullptr);
    EXPECT_EQ(wideStringToUtf8(nullptr), nullptr);
}

TEST(WideStrings, IllFormedInputBecomesReplacementCharacters) {
    struct Case {
        const char* why;
        const char* utf8;
    } cases[] = {
        {"continuation byte", "a\x80z"},
        {"overlong", "a\xC0\xAFz"},
        {"encoded surrogate", "a\xED\xA0\x80z"},
        {"above U+10FFFF", "a\xF4\x90\x80\x80z"},
        {"byte FF", "a\xFFz"},
        {"cut short", "a\xE2\x82z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        WideText w(utf8ToWideString(c.utf8));
        ASSERT_NE(w, nullptr);
        std::wstring text = w.get();
        // At least one replacement must stand between the two letters; how many a bad sequence
        // yields is left open.
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.front(), L'a');
        EXPECT_EQ(text.back(), L'z');
        // The first character after the a that is not U+FFFD must be the closing z. For "a\x80z"
        // that is index 2 of a text of size 3.
        EXPECT_EQ(text.find_first_not_of(L'\uFFFD', 1), text.size() - 1) << "only U+FFFD between";
    }
    const wchar_t loneHigh[] = {L'a', 0xD800, L'z', 0};
    Utf8Text u(wideStringToUtf8(loneHigh));
    ASSERT_NE(u, nullptr);
    // Unlike initFromWideString, which gives up the whole text, this keeps the neighbours and
    // turns the lone unit into U+FFFD, the bytes EF BF BD.
    EXPECT_STREQ(u.get(), "a\xEF\xBF\xBDz");
}

}  // namespace
