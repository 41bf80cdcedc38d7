// The local-authentication challenge file on Windows: answered only when it
// is a regular file of at most 4 kB owned by the server's user (a server
// that is the system may also name a file of the agent's user). The users
// are the HTTP library's numbers of SIDs; the owners are the files' own,
// read through the system (under wine, a host file's owner is this user when
// the host user running wine owns it, and Anonymous for another host user).
#include <windows.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/wbs1.h"
#include "query_classes/cim/CIMQueryClass.h"
#include "tests/windows/cim/HostCimServer.h"

namespace {

using std::string;

long wellKnownUser(WELL_KNOWN_SID_TYPE type) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    return CreateWellKnownSid(type, nullptr, sid, &size) ? WBS1_UserOfSid(sid) : -1;
}

TEST(ChallengeFileOnWindows, OwnerTypeAndSize) {
    TempDir dir("challenge");
    const long agent = WBS1_UserOfProcess(GetCurrentProcess());
    const long system = wellKnownUser(WinLocalSystemSid);
    const long service = wellKnownUser(WinLocalServiceSid);
    ASSERT_GE(agent, 0);
    const string path = (dir / "challenge").u8string();
    std::ofstream(dir / "challenge", std::ios::binary) << string(4096, 's');
    string content;

    struct Case {
        const char* name;
        long server;
        bool answered;
    } cases[] = {
        {"the server's own file", agent, true},
        {"a file of the agent's user, named by the system", system, true},
        {"another user's file", service, false},
        {"a server whose user is not known", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        content.clear();
        EXPECT_EQ(CIMQueryClass::readChallengeFile(path.c_str(), c.server, &content), c.answered);
        EXPECT_EQ(content.size(), c.answered ? 4096u : 0u);
    }

    std::ofstream(dir / "challenge", std::ios::binary | std::ios::app) << "s";
    EXPECT_FALSE(CIMQueryClass::readChallengeFile(path.c_str(), agent, &content)) << "over 4 kB";
    EXPECT_FALSE(CIMQueryClass::readChallengeFile(dir.path().u8string().c_str(), agent, &content)) << "a directory";
    EXPECT_FALSE(CIMQueryClass::readChallengeFile((dir / "missing").u8string().c_str(), agent, &content));
    EXPECT_FALSE(CIMQueryClass::readChallengeFile("\\\\.\\pipe\\no-such-pipe", agent, &content)) << "not a file";
}

// A file another host user owns (given away by the host's chown, as root)
// is not the server's, whoever the server is.
TEST(ChallengeFileOnWindows, AFileOfAnotherUserIsNotAnswered) {
    TempDir dir("challenge");
    std::ofstream(dir / "given", std::ios::binary) << "secret";
    const string host = hostcim::hostPath(dir / "given");
    ASSERT_TRUE(hostcim::startHostProgram(
        {"/bin/sh", "-c", "if chown 65534 " + host + "; then echo given; else echo kept; fi >" + host + ".done"}));
    const string outcome = hostcim::waitForLine(dir / "given.done", 120);
    if (outcome != "given\n") GTEST_SKIP() << "giving a file away needs the tests to run as root";
    string content;
    const long agent = WBS1_UserOfProcess(GetCurrentProcess());
    EXPECT_FALSE(CIMQueryClass::readChallengeFile((dir / "given").u8string().c_str(), agent, &content));
    EXPECT_FALSE(
        CIMQueryClass::readChallengeFile((dir / "given").u8string().c_str(), wellKnownUser(WinLocalSystemSid), &content));
    EXPECT_TRUE(content.empty());
}

}  // namespace
