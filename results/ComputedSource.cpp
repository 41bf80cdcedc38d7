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

// Tells by the column's metric type, not by the value's kind. Derived columns are not found this
// way: they come as a list of their own.
bool computed(const RowSource::Value& value) { return needsPreviousValue(rawMetricTypeOf(value.column)); }

// Grows the flags no further than the position marked, so the vector can be shorter than a row:
// marking 2 and then 5 leaves six flags.
void mark(std::vector<unsigned char>* wanted, int position) {
    if (wanted->size() <= (size_t)position) wanted->resize((size_t)position + 1, 0);
    (*wanted)[(size_t)position] = 1;
}

}  // namespace

// KIND_INT and KIND_INT64 are the kinds a computed column may have here, so a KIND_UINT64 one is
// refused as a text is. An empty source has no row to judge by and passes.
bool ComputedSource::suits(RowSource* source) {
    if (source->getRowCount() == 0) return true;
    int count = 0;
    const Value* values = source->getValues(0, &count);
    for (int v = 0; v < count; v++)
        if (computed(values[v]) && values[v].kind != ResultMetric::KIND_INT && values[v].kind != ResultMetric::KIND_INT64)
            return false;
    return true;
}

// Learns the layout from row 0. Both position lists come out ascending because the loop runs
// upward; putResults and makeRow rely on that order to stop early or match in one walk.
ComputedSource::ComputedSource(RowSource* source, const std::vector<Metric*>& derived)
    : source_(source), derivedColumns_(derived) {
    if (source_->getRowCount() == 0) return;
    int count = 0;
    const Value* values = source_->getValues(0, &count);
    for (int v = 0; v < count; v++) {
        if (computed(values[v])) positions_.push_back(v);
        if (values[v].column->getIsKey()) keys_.push_back(v);
    }
    // Results lie row after row, all 0 at first: with 3 computed columns, row 2 has indexes 6 to
    // 8. A row that is not computed therefore shows 0 in these columns.
    computed_.resize((size_t)source_->getRowCount() * positions_.size());
}

// stop comes first because it closes an open rates pass and may still raise heldLate_, and that
// final amount is what has to be given back.
ComputedSource::~ComputedSource() {
    stop();
    SpareMemory::hold(-(long long)heldLate_);
}

// Chooses between two ways for the whole set of derived columns: all of them compiled, or all
// through the expression tree with one scratch row. Must run before start, which tells the two
// apart by whether formulas_ is empty.
bool ComputedSource::prepare() {
    if (derivedColumns_.empty() || source_->getRowCount() == 0) return true;
    int count = 0;
    Value* values = source_->getValues(0, &count);
    // Compiled against the first row as the formulas see it: a computed
    // column's value is its int result.
    std::vector<int> results(positions_.size(), 0);
    // Overwrites the values in place with zeros of KIND_INT, so that compiling sees the kinds that
    // later rows will have, not the source's own.
    putResults(values, count, results.data());
    std::vector<std::unique_ptr<TextFormula>> formulas;
    for (size_t d = 0; d < derivedColumns_.size(); d++) {
        // A formula can refer only to derived columns before its own: column 2 is given columns 0
        // and 1.
        std::vector<Metric*> earlier(derivedColumns_.begin(), derivedColumns_.begin() + (long)d);
        std::unique_ptr<TextFormula> formula = TextFormula::compile(derivedColumns_[d], values, count, earlier);
        // One column that does not compile sends all of them to the tree. Those compiled so far
        // stay in the local list and go with it, which leaves formulas_ empty.
        if (formula == nullptr) break;
        formulas.push_back(std::move(formula));
    }
    if (formulas.size() == derivedColumns_.size()) {
        // Their texts are written again whenever a row is read: nothing is
        // kept for them.
        formulas_.swap(formulas);
        return true;
    }
    // The tree's formulas read a row object: one, refilled row after row;
    // what they give is kept.
    derived_.resize((size_t)source_->getRowCount() * derivedColumns_.size(), Derived{-1, 0, 0});
    // The scratch row takes its shape from row 0. If it cannot be built or refilled, prepare
    // reports false.
    scratch_.reset(source_->buildRow(0));
    return scratch_ != nullptr && scratch_->refill(values, count);
}

