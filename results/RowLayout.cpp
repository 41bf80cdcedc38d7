// RowLayout: see RowLayout.h.
#include "results/RowLayout.h"

#include <string.h>

#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/DVClientClass.h"
#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// Fills a table's row buffer either from a row's objects or from a source's plain values, with one
// column walk for both. Each layout overload wraps its input in an adapter, ObjectValues or
// SourceValues, that offers the same calls to the layoutValues template. That writes the leading
// attributes, lets forEachColumn pair columns with values and attributes, and empties what
// remains. cutToColumns and traceNamesApart run the same walk with visitors of their own, so all
// three must start at the same attribute. An adapter only moves forward, so each walk needs a new
// one.
const char* textOr(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

// Null matches nothing, not even another null, so a column without a name never claims a derived
// value.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Decides both how an empty attribute is written and which values cutToColumns may shorten, so the
// two agree on what a text is.
bool isTextAttribute(const AttributeMeta* attribute) { return attribute->getType() == 1 || attribute->getType() == 2; }

// An attribute that receives no value: blanks for a text, 0 for a number.
void writeEmpty(char* buffer, AttributeMeta* attribute) {
    if (isTextAttribute(attribute)) {
        DVClientClass::putString(buffer, attribute, "", false);
    } else {
        DVClientClass::putInt(buffer, attribute, 0);
    }
}

// The kind of the value, not the type of the attribute, picks the call that writes it.
void writeValue(char* buffer, AttributeMeta* attribute, ResultMetric* value) {
    switch (value->getValueKind()) {
        case ResultMetric::KIND_INT:
            DVClientClass::putInt(buffer, attribute, value->getMetricValue());
            break;
        case ResultMetric::KIND_INT64:
        case ResultMetric::KIND_UINT64:
            DVClientClass::putInt64(buffer, attribute, value->getMetricValue64());
            break;
        case ResultMetric::KIND_UTF8:
            DVClientClass::putUTF8String(buffer, attribute, value->getUTF8StringData());
            break;
        case ResultMetric::KIND_STRING:
            DVClientClass::putString(buffer, attribute, value->getStringValue(), true);
            break;
        // Any other kind still leaves the attribute with an empty value of its own type.
        default:
            writeEmpty(buffer, attribute);
            break;
    }
}

// layoutValues' view of a row's objects: its value chain in order and its
// derived values by name.
class ObjectValues {
public:
    // Both cursors are primed here: nextValue and nextDerived hold the element to give next, or
    // null when there is none. They point into the row, so its values must stay unchanged during
    // the walk.
    explicit ObjectValues(ResultInstance* row) : derived(row->getDerivedIterator()) {
        ListCursor cursor = row->getResultMetricList();
        cursor.setToFirst();
        nextValue = cursor.getCurrentElement();
        nextDerived = static_cast<ResultMetric*>(const_cast<void*>(derived.next()));
    }
    // The next value of the chain, or null.
    ResultMetric* takeValue() {
        if (nextValue == nullptr) return nullptr;
        ResultMetric* value = static_cast<ResultMetric*>(nextValue);
        nextValue = nextValue->getNextElement();
        return value;
    }
    // The next derived value when it is column m's own, else null.
    ResultMetric* takeDerived(Metric* m) {
        // With derived columns A, B, C and values only for A and C, column B finds C waiting, gets
        // null and leaves it there, and column C then takes it. This needs the derived values in
        // column order: one out of turn would hold back those behind it.
        if (nextDerived == nullptr || !sameName(nextDerived->getVWRKMetricName(), m->getVWRKMetricName()))
            return nullptr;
        ResultMetric* value = nextDerived;
        nextDerived = static_cast<ResultMetric*>(const_cast<void*>(derived.next()));
        return value;
    }
    static const char* name(ResultMetric* value) { return value->getVWRKMetricName(); }
    static void write(char* buffer, AttributeMeta* attribute, ResultMetric* value) { writeValue(buffer, attribute, value); }

private:
    ListElement* nextValue;
    ListIterator derived;
    ResultMetric* nextDerived;
};

// layoutValues' view of a row of a source: its values in order and its
// derived values as ObjectValues takes them. A value is written as
// writeValue writes the row's object.
class SourceValues {
public:
    // The ends are one past the last value, so a count of 0 gives null from the first call, also
    // for the null array that a source without derived values returns.
    SourceValues(const RowSource::Value* values, int count, const RowSource::Value* derived, int derivedCount)
        : next(values), end(values + count), nextDerived(derived), derivedEnd(derived + derivedCount) {}
    const RowSource::Value* takeValue() { return next < end ? next++ : nullptr; }
    const RowSource::Value* takeDerived(Metric* m) {
        if (nextDerived == derivedEnd || !sameName(name(nextDerived), m->getVWRKMetricName())) return nullptr;
        return nextDerived++;
    }
    static const char* name(const RowSource::Value* value) { return value->column->getVWRKMetricName(); }
    static void write(char* buffer, AttributeMeta* attribute, const RowSource::Value* value) {
        switch (value->kind) {
            case ResultMetric::KIND_INT:
                DVClientClass::putInt(buffer, attribute, value->intValue);
                break;
            case ResultMetric::KIND_INT64:
            case ResultMetric::KIND_UINT64:
                DVClientClass::putInt64(buffer, attribute, value->value64);
                break;
            case ResultMetric::KIND_STRING:
                DVClientClass::putString(buffer, attribute, value->text, true);
                break;
            // Taken for KIND_UTF8, with the length passed along. Unlike writeValue, any unlisted
            // kind is also read as text here, so text and length must then be set.
            default:
                DVClientClass::putUTF8Text(buffer, attribute, value->text, value->length);
                break;
        }
    }

private:
    const RowSource::Value* next;
    const RowSource::Value* end;
    const RowSource::Value* nextDerived;
    const RowSource::Value* derivedEnd;
};

}  // namespace

