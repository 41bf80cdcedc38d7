// ResultsManager: see ResultsManager.h.
#include "results/ResultsManager.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/GenericAgentManager.h"
#include "agent/XMLConfigParser.h"
#include "process/ShellText.h"
#include "foundation/UTF8String.h"
#include "platform/framework/SpareMemory.h"
#include "platform/framework/ymf.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/RowSource.h"
#include "results/SafeArithmetic.h"

namespace {

const int DEFAULT_PURE_CACHE_SIZE = 100;

// A served result set of at least this many values (about 2 MB as objects)
// is packed; smaller ones stay rows, as packing and laying out from the
// buffer cost a little on every sample.
const long kPackValues = 32 * 1024;

const char* textOr(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

bool isTextAttribute(const AttributeMeta* attribute) { return attribute->getType() == 1 || attribute->getType() == 2; }

// An attribute that receives no value: blanks for a text, 0 for a number.
void writeEmpty(char* buffer, AttributeMeta* attribute) {
    if (isTextAttribute(attribute)) {
        DVClientClass::putString(buffer, attribute, "", false);
    } else {
        DVClientClass::putInt(buffer, attribute, 0);
    }
}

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
        default:
            writeEmpty(buffer, attribute);
            break;
    }
}

// layoutValues' view of a row's objects: its value chain in order and its
// derived values by name.
class ObjectValues {
public:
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

// layoutValues' view of a row of a source: its values in order, no derived
// ones. A value is written as writeValue writes the row's object.
class SourceValues {
public:
    SourceValues(const RowSource::Value* values, int count) : next(values), end(values + count) {}
    const RowSource::Value* takeValue() { return next < end ? next++ : nullptr; }
    const RowSource::Value* takeDerived(Metric*) { return nullptr; }
    static const char* name(const RowSource::Value* value) { return value->column->getVWRKMetricName(); }
    static void write(char* buffer, AttributeMeta* attribute, const RowSource::Value* value) {
        switch (value->kind) {
            case ResultMetric::KIND_INT:
                DVClientClass::putInt(buffer, attribute, value->intValue);
                break;
            case ResultMetric::KIND_INT64:
                DVClientClass::putInt64(buffer, attribute, value->value64);
                break;
            default:
                DVClientClass::putUTF8Text(buffer, attribute, value->text, value->length);
                break;
        }
    }

private:
    const RowSource::Value* next;
    const RowSource::Value* end;
};

}  // namespace

ResultsManager::ResultsManager(const char* application, const char* attributeGroup, DV_CLIENT_CLASS_TYPE type)
    : DVClientClass(application, attributeGroup, type),
      sendData(true),
      returnInstanceName(false),
      sendTimestamp(true),
      checkMetricCount(true),
      resultHead(nullptr),
      resultTail(nullptr),
      prevResultList(nullptr),
      prevIndex(nullptr),
      resultInstanceCount(0),
      sourceRows(nullptr),
      sourceBytes(0),
      collectedValues(0),
      pureCacheHead(nullptr),
      pureCacheTail(nullptr),
      pureCacheSize(DEFAULT_PURE_CACHE_SIZE),
      pureCacheCount(0) {
    TLG1_ENTER("ResultsManager::ResultsManager");
    const char* size = UTL1_GetEnv("UMX_PURE_EVENT_CACHE_SIZE", nullptr);
    if (size != nullptr) {
        pureCacheSize = parseDecimal(size);
        TLG1_TRACE(TLG1_DETAIL1, "Setting the pure event cache size to %d", pureCacheSize);
    }
    UTL1_InitializeLock(&pureCacheLock);
    UTL1_InitializeLock(&derivedLock);
}

ResultsManager::~ResultsManager() {
    ResultsManager::clearResultSet();
    clearPrevResultList();
    clearPureCache();
    UTL1_DestroyLock(&pureCacheLock);
    UTL1_DestroyLock(&derivedLock);
    for (int i = 0; i < derivedMetricList.getCount(); i++) {
        delete static_cast<Metric*>(const_cast<void*>(derivedMetricList.get(i)));
    }
}

// ---------------------------------------------------------------- columns

