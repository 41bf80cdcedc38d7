/*
 * Tests the Utilities helpers that replace environment variable references in a text, read a count
 * from the environment and write a decimal number. The environment belongs to the whole process,
 * so the tests set the FT_ variables they need and remove them again. Expected results sit in
 * tables, except that printf serves as the reference for decimals.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/Utilities.h"
#include "platform/baseservices/zvw.h"
#include "tests/foundation/TraceCapture.h"

namespace {

// The result is the caller's to release with free. A null result turns into "(null)", which keeps
// it distinct from an empty string.
std::string substitute(const char* text) {
    char* result = Utilities::substituteEnvVars(text);
    std::string out = result != nullptr ? result : "(null)";
    free(result);
    return out;
}

class UtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        UTL1_PutEnv("FT_HOME=/h");
        UTL1_PutEnv("FT_A=1");
        UTL1_PutEnv("FT_EMPTY=");
        UTL1_UnsetEnv("FT_UNSET");
        UTL1_UnsetEnv("FT_B");
    }
    void TearDown() override {
        UTL1_UnsetEnv("FT_HOME");
        UTL1_UnsetEnv("FT_A");
        UTL1_UnsetEnv("FT_EMPTY");
    }
};

TEST_F(UtilitiesTest, SubstitutesVariablesLineByLine) {
    // A text with a newline in it comes back ending in one: "a\nb" gains a final newline, while
    // "plain" stays as it is.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"${FT_HOME}/x", "/h/x"},
        {"${FT_UNSET}x", "x"},
        {"${FT_EMPTY}x", "x"},
        {"a${b", "a${b"},
        {"${FT_A}${FT_B", "1${FT_B"},
        {"${FT_A}${FT_A}-${FT_HOME}", "11-/h"},
        {"${}x", "x"},
        {"${FT_${FT_A}}", "}"},  // the name "FT_${FT_A" is taken literally, and is unset
        {"$FT_A {FT_A}", "$FT_A {FT_A}"},
        {"", ""},
        {"plain", "plain"},
        {"a\nb", "a\nb\n"},
        {"a\nb\n", "a\nb\n"},
        {"\n", "\n"},
        {"\n\n", "\n\n"},
        {"x${FT_A\n}y", "x${FT_A\n}y\n"},  // a reference never spans lines
        {"${FT_HOME}\r\n${FT_A}", "/h\r\n1\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(substitute(c.text), c.expected) << c.text;
}

TEST_F(UtilitiesTest, DetailTraceShowsTheTextAndEachLookup) {
    TraceCapture trace("0x01");
    EXPECT_EQ(substitute("x${FT_A}"), "x1");
    std::string log = trace.text();
    EXPECT_NE(log.find("Prior to substituting variables"), std::string::npos) << log;
    EXPECT_NE(log.find("Getting environment variable FT_A"), std::string::npos) << log;
    EXPECT_NE(log.find("Result after substituting variables"), std::string::npos) << log;
}

TEST_F(UtilitiesTest, NullTextGivesAnEmptyResult) { EXPECT_EQ(substitute(nullptr), ""); }

TEST(CountSettingTest, UnsetOrNoNumberGivesTheDefaultAndTheMinimumHolds) {
    // Leading digits count and the rest is ignored, so " 7x" gives 7. The minimum of 5 applies to
    // parsed numbers such as 4 or -3, and a value too large for int is capped at 2147483647.
    struct Case {
        const char* value;  // null: unset
        int expected;
    } cases[] = {
        {nullptr, 100}, {"", 100},     {"many", 100},  {"250", 250},  {" 7x", 7},
        {"5", 5},       {"4", 5},      {"0", 5},       {"-3", 5},     {"99999999999", 2147483647},
    };
    for (const Case& c : cases) {
        if (c.value != nullptr)
            UTL1_PutEnv((std::string("FT_COUNT=") + c.value).c_str());
        else
            UTL1_UnsetEnv("FT_COUNT");
        EXPECT_EQ(Utilities::readCountSetting("FT_COUNT", 100, 5), c.expected) << (c.value ? c.value : "(unset)");
    }
    UTL1_UnsetEnv("FT_COUNT");
}

TEST(DecimalTest, WritesWhatPrintfWrites) {
    // LLONG_MIN is the hard case, as its positive counterpart does not fit in long long. It is
    // also the longest, with 20 characters plus the terminator, so kDecimalRoom must be at least
    // 21.
    for (long long value : {0LL, 7LL, -7LL, 10LL, 1234567890123LL, -1000LL, LLONG_MAX, LLONG_MIN}) {
        char expected[32];
        snprintf(expected, sizeof expected, "%lld", value);
        char text[Utilities::kDecimalRoom];
        int length = Utilities::writeDecimal(value, text);
        EXPECT_STREQ(text, expected);
        EXPECT_EQ(length, (int)strlen(expected)) << expected;
    }
}

}  // namespace
