// ComputedSource: see ComputedSource.h.
#include "results/ComputedSource.h"

#include <stdio.h>

#include "foundation/List.h"
#include "results/Metric.h"
#include "results/MetricTypes.h"
#include "results/RateDeltaTracker.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

bool computed(const RowSource::Value& value) { return needsPreviousValue(rawMetricTypeOf(value.column)); }

}  // namespace

bool ComputedSource::suits(RowSource* source) {
    if (source->getRowCount() == 0) return true;
    int count = 0;
    const Value* values = source->getValues(0, &count);
    for (int v = 0; v < count; v++)
        if (computed(values[v]) && values[v].kind != ResultMetric::KIND_INT && values[v].kind != ResultMetric::KIND_INT64)
            return false;
    return true;
}

ComputedSource::ComputedSource(RowSource* source) : source_(source) {
    if (source_->getRowCount() == 0) return;
    int count = 0;
    const Value* values = source_->getValues(0, &count);
    for (int v = 0; v < count; v++)
        if (computed(values[v])) positions_.push_back(v);
    computed_.resize((size_t)source_->getRowCount() * positions_.size());
}

ComputedSource::~ComputedSource() = default;

void ComputedSource::compute(RateDeltaTracker& rates) {
    int* results = computed_.data();
    for (int i = 0; i < source_->getRowCount(); i++) {
        int count = 0;
        const Value* values = source_->getValues(i, &count);
        rates.sourceRow(nameOf(values, count), values, count, results);
        results += positions_.size();
    }
}

const char* ComputedSource::nameOf(const Value* values, int count) {
    // As ResultInstance::addMetric names a row.
    name_.clear();
    bool first = true;
    for (int v = 0; v < count; v++) {
        const Value& value = values[v];
        if (!value.column->getIsKey()) continue;
        if (!first) name_ += '|';
        first = false;
        char number[32];
        if (value.kind == ResultMetric::KIND_INT) {
            snprintf(number, sizeof number, "%d", value.intValue);
            name_ += number;
        } else if (value.kind == ResultMetric::KIND_INT64) {
            snprintf(number, sizeof number, "%lld", value.value64);
            name_ += number;
        } else if (value.text != nullptr) {
            name_.append(value.text, (size_t)value.length);
        }
    }
    return name_.c_str();
}

int ComputedSource::getRowCount() const { return source_->getRowCount(); }

size_t ComputedSource::getBytes() const { return source_->getBytes() + computed_.size() * sizeof(int); }

const RowSource::Value* ComputedSource::getValues(int i, int* count) {
    const Value* values = source_->getValues(i, count);
    values_.assign(values, values + *count);
    const int* results = computed_.data() + (size_t)i * positions_.size();
    for (size_t p = 0; p < positions_.size(); p++) {
        Value& value = values_[(size_t)positions_[p]];
        value.kind = ResultMetric::KIND_INT;
        value.intValue = results[p];
    }
    return values_.data();
}

ResultInstance* ComputedSource::buildRow(int i) {
    ResultInstance* row = source_->buildRow(i);
    if (row == nullptr) return nullptr;
    const int* results = computed_.data() + (size_t)i * positions_.size();
    ListCursor values = row->getResultMetricList();
    size_t p = 0;
    int v = 0;
    for (values.setToFirst(); values.hasMoreElements() && p < positions_.size(); values.setToNext(), v++) {
        if (v != positions_[p]) continue;
        static_cast<ResultMetric*>(values.getCurrentElement())->setMetricValue(results[p++]);
    }
    return row;
}
