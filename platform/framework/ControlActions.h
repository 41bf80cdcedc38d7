// ACTION <text>: a take-action command handed to the agent's command
// callback as a QwegnAutomationCapsule, answered with the agent's return
// code and message once it finishes. An action that does not finish within
// YMF_ACTION_WAIT seconds (default 120), or within a short grace once a
// shutdown starts, is answered with an error and kept until the agent
// finishes it (SweepAbandonedActions). The agent's command callback is
// registered here too (EGN_RegisterCommandCallback).
#pragma once

#include <string>

namespace ymf {

// text: the command text after the word ACTION.
bool commandAction(const std::string& text, std::string* reply);

// Deletes take-action capsules that were given up on and have since finished.
void SweepAbandonedActions(bool atExit);

}  // namespace ymf
