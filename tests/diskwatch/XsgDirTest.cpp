// Watched subdirectories against real trees: what becomes an object, shared
// and new disks, a missing directory, and names the shell must not read.
#include "diskwatch/XsgDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "diskwatch/XsgDisk.h"
#include "diskwatch/XsgFile.h"
#include "foundation/HashMap.h"
#include "tests/diskwatch/DiskwatchTestSupport.h"
#include "tests/diskwatch/XsgTestPeer.h"

using namespace dwtest;

namespace {

// All directories of a test share the one disk map, which LoadSubDirs fills as it meets new file
// systems. The directories are deleted first because they were built on that map, then the disks
// in it, and only afterwards do the members go, the map and the temporary tree among them.
class XsgDirTest : public ::testing::Test {
protected:
    ~XsgDirTest() override {
        // The collector keeps its disks for the life of the process; a test
        // frees its own.
        for (XsgDir* dir : dirs_) delete dir;
        // Deleting a disk leaves its entry in the map, so nothing may look up a disk after this
        // loop.
        HashMapIterator it = disks_.iterator();
        while (it.hasNext()) {
            it.next();
            delete (XsgDisk*)it.getData();
        }
    }
    // The fixture keeps ownership of the returned object; a test must not delete it.
    XsgDir* dir(const std::string& path, int type) {
        dirs_.push_back(new XsgDir(path.c_str(), type, disks_));
        return dirs_.back();
    }
    // Name and type of every subdirectory object.
    static std::set<std::string> names(const XsgDir* d, int* type = nullptr) {
        // Each map key must equal the name of the file object stored under it. The type handed
        // back is that of the last object visited, so it tells something only when all
        // subdirectories were loaded with one type.
        std::set<std::string> result;
        HashMapIterator it = d->GetSubdirs().iterator();
        while (it.hasNext()) {
            it.next();
            const XsgFile* file = (const XsgFile*)it.getData();
            EXPECT_STREQ(it.getKey(), file->GetName());
            result.insert(file->GetName());
            if (type != nullptr) *type = file->GetType();
        }
        return result;
    }

