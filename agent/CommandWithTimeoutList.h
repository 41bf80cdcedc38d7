// CommandWithTimeoutList: the commands whose time limit passed while they
// ran (CommandWithTimeout), kept until their workers end. The list's owner
// owns the objects and calls its operations from one thread at a time.
//
// Tests: tests/agent/CommandWithTimeoutTest.cpp.
#pragma once

#include "foundation/List.h"

class CommandWithTimeoutList : public List {
public:
    // Joins, removes and deletes every command whose status is failed or finished.
    void cleanupFinishedCommands();
};
