// The task-state parser over GRPINFO: -1 not found, 0 ended, 1 running,
// 2 paused, 3 stopping ("Shutting down" counts only for the stop action).
#pragma once

#include <string>

namespace cmdexec {

int TaskState(const std::string& taskId, bool stopVariant);

}  // namespace cmdexec
