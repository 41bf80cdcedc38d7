// WinLogQueryInstance: one cached entry of the Event_Log table (see
// WinLogQueryList.h): the texts of one event record, copied, and the time it
// was cached. The cache life is the process's, fixed by the first entry.
//
// Tests: tests/windows/event_log/EventLogListTest.cpp.
#pragma once

#include <stdint.h>
#include <time.h>

#include "foundation/ListElement.h"
#include "windows/event_log/EventText.h"

// One cached event entry.
class WinLogQueryInstance : public ListElement {
public:
    // Copies the texts; notes the current time and, for the first entry of
    // the process, fixes the cache life.
    WinLogQueryInstance(int type, int eventId, const char* timeStamp, uint32_t recordNumber,
                        const WideText& eventSource, const WideText& eventCategory, const char* eventLog,
                        const WideText& message);
    ~WinLogQueryInstance() override;

    WinLogQueryInstance(const WinLogQueryInstance&) = delete;
    WinLogQueryInstance& operator=(const WinLogQueryInstance&) = delete;

    int getType() const { return type; }
    int getEventId() const { return eventId; }
    uint32_t getRecordNumber() const { return recordNumber; }
    const char* getTimeStamp() const { return timeStamp; }
    const WideText& getEventSource() const { return eventSource; }
    const char* getEventLog() const { return eventLog; }
    const WideText& getEventCategory() const { return eventCategory; }
    const WideText& getMessage() const { return message; }
    time_t getTimeCreated() const { return timeCreated; }
    // Whether the entry has been cached for its cache life.
    bool isExpired() const;

    // The cache life UMX_NT_EVENT_LOG_CACHE_TIMEOUT gives, in seconds: unset
    // 3600, otherwise its leading decimal number but at least 300. Traced.
    static int cacheLifeFromEnvironment();
    // The process's cache life: fixed by the first entry made.
    static int cacheLife();

private:
    int type;
    int eventId;
    uint32_t recordNumber;
    char* timeStamp;
    WideText eventSource;
    char* eventLog;
    WideText eventCategory;
    WideText message;
    time_t timeCreated;
};
