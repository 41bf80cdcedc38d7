// Which local-authentication challenge files are read: the owner, the type
// and the size (UNIX; the Windows body: tests/windows/cim/ChallengeFileTest.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "query_classes/cim/CIMChallengeFile.h"
#include "query_classes/cim/CIMQueryClass.h"
#include "tests/support/TempDir.h"

namespace {

class CIMChallengeFileTest : public ::testing::Test {
protected:
    TempDir dir_{"challenge"};
};

TEST_F(CIMChallengeFileTest, OwnerTypeAndSize) {
    const long agent = (long)geteuid();
    std::string content;
    std::string path = dir_.file("challenge");
    std::ofstream(path) << std::string(4096, 's');
    EXPECT_TRUE(CIMChallengeFile::read(path.c_str(), agent, &content));
    EXPECT_EQ(content.size(), 4096u);
    EXPECT_FALSE(CIMChallengeFile::read(path.c_str(), -1, &content));  // the server's user unknown
    std::ofstream(path, std::ios::app) << "s";
    EXPECT_FALSE(CIMChallengeFile::read(path.c_str(), agent, &content));

    std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(CIMChallengeFile::read(fifo.c_str(), agent, &content));  // and does not block
    EXPECT_FALSE(CIMChallengeFile::read(dir_.path().c_str(), agent, &content));

    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    // Only a file the server could read itself: its own user's; when the
    // server is root, also one it gave the agent's user.
    struct Case {
        uid_t owner;
        long server;
        bool answered;
    };
    const Case cases[] = {
        {0, 65534, false},     // root's file, named by another user's server
        {65534, 65534, true},  // the server's own
        {65534, 0, false},     // another user's, named by a root server
        {65533, 65534, false},
        {0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("owner " + std::to_string(c.owner) + ", server " + std::to_string(c.server));
        std::string file = dir_.file("owned");
        std::ofstream(file) << "secret";
        ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
        EXPECT_EQ(CIMChallengeFile::read(file.c_str(), c.server, &content), c.answered);
    }
}

// The query class's own name for the reader answers the same.
TEST_F(CIMChallengeFileTest, TheQueryClassReadsThroughIt) {
    std::string path = dir_.file("challenge");
    std::ofstream(path) << "token";
    std::string content;
    EXPECT_TRUE(CIMQueryClass::readChallengeFile(path.c_str(), (long)geteuid(), &content));
    EXPECT_EQ(content, "token");
    EXPECT_FALSE(CIMQueryClass::readChallengeFile(path.c_str(), -1, &content));
    EXPECT_EQ(CIMQueryClass::kMaxChallengeFile, 4096);
}

}  // namespace
