// KEventRecord: the message and category texts of one event record, from
// the message files the registry names for the record's source under
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\EventLog\<log>\<source>
// (value by value the source's key, then the key of the log's
// "PrimaryModule"): "EventMessageFile" (a ';'-separated list, tried in
// order), "CategoryMessageFile" and "ParameterMessageFile".
//
// The message is the event's template with its parameter references ("%%"
// and a number, from the parameter file) and insertion strings put in by
// EventText's bounded code; without a template, a default text that lists
// the insertion strings. Tabs and line breaks become blanks.
//
// Failures are raised, not returned: std::runtime_error("RegOpenKeyEx") when
// the log has no key. The reader catches them per record.
//
// Made, used once and destroyed on the collecting thread; the category and
// parameter files stay loaded for its life.
//
// Tests: tests/windows/event_log/KEventRecordTest.cpp (a double of the
// registry and message files) and MessageFilesTest.cpp (the real ones under
// wine).
#pragma once

#include "windows/event_log/EventLogPlatform.h"
#include "windows/event_log/EventRecord.h"

class KEventRecord {
public:
    // Finds the record's message files; raises when the log has no key.
    // record and files must outlive the object.
    KEventRecord(const WideText& logName, const EventRecord& record, EventMessageFiles& files);
    virtual ~KEventRecord();

    KEventRecord(const KEventRecord&) = delete;
    KEventRecord& operator=(const KEventRecord&) = delete;

    // Sets the message (unless it comes out empty) and the category.
    void DisplayRecord(WideText& message, WideText& category);

    // The registry values as read; empty when not found.
    const WideText& getEventMessageFile() const { return eventMessageFile.text; }
    const WideText& getCategoryMessageFile() const { return categoryMessageFile.text; }
    const WideText& getParameterMessageFile() const { return parameterMessageFile.text; }

private:
    struct Slot {
        WideText text;
        bool found = false;
        EventMessageFiles::Module module = nullptr;
    };

    void FindResourceFiles(const WideText& logName);
    // The text of messageId from the first file of the list that has it.
    bool FormatMessageFromDLL(const WideText& fileList, uint32_t messageId, WideText& text);
    // Parameter references replaced from the parameter file; false when
    // there is no such file or nothing was replaced.
    bool ModifyParameter(const WideText& text, WideText& result);
    // Appends the default text: who the event is, and its insertion strings.
    void DefaultText(WideText& message);

    const EventRecord& record;
    EventMessageFiles& files;
    Slot eventMessageFile;
    Slot categoryMessageFile;
    Slot parameterMessageFile;
};