RowLayout::RowLayout(AttributeGroupMeta* meta, const List& columns, bool sendTimestamp, bool returnInstanceName,
                     const char* attributeGroup)
    : meta(meta),
      columns(columns),
      sendTimestamp(sendTimestamp),
      returnInstanceName(returnInstanceName),
      attributeGroup(attributeGroup) {}

void RowLayout::layout(char* buffer, ResultInstance* row, const char* originNode, const char* timestamp) {
    ObjectValues values(row);
    // The name is fetched only when the class returns it, the same condition under which
    // layoutValues writes it.
    layoutValues(buffer, values, returnInstanceName ? row->getInstanceName() : nullptr, originNode, timestamp);
}

void RowLayout::layout(char* buffer, const RowSource::Value* values, int count, const RowSource::Value* derived,
                       int derivedCount, const char* originNode, const char* timestamp) {
    // The adapter points into the caller's arrays, which a RowSource keeps valid only until its
    // next call, so a row must be laid out before the next one is fetched.
    SourceValues row(values, count, derived, derivedCount);
    layoutValues(buffer, row, nullptr, originNode, timestamp);
}

void RowLayout::traceNamesApart() {
    TLG1_BLOCK("ResultsManager::checkColumns");
    struct NoValues {
        const RowSource::Value* takeValue() { return nullptr; }
        const RowSource::Value* takeDerived(Metric*) { return nullptr; }
    } none;
    // The attribute of the first shown column, counted from 0: with a timestamp and no row name it
    // is 1 + 1 + 0 = 2. It must agree with the attributes layoutValues writes before its columns.
    int first = 1 + (sendTimestamp ? 1 : 0) + (returnInstanceName ? 1 : 0);
    forEachColumn(none, first, false, [&](Metric* m, const RowSource::Value*, AttributeMeta* attribute) {
        const char* column = textOr(m->getVWRKMetricName(), "");
        const char* name = textOr(attribute->getName(), "");
        if (strcmp(column, name) == 0) return;
        TLG1_TRACE(TLG1_ERROR,
                   "Column %s of %s is laid out by its place, in the table's attribute %s: its values show as %s's%s",
                   column, attributeGroup, name, name, m->getPlace().empty() ? "" : (" (" + m->getPlace() + ")").c_str());
    });
}

