// ResultMetric: see ResultMetric.h.
#include "results/ResultMetric.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"

ResultMetric::ResultMetric() { init(); }

// init must run first, as the other steps only overwrite some of the fields, and the kind must be
// set before applyMap, which chooses between intValue and value64 by it.
ResultMetric::ResultMetric(Metric* m, int value) {
    init();
    valueKind = KIND_INT;
    intValue = value;
    takeColumn(m, true);
    applyMap(m);
}

ResultMetric::ResultMetric(Metric* m, long long value) {
    init();
    valueKind = KIND_INT64;
    // Both 64-bit kinds share value64. A negative sample is held as its two's complement bits: -1
    // is stored as 18446744073709551615 and getMetricValue64 casts it back to -1.
    value64 = (unsigned long long)value;
    takeColumn(m, true);
    applyMap(m);
}

ResultMetric::ResultMetric(Metric* m, unsigned long long value) {
    init();
    valueKind = KIND_UINT64;
    value64 = value;
    takeColumn(m, true);
    applyMap(m);
}

ResultMetric::ResultMetric(Metric* m, const char* text) {
    init();
    valueKind = KIND_STRING;
    // A null text counts as empty. The copy comes from strdup because dropString ends it with
    // free.
    this->text.owned.string = strdup(text != nullptr ? text : "");
    takeColumn(m, false);
}

ResultMetric::ResultMetric(Metric* m, UTF8String* text) {
    init();
    valueKind = KIND_UTF8;
    this->text.owned.utf8 = text;
    takeColumn(m, false);
}

ResultMetric::ResultMetric(const char* vwrkName, const char* metricName, RAW_METRIC_TYPE type, const char* text) {
    init();
    valueKind = KIND_STRING;
    this->text.owned.string = strdup(text != nullptr ? text : "");
    // The pair is allocated here but the two names in it are borrowed. NAMED has to go with it:
    // the getters cast column by that flag, and the destructor deletes the pair only under it.
    column = new NamedColumn{vwrkName, metricName};
    flags |= NAMED;
    rawMetricType = (unsigned char)type;
}

ResultMetric::~ResultMetric() {
    dropString();
    dropUTF8();
    if ((flags & NAMED) != 0) delete static_cast<const NamedColumn*>(column);
}

UTF8String* ResultMetric::getUTF8StringData() const {
    // An embedded text has no pointer of its own: the object starts at the first byte of the
    // union, so its address is the address of those bytes.
    if ((flags & EMBEDDED_UTF8) != 0) {
        return reinterpret_cast<UTF8String*>(const_cast<unsigned char*>(text.embedded));
    }
    return text.owned.utf8;
}

const char* ResultMetric::getVWRKMetricName() const {
    if (column == nullptr) return nullptr;
    if ((flags & NAMED) != 0) return static_cast<const NamedColumn*>(column)->vwrkName;
    return static_cast<const Metric*>(column)->getVWRKMetricName();
}

const char* ResultMetric::getMetricName() const {
    if (column == nullptr) return nullptr;
    if ((flags & NAMED) != 0) return static_cast<const NamedColumn*>(column)->metricName;
    return static_cast<const Metric*>(column)->getMetricName();
}

void ResultMetric::dropUTF8() {
    if ((flags & EMBEDDED_UTF8) != 0) {
        // The object is ended in place, as its memory is part of this value. The flag is cleared
        // only afterwards, because getUTF8StringData finds the object by it.
        getUTF8StringData()->~UTF8String();
        setFlag(EMBEDDED_UTF8, false);
        // The union still holds the dead object's bytes. Both pointers are set to null so that a
        // later free or delete does not take those bytes for an address.
        text.owned.string = nullptr;
    } else {
        delete text.owned.utf8;
    }
    text.owned.utf8 = nullptr;
}

void ResultMetric::dropString() {
    // Under EMBEDDED_UTF8 the bytes of string belong to the embedded object, so there is no local
    // text to free.
    if ((flags & EMBEDDED_UTF8) != 0) return;
    free(text.owned.string);
    text.owned.string = nullptr;
}

UTF8String* ResultMetric::embedUTF8() {
    // Both owned pointers share their bytes with the embedded object, so whatever they hold must
    // end before the new object is built over them. A text embedded earlier is ended the same way.
    dropString();
    dropUTF8();
    static_assert(sizeof(UTF8String) <= sizeof(text.embedded), "a UTF8String fits in a value");
    UTF8String* embedded = new (text.embedded) UTF8String();
    setFlag(EMBEDDED_UTF8, true);
    valueKind = KIND_UTF8;
    return embedded;
}

