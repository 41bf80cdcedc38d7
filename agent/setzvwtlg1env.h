// The trace-log settings of the programs the agent starts, derived from the
// agent's own (ZVW_TLG1, ZVW_TLG1_LOG, ZVW_VARPREFIX), so that a child logs
// next to the agent under a related name:
//   - a custom-provider client gets the three variables rewritten
//     (setZvwTlg1EnvironmentVariable) to log as <base>$(systask)_$(sysutcstart)
//     with an inventory file and the agent's rotation values;
//   - a take-action command gets TASKLOGNAME (setEnvVarForBat), a plain log
//     file <dir>/<base><task>[_<time>].log.
// The directory and base name come from ZVW_TLG1_LOG ("<dir>/<base>_<x>_<y>-.log
// ..."), else from the file named after '>' in ZVW_TLG1, else QWEGN_LOG_PATH.
//
// The tlg1_ variables below are process-wide and keep their values between
// calls; the entry points take one lock, tlg1SettingsLock(), so client
// starts and take-action commands never interleave on them or on the
// environment they export.
//
// Tests: tests/agent/SetZvwTlg1EnvTest.cpp.
#pragma once

#include <string>

#include "process/Mutex.h"

// The lock of the tlg1_ settings. Recursive, as the entry points call one
// another; made on first use and never destroyed, so it outlives every
// thread.
RecursiveMutex& tlg1SettingsLock();

extern std::string ZVW_VAR_NAME;      // "ZVW_TLG1"
extern std::string ZVW_VAR_LOG_NAME;  // "ZVW_TLG1_LOG"
extern std::string ZVW_PREFIX_NAME;   // "ZVW_VARPREFIX"
extern std::string tlg1_current_value GUARDED_BY(tlg1SettingsLock());         // last ZVW_TLG1 read
extern std::string tlg1_log_current_value GUARDED_BY(tlg1SettingsLock());     // last ZVW_TLG1_LOG read
extern std::string tlg1_current_prefix_value GUARDED_BY(tlg1SettingsLock());  // last ZVW_VARPREFIX read ("$")
extern std::string tlg1_path_name GUARDED_BY(tlg1SettingsLock());             // directory of the agent's log
// base name for child logs, normally ending in "_"
extern std::string tlg1_base_name GUARDED_BY(tlg1SettingsLock());
// "/" or the separator found in the log path
extern std::string tlg1_path_separator GUARDED_BY(tlg1SettingsLock());
extern std::string tlg1_limit GUARDED_BY(tlg1SettingsLock());     // LIMIT for clients ("1")
extern std::string tlg1_count GUARDED_BY(tlg1SettingsLock());     // COUNT for clients ("03")
extern std::string tlg1_maxfiles GUARDED_BY(tlg1SettingsLock());  // MAXFILES for clients ("10")

// Before a custom-provider client starts: reads the agent's three variables
// and exports the client's settings. text is not used.
void setZvwTlg1EnvironmentVariable(const char* text);
// Builds and exports the client settings from the stored values.
void setTaskLogEnvVariables();
// Exports variableName=<task log file> for a take-action command of task
// taskName started at timeText ("%08lX" seconds).
void setEnvVarForBat(const char* variableName, const char* taskName, const char* timeText);
// The task log file name as a new malloc'd text (the caller frees it).
char* setTaskLogEnvVarsForBat(const char* taskName, const char* timeText);
// The directory of the agent's log as a new malloc'd text (the caller frees
// it), updating the stored values.
char* getLogPath();
// Exports name=value through the base-services environment.
void setVar(const char* name, const char* value);

// Text utilities; each returns a new malloc'd text the caller frees.
// The value after key (blanks and '=' skipped) up to the next blank; empty
// when text lacks key.
char* parseValue(const char* text, const char* key);
// text without its trailing characters from the set.
char* trim_right(const char* text, const char* characters);
// text with every "|NAME|" replaced by NAME's value when NAME is set.
char* substituteVariableDelimiter(const char* text);
