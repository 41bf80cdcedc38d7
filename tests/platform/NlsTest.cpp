/*
 * Checks the TXC2 conversions from a named code set to UTF-8, and between UTF-8 and UTF-16LE in
 * both directions. The calls take byte counts for source and target, and report through a return
 * value and an error output, so the tests compare both along with the bytes written. On success
 * the returned length leaves out the terminator, even where the source size passed in includes it.
 * The capacity tests fill the target with a marker byte first, to show where writing stopped.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/nls/txc2.h"
#include "tests/foundation/UnicodeOracle.h"

namespace {

TEST(ToUTF8, ConvertsFromTheNamedCodeSet) {
    int status = -1;
    TXC2_Locale latin1 = TXC2_GetLocale(0, "ISO-8859-1", 0, &status);
    ASSERT_EQ(status, 0);
    const char source[] = "caf\xE9";
    char target[16];
    int error = -1;
    // The source is 5 bytes with its terminator. The last letter grows from one byte to two, so
    // the text becomes 3 + 2 = 5 bytes, and n does not count the terminator.
    int n = TXC2_toUTF8(latin1, source, sizeof source, target, sizeof target, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(target, "caf\xC3\xA9");
}

TEST(ToUTF8, NeverWritesPastTheCapacity) {
    TXC2_Locale latin1 = TXC2_GetLocale(0, "ISO-8859-1", 0, nullptr);
    const char source[] = "\xE9\xE9\xE9\xE9";  // 8 bytes in UTF-8
    // The smallest capacity that would do is 8 + 1 = 9, so every pass here must fail, the last for
    // want of the terminator alone. Odd capacities also end in the middle of a two-byte character
    // or its terminator's place.
    for (int capacity = 1; capacity <= 8; capacity++) {
        char target[16];
        memset(target, 'Z', sizeof target);
        int error = 0;
        TXC2_toUTF8(latin1, source, sizeof source, target, capacity, &error);
        SCOPED_TRACE(capacity);
        EXPECT_EQ(target[capacity], 'Z');
        EXPECT_NE(memchr(target, '\0', capacity), nullptr);  // always terminated
        EXPECT_NE(error, 0);                                  // too small for all 8 bytes and the NUL
    }
}

TEST(ToUTF8, InvalidInputIsAnError) {
    TXC2_Locale ascii = TXC2_GetLocale(0, "ASCII", 0, nullptr);
    char target[16];
    int error = 0;
    // ASCII stops at 7F, so E9 cannot be converted, and the valid "a" before it does not save the
    // call: the result is -1, not a partial length.
    EXPECT_EQ(TXC2_toUTF8(ascii, "a\xE9", 3, target, sizeof target, &error), -1);
    EXPECT_NE(error, 0);
}

TEST(TranslateString, Utf16ToUtf8) {
    const char source[] = {'h', 0, 'i', 0, 0, 0};
    char target[8];
    int converted = 0, error = -1;
    EXPECT_EQ(TXC2_TranslateString(TXC2_CP_UTF8, target, sizeof target, TXC2_CP_UTF16LE, source, sizeof source,
                                   &converted, 8, &error),
              2);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(converted, 2);
    EXPECT_STREQ(target, "hi");
    // The source is the one that converted above, so only the unknown target code 999 can cause
    // the -1.
    EXPECT_EQ(TXC2_TranslateString(999, target, sizeof target, TXC2_CP_UTF16LE, source, sizeof source, &converted,
                                   8, &error),
              -1);
}

// Source bytes of UTF-16 text with its terminator, as the platform's wide
// strings hold it (little-endian).
std::string utf16Bytes(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        // Low byte first: the unit 0x20AC is stored as AC, then 20.
        bytes += (char)(unit & 0xFF);
        bytes += (char)(unit >> 8);
    }
    // The string's size includes these two zero bytes, which is why the round trip subtracts 2
    // from it.
    return bytes + std::string(2, '\0');
}

TEST(TranslateString, EveryPlaneRoundTripsBetweenUtf16AndUtf8) {
    for (unsigned long v : unicode::everyPlane()) {
        SCOPED_TRACE(v);
        // The brackets give the character a neighbour on each side, so a lost or surplus unit
        // shows. Beyond U+FFFF the text takes 2 + 4 + 2 = 8 bytes in UTF-16 and 1 + 4 + 1 = 6 in
        // UTF-8, which with terminators fits the 16-byte buffers.
        std::u16string text = u"<" + unicode::utf16(v) + u">";
        std::string wide = utf16Bytes(text);
        std::string expected = "<" + unicode::systemUtf8(v) + ">";
        char utf8[16];
        int converted = -1, error = -1;
        ASSERT_EQ(TXC2_TranslateString(TXC2_CP_UTF8, utf8, sizeof utf8, TXC2_CP_UTF16LE, wide.data(),
                                       (int)wide.size(), &converted, 8, &error),
                  (int)expected.size());
        EXPECT_EQ(error, 0);
        EXPECT_EQ(converted, (int)expected.size());
        EXPECT_EQ(std::string(utf8), expected);

        char back[16];
        // Passing converted + 1 includes the terminator in the source. The same variable is also
        // an output, but the argument is computed before the call can overwrite it.
        ASSERT_EQ(TXC2_TranslateString(TXC2_CP_UTF16LE, back, sizeof back, TXC2_CP_UTF8, utf8, converted + 1,
                                       &converted, 8, &error),
                  (int)wide.size() - 2);
        // The length is given explicitly because UTF-16 text has zero bytes inside it, where a
        // plain C string would end.
        EXPECT_EQ(std::string(back, wide.size()), wide);  // with its two-byte terminator
    }
}

TEST(TranslateString, IllFormedTextIsRefusedNotPassedOn) {
    struct Case {
        const char* why;
        int from;
        std::string bytes;
    } cases[] = {
        {"continuation byte first", TXC2_CP_UTF8, "a\x80"},
        {"overlong slash", TXC2_CP_UTF8, "\xC0\xAF"},
        {"overlong three bytes", TXC2_CP_UTF8, "\xE0\x80\xAF"},
        {"overlong four bytes", TXC2_CP_UTF8, "\xF0\x8F\xBF\xBF"},
        {"encoded surrogate", TXC2_CP_UTF8, "\xED\xA0\x80"},
        {"above U+10FFFF", TXC2_CP_UTF8, "\xF4\x90\x80\x80"},
        {"five-byte form", TXC2_CP_UTF8, "\xF8\x88\x80\x80\x80"},
        {"cut short", TXC2_CP_UTF8, "ok\xE2\x82"},
        {"byte FF", TXC2_CP_UTF8, "a\xFF b"},
        {"lone high surrogate at the end", TXC2_CP_UTF16LE, std::string("a\0\x00\xD8", 4)},
        {"lone low surrogate", TXC2_CP_UTF16LE, std::string("\x00\xDC" "a\0", 4)},
        {"high surrogate before a letter", TXC2_CP_UTF16LE, std::string("\x3D\xD8" "a\0", 4)},
        {"odd byte count", TXC2_CP_UTF16LE, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case is converted to the other of the two encodings.
        int to = c.from == TXC2_CP_UTF8 ? TXC2_CP_UTF16LE : TXC2_CP_UTF8;
        char target[32];
        memset(target, 'Z', sizeof target);
        // Starting values differ from the expected ones, so a call that left the outputs alone
        // would fail. The count must be 0 even for "cut short", where "ok" precedes the fault.
        int converted = -1, error = 0;
        // The size has no terminator in it, so a sequence cut off at the end of the bytes, such as
        // E2 82, has nothing after it.
        EXPECT_EQ(TXC2_TranslateString(to, target, sizeof target, c.from, c.bytes.data(), (int)c.bytes.size(),
                                       &converted, 8, &error),
                  -1);
        EXPECT_NE(error, 0);
        EXPECT_EQ(converted, 0);
        EXPECT_NE(memchr(target, '\0', sizeof target), nullptr);  // terminated all the same
    }
}

TEST(TranslateString, NeverWritesPastTheCapacity) {
    const char source[] = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80";  // two pairs: 8 bytes of UTF-16
    // Capacity 2 has room for the two-byte terminator alone; 10 is the first to hold 8 bytes of
    // text and the terminator.
    for (int capacity = 2; capacity <= 10; capacity++) {
        SCOPED_TRACE(capacity);
        char target[16];
        memset(target, 'Z', sizeof target);
        int error = 0;
        int n = TXC2_TranslateString(TXC2_CP_UTF16LE, target, capacity, TXC2_CP_UTF8, source, sizeof source, nullptr,
                                     8, &error);
        EXPECT_EQ(target[capacity], 'Z');
        // At 8 and 9 the text itself would fit but its terminator would not, so these must fail as
        // well.
        EXPECT_EQ(n == 8, capacity == 10);
        EXPECT_EQ(error == 0, capacity == 10);
    }
}

}  // namespace
