// WinLogQueryClass: the reader of one NT event log for the Event_Log table
// (WinLogQueryList). At every collection it opens its log, works out where
// to go on from, reads every record newer than the last one it read, keeps
// those that pass its filters (source names, type names, identifiers; a
// kind without filters lets everything through) and hands an entry with the
// record's texts (KEventRecord) to its list. Between collections it keeps
// only bookmarks: where to read next, and which record it read last.
//
// It recovers from what happens to a log between collections:
//   - cleared: the record read last is gone or is another one (record
//     numbers start again), so reading starts again at the oldest record;
//   - wrapped past the next record to read: the records lost are traced and
//     reading goes on at the oldest one left;
//   - a record larger than the read buffer: it is read again with a buffer
//     of the size the platform asks for.
// A record whose texts cannot be made (a log without a registry key) gives
// no entry; the others still do.
//
// Tests: tests/windows/event_log/EventLogReaderTest.cpp.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "foundation/ListElement.h"
#include "windows/event_log/EventRecord.h"
#include "windows/event_log/WinLogEntrySink.h"

// A record's event type as the table's type code: 1 error 0, 2 warning 1,
// 4 information 2, 8 success audit 3, 16 failure audit 4, anything else 5.
int eventTypeCode(uint16_t eventType);
// A type name as a code ("Error", "Warning", "Informational", "Success
// Audit", "Fail Audit" in any ASCII case), 5 for any other name.
int eventTypeCodeOfName(const char* name);
// The generation time as CYYMMDDHHMMSSmmm in local time (17 bytes with the
// terminator); the milliseconds are always 000.
std::string timeGeneratedText(uint32_t secondsSince1970);

class WinLogQueryClass : public ListElement {
public:
    // allEntriesFirstTime: the first collection reads the records already
    // in the log; otherwise reading starts after the newest one there now
    // (or, if the log cannot be opened yet, at the first collection that
    // opens it). list receives the entries.
    WinLogQueryClass(const char* logName, bool allEntriesFirstTime, WinLogEntrySink* list);
    ~WinLogQueryClass() override;

    // Filters of the event_log element (texts are copied; null is ignored).
    void addEventSource(const char* name);
    void addEventType(const char* name);
    void addEventID(const char* id);

    // One collection of this log.
    void collectData();

    // Whether a record passes the filters.
    bool match(int typeCode, int eventId, const WideText& sourceName) const;

    const char* getLogName() const { return logName.c_str(); }
    uint32_t getNextRecord() const { return nextRecord; }

private:
    struct Bookmark {
        bool set = false;
        uint32_t number = 0;
        uint32_t timeGenerated = 0;
        uint32_t length = 0;
    };

    // Opens the log and notes where new records will start.
    void fixStart();
    // Whether the log no longer holds the record read last (cleared).
    bool lastRecordGone(void* log, uint32_t oldest, uint32_t records);
    // Reads the records from nextRecord on, until a read fails (87: no more).
    void readRecords(void* log);
    // One record: bookkeeping, filters, texts, the entry.
    void handleRecord(const EventRecord& record);

    uint32_t baseRecord;
    uint32_t recordCount;
    uint32_t nextRecord;
    bool allEntriesFirstTime;
    WideText wideLogName;
    std::string logName;
    std::vector<std::string> sources;
    std::vector<int> types;
    std::vector<int> ids;
    WinLogEntrySink* list;
    bool startPending;
    Bookmark lastRead;
    std::vector<uint8_t> buffer;
};