void ResultsManager::addMetricObject(Metric* m) {
    TLG1_ENTER("ResultsManager::addMetricObject");
    if (m == nullptr) return;
    metricMap.put(m->getVWRKMetricName(), m);
    if (m->isDerived()) {
        derivedMetricList.add(m);
        if (m->getExpression() == nullptr) {
            // An operand is a number, or names a column added before this one.
            const char* operands[2] = {m->getArg1(), m->getArg2()};
            for (int i = 0; i < 2; i++) {
                const char* text = operands[i];
                if (text == nullptr) continue;
                if ((text[0] >= '0' && text[0] <= '9') || text[0] == '-' || text[0] == '+') {
                    if (i == 0) m->setArg1Value(parseDecimal(text));
                    else m->setArg2Value(parseDecimal(text));
                } else if (metricMap.contains(text)) {
                    if (i == 0) m->setArg1IsMetric(true);
                    else m->setArg2IsMetric(true);
                }
            }
        }
    } else {
        appendMetric(m, needsPreviousValue(m->getRawMetricType()));
    }
    orderedMetricList.add(m);
}

// ---------------------------------------------------------------- result set

void ResultsManager::addResultInstance(ResultInstance* row) {
    if (row == nullptr) return;
    unpackResultSet();
    row->setNextElement(nullptr);
    row->setPrevElement(resultTail);
    if (resultTail != nullptr) {
        resultTail->setNextElement(row);
    } else {
        resultHead = row;
    }
    resultTail = row;
    resultInstanceCount++;
}

void ResultsManager::addCollectedResultInstance(ResultInstance* row, int expectedRows) {
    if (row == nullptr) return;
    // A class's own kind of row keeps more than a row: the set stays objects.
    const bool plain = typeid(*row) == typeid(ResultInstance);
    if (packedRows.isPacking() && plain) {
        // The row's memory serves the next row.
        std::unique_ptr<ResultInstance> packed(row);
        packedRows.add(row);
        resultInstanceCount++;
        return;
    }
    addResultInstance(row);
    if (collectedValues < 0) return;  // decided for this collection
    if (!plain || isPureEventBased() || doesMetricListContainRatesOrDeltas() || derivedMetricList.getCount() > 0) {
        collectedValues = -1;
        return;
    }
    const long values = row->getActualMetricCount() + row->getDerivedMetricCount();
    collectedValues += values;
    // Rows like this one, as many as expected, reach the packing size: they
    // are packed from the first, so that the first rows are not held either.
    if (collectedValues < kPackValues && (long)expectedRows * values < kPackValues) return;
    collectedValues = -1;
    for (ResultInstance* r = resultHead; r != nullptr; r = static_cast<ResultInstance*>(r->getNextElement()))
        if (typeid(*r) != typeid(ResultInstance)) return;
    packedRows.begin(expectedRows);
    // A row leaves the chain once packed: should packing fail, the chain
    // still holds every row not yet packed.
    while (resultHead != nullptr) {
        ResultInstance* r = resultHead;
        packedRows.add(r);
        resultHead = static_cast<ResultInstance*>(r->getNextElement());
        if (resultHead != nullptr) resultHead->setPrevElement(nullptr);
        delete r;
    }
    resultTail = nullptr;
}

bool ResultsManager::canKeepSourceRows(size_t bytes) {
    if (resultHead != nullptr || sourceRows != nullptr || !packedRows.empty() || packedRows.isPacking() ||
        collectedValues != 0)
        return false;
    if (isPureEventBased() || doesMetricListContainRatesOrDeltas() || derivedMetricList.getCount() > 0 ||
        returnInstanceName)
        return false;
    return bytes <= SpareMemory::bound();
}

bool ResultsManager::keepSourceRows(RowSource* source) {
    if (source == nullptr) return false;
    size_t bytes = source->getBytes();
    if (!canKeepSourceRows(bytes)) return false;
    SpareMemory::hold((long long)bytes);
    sourceRows = source;
    sourceBytes = bytes;
    resultInstanceCount = source->getRowCount();
    collectedValues = -1;  // the collection's rows are the source's
    return true;
}

void ResultsManager::dropSourceRows() {
    if (sourceRows == nullptr) return;
    SpareMemory::hold(-(long long)sourceBytes);
    delete sourceRows;
    sourceRows = nullptr;
    sourceBytes = 0;
}

