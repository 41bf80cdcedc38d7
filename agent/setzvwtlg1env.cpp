// The trace-log settings of child programs: see setzvwtlg1env.h.
#include "agent/setzvwtlg1env.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"

// Reads the agent's trace settings from the environment into the tlg1_ variables, splits them into
// directory, separator, base name and rotation values, and builds from these the log settings
// exported for a child. getLogPath does the splitting, so both builders call it before they use
// the base name or separator. What one call stores is the starting point of the next, since a
// variable that is not set leaves the stored value alone. The functions that work on this state
// hold the recursive lock throughout, and text passes between them as malloc'd copies.
std::string ZVW_VAR_NAME = "ZVW_TLG1";
std::string ZVW_VAR_LOG_NAME = "ZVW_TLG1_LOG";
std::string ZVW_PREFIX_NAME = "ZVW_VARPREFIX";
std::string tlg1_current_value;
std::string tlg1_log_current_value;
std::string tlg1_current_prefix_value = "$";
std::string tlg1_path_name;
std::string tlg1_base_name;
std::string tlg1_path_separator = "/";
std::string tlg1_limit = "1";
std::string tlg1_count = "03";
std::string tlg1_maxfiles = "10";

// The language runs the initialiser of a local static once even when threads race, so the first
// callers all get the same mutex.
RecursiveMutex& tlg1SettingsLock() {
    static RecursiveMutex* lock = new RecursiveMutex;
    return *lock;
}

namespace {

// Made with strdup, so the receiver must release it with free(), not delete.
char* copyOf(const std::string& text) { return strdup(text.c_str()); }

// Takes ownership: text is freed here and must not be used afterwards. Null gives an empty string.
std::string takeText(char* text) {
    std::string result = text != nullptr ? text : "";
    free(text);
    return result;
}

// Base name without its last two '_' parts ("host_xd_provagent_4B2A10F0" ->
// "host_xd_"), and once more when the part before them repeats the last one.
void dropLastParts() REQUIRES(tlg1SettingsLock()) {
    TLG1_BLOCK("getLogPath");
    size_t underscore = tlg1_base_name.rfind('_');
    // A name with fewer than two underscores ends up empty, and the child's file name then begins
    // with its task part.
    if (underscore == std::string::npos) {
        TLG1_ALWAYS("No '_' found, resetting base name.\n");
        tlg1_base_name.clear();
        return;
    }
    tlg1_base_name.erase(underscore);
    underscore = tlg1_base_name.rfind('_');
    if (underscore == std::string::npos) {
        TLG1_ALWAYS("No second '_' found, resetting base name.\n");
        tlg1_base_name.clear();
        return;
    }
    std::string token = tlg1_base_name.substr(underscore + 1);
    tlg1_base_name.erase(underscore);
    TLG1_ALWAYS("last token: %s", token.c_str());
    // The dropped token must stand between two underscores in what is left. "host_kv_abc_kv_4B2A"
    // is cut to "host_kv_abc" with token "kv"; "_kv_" is found, so "_abc" goes too and the result
    // is "host_kv_".
    if (tlg1_base_name.find("_" + token + "_") != std::string::npos) {
        tlg1_base_name.erase(tlg1_base_name.rfind('_'));
    }
    tlg1_base_name += "_";
}

// Directory, base name and rotation values from the agent's ZVW_TLG1_LOG.
std::string logPathFromLogSetting() REQUIRES(tlg1SettingsLock()) {
    TLG1_BLOCK("getLogPath");
    TLG1_ALWAYS("log setting: %s", tlg1_log_current_value.c_str());
    // The first "-." ends the part that is split. "/opt/logs/host_xd_provagent_4B2A10F0-.log
    // COUNT=05" gives directory "/opt/logs", separator "/" and base name
    // "host_xd_provagent_4B2A10F0", which dropLastParts shortens to "host_xd_".
    size_t end = tlg1_log_current_value.find("-.");
    if (end == std::string::npos) {
        TLG1_ALWAYS("No '-' found, resetting path name.\n");
        tlg1_path_name.clear();
        return tlg1_path_name;
    }
    std::string work = tlg1_log_current_value.substr(0, end);
    tlg1_base_name = work;
    size_t separator = work.find_last_of("\\/");
    if (separator != std::string::npos) {
        tlg1_path_name = work.substr(0, separator);
        tlg1_base_name = work.substr(separator + 1);
        tlg1_path_separator = work.substr(separator, 1);
    }
    TLG1_ALWAYS("path: %s", tlg1_path_name.c_str());
    dropLastParts();
    TLG1_ALWAYS("base name: %s", tlg1_base_name.c_str());

    // The keys are matched in capitals; the stored setting keeps its case,
    // so a later call still derives the directory as written.
    std::string upper = tlg1_log_current_value;
    UTL1_ToUpper(&upper[0], (int)upper.size());
    // Pairs each key with the stored value it updates, so the loop can treat all three alike.
    struct {
        const char* key;
        std::string* value;
    } rotation[] = {{"LIMIT", &tlg1_limit}, {"MAXFILES", &tlg1_maxfiles}, {"COUNT", &tlg1_count}};
    for (auto& r : rotation) {
        std::string value = takeText(parseValue(upper.c_str(), r.key));
        // A setting without the key keeps the value a client got before.
        if (!value.empty()) *r.value = value;
        TLG1_ALWAYS("%s: %s", r.key, r.value->c_str());
    }
    return tlg1_path_name;
}

// Directory of the file named after '>' in the agent's ZVW_TLG1, else
// QWEGN_LOG_PATH.
std::string logPathFromTraceSetting() REQUIRES(tlg1SettingsLock()) {
    TLG1_BLOCK("getLogPath");
    TLG1_TRACE(TLG1_DETAIL1, "tlg1_log_current_value empty\n");
    // With ">|LOGDIR|/a.log" and LOGDIR set to "/logs", the file becomes "/logs/a.log" and the
    // directory "/logs". The base name is not touched on this route.
    size_t arrow = tlg1_current_value.find('>');
    if (arrow == std::string::npos) {
        TLG1_TRACE(TLG1_DETAIL1, "Found no output file set\n");
        return UTL1_GetEnv("QWEGN_LOG_PATH", "");
    }
    std::string file = takeText(trim_right(tlg1_current_value.c_str() + arrow + 1, " \t\r\n"));
    file = takeText(substituteVariableDelimiter(file.c_str()));
    size_t separator = file.find_last_of("\\/");
    // A bare file name lies in the working directory: no directory to give.
    if (separator == std::string::npos) return "";
    tlg1_path_separator = file.substr(separator, 1);
    return file.substr(0, separator);
}

}  // namespace

