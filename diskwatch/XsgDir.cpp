#include "diskwatch/XsgDir.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "diskwatch/ShellCommand.h"
#include "diskwatch/XsgDisk.h"
#include "diskwatch/XsgFile.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"

namespace {

const int kLineSize = 2068;

}  // namespace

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
        delete (XsgFile*)it.getData();
    }
    delete subdirs_;
}

int XsgDir::LoadSubDirs(const XsgConst::monitorMode mode, const int intervalSeconds, const int termsInAverage,
                        const bool weighted) {
    TLG1_ENTER("XsgDir::LoadSubDirs");
    if (path_ == nullptr || subdirs_ == nullptr) return 2;
    ShellCommand command("ls -1Lp " + ShellCommand::Quote(path_));
    TLG1_TRACE(TLG1_DETAIL1, "System cmd=<%s>  this=%p", command.GetCommandLine(), (void*)this);
    if (!command.Start()) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Bad response to command <%s>", command.GetCommandLine());
        return 2;
    }
    char line[kLineSize];
    while (command.ReadLine(line, sizeof line)) {
        TLG1_TRACE(TLG1_DETAIL1, "found: <%s>", line);
        size_t length = strlen(line);
        while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = '\0';
        if (length == 0 || line[length - 1] != '/') continue;  // not a directory
        line[--length] = '\0';
        if (length == 0) continue;
        std::string subdirectory = std::string(path_) + "/" + line + "/";
        if (subdirs_->contains(subdirectory.c_str())) continue;

        TLG1_TRACE(TLG1_DETAIL1, "%p Adding XsgFile <%s>", (void*)this, subdirectory.c_str());
        XsgDisk* disk = new (std::nothrow) XsgDisk(subdirectory.c_str(), intervalSeconds);
        if (disk == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! XsgDisk(%s) object not allocated. errno=%s",
                       subdirectory.c_str(), strerror(errno));
            command.Close();
            return 2;
        }
        int rc = disk->LoadSpaceInfo(mode);
        if (rc != 0) {
            if (rc == 1)
                TLG1_TRACE(TLG1_ERROR, "ERROR: Disk <%s> does not exist.", subdirectory.c_str());
            else
                TLG1_TRACE(TLG1_ERROR, "ERROR: Bad response while getting disk info for <%s>.", subdirectory.c_str());
            delete disk;
            command.Close();
            return rc;
        }
        bool added = false;
        XsgDisk* held = XsgDisk::AddToMap(disks_, disk, &added);
        if (held == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! errno=%s", strerror(errno));
            command.Close();
            return 2;
        }
        if (added)
            TLG1_TRACE(TLG1_DETAIL1, "%p Added XsgDisk <%p>: key=<%s>", (void*)this, (void*)held, held->GetMapKey());
        else
            TLG1_TRACE(TLG1_DETAIL1, "XsgDisk %p <%s> already exists", (void*)held, held->GetMapKey());

        XsgFile* file = new (std::nothrow)
            XsgFile(subdirectory.c_str(), nullptr, type_, *held, intervalSeconds, termsInAverage, weighted);
        if (file == nullptr || file->GetName() == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! XsgFile(%s) object not allocated. errno=%s",
                       subdirectory.c_str(), strerror(errno));
            delete file;
            command.Close();
            return 2;
        }
        // The key is the object's own name: stable for as long as the object.
        subdirs_->put(file->GetName(), file);
        TLG1_TRACE(TLG1_DETAIL1, "%p Added XsgFile <%p>: key=<%s>", (void*)this, (void*)file, file->GetName());
    }
    int status = command.Close();
    if (status == -1) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Unable to close the pipe.");
        return 2;
    }
    Subprocess::ExitStatus ended = Subprocess::ExitStatus::fromWaitStatus(status);
    if (ended.succeeded()) return 0;
    if (reported_) return 0;
    TLG1_TRACE(TLG1_ERROR, "WARNING: Status '%d' is returned for command %s.", ended.code(),
               command.GetCommandLine());
    reported_ = true;
    return 1;
}

bool XsgDir::HasDiskPrefix(char* path) {
    if (path == nullptr || strlen(path) < 2) return false;
    if (isalpha((unsigned char)path[0]) && path[1] == ':') return true;
    return path[0] == '\\' && path[1] == '\\';
}
