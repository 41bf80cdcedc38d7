// ProductHome on Windows: QUILLAN_HOME, else the system environment in the
// registry.
#include "svrmon/ProductHome.h"

#include <string>

#include "platform/baseservices/zvw.h"
#include "siebel/RegistryHome.h"
#include "siebel/Settings.h"
#include "svrmon/XsgUtil.h"

// Leaves *home as it was when the key or value is missing or the copy fails, so the caller sets it
// to null beforehand and reads null as not found.
void xsgGetRegValue(char** home) {
    TLG1_BLOCK("xsgGetRegValue");
    siebel::RegistryHome found = siebel::readRegistryHome(260);
    if (found.result == siebel::RegistryHome::NoKey) return;
    if (found.result == siebel::RegistryHome::NotFound) {
        TLG1_ALWAYS("QUILLAN_HOME was not found in the registry.\n");
        return;
    }
    TLG1_ALWAYS("Size of QUILLAN_HOME is %d, value is <%s>\n", (int)found.size, found.value.c_str());
    char* copy = xsgStrdup(found.value.c_str());
    if (copy != nullptr) *home = copy;
}

std::string xsgProductHome() {
    TLG1_BLOCK("xsgProductHome");
    const char* value = UTL1_GetEnv(siebel::HOME_WINDOWS, "");
    TLG1_ALWAYS("QUILLAN_HOME value from UTL1_GetEnvironment call is  <%s>\n", value);
    // A variable that is set but empty counts as unset, so the registry is asked then too. A value
    // found here wins, and the registry is not read at all.
    if (*value != '\0') return value;
    char* home = nullptr;
    xsgGetRegValue(&home);
    TLG1_ALWAYS("QUILLAN_HOME value from RegQueryValueEx() is  <%s>\n", home == nullptr ? "" : home);
    return home == nullptr ? "" : home;
}
