// The framework's command callback for every take-action command.
//
// Tests: tests/agent/TaskLibraryTest.cpp.
#pragma once

class QwegnAutomationCapsule;

// "SHUTDOWN" (any letter case) answers 0 and shuts the framework down 5 s
// later; any other text runs through the task library. Completes the capsule
// with a return code and a message; returns 0.
long actionCallback(QwegnAutomationCapsule* capsule);