// Returns the index after the last attribute used, or first itself when no column was shown. first
// may already lie past the table's end; then nothing is visited.
template <typename Values, typename Visit>
int RowLayout::forEachColumn(Values& values, int first, bool trace, Visit visit) {
    // Raw columns take the row's values by position. A derived column takes
    // the next derived value only when that value is its own, so a column
    // whose value could not be computed never passes its attribute on to
    // the next column's value.
    const int attributes = meta->getAttributeCount();
    TLG1_BLOCK("ResultsManager::layoutRow");
    int k = first;
    bool overflowTraced = false;
    const int count = columns.getCount();
    for (int c = 0; c < count; c++) {
        Metric* m = static_cast<Metric*>(const_cast<void*>(columns.get(c)));
        // The value is taken before the column can be skipped, because raw values go by position.
        // With columns A, B (hidden), C and values 1, 2, 3, B uses up the 2 and C gets 3; skipping
        // B first would show 2 under C.
        auto value = m->isDerived() ? values.takeDerived(m) : values.takeValue();
        // A hidden column uses no attribute: k stays, and the next shown column takes that place.
        if (m->getIsHidden()) {
            if (trace) TLG1_TRACE(TLG1_DETAIL1, "Metric %s is hidden", textOr(m->getVWRKMetricName(), ""));
            continue;
        }
        // With 5 attributes and first = 2, three shown columns fit and the fourth finds k = 5. The
        // flag limits the trace to the first column left out in each walk.
        if (k >= attributes) {
            if (trace && !overflowTraced) {
                TLG1_TRACE(TLG1_ERROR, "Table of %s has %d attributes, too few for its columns: %s is not sent",
                           attributeGroup, attributes, textOr(m->getVWRKMetricName(), ""));
                overflowTraced = true;
            }
            continue;
        }
        visit(m, value, meta->getAttribute(k++));
    }
    return k;
}

template <typename Values>
void RowLayout::layoutValues(char* buffer, Values& values, const char* instanceName, const char* originNode,
                             const char* timestamp) {
    TLG1_BLOCK("ResultsManager::layoutRow");
    const int attributes = meta->getAttributeCount();
    // Clears what the puts below don't write, so nothing of an earlier row stays in a reused
    // buffer. The buffer must hold at least getRowSize bytes.
    memset(buffer, 0, (size_t)meta->getRowSize());
    int k = 0;
    // k advances even when the table lacks the attribute, so it may end up past attributes; the
    // walk and the last loop both allow for that.
    if (k < attributes) DVClientClass::putString(buffer, meta->getAttribute(k), originNode, false);
    k++;
    if (sendTimestamp) {
        if (k < attributes) DVClientClass::putString(buffer, meta->getAttribute(k), timestamp, false);
        k++;
    }
    if (returnInstanceName) {
        if (k < attributes) DVClientClass::putString(buffer, meta->getAttribute(k), instanceName, false);
        k++;
    }
    // The value is auto because its type depends on the adapter: a ResultMetric or a
    // RowSource::Value.
    k = forEachColumn(values, k, true, [&](Metric* m, auto value, AttributeMeta* attribute) {
        if (value == nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "Metric %s has no value", textOr(m->getVWRKMetricName(), ""));
            writeEmpty(buffer, attribute);
            return;
        }
        TLG1_TRACE(TLG1_DETAIL1, m->isDerived() ? "sending derived metric %s" : "sending metric %s",
                   textOr(Values::name(value), ""));
        Values::write(buffer, attribute, value);
    });
    // Goes on where the walk stopped: with 8 attributes and k = 6, attributes 6 and 7 are emptied.
    for (; k < attributes; k++) writeEmpty(buffer, meta->getAttribute(k));
}

// Uses the layout's own walk, so each value is measured against the very attribute that would show
// it. Values of columns beyond the table's end are not visited and stay whole.
size_t RowLayout::cutToColumns(ResultInstance* row) {
    ObjectValues values(row);
    const int first = 1 + (sendTimestamp ? 1 : 0) + (returnInstanceName ? 1 : 0);
    size_t cut = 0;
    forEachColumn(values, first, false, [&](Metric*, ResultMetric* value, AttributeMeta* attribute) {
        if (value != nullptr && isTextAttribute(attribute)) cut += value->cutText(attribute->getSize());
    });
    return cut;
}
