// CIMChallengeFile: the file a local-authentication challenge names, read
// for the answer.
//
// Whoever holds the CIM port names the file, and its content goes back to
// them: so only a file they could read themselves is read. It must be a
// regular file, not a link, the server's user's (serverUser: the owner of
// the server's end of the connection, as WBS1_ActivityPeerUser names it;
// -1 when unknown), and at most kMaxSize bytes. When the server is root
// (LocalSystem on Windows), a file of the agent's own user is its too.
//
// One body for UNIX (CIMChallengeFile.cpp), one for Windows (win/). Tests:
// tests/query_classes/cim/CIMChallengeFileTest.cpp and
// tests/windows/cim/ChallengeFileTest.cpp.
#pragma once

#include <string>

class CIMChallengeFile {
public:
    // Reads the file at path into content; false (with a trace) for a file
    // that is refused or cannot be read.
    static bool read(const char* path, long serverUser, std::string* content);
    // Far beyond any real challenge, and it keeps the answer's header well
    // inside what a server reads.
    static constexpr long kMaxSize = 4096;
};
