// Windows: the product's install home among the system environment
// variables in the registry, where svrmon and cmdexec look when their own
// environment has no QUILLAN_HOME.
//
// Tests: tests/siebel/RegistryHomeTest.cpp (under wine).
#pragma once

#ifdef _WIN32

#include <string>

namespace siebel {

struct RegistryHome {
    enum Result { NoKey, NotFound, Found } result = NoKey;
    // The text as stored (an expandable one is not expanded), when Found.
    std::string value;
    // The bytes the registry gave, the terminator included when stored.
    unsigned long size = 0;
};

// Reads QUILLAN_HOME of the key "SYSTEM\CurrentControlSet\Control\Session
// Manager\Environment" of HKEY_LOCAL_MACHINE into a buffer of bufferBytes:
// a text value of at most bufferBytes - 1 characters is Found, a longer or
// other one is NotFound; NoKey when the key cannot be opened for reading.
RegistryHome readRegistryHome(unsigned long bufferBytes);

}  // namespace siebel

#endif
