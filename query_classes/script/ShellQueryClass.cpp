// ShellQueryClass: see ShellQueryClass.h.
#include "query_classes/script/ShellQueryClass.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent/AgentSecrets.h"
#include "process/ShellText.h"
#include "foundation/UTF8String.h"
#include "foundation/Utilities.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/script/ScriptOutput.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// Runs a shell command once per collection and turns its output into rows. internalCollectData
// runs the command through outstanding_, maps the way the run ended to status_ and errorCode_, and
// passes the output of a finished run to addRows, which reads it through ScriptOutput and fills
// one ResultInstance per line. The two status fields keep their values between collections, so a
// path that ends a collection either sets both or leaves both as they were.
const int kDefaultTimeLimitSeconds = 30;
const int kDefaultMaxRows = 100000;

// Null becomes an empty heap text, so the destructor can free the result and addRows can append
// separators_ to a string without a null check.
char* copied(const char* text) { return strdup(text != nullptr ? text : ""); }

}  // namespace

ShellQueryClass::ShellQueryClass(const char* application, const char* attributeGroup, const char* command,
                                 const char* separators, const char* perfObjectName, bool utf8Input)
    : ResultsManager(application, attributeGroup, DV_SCRIPT),
      command_(Utilities::substituteEnvVars(command != nullptr ? command : "")),
      utf8Input_(utf8Input),
      perfObjectName_(copied(perfObjectName)),
      separators_(copied(separators)),
      status_(PERF_OBJECT_ACTIVE),
      errorCode_(OBJECT_ACTIVE),
      timeoutSeconds_(readCommandTimeLimit("UMX_DP_SCRIPT_TIMEOUT", kDefaultTimeLimitSeconds, "script")),
      maxRows_(Utilities::readCountSetting("UMX_DP_SCRIPT_MAX_ROWS", kDefaultMaxRows, 1)) {
    TLG1_BLOCK("ShellQueryClass::ShellQueryClass");
    // command_ is traced after its ${NAME} parts were filled in, so it goes through
    // maskAgentSecrets first.
    TLG1_TRACE(TLG1_DETAIL1, "Command %s Separator %s UTF8 %d\n", maskAgentSecrets(command_).c_str(), separators_,
               (int)utf8Input_);
}

ShellQueryClass::~ShellQueryClass() {
    clearResultSet();
    free(command_);
    free(perfObjectName_);
    free(separators_);
}

void ShellQueryClass::internalCollectData(char* /*requestId*/) {
    TLG1_ENTER("ShellQueryClass::internalCollectData");
    TLG1_TRACE(TLG1_DETAIL1, "About to call popen");
    // Owns the finished run. addRows reads the run's output in place, so this has to stay alive
    // until that call returns.
    std::unique_ptr<CommandWithTimeout> finished;
    switch (outstanding_.run(command_, timeoutSeconds_, &finished)) {
    // The command did not run, so both fields go on showing the result of the run before.
    case OutstandingCommands::RUN_REFUSED:
        return;
    case OutstandingCommands::RUN_TIMED_OUT:
        status_ = PERF_OBJECT_INACTIVE;
        errorCode_ = NO_RESPONSE_RECEIVED;
        return;
    case OutstandingCommands::RUN_FAILED:
        TLG1_TRACE(TLG1_ERROR, "popen FAILED!!!!!");
        status_ = PERF_OBJECT_INACTIVE;
        errorCode_ = OBJECT_NOT_FOUND;
        return;
    case OutstandingCommands::RUN_FINISHED:
        break;
    }
    // The command ran to its end, so the object counts as active whatever its exit code; a failure
    // shows in errorCode_ alone.
    status_ = PERF_OBJECT_ACTIVE;
    int rows = addRows(finished->getStdout(), finished->getStdoutLength(), finished->getDroppedBytes() > 0);
    int exitCode = finished->getRC();
    TLG1_TRACE(TLG1_DETAIL1, "pclose returned %d", exitCode);
    // The exit code is looked at first: code 3 gives GENERIC_ERROR with 5 rows as well as with
    // none, and the row count decides only when the code is 0.
    errorCode_ = exitCode != 0 ? GENERIC_ERROR : rows > 0 ? OBJECT_ACTIVE : NO_INSTANCES_RETURNED;
}

