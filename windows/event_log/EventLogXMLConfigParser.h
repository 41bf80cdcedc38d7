// EventLogXMLConfigParser: the parser of the "event_log_list" element of the
// agent configuration, which names the NT event logs the Event_Log table
// watches and, per log, filters on the events it keeps:
//   <event_log_list>
//     <event_log name="System">
//       <source name="Service Control Manager"/>   (any number)
//       <event_type type="Error"/>                  (any number)
//       <event_id id="7036"/>                       (any number)
//     </event_log>
//   </event_log_list>
// The first event_log element of the process makes the table's query class
// (WinLogQueryList) and adds it to the query-class list; every log is read
// from its oldest record at the first collection unless
// UMX_NT_EVENT_LOG_GET_ALL_ENTRIES_FIRST_TIME is exactly "NO" (then only
// events written after the start are read). A filter element belongs to the
// log read last in its list; one before any log, and an event_log without a
// name, are refused with an error trace.
//
// Tests: tests/windows/event_log/EventLogListTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class WinLogQueryClass;

class EventLogXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "event_log_list".
    EventLogXMLConfigParser();

    void startElement(const char* name, HashMap* attributes) override;
    // "event_log_list": no log is current any more.
    void endElement(const char* name) override;

private:
    WinLogQueryClass* current;  // owned by the list
};
