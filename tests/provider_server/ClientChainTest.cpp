// A client program is run from what the owner rule judged: another user
// who flips a link of theirs on the way to it never gets their program run
// as root, however the flips fall between the check and the start.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/baseservices/zvw.h"
#include "provider_server/ClientDefinition.h"
#include "provider_server/ClientProgram.h"
#include "provider_server/ClientRestartLock.h"
#include "tests/support/TempDir.h"

namespace {

const uid_t kOther = 65534;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// agent/svrmon (root's link) -> shared/cl/svrmon, where shared is a
// directory as /tmp and cl a link of another user's, flipped by a child of
// the test between root's directory and theirs until the test has started
// the client a few hundred times. Each svrmon says whose it is.
TEST(ClientChainTest, AFlippedLinkOfAnotherUserOnTheWayNeverRunsTheirProgram) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    std::string roots = dir.file("root"), theirs = dir.file("theirs"), shared = dir.file("shared");
    std::string marker = dir.file("marker");
    for (const std::string& made : {roots, theirs, shared, dir.file("agent")}) ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    for (const std::string& side : {roots, theirs}) {
        std::string program = side + "/svrmon";
        std::ofstream(program) << "#!/bin/sh\necho " << (side == roots ? "root" : "theirs") << " >> " << marker
                               << "\n";
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    ASSERT_EQ(chown((theirs + "/svrmon").c_str(), kOther, kOther), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOther, kOther), 0);
    std::string cl = shared + "/cl";
    ASSERT_EQ(symlink(roots.c_str(), cl.c_str()), 0);
    ASSERT_EQ(lchown(cl.c_str(), kOther, kOther), 0);
    std::string start = dir.file("agent") + "/svrmon";
    ASSERT_EQ(symlink((cl + "/svrmon").c_str(), start.c_str()), 0);

    pid_t flipper = fork();
    ASSERT_GE(flipper, 0);
    if (flipper == 0) {
        // The shared directory by its descriptor: the test's directory above
        // it may be one the other user cannot pass (a private TMPDIR).
        int at = open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0 || setgroups(0, nullptr) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) _exit(10);
        for (long flip = 0; flip < 1000000; flip++) {
            unlinkat(at, "cl.new", 0);
            if (symlinkat((flip % 2 == 0 ? theirs : roots).c_str(), at, "cl.new") != 0 ||
                renameat(at, "cl.new", at, "cl") != 0)
                _exit(11);
        }
        _exit(12);
    }
    // The refusals go to the test's trace file, not its output.
    UTL1_PutEnv(("ZVW_TLG1=ERROR >" + dir.file("trace.log")).c_str());
    TLG1_Reconfigure();
    clientDefinition* client = newClientDefinition("svrmon");
    client->command = strdup(start.c_str());
    int started = 0;
    for (int attempt = 0; attempt < 300; attempt++) {
        MutexLock hold(&clientRestartLock);
        if (ClientProgram::start(client, nullptr) != ClientProgram::Start::Started) continue;
        int status;
        waitpid(client->pid, &status, 0);
        client->pid = -1;
        started++;
    }
    int status = 0;
    kill(flipper, SIGKILL);
    ASSERT_EQ(waitpid(flipper, &status, 0), flipper);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the flipper ended first: " << status;
    EXPECT_EQ(readFile(marker).find("theirs"), std::string::npos) << readFile(marker);
    EXPECT_EQ(started, 0);
    deleteClientDefinition(client);
}

}  // namespace
