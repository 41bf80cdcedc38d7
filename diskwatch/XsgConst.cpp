/*
 * Formats numbers as decimal text, works out whole percentages and megabytes, and edits paths in
 * place. Wide values pass through the clampToInt32 overloads, so the long variants can hand their
 * work to the int ones. The number and path helpers share no state: the caller supplies the buffer
 * or text, and the same pointer comes back.
 */
#include "diskwatch/XsgConst.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "platform/baseservices/zvw.h"

XsgConst& XsgConst::GetInstance() {
    static XsgConst instance;
    return instance;
}

char* XsgConst::xsg_itoa(char* buffer, int value) {
    if (value == INT32_MIN) value = -INT32_MAX;
    // Twelve bytes hold the longest text: a sign, ten digits and the terminator.
    snprintf(buffer, 12, "%d", value);
    return buffer;
}

char* XsgConst::xsg_ltoa(char* buffer, long value) { return xsg_itoa(buffer, clampToInt32((long long)value)); }

char* XsgConst::xsg_utoa(char* buffer, int value) {
    if (value == INT32_MIN) value = 0;
    snprintf(buffer, 12, "%d", value);
    return buffer;
}

char* XsgConst::xsg_ultoa(char* buffer, long value) { return xsg_utoa(buffer, clampToInt32((long long)value)); }

int XsgConst::xsg_roundToNearestPercent(long numerator, long denominator) {
    TLG1_ENTER("XsgConst::xsg_roundToNearestPercent");
    TLG1_TRACE(TLG1_DETAIL1, "numerator=<%ld>, denominator=<%ld>", numerator, denominator);
    if (denominator == 0) return kUndefined;
    // Single precision on purpose: the rounding of the permille is part of
    // what the rows have always shown.
    volatile float base = (float)denominator / 1000.0f;
    volatile float ratio = (float)numerator / base;
    long long permille = clampToInt32((double)ratio);
    // Adding the last digit carries only from 5 up: 334 + 4 = 338 gives 33, 335 + 5 = 340 gives
    // 34. The remainder takes the sign of the permille, so -335 gives -34. In 32 bits the sum
    // could overflow at the clamped limit.
    long long rounded = (permille + permille % 10) / 10;
    int result = clampToInt32(rounded);
    TLG1_TRACE(TLG1_DETAIL1, "rounded=<%d>", result);
    return result;
}

char* XsgConst::convertSlashes(char* text, int slash) {
    TLG1_ENTER("XsgConst::convertSlashes");
    if (text == nullptr) return nullptr;
    int other = slash == '/' ? '\\' : '/';
    for (char* p = text; *p != '\0'; p++)
        if (*p == other) *p = (char)slash;
    TLG1_TRACE(TLG1_DETAIL1, "converted slashes : <%s>", text);
    return text;
}

char* XsgConst::convertSlashes(char* text) {
    TLG1_ENTER("XsgConst::convertSlashes");
    if (text == nullptr) return nullptr;
    char other = kSeparator == '/' ? '\\' : '/';
    for (char* p = text; *p != '\0'; p++)
        if (*p == other) *p = kSeparator;
    TLG1_TRACE(TLG1_DETAIL1, "converted slashes: <%s>", text);
    return text;
}

void* XsgConst::eliminateTrailingSlash(char* text) {
    if (text == nullptr) return nullptr;
    size_t length = strlen(text);
    if (length > 0 && (text[length - 1] == '/' || text[length - 1] == '\\')) text[length - 1] = '\0';
    return text;
}

void* XsgConst::appendTrailingSlash(char* text) {
    if (text == nullptr) return nullptr;
    size_t length = strlen(text);
    if (length == 0 || (text[length - 1] != '/' && text[length - 1] != '\\')) {
        // Overwrites the terminator, so text needs room for length + 2 bytes; an empty text
        // becomes the separator alone.
        text[length] = kSeparator;
        text[length + 1] = '\0';
    }
    return text;
}

bool XsgConst::isDefined(const char* text) { return text != nullptr && text[0] != '\0'; }

long XsgConst::ceiling(long kilobytes) {
    // Adding 1023 would overflow here. INT64_MAX - 1023 is a multiple of 1024, so a value above it
    // always leaves a remainder and rounds up by one.
    if (kilobytes > 0 && kilobytes > INT64_MAX - 1023) return kilobytes / 1024 + 1;
    return (kilobytes + 1023) / 1024;
}

int32_t XsgConst::clampToInt32(double value) {
    if (isnan(value)) return 0;
    // The limits are tested before the cast, because converting a double outside the int range is
    // undefined.
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return (int32_t)value;
}

int32_t XsgConst::clampToInt32(long long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return (int32_t)value;
}
