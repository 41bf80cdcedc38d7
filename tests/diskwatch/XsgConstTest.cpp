// Number texts, percentage rounding, megabytes and path helpers.
#include "diskwatch/XsgConst.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <cmath>

#include <string>

#include "diskwatch/XsgDir.h"

namespace {

// Both converters map INT_MIN to a value of their own: "-2147483647" from xsg_itoa, "0" from
// xsg_utoa. Despite its name, xsg_utoa keeps the sign of any other negative value tried here, so
// -5 stays "-5".
TEST(XsgConstTest, NumberTextsKeepSignAndMapTheMinimum) {
    // Twelve bytes is the exact need of the longest text, "-2147483647": eleven characters and the
    // terminating null.
    char buffer[12];
    EXPECT_STREQ(XsgConst::xsg_itoa(buffer, INT_MIN), "-2147483647");
    EXPECT_STREQ(XsgConst::xsg_utoa(buffer, INT_MIN), "0");
    EXPECT_STREQ(XsgConst::xsg_utoa(buffer, -5), "-5");
    EXPECT_STREQ(XsgConst::xsg_itoa(buffer, INT_MAX), "2147483647");
    EXPECT_STREQ(XsgConst::xsg_utoa(buffer, INT_MAX), "2147483647");
    EXPECT_STREQ(XsgConst::xsg_ltoa(buffer, -12), "-12");
    // Values beyond 32 bits are clamped, never wrapped.
    EXPECT_STREQ(XsgConst::xsg_ltoa(buffer, 5000000000L), "2147483647");
    // The lower clamp stops at -2147483647, not at INT_MIN, in line with what xsg_itoa gives for
    // INT_MIN. xsg_ultoa turns the same input into "0".
    EXPECT_STREQ(XsgConst::xsg_ltoa(buffer, -5000000000L), "-2147483647");
    EXPECT_STREQ(XsgConst::xsg_ultoa(buffer, -5000000000L), "0");
}

TEST(XsgConstTest, RoundsToTheNearestPercent) {
    struct Case {
        long numerator, denominator;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 2147483647}, {7, 0, 2147483647}, {0, 5, 0},      {1, 3, 33},       {2, 3, 67},
        {455, 1000, 46},    {454, 1000, 45},    {-455, 1000, -46}, {-454, 1000, -45}, {-1, 3, -33},
        {50, 100, 50},      {5, 1000, 1},       {1, 1000, 0},   {999, 1000, 100}, {5892, 8070, 73},
        {2095, 8070, 26},
        // Far outside any real ratio: the permille saturates, no undefined conversion.
        {LONG_MAX / 2, 1, 214748365},
        {-(LONG_MAX / 2), 1, -214748365},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XsgConst::xsg_roundToNearestPercent(c.numerator, c.denominator), c.expected)
            << c.numerator << "/" << c.denominator;
}

// The largest input shows that the rounding must not add 1023 before it divides: LONG_MAX + 1023
// would overflow.
TEST(XsgConstTest, KilobytesRoundUpToMegabytes) {
    EXPECT_EQ(XsgConst::ceiling(0), 0);
    EXPECT_EQ(XsgConst::ceiling(1), 1);
    EXPECT_EQ(XsgConst::ceiling(1024), 1);
    EXPECT_EQ(XsgConst::ceiling(1025), 2);
    EXPECT_EQ(XsgConst::ceiling(8262869), 8070);
    EXPECT_EQ(XsgConst::ceiling(LONG_MAX), LONG_MAX / 1024 + 1);
}

// The helpers edit the caller's buffer in place. Only one trailing slash goes per call, so
// "/opt/siebel//" keeps one, and a backslash counts as a slash both when removing and when
// appending.
TEST(XsgConstTest, PathHelpers) {
    char twoSlashes[] = "/opt/siebel//";
    XsgConst::eliminateTrailingSlash(twoSlashes);
    EXPECT_STREQ(twoSlashes, "/opt/siebel/");
    char none[] = "/opt/siebel";
    XsgConst::eliminateTrailingSlash(none);
    EXPECT_STREQ(none, "/opt/siebel");
    char backslash[] = "c:\\x\\";
    XsgConst::eliminateTrailingSlash(backslash);
    EXPECT_STREQ(backslash, "c:\\x");
    EXPECT_EQ(XsgConst::eliminateTrailingSlash(nullptr), nullptr);

    // Appending may write one character more, so these arrays are larger than their text.
    char endsInBackslash[16] = "a\\b\\";
    XsgConst::appendTrailingSlash(endsInBackslash);
    EXPECT_STREQ(endsInBackslash, "a\\b\\");
    char plain[16] = "a/b";
    XsgConst::appendTrailingSlash(plain);
    EXPECT_STREQ(plain, "a/b/");

    char mixed[] = "a\\b/c";
    EXPECT_STREQ(XsgConst::convertSlashes(mixed, '/'), "a/b/c");
    char forward[] = "a/b";
    EXPECT_STREQ(XsgConst::convertSlashes(forward, '\\'), "a\\b");
    char windows[] = "c:\\siebel\\log";
    EXPECT_STREQ(XsgConst::convertSlashes(windows), "c:/siebel/log");

    EXPECT_FALSE(XsgConst::isDefined(nullptr));
    EXPECT_FALSE(XsgConst::isDefined(""));
    EXPECT_TRUE(XsgConst::isDefined("x"));
}

// A prefix is a letter with a colon, or two leading backslashes. A lone "C" is too short and a
// digit before the colon does not count.
TEST(XsgConstTest, DiskPrefixes) {
    const std::pair<std::string, bool> cases[] = {
        {"C:\\x", true}, {"\\\\srv\\share", true}, {"/opt", false}, {"C", false}, {"1:", false}, {"c:", true},
    };
    for (const auto& c : cases) {
        std::string text = c.first;
        EXPECT_EQ(XsgDir::HasDiskPrefix(&text[0]), c.second) << c.first;
    }
}

// Values in range lose their fraction toward zero, so -7.9 gives -7, not -8; NaN has no nearest
// integer and becomes 0.
TEST(XsgConstTest, ClampsDoublesTo32Bits) {
    EXPECT_EQ(XsgConst::clampToInt32(1e300), INT_MAX);
    EXPECT_EQ(XsgConst::clampToInt32(-1e300), INT_MIN);
    EXPECT_EQ(XsgConst::clampToInt32(std::nan("")), 0);
    EXPECT_EQ(XsgConst::clampToInt32(-7.9), -7);
}

}  // namespace
