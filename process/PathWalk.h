// PathWalk: the directories of a path, reached one name at a time with
// openat, so that the name OwnFile then opens lies in the directory each
// step looked at, whatever another user changes meanwhile. Relative paths
// start at the working directory; ".." is the parent of where the walk
// stands, as the kernel takes it.
//
// A link on the way is followed only when another user cannot have put it
// there to lead the program elsewhere:
// - for a read (Rule::Read) and a write (Rule::Write): a link of root's, of
//   the program's own user, or of the owner of the directory that holds it
//   (the kernel's fs.protected_symlinks rule, in every directory and
//   whatever the host's setting). So a link another user put in /tmp never
//   turns a write of root's into a directory of root's.
// - for a write, the directories too: each one passed through is root's or
//   the program's user's and writable by nobody else unless it has the
//   sticky bit (as /tmp, where no one else can rename what root made); the
//   last one, which holds the name written, is root's or the program's
//   user's and may be shared (OwnFile's squatting rules hold there). So a
//   directory another user made first in /tmp cannot carry their link, or
//   their rename, into a directory of root's: "is reached through <dir>, a
//   directory of uid N" (EPERM).
// - for the owner rule (Rule::Trusted): a link of root's, of the program's
//   user or of the one more owner the caller names, and every directory
//   the walk passes through (the working directory and those above it for
//   a relative path) passes the rule for directories: owned by one of them
//   and writable by nobody else unless it has the sticky bit.
//
// UNIX only: Windows has no such owners.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <string>

class PathWalk {
public:
    enum class Rule { Read, Write, Trusted };
    // No extra owner: only root and the program's own user (OwnFile's
    // kNoOwner; PathWalk sits below OwnFile and includes nothing of it).
    static const uid_t kNoOwner = static_cast<uid_t>(-1);

    explicit PathWalk(Rule rule, uid_t alsoTrusted = kNoOwner);
    ~PathWalk();
    PathWalk(const PathWalk&) = delete;
    PathWalk& operator=(const PathWalk&) = delete;

    // Walks to the directory that holds path's last name. The last name is
    // left for the caller: "." when path ends in a directory ("dir/", "/").
    // False with errno set and why in *reason: for a write the system's
    // text, "is reached through <link>, a link of uid N" (ELOOP) or "is
    // reached through <dir>, a directory of uid N" (EPERM); for
    // the owner rule "<name>: <system's text>", or the rule's reason with
    // the name it refused (EPERM).
    bool toParent(const std::string& path, std::string* reason);
    // Walks a link's text from the directory that holds the link, so that
    // directory() and name() are where the link leads.
    bool follow(const std::string& text, std::string* reason);

    // The directory reached (an O_PATH descriptor the walk owns) and its
    // status, the last name, and a name in it as reasons show it.
    int directory() const { return directory_; }
    const struct stat& status() const { return status_; }
    const std::string& name() const { return name_; }
    std::string shown(const std::string& name) const;
    // For the owner rule: whether a directory or link of alsoTrusted (not
    // root's nor the program's user's) was on the way.
    bool throughAlsoTrusted() const { return throughAlsoTrusted_; }

    // Root, the program's user, or alsoTrusted.
    static bool trustedOwner(uid_t owner, uid_t alsoTrusted);
    // Whether anyone but the owner may write: a group or other write bit,
    // whatever the group (as OpenSSH's strict modes: who is in a group, root's
    // too, is not ours to know). An access ACL shows its mask in the group
    // bits, so a user or group it lets write shows here as well.
    static bool writableByOthers(const struct stat& status);
    // Why writableByOthers holds, for a reason after "<path> is ": "writable
    // by its group or others (its group is staff, gid 50)", "... (others may
    // write)", both, or "... (an ACL lets other users or groups write)"
    // (what: an open descriptor of the file, O_PATH too, to look for the
    // ACL; -1 when none is at hand).
    static std::string writableWhy(const struct stat& status, int what);
    // "uid 1001 (siebel)": the id, and its name where the host knows it.
    static std::string userShown(uid_t uid);
    // "staff, gid 50", or "gid 50" where the host has no name for it.
    static std::string groupName(gid_t gid);
    // What the group's and others' bits of mode let them do to a file that
    // must be its owner's only, the most telling first: "readable by its
    // group", "writable by others", "executable by its group and others";
    // with acl (the file has an access ACL, whose mask the group bits show)
    // "other users or groups (an ACL)" in place of "its group". Empty when
    // nothing.
    static std::string exposure(mode_t mode, bool acl);
    // Whether the file open at fd (O_PATH too), or at path (links
    // followed), has an access ACL.
    static bool hasAcl(int fd);
    static bool hasAcl(const std::string& path);
    // Reads the text of a link opened with O_PATH | O_NOFOLLOW.
    static bool readLink(int link, std::string* text);

private:
    bool walk(std::deque<std::string> names, std::string* reason);
    bool step(const std::string& name, std::deque<std::string>* pending, std::string* reason);
    bool startAtRoot(std::string* reason);
    bool startHere(std::string* reason);
    bool checkAbove(int fd, struct stat status, std::string shown, std::string* reason);
    // For a write: whether the directory the walk stands in may be passed
    // through (last: it holds the name written).
    bool writablePast(bool last, std::string* reason) const;
    void noteOwner(uid_t owner);
    bool enter(int fd, const struct stat& status, const std::string& shown);
    // Why a directory (open at fd) fails the owner rule; empty when it passes.
    std::string refusalOf(int fd, const struct stat& status, const std::string& shown) const;
    bool fail(std::string* reason, int error, const std::string& name) const;

    Rule rule_;
    uid_t alsoTrusted_;
    int directory_ = -1;
    struct stat status_ {};
    std::string shown_;  // the directory's path, for reasons
    std::string name_;
    int links_ = 0;
    std::string refusal_;  // the owner rule's, for the lowest directory that failed
    bool throughAlsoTrusted_ = false;
};
