// ResultsManager: the base of every concrete query class. It owns what a
// class collects and turns it into framework rows:
//   - the columns (every Metric in column order, a name map, the derived ones);
//   - the result set: the rows of the latest collection;
//   - the previous values of rate, delta, changed and previous-value columns;
//   - the pure-event cache: the newest events of a pure-event group, served
//     as its sample.
// The previous values are a RateDeltaTracker's, the derived columns and their
// lock a DerivedColumns', the pure-event cache a PureEventCache's; the rows
// are laid out by a RowLayout. The names below that forward to them stay the
// class's operations.
//
// A collection is served from the result set while the class's cache time
// has not run out; otherwise the class's own internalCollectData fills it,
// then rates and deltas, then derived values are computed. Each row is laid
// out in the table's byte layout (ORIGINNODE, timestamp, the non-hidden
// columns in order) for the request that asked for it. Event sources push
// single rows through sendEventData.
//
// Locks, from outermost to innermost (a thread never takes an outer one
// while holding an inner one):
//   - the class's sample lock (DVClientClass::lockSample), held by a request
//     across collectDataIfNeeded and sendDataToEGN: the result set, the
//     previous values and the last collection time belong to its holder;
//   - the derived columns' lock (DerivedColumns): held while one formula tree of the class's columns is
//     calculated, by a collection and by an event (both paths calculate the
//     same trees, whose nodes keep values and history), and by a join that
//     shows the class's derived columns (derivedValue);
//   - the pure-event cache's lock (PureEventCache): held while the cache is
//     copied, extended or emptied.
// Events never take the sample lock (a collection may hold it while it
// waits for data that the event's own thread is to deliver), and no lock of
// this class is held while an event is handed to the framework.
//
// A class that computes nothing over its rows before serving may keep its
// collection as its source gave it (RowSource, a client's answer): a request
// lays each row out straight from the source's values. So may one that
// computes numeric rates and deltas or derived columns over its rows: they
// are worked out over the source's values as it is kept, and kept beside
// it (ComputedSource).
// Otherwise a large result set is packed into a chain of blocks
// (PackedResultSet) once it has been served, as it may be kept for the
// cache time, or as it is collected when
// its class adds the rows as addCollectedResultInstance (which computes a
// row's rates, deltas and derived values as it comes): a request served
// from it lays each row out from a scratch row. A copy for a join or a
// rollup is made from the source or the blocks, and whatever else reads
// or changes the rows (the cursor, a new row, a collection) turns either
// back into rows first. A packed or source
// set past the cache time goes once samples pause (KeptResultSets), as
// nothing reads it again before the next collection replaces it.
//
// A class that reads other classes' rows (a join, a rollup) names them
// through getSourceClasses, refuses to collect when readsFromItself (the
// sample locks would otherwise be taken in a circle), and reads each source
// through collectAndCopyRows, which holds only that source's sample lock.
#pragma once

#include <atomic>
#include <vector>

#include "agent/DVClientClass.h"
#include "foundation/ElementChain.h"
#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"
#include "results/DerivedColumns.h"
#include "results/KeptResultSets.h"
#include "results/PackedResultSet.h"
#include "results/PerfObjectCodes.h"
#include "results/PureEventCache.h"
#include "results/RateDeltaTracker.h"
#include "results/RowLayout.h"

class AttributeGroupMeta;
class ComputedSource;
class Metric;
class PrevResult;
class PrevResultInstance;
class ResultInstance;
class ResultMetric;
class RowSource;

class ResultsManager : public DVClientClass, public KeptResultSets::Owner {
public:
    // Defaults: send rows, timestamp column, count check, no instance-name
    // column; pure-event cache size from UMX_PURE_EVENT_CACHE_SIZE (100).
    ResultsManager(const char* application, const char* attributeGroup, DV_CLIENT_CLASS_TYPE type);
    // Deletes the rows, previous values, cached events and derived Metrics.
    ~ResultsManager() override;

