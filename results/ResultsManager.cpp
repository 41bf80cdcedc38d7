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
#include "agent/GenericAgent.h"
#include "agent/GenericAgentManager.h"
#include "agent/XMLConfigParser.h"
#include "foundation/UTF8String.h"
#include "platform/framework/SpareMemory.h"
#include "platform/framework/ymf.h"
#include "results/ComputeTrace.h"
#include "results/ComputedSource.h"
#include "results/EventHeapTrim.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/RowLayout.h"
#include "results/RowSource.h"
#include "results/RowTrace.h"
#include "results/SafeArithmetic.h"

namespace {

// Number of events a pure-event class caches unless UMX_PURE_EVENT_CACHE_SIZE sets another.
const int DEFAULT_PURE_CACHE_SIZE = 100;

// A served result set of at least this many values (about 2 MB as objects)
// is packed; smaller ones stay rows, as packing and laying out from the
// buffer cost a little on every sample.
const long kPackValues = 32 * 1024;

}  // namespace

ResultsManager::ResultsManager(const char* application, const char* attributeGroup, DV_CLIENT_CLASS_TYPE type)
    : DVClientClass(application, attributeGroup, type),
      sendData(true),
      returnInstanceName(false),
      sendTimestamp(true),
      checkMetricCount(true),
      resultInstanceCount(0),
      sourceRows(nullptr),
      sourceBytes(0),
      computedRows(nullptr),
      collectedValues(0),
      computingAsAdded(false),
      collecting(false),
      pureCache(DEFAULT_PURE_CACHE_SIZE) {
    TLG1_ENTER("ResultsManager::ResultsManager");
    const char* size = UTL1_GetEnv("UMX_PURE_EVENT_CACHE_SIZE", nullptr);
    if (size != nullptr) {
        const int n = parseDecimal(size);
        pureCache.setSize(n);
        TLG1_TRACE(TLG1_DETAIL1, "Setting the pure event cache size to %d", n);
    }
}

ResultsManager::~ResultsManager() {
    // The registry of kept sets must forget this object before its members are taken apart.
    // Stopping the computed rows comes before clearResultSet, because dropSourceRows would
    // otherwise first finish computing rows that are about to be deleted.
    KeptResultSets::remove(this);
    if (computedRows != nullptr) computedRows->stop();  // nothing will read the rows
    ResultsManager::clearResultSet();
    clearPrevResultList();
    clearPureCache();
    // The derived columns go with their owner, after the rows.
}

// ---------------------------------------------------------------- columns

