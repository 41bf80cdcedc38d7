// The commands of the control channel (ControlCommands.cpp): the dispatch of
// a command line to its command, and the reply it makes.
#pragma once

#include <string>

#include "platform/framework/Session.h"

namespace ymf {

// Runs one command line of session and appends the reply lines (the last
// one "END ..."). Returns true when the framework must shut down once the
// reply is sent.
bool RunCommand(Session* session, const std::string& line, std::string* reply);

}  // namespace ymf