void ResultsManager::removeResultInstance(ResultInstance* row) {
    for (ResultInstance* r = resultHead; r != nullptr; r = static_cast<ResultInstance*>(r->getNextElement())) {
        if (r != row) continue;
        ResultInstance* prev = static_cast<ResultInstance*>(r->getPrevElement());
        ResultInstance* next = static_cast<ResultInstance*>(r->getNextElement());
        if (prev != nullptr) prev->setNextElement(next);
        else resultHead = next;
        if (next != nullptr) next->setPrevElement(prev);
        else resultTail = prev;
        delete r;
        resultInstanceCount--;
        return;
    }
}

void ResultsManager::clearResultSet() {
    ResultInstance* row = resultHead;
    while (row != nullptr) {
        ResultInstance* next = static_cast<ResultInstance*>(row->getNextElement());
        delete row;
        row = next;
    }
    resultHead = nullptr;
    resultTail = nullptr;
    resultInstanceCount = 0;
    collectedValues = 0;
    packedRows.clear();
    dropSourceRows();
}

ListCursor ResultsManager::getResultInstanceListCursor() const {
    // The rows are the holder's to read and change.
    const_cast<ResultsManager*>(this)->unpackResultSet();
    return ListCursor(resultHead);
}

void ResultsManager::packServedRows() {
    if (!packedRows.empty() || resultHead == nullptr || sourceRows != nullptr) return;
    long values = 0;
    for (ResultInstance* row = resultHead; row != nullptr; row = static_cast<ResultInstance*>(row->getNextElement())) {
        // A class's own kind of row keeps more than a row.
        if (typeid(*row) != typeid(ResultInstance)) return;
        values += row->getActualMetricCount() + row->getDerivedMetricCount();
    }
    if (values < kPackValues) return;
    packedRows.pack(resultHead);
    for (ResultInstance* row = resultHead; row != nullptr;) {
        ResultInstance* next = static_cast<ResultInstance*>(row->getNextElement());
        delete row;
        row = next;
    }
    resultHead = nullptr;
    resultTail = nullptr;
}

void ResultsManager::unpackResultSet() {
    if (sourceRows != nullptr) {
        // Built as the collection would have added them; the source goes
        // once they are.
        RowSource* source = sourceRows;
        sourceRows = nullptr;
        resultInstanceCount = 0;
        for (int i = 0; i < source->getRowCount(); i++) addResultInstance(source->buildRow(i));
        sourceRows = source;
        dropSourceRows();
        return;
    }
    packedRows.finish();
    if (packedRows.empty()) return;
    std::vector<ResultInstance*> rows = packedRows.unpackAll();
    packedRows.clear();
    resultInstanceCount = 0;
    for (ResultInstance* row : rows) addResultInstance(row);
}

// A value as the trace shows it: rows carry what peers and other users
// chose (log lines, command lines, a server's texts), so control bytes are
// escaped and a long value cut.
static std::string tracedValue(const char* text) {
    const size_t kTraceExcerpt = 512;
    return ShellText::printable(text, strlen(text), kTraceExcerpt);
}

void ResultsManager::printResultInstances() {
    TLG1_BLOCK("ResultsManager::printResultInstances");
    int position = 0;
    packedRows.finish();
    PackedResultSet::Reader packed(packedRows);
    // A kept source's rows are built one at a time for it.
    std::unique_ptr<ResultInstance> built;
    auto next = [&](ResultInstance* row) -> ResultInstance* {
        if (sourceRows != nullptr) {
            built.reset(position < sourceRows->getRowCount() ? sourceRows->buildRow(position) : nullptr);
            return built.get();
        }
        if (!packedRows.empty()) return packed.next();
        return row == nullptr ? resultHead : static_cast<ResultInstance*>(row->getNextElement());
    };
    for (ResultInstance* row = next(nullptr); row != nullptr; row = next(row)) {
        TLG1_ALWAYS("Instance: #%d ", ++position);
        ListCursor values = row->getResultMetricList();
        for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
            ResultMetric* value = static_cast<ResultMetric*>(values.getCurrentElement());
            const char* name = textOr(value->getVWRKMetricName(), "");
            switch (value->getValueKind()) {
                case ResultMetric::KIND_INT:
                    TLG1_ALWAYS("   %-30s = %d", name, value->getMetricValue());
                    break;
                case ResultMetric::KIND_INT64:
                    TLG1_ALWAYS("   %-30s = %lld", name, value->getMetricValue64());
                    break;
                case ResultMetric::KIND_UINT64:
                    TLG1_ALWAYS("   %-30s = %llu", name, value->getMetricValueU64());
                    break;
                case ResultMetric::KIND_UTF8: {
                    UTF8String* text = value->getUTF8StringData();
                    TLG1_ALWAYS("   %-30s = %s", name,
                                tracedValue(text != nullptr ? textOr(text->getUTF8Value(), "") : "").c_str());
                    break;
                }
                default:
                    TLG1_ALWAYS("   %-30s = %s", name, tracedValue(textOr(value->getStringValue(), "")).c_str());
                    break;
            }
        }
    }
}

