/*
 * Copies the values under one instance's HKEY_LOCAL_MACHINE key into the process environment, one
 * enumeration index at a time. Each value is cut at its first NUL, expanded if its type asks for
 * it, registered as a secret if its name marks it as one, and only then put. Failures go to the
 * start-up log by name or path, without the value.
 */
#include "windows/RegistryEnvironment.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/AgentMain.h"
#include "agent/AgentSecrets.h"
#include "platform/baseservices/zvw.h"
#include "process/ShellText.h"
#include "windows/StartupLog.h"

namespace RegistryEnvironment {

namespace {

using StartupLog::stamped;

void processLine() { StartupLog::continuation(StartupLog::processText()); }

// REG_EXPAND_SZ data with its references to other variables replaced.
std::string expanded(const std::string& text) {
    DWORD size = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (size == 0) return text;
    std::vector<char> result(size + 1);
    DWORD written = ExpandEnvironmentStringsA(text.c_str(), result.data(), (DWORD)result.size());
    // A variable that grew between the two calls makes this one return a size above the buffer's;
    // the text then stays unexpanded.
    if (written == 0 || written > result.size()) return text;
    return result.data();
}

}  // namespace

LONG load(const char* application, const char* version, const char* instance) {
    char path[512];
    snprintf(path, sizeof path, "SOFTWARE\\Quillan\\%s\\%s\\%s\\Environment", application, version, instance);
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) {
        stamped("SetEnvFromReg: Failed to open registry key: %s\n", path);
        processLine();
        return rc;
    }
    // Buffers as large as the registry says its longest name and value are;
    // a value that grew since is asked for again with a larger buffer.
    DWORD longestName = 0;
    DWORD longestData = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName, &longestData,
                     nullptr, nullptr);
    std::vector<char> name(longestName + 2);
    std::vector<BYTE> data(longestData + 2);
    for (DWORD index = 0;; index++) {
        DWORD nameLength = (DWORD)name.size();
        // One byte is held back for the NUL stored below: a longest value of 10 bytes gives a
        // buffer of 12, of which 11 are offered, so index 11 is the last one written.
        DWORD dataLength = (DWORD)data.size() - 1;
        DWORD type = 0;
        rc = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
        if (rc == ERROR_MORE_DATA) {
            RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                             &longestData, nullptr, nullptr);
            // Doubling ensures progress even if the key reports no larger sizes.
            name.resize(std::max<size_t>(name.size() * 2, longestName + 2));
            data.resize(std::max<size_t>(data.size() * 2, longestData + 2));
            // Cancels the loop's increment so the same value is read again; at index 0 the
            // unsigned wrap is well defined.
            index--;
            continue;
        }
        if (rc != ERROR_SUCCESS) break;
        data[dataLength] = 0;
        // Stored data may lack a NUL or hold several; a REG_MULTI_SZ value yields its first
        // string.
        std::string text(reinterpret_cast<const char*>(data.data()), strnlen((const char*)data.data(), dataLength));
        if (type == REG_EXPAND_SZ) text = expanded(text);
        std::string variable(name.data(), nameLength);
        // Follows the expansion, so the registered secret is the text the environment receives.
        if (ShellText::isSecretName(variable)) addAgentSecret(text);
        if (UTL1_PutEnv((variable + "=" + text).c_str()) != 0) {
            stamped("SetEnvFromReg: Failed to putenv: %s=(value not shown)\n", variable.c_str());
            processLine();
            finishProcess(1);
        }
    }
    if (RegCloseKey(key) != ERROR_SUCCESS) {
        stamped("SetEnvFromReg: Failed to close registry key\n");
        processLine();
        finishProcess(1);
    }
    return 0;
}

}  // namespace RegistryEnvironment
