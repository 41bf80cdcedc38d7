/*
 * Pins down how XDP::String manages its buffer: the capacity each constructor gives, when and by
 * how much append, copy, assignment and reserve enlarge it, and what the searches and substr
 * return at the edges. Capacities are checked as exact numbers, so a change of growth policy fails
 * here even when the text stays right. Many checks go through expectString, which compares text,
 * length and capacity together.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XDPString.h"

using XDP::String;

namespace {

// Capacity counts characters without the terminator: "abc" fits a capacity of 3. Comparing
// getLength() with strlen catches a stored length that has drifted from the text.
void expectString(const String& s, const char* text, int capacity) {
    EXPECT_STREQ(s.getText(), text);
    EXPECT_EQ(s.getLength(), (int)strlen(text));
    EXPECT_EQ(s.getCapacity(), capacity);
}

TEST(StringTest, ConstructorsSetCapacityAndContent) {
    expectString(String(), "", 31);
    expectString(String(10), "", 10);
    expectString(String("abc"), "abc", 3);
    expectString(String((const char*)nullptr), "", 0);
    expectString(String("abcdef", 3), "abc", 3);
    expectString(String("ab", 5), "ab", 2);
    expectString(String(nullptr, 3), "", 0);
    expectString(String("ab", -1), "", 0);
    String original(40);
    original.copy("xy");
    // A copy takes over the source's capacity of 40, not the 2 that its text needs.
    expectString(String(original), "xy", 40);
}

TEST(StringTest, AppendingCharactersGrowsBy32OnlyWhenFull) {
    String s;
    for (int i = 0; i < 31; i++) s.append('x');
    EXPECT_EQ(s.getCapacity(), 31);
    // The 31 characters before this filled the buffer without growth; the 32nd adds 32, so 31
    // becomes 63.
    s.append('y');
    EXPECT_EQ(s.getCapacity(), 63);
    EXPECT_EQ(s.getLength(), 32);
    EXPECT_EQ(std::string(s.getText()), std::string(31, 'x') + "y");
}

TEST(StringTest, AppendingTextGrowsByItsLengthWhenItWouldExactlyFill) {
    String s(5);
    s.append("ab");
    EXPECT_EQ(s.getCapacity(), 5);
    s.append("abc");  // 2 + 3 == 5: grows although it would have fitted
    expectString(s, "ababc", 8);
    s.append(nullptr);
    s.append(nullptr, 3);
    expectString(s, "ababc", 8);
    s.append("xyz123", 2);
    expectString(s, "ababcxy", 8);
}

TEST(StringTest, AppendingItsOwnTextSurvivesTheGrowth) {
    String s("abcd");
    // The argument points into the string's own buffer, which has to grow during the call (4 + 4
    // exceeds 4). The old bytes must therefore stay readable until they have been copied.
    s.append(s.getText());
    expectString(s, "abcdabcd", 8);
    s.append(s.getText() + 6, 2);
    EXPECT_STREQ(s.getText(), "abcdabcdcd");
}

TEST(StringTest, CopyGrowsToExactlyWhatIsNeeded) {
    String s(2);
    s.copy("hello");
    expectString(s, "hello", 5);
    s.copy("hi");
    expectString(s, "hi", 5);
    s.copy("abcdefgh", 7);
    expectString(s, "abcdefg", 7);
    // The count is only an upper limit: copying stops at the terminator, and the capacity of 7 is
    // kept.
    s.copy("ab", 10);
    expectString(s, "ab", 7);
    s.copy(nullptr);
    expectString(s, "", 7);
    s.copy("abcdef");
    s.copy(s.getText() + 2);  // overlapping tail onto head
    expectString(s, "cdef", 7);
}

TEST(StringTest, AssignmentGrowsByTheCapacityDifference) {
    String small(4);
    small.copy("ab");
    String big(50);
    big.copy("0123456789");
    // The capacity rises by 50 - 4 = 46 to match the source, although the text needs only 10. The
    // wider target below keeps its 80.
    small = big;
    expectString(small, "0123456789", 50);
    String wide(80);
    wide = big;
    expectString(wide, "0123456789", 80);
}

TEST(StringTest, ReserveAddsThePercentExtra) {
    struct Case {
        int capacity, percent, reserve, expected;
    } cases[] = {
        {31, 0, 10, 31},   // already large enough
        {31, 0, 40, 40},   // exactly n without an allowance
        {31, 10, 40, 44},  // 40 + (400 + 50) / 100
        {31, 25, 40, 50},
        {0, 1, 49, 49},    // (49 + 50) / 100 rounds down to 0
        {0, 1, 50, 51},
    };
    for (const Case& c : cases) {
        String s(c.capacity);
        // With a starting capacity of 0 this copy already grows the buffer to 4, so reserve works
        // on a string that holds text and has to carry it over.
        s.copy("keep");
        s.setPercentExtra(c.percent);
        s.reserve(c.reserve);
        EXPECT_EQ(s.getCapacity(), c.expected) << c.capacity << " " << c.percent << " " << c.reserve;
        EXPECT_STREQ(s.getText(), "keep");
    }
}

TEST(StringTest, EmptyKeepsTheCapacity) {
    String s("abcdef");
    s.empty();
    expectString(s, "", 6);
    EXPECT_TRUE(s.isEmpty());
}

TEST(StringTest, ToUpperChangesOnlyLowerCaseLetters) {
    String s("abc-Z9\xe9q");
    s.toUpper();
    EXPECT_STREQ(s.getText(), "ABC-Z9\xe9Q");
}

TEST(StringTest, SearchesGiveMinusOneOutsideTheText) {
    String abca("abca");
    EXPECT_EQ(abca.indexOf("a", 3), 3);
    EXPECT_EQ(abca.indexOf("a", 4), -1);
    EXPECT_EQ(abca.indexOf("a", -1), -1);
    EXPECT_EQ(abca.indexOf("ca"), 2);
    EXPECT_EQ(abca.indexOf("x"), -1);
    String none("");
    // In an empty text position 0 already lies outside, so even an empty pattern is not found.
    EXPECT_EQ(none.indexOf(""), -1);
    EXPECT_EQ(none.indexOf("a", 0), -1);
    EXPECT_EQ(none.findFirstOf(",", 0), -1);

    EXPECT_EQ(String("ab;c").findFirstOf(",;", 0), 2);
    EXPECT_EQ(String("abc").findFirstOf(",;", 0), -1);
    EXPECT_EQ(String("a,b,c").findFirstOf(",", 2), 3);
    EXPECT_EQ(String("a,b").findFirstOf(",", 3), -1);
}

TEST(StringTest, SubstrTakesAtMostNBytes) {
    String s("abcdef");
    expectString(s.substr(1, 2), "bc", 2);
    expectString(s.substr(4, 10), "ef", 2);
    // A start at the length or below zero yields a default string, hence the capacity of 31
    // instead of one fitted to the result.
    expectString(s.substr(6, 1), "", 31);
    expectString(s.substr(-1, 1), "", 31);
}

}  // namespace
