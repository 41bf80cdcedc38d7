// Archived-log deletion: only entries of the archive ever go.
#include "SiebelFixture.h"

#include <set>

using namespace cmdexec_test;

namespace {

namespace fs = std::filesystem;

// Each test gets an archive of three directories and one link that leads out of it, runs the
// delete command through run(), and checks its exit status, its output and what is left on disk.
// The statuses keep the outcomes apart: 0 for deleted, 1 for an entry that does not exist, 2 for a
// deletion that was refused or failed, 13 for an operand that cannot name an entry.
class ArchivedLogTest : public SiebelFixture {
protected:
    void SetUp() override {
        SiebelFixture::SetUp();
        archive = root + "/enterprises/SBA_81/SRV1/logarchive";
        // The nested sub makes each directory non-empty, so deleting one has to be recursive.
        for (const char* d : {"a", "b", "c"}) fs::create_directories(archive + "/" + d + "/sub");
        writeFile(archive + "/a/sub/x.log", "x");
        fs::create_directories(dir + "/outside");
        writeFile(dir + "/outside/keep.txt", "keep");
        // keep.txt behind this link is the witness: deleting the link must leave it, following the
        // link would lose it.
        symlink((dir + "/outside").c_str(), (archive + "/link").c_str());
    }
    std::string archive;
};

TEST_F(ArchivedLogTest, DeletesANamedDirectory) {
    RunResult r = run({"ArchivedLog", "Delete", "a"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_FALSE(exists(archive + "/a"));
    EXPECT_TRUE(exists(archive + "/b"));
    EXPECT_NE(r.out.find("The log archive directory " + archive + "/a was deleted."), std::string::npos);
    EXPECT_EQ(lastLogLine(), "rc=0");
}

TEST_F(ArchivedLogTest, StarEmptiesTheArchiveAndFollowsNoLink) {
    RunResult r = run({"archivedlog", "delete", "*", "backup"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(exists(archive));
    // The link's target still exists, so a false for "link" means the link itself went.
    for (const char* d : {"a", "b", "c", "link"}) EXPECT_FALSE(exists(archive + "/" + d)) << d;
    EXPECT_EQ(readFile(dir + "/outside/keep.txt"), "keep");
    // Star on an empty archive succeeds, unlike a pattern such as "nothing*", which ends with 1.
    EXPECT_EQ(run({"archivedlog", "delete", "*"}).rc, 0);  // already empty
}

TEST_F(ArchivedLogTest, NamesAndPatternsOfTheArchiveOnly) {
    for (const char* d : {"2024-01", "2024-02", "1999", "my logs"}) fs::create_directories(archive + "/" + d);
    struct {
        const char* operand;
        int rc;
        std::vector<std::string> gone;  // entries this run removes
    } cases[] = {
        {"2*", 0, {"2024-01", "2024-02"}},
        {"my logs", 0, {"my logs"}},
        {"1[0-9]9?", 0, {"1999"}},
        {"nothing*", 1, {}},              // a pattern that names nothing
        {"x;y", 1, {}},                   // a name like any other: there is none
        {"$(touch pwned)", 1, {}},
        {"../x", 13, {}},                 // not an entry of the archive
        {"a/sub", 13, {}},
        {"..", 13, {}},
        {"a\nb", 13, {}},                // a control character
    };
    // No case matches these setup entries, so each must survive every run; the cases share one
    // archive and run in order.
    std::set<std::string> left = {"a", "b", "c", "link"};
    for (const auto& c : cases) {
        RunResult r = run({"ArchivedLog", "Delete", c.operand});
        EXPECT_EQ(r.rc, c.rc) << c.operand << "\n" << r.out;
        for (const std::string& d : c.gone) EXPECT_FALSE(exists(archive + "/" + d)) << c.operand << ": " << d;
        for (const std::string& d : left) EXPECT_TRUE(exists(archive + "/" + d)) << c.operand << ": " << d;
        // With status 1 the message repeats the operand as typed, so a pattern shows up
        // unexpanded.
        std::string expected = c.rc == 1 ? "The log archive directory " + archive + "/" + c.operand + " does not exist."
                                         : c.rc == 13 ? "Command usage:" : "was deleted.";
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    }
    // A shell expanding the operand "$(touch pwned)" in this directory would have created the
    // file.
    EXPECT_FALSE(exists("pwned"));
    EXPECT_EQ(readFile(dir + "/outside/keep.txt"), "keep");
    EXPECT_TRUE(exists(root + "/bin/srvrmgr"));
    EXPECT_TRUE(exists(root + "/enterprises/SBA_81/SRV1/log"));
    // The shell's word splitting of "* /": the backup operand is not a path to delete.
    EXPECT_EQ(run({"ArchivedLog", "Delete", "*", "/"}).rc, 0);
    EXPECT_EQ(readFile(dir + "/outside/keep.txt"), "keep");
}

TEST_F(ArchivedLogTest, ALinkedArchiveOrServerDirectoryIsRefused) {
    // The Siebel owner replaces the archive, or the server's directory above
    // it, by a link to a directory of root's.
    struct {
        const char* replaced;  // below the enterprise
        const char* operand;
    } cases[] = {{"SRV1/logarchive", "*"}, {"SRV1/logarchive", "x"}, {"SRV1", "*"}, {"SRV1", "x"}};
    std::string enterprise = root + "/enterprises/SBA_81";
    for (const auto& c : cases) {
        std::string victim = dir + "/victim";
        // The victim is laid out like a server directory and has its own x, so a refusal cannot
        // come from a missing entry.
        fs::create_directories(victim + "/logarchive/x");
        writeFile(victim + "/logarchive/x/keep", "keep");
        writeFile(victim + "/logarchive/keep", "keep");
        std::string replaced = enterprise + "/" + c.replaced;
        fs::rename(replaced, dir + "/moved");
        // Either link makes the archive path resolve to victim/logarchive: through SRV1 one level
        // up, or directly.
        std::string target = std::string(c.replaced) == "SRV1" ? victim : victim + "/logarchive";
        ASSERT_EQ(symlink(target.c_str(), replaced.c_str()), 0);
        // lchown changes the owner of the link itself; chown would follow it and give away the
        // victim directory.
        ASSERT_EQ(lchown(replaced.c_str(), 65534, 65534), 0);

        RunResult r = run({"ArchivedLog", "Delete", c.operand});
        EXPECT_EQ(r.rc, 2) << c.replaced << " " << c.operand << "\n" << r.out;
        EXPECT_NE(r.out.find("The log archive directory " + archive + "/" + c.operand + " could not be deleted."),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(readFile(victim + "/logarchive/x/keep"), "keep") << c.replaced << " " << c.operand;
        EXPECT_EQ(readFile(victim + "/logarchive/keep"), "keep") << c.replaced << " " << c.operand;

        // The link has to go first, since a directory cannot be renamed over a link. The next case
        // and the final run need the real tree back.
        unlink(replaced.c_str());
        fs::rename(dir + "/moved", replaced);
    }
    EXPECT_EQ(run({"ArchivedLog", "Delete", "*"}).rc, 0);  // the real one again
    EXPECT_TRUE(fs::is_empty(archive));
}

TEST_F(ArchivedLogTest, MissingDirectoryArchiveOrSrvrmgr) {
    EXPECT_EQ(run({"ArchivedLog", "Delete", "nope"}).rc, 1);
    unlink((root + "/bin/srvrmgr").c_str());
    // The directory a exists here, so the 2 comes from the missing srvrmgr, and nothing may be
    // deleted.
    EXPECT_EQ(run({"ArchivedLog", "Delete", "a"}).rc, 2);
    EXPECT_TRUE(exists(archive + "/a"));
}

TEST_F(ArchivedLogTest, FailedDeletionIsReportedAlsoForStar) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // Without write permission on b, its sub cannot be removed, although the archive itself is
    // still writable.
    fs::permissions(archive + "/b", readOnly);
    EXPECT_EQ(run({"ArchivedLog", "Delete", "b"}).rc, 2);  // its contents cannot go
    // Now no entry can be removed from the archive, so even c, whose own permissions are
    // untouched, fails below.
    fs::permissions(archive, readOnly);
    EXPECT_EQ(run({"ArchivedLog", "Delete", "*"}).rc, 2);
    EXPECT_EQ(run({"ArchivedLog", "Delete", "c"}).rc, 2);
    fs::permissions(archive, readOnly | fs::perms::owner_write);
}

}  // namespace