// Fixes what computing needs, then leaves the work to the reads: getValues, getDerivedValues and
// buildRow move next_ forward, and finish does the rest. The pass opened on rates here is closed
// by stop.
void ComputedSource::start(RateDeltaTracker* rates, const Derive& derive) {
    rates_ = rates;
    derive_ = derive;
    // One time serves every row, so a row first read much later still gets its rates as of this
    // moment.
    now_ = UTL1_Time();
    rows_ = source_->getRowCount();
    next_ = 0;
    // A row read ahead or never read is read for computing only: the keys
    // and computed columns for the rates, the values the compiled formulas
    // name. The tree's formulas see every value.
    everything_ = !derivedColumns_.empty() && formulas_.empty();
    // sourceRow needs the key values to name the row and the computed columns' values to work on,
    // so both are marked as wanted.
    if (rates_ != nullptr) {
        for (int v : keys_) mark(&wanted_, v);
        for (int v : positions_) mark(&wanted_, v);
        rates_->beginRows();
    }
    for (const std::unique_ptr<TextFormula>& formula : formulas_)
        for (int v : formula->positions()) mark(&wanted_, v);
    // Without rows computeRow would never run to end the pass, so it is closed at once.
    if (rows_ == 0) stop();
}

// An exception is swallowed and the pass ended: computing() turns false, and the rows left keep
// the zeros they began with.
void ComputedSource::finish() {
    try {
        computeTo(rows_);
    } catch (...) {
        stop();
    }
}

// Can be called again without harm: rates_ is null after the first call, and hold is then given a
// difference of 0. Setting next_ to rows_ keeps later reads from computing anything.
void ComputedSource::stop() {
    if (rates_ != nullptr && rates_->inRows()) rates_->endRows();
    rates_ = nullptr;
    derive_ = nullptr;
    scratch_.reset();
    next_ = rows_;
    // What the tree's formulas gave for rows the compiled ones did not fit
    // is held with the rows from now on.
    const size_t late = texts_.size() + (derivedLate_ ? derived_.size() * sizeof(Derived) : 0);
    // Passes on just the change since the last call: with 100 bytes held before and 160 now, 60
    // are added.
    SpareMemory::hold((long long)late - (long long)heldLate_);
    heldLate_ = late;
}

// end is exclusive, and computeRow moves next_ on. Rows must go in order, so reading a far row
// first computes all those before it.
void ComputedSource::computeTo(int end) {
    while (next_ < end && next_ < rows_) {
        // The source is about to give another row, so the values remembered from getValues can no
        // longer stand for theirs.
        lastRow_ = -1;
        int count = 0;
        Value* values =
            everything_ ? source_->getValues(next_, &count) : source_->getWantedValues(next_, &count, wanted_);
        computeRow(values, count, everything_);
    }
}

// Works on row next_ in two steps: rates and deltas go into computed_, then the derived columns
// are worked out over values that already hold those results. A row the compiled formulas fit
// keeps nothing; its texts are written by writeTexts when it is read.
void ComputedSource::computeRow(Value* values, int count, bool whole) {
    const int i = next_;
    int* results = computed_.data() + (size_t)i * positions_.size();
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
            // Also false when nothing compiled, so this one test leads both the tree's rows and
            // the odd rows of a compiled set into the branch.
            if (!fitsFormulas(values, count)) {
                Derived* kept = keptOf(i);
                // Cleared to "none" before any formula runs. If derive gives null or throws, the
                // column reads as absent, and makeRow below finds no kWritten mark that would send
                // it to the compiled formulas.
                for (size_t d = 0; d < derivedColumns_.size(); d++) kept[d] = Derived{-1, 0, 0};
                // Only the wanted positions were asked for, but the tree may name any column. The
                // second read brings the source's own values again, so the results have to be put
                // in once more.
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
                    // The value is copied into the kept results before the row is given the
                    // object. Adding it to the row lets the formulas of later columns read it.
                    keep(value, &kept[d]);
                    if (value != nullptr) row->addDerivedMetric(value);
                }
            }
        }
    } catch (...) {
        // The row was counted before it was computed, so a failure in the last one would otherwise
        // leave the rates' pass open. A failure in an earlier row leaves the pass running for the
        // caller to decide.
        if (next_ == rows_) stop();
        throw;
    }
    if (next_ == rows_) stop();
}

