// EventLogXMLConfigParser: see EventLogXMLConfigParser.h.
#include "windows/event_log/EventLogXMLConfigParser.h"

#include <string.h>

#include "agent/AgentInfo.h"
#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "windows/event_log/WinLogQueryClass.h"
#include "windows/event_log/WinLogQueryList.h"

namespace {

// Turns the start and end tags of the event-log configuration into query classes and their
// filters. This static instance registers itself during static initialization, before any
// configuration is parsed through it. An event_log tag creates a query class, hands it to the
// process-wide list and leaves it in current, where the filter tags that follow find it.
EventLogXMLConfigParser eventLogXMLConfigParser;

const char* attribute(HashMap* attributes, const char* name) {
    return attributes != nullptr ? static_cast<const char*>(attributes->get(name)) : nullptr;
}

}  // namespace

EventLogXMLConfigParser::EventLogXMLConfigParser() : current(nullptr) {
    registerXMLConfigParser("event_log_list", this);
}

void EventLogXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("EventLogXMLConfigParser::startElement");
    if (strcmp(name, "event_log") == 0) {
        const char* logName = attribute(attributes, "name");
        if (logName == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "event_log element without name: no log is read for it");
            // Without this reset, the filters of the refused element would be added to the log
            // named before it.
            current = nullptr;
            return;
        }
        // Made on demand, so a configuration that names no log adds no class; later event_log
        // elements reuse the same list.
        if (WinLogQueryList::processList == nullptr) {
            WinLogQueryList::processList = new WinLogQueryList(applicationName.getText());
            if (queryClassList != nullptr) queryClassList->addClientClass(WinLogQueryList::processList);
        }
        const char* setting = UTL1_GetEnv("UMX_NT_EVENT_LOG_GET_ALL_ENTRIES_FIRST_TIME", nullptr);
        bool allEntries = true;
        // The comparison is exact: "no" matches neither branch, so all entries are read and
        // nothing is traced.
        if (setting == nullptr || strcmp(setting, "YES") == 0) {
            TLG1_TRACE(TLG1_DETAIL, "NT Event Log %s will get all entries first time through.", logName);
        } else if (strcmp(setting, "NO") == 0) {
            TLG1_TRACE(TLG1_DETAIL, "NT Event Log %s will ONLY get new entries from here forward.", logName);
            allEntries = false;
        }
        current = new WinLogQueryClass(logName, allEntries, WinLogQueryList::processList);
        // The list gets the query class before its filters are known; they reach it afterwards
        // through current.
        WinLogQueryList::processList->addWinLogQuery(current);
        return;
    }
    const bool filter = strcmp(name, "source") == 0 || strcmp(name, "event_type") == 0 || strcmp(name, "event_id") == 0;
    // Other tags, event_log_list itself among them, pass without a trace.
    if (!filter) return;
    if (current == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "%s element outside an event_log element: ignored", name);
        return;
    }
    if (strcmp(name, "source") == 0) {
        current->addEventSource(attribute(attributes, "name"));
    } else if (strcmp(name, "event_type") == 0) {
        current->addEventType(attribute(attributes, "type"));
    } else {
        current->addEventID(attribute(attributes, "id"));
    }
}

void EventLogXMLConfigParser::endElement(const char* name) {
    // The end of event_log leaves current alone; clearing it here keeps a later list's filters off
    // this list's last log.
    if (strcmp(name, "event_log_list") == 0) current = nullptr;
}