    // ---- columns
    // Registers a column (ownership passes) in column order; raw columns go
    // to the base's chain (flagging the class when one needs previous
    // values), derived ones stay here.
    void addMetricObject(Metric* metric) override;
    // Traces each column laid out in an attribute of another name.
    void checkColumns(AttributeGroupMeta* meta) override {
        if (meta != nullptr) layoutFor(meta).traceNamesApart();
    }
    // Every column, raw and derived, in column order.
    ListIterator getOrderedMetricListIterator() const { return orderedMetricList.iterator(); }

    // ---- result set (owned by the holder of the sample lock)
    // Appends row (ownership passes); null is ignored.
    void addResultInstance(ResultInstance* row) REQUIRES(sampleLock());
    // Appends a row of a collection (as addResultInstance) that nothing
    // changes before it is served: a result set that reaches the packing
    // size (or will, by expectedRows rows like the first) is packed as it is
    // collected, each row as it comes, so that a large sample never holds
    // an object per value. Where rates, deltas or derived values are
    // computed over the rows, and the collection's first row came this way,
    // each row gets them as it is added, in order, as the collection's end
    // would have computed them (a pure-event group's rows stay objects;
    // while that computing traces more than errors, it stays at the end).
    // expectedRows is the number of rows the collection means to add (0
    // when not known).
    void addCollectedResultInstance(ResultInstance* row, int expectedRows) REQUIRES(sampleLock());
    // For a class's collection: whether a source of rows holding bytes may
    // be kept as the result set (keepSourceRows): the class computes nothing
    // over its rows (no rate, delta or derived column, not a pure-event
    // group, no row name column), nothing was added yet, and the bytes fit
    // the bound of memory kept for samples (SpareMemory).
    bool canKeepSourceRows(size_t bytes) REQUIRES(sampleLock());
    // Keeps source (ownership passes) as the result set, its rows laid out
    // straight from it when served; false, with source still the caller's,
    // when canKeepSourceRows says no.
    bool keepSourceRows(RowSource* source) REQUIRES(sampleLock());
    // For a class's collection that computes rates, deltas, changed flags,
    // previous values or derived columns over its rows: whether a source of
    // rows holding bytes may be kept with those columns computed over its
    // values (keepComputedSourceRows). As canKeepSourceRows, but for those
    // columns (a derived one without a value map), and the computing traces
    // nothing but errors.
    bool canComputeOverSourceRows(size_t bytes) REQUIRES(sampleLock());
    // Computes the columns over source's rows, in order, as addCollected-
    // ResultInstance would over its rows, and keeps it (ownership passes)
    // as the result set, the results beside it (ComputedSource); false, with
    // source still the caller's and nothing computed, when it may not.
    bool keepComputedSourceRows(RowSource* source) REQUIRES(sampleLock());
    // Deletes row when it is in the result set.
    void removeResultInstance(ResultInstance* row) REQUIRES(sampleLock());
    void clearResultSet() override REQUIRES(sampleLock());
    // For KeptResultSets: the set's lock is the sample lock; under it, a
    // packed or source result set past the cache time is dropped, and the
    // answer is whether such a set is still kept (and for how long).
    Mutex& keptSetLock() override RETURN_CAPABILITY(sampleLock()) { return sampleLock(); }
    bool releaseKeptSetIfExpired(long* secondsLeft) override REQUIRES(sampleLock());
    int getResultInstanceCount() const REQUIRES(sampleLock()) { return resultInstanceCount; }
    // Over the rows (a packed result set is turned back into rows first).
    ListCursor getResultInstanceListCursor() const REQUIRES(sampleLock());
    bool doResultsReturnInstName() const { return returnInstanceName; }
    // Writes every row to the trace log; callers test the trace class.
    void printResultInstances() REQUIRES(sampleLock());

    // ---- collection (the caller holds the sample lock)
    // Collects unless the current result set is still within the cache time.
    void collectDataIfNeeded(char* requestId) override REQUIRES(sampleLock());
    // Pure-event group: copies of the cached events, newest first. Otherwise
    // internalCollectData, then rates and deltas, then derived values.
    void collectData(char* requestId) override REQUIRES(sampleLock());

