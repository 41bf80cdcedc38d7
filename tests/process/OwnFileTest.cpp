// OwnFile: writes never follow another user's link nor hang on a FIFO, and
// the owner rule refuses what another user owns or may change.
#include "process/OwnFile.h"

#include <errno.h>
#include <string.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "process/PathWalk.h"
#include "tests/support/Acl.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::grantByAcl;
using testsupport::inChild;
using testsupport::inChildAs;

const uid_t kOther = 65534;
const uid_t kThird = 65533;  // one more user, neither root nor kOther
// kOther as reasons name it: "uid 65534", and its name where the host has one.
const std::string kOtherShown = PathWalk::userShown(kOther);

bool asRoot() { return geteuid() == 0; }

// A directory as /tmp: anyone may write in it, the sticky bit keeps each
// user's names their own.
void share(const TempDir& dir) { chmod(dir.path().c_str(), 01777); }

// Makes a link as user: 0 when made.
int linkAs(uid_t user, const std::string& target, const std::string& link) {
    return inChildAs(user, [&] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; });
}

// Makes a file of text, mode 0666, as user: 0 when made.
int fileAs(uid_t user, const std::string& path, const std::string& text) {
    return inChildAs(user, [&] {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        bool made = fd >= 0 && fchmod(fd, 0666) == 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
        if (fd >= 0) close(fd);
        return made ? 0 : 1;
    });
}

// Whether user may read path.
bool readableBy(uid_t user, const std::string& path) {
    return inChildAs(user, [&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) close(fd);
        return fd >= 0 ? 0 : 1;
    }) == 0;
}

std::string ownerAndMode(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return "missing";
    char text[32];
    snprintf(text, sizeof text, "%u %04o", (unsigned)status.st_uid, (unsigned)(status.st_mode & 07777));
    return text;
}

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

