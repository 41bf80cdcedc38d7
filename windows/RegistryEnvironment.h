// RegistryEnvironment: the instance's environment that provagent on Windows
// loads from HKLM\SOFTWARE\Quillan\<application>\<version>\<instance>\Environment
// before the framework starts. Values are read with the sizes the registry
// reports, so a long value neither ends the enumeration nor is cut;
// REG_EXPAND_SZ values are expanded. No value is written to the start-up
// log, and values whose names mark them as secrets join the agent's secrets.
//
// Tests: tests/windows/ServiceShellTest.cpp.
#pragma once

#include <windows.h>

namespace RegistryEnvironment {

// Puts every value of the key into the process environment: 0, or the
// registry's error when the key cannot be opened (the start-up log says
// which). A value that cannot be put, or a key that cannot be closed, ends
// the process with 1.
LONG load(const char* application, const char* version, const char* instance);

}  // namespace RegistryEnvironment