// A stored ZVW_TLG1_LOG value wins over ZVW_TLG1. The result may be empty, which callers take to
// mean a file name without a directory.
char* getLogPath() {
    TLG1_BLOCK("getLogPath");
    RecursiveMutexLock hold(&tlg1SettingsLock());
    std::string path = tlg1_log_current_value.empty() ? logPathFromTraceSetting() : logPathFromLogSetting();
    TLG1_TRACE(TLG1_DETAIL1, "logpath: %s\n", path.c_str());
    return copyOf(path);
}

// A null name or value exports nothing, while an empty value is still exported as "name=".
void setVar(const char* name, const char* value) {
    TLG1_BLOCK("setVar");
    if (name == nullptr || value == nullptr) return;
    const char* old = UTL1_GetEnv(name, nullptr);
    if (old != nullptr) TLG1_ALWAYS("resetting the value of %s from %s to %s", name, old, value);
    std::string assignment = std::string(name) + "=" + value;
    UTL1_PutEnv(assignment.c_str());
    TLG1_ALWAYS("Adding env variable: %s\n", assignment.c_str());
}

// The exported setting can be read back as the agent's own without the name growing:
// "host_xd_$(systask)_$(sysutcstart)" loses its last two parts and is "host_xd_" again.
void setTaskLogEnvVariables() {
    TLG1_BLOCK("setTaskLogEnvVariables");
    RecursiveMutexLock hold(&tlg1SettingsLock());
    // Must come first: it refreshes the base name, separator and rotation values used below.
    std::string path = takeText(getLogPath());
    std::string fileBase = tlg1_base_name + tlg1_current_prefix_value + "(systask)";
    TLG1_ALWAYS("newFileNameBase: %s\n", fileBase.c_str());
    // The "-." before "log" is the mark logPathFromLogSetting searches for when it splits such a
    // setting.
    std::string logName = fileBase + "_" + tlg1_current_prefix_value + "(sysutcstart)-.log";
    std::string inventoryName = fileBase + ".inv";
    std::string setting;
    if (path.empty()) {
        // Without a directory only the two file names are given; the rotation values are left out.
        setting = logName + " INVENTORY=" + inventoryName;
    } else {
        // A quoted directory (blanks in it) closes its quote after each file name.
        std::string closeQuote = path[0] == '"' ? "\"" : "";
        setting = path + tlg1_path_separator + logName + closeQuote + " INVENTORY=" + path + tlg1_path_separator +
                  inventoryName + closeQuote + " COUNT=" + tlg1_count + " PRESERVE=0 LIMIT=" + tlg1_limit +
                  " MAXFILES=" + tlg1_maxfiles;
    }
    TLG1_ALWAYS("newLogPath: %s\n", setting.c_str());
    setVar(ZVW_VAR_NAME.c_str(), tlg1_current_value.c_str());
    setVar(ZVW_PREFIX_NAME.c_str(), tlg1_current_prefix_value.c_str());
    setVar(ZVW_VAR_LOG_NAME.c_str(), setting.c_str());
}

