// WinLogQueryClass: see WinLogQueryClass.h.
#include "windows/event_log/WinLogQueryClass.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <exception>
#include <memory>
#include <stdexcept>

#include "platform/baseservices/zvw.h"
#include "windows/event_log/EventLogPlatform.h"
#include "windows/event_log/KEventRecord.h"
#include "windows/event_log/WinLogQueryInstance.h"

namespace {

enum {
    // The size each collection starts with; a larger record makes the buffer grow for the rest of
    // that collection.
    READ_BUFFER_SIZE = 65536,
    // A record asking for more than this is not believed.
    LARGEST_RECORD = 16 * 1024 * 1024,
};

// Shared by every reader of the process; only decide which trace lines are
// written. The first record any reader meets goes through text making even
// when the filters reject it.
bool recordFormatted = false;
// Remembers the last outcome, so the prominent trace lines appear when text making starts to fail
// or works again, not for each record.
bool formattingWorks = true;

// Folds only A to Z; other bytes, such as those of UTF-8 sequences, must be equal. The end test
// needs only x because x and y are equal by then.
bool equalsIgnoringCase(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b - 'A' + 'a') : *b;
        if (x != y) return false;
        if (x == 0) return true;
    }
}

}  // namespace

int eventTypeCode(uint16_t eventType) {
    switch (eventType) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 16:
        return 4;
    default:
        return 5;
    }
}

// The index in names is the code returned, so the order must stay in step with eventTypeCode. An
// unknown name gives 5, and as a filter it therefore lets through records whose type has no code
// of its own.
int eventTypeCodeOfName(const char* name) {
    static const char* const names[] = {"Error", "Warning", "Informational", "Success Audit", "Fail Audit"};
    for (int code = 0; code < 5; code++) {
        if (name != nullptr && equalsIgnoringCase(name, names[code])) return code;
    }
    return 5;
}

std::string timeGeneratedText(uint32_t secondsSince1970) {
    time_t t = (time_t)secondsSince1970;
    struct tm local = {};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    // tm_year counts from 1900, so three digits of it give the century digit and the year: 1999 is
    // 099 and 2024 is 124. 5 March 2024, 14:07:09 becomes 1240305140709000.
    snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03d", local.tm_year, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec, 0);
    return text;
}

WinLogQueryClass::WinLogQueryClass(const char* logName, bool allEntriesFirstTime, WinLogEntrySink* list)
    : baseRecord(0),
      recordCount(0),
      nextRecord(0),
      allEntriesFirstTime(allEntriesFirstTime),
      wideLogName(fromUtf8(logName != nullptr ? logName : "")),
      logName(logName != nullptr ? logName : ""),
      list(list),
      startPending(true) {
    // With all entries wanted, nextRecord stays 0, which collectData takes as "start at the oldest
    // record". Otherwise startPending stays true until a start after the newest record has been
    // fixed.
    if (allEntriesFirstTime) {
        startPending = false;
    } else {
        fixStart();
    }
}

WinLogQueryClass::~WinLogQueryClass() = default;

void WinLogQueryClass::addEventSource(const char* name) {
    if (name != nullptr) sources.push_back(name);
}

void WinLogQueryClass::addEventType(const char* name) {
    if (name != nullptr) types.push_back(eventTypeCodeOfName(name));
}

