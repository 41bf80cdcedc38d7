// grantByAcl: gives one more user rights on a file through an access ACL,
// as `setfacl -m u:<uid>:rwx <path>` does, without the acl tools: the
// kernel's own extended attribute, written whole. The file's group bits
// then show the ACL's mask (the rights given), as they do for setfacl.
#pragma once

#ifndef _WIN32

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

namespace testsupport {

// True when path now gives user the rights perm (4 read, 2 write, 1
// search or run); false where the file system keeps no ACLs (the test then
// skips).
inline bool grantByAcl(const std::string& path, uid_t user, unsigned perm = 7) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    const uint32_t kAny = 0xffffffffu;
    unsigned mode = status.st_mode;
    // In the kernel's order: owner, named users, owning group, mask, others.
    std::vector<Entry> entries = {{0x01, (uint16_t)((mode >> 6) & 7), kAny},
                                  {0x02, (uint16_t)perm, (uint32_t)user},
                                  {0x04, (uint16_t)((mode >> 3) & 7), kAny},
                                  {0x10, (uint16_t)(perm | ((mode >> 3) & 7)), kAny},
                                  {0x20, (uint16_t)(mode & 7), kAny}};
    std::vector<char> value(4 + entries.size() * sizeof(Entry));
    uint32_t version = 2;
    memcpy(value.data(), &version, 4);
    memcpy(value.data() + 4, entries.data(), entries.size() * sizeof(Entry));
    return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

}  // namespace testsupport

#endif
