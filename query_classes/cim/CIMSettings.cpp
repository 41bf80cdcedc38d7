// The connection settings of the CIM query class (CIMSettings.h).
#include "query_classes/cim/CIMSettings.h"

#include <string.h>
#include <strings.h>

#include "platform/baseservices/zvw.h"

// A variable set to an empty text counts as unset. The caller does not own the result, which is
// either the environment's text or dflt itself.
const char* CIMSettings::mygetenv(const char* name, const char* dflt) {
    const char* value = UTL1_GetEnv(name, "");
    return value != nullptr && value[0] != '\0' ? value : dflt;
}

CIMSettings CIMSettings::read() {
    CIMSettings s;
    s.localAuthentication = strcmp(mygetenv("CIM_AUTH", "LOCAL"), "LOCAL") == 0;
    s.tls = strcmp(mygetenv("CIM_SSL", "NO"), "YES") == 0;
    s.host = mygetenv("CIM_HOSTNAME", "localhost");
    // Depends on s.tls, so it must follow that assignment.
    s.port = s.tls ? mygetenv("CIM_SSL_PORT", "5989") : mygetenv("CIM_PORT", "5988");
    return s;
}

bool CIMSettings::serverIsLocal() const {
    if (localAuthentication) return true;
    std::string h = host;
    // Brackets are taken off so that "[::1]" compares equal to "::1".
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return strcasecmp(h.c_str(), "localhost") == 0 || h.rfind("127.", 0) == 0 || h == "::1";
}

std::string CIMSettings::url() const {
    std::string h = localAuthentication ? "localhost" : host;
    if (h.find(':') != std::string::npos && h[0] != '[') h = "[" + h + "]";  // an IPv6 address
    return std::string(tls ? "https://" : "http://") + h + ":" + port + "/cimom";
}
