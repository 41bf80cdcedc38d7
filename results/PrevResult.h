// PrevResult: the previous value of one column of one row, kept between
// collections for rate, delta, changed and previous-value columns.
//
// Setting one value keeps the others; a text setter takes ownership of the
// new text and releases the old one.
//
// Tests: tests/results/RateDeltaTrackerTest.cpp.
#pragma once

#include <time.h>

#include "foundation/ListElement.h"

class UTF8String;

class PrevResult : public ListElement {
public:
    // name (the column's framework name) is copied; no value, time 0.
    explicit PrevResult(const char* name);
    // Frees the name and both texts.
    ~PrevResult() override;

    PrevResult(const PrevResult&) = delete;
    PrevResult& operator=(const PrevResult&) = delete;

    const char* getName() const { return columnName; }
    long long getValue64() const { return signedValue; }
    unsigned long long getValueU64() const { return unsignedValue; }
    // Owned here; null until set.
    const char* getValueString() const { return textValue; }
    UTF8String* getValueUTF8String() const { return utf8TextValue; }
    time_t getTime() const { return valueTime; }

    void setValue(long long value) { signedValue = value; }
    void setValue(unsigned long long value) { unsignedValue = value; }
    // Takes the malloc'd text.
    void setValue(char* text);
    // Takes text.
    void setValue(UTF8String* text);
    void setTime(time_t when) { valueTime = when; }

private:
    char* columnName;
    unsigned long long unsignedValue;
    long long signedValue;
    char* textValue;
    UTF8String* utf8TextValue;
    time_t valueTime;
};
