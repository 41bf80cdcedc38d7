// PathWalk: the directories of a path, reached one name at a time with
// openat, so that the name OwnFile then opens lies in the directory each
// step looked at, whatever another user changes meanwhile. Relative paths
// start at the working directory; ".." is the parent of where the walk
// stands, as the kernel takes it.
//
// A link on the way is followed only when another user cannot have put it
// there to lead the program elsewhere:
// - for a write (Rule::Write): a link of root's, of the program's own user,
//   or of the owner of the directory that holds it (the kernel's
//   fs.protected_symlinks rule, in every directory and whatever the host's
//   setting). So a link another user put in /tmp never turns a write of
//   root's into a directory of root's.
// - for the owner rule (Rule::Trusted): a link of root's, of the program's
//   user or of the one more owner the caller names, and every directory
//   the walk passes through (the working directory and those above it for
//   a relative path) passes the rule for directories: owned by one of them
//   and writable by nobody else unless it has the sticky bit.
//
// UNIX only: Windows has no such owners.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <string>

#include "process/OwnFile.h"

class PathWalk {
public:
    enum class Rule { Write, Trusted };

    explicit PathWalk(Rule rule, OwnFile::Owner alsoTrusted = OwnFile::kNoOwner);
    ~PathWalk();
    PathWalk(const PathWalk&) = delete;
    PathWalk& operator=(const PathWalk&) = delete;

    // Walks to the directory that holds path's last name. The last name is
    // left for the caller: "." when path ends in a directory ("dir/", "/").
    // False with errno set and why in *reason: for a write the system's
    // text, or "is reached through <link>, a link of uid N" (ELOOP); for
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

    // Root, the program's user, or alsoTrusted.
    static bool trustedOwner(OwnFile::Owner owner, OwnFile::Owner alsoTrusted);
    // Whether anyone but the trusted owners may write: others, or a group
    // other than root's (a umask of 002 leaves root's files writable by the
    // group root, which only root is in).
    static bool writableByOthers(const struct stat& status);
    // Reads the text of a link opened with O_PATH | O_NOFOLLOW.
    static bool readLink(int link, std::string* text);

private:
    bool walk(std::deque<std::string> names, std::string* reason);
    bool step(const std::string& name, std::deque<std::string>* pending, std::string* reason);
    bool startAtRoot(std::string* reason);
    bool startHere(std::string* reason);
    bool checkAbove(int fd, struct stat status, std::string shown, std::string* reason);
    bool enter(int fd, const struct stat& status, const std::string& shown);
    // Why a directory fails the owner rule; empty when it passes.
    std::string refusalOf(const struct stat& status, const std::string& shown) const;
    bool fail(std::string* reason, int error, const std::string& name) const;

    Rule rule_;
    OwnFile::Owner alsoTrusted_;
    int directory_ = -1;
    struct stat status_ {};
    std::string shown_;  // the directory's path, for reasons
    std::string name_;
    int links_ = 0;
    std::string refusal_;  // the owner rule's, for the lowest directory that failed
};
