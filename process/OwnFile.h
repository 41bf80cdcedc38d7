// OwnFile: the one way the programs open a file they write (trace, start-up
// log, task logs, listings, boots and pid files), and the owner rule for a
// file or program that another local user could control.
//
// The programs run as root beside accounts they must not trust: the Siebel
// owner, other local users, anyone who can write to a shared directory such
// as /tmp. So every path is walked one directory at a time (PathWalk.h): a
// link on the way is followed only when it belongs to root, to the
// program's own user, or to the owner of the directory that holds it. What
// they write or create is reached only through directories of root's or of
// the program's own user that nobody else may write (a sticky one, as /tmp,
// on the way; a shared one only as the last): a directory of another user on
// the way refuses the write with whose it is. So another user's link in
// /tmp, or a directory they made there first holding their link, never
// turns a write into a directory of root's. A file they write is never
// reached through a link another user planted at its own name either (there
// a link is followed only when it belongs to root, to the program's own
// user, or to the owner of the file it names), is never anything but a
// regular file (a FIFO with a reader that never reads would hang the
// writer), and is created with the mode the caller names.
//
// In a directory another user owns or may write, what another user put
// first under the name is not written into: their file, a file with more
// than one link (a hard link to a file of root's, where the host lets them
// make one), their link or their FIFO. A file the program writes anew or
// appends to (O_TRUNC or O_APPEND: a log) gets a new file of the program's
// own in its place, renamed over theirs at once, so the log goes on and
// they can neither read nor change it; anything else (a lock), a file
// reached through a link, or where the program may not rename over theirs
// (a directory, or no right to), is refused with why.
//
// The owner rule (OpenSSH's "strict modes"): a file is trusted when it is no
// link, is owned by root or the program's own user (or one more owner the
// caller names, such as the Siebel owner for a file only that owner's side
// runs), is writable by nobody else (no group or other write bit, whatever
// the group: an ACL that lets anyone else write shows in the group bits), and
// every directory above it is owned the same way and
// writable by nobody else unless it has the sticky bit; so is every
// directory its path passes through, and a link on the way counts only when
// it belongs to one of those owners.
//
// Windows has no such owners: writes are plain opens of regular files, and
// every file passes the owner rule.
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

class OwnFile {
public:
    // A file's owner (a uid; Windows has none to compare).
#ifdef _WIN32
    using Owner = unsigned;
#else
    using Owner = uid_t;
#endif
    // No extra owner: only root and the program's own user.
    static const Owner kNoOwner = static_cast<Owner>(-1);

    // Opens path as open(2) does with flags and mode (for writing, flags
    // include O_WRONLY or O_RDWR; O_CLOEXEC is added, on Windows binary and
    // no-inherit), without waiting on a FIFO, following a link only as said
    // above, and only onto a regular file (or a character device of root's,
    // such as /dev/null; a directory to read with O_DIRECTORY, as a listing
    // does, UNIX only), looked at before it is opened: what is refused (a
    // device another user leads to) is never opened. O_TRUNC empties a file only once it is known to be
    // the right one. -1 with errno set when refused or failed, and the reason
    // in *reason, to follow the path: "is a link", "is reached through <dir>,
    // a link of uid N (name)" (ELOOP); "is reached through <dir>, a directory
    // of uid N (name)", "is not a regular file", "belongs to uid N, in a directory
    // others can write", "has 2 links, in a directory others can write",
    // "leads to a file that belongs to ..." (EPERM); or the system's error
    // text. A read-only open (no O_CREAT) walks directories as the links
    // rule alone says.
    static int open(const std::string& path, int flags, int mode, std::string* reason = nullptr);
    // Creates a file of its own, prefix followed by a random suffix, open for
    // reading and writing (through open, so mode applies to the new file): a
    // name nobody can guess ahead, made only new (O_EXCL), so that nothing
    // another user put in a shared directory first is ever opened. Its
    // descriptor, the name in *path; -1 with errno set and why in *reason.
    static int createNew(const std::string& prefix, int mode, std::string* path, std::string* reason = nullptr);
    // The same as a stream: how is "w", "a", "w+" or "a+" as fopen takes it.
    static FILE* openStream(const std::string& path, const char* how, int mode, std::string* reason = nullptr);
    // Whether the directory that holds path's last name is one another user
    // owns or may write: what is at the name may be theirs. False when it
    // cannot be reached.
    static bool inSharedDirectory(const std::string& path);

