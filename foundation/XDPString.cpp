// XDP::String: see XDPString.h for the design and the growth rules.
#include "foundation/XDPString.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace XDP {

namespace {

// Length of text, 0 for null.
int textLength(const char* text) { return text == nullptr ? 0 : (int)strlen(text); }

// min(n, strlen(text)) without reading past n bytes; 0 for null or n < 0.
int boundedLength(const char* text, int n) {
    // A negative n must stop here: cast to size_t it would become a huge bound for strnlen.
    if (text == nullptr || n <= 0) return 0;
    return (int)strnlen(text, (size_t)n);
}

}  // namespace

String::String() { init(31); }

String::String(int capacity) { init(capacity < 0 ? 0 : capacity); }

String::String(const char* text) {
    int n = textLength(text);
    init(n);
    assign(text, n);
}

String::String(const char* text, int n) {
    int m = boundedLength(text, n);
    init(m);
    assign(text, m);
}

// Takes over the capacity too, so 5 bytes in a buffer of 100 give a copy with room for 100; the
// growth allowance starts at 0 again.
String::String(const String& other) {
    init(other.capacity_);
    assign(other.text_, other.text_ == nullptr ? 0 : other.length_);
}

String::~String() { free(text_); }

void String::init(int capacity) {
    capacity_ = capacity;
    length_ = 0;
    percentExtra_ = 0;
    text_ = static_cast<char*>(malloc((size_t)capacity + 1));
    if (text_ == nullptr) {
        capacity_ = 0;
        return;
    }
    text_[0] = '\0';
}

// memmove, because copy() and the tokenizer hand in text from this very buffer.
void String::assign(const char* text, int n) {
    // Callers grow first so that n fits; if that growth failed, the buffer is gone and this test
    // ends the call.
    if (text_ == nullptr) return;
    if (n > 0) memmove(text_, text, (size_t)n);
    length_ = n;
    text_[n] = '\0';
}

void String::resize(int newCapacity) {
    char* bigger = newCapacity < 0 ? nullptr : static_cast<char*>(realloc(text_, (size_t)newCapacity + 1));
    if (bigger == nullptr) {
        // A failed realloc leaves the old block allocated, so it is freed here. A negative
        // capacity, by which grow and reserve signal a size out of range, ends here too.
        free(text_);
        text_ = nullptr;
        length_ = 0;
        capacity_ = 0;
        return;
    }
    text_ = bigger;
    capacity_ = newCapacity;
}

String& String::operator=(const String& other) {
    if (this == &other || text_ == nullptr) return *this;
    if (capacity_ < other.capacity_) grow(other.capacity_ - capacity_);
    assign(other.text_, other.text_ == nullptr ? 0 : other.length_);
    return *this;
}

void String::copy(const char* text) {
    if (text_ == nullptr) return;
    int n = textLength(text);
    if (capacity_ < n) grow(n - capacity_);  // never for text from our own buffer
    assign(text, n);
}

void String::copy(const char* text, int n) {
    if (text_ == nullptr) return;
    int m = boundedLength(text, n);
    if (capacity_ < m) grow(m - capacity_);
    assign(text, m);
}

void String::append(char c) {
    if (text_ == nullptr) return;
    if (length_ == capacity_) grow(32);
    if (text_ == nullptr) return;
    text_[length_++] = c;
    text_[length_] = '\0';
}

void String::append(const char* text) {
    if (text == nullptr) return;
    append(text, (int)strlen(text));
}

// With capacity 10 and 5 bytes held, appending 5 more would fit but still grows to 15; appending 4
// leaves the capacity at 10.
void String::append(const char* text, int n) {
    if (text == nullptr || text_ == nullptr || n <= 0) return;
    // Growing moves the buffer; text may be part of it (s.append(s.getText())).
    bool own = text >= text_ && text <= text_ + capacity_;
    size_t offset = own ? (size_t)(text - text_) : 0;
    // ">=" rather than ">": the growth rule callers and tests rely on.
    if (length_ + n >= capacity_) grow(n);
    if (text_ == nullptr) return;
    if (own) text = text_ + offset;
    memmove(text_ + length_, text, (size_t)n);
    length_ += n;
    text_[length_] = '\0';
}

void String::grow(int n) {
    if (text_ == nullptr || n < 0) return;  // never below the length held
    // Added in 64 bits, because an int sum could overflow before the range test; a sum past
    // INT_MAX - 1 drops the buffer and its content.
    long long wanted = (long long)capacity_ + n;
    resize(wanted > INT_MAX - 1 ? -1 : (int)wanted);
}

void String::reserve(int n) {
    if (text_ == nullptr || capacity_ >= n) return;
    // Adding 50 rounds the extra to the nearest byte: n = 25 with 10 percent gives (250 + 50) /
    // 100 = 3, so the capacity becomes 28.
    long long wanted = (long long)n + ((long long)n * percentExtra_ + 50) / 100;
    resize(wanted > INT_MAX - 1 ? -1 : (int)wanted);
}

void String::setPercentExtra(int percent) { percentExtra_ = percent < 0 ? 0 : percent; }

void String::empty() {
    if (text_ == nullptr) return;
    length_ = 0;
    text_[0] = '\0';
}

void String::toUpper() {
    for (int i = 0; i < length_; i++) {
        // islower and toupper take unsigned char values or EOF, so a byte above 127 must not
        // arrive as a negative char.
        unsigned char c = (unsigned char)text_[i];
        if (islower(c)) text_[i] = (char)toupper(c);
    }
}

int String::indexOf(const char* text) const { return indexOf(text, 0); }

int String::indexOf(const char* text, int from) const {
    // A string that lost its buffer has length 0, so this test also keeps a null text_ away from
    // strstr.
    if (text == nullptr || from < 0 || from >= length_) return -1;
    const char* found = strstr(text_ + from, text);
    return found == nullptr ? -1 : (int)(found - text_);
}

int String::findFirstOf(const char* set, int from) const {
    if (set == nullptr || from < 0 || from >= length_) return -1;
    for (int i = from; i < length_; i++) {
        // strchr also finds the terminator of set, so without the first test a NUL byte in the
        // text would count as a match.
        if (text_[i] != '\0' && strchr(set, text_[i]) != nullptr) return i;
    }
    return -1;
}

String String::substr(int from, int n) const {
    if (from < 0 || from >= length_) return String();
    // The constructor stops at the end of the text: substr(3, 100) of "abcdef" gives "def", with
    // capacity 3.
    return String(text_ + from, n);
}

}  // namespace XDP
