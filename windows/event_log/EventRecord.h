// EventRecord: one event-log record as the platform hands it over (the
// EVENTLOGRECORD layout: a fixed part, then the source and computer names
// and the insertion strings as NUL-terminated UTF-16 texts), read out of a
// buffer with every offset checked against the record's own length.
//
// Tests: tests/windows/event_log/EventLogReaderTest.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "windows/event_log/EventText.h"

// The fixed part, field for field.
struct EventRecordHeader {
    uint32_t Length;
    uint32_t Reserved;
    uint32_t RecordNumber;
    uint32_t TimeGenerated;  // seconds since 1 January 1970 UTC
    uint32_t TimeWritten;
    uint32_t EventID;
    uint16_t EventType;
    uint16_t NumStrings;
    uint16_t EventCategory;
    uint16_t ReservedFlags;
    uint32_t ClosingRecordNumber;
    uint32_t StringOffset;
    uint32_t UserSidLength;
    uint32_t UserSidOffset;
    uint32_t DataLength;
    uint32_t DataOffset;
};
static_assert(sizeof(EventRecordHeader) == 56, "the platform's record layout");

struct EventRecord {
    EventRecordHeader header;
    WideText sourceName;
    WideText computerName;
    // As many as the record holds, at most NumStrings; a string cut by the
    // record's end is taken up to there.
    std::vector<WideText> insertionStrings;
};

// Reads the record at the start of bytes (available bytes from there).
// False when no whole record is there: a length below the fixed part or
// beyond what is available. The names and strings are cut at the record's
// end when their terminator is missing.
bool parseEventRecord(const uint8_t* bytes, size_t available, EventRecord& record);

// Lays a record out as the platform does (tests and the fuzz target).
std::vector<uint8_t> layOutEventRecord(const EventRecordHeader& header, const WideText& source,
                                       const WideText& computer, const std::vector<WideText>& strings);