// ---------------------------------------------------------------- collection

void ResultsManager::collectDataIfNeeded(char* requestId) {
    TLG1_ENTER("ResultsManager::collectDataIfNeeded");
    if (!isExpired()) return;
    TLG1_TRACE(TLG1_DETAIL1, "Calling collectData on %s\n", getAttributeGroup());
    clearResultSet();
    collectData(requestId);
    updateLastTime();
    if (tlg1Bits_ & TLG1_DETAIL) printResults();
}

void ResultsManager::collectData(char* requestId) {
    TLG1_ENTER("ResultsManager::collectData");
    unpackResultSet();
    if (isPureEventBased()) {
        UTL1_GetLock(&pureCacheLock);
        for (ResultInstance* event = pureCacheHead; event != nullptr;
             event = static_cast<ResultInstance*>(event->getNextElement())) {
            addResultInstance(event->getDeepCopy());
        }
        UTL1_ReleaseLock(&pureCacheLock);
        return;
    }
    collectedValues = 0;
    internalCollectData(requestId);
    packedRows.finish();
    if (doesMetricListContainRatesOrDeltas()) processRatesDeltas();
    if (derivedMetricList.getCount() > 0) calculateDerived();
}

// ---------------------------------------------------------------- classes that read other classes' rows

void ResultsManager::getSourceClasses(std::vector<ResultsManager*>&) {}

bool ResultsManager::readsFromItself() {
    std::vector<ResultsManager*> pending;
    std::vector<ResultsManager*> seen;
    getSourceClasses(pending);
    while (!pending.empty()) {
        ResultsManager* source = pending.back();
        pending.pop_back();
        if (source == this) return true;
        bool known = false;
        for (ResultsManager* s : seen) known = known || s == source;
        if (known) continue;
        seen.push_back(source);
        source->getSourceClasses(pending);
    }
    return false;
}

void ResultsManager::collectAndCopyRows(char* requestId, std::vector<ResultInstance*>& rows) {
    // The result set belongs to the holder of the sample lock: a request of
    // this class's own table may rebuild it at any time.
    lockSample();
    collectDataIfNeeded(requestId);
    copyResultSet(rows);
    unlockSample();
}

void ResultsManager::copyResultSet(std::vector<ResultInstance*>& rows) {
    if (sourceRows != nullptr) {
        for (int i = 0; i < sourceRows->getRowCount(); i++) {
            ResultInstance* row = sourceRows->buildRow(i);
            if (row != nullptr) rows.push_back(row);
        }
        return;
    }
    packedRows.finish();
    if (!packedRows.empty()) {
        PackedResultSet::Reader packed(packedRows);
        for (ResultInstance* row = packed.next(); row != nullptr; row = packed.next()) rows.push_back(row->getDeepCopy());
        return;
    }
    for (ResultInstance* row = resultHead; row != nullptr; row = static_cast<ResultInstance*>(row->getNextElement())) {
        rows.push_back(row->getDeepCopy());
    }
}

// ---------------------------------------------------------------- rows and events

bool ResultsManager::rowCountsDiffer(ResultInstance* row) const {
    return checkMetricCount && row->getExpectedMetricCount() != row->getActualMetricCount();
}

