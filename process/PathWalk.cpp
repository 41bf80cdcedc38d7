// PathWalk: see PathWalk.h.
#include "process/PathWalk.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace {

// As many links as the kernel follows in one path.
const int kMostLinks = 40;
// An O_PATH descriptor only marks a place in the tree, so holding one needs no read permission on
// the directory. O_DIRECTORY makes the open fail on anything else.
const int kDirectory = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The names of path, without empty ones and "."; a path that ends in a
// directory ends in "." (the name left for the caller).
std::deque<std::string> namesOf(const std::string& path) {
    // "/a//b/./c" gives a, b, c and "/a/b/" gives a, b, "."; even an empty path gives ".". The
    // result is never empty, so callers take front() and back() unchecked.
    std::deque<std::string> names;
    std::string::size_type at = 0;
    for (;;) {
        std::string::size_type slash = path.find('/', at);
        std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        bool last = slash == std::string::npos;
        // ".." is kept as a name: it can't be cancelled against the name before it, which may be a
        // link to somewhere else.
        if (!name.empty() && name != ".") names.push_back(name);
        else if (last) names.push_back(".");
        if (last) return names;
        at = slash + 1;
    }
}

// openat, and fstat of what it opened: the descriptor, or -1 with errno set.
int openWithStatus(int at, const char* name, int flags, struct stat* status) {
    int fd = openat(at, name, flags);
    if (fd >= 0 && fstat(fd, status) != 0) {
        // close may change errno, so the error of fstat is kept across it.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Works on the text alone and serves messages only: "/a/b" gives "/a", "/a" and "/" give "/", "a"
// gives "." and "." gives "..".
std::string parentShown(const std::string& shown) {
    std::string::size_type slash = shown.find_last_of('/');
    if (slash == std::string::npos) return shown == "." ? ".." : ".";
    return slash == 0 ? "/" : shown.substr(0, slash);
}

}  // namespace

PathWalk::PathWalk(Rule rule, uid_t alsoTrusted) : rule_(rule), alsoTrusted_(alsoTrusted) {}

PathWalk::~PathWalk() {
    if (directory_ >= 0) close(directory_);
}

bool PathWalk::trustedOwner(uid_t owner, uid_t alsoTrusted) {
    // The own user is the effective one. With kNoOwner no third owner matches, not even a file
    // whose uid has that very value.
    return owner == 0 || owner == geteuid() || (alsoTrusted != kNoOwner && owner == alsoTrusted);
}

bool PathWalk::writableByOthers(const struct stat& status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// An O_PATH descriptor takes no fgetxattr: its /proc/self/fd link does.
bool PathWalk::hasAcl(int fd) {
    if (fd < 0) return false;
    const char* name = "system.posix_acl_access";
    // A null buffer of size 0 asks only for the attribute's size. An error, such as no ACL or a
    // file system without them, counts as no ACL.
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0 && errno == EBADF) size = getxattr(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, nullptr, 0);
    return size > 0;
}

bool PathWalk::hasAcl(const std::string& path) {
    // getxattr follows a link at path, so the answer is about the file it leads to.
    return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

std::string PathWalk::writableWhy(const struct stat& status, int what) {
    std::string why = "writable by its group or others (";
    // Expects a group or other write bit to be set, as the callers here check first; with neither,
    // the brackets stay empty. Mode 0777 without an ACL gives both parts, joined by "; ".
    bool group = (status.st_mode & S_IWGRP) != 0;
    bool others = (status.st_mode & S_IWOTH) != 0;
    if (group && hasAcl(what)) why += "an ACL lets other users or groups write";
    else if (group) why += "its group is " + groupName(status.st_gid);
    if (group && others) why += "; ";
    if (others) why += "others may write";
    return why + ")";
}

std::string PathWalk::exposure(mode_t mode, bool acl) {
    static const struct {
        const char* what;
        mode_t bits;
    } kinds[] = {{"readable by ", 044}, {"writable by ", 022}, {"executable by ", 011}};
    // The first kind that applies is the only one named: 0640 gives "readable by its group", 0666
    // "readable by its group and others", 0711 "executable by its group and others", and 0700 an
    // empty string.
    for (const auto& kind : kinds) {
        bool group = (mode & kind.bits & 070) != 0;
        bool others = (mode & kind.bits & 007) != 0;
        std::string who = group && acl ? "other users or groups (an ACL)" : group ? "its group" : "";
        if (others) who += group ? " and others" : "others";
        if (!who.empty()) return kind.what + who;
    }
    return std::string();
}

std::string PathWalk::userShown(uid_t uid) {
    std::string shown = "uid " + std::to_string(uid);
    std::vector<char> work(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // The lookup returns 0 with found null when no such user exists, so both are tested; the
    // number alone is shown then.
    if (getpwuid_r(uid, &entry, work.data(), work.size(), &found) == 0 && found != nullptr)
        shown += std::string(" (") + found->pw_name + ")";
    return shown;
}

std::string PathWalk::groupName(gid_t gid) {
    std::vector<char> work(16384);
    struct group entry;
    struct group* found = nullptr;
    if (getgrgid_r(gid, &entry, work.data(), work.size(), &found) == 0 && found != nullptr)
        return std::string(found->gr_name) + ", gid " + std::to_string(gid);
    return "gid " + std::to_string(gid);
}

bool PathWalk::readLink(int link, std::string* text) {
    char buffer[PATH_MAX];
    // The empty name makes readlinkat read the link that the descriptor is open on, so the text
    // comes from the link whose owner was judged, even if its name has been replaced since.
    ssize_t length = readlinkat(link, "", buffer, sizeof buffer);
    if (length < 0) return false;
    // readlinkat cuts a long text without an error, so a full buffer may hold only part of it and
    // is refused.
    if ((size_t)length == sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    text->assign(buffer, (size_t)length);
    return true;
}

std::string PathWalk::shown(const std::string& name) const {
    if (name == ".") return shown_;
    return shown_ == "/" ? "/" + name : shown_ + "/" + name;
}

// On success directory_ is the directory holding the last name, and name_ is that name, not yet
// looked at.
bool PathWalk::toParent(const std::string& path, std::string* reason) {
    if (path.empty()) return fail(reason, ENOENT, path);
    if (path[0] == '/' ? !startAtRoot(reason) : !startHere(reason)) return false;
    return walk(namesOf(path), reason);
}

bool PathWalk::follow(const std::string& text, std::string* reason) {
    if (text.empty()) return fail(reason, ENOENT, shown(name_));
    // links_ is not reset between calls, so the limit covers the whole chain: 40 links pass, the
    // next fails with ELOOP.
    if (++links_ > kMostLinks) return fail(reason, ELOOP, shown(name_));
    // A relative text is walked on from the directory the walk already stands in, the one that
    // holds the link.
    if (text[0] == '/' && !startAtRoot(reason)) return false;
    return walk(namesOf(text), reason);
}

bool PathWalk::walk(std::deque<std::string> names, std::string* reason) {
    while (names.size() > 1) {
        std::string name = names.front();
        names.pop_front();
        // The directory is judged before a name is looked up in it. step may put more names in
        // front, so the loop runs until one is left.
        if (!writablePast(false, reason) || !step(name, &names, reason)) return false;
    }
    name_ = names.front();
    if (!writablePast(true, reason)) return false;
    // Under the owner rule a refusal is reported only here, after the last directory was entered;
    // a system error on the way is reported instead of it.
    if (refusal_.empty()) return true;
    if (reason != nullptr) *reason = refusal_;
    errno = EPERM;
    return false;
}

// One name on the way: a directory entered, or a link whose names go in
// front of the ones still to come.
bool PathWalk::step(const std::string& name, std::deque<std::string>* pending, std::string* reason) {
    struct stat status;
    if (name == "..") {
        // The parent is taken from the open directory, so after a link it is the real parent of
        // where the link led.
        int fd = openWithStatus(directory_, "..", kDirectory, &status);
        if (fd < 0) return fail(reason, errno, shown(name));
        return enter(fd, status, parentShown(shown_));
    }
    // O_PATH with O_NOFOLLOW opens a link itself, so its type, owner and text all come from one
    // object.
    int fd = openWithStatus(directory_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, &status);
    if (fd < 0) return fail(reason, errno, shown(name));
    if (S_ISDIR(status.st_mode)) return enter(fd, status, shown(name));
    if (!S_ISLNK(status.st_mode)) {
        close(fd);
        return fail(reason, ENOTDIR, shown(name));
    }
    // status_ is still the directory holding the link. A link of uid 1001 in root's /tmp is
    // refused, while under a rule other than Trusted its owner's own directory lets it count.
    bool followed = rule_ != Rule::Trusted ? trustedOwner(status.st_uid, kNoOwner) ||
                                                 status.st_uid == status_.st_uid
                                           : trustedOwner(status.st_uid, alsoTrusted_);
    if (!followed) {
        close(fd);
        std::string owner = userShown(status.st_uid);
        if (reason != nullptr)
            *reason = rule_ != Rule::Trusted ? "is reached through " + shown(name) + ", a link of " + owner
                                             : shown(name) + " is a link owned by " + owner;
        errno = rule_ != Rule::Trusted ? ELOOP : EPERM;
        return false;
    }
    noteOwner(status.st_uid);
    std::string text;
    bool read = readLink(fd, &text);
    int error = errno;
    close(fd);
    if (!read) return fail(reason, error, shown(name));
    if (text.empty()) return fail(reason, ENOENT, shown(name));
    if (++links_ > kMostLinks) return fail(reason, ELOOP, shown(name));
    if (text[0] == '/' && !startAtRoot(reason)) return false;
    std::deque<std::string> names = namesOf(text);
    if (names.back() == ".") names.pop_back();  // more names follow
    // With link leading to "a/b", the path link/x leaves a, b, x to walk, so each directory inside
    // the link's text is judged like the rest.
    pending->insert(pending->begin(), names.begin(), names.end());
    return true;
}

bool PathWalk::startAtRoot(std::string* reason) {
    struct stat status;
    int fd = openWithStatus(AT_FDCWD, "/", kDirectory, &status);
    if (fd < 0) return fail(reason, errno, "/");
    return enter(fd, status, "/");
}

// The working directory; for the owner rule, it and every directory above
// it must pass.
bool PathWalk::startHere(std::string* reason) {
    char cwd[PATH_MAX];
    // The name from getcwd is for messages only; the walk starts from the descriptor of ".".
    std::string shown = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    struct stat status;
    int fd = openWithStatus(AT_FDCWD, ".", kDirectory, &status);
    if (fd < 0) return fail(reason, errno, shown);
    if (rule_ == Rule::Trusted && !checkAbove(fd, status, shown, reason)) {
        // enter has not taken fd yet, so it is closed here.
        close(fd);
        return false;
    }
    return enter(fd, status, shown);
}

// Every directory from the one open at fd up to /, for the owner rule: the
// lowest one that fails is the refusal. False on a system error.
bool PathWalk::checkAbove(int fd, struct stat status, std::string shown, std::string* reason) {
    // The climb closes each descriptor as it goes up, so it starts from one of its own and leaves
    // fd open for the caller.
    int at = openat(fd, ".", kDirectory);
    if (at < 0) return fail(reason, errno, shown);
    for (;;) {
        noteOwner(status.st_uid);
        // Going up, the first failure is the lowest, so it is kept; enter goes down and lets a
        // later one replace it.
        if (refusal_.empty()) refusal_ = refusalOf(at, status, shown);
        struct stat above;
        int parent = openWithStatus(at, "..", kDirectory, &above);
        int error = errno;
        close(at);
        if (parent < 0) return fail(reason, error, parentShown(shown));
        at = parent;
        if (above.st_dev == status.st_dev && above.st_ino == status.st_ino) {  // / is its own parent
            close(at);
            return true;
        }
        status = above;
        shown = parentShown(shown);
    }
}

// Makes fd (with its status) the directory the walk stands in. For the
// owner rule a directory that fails is the refusal, unless one further down
// fails too: the walk goes on, so that the refusal names the lowest.
bool PathWalk::enter(int fd, const struct stat& status, const std::string& shown) {
    if (rule_ == Rule::Trusted) {
        noteOwner(status.st_uid);
        std::string why = refusalOf(fd, status, shown);
        if (!why.empty()) refusal_ = why;
    }
    // From here the object owns fd and the destructor closes it; callers must not close it after
    // enter.
    if (directory_ >= 0) close(directory_);
    directory_ = fd;
    status_ = status;
    shown_ = shown;
    return true;
}

void PathWalk::noteOwner(uid_t owner) {
    // Set only for an owner trusted through alsoTrusted_ alone: root or the program's own user
    // never sets it, and nothing here clears it.
    if (owner == alsoTrusted_ && !trustedOwner(owner, kNoOwner)) throughAlsoTrusted_ = true;
}

bool PathWalk::writablePast(bool last, std::string* reason) const {
    if (rule_ != Rule::Write) return true;
    std::string why;
    // Another user's directory is refused even as the last one. For root's directories, mode 1777
    // passes anywhere, 0777 only as the last.
    if (!trustedOwner(status_.st_uid, kNoOwner))
        why = ", a directory of " + userShown(status_.st_uid);
    else if (!last && writableByOthers(status_) && (status_.st_mode & S_ISVTX) == 0)
        why = ", a directory " + writableWhy(status_, directory_);
    if (why.empty()) return true;
    if (reason != nullptr) *reason = "is reached through " + shown_ + why;
    errno = EPERM;
    return false;
}

std::string PathWalk::refusalOf(int fd, const struct stat& status, const std::string& shown) const {
    // The owner is judged first, since an owner can change the mode at will. Of root's
    // directories, 0755 and 1777 pass and 0775 fails.
    if (!trustedOwner(status.st_uid, alsoTrusted_)) return shown + " is owned by " + userShown(status.st_uid);
    if (writableByOthers(status) && (status.st_mode & S_ISVTX) == 0) return shown + " is " + writableWhy(status, fd);
    return std::string();
}

bool PathWalk::fail(std::string* reason, int error, const std::string& name) const {
    // Under the owner rule the reason names the path itself; otherwise it is the system's text
    // alone, to follow the path.
    if (reason != nullptr) *reason = rule_ != Rule::Trusted ? strerror(error) : name + ": " + strerror(error);
    // errno is set after the text is built, which may change it.
    errno = error;
    return false;
}
