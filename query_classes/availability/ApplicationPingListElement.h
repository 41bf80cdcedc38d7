// ApplicationPingListElement: one functionality test of the Availability
// table (app_ping element): a script whose exit code says whether an
// application component works. Each run maps the exit code through the
// test's own return-code map (rc elements, in configuration order, the last
// matching entry deciding) to a framework return code and message.
//
// The script runs through OutstandingCommands with the time limit of
// UMX_DP_PING_TIMEOUT (default 30 s, at least 10 s), as a shell command line
// taken as written; it ends with its limit, and while 10 runs are still
// outstanding the test runs nothing.
#pragma once

#include "agent/OutstandingCommands.h"
#include "agent/ReturnCodeListElement.h"
#include "foundation/ListElement.h"

// The outcome of a test.
enum APP_PING_RESULT {
    APP_PING_NOT_AVAILABLE = 0,  // the exit code maps to a code other than OK
    APP_PING_AVAILABLE = 1,      // the exit code maps to OK
    APP_PING_UNDETERMINED = 2,   // not run, out of time, failed, or an exit code without a mapping
};

class ApplicationPingListElement : public ListElement {
public:
    // Copies both texts (null counts as empty); reads the time limit.
    ApplicationPingListElement(const char* name, const char* script);
    // Frees the texts and the map; outstanding runs are waited for (they end
    // with their limit).
    ~ApplicationPingListElement() override;
    ApplicationPingListElement(const ApplicationPingListElement&) = delete;
    ApplicationPingListElement& operator=(const ApplicationPingListElement&) = delete;

    // Appends an entry to the map (ownership passes).
    void addReturnCode(ReturnCodeListElement* entry);
    // Runs the test once and sets the last return code and message.
    APP_PING_RESULT isApplicationAvailable();

    const char* getApplicationComponent() const { return name_; }
    const char* getScriptName() const { return script_; }
    RETURN_CODE getLastReturnCode() const { return lastReturnCode_; }
    // The fixed message or a map entry's; null before the first run.
    const char* getLastMessage() const { return lastMessage_; }
    ListCursor getReturnCodeListCursor() const { return ListCursor(firstCode_); }
    int getTimeLimit() const { return timeoutSeconds_; }

    // Every run starts with this message and keeps it unless an entry matches.
    static const char kUnexpectedReturnCode[];

private:
    char* name_;
    char* script_;
    ReturnCodeListElement* firstCode_;
    ReturnCodeListElement* lastCode_;
    RETURN_CODE lastReturnCode_;
    const char* lastMessage_;  // not owned
    int timeoutSeconds_;
    OutstandingCommands outstanding_;
};
