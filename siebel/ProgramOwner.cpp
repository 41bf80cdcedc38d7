// ProgramOwner: see ProgramOwner.h.
#include "siebel/ProgramOwner.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process/OwnFile.h"

namespace siebel {

ProgramOwner programOwner(const std::string& program) {
    ProgramOwner owner;
    struct stat file;
    // lstat examines the link itself where stat would follow it. On failure result keeps its
    // initial NoFile, and errno is taken at once, before another call can change it.
    if (lstat(program.c_str(), &file) != 0) {
        owner.error = errno;
        return owner;
    }
    // Set before the link and user tests, so Link and NoUser results carry the uid too.
    owner.uid = file.st_uid;
    if (S_ISLNK(file.st_mode)) {
        owner.result = ProgramOwner::Link;
        return owner;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> storage(16384);
    // The strings of entry lie in storage, which ends with this function, so name and shell are
    // copied out below. A failed lookup, a missing entry and an empty name all give NoUser.
    if (getpwuid_r(file.st_uid, &entry, storage.data(), storage.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || *found->pw_name == '\0') {
        owner.result = ProgramOwner::NoUser;
        return owner;
    }
    owner.result = ProgramOwner::Found;
    owner.name = found->pw_name;
    owner.shell = found->pw_shell == nullptr ? "" : found->pw_shell;
    return owner;
}

bool safeToRunAs(uid_t uid, const std::vector<std::string>& files, std::string* reason) {
    if (uid != 0 && uid != geteuid()) return true;
    // With an empty list the loop finds nothing to refuse and the answer is true.
    for (const std::string& file : files)
        if (!OwnFile::trusted(file, reason)) return false;
    return true;
}

}  // namespace siebel
