// The connection settings of the CIM query class, read from the
// environment for every request.
#pragma once

#include <string>

struct CIMSettings {
    bool localAuthentication = true;  // CIM_AUTH exactly "LOCAL" (the default)
    bool tls = false;                 // CIM_SSL exactly "YES"
    std::string host;                 // CIM_HOSTNAME
    std::string port;                 // CIM_SSL_PORT for https, else CIM_PORT

    static CIMSettings read();
    // name from the environment when set and not empty, else dflt (the
    // reader of every CIM setting; CIMQueryClass::mygetenv forwards here).
    static const char* mygetenv(const char* name, const char* dflt);
    // The server is on this host: local authentication, or a loopback host.
    bool serverIsLocal() const;
    // http(s)://<host>:<port>/cimom; the host is localhost under local authentication.
    std::string url() const;
};
