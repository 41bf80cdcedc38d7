// ShellQueryClass: the query class of a script element, an attribute group
// whose rows come from the standard output of a shell command. Each
// collection runs the command once (OutstandingCommands: the time limit of
// UMX_DP_SCRIPT_TIMEOUT, default 30 s and at least 10 s; the command ends
// with its limit; nothing runs while 10 are outstanding); every output line
// becomes one row, cut into fields at the separator characters
// (ScriptOutput), the fields filling the raw metrics in configuration order.
//
// Status and error code, shown in the performance-object-status table:
//   ran past its limit                  1 / 13 NO_RESPONSE_RECEIVED, no rows
//   could not be started or read       1 / 2 OBJECT_NOT_FOUND, no rows
//   ended with a non-zero exit code     0 / 1 GENERIC_ERROR, rows from its output
//     (an end by a signal is exit code 128 + the signal)
//   exit code 0 without a complete row  0 / 10 NO_INSTANCES_RETURNED
//   exit code 0 with rows               0 / 0 OBJECT_ACTIVE
//   10 runs outstanding                 unchanged, no rows
// A line with fewer fields than raw metrics is skipped with an error in the
// trace; surplus fields are ignored. At most UMX_DP_SCRIPT_MAX_ROWS rows
// (default 100,000, at least 1) are kept of one run: the 1 MB bound of the
// output alone lets a command of short lines make hundreds of thousands; the
// lines beyond it are counted in the trace.
#pragma once

#include "agent/OutstandingCommands.h"
#include "results/ResultsManager.h"

class ShellQueryClass : public ResultsManager {
public:
    // The command after ${NAME} substitution, copies of the texts (null
    // counts as empty), the time limit from the environment.
    ShellQueryClass(const char* application, const char* attributeGroup, const char* command,
                    const char* separators, const char* perfObjectName, bool utf8Input);
    // Frees the texts and the rows; outstanding commands are waited for
    // (they end with their limit).
    ~ShellQueryClass() override;

    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    void printResults() override REQUIRES(sampleLock());
    char* getPerfObjectName() override { return perfObjectName_; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return status_; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return errorCode_; }

    // Adds one row per complete line of output (length bytes; cut: the
    // runner cut it at its bound) to the result set, up to the row bound;
    // the number of rows added.
    int addRows(const char* output, size_t length, bool cut = false) REQUIRES(sampleLock());

    const char* getCommand() const { return command_; }
    const char* getSeparators() const { return separators_; }
    bool isUTF8Input() const { return utf8Input_; }
    int getTimeLimit() const { return timeoutSeconds_; }
    int getMaxRows() const { return maxRows_; }

private:
    char* command_;
    bool utf8Input_;
    char* perfObjectName_;
    char* separators_;
    PERF_OBJECT_STATUS status_;
    PERF_OBJECT_ERROR_CODE errorCode_;
    int timeoutSeconds_;
    int maxRows_;
    OutstandingCommands outstanding_;
};