// The lock spans both the reading and the export, so another thread cannot change the stored
// values in between.
void setZvwTlg1EnvironmentVariable(const char* text) {
    (void)text;
    RecursiveMutexLock hold(&tlg1SettingsLock());
    const char* value = UTL1_GetEnv(ZVW_VAR_NAME.c_str(), nullptr);
    if (value != nullptr) tlg1_current_value = value;
    value = UTL1_GetEnv(ZVW_VAR_LOG_NAME.c_str(), nullptr);
    if (value != nullptr) tlg1_log_current_value = value;
    value = UTL1_GetEnv(ZVW_PREFIX_NAME.c_str(), nullptr);
    if (value != nullptr) tlg1_current_prefix_value = value;
    setTaskLogEnvVariables();
}

// With base name "host_xd_", task "cmd" and time "4B2A10F0" the file is "host_xd_cmd.log", or
// "host_xd_cmd_4B2A10F0.log" when the timestamp is asked for. A null task or time counts as empty
// text.
char* setTaskLogEnvVarsForBat(const char* taskName, const char* timeText) {
    TLG1_BLOCK("setTaskLogEnvVarsForBat");
    RecursiveMutexLock hold(&tlg1SettingsLock());
    std::string path = takeText(getLogPath());
    std::string fileBase = tlg1_base_name + (taskName != nullptr ? taskName : "");
    const char* append = UTL1_GetEnv("UMX_ACTION_LOG_APPEND_TIMESTAMP", nullptr);
    TLG1_TRACE(TLG1_DETAIL1, "var = %s\n", append != nullptr ? append : "(null)");
    // Just these four spellings switch the timestamp on; "Yes", for one, does not.
    if (append != nullptr && (strcmp(append, "YES") == 0 || strcmp(append, "yes") == 0 || strcmp(append, "Y") == 0 ||
                              strcmp(append, "y") == 0)) {
        fileBase += "_" + std::string(timeText != nullptr ? timeText : "");
    }
    TLG1_TRACE(TLG1_DETAIL1, "newFileNameBase: %s\n", fileBase.c_str());
    // TASKLOGNAME is a file name, not a command line: a quote that guards
    // blanks in the agent's setting has no place in it.
    if (!path.empty() && path[0] == '"') path.erase(0, 1);
    std::string logName = fileBase + ".log";
    std::string result = path.empty() ? logName : path + tlg1_path_separator + logName;
    TLG1_TRACE(TLG1_FLOW, "leaving routine; newLogPath: %s\n", result.c_str());
    return copyOf(result);
}

void setEnvVarForBat(const char* variableName, const char* taskName, const char* timeText) {
    TLG1_BLOCK("setEnvVarForBat");
    if (variableName == nullptr) return;
    RecursiveMutexLock hold(&tlg1SettingsLock());
    // Only the log setting is read afresh here; the ZVW_TLG1 value used when there is none is the
    // one last stored.
    const char* logSetting = UTL1_GetEnv(ZVW_VAR_LOG_NAME.c_str(), nullptr);
    if (logSetting != nullptr) tlg1_log_current_value = logSetting;
    std::string value = takeText(setTaskLogEnvVarsForBat(taskName, timeText));
    std::string assignment = std::string(variableName) + "=" + value;
    TLG1_TRACE(TLG1_DETAIL, "calling putenv with value: %s\n", assignment.c_str());
    UTL1_PutEnv(assignment.c_str());
}

char* parseValue(const char* text, const char* key) {
    if (text == nullptr || key == nullptr || key[0] == '\0') return strdup("");
    // The key must begin a word: "COUNT" is not found inside ".../ACCOUNTS/...".
    const char* found = text;
    while ((found = strstr(found, key)) != nullptr) {
        // Testing for the start of the text first keeps found[-1] from reading before it.
        if (found == text || found[-1] == ' ') break;
        // Steps past the rejected match; otherwise strstr would return the same place forever.
        found++;
    }
    if (found == nullptr) return strdup("");
    const char* value = found + strlen(key);
    while (*value == ' ' || *value == '=') value++;
    const char* end = strchr(value, ' ');
    return end != nullptr ? copyOf(std::string(value, (size_t)(end - value))) : strdup(value);
}

// A null set trims nothing, and text made up wholly of characters from the set becomes empty.
char* trim_right(const char* text, const char* characters) {
    if (text == nullptr) return strdup("");
    size_t length = strlen(text);
    while (length > 0 && characters != nullptr && strchr(characters, text[length - 1]) != nullptr) length--;
    return copyOf(std::string(text, length));
}

char* substituteVariableDelimiter(const char* text) {
    std::string result = text != nullptr ? text : "";
    size_t at = 0;
    for (;;) {
        size_t open = result.find('|', at);
        if (open == std::string::npos) break;
        size_t close = result.find('|', open + 1);
        // A bar without a partner stays in the text as it is.
        if (close == std::string::npos) break;
        std::string name = result.substr(open + 1, close - open - 1);
        const char* value = UTL1_GetEnv(name.c_str(), nullptr);
        if (value == nullptr) {
            // Skips both bars of an unset name, so its closing bar is not taken as the opening one
            // of the next name.
            at = close + 1;
            continue;
        }
        result.replace(open, close - open + 1, value);
        // Continues behind the inserted value, so bars inside it are not expanded and a value that
        // names its own variable cannot loop.
        at = open + strlen(value);
    }
    return copyOf(result);
}