    // Whether path passes the owner rule; when not, why in *reason
    // ("<path> is a link", "<dir> is owned by uid 1001 (siebel)", "<path> is
    // writable by its group or others: ...", see PathWalk::writableWhy).
    // alsoTrusted: one more owner taken as trusted.
    static bool trusted(const std::string& path, std::string* reason = nullptr, Owner alsoTrusted = kNoOwner);
    // Whether the directory and every one above it pass the rule for
    // directories: for a name found in it, such as a link to a program, that
    // no one else could have put there or could replace. A link on the way
    // counts only when it belongs to a trusted owner, and every directory
    // the path passes through must pass too.
    static bool trustedDirectory(const std::string& directory, std::string* reason = nullptr,
                                 Owner alsoTrusted = kNoOwner);
    // Opens path for reading only when it passes the owner rule, without
    // following a link, and only a regular file, looked at before it is
    // opened (a device is never opened): the file opened is the one that
    // was checked. -1 with errno set (EPERM when the rule refused it),
    // the reason in *reason.
    static int openTrusted(const std::string& path, std::string* reason = nullptr, Owner alsoTrusted = kNoOwner);
#ifndef _WIN32
    // As openTrusted, but a link in the file's place, and each link it leads
    // to, is followed when it passes the rule too (root's or the program's
    // user's, in directories that pass): the whole chain is judged, and the
    // file opened is the one at its end, never one reached by the name
    // again. A link of another user: "<path> is a link owned by uid N
    // (name)" (EPERM). With directory: an O_PATH descriptor of the directory
    // that holds the file (the caller closes it) in *directory and the
    // file's name there in *name, for a program run from there
    // (Subprocess::startProgramIn).
    static int openTrustedThroughLinks(const std::string& path, std::string* reason, int* directory = nullptr,
                                       std::string* name = nullptr);
#endif
#ifndef _WIN32
    // Opens with flags (O_CREAT, O_EXCL and O_TRUNC left out; O_NONBLOCK
    // and O_CLOEXEC added) the very file looked (an O_PATH descriptor of
    // name in directory, with its status) was found to be, once the caller
    // has judged it by that status: through the descriptor's /proc/self/fd
    // link, whatever is at the name by now (without /proc, the name again,
    // which must still be that file). So nothing is opened before it is
    // judged: a device's open may act. -1 with errno set (EAGAIN: replaced
    // meanwhile). looked stays the caller's.
    static int reopen(int looked, const struct stat& status, int flags, int directory, const std::string& name);
#endif
    // Opens for reading a file that owner (such as the Siebel owner, for the
    // server's log) may control: reached through directories and links of
    // root's, the program's user's or owner's (the owner rule for
    // directories), and looked at before it is opened (a device or FIFO
    // never is; the file opened is the one looked at): a regular file
    // with one link, and owner's whenever a directory or link of owner's is
    // on the way (so owner cannot lead root to a file of root's). -1 with
    // errno set and why in *reason: the owner rule's reason, "is a link"
    // (ELOOP: a link of another user, or owner's to a file not theirs), "is
    // not a regular file", "has 2 links", "belongs to uid N" (EPERM), or the
    // system's text.
    static int openControlledBy(const std::string& path, Owner owner, std::string* reason = nullptr);
    // The same as a stream to read ("r"); null with errno set and why.
    static FILE* readControlledBy(const std::string& path, Owner owner, std::string* reason);
};