    // ---- classes that read other classes' rows
    // The query classes whose rows this class reads, appended to sources as
    // they would be bound now (a missing one is left out). The base reads
    // none.
    virtual void getSourceClasses(std::vector<ResultsManager*>& sources);
    // Whether following the sources, and their sources, leads back here.
    bool readsFromItself();
    // For a class that reads this one: collects through this class's own
    // cache under its sample lock and appends deep copies of its rows to
    // rows, which the caller deletes.
    void collectAndCopyRows(char* requestId, std::vector<ResultInstance*>& rows) EXCLUDES(sampleLock());
    // Appends deep copies of the result set's rows; the caller holds the
    // sample lock. A class whose rows also change outside samples copies
    // them under its own lock.
    virtual void copyResultSet(std::vector<ResultInstance*>& rows) REQUIRES(sampleLock());

    // ---- rows and events
    // One framework row per row of the result set, handed to request; true.
    bool sendDataToEGN(GenericAgent* request, char* originNode) override REQUIRES(sampleLock());
    // Entry of every event source; takes ownership of row. Computes its
    // derived values and delivers it through sendEventDataToEGN.
    bool sendEventData(ResultInstance* row);
    // Lays row out with the current time, hands it to the table's open
    // requests and, for a pure-event group, caches it; row is owned here
    // from the call on (cached or deleted). True.
    virtual bool sendEventDataToEGN(ResultInstance* row);

    // ---- pure-event cache (PureEventCache)
    // Caches row as the newest event (ownership passes: a row not kept is
    // deleted); the oldest beyond the cache size are dropped.
    void addToPureCache(ResultInstance* row) { pureCache.add(row); }
    void clearPureCache() { pureCache.clear(); }

    // ---- derived values (DerivedColumns)
    // Derived values of every complete row of the result set, in order.
    void calculateDerived() REQUIRES(sampleLock());
    // Derived values of one row, one per derived column in column order, by
    // the column's formula or its two-operand form; a column whose formula
    // gives no usable value gets none. Later columns see earlier ones. The
    // base calculates its own columns under the derived columns' lock.
    virtual void internalCalculateDerived(ResultInstance* row);
    // For a class that shows this class's derived columns (a join): the
    // value of m (one of them) for row, under this class's derived columns'
    // lock; null when none could be made.
    ResultMetric* derivedValue(Metric* m, ResultInstance* row);

    // ---- rates, deltas and previous values (inside collectData; RateDeltaTracker)
    // Matches each named row to its previous values and rewrites its rate,
    // delta, changed and previous-value columns.
    void processRatesDeltas() REQUIRES(sampleLock());
    // Unlinks and returns (ownership passes) the first previous-values record
    // named name, or null.
    PrevResultInstance* getPrevResultInstance(const char* name) REQUIRES(sampleLock()) {
        finishComputing();
        return rates.takeRecord(name);
    }
    // The record's entry for value's column, made from value when missing.
    PrevResult* getPrevResult(ResultMetric* value, PrevResultInstance* record) REQUIRES(sampleLock()) {
        return rates.entryFor(value, record);
    }
    // Computes value's column from its previous value and stores the new one.
    void computeRateDelta(PrevResult* previous, ResultMetric* value) REQUIRES(sampleLock()) {
        rates.compute(previous, value);
    }
    void clearPrevResultList() REQUIRES(sampleLock()) {
        finishComputing();
        rates.clear();
    }
    // Writes the previous values to the trace log; callers test the trace class.
    void printPrevResults() REQUIRES(sampleLock()) {
        finishComputing();
        rates.print();
    }

    // ---- the class's own operations
    // Fills the result set with addResultInstance.
    virtual void internalCollectData(char* requestId) REQUIRES(sampleLock()) = 0;
    virtual char* getPerfObjectName() = 0;
    virtual PERF_OBJECT_STATUS getPerfObjectStatus() = 0;
    virtual PERF_OBJECT_ERROR_CODE getPerfErrorCode() = 0;

protected:
    // Set by subclasses (configuration or start-up).
    std::atomic<bool> sendData;  // rows and events are built only while set
    bool returnInstanceName;     // the row name takes a column after the timestamp
    bool sendTimestamp;          // the timestamp takes column 1
    bool checkMetricCount;       // a row with a missing or extra value is neither derived nor sent

