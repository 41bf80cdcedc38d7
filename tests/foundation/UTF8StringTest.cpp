/*
 * Tests UTF8String: filling it from UTF-8 or local code page text, the placeholders used for null
 * or unconvertible input, comparison, and deep copies. Conversion depends on the global
 * applicationLocale, so the fixture saves it before each test and puts it back afterwards. Tests
 * that convert local text with special bytes first choose a code set through useCodeSet.
 */
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/UTF8String.h"
#include "tests/foundation/TraceCapture.h"

namespace {

// Builds the result from the stored length rather than up to the terminator, so a wrong length
// shows up in the comparison.
std::string value(UTF8String& s) { return std::string(s.getUTF8Value(), (size_t)s.getLength()); }

// Conversions run with an explicit code set, whatever the test's own locale.
class UTF8StringTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = applicationLocale; }
    void TearDown() override { applicationLocale = saved_; }
    void useCodeSet(const char* codeset) {
        int status = -1;
        // Replaces the process-wide locale, which initFromASCIIString converts from; TearDown
        // undoes this for the tests that follow.
        applicationLocale = TXC2_GetLocale(0, codeset, 0, &status);
        ASSERT_EQ(status, 0);
    }

private:
    TXC2_Locale saved_ = nullptr;
};

TEST_F(UTF8StringTest, InitialisersAndTheirPlaceholders) {
    struct Case {
        bool fromUtf8;
        const char* text;
        const char* expected;
    } cases[] = {
        {true, "abc", "abc"},
        {true, nullptr, "NULL"},
        {true, "", ""},
        {true, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {false, nullptr, "<NULL>"},
        {false, "plain", "plain"},
    };
    useCodeSet("UTF-8");
    for (const Case& c : cases) {
        UTF8String s;
        EXPECT_EQ(c.fromUtf8 ? s.initFromUTF8String(c.text) : s.initFromASCIIString(c.text), 0);
        EXPECT_EQ(value(s), c.expected);
        EXPECT_EQ(s.getLength(), (int)strlen(c.expected));
        EXPECT_EQ(s.getUTF8Value()[s.getLength()], '\0');
    }
    UTF8String fresh;
    EXPECT_EQ(fresh.getLength(), 0);
    EXPECT_EQ(fresh.getUTF8Value(), nullptr);
}

TEST_F(UTF8StringTest, ConvertsFromTheLocalCodePage) {
    useCodeSet("ISO-8859-1");
    UTF8String s;
    // Four Latin-1 bytes become five, because the last one needs two bytes in UTF-8.
    s.initFromASCIIString("caf\xe9");
    EXPECT_EQ(value(s), "caf\xc3\xa9");
    EXPECT_EQ(s.getLength(), 5);
    s.initFromASCIIString("\xff\xff\xff");  // every byte triples to the worst case
    EXPECT_EQ(value(s), "\xc3\xbf\xc3\xbf\xc3\xbf");
}

TEST_F(UTF8StringTest, AFailedConversionBecomesAPlaceholderAndATraceLine) {
    useCodeSet("UTF-8");
    TraceCapture trace("NONE");  // written whatever the classes
    UTF8String s;
    // A failed conversion still returns 0; only the placeholder and the trace tell the caller
    // about it.
    EXPECT_EQ(s.initFromASCIIString("bad \xff byte"), 0);
    EXPECT_EQ(value(s), "<UNABLE TO CONVERT TO UTF8>");
    EXPECT_EQ(s.getLength(), 27);
    EXPECT_NE(trace.text().find("Error in TXC2_toUTF8.  Error is "), std::string::npos) << trace.text();
}

TEST_F(UTF8StringTest, EveryInitialiserReleasesTheValueBefore) {
    // Leaks and double frees show under the sanitizer build.
    UTF8String s;
    s.initFromUTF8String("first");
    s.initFromASCIIString("second");
    s.initFromUTF8String(nullptr);
    // The string takes ownership of this array, so it must come from new[] and must not be deleted
    // here. Its size of 6 is five characters plus the terminator, which the length leaves out.
    s.setUTF8Value(strcpy(new char[6], "third"), 5);
    EXPECT_EQ(value(s), "third");
    s.initFromUTF8String("fourth");
    EXPECT_EQ(value(s), "fourth");
}

TEST_F(UTF8StringTest, IsEqualComparesExactlyLengthBytes) {
    UTF8String abc, abcd, abc2, empty1, empty2;
    abc.initFromUTF8String("abc");
    abcd.initFromUTF8String("abcd");
    abc2.initFromUTF8String("abc");
    EXPECT_TRUE(abc.isEqual(&abc2));
    EXPECT_FALSE(abc.isEqual(&abcd));
    EXPECT_FALSE(abcd.isEqual(&abc));
    EXPECT_FALSE(abc.isEqual(nullptr));
    // Same bytes, shorter length: only the first length bytes count.
    UTF8String prefix;
    prefix.setUTF8Value(strcpy(new char[5], "abcd"), 3);
    // Equality needs the same length and the same bytes within it: 3 against 3 matches on "abc",
    // while 3 against 4 fails below although both buffers hold "abcd".
    EXPECT_TRUE(prefix.isEqual(&abc));
    EXPECT_FALSE(prefix.isEqual(&abcd));
    EXPECT_TRUE(empty1.isEqual(&empty2));
}

TEST_F(UTF8StringTest, DeepCopyIsIndependent) {
    UTF8String fresh;
    // The caller owns the returned copy. A string never filled has a null value, yet its copy
    // holds the six-byte placeholder.
    std::unique_ptr<UTF8String> none(fresh.getDeepCopy());
    EXPECT_EQ(value(*none), "<NULL>");
    EXPECT_EQ(none->getLength(), 6);

    UTF8String s;
    s.initFromUTF8String("text");
    std::unique_ptr<UTF8String> copy(s.getDeepCopy());
    EXPECT_NE(copy->getUTF8Value(), s.getUTF8Value());
    s.initFromUTF8String("changed");
    EXPECT_EQ(value(*copy), "text");
    EXPECT_EQ(copy->getLength(), 4);
}

}  // namespace
