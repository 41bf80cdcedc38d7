// ResultMetric: see ResultMetric.h.
#include "results/ResultMetric.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"

ResultMetric::ResultMetric() { init(); }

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
        getUTF8StringData()->~UTF8String();
        setFlag(EMBEDDED_UTF8, false);
        text.owned.string = nullptr;
    } else {
        delete text.owned.utf8;
    }
    text.owned.utf8 = nullptr;
}

void ResultMetric::dropString() {
    if ((flags & EMBEDDED_UTF8) != 0) return;
    free(text.owned.string);
    text.owned.string = nullptr;
}

UTF8String* ResultMetric::embedUTF8() {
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
        value64 = (unsigned long long)(long long)m->findMappedValue(low);
    }
    setFlag(MAPPED, true);
}

void ResultMetric::setMetricValue(int v) {
    intValue = v;
    valueKind = KIND_INT;
}

void ResultMetric::setMetricValue(char* text) {
    if ((flags & EMBEDDED_UTF8) != 0) dropUTF8();
    if (text != this->text.owned.string) free(this->text.owned.string);
    this->text.owned.string = text;
    valueKind = KIND_STRING;
}

void ResultMetric::setMetricValue(UTF8String* text) {
    if (text != getUTF8StringData()) dropUTF8();
    if ((flags & EMBEDDED_UTF8) == 0) this->text.owned.utf8 = text;
    valueKind = KIND_UTF8;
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
    if ((flags & NAMED) != 0) copy->column = new NamedColumn(*static_cast<const NamedColumn*>(column));
    if (getStringValue() != nullptr) copy->text.owned.string = strdup(getStringValue());
    if (getUTF8StringData() != nullptr) copy->text.owned.utf8 = getUTF8StringData()->getDeepCopy();
    return copy;
}

bool ResultMetric::areValuesEqual(const ResultMetric* other) const {
    TLG1_ENTER("ResultMetric::areValuesEqual");
    bool equal = false;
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
