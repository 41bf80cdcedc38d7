// The agent's start-up and shutdown entry points and process utilities.
//
// Start-up (UNIX): main calls QwPreInit (identity, configuration), starts the
// signal thread, calls QwInit (framework values and callbacks) and runs
// ymfmain; the framework calls load_agents once it is up. The Windows service
// shell calls QwPreInit, QwInit and QwTerminate itself.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <string>

#include "agent/AgentInfo.h"
#include "foundation/XDPString.h"

class DVClientClass;
class DVClientClassList;
class IndexDictionary;

// Every query class of the process; created by QwPreInit, deleted only by QwTerminate.
extern DVClientClassList* queryClassList;
// The signal thread, (pthread_t)-1 until setsignalThread stores it.
extern pthread_t signalThread;
// Makes the built-in performance-object-status query class (application,
// the class list it reports on). Set by the result pipeline's library when
// it is linked in, so that the agent core does not depend on it; null
// otherwise, and QwPreInit then makes no status class.
extern DVClientClass* (*newPerfObjectStatus)(const char* application, DVClientClassList* classes);

// The English names of the performance counters with their indexes, for the
// Windows counter classes; null on UNIX. QwPreInit makes it through
// newIndexDictionary before the configuration is read, QwTerminate deletes
// it through deleteIndexDictionary after the query classes. The Windows
// counter library sets both hooks when it is linked in.
extern IndexDictionary* indexDictionary;
extern IndexDictionary* (*newIndexDictionary)();
extern void (*deleteIndexDictionary)(IndexDictionary* dictionary);

void setsignalThread(pthread_t thread);

// Start-up step 1: locale, base services, query-class list, instance name,
// configuration file. Returns &agentInfo, or null when no instance name can
// be derived from the arguments. An unreadable configuration is fatal (-1).
const AgentInfo* QwPreInit(int argc, char** argv);
// Start-up step 2: version, node type, affinities and the two callbacks. An
// unsupported internal agent version for a '%' or '&' affinity is fatal (-99).
void QwInit();
// The framework's agent loader: binds every query class with metadata to a
// table manager and starts it. Returns 0.
unsigned long load_agents();
// Orderly teardown (Windows service shell): framework, query classes, metadata.
void QwTerminate();
// The exit hook: writes the trace entry event and runs the end handlers.
void stop_exit();
// Registers handler to run once when the agent ends (from stop_exit, before
// the process goes), newest first: for what the agent must undo outside
// itself, such as a subscription it made on a server. The UNIX agent ends
// without deleting its query classes.
void atAgentEnd(void (*handler)());

// Fatal exit: writes "Fatal Error (<code>) Detected. Exiting" to standard
// error and ends the process with fatalExitStatus(code); once the signal
// thread exists it does so through that thread, after a framework shutdown.
[[noreturn]] void exit_with_notification(int code);
// Has exit_with_notification call report (once) before the process ends,
// with the fatal code and the reason a configuration reader kept
// (configurationFailure(), empty when none did): how the Windows service,
// which has no terminal for the "Fatal Error" line, leaves a trace, and how
// the UNIX agent, before it holds its instance's lock, decides whether its
// held trace is its own to write. Null: no report.
void setFatalExitReport(void (*report)(int code, const char* reason));
// The exit status of a fatal code: its low byte, or 1 where that is 0.
int fatalExitStatus(int code);
// Ends the process now with status, after the exit hook (when registered)
// and flushing the trace and standard output; static objects are not
// destroyed, so threads still running never see them go.
[[noreturn]] void finishProcess(int status);
// Marks stop_exit as registered with atexit, so finishProcess runs it too.
void setStopExitRegistered();

// Bytes before the first NUL among the first limit bytes of text (limit when
// none); 0 for null.
size_t strnLen(const char* text, size_t limit);

// Instance-name rules of QwPreInit: sets instanceName from the arguments;
// false when a single argument has no '_' (no name can be derived). On
// Windows a single argument is the mode word and leaves the name empty.
bool deriveInstanceName(int argc, char** argv);
// Why deriveInstanceName found no instance name in a command line of two or
// more words (the mode word it found, and the one it takes); empty otherwise.
const std::string& instanceNameAbsence();
// The second affinity QwInit sets: "AFF_V<n>" for a '%' or '&' affinity with
// internal version n in 1..12, the internal version text itself for any other
// affinity. False (result untouched) for an unsupported version.
bool versionAffinity(const char* affinity, const char* internalVersion, XDP::String* result);