void ResultsManager::layoutRow(char* buffer, AttributeGroupMeta* meta, ResultInstance* row, const char* originNode,
                               const char* timestamp) {
    ObjectValues values(row);
    layoutValues(buffer, meta, values, returnInstanceName ? row->getInstanceName() : nullptr, originNode, timestamp);
}

template <typename Values>
void ResultsManager::layoutValues(char* buffer, AttributeGroupMeta* meta, Values& values, const char* instanceName,
                                  const char* originNode, const char* timestamp) {
    TLG1_BLOCK("ResultsManager::layoutRow");
    const int attributes = meta->getAttributeCount();
    memset(buffer, 0, (size_t)meta->getRowSize());
    int k = 0;
    if (k < attributes) putString(buffer, meta->getAttribute(k), originNode, false);
    k++;
    if (sendTimestamp) {
        if (k < attributes) putString(buffer, meta->getAttribute(k), timestamp, false);
        k++;
    }
    if (returnInstanceName) {
        if (k < attributes) putString(buffer, meta->getAttribute(k), instanceName, false);
        k++;
    }

    // Raw columns take the row's values by position. A derived column takes
    // the next derived value only when that value is its own, so a column
    // whose value could not be computed never passes its attribute on to
    // the next column's value.
    bool overflowTraced = false;
    const int columns = orderedMetricList.getCount();
    for (int c = 0; c < columns; c++) {
        Metric* m = static_cast<Metric*>(const_cast<void*>(orderedMetricList.get(c)));
        auto value = m->isDerived() ? values.takeDerived(m) : values.takeValue();
        if (m->getIsHidden()) {
            TLG1_TRACE(TLG1_DETAIL1, "Metric %s is hidden", textOr(m->getVWRKMetricName(), ""));
            continue;
        }
        if (k >= attributes) {
            if (!overflowTraced) {
                TLG1_TRACE(TLG1_ERROR, "Table of %s has %d attributes, too few for its columns: %s is not sent",
                           getAttributeGroup(), attributes, textOr(m->getVWRKMetricName(), ""));
                overflowTraced = true;
            }
            continue;
        }
        AttributeMeta* attribute = meta->getAttribute(k++);
        if (value == nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "Metric %s has no value", textOr(m->getVWRKMetricName(), ""));
            writeEmpty(buffer, attribute);
            continue;
        }
        TLG1_TRACE(TLG1_DETAIL1, m->isDerived() ? "sending derived metric %s" : "sending metric %s",
                   textOr(Values::name(value), ""));
        Values::write(buffer, attribute, value);
    }
    for (; k < attributes; k++) writeEmpty(buffer, meta->getAttribute(k));
}

bool ResultsManager::sendDataToEGN(GenericAgent* request, char* originNode) {
    TLG1_ENTER("ResultsManager::sendDataToEGN");
    if (sourceRows != nullptr) return sendRows(request, originNode, nullptr, nullptr, sourceRows);
    packedRows.finish();
    if (!packedRows.empty()) {
        PackedResultSet::Reader packed(packedRows);
        return sendRows(request, originNode, nullptr, &packed, nullptr);
    }
    bool sent = sendRows(request, originNode, resultHead, nullptr, nullptr);
    // Served: what is kept for the cache time from now on is only read.
    packServedRows();
    return sent;
}

bool ResultsManager::sendRowsToEGN(GenericAgent* request, char* originNode, ResultInstance* first) {
    return sendRows(request, originNode, first, nullptr, nullptr);
}

