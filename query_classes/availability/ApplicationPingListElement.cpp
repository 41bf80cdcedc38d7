// ApplicationPingListElement: see ApplicationPingListElement.h.
#include "query_classes/availability/ApplicationPingListElement.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "foundation/ElementChain.h"

namespace {

const int kDefaultTimeLimitSeconds = 30;

}  // namespace

// Static text, so lastMessage_ can point to it with nothing to free.
const char ApplicationPingListElement::kUnexpectedReturnCode[] =
    "There was an unexpected return code received from the functionality test.";

// Null arguments become empty strings, so both members are the object's own copies for the
// destructor to free. lastMessage_ stays null until a run that is not refused.
ApplicationPingListElement::ApplicationPingListElement(const char* name, const char* script)
    : name_(strdup(name != nullptr ? name : "")),
      script_(strdup(script != nullptr ? script : "")),
      firstCode_(nullptr),
      lastCode_(nullptr),
      lastReturnCode_(OK),
      lastMessage_(nullptr),
      timeoutSeconds_(readCommandTimeLimit("UMX_DP_PING_TIMEOUT", kDefaultTimeLimitSeconds, "Application Ping")) {}

ApplicationPingListElement::~ApplicationPingListElement() {
    free(name_);
    free(script_);
    deleteChain(firstCode_, lastCode_);
}

// Takes ownership: the destructor deletes the chain. Entries keep the order they were added in,
// which decides between duplicates.
void ApplicationPingListElement::addReturnCode(ReturnCodeListElement* entry) {
    if (entry != nullptr) appendToChain(firstCode_, lastCode_, entry);
}

// Runs the script under the time limit and looks its exit code up in the chain. The result is
// undetermined when the run is refused, does not finish or returns an unlisted code.
APP_PING_RESULT ApplicationPingListElement::isApplicationAvailable() {
    TLG1_ENTER("ApplicationPingListElement::isApplicationAvailable");
    TLG1_TRACE(TLG1_DETAIL, "Running Application Ping Command %s", script_);
    std::unique_ptr<CommandWithTimeout> finished;
    OutstandingCommands::Result run = outstanding_.run(script_, timeoutSeconds_, &finished);
    // A refused run keeps the previous run's code and message.
    if (run == OutstandingCommands::RUN_REFUSED) return APP_PING_UNDETERMINED;
    // Set before the lookup, so a finished run whose code no entry lists keeps this message and
    // GENERAL_ERROR.
    lastMessage_ = kUnexpectedReturnCode;
    lastReturnCode_ = run == OutstandingCommands::RUN_TIMED_OUT ? TIMED_OUT : GENERAL_ERROR;
    if (run != OutstandingCommands::RUN_FINISHED) return APP_PING_UNDETERMINED;

    int exitCode = finished->getRC();
    // The command object is released as soon as its exit code has been copied.
    finished.reset();
    TLG1_TRACE(TLG1_DETAIL, "Application Ping Command %s returned %d", script_, exitCode);
    APP_PING_RESULT result = APP_PING_UNDETERMINED;
    // The loop does not stop at a match, so the last entry for a code wins: with 3 mapped to OK
    // and later to another code, exit code 3 gives APP_PING_NOT_AVAILABLE.
    for (ReturnCodeListElement* entry = firstCode_; entry != nullptr;
         entry = static_cast<ReturnCodeListElement*>(entry->getNextElement())) {
        if (entry->getApplicationReturnCode() != exitCode) continue;
        lastMessage_ = entry->getMessage();
        lastReturnCode_ = entry->getMappedReturnCode();
        result = lastReturnCode_ == OK ? APP_PING_AVAILABLE : APP_PING_NOT_AVAILABLE;
    }
    // Still undetermined only if no entry matched, since each match sets one of the other two
    // results.
    if (result == APP_PING_UNDETERMINED)
        TLG1_TRACE(TLG1_ERROR, "Application Ping Command \"%s\" returned undefined return code %d", script_, exitCode);
    return result;
}