    // For a class that shows other classes' columns (the join): appends a
    // column to the column order, or to the derived columns, without
    // registering it; the class keeps the ownership it had.
    void appendOrderedMetric(Metric* m) { orderedMetricList.add(m); }
    void appendDerivedMetric(Metric* m) { derived.add(m); }
    // Forgets the derived columns without deleting them (borrowed ones).
    void forgetDerivedMetrics() { derived.forget(); }
    // One framework row for each row of the chain that starts at first
    // (the result set, or copies of it), handed to request; true.
    bool sendRowsToEGN(GenericAgent* request, char* originNode, ResultInstance* first) REQUIRES(sampleLock());

private:
    bool rowCountsDiffer(ResultInstance* row) const;
    // Appends row to the result set as it is.
    void appendRow(ResultInstance* row) REQUIRES(sampleLock());
    // While computingAsAdded: row's rates, deltas and derived values.
    void computeOverRow(ResultInstance* row) REQUIRES(sampleLock());
    // Ends computingAsAdded (the previous values of rows that did not come
    // back are dropped, unless a kept source's rows end the pass).
    void endComputingAsAdded() REQUIRES(sampleLock());
    // Computes the kept source's rows not read yet, so that the previous
    // values are the collection's.
    void finishComputing() REQUIRES(sampleLock());
    // The rows of the chain from first, of packed or of source (whichever is given).
    bool sendRows(GenericAgent* request, char* originNode, ResultInstance* first, PackedResultSet::Reader* packed,
                  RowSource* source) REQUIRES(sampleLock());
    // Packs a served result set that is large enough to be worth it.
    void packServedRows() REQUIRES(sampleLock());
    // Turns a packed result set, or a kept source, back into rows.
    void unpackResultSet() REQUIRES(sampleLock());
    // Deletes the kept source, if any.
    void dropSourceRows() REQUIRES(sampleLock());
    // Names this class to KeptResultSets when it keeps a packed or source set.
    void noteKeptSet() REQUIRES(sampleLock());
    // The layout of this class's rows in meta's table.
    RowLayout layoutFor(AttributeGroupMeta* meta);
    // row (ownership passes) with its texts cut to what layout's columns
    // show; a plain row whose block held what was cut is replaced by a copy.
    ResultInstance* keptWithinColumns(RowLayout layout, ResultInstance* row);
    // Cuts row's texts in place to the columns of the class's table.
    void cutToColumns(ResultInstance* row);
    // keptWithinColumns for every row of the result set.
    void cutStoredRows() REQUIRES(sampleLock());

    // The result set and the previous values: the sample lock's holder's.
    OwnedChain<ResultInstance> resultRows GUARDED_BY(sampleLock());  // the result set as rows
    RateDeltaTracker rates GUARDED_BY(sampleLock());
    int resultInstanceCount GUARDED_BY(sampleLock());
    // The result set while packed (resultRows is then empty).
    PackedResultSet packedRows GUARDED_BY(sampleLock());
    // The result set while kept as its source gave it (resultRows is then empty).
    RowSource* sourceRows GUARDED_BY(sampleLock()) PT_GUARDED_BY(sampleLock());
    size_t sourceBytes GUARDED_BY(sampleLock());  // held for it
    // sourceRows when its rows are computed as they are read (it holds the
    // rates' pass until the last is).
    ComputedSource* computedRows GUARDED_BY(sampleLock()) PT_GUARDED_BY(sampleLock());
    // Values of the rows addCollectedResultInstance holds as objects; -1
    // once packing has begun or the set stays objects for this collection.
    long collectedValues GUARDED_BY(sampleLock());
    // Set while a collection's rows get their rates, deltas and derived
    // values as they are added (computeOverRow), not once all are in.
    bool computingAsAdded GUARDED_BY(sampleLock());
    bool collecting GUARDED_BY(sampleLock());  // inside internalCollectData
    HashMap metricMap;
    DerivedColumns derived;
    List orderedMetricList;
    PureEventCache pureCache;
};