// A listing asks for a directory (O_DIRECTORY) and gets it, read only; a
// link another user put at its name is followed no more than for a file.
TEST(OwnFileTest, ADirectoryOpensOnlyForAListing) {
    TempDir dir("ownfile", TempDir::kOthersReach);
    std::string listed = dir.file("logarchive");
    ASSERT_EQ(mkdir(listed.c_str(), 0755), 0);
    std::string reason;
    int fd = OwnFile::open(listed, O_RDONLY | O_DIRECTORY, 0, &reason);
    EXPECT_GE(fd, 0) << reason;
    if (fd >= 0) close(fd);
    EXPECT_EQ(OwnFile::open(listed, O_RDONLY, 0, &reason), -1);
    EXPECT_EQ(reason, "is not a regular file");
    EXPECT_EQ(OwnFile::open(listed, O_WRONLY | O_DIRECTORY, 0, &reason), -1);
    // Root's own link to it leads there (an install root may be one).
    std::string ours = dir.file("ours");
    ASSERT_EQ(symlink(listed.c_str(), ours.c_str()), 0);
    fd = OwnFile::open(ours, O_RDONLY | O_DIRECTORY, 0, &reason);
    EXPECT_GE(fd, 0) << reason;
    if (fd >= 0) close(fd);
    if (!asRoot()) return;
    share(dir);
    TempDir rootOnly("ownfile");
    std::string link = dir.file("theirs");
    ASSERT_EQ(linkAs(kOther, rootOnly.path().string(), link), 0);
    EXPECT_EQ(OwnFile::open(link, O_RDONLY | O_DIRECTORY, 0, &reason), -1);
    EXPECT_EQ(errno, ELOOP) << reason;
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

    // Whose group may write is not ours to know: root's group counts as
    // any other (a umask of 002, or a user put in group root), and an ACL
    // shows in the group bits.
    const std::string byGroupRoot = " is writable by its group or others (its group is " + PathWalk::groupName(0) + ")";
    const std::string byAcl = " is writable by its group or others (an ACL lets other users or groups write)";
    struct Case {
        const char* what;
        bool (*spoil)(const TempDir&);  // false: cannot be made here
        std::string expected;           // the reason's end
    } cases[] = {
        {"owned by another user", [](const TempDir& d) { return chown(d.file("zy_inst1.cfg").c_str(), kOther, kOther) == 0; },
         "zy_inst1.cfg is owned by " + kOtherShown},
        {"writable by others", [](const TempDir& d) { return chmod(d.file("zy_inst1.cfg").c_str(), 0666) == 0; },
         "zy_inst1.cfg is writable by its group or others (its group is " + PathWalk::groupName(0) + "; others may write)"},
        {"writable by the group root", [](const TempDir& d) { return chmod(d.file("zy_inst1.cfg").c_str(), 0660) == 0; },
         "zy_inst1.cfg" + byGroupRoot},
        {"an ACL lets another user write it", [](const TempDir& d) { return grantByAcl(d.file("zy_inst1.cfg"), kOther); },
         "zy_inst1.cfg" + byAcl},
        {"a directory of another user", [](const TempDir& d) { return chown(d.path().c_str(), kOther, kOther) == 0; },
         " is owned by " + kOtherShown},
        {"a directory anyone may write", [](const TempDir& d) { return chmod(d.path().c_str(), 0777) == 0; },
         " is writable by its group or others ("},
        {"a directory another group may write",
         [](const TempDir& d) { return chown(d.path().c_str(), 0, kOther) == 0 && chmod(d.path().c_str(), 0770) == 0; },
         " is writable by its group or others (its group is " + PathWalk::groupName(kOther) + ")"},
        {"a directory the group root may write", [](const TempDir& d) { return chmod(d.path().c_str(), 0770) == 0; },
         byGroupRoot},
        {"a directory an ACL lets another user write", [](const TempDir& d) { return grantByAcl(d.path(), kOther); },
         byAcl},
    };
    for (const Case& c : cases) {
        TempDir each("ownfile");
        path = each.write("zy_inst1.cfg", "X=1\n");
        chmod(path.c_str(), 0600);
        chown(each.path().c_str(), 0, 0);
        if (!c.spoil(each)) {
            EXPECT_NE(c.expected, byAcl) << c.what << ": only an ACL may be missing here";
            continue;  // no ACLs on this file system
        }
        EXPECT_FALSE(OwnFile::trusted(path, &reason)) << c.what;
        EXPECT_NE(reason.find(c.expected), std::string::npos) << c.what << ": " << reason;
        EXPECT_EQ(OwnFile::openTrusted(path, &reason), -1) << c.what;
        EXPECT_EQ(errno, EPERM) << c.what;
        EXPECT_NE(reason.find(c.expected), std::string::npos) << c.what << ": " << reason;
    }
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

// Another user's link to a directory of root's, planted in /tmp, leads no
// write there: neither a file emptied nor one made, whichever way the path
// reaches the link. The owner rule does not follow it either.
TEST(OwnFileTest, AnotherUsersLinkOnTheWayIsNotFollowed) {
    if (!asRoot()) GTEST_SKIP() << "needs root to act as another user";
    TempDir shared("ownfile", TempDir::kOthersReach);
    TempDir rootOnly("ownfile", TempDir::kOthersReach);
    share(shared);
    std::string kept = rootOnly.write("task.log", "root's own");
    chmod(kept.c_str(), 0600);
    std::string link = shared.file("x");
    ASSERT_EQ(linkAs(kOther, rootOnly.path().string(), link), 0);

    struct Case {
        const char* what;
        std::string path;
        bool fromShared;  // relative to the shared directory as the working directory
    } cases[] = {
        {"a file there", link + "/task.log", false},
        {"a new file there", link + "/new.log", false},
        {"after ..", rootOnly.file("..") + "/" + shared.path().filename().string() + "/x/task.log", false},
        {"a relative path", "x/task.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = inChild([&] {
            if (c.fromShared && chdir(shared.path().c_str()) != 0) return 9;
            std::string reason;
            EXPECT_EQ(OwnFile::open(c.path, O_WRONLY | O_CREAT | O_TRUNC, 0600, &reason), -1);
            EXPECT_EQ(errno, ELOOP);
            EXPECT_EQ(reason, "is reached through " + link + ", a link of " + kOtherShown);
            EXPECT_EQ(OwnFile::openStream(c.path, "a", 0600, &reason), nullptr);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(rootOnly.read("task.log"), "root's own");
    EXPECT_FALSE(std::filesystem::exists(rootOnly / "new.log"));

    std::string reason;
    EXPECT_FALSE(OwnFile::trusted(link + "/task.log", &reason));
    EXPECT_EQ(reason, link + " is a link owned by " + kOtherShown);
    EXPECT_EQ(OwnFile::openTrusted(link + "/task.log", &reason), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(OwnFile::trustedDirectory(link, &reason));
}

// Links no other user could have put on the way are followed: root's (as
// /tmp -> /private/tmp), in a shared directory or in one of root's.
TEST(OwnFileTest, LinksOfRootOnTheWayAreFollowed) {
    if (!asRoot()) GTEST_SKIP() << "needs root to act as another user";
    TempDir shared("ownfile");
    TempDir own("ownfile");
    TempDir target("ownfile");
    share(shared);
    ASSERT_EQ(symlink(target.path().c_str(), shared.file("root").c_str()), 0);
    ASSERT_EQ(symlink(target.path().c_str(), own.file("logs").c_str()), 0);
    for (const std::string& path : {shared.file("root") + "/a.log", own.file("logs") + "/b.log"}) {
        std::string reason;
        int fd = OwnFile::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600, &reason);
        EXPECT_GE(fd, 0) << path << ": " << reason;
        if (fd >= 0) close(fd);
    }
    EXPECT_TRUE(std::filesystem::exists(target / "a.log"));
    EXPECT_TRUE(std::filesystem::exists(target / "b.log"));
    std::string reason;
    EXPECT_TRUE(OwnFile::trusted(shared.file("root") + "/a.log", &reason)) << reason;
}

// A directory another user made first in /tmp carries their link into a
// directory of root's no more than a link of theirs in /tmp itself: a write
// is reached only through directories of root's (a sticky one, as /tmp, on
// the way), and one of another user's refuses it with whose it is, even
// when the link in it is theirs, the directory's owner's. So does a
// directory on the way that anyone may write without the sticky bit.
TEST(OwnFileTest, ADirectoryOfAnotherUserOnTheWayRefusesTheWrite) {
    if (!asRoot()) GTEST_SKIP() << "needs root to act as another user";
    TempDir shared("ownfile", TempDir::kOthersReach);
    TempDir rootOnly("ownfile");
    share(shared);
    std::string kept = rootOnly.write("x.log", "root's own");
    chmod(kept.c_str(), 0600);
    std::string theirs = shared.file("kzy");
    ASSERT_EQ(inChildAs(kOther, [&] {
                  return mkdir(theirs.c_str(), 0755) == 0 &&
                                 symlink(rootOnly.path().c_str(), (theirs + "/logs").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    std::string open = shared.file("open");  // root's, anyone may write in it, no sticky bit
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((open + "/sub").c_str(), 0755), 0);
    std::string grouped = shared.file("grouped");  // root's, the group root may write in it
    ASSERT_EQ(mkdir(grouped.c_str(), 0775), 0);
    ASSERT_EQ(chmod(grouped.c_str(), 0775), 0);
    ASSERT_EQ(mkdir((grouped + "/sub").c_str(), 0755), 0);
    // root's 0755, but an ACL lets another user rename what is in it
    std::string granted = shared.file("granted");
    ASSERT_EQ(mkdir(granted.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((granted + "/sub").c_str(), 0755), 0);
    bool acl = grantByAcl(granted, kOther);
    const std::string group = PathWalk::groupName(0);

    struct Case {
        const char* what;
        std::string path;
        std::string reason;
    } cases[] = {
        {"root's file through their link", theirs + "/logs/x.log", "is reached through " + theirs + ", a directory of " + kOtherShown},
        {"a new name through their link", theirs + "/logs/new.log", "is reached through " + theirs + ", a directory of " + kOtherShown},
        {"a file in their directory", theirs + "/trace.log", "is reached through " + theirs + ", a directory of " + kOtherShown},
        {"a directory anyone may write on the way", open + "/sub/trace.log",
         "is reached through " + open + ", a directory writable by its group or others (its group is " + group +
             "; others may write)"},
        {"a directory the group root may write on the way", grouped + "/sub/trace.log",
         "is reached through " + grouped + ", a directory writable by its group or others (its group is " + group + ")"},
        {"a directory an ACL lets another user write on the way", granted + "/sub/trace.log",
         "is reached through " + granted + ", a directory writable by its group or others (an ACL lets other users or "
         "groups write)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path.find("/granted/") != std::string::npos && !acl) continue;  // no ACLs here
        for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT}) {
            std::string reason;
            EXPECT_EQ(OwnFile::open(c.path, flags, 0600, &reason), -1);
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(reason, c.reason);
        }
    }
    EXPECT_EQ(rootOnly.read("x.log"), "root's own");
    EXPECT_FALSE(std::filesystem::exists(rootOnly / "new.log"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(theirs) / "trace.log"));

    // A directory of root's in /tmp is root's to write in; the shared one
    // that holds the name is fine too, as before.
    ASSERT_EQ(mkdir(shared.file("mine").c_str(), 0755), 0);
    for (const std::string& path : {shared.file("mine") + "/trace.log", open + "/trace.log"}) {
        std::string reason;
        int fd = OwnFile::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600, &reason);
        EXPECT_GE(fd, 0) << path << ": " << reason;
        if (fd >= 0) close(fd);
    }
    // Reading is not writing: the owner's directories may hold what root reads.
    int fd = OwnFile::open(theirs + "/logs/x.log", O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

// In a directory others may write, a file another user made first under
// the name is not written into: a log (written anew or appended to) gets a
// file of the program's own in its place, which the next opens keep
// appending to; a file the program keeps as it is (a lock) is refused.
TEST(OwnFileTest, AFileAnotherUserMadeFirstIsNotWrittenInto) {
    if (!asRoot()) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* what;
        int flags;
        bool replaced;
    } cases[] = {
        {"written anew", O_WRONLY | O_CREAT | O_TRUNC, true},
        {"appended to", O_WRONLY | O_CREAT | O_APPEND, true},
        {"kept as it is", O_RDWR | O_CREAT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shared("ownfile", TempDir::kOthersReach);
        share(shared);
        std::string path = shared.file("trace.log");
        ASSERT_EQ(fileAs(kOther, path, "theirs\n"), 0);
        std::string reason;
        int fd = OwnFile::open(path, c.flags, 0640, &reason);
        if (!c.replaced) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(reason, "belongs to " + kOtherShown + ", in a directory others can write");
            EXPECT_EQ(shared.read("trace.log"), "theirs\n");
            continue;
        }
        ASSERT_GE(fd, 0) << reason;
        ASSERT_EQ(write(fd, "ours\n", 5), 5);
        close(fd);
        EXPECT_EQ(ownerAndMode(path), "0 0640");
        EXPECT_FALSE(readableBy(kOther, path));
        FILE* again = OwnFile::openStream(path, "a", 0640, &reason);
        ASSERT_NE(again, nullptr) << reason;
        fputs("more\n", again);
        fclose(again);
        EXPECT_EQ(shared.read("trace.log"), "ours\nmore\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared.path()), {}), 1);  // no file left over
    }
}

// Where the program may not rename over their file (it runs as a third
// user), it is refused with whose it is. Their file is left as it was.
TEST(OwnFileTest, AnotherUsersFileIsRefusedWhereItCannotBeReplaced) {
    if (!asRoot()) GTEST_SKIP() << "needs root to act as other users";
    TempDir shared("ownfile", TempDir::kOthersReach);
    share(shared);
    std::string theirs = shared.file("theirs");
    ASSERT_EQ(fileAs(kOther, theirs, "theirs\n"), 0);
    std::string reason;
    int status = inChildAs(kThird, [&] {
        EXPECT_EQ(OwnFile::openStream(theirs, "w", 0640, &reason), nullptr);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(reason, "belongs to " + kOtherShown + ", in a directory others can write");
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shared.read("theirs"), "theirs\n");
    EXPECT_EQ(ownerAndMode(theirs), "65534 0666");
}

// What another user put at a log's name in a shared directory, a link (to
// a file of root's or to their own) or a FIFO (with or without a reader),
// is neither followed nor waited on: a log gets a file of the program's own
// in its place, and what their link named is left as it was. A lock is
// refused; a directory there cannot be replaced and is refused with why.
TEST(OwnFileTest, AnotherUsersLinkOrFifoAtALogsNameIsReplaced) {
    if (!asRoot()) GTEST_SKIP() << "needs root to act as another user";
    TempDir rootOnly("ownfile");
    std::string precious = rootOnly.write("precious", "root's own");
    chmod(precious.c_str(), 0600);
    struct Case {
        const char* what;
        std::function<int(const std::string& name, const std::string& theirs)> plant;
        bool reader;
    } cases[] = {
        {"their link to root's file", [&](const std::string& name, const std::string&) {
             return symlink(precious.c_str(), name.c_str()) == 0 ? 0 : 1; }, false},
        {"their link to their file", [&](const std::string& name, const std::string& theirs) {
             int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             if (fd < 0 || write(fd, "theirs\n", 7) != 7) return 1;
             close(fd);
             return symlink(theirs.c_str(), name.c_str()) == 0 ? 0 : 1; }, false},
        {"their FIFO", [&](const std::string& name, const std::string&) {
             return mkfifo(name.c_str(), 0666) == 0 ? 0 : 1; }, false},
        {"their FIFO with a reader", [&](const std::string& name, const std::string&) {
             return mkfifo(name.c_str(), 0666) == 0 ? 0 : 1; }, true},
    };
    for (const Case& c : cases) {
        for (const char* how : {"w", "a"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + how);
            TempDir shared("ownfile", TempDir::kOthersReach);
            share(shared);
            std::string name = shared.file("task.log");
            std::string theirs = shared.file("theirs");
            ASSERT_EQ(inChildAs(kOther, [&] { return c.plant(name, theirs); }), 0);
            int reader = c.reader ? ::open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            std::string reason;
            EXPECT_EQ(OwnFile::open(name, O_RDWR | O_CREAT, 0640, &reason), -1);  // a lock
            FILE* log = OwnFile::openStream(name, how, 0640, &reason);
            ASSERT_NE(log, nullptr) << reason;
            fputs("ours\n", log);
            fclose(log);
            if (reader >= 0) close(reader);
            EXPECT_EQ(ownerAndMode(name), "0 0640");
            EXPECT_EQ(shared.read("task.log"), "ours\n");
            EXPECT_EQ(rootOnly.read("precious"), "root's own");
            if (std::filesystem::exists(theirs)) {
                EXPECT_EQ(shared.read("theirs"), "theirs\n");
            }
        }
    }
    TempDir shared("ownfile", TempDir::kOthersReach);
    share(shared);
    std::string name = shared.file("task.log");
    ASSERT_EQ(inChildAs(kOther, [&] { return mkdir(name.c_str(), 0755) == 0 ? 0 : 1; }), 0);
    std::string reason;
    EXPECT_EQ(OwnFile::openStream(name, "w", 0640, &reason), nullptr);
    EXPECT_EQ(reason, strerror(EISDIR));
    EXPECT_TRUE(OwnFile::inSharedDirectory(name));
    EXPECT_FALSE(OwnFile::inSharedDirectory(rootOnly.file("task.log")));
}

// In a directory others may write, a file with more than one link is not
// the program's own, whoever owns it: another user may have linked a file
// of root's there (where fs.protected_hardlinks is 0). A log gets a file of
// its own in its place, root's file is left as it was; a lock is refused.
TEST(OwnFileTest, AHardLinkInASharedDirectoryIsNotTheProgramsOwn) {
    if (!asRoot()) GTEST_SKIP() << "needs root to act as another user";
    TempDir rootOnly("ownfile", TempDir::kOthersReach);
    chmod(rootOnly.path().c_str(), 0755);
    for (const char* how : {"w", "a", "lock"}) {
        SCOPED_TRACE(how);
        std::string precious = rootOnly.write(std::string("precious.") + how, "root's own");
        chmod(precious.c_str(), 0600);
        TempDir shared("ownfile", TempDir::kOthersReach);
        share(shared);
        std::string name = shared.file("hard.log");
        // As the other user where the host lets them; else as root, which
        // such a host leaves the same.
        if (inChildAs(kOther, [&] { return link(precious.c_str(), name.c_str()) == 0 ? 0 : 1; }) != 0) {
            ASSERT_EQ(link(precious.c_str(), name.c_str()), 0);
        }
        std::string reason;
        if (std::string(how) == "lock") {
            EXPECT_EQ(OwnFile::open(name, O_RDWR | O_CREAT, 0640, &reason), -1);
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(reason, "has 2 links, in a directory others can write");
        } else {
            FILE* log = OwnFile::openStream(name, how, 0640, &reason);
            ASSERT_NE(log, nullptr) << reason;
            fputs("trace\n", log);
            fclose(log);
            EXPECT_EQ(shared.read("hard.log"), "trace\n");
            struct stat status;
            ASSERT_EQ(stat(precious.c_str(), &status), 0);
            EXPECT_EQ(status.st_nlink, 1u);
        }
        EXPECT_EQ(testsupport::readFile(precious), "root's own");
    }
}

}  // namespace