void ResultsManager::addMetricObject(Metric* m) {
    TLG1_ENTER("ResultsManager::addMetricObject");
    if (m == nullptr) return;
    metricMap.put(m->getVWRKMetricName(), m);
    if (m->isDerived()) {
        // A derived column is kept apart from the plain ones given to appendMetric, but it joins
        // them in orderedMetricList below, which the row layout is built from.
        derived.add(m);
        if (m->getExpression() == nullptr) {
            // An operand is a number, or names a column added before this one.
            const char* operands[2] = {m->getArg1(), m->getArg2()};
            for (int i = 0; i < 2; i++) {
                const char* text = operands[i];
                if (text == nullptr) continue;
                // The first character decides: "100", "-5" and "+3" are numbers, while any other
                // text is looked up as a column name. A name not found leaves the operand's marks
                // as they are.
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
        // The flag tells whether values of this column's type have to be compared with those of
        // the previous sample, as rates and deltas are.
        appendMetric(m, needsPreviousValue(m->getRawMetricType()));
    }
    orderedMetricList.add(m);
}

// ---------------------------------------------------------------- result set

void ResultsManager::addResultInstance(ResultInstance* row) {
    if (row == nullptr) return;
    // While a collection computes row by row, a row added this way must get its values here too,
    // because collectData will not go over the chain afterwards.
    if (computingAsAdded) {
        finishComputing();  // after the kept source's rows, as they came first
        computeOverRow(row);
    }
    appendRow(row);
}

void ResultsManager::appendRow(ResultInstance* row) {
    // A row can only join a set held as objects, so a packed or source-backed set is turned back
    // into rows first, which also keeps the rows in order. unpackResultSet calls this method in
    // turn, but only after emptying what it would unpack.
    unpackResultSet();
    resultRows.append(row);
    resultInstanceCount++;
}

void ResultsManager::computeOverRow(ResultInstance* row) {
    // Rates come before derived values, in the same order as in collectData. A row with the wrong
    // number of values still passes through the rates but gets no derived values.
    if (doesMetricListContainRatesOrDeltas()) rates.row(row);
    if (derived.count() > 0 && !rowCountsDiffer(row)) internalCalculateDerived(row);
}

void ResultsManager::endComputingAsAdded() {
    if (!computingAsAdded) return;
    computingAsAdded = false;
    // The pass over the rates stays open while a computed source still has rows to compute, since
    // those rows are computed as they are read.
    if (rates.inRows() && (computedRows == nullptr || !computedRows->computing())) rates.endRows();
}

void ResultsManager::finishComputing() {
    if (computedRows != nullptr) computedRows->finish();
}

void ResultsManager::addCollectedResultInstance(ResultInstance* row, int expectedRows) {
    if (row == nullptr) return;
    // Such a class needs its rows as objects until their values are computed, which decides below
    // whether they may be packed on arrival.
    const bool computes = doesMetricListContainRatesOrDeltas() || derived.count() > 0;
    // Row by row computing can start only on the first row of a collection. Begun later, it would
    // miss the rows already added, and these would get no rates or derived values.
    if (computes && collecting && !computingAsAdded && !isPureEventBased() && resultInstanceCount == 0 &&
        collectedValues == 0 && !rates.inRows() && computeTracesQuiet()) {
        // The collection's first row: every row gets its values as it comes.
        computingAsAdded = true;
        if (doesMetricListContainRatesOrDeltas()) rates.beginRows();
    }
    // The values are computed before the row is cut or packed, so formulas see full texts and the
    // packed form includes the derived values.
    if (computingAsAdded) computeOverRow(row);
    // A class's own kind of row keeps more than a row: the set stays objects.
    const bool plain = typeid(*row) == typeid(ResultInstance);
    // Once packing has begun, a plain row goes straight into the buffer. Any other kind falls
    // through to appendRow, which unpacks the set and leaves it as objects for the rest of the
    // collection.
    if (packedRows.isPacking() && plain) {
        // The row's memory serves the next row.
        std::unique_ptr<ResultInstance> packed(row);
        cutToColumns(row);
        packedRows.add(row);
        resultInstanceCount++;
        return;
    }
    appendRow(row);
    if (collectedValues < 0) return;  // decided for this collection
    // Rates or derived values still to be computed need the whole chain at the end of the
    // collection, so -1 rules packing out for this collection.
    if (!plain || isPureEventBased() || (computes && !computingAsAdded)) {
        collectedValues = -1;
        return;
    }
    const long values = row->getActualMetricCount() + row->getDerivedMetricCount();
    // With 40 values a row and 1000 rows expected, 40000 passes the bound of 32768 and packing
    // starts at the first row. With 100 expected it starts only if the rows go on coming, at the
    // 820th (32800 values).
    collectedValues += values;
    // Rows like this one, as many as expected, reach the packing size: they
    // are packed from the first, so that the first rows are not held either.
    if (collectedValues < kPackValues && (long)expectedRows * values < kPackValues) return;
    collectedValues = -1;
    // The chain may also hold rows that came through addResultInstance, so every row's type is
    // checked before any is packed.
    for (ResultInstance* r = resultRows.first(); r != nullptr; r = resultRows.next(r))
        if (typeid(*r) != typeid(ResultInstance)) return;
    packedRows.begin();
    // A row leaves the chain once packed: should packing fail, the chain
    // still holds every row not yet packed.
    while (!resultRows.empty()) {
        cutToColumns(resultRows.first());
        // resultInstanceCount stays as it is: these rows were counted when they were appended and
        // only change their form.
        packedRows.add(resultRows.first());
        resultRows.remove(resultRows.first());
    }
}

bool ResultsManager::canKeepSourceRows(size_t bytes) {
    // A source can stand for the result set only if it is the whole set, so nothing may have been
    // collected yet.
    if (!resultRows.empty() || sourceRows != nullptr || !packedRows.empty() || packedRows.isPacking() ||
        collectedValues != 0)
        return false;
    // Rows read straight from a source have no previous sample, no derived values and no row name,
    // so a class that needs one of these cannot use it this way.
    if (isPureEventBased() || doesMetricListContainRatesOrDeltas() || derived.count() > 0 ||
        returnInstanceName)
        return false;
    return bytes <= SpareMemory::bound();
}

bool ResultsManager::keepSourceRows(RowSource* source) {
    if (source == nullptr) return false;
    size_t bytes = source->getBytes();
    // On false the source is untouched and stays the caller's. After true this object owns it and
    // dropSourceRows deletes it.
    if (!canKeepSourceRows(bytes)) return false;
    SpareMemory::hold((long long)bytes);
    sourceRows = source;
    // The size is remembered so that dropSourceRows gives back exactly the amount held here.
    sourceBytes = bytes;
    resultInstanceCount = source->getRowCount();
    collectedValues = -1;  // the collection's rows are the source's
    noteKeptSet();
    return true;
}

bool ResultsManager::canComputeOverSourceRows(size_t bytes) {
    // This is stricter than canKeepSourceRows: a collection must be running and no pass over the
    // rates may be open, as the source's rows must be the first and only ones the pass starts
    // with.
    if (!resultRows.empty() || sourceRows != nullptr || !packedRows.empty() || packedRows.isPacking() ||
        collectedValues != 0 || resultInstanceCount != 0 || !collecting || computingAsAdded || rates.inRows())
        return false;
    const bool computesRates = doesMetricListContainRatesOrDeltas();
    if (isPureEventBased() || (!computesRates && derived.count() == 0) || returnInstanceName ||
        !computeTracesQuiet())
        return false;
    // A mapped derived value would be mapped again as its row is built.
    for (int d = 0; d < derived.count(); d++)
        if (derived.column(d)->getMapSourceData() != nullptr) return false;
    return bytes <= SpareMemory::bound();
}

bool ResultsManager::keepComputedSourceRows(RowSource* source) {
    if (source == nullptr || !ComputedSource::suits(source)) return false;
    std::vector<Metric*> derivedColumns;
    for (int d = 0; d < derived.count(); d++) derivedColumns.push_back(derived.column(d));
    std::unique_ptr<ComputedSource> computed(new ComputedSource(source, derivedColumns));
    // The check has to come before computingAsAdded is set below, since it refuses a collection
    // that already computes row by row. Until release, a return or an exception frees the
    // ComputedSource.
    if (!computed->prepare() || !canComputeOverSourceRows(computed->getBytes())) return false;
    // The rows are computed as they are read, the rates' pass open until
    // the last one is (the collection's end leaves it to the source).
    const bool computesRates = doesMetricListContainRatesOrDeltas();
    // This keeps collectData from computing rates and derived values again over the chain, and
    // makes rows added later wait for the source's rows.
    computingAsAdded = true;
    // A class without rates passes null for them. The callback works out one derived value under
    // the lock of the derived columns.
    computed->start(computesRates ? &rates : nullptr,
                    [this](Metric* m, ResultInstance* row) { return derivedValue(m, row); });
    computed->own();
    const size_t bytes = computed->getBytes();
    SpareMemory::hold((long long)bytes);
    computedRows = computed.release();
    sourceRows = computedRows;
    sourceBytes = bytes;
    resultInstanceCount = sourceRows->getRowCount();
    collectedValues = -1;  // the collection's rows are the source's
    noteKeptSet();
    return true;
}

void ResultsManager::dropSourceRows() {
    if (sourceRows == nullptr) return;
    // This needs the computed source alive, so it comes before the delete.
    finishComputing();  // the next collection's rates follow from this one's
    SpareMemory::hold(-(long long)sourceBytes);
    delete sourceRows;
    sourceRows = nullptr;
    // computedRows is a second pointer to the same object as sourceRows, so one delete ends both
    // and both must be cleared.
    computedRows = nullptr;
    sourceBytes = 0;
}

void ResultsManager::removeResultInstance(ResultInstance* row) {
    // Only rows held as objects can be found, which is the case for a row reached through
    // getResultInstanceListCursor, as that unpacks the set. A row that is not in the chain changes
    // nothing.
    for (ResultInstance* r = resultRows.first(); r != nullptr; r = resultRows.next(r)) {
        if (r != row) continue;
        resultRows.remove(r);
        resultInstanceCount--;
        return;
    }
}

void ResultsManager::clearResultSet() {
    resultRows.clear();
    resultInstanceCount = 0;
    // Zero means that nothing is decided yet. The checks for keeping a source require it, so a
    // source is refused until the set has been cleared or a collection has begun.
    collectedValues = 0;
    packedRows.clear();
    dropSourceRows();
}

ListCursor ResultsManager::getResultInstanceListCursor() const {
    // The rows are the holder's to read and change.
    const_cast<ResultsManager*>(this)->unpackResultSet();
    // The cursor walks the live chain: it holds no copy, so it is of no use once the set is
    // cleared, packed or collected again.
    return ListCursor(resultRows.first());
}

void ResultsManager::packServedRows() {
    if (!packedRows.empty() || resultRows.empty() || sourceRows != nullptr) return;
    long values = 0;
    for (ResultInstance* row = resultRows.first(); row != nullptr; row = resultRows.next(row)) {
        // A class's own kind of row keeps more than a row.
        if (typeid(*row) != typeid(ResultInstance)) return;
        values += row->getActualMetricCount() + row->getDerivedMetricCount();
    }
    // The size is that of the whole set, derived values included, and the set is packed as a whole
    // or not at all.
    if (values < kPackValues) return;
    packedRows.pack(resultRows.first());
    // The objects go only after all of them are packed. resultInstanceCount stays, as the set
    // still has the same rows.
    resultRows.clear();
    noteKeptSet();
}

void ResultsManager::noteKeptSet() {
    if (!packedRows.empty() || sourceRows != nullptr) KeptResultSets::add(this);
}

bool ResultsManager::releaseKeptSetIfExpired(long* secondsLeft) {
    // False means there is nothing left to watch, either because no set is kept or because it was
    // just dropped. True means the set is still fresh, and secondsLeft then says for how long; on
    // false secondsLeft is not set.
    if (packedRows.empty() && !packedRows.isPacking() && sourceRows == nullptr) return false;
    if (!isExpired()) {
        *secondsLeft = secondsUntilExpired();
        return true;
    }
    ResultsManager::clearResultSet();
    return false;
}

void ResultsManager::unpackResultSet() {
    if (sourceRows != nullptr) {
        // Built as the collection would have added them; the source goes
        // once they are.
        RowSource* source = sourceRows;
        // The source is set aside while its rows are built, because appendRow calls this method
        // again and would otherwise start over on the same source.
        sourceRows = nullptr;
        resultInstanceCount = 0;
        for (int i = 0; i < source->getRowCount(); i++) {
            ResultInstance* row = source->buildRow(i);
            if (row != nullptr) appendRow(row);
        }
        // The source is put back only so that dropSourceRows can finish its computing, give back
        // its memory count and delete it.
        sourceRows = source;
        dropSourceRows();
        // As the rows of the collection would have been kept.
        cutStoredRows();
        return;
    }
    packedRows.finish();
    if (packedRows.empty()) return;
    std::vector<ResultInstance*> rows = packedRows.unpackAll();
    packedRows.clear();
    // appendRow counts each row again, so for 500 packed rows the count goes from 500 to 0 and
    // back to 500. The buffer is cleared first so that the nested unpack finds nothing.
    resultInstanceCount = 0;
    for (ResultInstance* row : rows) appendRow(row);
}

// ---------------------------------------------------------------- collection

void ResultsManager::collectDataIfNeeded(char* requestId) {
    TLG1_ENTER("ResultsManager::collectDataIfNeeded");
    if (!isExpired()) return;
    TLG1_TRACE(TLG1_DETAIL1, "Calling collectData on %s\n", getAttributeGroup());
    // The old set goes before the new one is collected, so the two are not held at once. If
    // collectData throws, updateLastTime is not reached and the time of the last collection does
    // not move on.
    clearResultSet();
    collectData(requestId);
    updateLastTime();
    if (tlg1Bits_ & TLG1_DETAIL) printResults();
}

void ResultsManager::collectData(char* requestId) {
    TLG1_ENTER("ResultsManager::collectData");
    unpackResultSet();
    // The rows of a pure-event class are its cached events, handed over as copies that the result
    // set can own and clear. No rates or derived values are computed here: sendEventData computed
    // the derived ones as each event arrived.
    if (isPureEventBased()) {
        std::vector<ResultInstance*> events;
        pureCache.copy(events);
        for (ResultInstance* event : events) addResultInstance(event);
        return;
    }
    collectedValues = 0;
    collecting = true;
    try {
        internalCollectData(requestId);
    } catch (...) {
        // Both states must end on a failure too, or the next collection would find a pass still
        // open and rows added outside a collection would be computed.
        collecting = false;
        endComputingAsAdded();
        throw;
    }
    collecting = false;
    packedRows.finish();
    noteKeptSet();
    // Rows computed as they came must not be computed twice: a second pass over the rates would
    // compare the sample with itself.
    if (computingAsAdded) {
        endComputingAsAdded();
    } else {
        // Here the whole set is a chain of objects, since addCollectedResultInstance does not pack
        // rows that still have values to compute.
        if (doesMetricListContainRatesOrDeltas()) processRatesDeltas();
        if (derived.count() > 0) calculateDerived();
    }
    // Kept for the cache time: no more than the columns show.
    cutStoredRows();
}

// ---------------------------------------------------------------- classes that read other classes' rows

void ResultsManager::getSourceClasses(std::vector<ResultsManager*>&) {}

bool ResultsManager::readsFromItself() {
    std::vector<ResultsManager*> pending;
    std::vector<ResultsManager*> seen;
    // The search follows the sources of sources from a list of classes still to visit. It starts
    // from this class's sources and not from the class itself, so meeting this class means a real
    // loop.
    getSourceClasses(pending);
    while (!pending.empty()) {
        ResultsManager* source = pending.back();
        pending.pop_back();
        if (source == this) return true;
        bool known = false;
        for (ResultsManager* s : seen) known = known || s == source;
        // Classes already seen are skipped, which ends the search on loops that do not include
        // this class. If this class reads B, B reads C and C reads B, the second B is skipped and
        // the answer is false.
        if (known) continue;
        seen.push_back(source);
        source->getSourceClasses(pending);
    }
    return false;
}

void ResultsManager::collectAndCopyRows(char* requestId, std::vector<ResultInstance*>& rows) {
    // The result set belongs to the holder of the sample lock: a request of
    // this class's own table may rebuild it at any time.
    MutexLock sample(&sampleLock());
    // Collecting and copying happen under one hold of the lock, so the copies all come from the
    // same sample. The caller owns them and can use them after the lock is released.
    collectDataIfNeeded(requestId);
    copyResultSet(rows);
}

void ResultsManager::copyResultSet(std::vector<ResultInstance*>& rows) {
    // Each form of the set is read as it is, so copying does not turn a packed or source-backed
    // set into objects.
    if (sourceRows != nullptr) {
        for (int i = 0; i < sourceRows->getRowCount(); i++) {
            ResultInstance* row = sourceRows->buildRow(i);
            if (row == nullptr) continue;
            // Rows of a source have not been through cutStoredRows, so they are cut here to match
            // what the other forms hand out.
            cutToColumns(row);
            rows.push_back(row);
        }
        return;
    }
    packedRows.finish();
    if (!packedRows.empty()) {
        PackedResultSet::Reader packed(packedRows);
        // The reader keeps the row it returns, so the caller gets a copy.
        for (ResultInstance* row = packed.next(); row != nullptr; row = packed.next()) rows.push_back(row->getDeepCopy());
        return;
    }
    for (ResultInstance* row = resultRows.first(); row != nullptr; row = resultRows.next(row)) {
        rows.push_back(row->getDeepCopy());
    }
}

// ---------------------------------------------------------------- rows and events

bool ResultsManager::rowCountsDiffer(ResultInstance* row) const {
    // Derived values do not enter the count, so this gives the same answer before and after they
    // are added. A row made for 12 values that got 11 is neither given derived values nor sent.
    return checkMetricCount && row->getExpectedMetricCount() != row->getActualMetricCount();
}


bool ResultsManager::sendDataToEGN(GenericAgent* request, char* originNode) {
    TLG1_ENTER("ResultsManager::sendDataToEGN");
    if (sourceRows != nullptr) return sendRows(request, originNode, nullptr, nullptr, sourceRows);
    packedRows.finish();
    if (!packedRows.empty()) {
        PackedResultSet::Reader packed(packedRows);
        return sendRows(request, originNode, nullptr, &packed, nullptr);
    }
    // The first sending after a collection usually walks the objects. A large set is then packed,
    // and later requests within the cache time take the reader's path above.
    bool sent = sendRows(request, originNode, resultRows.first(), nullptr, nullptr);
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
        // Without a known row layout nothing can be sent, but the result is still true, so the
        // request is not treated as failed.
        return true;
    }
    const int rowSize = meta->getRowSize();
    // One buffer serves all rows in turn: each is laid out over the one before and sent before the
    // next.
    char* buffer = static_cast<char*>(malloc((size_t)rowSize));
    char collected[DV_TIMESTAMP_SIZE];
    getTimeStamp(collected);
    const bool pure = isPureEventBased();
    RowLayout layout = layoutFor(meta);
    if (source != nullptr) {
        // Straight from the source: its rows all fill the class's columns.
        for (int i = 0; i < source->getRowCount(); i++) {
            int count = 0;
            const RowSource::Value* values = source->getValues(i, &count);
            int derivedCount = 0;
            const RowSource::Value* derivedValues = source->getDerivedValues(i, &derivedCount);
            // Values go from the source to the buffer without a row object, the derived ones as a
            // second list.
            layout.layout(buffer, values, count, derivedValues, derivedCount, originNode, collected);
            sendRowToEGN(request, buffer, rowSize);
        }
    }
    // With a source both first and packed are null, so this loop does not run.
    for (ResultInstance* row = packed != nullptr ? packed->next() : first; row != nullptr;
         row = packed != nullptr ? packed->next() : static_cast<ResultInstance*>(row->getNextElement())) {
        if (rowCountsDiffer(row)) {
            TLG1_TRACE(TLG1_DETAIL, "Expected %d metrics and got %d.  Skipping row.", row->getExpectedMetricCount(),
                       row->getActualMetricCount());
            continue;
        }
        // Cached events each happened at their own time, so they show it; the rows of a sample all
        // share the time read above.
        const char* timestamp = pure && row->getTimestamp() != nullptr ? row->getTimestamp() : collected;
        layout.layout(buffer, row, originNode, timestamp);
        sendRowToEGN(request, buffer, rowSize);
    }
    free(buffer);
    return true;
}

bool ResultsManager::sendEventData(ResultInstance* row) {
    TLG1_ENTER("ResultsManager::sendEventData");
    if (row == nullptr) return true;
    // The derived values are added before the row is laid out or cached, since neither step
    // computes them later.
    if (derived.count() > 0 && !rowCountsDiffer(row)) internalCalculateDerived(row);
    return sendEventDataToEGN(row);
}

bool ResultsManager::sendEventDataToEGN(ResultInstance* row) {
    TLG1_ENTER("ResultsManager::sendEventDataToEGN");
    if (row == nullptr) return true;
    char now[DV_TIMESTAMP_SIZE];
    formatTimeStamp(UTL1_Time(), now);
    // The size is read now because the row may be cut, replaced or deleted below.
    const size_t bytes = row->heldBytes();
    AttributeGroupMeta* meta = findAttributeGroupMeta(getAttributeGroup());
    // Delivery and caching are independent: an event that is not sent, for any of the reasons
    // below, is still cached for a pure-event class.
    if (sendData) {
        GenericAgentManager* manager = meta != nullptr ? meta->getManager() : nullptr;
        if (manager == nullptr || meta->getRowSize() <= 0) {
            TLG1_TRACE(TLG1_ERROR, "No table for attribute group %s: event not delivered", getAttributeGroup());
        } else if (rowCountsDiffer(row)) {
            TLG1_TRACE(TLG1_DETAIL, "Expected %d metrics and got %d.  Skipping row.", row->getExpectedMetricCount(),
                       row->getActualMetricCount());
        } else {
            const int rowSize = meta->getRowSize();
            char* buffer = static_cast<char*>(malloc((size_t)rowSize));
            layoutFor(meta).layout(buffer, row, EGN_GetOriginnode(), now);
            manager->EventArrived(buffer, rowSize);
            free(buffer);
        }
    }
    size_t dropped = 0;
    if (isPureEventBased()) {
        // Nothing but later events replaces it: no more than the columns show.
        if (meta != nullptr && meta->getRowSize() > 0) row = keptWithinColumns(layoutFor(meta), row);
        row->setTimestamp(now);
        const size_t kept = row->heldBytes();
        if (kept > PureEventCache::MAX_BYTES)
            TLG1_TRACE(TLG1_ERROR, "Event of %s not cached: its %lu bytes pass the cache's bound of %lu",
                       getAttributeGroup(), (unsigned long)kept, (unsigned long)PureEventCache::MAX_BYTES);
        // The cache owns the row from here on, so it must not be used again; in the other branch
        // it is deleted. Either way the caller has given the row up.
        dropped = pureCache.add(row);
    } else {
        delete row;
    }
    // The total covers the event itself and what the cache dropped for it: an event of 3000 bytes
    // that pushes out 5000 counts as 8000.
    EventHeapTrim::eventEnded(bytes + dropped);
    return true;
}

// ---------------------------------------------------------------- forwarding members

RowLayout ResultsManager::layoutFor(AttributeGroupMeta* meta) {
    return RowLayout(meta, orderedMetricList, sendTimestamp, returnInstanceName, getAttributeGroup());
}

ResultInstance* ResultsManager::keptWithinColumns(RowLayout layout, ResultInstance* row) {
    // The same row comes back when nothing was cut, or when its values were allocated one by one
    // and the cut has already freed the excess.
    if (layout.cutToColumns(row) == 0 || !row->hasValueBlock()) return row;
    // The block still holds what was cut: a copy holds only what is left.
    // A class's own kind of row keeps more than a copy would.
    if (typeid(*row) != typeid(ResultInstance)) return row;
    ResultInstance* copy = row->getDeepCopy();
    // The caller's pointer is dead after this, so callers must go on with the returned row.
    delete row;
    return copy;
}

void ResultsManager::cutToColumns(ResultInstance* row) {
    AttributeGroupMeta* meta = findAttributeGroupMeta(getAttributeGroup());
    // The row is cut in place and stays the same object. Without a known row size there are no
    // widths to cut to, and it keeps its full texts.
    if (meta != nullptr && meta->getRowSize() > 0) layoutFor(meta).cutToColumns(row);
}

void ResultsManager::cutStoredRows() {
    AttributeGroupMeta* meta = findAttributeGroupMeta(getAttributeGroup());
    if (resultRows.empty() || meta == nullptr || meta->getRowSize() <= 0) return;
    RowLayout layout = layoutFor(meta);
    // The chain is moved aside and filled again from its front, so the order stays. Each row gives
    // back exactly one, itself or its copy, so resultInstanceCount needs no change.
    OwnedChain<ResultInstance> rows = std::move(resultRows);
    while (!rows.empty()) resultRows.append(keptWithinColumns(layout, rows.unlink(rows.first())));
}

// The whole chain is handled in one call, in place of the beginRows, row and endRows steps used
// when rows are computed as they come.
void ResultsManager::processRatesDeltas() { rates.process(resultRows.first()); }

void ResultsManager::calculateDerived() {
    if (derived.count() == 0) return;
    for (ResultInstance* row = resultRows.first(); row != nullptr; row = resultRows.next(row)) {
        // A row with missing values is passed over, as its formulas could lack an operand;
        // sendRows skips it too.
        if (!rowCountsDiffer(row)) internalCalculateDerived(row);
    }
}

void ResultsManager::internalCalculateDerived(ResultInstance* row) {
    // The lock is taken for one row at a time, so other users of the derived columns can run
    // between rows.
    MutexLock hold(derived.lock());
    derived.calculate(row);
}

ResultMetric* ResultsManager::derivedValue(Metric* m, ResultInstance* row) {
    // A computed source comes here for one value at a time, under the same lock that calculating a
    // whole row takes.
    MutexLock hold(derived.lock());
    return derived.valueOf(m, row);
}

void ResultsManager::printResultInstances() {
    TLG1_BLOCK("ResultsManager::printResultInstances");
    int position = 0;
    packedRows.finish();
    // The reader is made after finish, so that it sees every row of a set that was still being
    // packed.
    PackedResultSet::Reader packed(packedRows);
    // A kept source's rows are built one at a time for it.
    std::unique_ptr<ResultInstance> built;
    for (ResultInstance* row = nullptr;;) {
        if (sourceRows != nullptr) {
            // reset frees the row built before, so only one exists at a time, and past the last
            // row it leaves null, which ends the loop.
            built.reset(position < sourceRows->getRowCount() ? sourceRows->buildRow(position) : nullptr);
            row = built.get();
            // Computed rows were kept within their columns, as objects.
            if (row != nullptr && dynamic_cast<ComputedSource*>(sourceRows) != nullptr) cutToColumns(row);
        } else if (!packedRows.empty()) {
            row = packed.next();
        } else {
            row = row == nullptr ? resultRows.first() : resultRows.next(row);
        }
        if (row == nullptr) break;
        // position serves twice: the first row is built from index 0 and traced as number 1, and
        // that 1 is then the index of the next row to build.
        traceResultRow(++position, row);
    }
}
