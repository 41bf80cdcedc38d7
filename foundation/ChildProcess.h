// What every program does in a child it forks, in one place: the agent blocks
// its stop signals and SIGPIPE in every thread, and a child must not inherit
// that (a command started with SIGTERM blocked cannot be stopped).
#pragma once

namespace ChildProcess {

// Call in a forked child before exec: unblocks every signal and sets every
// catchable signal back to its default disposition. Async-signal-safe.
void restoreDefaultsInChild();

}  // namespace ChildProcess
