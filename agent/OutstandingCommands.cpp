// OutstandingCommands and readCommandTimeLimit: see OutstandingCommands.h.
#include "agent/OutstandingCommands.h"

#include "agent/AgentSecrets.h"

#include <stdlib.h>

#include "platform/baseservices/zvw.h"

// Runs commands under a time limit and keeps hold of those that outlive it. Each run first reaps
// parked commands that have ended, refuses if too many remain, and otherwise starts a new one,
// which goes either to the caller or onto the parked list. That list is created at the first
// time-out and has no lock, so calls must not overlap. The time limit itself is read from the
// environment by a separate function, whose result the caller passes in.
OutstandingCommands::OutstandingCommands(int maxOutstanding, bool sampleCommands)
    : parked_(nullptr), maxOutstanding_(maxOutstanding), sampleCommands_(sampleCommands) {}

OutstandingCommands::~OutstandingCommands() {
    if (parked_ == nullptr) return;
    parked_->cleanupFinishedCommands();
    // Returns without freeing the list or its commands, since deleting a running command would
    // wait for it. Finished ones were already reaped above.
    if (!sampleCommands_ && parked_->getCount() > 0) return;
    for (int i = 0; i < parked_->getCount(); i++)
        delete static_cast<CommandWithTimeout*>(const_cast<void*>(parked_->get(i)));
    delete parked_;
}

int OutstandingCommands::count() const { return parked_ == nullptr ? 0 : parked_->getCount(); }

OutstandingCommands::Result OutstandingCommands::run(const char* command, int timeoutSeconds,
                                                     std::unique_ptr<CommandWithTimeout>* finished) {
    TLG1_ENTER("OutstandingCommands::run");
    // Drops the result of an earlier call, so after a time-out or a refusal the caller holds null.
    finished->reset();
    if (parked_ != nullptr) {
        parked_->cleanupFinishedCommands();
        // Reaping comes before this test so that ended commands free their places. With a limit of
        // 10, nine still parked allow another run and ten refuse it.
        if (parked_->getCount() >= maxOutstanding_) {
            TLG1_TRACE(TLG1_ERROR,
                       "There are %d outstanding invocations of command \"%s\" which have not returned.  Disabling "
                       "data collection for this instance.  Collection will resume if these commands eventually "
                       "complete.",
                       parked_->getCount(), traceableText(command).c_str());
            return RUN_REFUSED;
        }
    }
    auto run = std::make_unique<CommandWithTimeout>(command, timeoutSeconds);
    // Both settings have to be made before the command starts. They follow the same flag: sample
    // commands are ended at their limit, others run on.
    run->setEndOnTimeout(sampleCommands_);
    run->setEndGroupAtEnd(sampleCommands_);
    int rc = run->runCommand();
    if (rc == 1) {
        if (parked_ == nullptr) parked_ = new CommandWithTimeoutList();
        // Ownership passes to the list, because the command is still running and its object must
        // outlive this call.
        parked_->add(run.release());
        return RUN_TIMED_OUT;
    }
    *finished = std::move(run);
    return rc == 0 ? RUN_FINISHED : RUN_FAILED;
}

// Works out a limit that is never below the minimum for a variable that is set; the default is
// returned as given, without that check.
int readCommandTimeLimit(const char* variable, int defaultSeconds, const char* label, const char* unsetLabel) {
    TLG1_BLOCK("readCommandTimeLimit");
    const char* text = UTL1_GetEnv(variable, nullptr);
    if (text == nullptr) {
        if (unsetLabel != nullptr)
            TLG1_TRACE(TLG1_DETAIL, "%s not set, setting to default %d\n", unsetLabel, defaultSeconds);
        else
            TLG1_TRACE(TLG1_DETAIL, "%s timeout not set, setting to default %d\n", label, defaultSeconds);
        return defaultSeconds;
    }
    int seconds = atoi(text);
    char* end = nullptr;
    // atoi supplies the value and strtol only shows whether the whole text was a number. "30s" is
    // reported but gives 30, while "abc" reads as 0 and ends up as 10.
    strtol(text, &end, 10);
    bool number = end != text && *end == '\0';
    if (!number || seconds < kLeastCommandTimeLimit)
        TLG1_TRACE(TLG1_ERROR, "%s value <%s> is not valid, must be a number of seconds of at least %d, using %d\n",
                   variable, traceableText(text, 64).c_str(), kLeastCommandTimeLimit,
                   seconds < kLeastCommandTimeLimit ? kLeastCommandTimeLimit : seconds);
    // Exactly 10 also comes this way, without an error trace; "5" gives the error and then 10.
    if (seconds <= kLeastCommandTimeLimit) {
        TLG1_TRACE(TLG1_DETAIL, "%s timeout set to minimum %d\n", label, kLeastCommandTimeLimit);
        return kLeastCommandTimeLimit;
    }
    TLG1_TRACE(TLG1_DETAIL, "%s timeout for actions set to %d\n", label, seconds);
    return seconds;
}
