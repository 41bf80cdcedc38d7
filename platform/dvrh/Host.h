// Host: what the universal provider needs of the operating system, with one
// body per platform: Host.cpp (POSIX) and win/Host.cpp (Windows). The rest
// of the library is the same on both.
//
// A log is read through its own open file, shared with its writer: on
// Windows with FILE_SHARE_READ, FILE_SHARE_WRITE and FILE_SHARE_DELETE, so
// that the writer may go on writing, and a rotation may rename or delete the
// file while the provider holds it. A file is known by its identity
// (FileId: device and inode, or volume and file index), which stays with it
// across a rename.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// The formats as our printf takes them: on Windows the C99 one the build
// selects (__USE_MINGW_ANSI_STDIO), not the system library's.
#ifdef __MINGW32__
#define DVRH_PRINTF_FORMAT gnu_printf
#else
#define DVRH_PRINTF_FORMAT printf
#endif

namespace dvrh {

struct FileId {
    uint64_t volume = 0;
    uint64_t high = 0;  // for 128-bit ids; 0 where the inode or file index fits in low
    uint64_t low = 0;
    bool operator<(const FileId& o) const {
        if (volume != o.volume) return volume < o.volume;
        return high != o.high ? high < o.high : low < o.low;
    }
    bool operator==(const FileId& o) const { return volume == o.volume && high == o.high && low == o.low; }
    bool operator!=(const FileId& o) const { return !(*this == o); }
};

// What a path names now.
enum class PathKind {
    Missing,     // nothing (or a directory on the way is missing)
    Regular,     // a regular file, *id set
    NotRegular,  // a directory, a device, a pipe
    Failed,      // it could not be looked at: *error says why
};
PathKind lookAt(const std::string& path, FileId* id, std::string* error);

// Whether text holds a wildcard of findFiles (*, ? or [).
bool hasWildcard(const std::string& pattern);
// The paths that pattern matches now, sorted; a pattern with no wildcard is
// not given here. POSIX: glob(3). Windows: *, ? and [...] in any part of the
// path, names compared without regard to case, as the file system does.
std::vector<std::string> findFiles(const std::string& pattern);

// One log file open for reading.
class LogFile {
public:
    // Where the file stands among the names of its file system.
    enum class Presence {
        Named,          // it has a name
        Deleted,        // no name is left; its writer may still write to it
        DeletePending,  // deleted, but its name stays taken while it is open
                        // (Windows): it must be let go for the name to be free
    };

    // Opens path for reading, shared with any writer, renamer or deleter,
    // without blocking on a pipe or a device. Null, with *error, on failure.
    static std::unique_ptr<LogFile> open(const std::string& path, std::string* error);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const FileId& id() const { return id_; }
    // The file's size now; false when it cannot be told.
    bool size(int64_t* size) const;
    Presence presence() const;
    // Reads at most length bytes at offset into buffer: the count read (0 at
    // the end), or -1 with *error.
    long long readAt(int64_t offset, char* buffer, size_t length, std::string* error) const;
    // Why the file, opened through path, must not be read, or "" when it may.
    // POSIX: every symbolic link on the way must belong to the file's owner
    // or to this process's user, and the way must end at this very file.
    // Windows: the same rule for every reparse point on the way that stands
    // for another name (symbolic links and junctions), by their owners' SIDs.
    std::string linkRefusal(const std::string& path) const;

private:
    LogFile() = default;

    intptr_t handle_ = -1;  // a descriptor, or a HANDLE
    FileId id_;
    uint32_t owner_ = 0;  // POSIX: the owner's uid
};

// Monotonic time in nanoseconds.
long long monotonicNs();
// The calling thread's id as the system shows it.
long long currentThreadId();
// Names the calling thread where the system keeps thread names.
void nameThisThread(const char* name);
// Appends one line to the file at path, or to standard error when path is
// empty or the file cannot be opened. Never waits on the open, and never
// writes into a file of another user's choice (POSIX: OwnFile's rules; on
// Windows no link is written through); a refusal is said once on standard
// error.
void appendTraceLine(const std::string& path, const std::string& line);

// While one lives, the calling thread takes no signal, so that a thread it
// starts takes none either (POSIX; nothing on Windows).
class SignalsBlocked {
public:
    static const size_t kSavedMaskBytes = 128;  // a sigset_t

    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    alignas(8) unsigned char previous_[kSavedMaskBytes];  // the previous mask
};

}  // namespace dvrh
