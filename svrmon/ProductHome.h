// svrmon's product home, found the way each platform keeps it:
// ProductHome.cpp (UNIX) and win/ProductHome.cpp (Windows).
//
// Tests: tests/svrmon/SvrmonConfigTest.cpp, tests/windows/SvrmonTest.cpp.
#pragma once

#include <string>

// The product's install home, traced: UNIX QUILLANHOME; Windows
// QUILLAN_HOME, else the system environment in the registry. Empty when
// unknown.
std::string xsgProductHome();

#ifdef _WIN32
// QUILLAN_HOME among the system environment variables in the registry: on
// success *home is a new heap copy (kept for the life of the process);
// otherwise it stays as it is.
void xsgGetRegValue(char** home);
#endif
