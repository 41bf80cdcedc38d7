// WinLogQueryList: see WinLogQueryList.h.
#include "windows/event_log/WinLogQueryList.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "foundation/ElementChain.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "windows/event_log/WinLogQueryClass.h"

// Turns cached event-log entries into result rows. The constructor fixes seven columns, the
// readers' entries join an owned chain through addWinLogResultInstance, and internalCollectData
// runs the readers before it builds one row per chained entry. Rows are rebuilt from the chain at
// each collection, so an entry goes on giving rows until clearResultSet finds it expired and
// deletes it. The column order in the constructor and the cell order in internalCollectData must
// agree.
WinLogQueryList* WinLogQueryList::processList = nullptr;

namespace {

// Returns a new object on each call. On Windows wchar_t is a 16-bit unit like those of WideText,
// so the text is reinterpreted in place; elsewhere it goes through toUtf8 first.
UTF8String* utf8Of(const WideText& text) {
    UTF8String* value = new UTF8String();
#ifdef _WIN32
    value->initFromWideString(reinterpret_cast<const wchar_t*>(text.c_str()));
#else
    value->initFromUTF8String(toUtf8(text).c_str());
#endif
    return value;
}

}  // namespace

WinLogQueryList::WinLogQueryList(const char* application)
    : ResultsManager(application, "Event_Log", DV_NT_EVENT_LOG),
      entryHead(nullptr),
      entryTail(nullptr),
      entryCount(0),
      readerHead(nullptr),
      readerTail(nullptr) {
    sendTimestamp = false;
    // The order of this table is a contract: internalCollectData fills cells by position, so a
    // column moved here must move there too.
    static const struct {
        const char* name;
        RAW_METRIC_TYPE type;
        int size;
    } columns[] = {{"Log_Name", STRING_DATA, 52},       {"Event_Source", STRING_DATA, 52},
                   {"Event_Type", NUMERIC_DATA, 4},     {"Event_ID", NUMERIC_DATA, 4},
                   {"Event_Category", STRING_DATA, 52}, {"Message", STRING_DATA, 2000},
                   {"Time_Generated", STRING_DATA, 16}};
    // True for the first pass only, which makes Log_Name the one key column.
    bool key = true;
    for (const auto& column : columns) {
        Metric* m = new Metric();
        m->setVWRKName(column.name);
        m->setMetricName(column.name);
        m->setRawMetricType(column.type);
        m->setSize(column.size);
        m->setIsKey(key);
        key = false;
        addMetricObject(m);
    }
}

WinLogQueryList::~WinLogQueryList() {
    deleteChain(readerHead, readerTail);
    deleteChain(entryHead, entryTail);
    // Cleared only if it points at this object, so destroying another list leaves the registered
    // one in place.
    if (processList == this) processList = nullptr;
}

void WinLogQueryList::addWinLogQuery(WinLogQueryClass* reader) {
    if (reader != nullptr) appendToChain(readerHead, readerTail, reader);
}

void WinLogQueryList::addWinLogResultInstance(WinLogQueryInstance* entry) {
    if (entry == nullptr) return;
    appendToChain(entryHead, entryTail, entry);
    // Kept in step with the chain: clearResultSet takes one off for each entry it unlinks.
    entryCount++;
}

void WinLogQueryList::clearResultSet() {
    for (WinLogQueryInstance* entry = entryHead; entry != nullptr;) {
        // Read before the entry may be deleted, since the link lives in the entry itself.
        WinLogQueryInstance* next = static_cast<WinLogQueryInstance*>(entry->getNextElement());
        if (entry->isExpired()) {
            unlinkFromChain(entryHead, entryTail, entry);
            entryCount--;
            delete entry;
        }
        entry = next;
    }
    ResultsManager::clearResultSet();
}

void WinLogQueryList::internalCollectData(char*) {
    TLG1_ENTER("WinLogQueryList::internalCollectData");
    // Readers run first so that entries they append now already get a row in this collection.
    for (WinLogQueryClass* reader = readerHead; reader != nullptr;
         reader = static_cast<WinLogQueryClass*>(reader->getNextElement())) {
        reader->collectData();
    }
    Metric* columns[7] = {};
    int count = 0;
    ListCursor metrics = getMetricCursor();
    for (metrics.setToFirst(); metrics.hasMoreElements() && count < 7; metrics.setToNext()) {
        columns[count++] = static_cast<Metric*>(metrics.getCurrentElement());
    }
    // Without all seven columns no row is built, but what the readers appended stays cached.
    if (count != 7) return;
    for (WinLogQueryInstance* entry = entryHead; entry != nullptr;
         entry = static_cast<WinLogQueryInstance*>(entry->getNextElement())) {
        ResultInstance* row = new ResultInstance("", 7);
        UTF8String* logName = new UTF8String();
        // The log name is narrow UTF-8 already, so unlike the other texts it needs no utf8Of.
        logName->initFromUTF8String(entry->getEventLog());
        row->addMetric(new ResultMetric(columns[0], logName));
        row->addMetric(new ResultMetric(columns[1], utf8Of(entry->getEventSource())));
        row->addMetric(new ResultMetric(columns[2], entry->getType()));
        row->addMetric(new ResultMetric(columns[3], entry->getEventId()));
        row->addMetric(new ResultMetric(columns[4], utf8Of(entry->getEventCategory())));
        row->addMetric(new ResultMetric(columns[5], utf8Of(entry->getMessage())));
        row->addMetric(new ResultMetric(columns[6], entry->getTimeStamp()));
        addResultInstance(row);
    }
}

void WinLogQueryList::printResults() {
    TLG1_ENTER("WinLogQueryList::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for Event_Log class");
    printResultInstances();
}
