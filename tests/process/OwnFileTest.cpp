// OwnFile: writes never follow another user's link nor hang on a FIFO, and
// the owner rule refuses what another user owns or may change.
#include "process/OwnFile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/TempDir.h"

namespace {

const uid_t kOther = 65534;

bool asRoot() { return geteuid() == 0; }

TEST(OwnFileTest, WritesAFileCreatedWithTheModeGiven) {
    TempDir dir("ownfile");
    std::string reason;
    int fd = OwnFile::open(dir.file("out.log"), O_WRONLY | O_CREAT | O_TRUNC, 0600, &reason);
    ASSERT_GE(fd, 0) << reason;
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
    struct stat status;
    ASSERT_EQ(stat(dir.file("out.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    FILE* stream = OwnFile::openStream(dir.file("out.log"), "a", 0600, &reason);
    ASSERT_NE(stream, nullptr) << reason;
    fputs("y", stream);
    fclose(stream);
    EXPECT_EQ(dir.read("out.log"), "xy");
}

TEST(OwnFileTest, AnotherUsersLinkIsNeitherFollowedNorEmptied) {
    if (!asRoot()) GTEST_SKIP() << "needs root to plant a link as another user";
    TempDir dir("ownfile");
    std::string victim = dir.write("victim", "root's own");
    std::string link = dir.file("task.log");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kOther, kOther), 0);
    for (const char* how : {"w", "a"}) {
        std::string reason;
        EXPECT_EQ(OwnFile::openStream(link, how, 0600, &reason), nullptr) << how;
        EXPECT_EQ(reason, "is a link");
    }
    EXPECT_EQ(dir.read("victim"), "root's own");
    // A link of root's own is followed.
    ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
    int fd = OwnFile::open(link, O_WRONLY | O_APPEND, 0600);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

TEST(OwnFileTest, AFifoIsRefusedWithoutWaiting) {
    TempDir dir("ownfile");
    std::string fifo = dir.file("trace.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never reads: a blocking writer would fill the pipe and hang.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string reason;
    EXPECT_EQ(OwnFile::open(fifo, O_WRONLY | O_CREAT | O_APPEND, 0600, &reason), -1);
    EXPECT_EQ(reason, "is not a regular file");
    close(reader);
    // And with no reader at all.
    EXPECT_EQ(OwnFile::open(fifo, O_WRONLY | O_CREAT | O_APPEND, 0600, &reason), -1);
}

TEST(OwnFileTest, DevNullStaysWritable) {
    int fd = OwnFile::open("/dev/null", O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

TEST(OwnFileTest, TheOwnerRule) {
    if (!asRoot()) GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir("ownfile");
    std::string file = dir.write("zy_inst1.cfg", "X=1\n");
    chmod(file.c_str(), 0600);
    std::string reason;
    EXPECT_TRUE(OwnFile::trusted(file, &reason)) << reason;
    std::string path;

    struct Case {
        const char* what;
        void (*spoil)(const TempDir&);
        std::string expected;  // the reason's end
    } cases[] = {
        {"owned by another user", [](const TempDir& d) { chown(d.file("zy_inst1.cfg").c_str(), kOther, kOther); },
         "zy_inst1.cfg is owned by uid 65534"},
        {"writable by others", [](const TempDir& d) { chmod(d.file("zy_inst1.cfg").c_str(), 0666); },
         "zy_inst1.cfg is writable by others"},
        {"a directory of another user", [](const TempDir& d) { chown(d.path().c_str(), kOther, kOther); },
         " is owned by uid 65534"},
        {"a directory anyone may write", [](const TempDir& d) { chmod(d.path().c_str(), 0777); },
         " is writable by others"},
        {"a directory another group may write",
         [](const TempDir& d) {
             chown(d.path().c_str(), 0, kOther);
             chmod(d.path().c_str(), 0770);
         },
         " is writable by others"},
    };
    for (const Case& c : cases) {
        TempDir each("ownfile");
        path = each.write("zy_inst1.cfg", "X=1\n");
        chmod(path.c_str(), 0600);
        c.spoil(each);
        EXPECT_FALSE(OwnFile::trusted(path, &reason)) << c.what;
        EXPECT_NE(reason.find(c.expected), std::string::npos) << c.what << ": " << reason;
        EXPECT_EQ(OwnFile::openTrusted(path, &reason), -1) << c.what;
        EXPECT_EQ(errno, EPERM) << c.what;
    }
    // Root's group is root's own: what a umask of 002 leaves is fine.
    TempDir grouped("ownfile");
    path = grouped.write("zy_inst1.cfg", "X=1\n");
    chown(path.c_str(), 0, 0);
    chmod(path.c_str(), 0660);
    chown(grouped.path().c_str(), 0, 0);
    chmod(grouped.path().c_str(), 0770);
    EXPECT_TRUE(OwnFile::trusted(path, &reason)) << reason;
    // A directory anyone may write is fine with the sticky bit, as /tmp.
    TempDir sticky("ownfile");
    path = sticky.write("zy_inst1.cfg", "X=1\n");
    chmod(path.c_str(), 0600);
    chmod(sticky.path().c_str(), 01777);
    EXPECT_TRUE(OwnFile::trusted(path, &reason)) << reason;
    // The one more owner a caller names passes.
    chown(path.c_str(), kOther, kOther);
    EXPECT_TRUE(OwnFile::trusted(path, &reason, kOther)) << reason;
}

TEST(OwnFileTest, TheOwnerRuleRefusesALinkInPlaceOfTheFile) {
    TempDir dir("ownfile");
    std::string real = dir.write("srvrmgr.real", "#!/bin/sh\n");
    chmod(real.c_str(), 0700);
    std::string link = dir.file("srvrmgr");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    std::string reason;
    EXPECT_FALSE(OwnFile::trusted(link, &reason));
    EXPECT_EQ(reason, link + " is a link");
    EXPECT_EQ(OwnFile::openTrusted(link, &reason), -1);
    EXPECT_EQ(reason, link + " is a link");
    int fd = OwnFile::openTrusted(real, &reason);
    EXPECT_GE(fd, 0) << reason;
    if (fd >= 0) close(fd);
}

}  // namespace