// With no compiled formulas the answer is false, not true as an empty loop would give.
bool ComputedSource::fitsFormulas(const Value* values, int count) const {
    if (formulas_.empty()) return false;
    for (const std::unique_ptr<TextFormula>& formula : formulas_)
        if (!formula->fits(values, count)) return false;
    return true;
}

// Every row starts as kWritten, so rows computed earlier still get their texts from the compiled
// formulas. With 2 derived columns, row 3 begins at index 6.
ComputedSource::Derived* ComputedSource::keptOf(int i) {
    if (derived_.empty()) {
        // A row the compiled formulas do not fit: the tree's values are
        // kept for it, the other rows' texts still written when read.
        derived_.resize((size_t)rows_ * derivedColumns_.size(), Derived{kWritten, 0, 0});
        derivedLate_ = true;
    }
    return derived_.data() + (size_t)i * derivedColumns_.size();
}

bool ComputedSource::writeTexts(int i) {
    int count = 0;
    const Value* values;
    // These values already have the computed results in place, put there by getValues, so the row
    // need not be read again.
    if (i == lastRow_) {
        values = lastValues_;
        count = lastCount_;
    } else {
        lastRow_ = -1;
        Value* read = source_->getWantedValues(i, &count, wanted_);
        putResults(read, count, computed_.data() + (size_t)i * positions_.size());
        values = read;
    }
    rowTexts_.clear();
    textEnds_.clear();
    for (const std::unique_ptr<TextFormula>& formula : formulas_) {
        if (!formula->run(values, count, &rowTexts_)) return false;
        // The end is noted before the NUL is added. Texts "ab" and "c" give ends 2 and 4, and the
        // second starts at 3, one past the first end.
        textEnds_.push_back(rowTexts_.size());
        rowTexts_ += '\0';
    }
    return true;
}

// A null value leaves the entry as the caller cleared it, that is, none.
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
            // An unsigned value is kept in the signed field; makeRow casts it back.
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
    // An offset is kept instead of a pointer because texts_ may move as it grows. A null text is
    // stored with length 0 and so reads back as an empty one.
    result->number = (long long)texts_.size();
    result->length = (int)length;
    if (text != nullptr) texts_.append(text, length);
    texts_ += '\0';
}