void ResultMetric::init() {
    column = nullptr;
    value64 = 0;
    intValue = 0;
    rawMetricType = NUMERIC_DATA;
    valueKind = KIND_INT;
    flags = 0;
    text.owned.string = nullptr;
    text.owned.utf8 = nullptr;
}

void ResultMetric::takeColumn(Metric* m, bool numeric) {
    // Without a column the value keeps what init set: no names, NUMERIC_DATA and no key or counter
    // mark.
    if (m == nullptr) return;
    column = m;
    rawMetricType = (unsigned char)m->getRawMetricType();
    setFlag(KEY, m->getIsKey());
    if (numeric) setFlag(COUNTER, m->isCounter());
}

void ResultMetric::applyMap(Metric* m) {
    if (m == nullptr || m->getMapSourceData() == nullptr) return;
    if (valueKind == KIND_INT) {
        intValue = m->findMappedValue(intValue);
    } else {
        // The map works on 32 bits: the low half of the sample goes in and
        // the mapped result comes back sign-extended.
        int low = (int)(unsigned int)(value64 & 0xFFFFFFFFull);
        // With a sample of 4294967301 (2^32 + 5) the map is asked for 5. A mapped result of -1
        // fills all 64 bits, so it reads as -1 in the signed kind.
        value64 = (unsigned long long)(long long)m->findMappedValue(low);
    }
    setFlag(MAPPED, true);
}

void ResultMetric::setMetricValue(int v) {
    // Only the integer and the kind change. The flags stay as they were, and a text held before
    // stays owned by the value until it is replaced or the value ends.
    intValue = v;
    valueKind = KIND_INT;
}

void ResultMetric::setMetricValue(char* text) {
    // An embedded text must end before the pointer is stored, since the pointer would overwrite
    // part of the object.
    if ((flags & EMBEDDED_UTF8) != 0) dropUTF8();
    // Passing the text already held is allowed: it is kept, not freed and then used.
    if (text != this->text.owned.string) free(this->text.owned.string);
    this->text.owned.string = text;
    valueKind = KIND_STRING;
}

void ResultMetric::setMetricValue(UTF8String* text) {
    // Passing the value's present text keeps it. When that text is the embedded one, the next line
    // stores no pointer either, as it would overwrite the object.
    if (text != getUTF8StringData()) dropUTF8();
    if ((flags & EMBEDDED_UTF8) == 0) this->text.owned.utf8 = text;
    valueKind = KIND_UTF8;
}

namespace {

// The longest prefix of at most limit bytes of UTF-8 text that ends at a
// character's start.
size_t utf8Prefix(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    // Continuation bytes have the form 10xxxxxx, so the cut steps back while it stands on one. For
    // the bytes 61 C3 A9 and a limit of 2, it moves from A9 to C3 and keeps 1 byte.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
    return cut;
}

// Whether the first length bytes of local text convert to UTF-8 whole (the
// cut splits no character).
bool convertsWhole(const char* text, size_t length) {
    if (length == 0) return true;
    // Four bytes for each local byte and one for the terminator, so that a conversion does not
    // fail for want of room.
    std::vector<char> utf8(length * 4 + 1);
    int error = 0;
    return TXC2_toUTF8(applicationLocale, text, (int)length, utf8.data(), (int)utf8.size(), &error) >= 0 && error == 0;
}

}  // namespace

size_t ResultMetric::cutText(int bytes) {
    if (bytes < 0) bytes = 0;
    const size_t limit = (size_t)bytes;
    if (valueKind == KIND_UTF8) {
        UTF8String* value = getUTF8StringData();
        if (value == nullptr || value->getUTF8Value() == nullptr || (size_t)value->getLength() <= limit) return 0;
        const size_t length = (size_t)value->getLength();
        const size_t kept = utf8Prefix(value->getUTF8Value(), length, limit);
        char* copy = new char[kept + 1];
        memcpy(copy, value->getUTF8Value(), kept);
        copy[kept] = '\0';
        value->setUTF8Value(copy, (int)kept);
        return length - kept;
    }
    if (valueKind != KIND_STRING || getStringValue() == nullptr) return 0;
    const size_t length = strlen(text.owned.string);
    // For a column of 10 bytes, a local text of 100 bytes is cut near byte 40; one of 40 bytes or
    // less is left alone.
    const size_t shown = limit * 4;  // characters beyond these never show
    if (length <= shown) return 0;
    // A character takes at most four bytes: one of four cuts splits none.
    for (size_t back = 0; back < 4 && back <= shown; back++) {
        // With shown at 40 the tries are 40, 39, 38 and 37 bytes, longest first. The test of back
        // against shown keeps this from going below zero for a column of no bytes.
        const size_t kept = shown - back;
        if (!convertsWhole(text.owned.string, kept)) continue;
        char* copy = static_cast<char*>(malloc(kept + 1));
        // Without memory for the shorter copy the value keeps its full text and reports nothing
        // cut.
        if (copy == nullptr) return 0;
        memcpy(copy, text.owned.string, kept);
        copy[kept] = '\0';
        free(text.owned.string);
        text.owned.string = copy;
        return length - kept;
    }
    return 0;
}

