// The framework's shutdown (EGN_Shutdown, EGN_QueryShutdown, ymf.h): once
// requested it wakes the control channel, and the sessions, the waits of the
// control commands and the run of ymfmain end. A shutdown stays requested
// until the run it ended has returned, so one requested before ymfmain
// starts is not lost; a later run starts afresh.
#pragma once

namespace ymf {

// True once EGN_Shutdown has been called in this run of ymfmain.
bool ShutdownRequested();

// A run of ymfmain begins (the shutdown that ended an earlier run is
// forgotten) and ends.
void RunBegins();
void RunEnded();

}  // namespace ymf