// Key values 7 and "abc" give "7|abc". The pointer belongs to name_ and holds until the next call.
const char* ComputedSource::nameOf(const Value* values, int count) {
    // As ResultInstance::addMetric names a row.
    name_.clear();
    bool first = true;
    for (int v : keys_) {
        if (v >= count) break;
        const Value& value = values[v];
        // The flag, not an empty name_, decides on the separator, so an empty first key still
        // keeps its place: "|abc".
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

// Computes the row with the values read for the caller, so the source is read once for both.
// Before start rows_ is 0, and every row is given without computing.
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
    // Needed on both paths: a row read again holds the source's own values, and computeRow puts
    // results in only when there are derived columns.
    putResults(values, *count, computed_.data() + (size_t)i * positions_.size());
    // Lets a getDerivedValues call for the same row, made next, write its texts from these values.
    lastRow_ = i;
    lastValues_ = values;
    lastCount_ = *count;
    return values;
}

void ComputedSource::putResults(Value* values, int count, const int* results) const {
    // Positions ascend, so the first one beyond a shorter row ends the loop.
    for (size_t p = 0; p < positions_.size() && positions_[p] < count; p++) {
        Value& value = values[positions_[p]];
        value.kind = ResultMetric::KIND_INT;
        value.intValue = results[p];
    }
}

// The end is exclusive, so i + 1 takes in row i itself.
const RowSource::Value* ComputedSource::getDerivedValues(int i, int* count) {
    computeTo(i + 1);
    return derivedValuesOf(i, count);
}

const RowSource::Value* ComputedSource::derivedValuesOf(int i, int* count) {
    derivedValues_.clear();
    *count = 0;
    if (derivedColumns_.empty()) return derivedValues_.data();
    const Derived* kept = derived_.empty() ? nullptr : derived_.data() + (size_t)i * derivedColumns_.size();
    // The first column speaks for the whole row, because a row's entries are marked kWritten
    // together and cleared together.
    if (kept == nullptr || kept[0].kind == kWritten) {
        // A row that cannot be written gives an empty list and a count of 0.
        if (!writeTexts(i)) return derivedValues_.data();
        size_t start = 0;
        for (size_t d = 0; d < derivedColumns_.size(); d++) {
            derivedValues_.push_back(Value{derivedColumns_[d], ResultMetric::KIND_UTF8, 0, 0, rowTexts_.data() + start,
                                           (int)(textEnds_[d] - start)});
            start = textEnds_[d] + 1;
        }
    } else {
        for (size_t d = 0; d < derivedColumns_.size(); d++) {
            // Columns without a value are left out, so the list can be shorter than
            // derivedColumns_; go by each value's column, not by its index.
            if (kept[d].kind < 0) continue;
            Value value = {derivedColumns_[d], kept[d].kind, 0, 0, nullptr, 0};
            if (kept[d].kind == ResultMetric::KIND_INT) {
                value.intValue = (int)kept[d].number;
            } else if (kept[d].kind == ResultMetric::KIND_INT64 || kept[d].kind == ResultMetric::KIND_UINT64) {
                value.value64 = kept[d].number;
            } else {
                // Points into texts_, so it holds only until more text is kept.
                value.text = texts_.data() + kept[d].number;
                value.length = kept[d].length;
            }
            derivedValues_.push_back(value);
        }
    }
    *count = (int)derivedValues_.size();
    return derivedValues_.data();
}

ResultInstance* ComputedSource::buildRow(int i) {
    computeTo(i + 1);
    return makeRow(i);
}

// Kept apart from buildRow so that computeRow can build the row it is working on without starting
// more computing.
ResultInstance* ComputedSource::makeRow(int i) {
    lastRow_ = -1;  // a call of the source's own
    ResultInstance* row = source_->buildRow(i);
    if (row == nullptr) return nullptr;
    const int* results = computed_.data() + (size_t)i * positions_.size();
    ListCursor values = row->getResultMetricList();
    size_t p = 0;
    int v = 0;
    // One walk is enough, as v counts the row's metrics and positions_ ascends. It relies on the
    // metrics standing in the order of the source's values.
    for (values.setToFirst(); values.hasMoreElements() && p < positions_.size(); values.setToNext(), v++) {
        if (v != positions_[p]) continue;
        static_cast<ResultMetric*>(values.getCurrentElement())->setMetricValue(results[p++]);
    }
    int count = 0;
    const Value* derived = derivedValuesOf(i, &count);
    for (int d = 0; d < count; d++) {
        Metric* column = derived[d].column;
        switch (derived[d].kind) {
            case ResultMetric::KIND_INT:
                row->addDerivedMetric(new ResultMetric(column, derived[d].intValue));
                break;
            case ResultMetric::KIND_INT64:
                row->addDerivedMetric(new ResultMetric(column, derived[d].value64));
                break;
            case ResultMetric::KIND_UINT64:
                // The cast picks the unsigned constructor and restores a value above the signed
                // range that was kept as a negative number.
                row->addDerivedMetric(new ResultMetric(column, (unsigned long long)derived[d].value64));
                break;
            case ResultMetric::KIND_UTF8: {
                UTF8String* utf8 = new UTF8String();
                utf8->initFromUTF8String(derived[d].text);
                row->addDerivedMetric(new ResultMetric(column, utf8));
                break;
            }
            default:
                row->addDerivedMetric(new ResultMetric(column, derived[d].text));
                break;
        }
    }
    return row;
}
