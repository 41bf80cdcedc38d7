// XDP::String: the growable byte string of the whole system.
//
// A heap buffer (malloc/realloc/free) with a length, a capacity and a growth
// rule. The text is a byte string: no character set is assumed. The bytes
// held are always followed by a NUL, so getText() can go straight to any C
// string function, and a holder may write into the buffer up to the capacity.
//
// Growth is deliberately simple and predictable rather than amortised: a
// single appended character grows by 32, an appended text grows by exactly
// its length, copy() grows to exactly what is needed. Callers that know the
// size they will need use reserve(), optionally with a percentage of extra
// room (the growth allowance) so that a buffer reused for texts of similar
// size is not reallocated every time.
//
// When an allocation fails the string holds no buffer (getText() is null) and
// copy, append and assignment change nothing from then on. Nothing is reported.
//
// Tests: tests/foundation/StringTest.cpp.
#pragma once

namespace XDP {

class String {
public:
    // Empty, capacity 31.
    String();
    // Empty, with the given capacity (a negative one counts as 0).
    explicit String(int capacity);
    // A copy of text; a null text gives the empty string. Capacity = length.
    String(const char* text);  // NOLINT: implicit on purpose, like a C string
    // The first min(n, strlen(text)) bytes of text; null text gives empty.
    String(const char* text, int n);
    String(const String& other);
    virtual ~String();

    // Replaces the content; when the capacity is smaller than other's it grows
    // by the difference first. Returns *this.
    String& operator=(const String& other);

    // The NUL-terminated text, owned by the string; valid until the next
    // modifying operation. The holder may write up to getCapacity() bytes.
    char* getText() const { return text_; }
    int getLength() const { return length_; }
    // Bytes the buffer holds without growing (the buffer is one byte larger).
    int getCapacity() const { return capacity_; }
    bool isEmpty() const { return length_ == 0; }

    // Replaces the content by text (null empties); grows to exactly fit.
    // text may point into this string's own buffer.
    void copy(const char* text);
    // Replaces the content by the first min(n, strlen(text)) bytes of text.
    void copy(const char* text, int n);
    // Appends one byte; a full string grows by 32.
    void append(char c);
    // Appends text (null is ignored); grows by strlen(text) when
    // length + strlen(text) >= capacity.
    void append(const char* text);
    // Appends exactly n bytes of text (null is ignored); the caller guarantees
    // text holds n bytes before its terminator. Grows by n as above.
    void append(const char* text, int n);
    // Capacity += n, keeping the content.
    void grow(int n);
    // Nothing when the capacity is at least n; otherwise the capacity becomes
    // n + (n * percent extra + 50) / 100.
    void reserve(int n);
    // Sets the growth allowance reserve() adds, in percent (0 after construction).
    void setPercentExtra(int percent);
    // Length 0, text "": the capacity stays.
    void empty();
    // Upper-cases, in place, every byte the C library calls a lower-case letter.
    void toUpper();

    // Position of the first occurrence of text at or after 0, or -1.
    int indexOf(const char* text) const;
    // -1 unless 0 <= from < length; else the position of the first occurrence
    // of text at or after from, or -1.
    int indexOf(const char* text, int from) const;
    // -1 unless 0 <= from < length; else the first position at or after from
    // whose byte is one of set's bytes, or -1.
    int findFirstOf(const char* set, int from) const;
    // At most n bytes from position from; the empty default string when from
    // lies outside 0..length-1.
    String substr(int from, int n) const;

private:
    // The constructors' shared step: capacity + 1 bytes, length 0, no extra.
    void init(int capacity);
    // Replaces the content by exactly n bytes of text (n <= strlen(text)).
    void assign(const char* text, int n);
    // Reallocates to newCapacity + 1 bytes; on failure drops the buffer.
    void resize(int newCapacity);

    char* text_;
    int length_;
    int capacity_;
    int percentExtra_;
};

}  // namespace XDP