bool ResultsManager::sendRows(GenericAgent* request, char* originNode, ResultInstance* first,
                              PackedResultSet::Reader* packed, RowSource* source) {
    TLG1_ENTER("ResultsManager::sendRowsToEGN");
    if (!sendData) return true;
    AttributeGroupMeta* meta = getAttrGroupMeta(request);
    if (meta == nullptr || meta->getRowSize() <= 0) {
        TLG1_TRACE(TLG1_ERROR, "No row layout for attribute group %s: nothing sent", getAttributeGroup());
        return true;
    }
    const int rowSize = meta->getRowSize();
    char* buffer = static_cast<char*>(malloc((size_t)rowSize));
    char collected[DV_TIMESTAMP_SIZE];
    getTimeStamp(collected);
    const bool pure = isPureEventBased();
    if (source != nullptr) {
        // Straight from the source: its rows all fill the class's columns.
        for (int i = 0; i < source->getRowCount(); i++) {
            int count = 0;
            const RowSource::Value* values = source->getValues(i, &count);
            SourceValues row(values, count);
            layoutValues(buffer, meta, row, nullptr, originNode, collected);
            sendRowToEGN(request, buffer, rowSize);
        }
    }
    for (ResultInstance* row = packed != nullptr ? packed->next() : first; row != nullptr;
         row = packed != nullptr ? packed->next() : static_cast<ResultInstance*>(row->getNextElement())) {
        if (rowCountsDiffer(row)) {
            TLG1_TRACE(TLG1_DETAIL, "Expected %d metrics and got %d.  Skipping row.", row->getExpectedMetricCount(),
                       row->getActualMetricCount());
            continue;
        }
        const char* timestamp = pure && row->getTimestamp() != nullptr ? row->getTimestamp() : collected;
        layoutRow(buffer, meta, row, originNode, timestamp);
        sendRowToEGN(request, buffer, rowSize);
    }
    free(buffer);
    return true;
}

bool ResultsManager::sendEventData(ResultInstance* row) {
    TLG1_ENTER("ResultsManager::sendEventData");
    if (row == nullptr) return true;
    if (derivedMetricList.getCount() > 0 && !rowCountsDiffer(row)) internalCalculateDerived(row);
    return sendEventDataToEGN(row);
}

bool ResultsManager::sendEventDataToEGN(ResultInstance* row) {
    TLG1_ENTER("ResultsManager::sendEventDataToEGN");
    if (row == nullptr) return true;
    char now[DV_TIMESTAMP_SIZE];
    formatTimeStamp(UTL1_Time(), now);
    if (sendData) {
        AttributeGroupMeta* meta = findAttributeGroupMeta(getAttributeGroup());
        GenericAgentManager* manager = meta != nullptr ? meta->getManager() : nullptr;
        if (manager == nullptr || meta->getRowSize() <= 0) {
            TLG1_TRACE(TLG1_ERROR, "No table for attribute group %s: event not delivered", getAttributeGroup());
        } else if (rowCountsDiffer(row)) {
            TLG1_TRACE(TLG1_DETAIL, "Expected %d metrics and got %d.  Skipping row.", row->getExpectedMetricCount(),
                       row->getActualMetricCount());
        } else {
            const int rowSize = meta->getRowSize();
            char* buffer = static_cast<char*>(malloc((size_t)rowSize));
            layoutRow(buffer, meta, row, EGN_GetOriginnode(), now);
            manager->EventArrived(buffer, rowSize);
            free(buffer);
        }
    }
    if (isPureEventBased()) {
        row->setTimestamp(now);
        addToPureCache(row);
    } else {
        delete row;
    }
    return true;
}

// ---------------------------------------------------------------- pure-event cache

void ResultsManager::addToPureCache(ResultInstance* row) {
    if (row == nullptr) return;
    if (pureCacheSize <= 0) {
        delete row;
        return;
    }
    ResultInstance* dropped = nullptr;
    UTL1_GetLock(&pureCacheLock);
    row->setPrevElement(nullptr);
    row->setNextElement(pureCacheHead);
    if (pureCacheHead != nullptr) {
        pureCacheHead->setPrevElement(row);
    } else {
        pureCacheTail = row;
    }
    pureCacheHead = row;
    pureCacheCount++;
    if (pureCacheCount > pureCacheSize) {
        dropped = pureCacheTail;
        pureCacheTail = static_cast<ResultInstance*>(dropped->getPrevElement());
        pureCacheTail->setNextElement(nullptr);
        pureCacheCount--;
    }
    UTL1_ReleaseLock(&pureCacheLock);
    delete dropped;
}

void ResultsManager::clearPureCache() {
    UTL1_GetLock(&pureCacheLock);
    ResultInstance* row = pureCacheHead;
    pureCacheHead = nullptr;
    pureCacheTail = nullptr;
    pureCacheCount = 0;
    UTL1_ReleaseLock(&pureCacheLock);
    while (row != nullptr) {
        ResultInstance* next = static_cast<ResultInstance*>(row->getNextElement());
        delete row;
        row = next;
    }
}
