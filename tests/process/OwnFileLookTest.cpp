// OwnFile looks before it opens and judges a whole chain of links: a device
// a link leads to is refused without being opened (opening some devices
// acts: a watchdog arms, a tape rewinds), and a chain through another
// user's link is refused however often they flip it.
#include "process/OwnFile.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "process/PathWalk.h"
#include "tests/support/TempDir.h"
#include "tests/support/WatchedDevice.h"

namespace {

using testsupport::WatchedDevice;

const uid_t kOther = 65534;

bool asRoot() { return geteuid() == 0; }

std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
    return text;
}

// The owner's siebenv.sh -> a device, and the other opens that look at a
// device through a link: each is refused, and the device is never opened.
TEST(OwnFileLookTest, ADeviceALinkLeadsToIsRefusedWithoutBeingOpened) {
    if (!asRoot()) GTEST_SKIP() << "needs root to make a device and give links to another user";
    TempDir dir;
    std::string device = dir.file("device");
    WatchedDevice watched(device);
    if (!watched.ready()) GTEST_SKIP() << "no device of the test's own can be made or watched here";
    // The owner's directory with the owner's link, as the Siebel owner's
    // environment script would be; a shared directory as /tmp.
    std::string owners = dir.file("owner");
    ASSERT_EQ(mkdir(owners.c_str(), 0755), 0);
    ASSERT_EQ(chown(owners.c_str(), kOther, kOther), 0);
    std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    for (const std::string& link : {owners + "/siebenv.sh", shared + "/lock"}) {
        ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), kOther, kOther), 0);
    }
    struct Case {
        const char* what;
        std::function<int(std::string*)> open;
        int error;
        std::string reason;
    } cases[] = {
        {"the owner's link, read as the owner's file",
         [&](std::string* why) { return OwnFile::openControlledBy(owners + "/siebenv.sh", kOther, why); }, EPERM,
         "is not a regular file"},
        {"the owner's link, read as the links rule allows",
         [&](std::string* why) { return OwnFile::open(owners + "/siebenv.sh", O_RDONLY, 0, why); }, ELOOP,
         "is a link"},
        {"another user's link at a lock's name in a shared directory",
         [&](std::string* why) { return OwnFile::open(shared + "/lock", O_WRONLY | O_CREAT, 0600, why); }, ELOOP,
         "is a link"},
        {"the device itself, by the owner rule",
         [&](std::string* why) { return OwnFile::openTrusted(device, why); }, EPERM,
         device + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        int fd = c.open(&why);
        int error = errno;
        EXPECT_EQ(fd, -1);
        if (fd >= 0) close(fd);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(why, c.reason);
        EXPECT_FALSE(watched.opened());
    }
    // The watch sees an open when there is one.
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(watched.opened());
}

// The way to a program or configuration of root's: agent/svrmon (root's
// link) -> shared/cl/program, where shared is a directory as /tmp and cl a
// link of another user's to root's directory or to theirs.
struct Chain {
    explicit Chain(const TempDir& dir)
        : roots(dir.file("root")), theirs(dir.file("theirs")), shared(dir.file("shared")),
          start(dir.file("agent") + "/svrmon") {
        made = mkdir(roots.c_str(), 0755) == 0 && mkdir(theirs.c_str(), 0755) == 0 &&
               mkdir(shared.c_str(), 0755) == 0 && chmod(shared.c_str(), 01777) == 0 &&
               mkdir(dir.file("agent").c_str(), 0755) == 0 && write(roots + "/program", "root's") &&
               write(theirs + "/program", "theirs") && chown(theirs.c_str(), kOther, kOther) == 0 &&
               chown((theirs + "/program").c_str(), kOther, kOther) == 0 &&
               symlink((shared + "/cl/program").c_str(), start.c_str()) == 0;
    }
    static bool write(const std::string& path, const std::string& text) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
        if (fd >= 0) close(fd);
        return written;
    }
    // cl -> target, as user.
    bool link(const std::string& target, uid_t user) {
        std::string cl = shared + "/cl";
        unlink(cl.c_str());
        return symlink(target.c_str(), cl.c_str()) == 0 && lchown(cl.c_str(), user, user) == 0;
    }

    std::string roots, theirs, shared, start;
    bool made = false;
};

