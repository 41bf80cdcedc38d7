// OutstandingCommands: how the agent runs a command that it may run again
// before an earlier run has ended (a script table or a functionality test at
// every sample, a take-action command at every request), under its two rules
// for such commands:
//   - the time limit comes from an environment variable: unset gives a
//     default, a value below 11 (or no number) gives 10 (readCommandTimeLimit,
//     also for take-action commands);
//   - a command that runs past its limit is parked until it has ended, and
//     while 10 are parked the owner runs nothing and says so in the trace.
// A command run at every sample runs through CommandWithTimeout and ends with
// its limit (setEndOnTimeout), so a parked command normally goes within a few
// seconds; the limit of 10 holds for one whose end cannot be waited for.
// What such a command leaves running ends with it (setEndGroupAtEnd). A
// take-action command is left to run its course, and what it starts to run
// on (sampleCommands false).
//
// One owner, used from one thread at a time.
#pragma once

#include <memory>

#include "agent/CommandWithTimeout.h"
#include "agent/CommandWithTimeoutList.h"

class OutstandingCommands {
public:
    enum Result {
        RUN_FINISHED = 0,    // ended within its limit: exit code and output in *finished
        RUN_TIMED_OUT = 1,   // ran past its limit: parked
        RUN_FAILED = -1,     // could not be started, or its output not read: the command in *finished
        RUN_REFUSED = 2,     // too many parked: not run
    };
    static const int kMaxOutstanding = 10;

    explicit OutstandingCommands(int maxOutstanding = kMaxOutstanding, bool sampleCommands = true);
    // Deletes the parked commands, each waited for (they end with their
    // limit); without sampleCommands, those still running keep their objects
    // for good rather than hold the caller.
    ~OutstandingCommands();
    OutstandingCommands(const OutstandingCommands&) = delete;
    OutstandingCommands& operator=(const OutstandingCommands&) = delete;

    // Reaps the parked commands that have ended; when maxOutstanding are still
    // parked, writes the outstanding-invocations message (error class) and
    // refuses. Otherwise runs command with the limit; on RUN_FINISHED (exit
    // code and output) and RUN_FAILED (getStartError) the command is handed
    // to the caller.
    Result run(const char* command, int timeoutSeconds, std::unique_ptr<CommandWithTimeout>* finished);
    // Commands parked now.
    int count() const;

private:
    CommandWithTimeoutList* parked_;  // none until the first time-out
    int maxOutstanding_;
    bool sampleCommands_;
};

// A command time limit from an environment variable, by the agent's one rule
// for them: unset gives defaultSeconds, a value below 11 (or no number) gives
// 10. label names the commands in the detail trace lines ("<label> timeout
// not set, setting to default %d", "<label> timeout set to minimum %d",
// "<label> timeout for actions set to %d"); unsetLabel, when given, stands
// for "<label> timeout" in the first.
int readCommandTimeLimit(const char* variable, int defaultSeconds, const char* label,
                         const char* unsetLabel = nullptr);
// The least time limit readCommandTimeLimit gives, and what it gives for a
// value that is no number.
const int kLeastCommandTimeLimit = 10;
