// XsgDir: a watched directory whose subdirectories are each watched as a
// directory of their own (the docking directory and its TXNPROC). Lists them
// in-process as `ls -1Lp` would (links followed, names beginning with '.'
// left out, any byte of a name kept) and makes one XsgFile per new
// subdirectory, attached to the shared XsgDisk of its file system. The
// directory itself has no row.
//
// No lock of its own: every call runs under the collector's mutex.
#pragma once

#include <string>
#include <vector>

#include "diskwatch/XsgConst.h"

class HashMap;

// The subdirectories of path by name, sorted; false (with the reason in
// problem) when the directory, or one of its entries, could not be read.
// UNIX (XsgMeasure.cpp): as `ls -1Lp` in the C locale, links followed and
// names beginning with '.' left out. Windows (win/XsgMeasure.cpp): through
// the file search, the same rows whatever the system's language.
bool xsgListSubdirectories(const char* path, std::vector<std::string>* names, std::string* problem);

class XsgDir {
public:
    // path is copied (null counts as empty); disks is the controller's disk
    // map, borrowed for the life of the object.
    XsgDir(const char* path, const int type, HashMap& disks);
    // Frees the path and the subdirectory objects (the collector keeps its
    // directories until the process ends); the disks stay with their map.
    ~XsgDir();
    XsgDir(const XsgDir&) = delete;
    XsgDir& operator=(const XsgDir&) = delete;

    const char* GetPath() const { return path_; }
    // Subdirectory path (ending with '/') to its XsgFile; owned here.
    const HashMap& GetSubdirs() const { return *subdirs_; }

    // Lists the directory and adds an object for each new subdirectory (not
    // measured here): 0; 1 the first failed listing, or a new subdirectory's
    // file system was not found; 2 a command or memory failure.
    int LoadSubDirs(const XsgConst::monitorMode mode, const int intervalSeconds, const int termsInAverage,
                    const bool weighted);

    // At least two characters, beginning with a letter and ':' or with two
    // backslashes (a Windows drive or share).
    static bool HasDiskPrefix(char* path);

    // Whether a failure has been reported already.
    bool IsReported() const { return reported_; }
    void SetReported(bool reported) { reported_ = reported; }

private:
    friend class XsgTestPeer;

    char* path_;
    int type_;
    HashMap* subdirs_;
    HashMap* disks_;
    bool reported_ = false;
};
