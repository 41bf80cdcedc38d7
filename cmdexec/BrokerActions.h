// Where the connection broker's control script is looked for.
//
// Tests: tests/cmdexec/ServerActionsTest.cpp.
#pragma once

#include <string>

namespace cmdexec {

// A directory put in front of /etc/... (tests point it at a fixture); empty
// for the real location.
void setBrokerScriptRoot(const std::string& root);

}  // namespace cmdexec
