// ControlSocketLock: an agent's hold on the path of its control socket
// (UNIX; on Windows the pipe's first instance is the hold).
//
// A lock file beside the socket (<socket>.lock), held for the life of the
// process, stops a second agent on the same socket (the same instance in the
// same UMX_BINPATH) before it writes anything of the first's. The lock and
// the socket live only in a directory that passes the owner rule
// (ControlListener::Prepare), so no other user can make either first. The
// lock is a POSIX record lock: the system names the process that holds one,
// and a held lock is reported with that process's pid and user, not blamed
// on "another agent".
//
// Tests: tests/platform/framework/ControlSocketLockTest.cpp.
#pragma once

#include <string>

class ControlSocketLock {
public:
    enum Result {
        kTaken,     // held until the process ends
        kHeld,      // another process holds it: *reason names its pid and user
        kUnusable,  // the path cannot be served or locked: *reason says why
    };

    // Takes the lock of socketPath, after preparing the socket's directory
    // as ymfmain will serve it (made when missing, narrowed when it is the
    // default one, refused when it fails the owner rule).
    static Result Take(const std::string& socketPath, std::string* reason);
};
