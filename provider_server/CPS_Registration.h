// CPS_Registration: the socket layer's record of one registered attribute
// group (CPS_Socket keeps them by group name, under its registration lock).
#pragma once

struct CPS_Registration {
    char* name;     // also the map key
    char* version;  // of the first registration
    int socket;     // -1 once a data request could not be sent
    unsigned serial;
    bool closed;  // the connection has closed since it registered the group
};