// Builds each line into a fresh ResultInstance and judges it afterwards by its metric count: a
// full row is handed to addResultInstance, a short one is deleted here. Nothing is cleared first,
// so the rows join those the result set already holds.
int ShellQueryClass::addRows(const char* output, size_t length, bool cut) {
    TLG1_BLOCK("ShellQueryClass::internalCollectData");
    const int expected = getMetricCount();
    int kept = 0;
    ScriptOutput::LineReader lines(output, length, cut);
    std::string line;
    while (lines.next(&line)) {
        // Tested only once another line has been read, so output that fits the bound exactly is
        // not reported as cut. That line is the 1 in the sum: with a bound of 3 and 5 full lines,
        // the fourth is in hand, skipRest counts the fifth, and 2 are reported. Lines skipped for
        // missing fields do not use up the bound.
        if (kept == maxRows_) {
            size_t dropped = 1 + lines.skipRest();
            TLG1_TRACE(TLG1_ERROR,
                       "Script table %s keeps at most %d rows of a run (UMX_DP_SCRIPT_MAX_ROWS): %zu more lines of "
                       "output dropped",
                       getAttributeGroup(), maxRows_, dropped);
            break;
        }
        std::vector<std::string> fields = ScriptOutput::splitLine(line, separators_, (size_t)expected);
        ResultInstance* row = new ResultInstance("", expected);
        size_t next = 0;
        ListCursor metrics = getMetricCursor();
        // Pairs the first metric with the first field and so on, and stops when either runs out;
        // too few fields leave the row short, which the count check after the loop finds.
        for (metrics.setToFirst(); metrics.hasMoreElements() && next < fields.size(); metrics.setToNext()) {
            Metric* m = static_cast<Metric*>(metrics.getCurrentElement());
            // Points into fields and is valid for this line only. next has moved on already, which
            // is why the trace below uses next - 1.
            const char* token = fields[next++].c_str();
            TLG1_TRACE(TLG1_DETAIL1, "Dealing with metric %s", m->getVWRKMetricName());
            if (tlg1Bits_ & TLG1_DETAIL1)
                TLG1_ALWAYS("Token is: %s",
                            ShellText::printable(fields[next - 1], ScriptOutput::kTraceExcerpt).c_str());
            switch (m->getRawMetricType()) {
            case STRING_DATA:
            case VALUE_CHANGED:
            case PREVIOUS_STRING_DATA: {
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is STRING_DATA/PREVIOUS_STRING_DATA/VALUE_CHANGED",
                           m->getVWRKMetricName());
                UTF8String* text = new UTF8String();
                if (utf8Input_)
                    text->initFromUTF8String(token);
                else
                    text->initFromASCIIString(token);
                row->addMetric(new ResultMetric(m, text));
                break;
            }
            case DELTA_DATA:
            case RATE_DATA:
            case PERCENT_DELTA_DATA:
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is RATE_DATA", m->getVWRKMetricName());
                // Kept in 64 bits, so a counter such as 5000000000 is not cut to the 32-bit range.
                // Text that does not start with a number gives 0.
                row->addMetric(new ResultMetric(m, (long long)atoll(token)));
                break;
            default:
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is NUMERIC_DATA or PREVIOUS_NUMERIC_DATA", m->getVWRKMetricName());
                // Reads the leading whole number only: "42.9" gives 42, and "n/a" gives 0.
                row->addMetric(new ResultMetric(m, atoi(token)));
                break;
            }
        }
        if (row->getActualMetricCount() == expected) {
            addResultInstance(row);
            kept++;
            continue;
        }
        // The excerpt shows the line with the separators appended, which is the text that
        // splitLine cut.
        TLG1_TRACE(TLG1_ERROR,
                   "Missing metrics. Skipping row. expected %d tokens, parsed %d. Input:<%s>, separator:<%s>",
                   expected, row->getActualMetricCount(),
                   ShellText::printable(line + separators_, ScriptOutput::kTraceExcerpt).c_str(), separators_);
        delete row;
    }
    return kept;
}

void ShellQueryClass::printResults() {
    TLG1_BLOCK("ShellQueryClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for Shell class");
    printResultInstances();
}
