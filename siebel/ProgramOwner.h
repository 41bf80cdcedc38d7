// The account a Siebel program (srvrmgr, a start or stop script) runs as:
// the owner of the program file, whose login shell also picks the
// environment script. UNIX only: Windows runs srvrmgr as the caller.
//
// The owner is that of the file itself, never of what a link names: the
// Siebel owner could otherwise point bin/srvrmgr at /bin/true (root's) and
// have root source the environment script. A link is refused outright.
// And a trusted account (root, the caller's own user) runs only files that
// pass the owner rule (OwnFile::trusted): a root-owned srvrmgr inside an
// installation another user controls is that user's to replace, so it must
// not make root source that user's environment script either.
//
// Tests: tests/svrmon/SrvrmgrQueryTest.cpp and SvrmonProcessTest.cpp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace siebel {

struct ProgramOwner {
    enum Result {
        Found,     // name and shell are the owner's
        NoFile,    // the program cannot be examined: error holds errno
        Link,      // the program is a link (uid: the link's owner)
        NoUser,    // uid is not in the password database
    };
    Result result = NoFile;
    int error = 0;
    uid_t uid = 0;
    std::string name;
    std::string shell;
};

// Looks up the owner of program without following a link.
ProgramOwner programOwner(const std::string& program);

// Whether files may run as uid: always for an account other than root and
// the caller's own (its side is its own business); for those two only when
// every file passes the owner rule. False with the first reason in *reason.
bool safeToRunAs(uid_t uid, const std::vector<std::string>& files, std::string* reason);

}  // namespace siebel
