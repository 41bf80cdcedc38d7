// UTF8String: see UTF8String.h.
#include "foundation/UTF8String.h"

#include <limits.h>
#include <string.h>
#include <wchar.h>

#include "platform/baseservices/zvw.h"

// Holds one text as UTF-8 bytes, owned or borrowed, and fills it from other encodings. An
// initialiser first drops the value held; a converting one then fills a buffer of worst-case size
// and passes it to a shared last step that keeps it or swaps in a placeholder. Code-page
// conversion reads the global locale at the moment of the call, so a locale set later does not
// change values already converted.
TXC2_Locale applicationLocale = nullptr;

namespace {

char* copyText(const char* text, size_t n) {
    char* copy = new char[n + 1];
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

}  // namespace

UTF8String::UTF8String() : length_(0), owned_(true), value_(nullptr) { TLG1_ENTER("UTF8String::UTF8String"); }

UTF8String::~UTF8String() {
    TLG1_ENTER("UTF8String::~UTF8String");
    release();
}

// Setting owned_ back to true makes new[] ownership the starting state for the next value, and the
// null pointer makes a second release harmless.
void UTF8String::release() {
    if (owned_) delete[] value_;
    value_ = nullptr;
    length_ = 0;
    owned_ = true;
}

UTF8_RETURN_CODE UTF8String::initFromASCIIString(const char* text) {
    TLG1_ENTER("UTF8String::initFromASCIIString");
    release();
    if (text == nullptr) return initFromUTF8String("<NULL>");
    size_t n = strlen(text);
    // Three UTF-8 bytes per source byte covers every single-byte code page;
    // a text too long for the library's int lengths cannot be converted.
    if (n > (size_t)(INT_MAX - 1) / 3) return initFromUTF8String("<UNABLE TO CONVERT TO UTF8>");
    // At the largest length let through, 715827882, this is exactly INT_MAX; ten source bytes give
    // 31.
    int capacity = 3 * (int)n + 1;
    char* buffer = new char[capacity];
    buffer[0] = '\0';
    int error = 0;
    TXC2_toUTF8(applicationLocale, text, (int)n + 1, buffer, capacity, &error);
    // Without a NUL in the last byte, the strlen in takeConverted could run past a completely
    // filled buffer.
    buffer[capacity - 1] = '\0';
    return takeConverted(buffer, error, "TXC2_toUTF8");
}

#ifdef _WIN32
UTF8_RETURN_CODE UTF8String::initFromWideString(const wchar_t* text) {
    TLG1_ENTER("UTF8String::initFromWideString");
    release();
    if (text == nullptr) return initFromUTF8String("<NULL>");
    size_t n = wcslen(text);
    // A UTF-16 code unit takes at most 3 UTF-8 bytes, a surrogate pair 4.
    if (n > (size_t)(INT_MAX - 1) / 4) return initFromUTF8String("<UNABLE TO CONVERT TO UTF8>");
    int capacity = 4 * (int)n + 1;
    char* buffer = new char[capacity];
    buffer[0] = '\0';
    int converted = 0;
    int error = 0;
    // The source length counts the terminating zero code unit, so the result
    // carries its own terminator.
    TXC2_TranslateString(TXC2_CP_UTF8, buffer, capacity, TXC2_CP_UTF16LE, text, 2 * (int)n + 2, &converted, 8,
                         &error);
    return takeConverted(buffer, error, "TXC2_TranslateString");
}
#endif

UTF8_RETURN_CODE UTF8String::takeConverted(char* buffer, int error, const char* call) {
    TLG1_BLOCK("UTF8String::takeConverted");
    if (error != 0) {
        TLG1_ALWAYS("Error in %s.  Error is %d", call, error);
        // The buffer is not in value_ yet, so the release inside initFromUTF8String would not free
        // it.
        delete[] buffer;
        return initFromUTF8String("<UNABLE TO CONVERT TO UTF8>");
    }
    value_ = buffer;
    length_ = (int)strlen(buffer);
    return 0;
}

UTF8_RETURN_CODE UTF8String::initFromUTF8String(const char* text) {
    TLG1_ENTER("UTF8String::initFromUTF8String");
    release();
    if (text == nullptr) text = "NULL";
    size_t n = strlen(text);
    if (n > (size_t)INT_MAX) n = (size_t)INT_MAX;  // the length is a signed 32-bit count
    value_ = copyText(text, n);
    length_ = (int)n;
    return 0;
}

UTF8_RETURN_CODE UTF8String::setUTF8Value(char* value, int length) {
    TLG1_ENTER("UTF8String::setUTF8Value");
    release();
    value_ = value;
    length_ = value == nullptr || length < 0 ? 0 : length;
    return 0;
}

UTF8_RETURN_CODE UTF8String::lendUTF8Value(char* value, int length) {
    TLG1_ENTER("UTF8String::lendUTF8Value");
    release();
    value_ = value;
    length_ = value == nullptr || length < 0 ? 0 : length;
    // Must follow release, which sets the flag to true: the other way round, the old owned value
    // would leak and the lender's memory would later be deleted.
    owned_ = false;
    return 0;
}

int UTF8String::getLength() {
    TLG1_ENTER("UTF8String::getLength");
    return length_;
}

char* UTF8String::getUTF8Value() {
    TLG1_ENTER("UTF8String::getUTF8Value");
    return value_;
}

bool UTF8String::isEqual(UTF8String* other) {
    TLG1_ENTER("UTF8String::isEqual");
    if (other == nullptr || length_ != other->length_) return false;
    // Two empty values are equal even when one has no buffer, and memcmp is not given a null
    // pointer.
    if (length_ == 0) return true;
    if (value_ == nullptr || other->value_ == nullptr) return value_ == other->value_;
    return memcmp(value_, other->value_, (size_t)length_) == 0;
}

// The copy owns its bytes even when this object only borrows them, so it may outlive the lender.
// Copying an object without a value gives length 6, so isEqual tells the two apart.
UTF8String* UTF8String::getDeepCopy() {
    TLG1_ENTER("UTF8String::getDeepCopy");
    UTF8String* copy = new UTF8String();
    if (value_ == nullptr) {
        copy->setUTF8Value(copyText("<NULL>", 6), 6);
    } else {
        copy->setUTF8Value(copyText(value_, (size_t)length_), length_);
    }
    return copy;
}