void WinLogQueryClass::addEventID(const char* id) {
    if (id == nullptr) return;
    // Text without a leading number gives 0. The clamp keeps the cast to int in range;
    // handleRecord compares with 16-bit identifiers, so a filter outside 0 to 65535 matches none
    // of its records.
    long long value = strtoll(id, nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    ids.push_back((int)value);
}

// Filters of one kind are alternatives, while the kinds must all agree: two sources and one
// identifier accept that identifier from either source. The source name is converted to UTF-8 only
// when there are source filters to compare.
bool WinLogQueryClass::match(int typeCode, int eventId, const WideText& sourceName) const {
    bool typeMatches = types.empty();
    for (int t : types) typeMatches = typeMatches || t == typeCode;
    if (!typeMatches) return false;
    if (!sources.empty()) {
        const std::string source = toUtf8(sourceName);
        bool sourceMatches = false;
        for (const std::string& s : sources)
            sourceMatches = sourceMatches || equalsIgnoringCase(s.c_str(), source.c_str());
        if (!sourceMatches) return false;
    }
    bool idMatches = ids.empty();
    for (int i : ids) idMatches = idMatches || i == eventId;
    return idMatches;
}

void WinLogQueryClass::fixStart() {
    TLG1_ENTER("WinLogQueryClass::fixStart");
    EventLogAccess* access = eventLogAccess();
    EventLogAccess::Handle log = access != nullptr ? access->open(wideLogName) : nullptr;
    if (log == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Could not open the %s event log.", logName.c_str());
        return;
    }
    uint32_t oldest = 0, records = 0;
    // Nothing is noted unless both numbers are known. With oldest 101 and 50 records, the log ends
    // at 150 and reading will start at 151.
    if (access->oldest(log, oldest) && access->count(log, records)) {
        baseRecord = oldest;
        recordCount = records;
        nextRecord = oldest + records;
        startPending = false;
    }
    access->close(log);
}

// Tells a cleared log from one that merely grew or wrapped, in cases the oldest number and the
// count alone cannot settle. For example, with nextRecord at 151, a log now holding records 1 to
// 10 ends below it and must be a new one. Needs buffer to be allocated, as it reads the bookmarked
// record again.
bool WinLogQueryClass::lastRecordGone(void* log, uint32_t oldest, uint32_t records) {
    if (!lastRead.set) return false;
    // Numbers start again at a clear: the log now ends below where we are.
    if ((uint64_t)nextRecord > (uint64_t)oldest + records) return true;
    // Overwritten by newer records: the log wrapped, it was not cleared.
    if (lastRead.number < oldest) return false;
    EventLogAccess* access = eventLogAccess();
    for (;;) {
        uint32_t got = 0, needed = 0;
        uint32_t error = access->read(log, lastRead.number, buffer.data(), (uint32_t)buffer.size(), got, needed);
        // The bookmarked record may be larger than the starting buffer, so it is asked for again
        // with the size needed.
        if (error == EVENT_LOG_BUFFER_TOO_SMALL && needed > buffer.size() && needed <= LARGEST_RECORD) {
            buffer.resize(needed);
            continue;
        }
        // Within the log's numbers yet not there: another log now.
        if (error == EVENT_LOG_READ_PAST_END) return true;
        EventRecord record;
        // A failed read or an unreadable record does not prove a clear, so reading goes on from
        // nextRecord.
        if (error != 0 || !parseEventRecord(buffer.data(), got, record)) return false;
        // A cleared log may have filled up beyond the old number again; the time and length then
        // tell the new record from the one read before.
        return record.header.RecordNumber != lastRead.number || record.header.TimeGenerated != lastRead.timeGenerated ||
               record.header.Length != lastRead.length;
    }
}

void WinLogQueryClass::collectData() {
    TLG1_ENTER("WinLogQueryClass::collectData");
    EventLogAccess* access = eventLogAccess();
    EventLogAccess::Handle log = access != nullptr ? access->open(wideLogName) : nullptr;
    if (log == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Could not open the %s event log.", logName.c_str());
        return;
    }
    // Must come before lastRecordGone and readRecords, which both read into it. It is released at
    // the end so that no reader holds it between collections.
    buffer.assign(READ_BUFFER_SIZE, 0);
    uint32_t oldest = 0, records = 0;
    if (!access->oldest(log, oldest) || !access->count(log, records)) {
        TLG1_TRACE(TLG1_ERROR, "Could not read the record numbers of the %s event log.", logName.c_str());
        access->close(log);
        return;
    }

    // Wrapping only raises the oldest number, so a lower one means a clear. So does an unchanged
    // oldest number with fewer records, such as 50 before and 3 now. On a first collection without
    // a noted start both members are 0 and neither test holds.
    bool cleared = oldest < baseRecord || (oldest == baseRecord && records < recordCount);
    if (!cleared) cleared = lastRecordGone(log, oldest, records);
    if (cleared) {
        TLG1_TRACE(TLG1_DETAIL, "reset - old base=%u, new base=%u, num=%u, new num=%u \n", baseRecord, oldest,
                   recordCount, records);
        // Everything in the new log is unread, so reading restarts at its oldest record, and the
        // bookmark of the old log is dropped.
        nextRecord = oldest;
        baseRecord = oldest;
        recordCount = records;
        lastRead = Bookmark();
    } else {
        TLG1_TRACE(TLG1_DETAIL, "OK - old base=%u, new base=%u, num=%u, new num=%u \n", baseRecord, oldest, recordCount,
                   records);
        recordCount = records;
    }
    // The log could not be noted at construction, so the start is fixed now, and the records
    // already present are skipped.
    if (startPending && !allEntriesFirstTime) {
        nextRecord = oldest + records;
        startPending = false;
    }
    // Handled before the next test, which would otherwise trace the records below the oldest as
    // overwritten although none was awaited.
    if (nextRecord == 0) nextRecord = oldest;
    // With nextRecord 151 and oldest 200, records 151 to 199 are lost and reading goes on at 200.
    if (nextRecord < oldest) {
        TLG1_TRACE(TLG1_ERROR, "The %s event log overwrote records %u to %u before they were read.", logName.c_str(),
                   nextRecord, oldest - 1);
        nextRecord = oldest;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Reading records from %u\n", nextRecord);
    readRecords(log);
    access->close(log);
    buffer.clear();
    buffer.shrink_to_fit();
}

// One read can return several records. handleRecord moves nextRecord past each, and the next read
// starts from there.
void WinLogQueryClass::readRecords(void* log) {
    TLG1_ENTER("WinLogQueryClass::readRecords");
    EventLogAccess* access = eventLogAccess();
    for (;;) {
        uint32_t got = 0, needed = 0;
        uint32_t error = access->read(log, nextRecord, buffer.data(), (uint32_t)buffer.size(), got, needed);
        if (error == EVENT_LOG_BUFFER_TOO_SMALL && needed > buffer.size() && needed <= LARGEST_RECORD) {
            TLG1_TRACE(TLG1_DETAIL1, "Record %u needs %u bytes: read again with a buffer of that size\n", nextRecord,
                       needed);
            buffer.resize(needed);
            continue;
        }
        if (error != 0) {
            TLG1_TRACE(TLG1_DETAIL1, "Terminating read loop with %u. 87 indicates no more records to read.\n", error);
            return;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Read %u\n", got);
        const uint32_t before = nextRecord;
        size_t offset = 0;
        // Records lie one after another, each Length bytes long. A count beyond the buffer is not
        // walked at all; nextRecord then stays put and the loop ends below.
        while (offset < got && got <= buffer.size()) {
            EventRecord record;
            // Without a valid header the start of the following record is unknown, so reading
            // stops for this collection.
            if (!parseEventRecord(buffer.data() + offset, got - offset, record)) {
                TLG1_TRACE(TLG1_ERROR, "The %s event log gave a malformed record after record %u.", logName.c_str(),
                           nextRecord - 1);
                return;
            }
            handleRecord(record);
            offset += record.header.Length;
        }
        // A read that yielded no record would be repeated unchanged forever.
        if (nextRecord == before) return;
    }
}

void WinLogQueryClass::handleRecord(const EventRecord& record) {
    TLG1_ENTER("WinLogQueryClass::handleRecord");
    const EventRecordHeader& h = record.header;
    TLG1_TRACE(TLG1_DETAIL, "%03x  Event ID:%08d Time:%08d RecordNumber: 0x%08X Event type: %d", nextRecord,
               (int)h.EventID, (int)h.TimeGenerated, h.RecordNumber, h.EventType);
    // Done before filtering and text making, so a rejected or failing record is not read again.
    // The position moves on even if the log gives a lower number: at 151, record 160 leads to 161
    // and record 12 to 152.
    nextRecord = h.RecordNumber >= nextRecord ? h.RecordNumber + 1 : nextRecord + 1;
    lastRead.set = true;
    lastRead.number = h.RecordNumber;
    lastRead.timeGenerated = h.TimeGenerated;
    lastRead.length = h.Length;

    const int typeCode = eventTypeCode(h.EventType);
    // Filters and entries use the low 16 bits: 0x40001B7C becomes 7036.
    const int eventId = (int)(h.EventID & 0xFFFF);
    const bool matched = match(typeCode, eventId, record.sourceName);
    if (!matched && recordFormatted) return;
    try {
        const std::string stamp = timeGeneratedText(h.TimeGenerated);
        EventMessageFiles* files = eventMessageFiles();
        // Handled like a missing log key: the catch below passes the record over.
        if (files == nullptr) throw std::runtime_error("RegOpenKeyEx");
        WideText message, category;
        {
            // The inner scope unloads the category and parameter files before the entry is made.
            KEventRecord texts(wideLogName, record, *files);
            texts.DisplayRecord(message, category);
        }
        // DisplayRecord has already blanked line breaks; semicolons are replaced here as well.
        for (char16_t& c : message) {
            if (c == u'\n' || c == u';') c = u' ';
        }
        std::unique_ptr<WinLogQueryInstance> entry;
        if (matched) {
            entry.reset(new WinLogQueryInstance(typeCode, eventId, stamp.c_str(), h.RecordNumber, record.sourceName,
                                                category, logName.c_str(), message));
        }
        if (!formattingWorks) {
            TLG1_TRACE(TLG1_ERROR,
                       "Found event Message and Category, begin reading log. This indicates that the %s log has just "
                       "been created.",
                       logName.c_str());
            formattingWorks = true;
        }
        // release hands ownership to the list. Without a list, the unique_ptr deletes the entry.
        if (entry && list != nullptr) list->addWinLogResultInstance(entry.release());
    } catch (const std::exception& e) {
        if (formattingWorks) {
            TLG1_TRACE(TLG1_ERROR,
                       "Caught Exception getting Event Message and Category.  This indicates that the %s log does not "
                       "exist.",
                       logName.c_str());
            formattingWorks = false;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Record %u of the %s event log passed over: %s", h.RecordNumber, logName.c_str(),
                   e.what());
    }
    // Set after a failure too, so only the first record is put through text making regardless of
    // the filters.
    recordFormatted = true;
}