    TempDir tree_{"diskwatch-test"};
    HashMap disks_;
    std::vector<XsgDir*> dirs_;
};

// The plain file readme.txt must be left out, and the names carry a trailing slash.
TEST_F(XsgDirTest, EachSubdirectoryBecomesAnObjectOnce) {
    std::string docking = tree_.file("docking");
    writeFile(docking + "/CLIENT1/a.dx", "x");
    writeFile(docking + "/CLIENT2/b.dx", "y");
    writeFile(docking + "/readme.txt", "not a directory");
    XsgDir* d = dir(docking, XsgConst::dockingSubdir);
    ASSERT_EQ(d->LoadSubDirs(XsgConst::onDemand, 3600, 7, true), 0);
    int type = 0;
    EXPECT_EQ(names(d, &type), std::set<std::string>({docking + "/CLIENT1/", docking + "/CLIENT2/"}));
    EXPECT_EQ(type, 4);
    // Both lie on the tree's file system: one disk.
    EXPECT_EQ(disks_.getCount(), 1);

    // Loading again over an unchanged tree must find the existing objects by name: still two
    // subdirectories and one disk.
    ASSERT_EQ(d->LoadSubDirs(XsgConst::onDemand, 3600, 7, true), 0);
    EXPECT_EQ(d->GetSubdirs().getCount(), 2);
    EXPECT_EQ(disks_.getCount(), 1);
}

// The second file system is reached through a symbolic link, so the link has to be followed both
// to count as a directory and to find its disk.
TEST_F(XsgDirTest, ASubdirectoryOnAnotherFileSystemAddsADisk) {
    ShmDir shm;
    ASSERT_FALSE(shm.path().empty());
    const std::string& elsewhere = shm.path();
    std::string docking = tree_.file("docking");
    writeFile(docking + "/CLIENT1/a.dx", "x");
    ASSERT_EQ(symlink(elsewhere.c_str(), (docking + "/CLIENT_SHM").c_str()), 0);
    bool added = false;
    // The tree's own disk is measured before it goes into the map, so that its key is the name df
    // gave it. CLIENT1 then finds that entry, and only the link's target adds a second one.
    XsgDisk* own = new XsgDisk(docking.c_str(), 3600);
    ASSERT_EQ(own->LoadSpaceInfo(XsgConst::onDemand), 0);
    XsgDisk::AddToMap(&disks_, own, &added);
    // df names every tmpfs alike: the case needs the tree elsewhere.
    if (strcmp(own->GetName(), "tmpfs") == 0) GTEST_SKIP() << "the temporary tree is on a tmpfs";

    XsgDir* d = dir(docking, XsgConst::dockingSubdir);
    EXPECT_EQ(d->LoadSubDirs(XsgConst::onDemand, 3600, 7, true), 0);
    EXPECT_EQ(d->GetSubdirs().getCount(), 2);
    EXPECT_EQ(disks_.getCount(), 2);
    const XsgDisk* shmDisk = (const XsgDisk*)disks_.get("tmpfs");
    ASSERT_NE(shmDisk, nullptr);
    EXPECT_STREQ(shmDisk->GetMountPoint(), "/dev/shm");
}

// The return value counts as a warning only the first time: 1, then 0 while the directory is still
// missing. IsReported holds the memory between the calls.
TEST_F(XsgDirTest, AMissingDirectoryWarnsOnce) {
    XsgDir* d = dir(tree_.file("docking"), XsgConst::dockingSubdir);
    EXPECT_EQ(d->LoadSubDirs(XsgConst::onInterval, 3600, 7, true), 1);
    EXPECT_EQ(d->LoadSubDirs(XsgConst::onInterval, 3600, 7, true), 0);
    EXPECT_EQ(d->GetSubdirs().getCount(), 0);
    EXPECT_TRUE(d->IsReported());
}

// The names hold quotes, command substitutions, blanks and newlines, a leading one included. Each
// must come through byte for byte as one object, and none of the embedded touch commands may run.
TEST_F(XsgDirTest, NamesOfAnyBytesAreMeasuredAndReachNoShell) {
    std::string docking = tree_.file("docking");
    const std::string odd[] = {"a b;touch PWNED", "it's", "$(touch PWNED2)", "x`touch PWNED3`", "CLI\nENT",
                               "\nlead", "tab\there"};
    for (const std::string& name : odd) writeData(docking + "/" + name + "/data", 1024 * 1024);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A touch run by mistake would create its file relative to the current directory, so the test
    // moves into its own tree, where the check at the end looks.
    ASSERT_EQ(chdir(tree_.path().c_str()), 0);

    XsgDir* d = dir(docking, XsgConst::txnprocSubdir);
    EXPECT_EQ(d->LoadSubDirs(XsgConst::onDemand, 3600, 7, true), 0);
    std::set<std::string> expected;
    for (const std::string& name : odd) expected.insert(docking + "/" + name + "/");
    EXPECT_EQ(names(d), expected);
    HashMapIterator it = d->GetSubdirs().iterator();
    while (it.hasNext()) {
        it.next();
        XsgFile* file = (XsgFile*)it.getData();
        // LoadSize is called with the collector's lock held, taken anew for each file.
        MutexLock hold(&xsg_mutex_lock);
        EXPECT_EQ(file->LoadSize(XsgConst::onDemand), 0) << file->GetName();
        EXPECT_EQ(file->GetCurrentSize(), (duKilobytes(file->GetName()) + 1023) / 1024) << file->GetName();
        // Without this the comparison above could pass on a double failure: duKilobytes gives -1,
        // and (-1 + 1023) / 1024 is 0, the same as a size never measured.
        EXPECT_GE(file->GetCurrentSize(), 1) << file->GetName();
    }
    // The checks since the change of directory are EXPECTs, which carry on after a failure, so the
    // process still gets its old directory back.
    EXPECT_EQ(chdir(cwd), 0);
    for (const char* created : {"PWNED", "PWNED2", "PWNED3", "docking/PWNED"})
        EXPECT_FALSE(fs::exists(tree_.path() / created)) << created;
}

}  // namespace
