/*
 * Finds the subdirectories of one directory and keeps a file object for each, tied to the disk
 * object of its file system. LoadSubDirs can be called again and again: it skips paths it already
 * holds, and for a new one it measures a disk, merges that into the shared disk map and then
 * creates the file on whichever disk the map holds. Entries are not removed when a subdirectory
 * disappears. The first error ends the pass, but what was added before it stays.
 */
#include "diskwatch/XsgDir.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "diskwatch/XsgDisk.h"
#include "diskwatch/XsgFile.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"

// A failed allocation is only traced here; LoadSubDirs tests both pointers and returns 2 when
// either is null.
XsgDir::XsgDir(const char* path, const int type, HashMap& disks)
    : path_(strdup(path == nullptr ? "" : path)),
      type_(type),
      subdirs_(new (std::nothrow) HashMap(type == XsgConst::dockingSubdir ? 10 : 200)),
      disks_(&disks) {
    TLG1_ENTER("XsgDir::XsgDir");
    if (path_ == nullptr)
        TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! path_ = %p, errno=%s. Exiting.", (void*)path_, strerror(errno));
    if (subdirs_ == nullptr)
        TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! subdirs_ = %p, errno=%s. Exiting.", (void*)subdirs_,
                   strerror(errno));
    TLG1_TRACE(TLG1_DETAIL1, "GetPath()=<%s>, subdirs_=<%p>", path_ == nullptr ? "" : path_, (void*)subdirs_);
}

XsgDir::~XsgDir() {
    free(path_);
    if (subdirs_ == nullptr) return;
    HashMapIterator it = subdirs_->iterator();
    while (it.hasNext()) {
        it.next();
        // The map's data are plain pointers, so the files are deleted through it before the map
        // itself goes.
        delete (XsgFile*)it.getData();
    }
    delete subdirs_;
}

namespace {}  // namespace

int XsgDir::LoadSubDirs(const XsgConst::monitorMode mode, const int intervalSeconds, const int termsInAverage,
                        const bool weighted) {
    TLG1_ENTER("XsgDir::LoadSubDirs");
    if (path_ == nullptr || subdirs_ == nullptr) return 2;
    TLG1_TRACE(TLG1_DETAIL1, "Listing subdirectories of <%s>  this=%p", path_, (void*)this);
    std::vector<std::string> names;
    std::string problem;
    // A listing that fails part way may still have filled in names; these are handled first and
    // the failure is reported at the end.
    bool whole = xsgListSubdirectories(path_, &names, &problem);
    for (const std::string& name : names) {
        TLG1_TRACE(TLG1_DETAIL1, "found: <%s>", name.c_str());
        std::string subdirectory = std::string(path_) + XsgConst::kSeparator + name + XsgConst::kSeparator;
        if (subdirs_->contains(subdirectory.c_str())) continue;

        TLG1_TRACE(TLG1_DETAIL1, "%p Adding XsgFile <%s>", (void*)this, subdirectory.c_str());
        XsgDisk* disk = new (std::nothrow) XsgDisk(subdirectory.c_str(), intervalSeconds);
        if (disk == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! XsgDisk(%s) object not allocated. errno=%s",
                       subdirectory.c_str(), strerror(errno));
            return 2;
        }
        // Must come before AddToMap, which takes the key from the disk's name and would otherwise
        // file it under its watch path.
        int rc = disk->LoadSpaceInfo(mode);
        if (rc != 0) {
            if (rc == 1)
                TLG1_TRACE(TLG1_ERROR, "ERROR: Disk <%s> does not exist.", subdirectory.c_str());
            else
                TLG1_TRACE(TLG1_ERROR, "ERROR: Bad response while getting disk info for <%s>.", subdirectory.c_str());
            delete disk;
            return rc;
        }
        bool added = false;
        // AddToMap takes over disk and may delete it, also when it returns null, so from here on
        // only held may be used.
        XsgDisk* held = XsgDisk::AddToMap(disks_, disk, &added);
        if (held == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! errno=%s", strerror(errno));
            return 2;
        }
        if (added)
            TLG1_TRACE(TLG1_DETAIL1, "%p Added XsgDisk <%p>: key=<%s>", (void*)this, (void*)held, held->GetMapKey());
        else
            TLG1_TRACE(TLG1_DETAIL1, "XsgDisk %p <%s> already exists", (void*)held, held->GetMapKey());

        XsgFile* file = new (std::nothrow)
            XsgFile(subdirectory.c_str(), nullptr, type_, *held, intervalSeconds, termsInAverage, weighted);
        // A null name means that the object exists but has no usable key. The disk stays, since
        // the map holds it.
        if (file == nullptr || file->GetName() == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! XsgFile(%s) object not allocated. errno=%s",
                       subdirectory.c_str(), strerror(errno));
            delete file;
            return 2;
        }
        // The key is the object's own name: stable for as long as the object.
        subdirs_->put(file->GetName(), file);
        TLG1_TRACE(TLG1_DETAIL1, "%p Added XsgFile <%p>: key=<%s>", (void*)this, (void*)file, file->GetName());
    }
    // A failed listing returns 1 once; later ones return 0 until SetReported(false) is called.
    if (whole || reported_) return 0;
    TLG1_TRACE(TLG1_ERROR, "WARNING: The subdirectories of <%s> cannot be listed (%s).", path_, problem.c_str());
    reported_ = true;
    return 1;
}

bool XsgDir::HasDiskPrefix(char* path) {
    if (path == nullptr || strlen(path) < 2) return false;
    // The cast matters for bytes above 127: isalpha is undefined for negative values.
    if (isalpha((unsigned char)path[0]) && path[1] == ':') return true;
    return path[0] == '\\' && path[1] == '\\';
}