size_t ResultMetric::textBytes() const {
    if (valueKind == KIND_UTF8) {
        UTF8String* value = getUTF8StringData();
        return value != nullptr && value->getUTF8Value() != nullptr ? (size_t)value->getLength() + 1 : 0;
    }
    if (valueKind == KIND_STRING && getStringValue() != nullptr) return strlen(getStringValue()) + 1;
    return 0;
}

ResultMetric* ResultMetric::getDeepCopy() const {
    ResultMetric* copy = new ResultMetric();
    copy->valueKind = valueKind;
    copy->rawMetricType = rawMetricType;
    copy->intValue = intValue;
    copy->value64 = value64;
    copy->column = column;
    // A copy that forgot counter would treat a wrapped counter as a fall,
    // one that forgot mapped would lose the mark of a mapped value.
    copy->flags = (unsigned char)(flags & (KEY | COUNTER | MAPPED | NAMED));
    // Each value deletes its own NamedColumn, so the copy needs a pair of its own; sharing the
    // pointer would delete it twice. HELD_BY_ROW and EMBEDDED_UTF8 are not carried over, as the
    // copy is a separate allocation with its texts behind pointers.
    if ((flags & NAMED) != 0) copy->column = new NamedColumn(*static_cast<const NamedColumn*>(column));
    if (getStringValue() != nullptr) copy->text.owned.string = strdup(getStringValue());
    if (getUTF8StringData() != nullptr) copy->text.owned.utf8 = getUTF8StringData()->getDeepCopy();
    return copy;
}

bool ResultMetric::areValuesEqual(const ResultMetric* other) const {
    TLG1_ENTER("ResultMetric::areValuesEqual");
    bool equal = false;
    // Values of different kinds are unequal even when they show the same number: 5 as a 32-bit
    // integer does not equal 5 as a 64-bit one.
    if (other != nullptr && other->valueKind == valueKind) {
        switch (valueKind) {
            case KIND_INT:
                TLG1_TRACE(TLG1_DETAIL1, "Comparing two numeric instances this=%d compareMetric=%d", intValue,
                           other->intValue);
                equal = intValue == other->intValue;
                break;
            case KIND_UINT64:
                TLG1_TRACE(TLG1_DETAIL1, "Comparing two unsigned 64 Bit Values this=%llu  compareMetric=%llu", value64,
                           other->value64);
                equal = value64 == other->value64;
                break;
            case KIND_INT64:
                TLG1_TRACE(TLG1_DETAIL1, "Comparing two unsigned 64 Bit Values this=%lld  compareMetric=%lld",
                           (long long)value64, (long long)other->value64);
                equal = value64 == other->value64;
                break;
            case KIND_UTF8:
                // A missing text equals nothing, not even another missing text.
                if (getUTF8StringData() != nullptr && other->getUTF8StringData() != nullptr) {
                    UTF8String* mine = getUTF8StringData();
                    UTF8String* theirs = other->getUTF8StringData();
                    TLG1_TRACE(TLG1_DETAIL1, "Comparing two UTF 8 string Values this=%s  compareMetric=%s",
                               mine->getUTF8Value() != nullptr ? mine->getUTF8Value() : "",
                               theirs->getUTF8Value() != nullptr ? theirs->getUTF8Value() : "");
                    equal = mine->isEqual(theirs);
                }
                break;
            case KIND_STRING:
                if (getStringValue() != nullptr && other->getStringValue() != nullptr) {
                    TLG1_TRACE(TLG1_DETAIL1, "Comparing two string Values this=%s  compareMetric=%s", getStringValue(),
                               other->getStringValue());
                    equal = strcmp(getStringValue(), other->getStringValue()) == 0;
                }
                break;
            default:
                break;
        }
    }
    TLG1_TRACE(TLG1_DETAIL1, equal ? "Returning TRUE" : "Returning FALSE");
    return equal;
}
