// EventLogPlatform: what the event-log table needs of the operating system,
// as two small interfaces: the event log itself (EventLogAccess) and the
// registry with the message files it names (EventMessageFiles). The Windows
// bodies (win/EventLogPlatform.cpp) call the platform; elsewhere there are
// none, and a test sets doubles of its own for the process.
//
// Tests: tests/windows/event_log/ (the Windows bodies under wine).
#pragma once

#include <stdint.h>

#include "windows/event_log/EventText.h"

// Errors of EventLogAccess::read, as the platform numbers them.
enum {
    EVENT_LOG_READ_PAST_END = 87,      // no record at that number (past the newest, or gone)
    EVENT_LOG_BUFFER_TOO_SMALL = 122,  // the next record does not fit: needed says how much does
    EVENT_LOG_FILE_CHANGED = 1503,     // the log was cleared under an open handle
};

class EventLogAccess {
public:
    typedef void* Handle;
    virtual ~EventLogAccess() = default;
    // A read handle to the named log of this computer, or null.
    virtual Handle open(const WideText& log) = 0;
    // The number of the oldest record and the number of records; false when
    // the platform cannot say.
    virtual bool oldest(Handle log, uint32_t& number) = 0;
    virtual bool count(Handle log, uint32_t& records) = 0;
    // Whole records from number on, forwards, as many as fit in size bytes:
    // 0 with bytesRead set, or the platform's error (needed is set with
    // EVENT_LOG_BUFFER_TOO_SMALL).
    virtual uint32_t read(Handle log, uint32_t number, uint8_t* buffer, uint32_t size, uint32_t& bytesRead,
                          uint32_t& needed) = 0;
    virtual void close(Handle log) = 0;
};

class EventMessageFiles {
public:
    typedef void* Module;
    virtual ~EventMessageFiles() = default;
    // Whether the key of a path below HKEY_LOCAL_MACHINE opens.
    virtual bool keyExists(const WideText& path) = 0;
    // A text value of that key (environment references expanded), at most
    // 4095 UTF-16 units; false when the key or the value is missing, too
    // long or not text.
    virtual bool readValue(const WideText& path, const WideText& name, WideText& value) = 0;
    // A message file loaded as data, or null.
    virtual Module load(const WideText& file) = 0;
    virtual void unload(Module module) = 0;
    // The text of a message of a loaded file as its definition stands
    // (insert sequences untouched, the definition's own line breaks dropped);
    // false when the file lacks it.
    virtual bool message(Module module, uint32_t id, WideText& text) = 0;
    // This computer's name.
    virtual WideText computerName() = 0;
};

// The process's current bodies: the platform's unless a test set others
// (null restores them). Null where the platform has none.
EventLogAccess* eventLogAccess();
void setEventLogAccess(EventLogAccess* access);
EventMessageFiles* eventMessageFiles();
void setEventMessageFiles(EventMessageFiles* files);

// The platform's bodies (win/EventLogPlatform.cpp); null elsewhere.
EventLogAccess* platformEventLogAccess();
EventMessageFiles* platformEventMessageFiles();
