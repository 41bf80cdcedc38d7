// WinLogQueryList and WinLogQueryInstance: see WinLogQueryList.h.
#include "windows/event_log/WinLogQueryList.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "foundation/ElementChain.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "windows/event_log/WinLogQueryClass.h"

WinLogQueryList* WinLogQueryList::processList = nullptr;

namespace {

char* copyOf(const char* text) { return strdup(text != nullptr ? text : ""); }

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

// ---------------------------------------------------------------- WinLogQueryInstance

WinLogQueryInstance::WinLogQueryInstance(int type, int eventId, const char* timeStamp, uint32_t recordNumber,
                                         const WideText& eventSource, const WideText& eventCategory,
                                         const char* eventLog, const WideText& message)
    : type(type),
      eventId(eventId),
      recordNumber(recordNumber),
      timeStamp(copyOf(timeStamp)),
      eventSource(eventSource),
      eventLog(copyOf(eventLog)),
      eventCategory(eventCategory),
      message(message),
      timeCreated(UTL1_Time()) {
    cacheLife();
}

WinLogQueryInstance::~WinLogQueryInstance() {
    free(timeStamp);
    free(eventLog);
}

bool WinLogQueryInstance::isExpired() const { return UTL1_Time() - timeCreated >= cacheLife(); }

int WinLogQueryInstance::cacheLifeFromEnvironment() {
    TLG1_ENTER("WinLogQueryInstance::cacheLifeFromEnvironment");
    enum { DEFAULT_LIFE = 3600, MIN_LIFE = 300 };
    const char* setting = UTL1_GetEnv("UMX_NT_EVENT_LOG_CACHE_TIMEOUT", nullptr);
    if (setting == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "Timeout interval for NT Event Log Entries is the default %d seconds", DEFAULT_LIFE);
        return DEFAULT_LIFE;
    }
    long long life = 0;
    for (const char* c = setting; *c >= '0' && *c <= '9' && life <= INT32_MAX; c++) life = life * 10 + (*c - '0');
    if (life > INT32_MAX) life = INT32_MAX;
    if (life <= MIN_LIFE) {
        TLG1_TRACE(TLG1_DETAIL, "Timeout interval for NT Event Log Entries is the min of %d seconds", MIN_LIFE);
        return MIN_LIFE;
    }
    TLG1_TRACE(TLG1_DETAIL, "Timeout interval for NT Event Log Entries is %d seconds", (int)life);
    return (int)life;
}

int WinLogQueryInstance::cacheLife() {
    static std::once_flag once;
    static int life = 0;
    std::call_once(once, [] { life = cacheLifeFromEnvironment(); });
    return life;
}

// ---------------------------------------------------------------- WinLogQueryList

WinLogQueryList::WinLogQueryList(const char* application)
    : ResultsManager(application, "Event_Log", DV_NT_EVENT_LOG),
      entryHead(nullptr),
      entryTail(nullptr),
      entryCount(0),
      readerHead(nullptr),
      readerTail(nullptr) {
    sendTimestamp = false;
    static const struct {
        const char* name;
        RAW_METRIC_TYPE type;
        int size;
    } columns[] = {{"Log_Name", STRING_DATA, 52},       {"Event_Source", STRING_DATA, 52},
                   {"Event_Type", NUMERIC_DATA, 4},     {"Event_ID", NUMERIC_DATA, 4},
                   {"Event_Category", STRING_DATA, 52}, {"Message", STRING_DATA, 2000},
                   {"Time_Generated", STRING_DATA, 16}};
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
    if (processList == this) processList = nullptr;
}

void WinLogQueryList::addWinLogQuery(WinLogQueryClass* reader) {
    if (reader != nullptr) appendToChain(readerHead, readerTail, reader);
}

void WinLogQueryList::addWinLogResultInstance(WinLogQueryInstance* entry) {
    if (entry == nullptr) return;
    appendToChain(entryHead, entryTail, entry);
    entryCount++;
}

void WinLogQueryList::clearResultSet() {
    for (WinLogQueryInstance* entry = entryHead; entry != nullptr;) {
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
    if (count != 7) return;
    for (WinLogQueryInstance* entry = entryHead; entry != nullptr;
         entry = static_cast<WinLogQueryInstance*>(entry->getNextElement())) {
        ResultInstance* row = new ResultInstance("", 7);
        UTF8String* logName = new UTF8String();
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
