// Opening the files a program keeps for itself (trace, configuration, key
// files, its start-up log): never inherited by a child program, on Windows
// read and written as bytes, without text-mode translation, and never
// written through a link that another user put in place of the file.
#pragma once

#include <fcntl.h>

#include <string>

#ifdef _WIN32
#define ZVW_O_PRIVATE (O_BINARY | O_NOINHERIT)
#else
#define ZVW_O_PRIVATE O_CLOEXEC
#endif

namespace zvw {

// Opens path as open(2) does with flags (ZVW_O_PRIVATE added) and mode, but
// follows a symbolic link in place of the file only when the link belongs
// to the program's own user, to root, or to the owner of the file it names.
// A link another user planted in a shared directory (/tmp) thus cannot turn
// the program's writes, or the truncation of a log, onto a file of the
// program's user; a link that names no file is not followed either (the
// file would be created where the link's owner chose). A file reached
// through a link is truncated (O_TRUNC) only once it is known to be the
// right one. Only a regular file (or root's /dev/null) is opened: a FIFO in
// its place would hang the program. A link on the way to it, and a file
// another user made first in a shared directory, are dealt with as
// OwnFile::open says. -1 with errno set, ELOOP for a link refused
// (*refusedLink set too), EPERM for a file of another kind or of another
// user. This is OwnFile::open (process/OwnFile.h), for reading too.
// Windows: a plain open.
int openOwnFile(const std::string& path, int flags, int mode, bool* refusedLink = nullptr);

}  // namespace zvw
