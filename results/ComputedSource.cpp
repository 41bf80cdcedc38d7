// ComputedSource: see ComputedSource.h.
#include "results/ComputedSource.h"

#include <string.h>

#include "foundation/List.h"
#include "foundation/UTF8String.h"
#include "foundation/Utilities.h"
#include "platform/baseservices/zvw.h"
#include "platform/framework/SpareMemory.h"
#include "results/Metric.h"
#include "results/MetricTypes.h"
#include "results/RateDeltaTracker.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/TextFormula.h"

namespace {

bool computed(const RowSource::Value& value) { return needsPreviousValue(rawMetricTypeOf(value.column)); }

void mark(std::vector<unsigned char>* wanted, int position) {
    if (wanted->size() <= (size_t)position) wanted->resize((size_t)position + 1, 0);
    (*wanted)[(size_t)position] = 1;
}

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

ComputedSource::ComputedSource(RowSource* source, const std::vector<Metric*>& derived)
    : source_(source), derivedColumns_(derived) {
    if (source_->getRowCount() == 0) return;
    int count = 0;
    const Value* values = source_->getValues(0, &count);
    for (int v = 0; v < count; v++) {
        if (computed(values[v])) positions_.push_back(v);
        if (values[v].column->getIsKey()) keys_.push_back(v);
    }
    computed_.resize((size_t)source_->getRowCount() * positions_.size());
    derived_.resize((size_t)source_->getRowCount() * derivedColumns_.size(), Derived{-1, 0, 0});
}

ComputedSource::~ComputedSource() {
    stop();
    SpareMemory::hold(-(long long)heldTexts_);
    // The texts' room serves the next sample's texts; given before the
    // answer's own rooms, so that the bound frees it first.
    SpareMemory::give(SpareMemory::kTexts, &texts_);
}

bool ComputedSource::prepare() {
    if (derivedColumns_.empty() || source_->getRowCount() == 0) return true;
    int count = 0;
    Value* values = source_->getValues(0, &count);
    // Compiled against the first row as the formulas see it: a computed
    // column's value is its int result.
    std::vector<int> results(positions_.size(), 0);
    putResults(values, count, results.data());
    std::vector<std::unique_ptr<TextFormula>> formulas;
    for (size_t d = 0; d < derivedColumns_.size(); d++) {
        std::vector<Metric*> earlier(derivedColumns_.begin(), derivedColumns_.begin() + (long)d);
        std::unique_ptr<TextFormula> formula = TextFormula::compile(derivedColumns_[d], values, count, earlier);
        if (formula == nullptr) break;
        formulas.push_back(std::move(formula));
    }
    if (formulas.size() == derivedColumns_.size()) {
        formulas_.swap(formulas);
        // Every row makes texts: a large table's fill the room the last
        // sample's filled.
        SpareMemory::take(SpareMemory::kTexts, &texts_, SpareMemory::kSmallest);
        return true;
    }
    // The tree's formulas read a row object: one, refilled row after row.
    scratch_.reset(source_->buildRow(0));
    return scratch_ != nullptr && scratch_->refill(values, count);
}

void ComputedSource::start(RateDeltaTracker* rates, const Derive& derive) {
    rates_ = rates;
    derive_ = derive;
    now_ = UTL1_Time();
    rows_ = source_->getRowCount();
    next_ = 0;
    // A row read ahead or never read is read for computing only: the keys
    // and computed columns for the rates, the values the compiled formulas
    // name. The tree's formulas see every value.
    everything_ = !derivedColumns_.empty() && formulas_.empty();
    if (rates_ != nullptr) {
        for (int v : keys_) mark(&wanted_, v);
        for (int v : positions_) mark(&wanted_, v);
        rates_->beginRows();
    }
    for (const std::unique_ptr<TextFormula>& formula : formulas_)
        for (int v : formula->positions()) mark(&wanted_, v);
    if (rows_ == 0) stop();
}

void ComputedSource::finish() {
    try {
        computeTo(rows_);
    } catch (...) {
        stop();
    }
}

void ComputedSource::stop() {
    if (rates_ != nullptr && rates_->inRows()) rates_->endRows();
    rates_ = nullptr;
    derive_ = nullptr;
    scratch_.reset();
    next_ = rows_;
    // The texts are held with the rows from now on.
    SpareMemory::hold((long long)texts_.size() - (long long)heldTexts_);
    heldTexts_ = texts_.size();
}

void ComputedSource::computeTo(int end) {
    while (next_ < end && next_ < rows_) {
        int count = 0;
        Value* values =
            everything_ ? source_->getValues(next_, &count) : source_->getWantedValues(next_, &count, wanted_);
        computeRow(values, count, everything_);
    }
}

void ComputedSource::computeRow(Value* values, int count, bool whole) {
    const int i = next_;
    int* results = computed_.data() + (size_t)i * positions_.size();
    Derived* kept = derived_.data() + (size_t)i * derivedColumns_.size();
    // Whatever happens, the row is not computed twice: its name's previous
    // values are taken once a pass.
    next_++;
    try {
        if (rates_ != nullptr)
            rates_->sourceRow(nameOf(values, count), values, positions_.data(), (int)positions_.size(), results,
                              now_);
        if (!derivedColumns_.empty()) {
            // Later columns see the results and the earlier derived values.
            putResults(values, count, results);
            if (!writeTexts(values, count, kept)) {
                if (!whole) {
                    // Not of the compiled shape: the tree reads the whole row.
                    values = source_->getValues(i, &count);
                    putResults(values, count, results);
                }
                std::unique_ptr<ResultInstance> built;
                ResultInstance* row = scratch_.get();
                if (row == nullptr || !row->refill(values, count)) {
                    // A row of another shape than the first: built on its own.
                    built.reset(makeRow(i));
                    row = built.get();
                }
                for (size_t d = 0; row != nullptr && d < derivedColumns_.size(); d++) {
                    ResultMetric* value = derive_(derivedColumns_[d], row);
                    keep(value, &kept[d]);
                    if (value != nullptr) row->addDerivedMetric(value);
                }
            }
        }
    } catch (...) {
        if (next_ == rows_) stop();
        throw;
    }
    if (next_ == rows_) stop();
}

bool ComputedSource::writeTexts(const Value* values, int count, Derived* result) {
    if (formulas_.empty()) return false;
    const size_t mark = texts_.size();
    for (size_t d = 0; d < formulas_.size(); d++) {
        const size_t start = texts_.size();
        if (!formulas_[d]->run(values, count, &texts_)) {
            texts_.resize(mark);
            for (size_t e = 0; e < d; e++) result[e] = Derived{-1, 0, 0};
            return false;
        }
        result[d] = Derived{ResultMetric::KIND_UTF8, (int)(texts_.size() - start), (long long)start};
        texts_ += '\0';
    }
    return true;
}

void ComputedSource::keep(const ResultMetric* value, Derived* result) {
    if (value == nullptr) return;
    result->kind = value->getValueKind();
    const char* text = nullptr;
    size_t length = 0;
    switch (result->kind) {
        case ResultMetric::KIND_INT:
            result->number = value->getMetricValue();
            return;
        case ResultMetric::KIND_INT64:
        case ResultMetric::KIND_UINT64:
            result->number = value->getMetricValue64();
            return;
        case ResultMetric::KIND_UTF8: {
            UTF8String* utf8 = value->getUTF8StringData();
            text = utf8 != nullptr ? utf8->getUTF8Value() : nullptr;
            length = text != nullptr ? (size_t)utf8->getLength() : 0;
            break;
        }
        default:
            text = value->getStringValue();
            length = text != nullptr ? strlen(text) : 0;
            break;
    }
    result->number = (long long)texts_.size();
    result->length = (int)length;
    if (text != nullptr) texts_.append(text, length);
    texts_ += '\0';
}

const char* ComputedSource::nameOf(const Value* values, int count) {
    // As ResultInstance::addMetric names a row.
    name_.clear();
    bool first = true;
    for (int v : keys_) {
        if (v >= count) break;
        const Value& value = values[v];
        if (!first) name_ += '|';
        first = false;
        char number[Utilities::kDecimalRoom];
        if (value.kind == ResultMetric::KIND_INT) {
            name_.append(number, (size_t)Utilities::writeDecimal(value.intValue, number));
        } else if (value.kind == ResultMetric::KIND_INT64) {
            name_.append(number, (size_t)Utilities::writeDecimal(value.value64, number));
        } else if (value.text != nullptr) {
            name_.append(value.text, (size_t)value.length);
        }
    }
    return name_.c_str();
}

int ComputedSource::getRowCount() const { return source_->getRowCount(); }

size_t ComputedSource::getBytes() const {
    // The derived texts are held on their own, once made (stop).
    return source_->getBytes() + computed_.size() * sizeof(int) + derived_.size() * sizeof(Derived);
}

RowSource::Value* ComputedSource::getValues(int i, int* count) {
    Value* values;
    if (i < next_ || i >= rows_) {
        values = source_->getValues(i, count);
    } else {
        // Computed over the values read for the caller.
        computeTo(i);
        values = source_->getValues(i, count);
        computeRow(values, *count, true);
    }
    putResults(values, *count, computed_.data() + (size_t)i * positions_.size());
    return values;
}

void ComputedSource::putResults(Value* values, int count, const int* results) const {
    for (size_t p = 0; p < positions_.size() && positions_[p] < count; p++) {
        Value& value = values[positions_[p]];
        value.kind = ResultMetric::KIND_INT;
        value.intValue = results[p];
    }
}

const RowSource::Value* ComputedSource::getDerivedValues(int i, int* count) {
    computeTo(i + 1);
    derivedValues_.clear();
    const Derived* kept = derived_.data() + (size_t)i * derivedColumns_.size();
    for (size_t d = 0; d < derivedColumns_.size(); d++) {
        if (kept[d].kind < 0) continue;
        Value value = {derivedColumns_[d], kept[d].kind, 0, 0, nullptr, 0};
        if (kept[d].kind == ResultMetric::KIND_INT) {
            value.intValue = (int)kept[d].number;
        } else if (kept[d].kind == ResultMetric::KIND_INT64 || kept[d].kind == ResultMetric::KIND_UINT64) {
            value.value64 = kept[d].number;
        } else {
            value.text = texts_.data() + kept[d].number;
            value.length = kept[d].length;
        }
        derivedValues_.push_back(value);
    }
    *count = (int)derivedValues_.size();
    return derivedValues_.data();
}

ResultInstance* ComputedSource::buildRow(int i) {
    computeTo(i + 1);
    return makeRow(i);
}

ResultInstance* ComputedSource::makeRow(int i) {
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
    const Derived* kept = derived_.data() + (size_t)i * derivedColumns_.size();
    for (size_t d = 0; d < derivedColumns_.size(); d++) {
        Metric* column = derivedColumns_[d];
        const char* text = kept[d].kind == ResultMetric::KIND_UTF8 || kept[d].kind == ResultMetric::KIND_STRING
                               ? texts_.data() + kept[d].number
                               : nullptr;
        switch (kept[d].kind) {
            case -1:
                break;
            case ResultMetric::KIND_INT:
                row->addDerivedMetric(new ResultMetric(column, (int)kept[d].number));
                break;
            case ResultMetric::KIND_INT64:
                row->addDerivedMetric(new ResultMetric(column, kept[d].number));
                break;
            case ResultMetric::KIND_UINT64:
                row->addDerivedMetric(new ResultMetric(column, (unsigned long long)kept[d].number));
                break;
            case ResultMetric::KIND_UTF8: {
                UTF8String* utf8 = new UTF8String();
                utf8->initFromUTF8String(text);
                row->addDerivedMetric(new ResultMetric(column, utf8));
                break;
            }
            default:
                row->addDerivedMetric(new ResultMetric(column, text));
                break;
        }
    }
    return row;
}
