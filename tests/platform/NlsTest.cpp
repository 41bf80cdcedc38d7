#include <string.h>

#include <gtest/gtest.h>

#include "platform/nls/txc2.h"

namespace {

TEST(ToUTF8, ConvertsFromTheNamedCodeSet) {
    int status = -1;
    TXC2_Locale latin1 = TXC2_GetLocale(0, "ISO-8859-1", 0, &status);
    ASSERT_EQ(status, 0);
    const char source[] = "caf\xE9";
    char target[16];
    int error = -1;
    int n = TXC2_toUTF8(latin1, source, sizeof source, target, sizeof target, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(target, "caf\xC3\xA9");
}

TEST(ToUTF8, NeverWritesPastTheCapacity) {
    TXC2_Locale latin1 = TXC2_GetLocale(0, "ISO-8859-1", 0, nullptr);
    const char source[] = "\xE9\xE9\xE9\xE9";  // 8 bytes in UTF-8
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
    EXPECT_EQ(TXC2_TranslateString(999, target, sizeof target, TXC2_CP_UTF16LE, source, sizeof source, &converted,
                                   8, &error),
              -1);
}

}  // namespace
