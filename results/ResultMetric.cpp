// ResultMetric: see ResultMetric.h.
#include "results/ResultMetric.h"

#include <stdlib.h>
#include <string.h>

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
    stringValue = strdup(text != nullptr ? text : "");
    takeColumn(m, false);
}

ResultMetric::ResultMetric(Metric* m, UTF8String* text) {
    init();
    valueKind = KIND_UTF8;
    utf8Value = text;
    takeColumn(m, false);
}

ResultMetric::ResultMetric(const char* vwrkName, const char* metricName, RAW_METRIC_TYPE type, const char* text) {
    init();
    valueKind = KIND_STRING;
    stringValue = strdup(text != nullptr ? text : "");
    this->vwrkName = vwrkName;
    this->metricName = metricName;
    rawMetricType = type;
}

ResultMetric::~ResultMetric() {
    free(stringValue);
    dropUTF8();
}

void ResultMetric::dropUTF8() {
    if (utf8HeldByRow) {
        utf8Value->~UTF8String();
    } else {
        delete utf8Value;
    }
    utf8Value = nullptr;
    utf8HeldByRow = false;
}

void ResultMetric::init() {
    intValue = 0;
    value64 = 0;
    stringValue = nullptr;
    utf8Value = nullptr;
    rawMetricType = NUMERIC_DATA;
    valueKind = KIND_INT;
    vwrkName = nullptr;
    metricName = nullptr;
    key = false;
    mapped = false;
    counter = false;
    heldByRow = false;
    utf8HeldByRow = false;
}

void ResultMetric::takeColumn(Metric* m, bool numeric) {
    if (m == nullptr) return;
    rawMetricType = m->getRawMetricType();
    vwrkName = m->getVWRKMetricName();
    metricName = m->getMetricName();
    key = m->getIsKey();
    if (numeric) counter = m->isCounter();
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
    mapped = true;
}

void ResultMetric::setMetricValue(int v) {
    intValue = v;
    valueKind = KIND_INT;
}

void ResultMetric::setMetricValue(char* text) {
    if (text != stringValue) free(stringValue);
    stringValue = text;
    valueKind = KIND_STRING;
}

void ResultMetric::setMetricValue(UTF8String* text) {
    if (text != utf8Value) dropUTF8();
    utf8Value = text;
    valueKind = KIND_UTF8;
}

ResultMetric* ResultMetric::getDeepCopy() const {
    ResultMetric* copy = new ResultMetric();
    copy->valueKind = valueKind;
    copy->rawMetricType = rawMetricType;
    copy->intValue = intValue;
    copy->value64 = value64;
    copy->vwrkName = vwrkName;
    copy->metricName = metricName;
    copy->key = key;
    // A copy that forgot these would treat a wrapped counter as a fall and
    // lose the mark of a mapped value.
    copy->counter = counter;
    copy->mapped = mapped;
    if (stringValue != nullptr) copy->stringValue = strdup(stringValue);
    if (utf8Value != nullptr) copy->utf8Value = utf8Value->getDeepCopy();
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
                if (utf8Value != nullptr && other->utf8Value != nullptr) {
                    TLG1_TRACE(TLG1_DETAIL1, "Comparing two UTF 8 string Values this=%s  compareMetric=%s",
                               utf8Value->getUTF8Value() != nullptr ? utf8Value->getUTF8Value() : "",
                               other->utf8Value->getUTF8Value() != nullptr ? other->utf8Value->getUTF8Value() : "");
                    equal = utf8Value->isEqual(other->utf8Value);
                }
                break;
            case KIND_STRING:
                if (stringValue != nullptr && other->stringValue != nullptr) {
                    TLG1_TRACE(TLG1_DETAIL1, "Comparing two string Values this=%s  compareMetric=%s", stringValue,
                               other->stringValue);
                    equal = strcmp(stringValue, other->stringValue) == 0;
                }
                break;
            default:
                break;
        }
    }
    TLG1_TRACE(TLG1_DETAIL1, equal ? "Returning TRUE" : "Returning FALSE");
    return equal;
}