// As user, flips chain's cl between their directory and root's, a new link
// renamed over the old one each time, until killed (or a million flips):
// the exit code of a child that ends otherwise.
int flipLink(const Chain& chain, uid_t user) {
    // The shared directory by its descriptor: the test's directory above it
    // may be one the other user cannot pass (a private TMPDIR).
    int shared = open(chain.shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (shared < 0 || setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) return 10;
    for (long flip = 0; flip < 1000000; flip++) {
        const std::string& target = flip % 2 == 0 ? chain.theirs : chain.roots;
        unlinkat(shared, "cl.new", 0);
        if (symlinkat(target.c_str(), shared, "cl.new") != 0 || renameat(shared, "cl.new", shared, "cl") != 0)
            return 11;
    }
    return 12;
}

// Every link of the chain is judged, not its first only: one of another
// user's on the way refuses the file, wherever it leads; a chain of root's
// leads to the file, which is what is opened, in the directory handed back.
TEST(OwnFileLookTest, EveryLinkOfAChainIsJudged) {
    if (!asRoot()) GTEST_SKIP() << "needs root to give links to another user";
    TempDir dir;
    Chain chain(dir);
    ASSERT_TRUE(chain.made);
    struct Case {
        const char* what;
        std::string target;
        uid_t owner;
        std::string result;  // what was read, or the reason
    } cases[] = {
        {"root's links to root's file", chain.roots, 0, "root's"},
        {"another user's link to root's directory", chain.roots, kOther,
         chain.shared + "/cl is a link owned by " + PathWalk::userShown(kOther)},
        {"root's link to another user's directory", chain.theirs, 0,
         chain.theirs + " is owned by " + PathWalk::userShown(kOther)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(chain.link(c.target, c.owner));
        std::string why;
        int directory = -1;
        std::string name;
        int fd = OwnFile::openTrustedThroughLinks(chain.start, &why, &directory, &name);
        if (fd < 0) {
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(why, c.result);
            continue;
        }
        EXPECT_EQ(readAll(fd), c.result);
        close(fd);
        // The directory that holds the file, and its name there.
        struct stat there, file;
        EXPECT_EQ(fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(stat((chain.roots + "/program").c_str(), &file), 0);
        EXPECT_EQ(there.st_ino, file.st_ino);
        close(directory);
    }
    // A link of another user's in the file's place is named as given.
    std::string placed = chain.shared + "/svrmon";
    ASSERT_EQ(symlink((chain.roots + "/program").c_str(), placed.c_str()), 0);
    ASSERT_EQ(lchown(placed.c_str(), kOther, kOther), 0);
    std::string why;
    EXPECT_EQ(OwnFile::openTrustedThroughLinks(placed, &why), -1);
    EXPECT_EQ(why, placed + " is a link owned by " + PathWalk::userShown(kOther));
}

// Another user flips their link between root's directory and theirs (a
// child of the test, flipping until the test has opened the chain a few
// hundred times): their file is never read.
TEST(OwnFileLookTest, ARaceOfFlipsNeverReadsTheirFile) {
    if (!asRoot()) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    Chain chain(dir);
    ASSERT_TRUE(chain.made);
    ASSERT_TRUE(chain.link(chain.roots, kOther));
    pid_t flipper = fork();
    ASSERT_GE(flipper, 0);
    if (flipper == 0) _exit(flipLink(chain, kOther));
    int opened = 0;
    for (int attempt = 0; attempt < 300; attempt++) {
        std::string why;
        int fd = OwnFile::openTrustedThroughLinks(chain.start, &why);
        if (fd < 0) continue;
        EXPECT_EQ(readAll(fd), "root's");
        close(fd);
        opened++;
    }
    int status = 0;
    kill(flipper, SIGKILL);
    ASSERT_EQ(waitpid(flipper, &status, 0), flipper);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the flipper ended first: " << status;
    EXPECT_EQ(opened, 0);
}

}  // namespace
