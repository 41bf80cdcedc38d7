/*
 * Sets up the watched files, directories and their shared disks, then serves them from two loops:
 * one measures on the polling interval, the other answers data requests. initialize has to run
 * before both, since it makes the disk map and the slot objects. The loops share these objects, so
 * each takes the mutex around measuring and writing rows. For a request the handle picks disks or
 * files, the row writers return small codes, and the largest code decides whether rows or an error
 * go back.
 */
#include "diskwatch/XsgFS.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <utility>
#include <vector>

#include "diskwatch/XsgDir.h"
#include "diskwatch/XsgDisk.h"
#include "diskwatch/XsgFile.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"

namespace {

const int kDetail08 = 0x08;
const int kDetail20 = 0x20;

const char kFileSystemGroup[] = "File_System";
const char kFilesGroup[] = "Files";
// collectData compares only the first four characters, so the two handles must differ within them.
// registerWithAgent copies them with strcpy into six-byte members, which leaves room for five
// characters and the terminator.
const char kDiskHandle[] = "ag11";
const char kFilesHandle[] = "ag22";

const char* orNull(const char* text) { return text == nullptr ? "(null)" : text; }

// Sleeps seconds through the time seam, in chunks the millisecond call holds.
void sleepSeconds(long long seconds) {
    // 9000 seconds are slept as 3600, 3600 and 1800; zero or less returns at once. A chunk of 3600
    // seconds is 3,600,000 milliseconds, well inside 32 bits.
    while (seconds > 0) {
        long long chunk = seconds < 3600 ? seconds : 3600;
        UTL1_Sleep((int)chunk);
        seconds -= chunk;
    }
}

}  // namespace

int (*xsgCreateThread)(pthread_t*, void* (*)(void*)) = [](pthread_t* thread, void* (*entry)(void*)) {
    return pthread_create(thread, nullptr, entry, nullptr);
};

void* startIntervalThread(void*) {
    xsgLock();
    XsgFS& controller = XsgFS::GetInstance();
    xsgUnlock();
    return controller.collectOnInterval(nullptr);
}

XsgFS& XsgFS::GetInstance() {
    static XsgFS* instance = new XsgFS;
    return *instance;
}

XsgFS::XsgFS() {}

int XsgFS::initialize() {
    TLG1_ENTER("XsgFS::initialize");
    int rc = settings_.read();
    // Returning here leaves diskMap_ and the slots null. refreshDisks and getDisks test for the
    // null map, and collectData answers with the configuration error before it looks at any slot.
    if (rc != 0) return rc;
    diskMap_ = new (std::nothrow) HashMap();
    if (diskMap_ == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! errno=%s", strerror(errno));
        return 2;
    }
    TLG1_ALWAYS("Created disk map <%p>", (void*)diskMap_);
    return setupObjects();
}

int XsgFS::setupObjects() {
    TLG1_ENTER("XsgFS::setupObjects");
    TLG1_TRACE(TLG1_DETAIL, "Setting up objects to be monitored.");
    int rc = 0;
    // Once one setup has failed, rc turns each later call of these two helpers into a no-op, so
    // the calls below need no checks and the first failure is returned. The directory is taken by
    // value because convertSlashes edits the characters in place.
    auto file = [&](XsgFile** slot, std::string directory, const char* name, XsgConst::fileType type) {
        if (rc != 0) return;
        XsgConst::convertSlashes(&directory[0]);
        rc = setupFileMon(slot, directory.c_str(), name, type, diskMap_, settings_.pollIntervalSeconds(), settings_.averageTermCount(),
                          settings_.averageIsWeighted());
    };
    auto dir = [&](XsgDir** slot, std::string directory, XsgConst::fileType type) {
        if (rc != 0) return;
        XsgConst::convertSlashes(&directory[0]);
        rc = setupSubdirectoriesMon(slot, directory.c_str(), type, diskMap_);
    };
    if (XsgConst::isDefined(settings_.installRoot())) {
        XsgConst::convertSlashes(settings_.installRoot());
        // Windows keeps the server's directories directly under the root.
        std::string serverDir = XsgConst::kSeparator == '\\'
                                    ? std::string(settings_.installRoot())
                                    : siebel::serverDirectory(settings_.installRoot(), settings_.enterprise(),
                                                              settings_.serverName());
        file(&installRootFile_, settings_.installRoot(), nullptr, XsgConst::installRoot);
        file(&logDirFile_, serverDir + "/log", nullptr, XsgConst::serverLog);
        file(&logFile_, serverDir + "/log", settings_.serverLogFileName().c_str(), XsgConst::serverLog);
        file(&logArchiveFile_, serverDir + "/logarchive", nullptr, XsgConst::logArchive);
        dir(&dockingDir_, serverDir + "/docking", XsgConst::dockingSubdir);
        dir(&txnprocDir_, serverDir + "/docking/TXNPROC", XsgConst::txnprocSubdir);
    }
    // The gateway root is independent of the install root: either, both or neither may be set.
    // Slots without a root stay null and the loops pass over them.
    if (XsgConst::isDefined(settings_.gatewayNsRoot()))
        file(&nsLogDirFile_, std::string(settings_.gatewayNsRoot()) + "/log", nullptr, XsgConst::nameServerLog);
    if (rc != 0) return rc;
    TLG1_TRACE(TLG1_DETAIL1, "Completed setting up objects to be monitored.");
    return 0;
}

// Measures a new disk first and only then asks the map whether it is known, because the key is the
// file-system name that a measurement yields. Two directories on one file system thus end up
// sharing one XsgDisk.
int XsgFS::setupFileMon(XsgFile** slot, const char* directory, const char* file, XsgConst::fileType type,
                        HashMap* disks, int intervalSeconds, int termsInAverage, bool weighted) {
    TLG1_ENTER("XsgFS::setupFileMon");
    XsgDisk* disk = new (std::nothrow) XsgDisk(directory, intervalSeconds);
    if (disk == nullptr) {
        TLG1_ALWAYS("ERROR: Out of memory! XsgDisk(%s) object not allocated. errno=%s", directory, strerror(errno));
        return 2;
    }
    // A failed measurement is traced but does not stop the setup. The disk is kept under a
    // substitute key and measured again by the loops, so a path that appears later is picked up.
    int rc = disk->LoadSpaceInfo(XsgConst::onDemand);
    if (rc == 1) TLG1_TRACE(TLG1_ERROR, "ERROR: 0: Disk <%s> does not exist.", directory);
    if (rc == 2) TLG1_TRACE(TLG1_ERROR, "ERROR: 0: Bad response while getting disk info for <%s>.", directory);
    bool added = false;
    // AddToMap may delete the disk passed in and hand back the one already held, so the old
    // pointer must not be used after this call. The map keeps the disk even when creating the file
    // object below fails.
    disk = XsgDisk::AddToMap(disks, disk, &added);
    if (disk == nullptr) {
        TLG1_ALWAYS("ERROR: Out of memory! XsgDisk(%s) object not allocated. errno=%s", directory, strerror(errno));
        return 2;
    }
    if (added) TLG1_TRACE(TLG1_DETAIL1, "Added XsgDisk <%p>: key=<%s>", (void*)disk, disk->GetMapKey());
    XsgFile* object =
        new (std::nothrow) XsgFile(directory, file, type, *disk, intervalSeconds, termsInAverage, weighted);
    // GetName is null when the constructor could not copy the name, so such a half-built object
    // counts as out of memory. The slot is written only after this check and does not end up
    // pointing at the deleted object.
    if (object == nullptr || object->GetName() == nullptr) {
        TLG1_ALWAYS("ERROR: Out of memory! XsgFile(%s) object not allocated. errno=%s", directory, strerror(errno));
        delete object;
        return 2;
    }
    *slot = object;
    TLG1_ALWAYS("Created XsgFile <%p>: <%s>", (void*)object, object->GetName());
    return 0;
}

int XsgFS::setupSubdirectoriesMon(XsgDir** slot, const char* directory, XsgConst::fileType type, HashMap* disks) {
    TLG1_ENTER("XsgFS::setupSubdirectoriesMon");
    XsgDir* object = new (std::nothrow) XsgDir(directory, type, *disks);
    if (object == nullptr || object->GetPath() == nullptr) {
        TLG1_ALWAYS("ERROR: Out of memory! XsgDir(%s) object not allocated. errno=%s", directory, strerror(errno));
        delete object;
        return 2;
    }
    *slot = object;
    TLG1_ALWAYS("Created XsgDir <%p>: <%s>", (void*)object, object->GetPath());
    return 0;
}

int XsgFS::registerWithAgent() {
    TLG1_ENTER("XsgFS::registerWithAgent");
    bool localDebug = XsgConst::GetInstance().GetLocalDebug();
    if (!localDebug) {
        int rc = cp_OpenConnection();
        if (rc != 0) {
            TLG1_TRACE(TLG1_ERROR, "cp_OpenConnection rc=<%d>", rc);
            return rc;
        }
    }
    // Filled in before the local-debug return, because collectOnDemand puts these handles into the
    // requests it makes up in that mode.
    strcpy(handle1_, kDiskHandle);
    strcpy(handle2_, kFilesHandle);
    if (localDebug) return 0;
    int rc = cp_RegisterAttrGroup(kFileSystemGroup, 1, handle1_);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "cp_RegisterAttrGroup rc=<%d>", rc);
        return rc;
    }
    rc = cp_RegisterAttrGroup(kFilesGroup, 2, handle2_);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "cp_RegisterAttrGroup rc=<%d>", rc);
        return rc;
    }
    rc = cp_RegistrationComplete();
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "cp_RegistrationComplete rc=<%d>", rc);
        return rc;
    }
    // A configuration error is not a failure of registration: it goes out as an event on both
    // handles once registration is complete, and the result is still 0.
    if (settings_.errorCode() != 0) {
        TLG1_TRACE(TLG1_ERROR, "Sending Event ERROR to agent: <%d>", settings_.errorCode());
        cp_SendEventError(settings_.errorCode(), handle1_);
        cp_SendEventError(settings_.errorCode(), handle2_);
    }
    return 0;
}

void XsgFS::refreshDisks(XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgFS::refreshDisks");
    if (diskMap_ == nullptr) return;
    HashMapIterator it = diskMap_->iterator();
    while (it.hasNext()) {
        it.next();
        XsgDisk* disk = (XsgDisk*)it.getData();
        int rc = disk->LoadSpaceInfo(mode);
        if (rc == 0) continue;
        // A missing path is traced once; a command that fails, every time.
        if (rc == 1 && !disk->IsReported())
            TLG1_TRACE(TLG1_ERROR, "%d:%p ERROR: Disk <%s> does not exist.", (int)mode, (void*)disk,
                       disk->GetWatchPath());
        else if (rc != 1)
            TLG1_TRACE(TLG1_ERROR, "%d:%p ERROR: Bad response while getting disk info for <%s>.", (int)mode,
                       (void*)disk, disk->GetWatchPath());
        disk->SetReported(true);
    }
}

// The slot number fixes the order in which objects are measured and rows are written. Numbers 5
// and 6 belong to dirSlot; one that neither function knows, such as 0, gives null.
XsgFile* XsgFS::fileSlot(int slot) const {
    switch (slot) {
        case 1: return installRootFile_;
        case 2: return logDirFile_;
        case 3: return logFile_;
        case 4: return logArchiveFile_;
        case 7: return nsLogDirFile_;
        default: return nullptr;
    }
}

XsgDir* XsgFS::dirSlot(int slot) const {
    if (slot == 5) return dockingDir_;
    if (slot == 6) return txnprocDir_;
    return nullptr;
}

void XsgFS::refreshFile(XsgFile* file, XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgFS::refreshFile");
    int rc = file->LoadSize(mode);
    file->Trace(mode);
    // Both kinds of failure are traced once per object here, unlike a failing disk command, which
    // refreshDisks traces on each pass.
    if (rc == 0 || file->IsReported()) return;
    if (rc == 1)
        TLG1_TRACE(TLG1_ERROR, "%d: ERROR: File or directory <%s> does not exist.", (int)mode, file->GetName());
    else
        TLG1_TRACE(TLG1_ERROR, "%d: ERROR: Bad response while getting file size of <%s>.", (int)mode,
                   file->GetName());
    file->SetReported(true);
}

// A missing directory is traced once, any other failure each time. fromRequest changes only the
// text of the trace. On a nonzero result the callers leave the subdirectory map alone for this
// round.
int XsgFS::loadSubDirs(XsgDir* dir, XsgConst::monitorMode mode, bool fromRequest) {
    TLG1_ENTER("XsgFS::loadSubDirs");
    int rc = dir->LoadSubDirs(mode, settings_.pollIntervalSeconds(), settings_.averageTermCount(), settings_.averageIsWeighted());
    if (rc == 0) return 0;
    if (rc == 1 && !dir->IsReported()) {
        if (fromRequest)
            TLG1_TRACE(TLG1_ERROR, "%d: ERROR: Directory <%s> does not exist.", (int)mode, dir->GetPath());
        else
            TLG1_TRACE(TLG1_ERROR, "%d:%p ERROR: Directory <%s> does not exist.", (int)mode, (void*)dir,
                       dir->GetPath());
    } else if (rc != 1) {
        if (fromRequest)
            TLG1_TRACE(TLG1_ERROR, "%d: ERROR: Bad response when getting subdirectories of <%s>. Exiting.",
                       (int)mode, dir->GetPath());
        else
            TLG1_TRACE(TLG1_ERROR, "%d:%p ERROR: Bad response when getting subdirectories of <%s>. Exiting.",
                       (int)mode, (void*)dir, dir->GetPath());
    }
    dir->SetReported(true);
    return rc;
}

void XsgFS::refreshFiles(XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgFS::refreshFiles");
    // Slot 0 holds nothing, but its turn still releases the mutex, which gives a request a chance
    // between refreshDisks and the first file.
    for (int slot = 0; slot <= 7; slot++) {
        if (XsgFile* file = fileSlot(slot)) {
            refreshFile(file, mode);
        } else if (XsgDir* dir = dirSlot(slot)) {
            if (loadSubDirs(dir, mode, false) == 0) {
                // The iterator must be finished before the mutex is released at the end of the
                // slot, since a request can run LoadSubDirs on the same directory in that gap.
                HashMapIterator it = dir->GetSubdirs().iterator();
                while (it.hasNext()) {
                    it.next();
                    refreshFile((XsgFile*)it.getData(), mode);
                }
            }
        }
        // Let a waiting data request in between two slots.
        xsgUnlock();
        xsgLock();
    }
}

void* XsgFS::collectOnInterval(void*) {
    TLG1_ENTER("XsgFS::collectOnInterval");
    if (settings_.errorCode() != 0) return nullptr;
    TLG1_TRACE(TLG1_DETAIL | kDetail20, "Interval thread started, interval=<%d> seconds.", settings_.pollIntervalSeconds());
    for (long count = 1;; count++) {
        time_t start = UTL1_Time();
        // runState_ starts at 0, so SetRunState must have set another value before the thread
        // starts, or the loop ends on its first pass. It is read once a pass: a stop set during
        // the sleep takes effect when the sleep is over.
        if (runState_ == 0) {
            TLG1_TRACE(TLG1_DETAIL | kDetail20, "%ld: Shutting down interval thread.", count);
            break;
        }
        xsgLock();
        refreshDisks(XsgConst::onInterval);
        refreshFiles(XsgConst::onInterval);
        xsgUnlock();
        time_t end = UTL1_Time();
        long long duration = (long long)(end - start);
        // Measuring, and waiting for the mutex, count as part of the interval: with 300 seconds
        // configured, 20 seconds of work leave 280 to sleep, and 320 seconds leave 0, so the next
        // pass starts at once.
        long long pause = duration < settings_.pollIntervalSeconds() ? settings_.pollIntervalSeconds() - duration : 0;
        TLG1_TRACE(TLG1_DETAIL | kDetail20, "%ld: interval start=<%ld> end=<%ld> duration=<%lld> sleep=<%lld>", count,
                   (long)start, (long)end, duration, pause);
        sleepSeconds(pause);
    }
    return nullptr;
}

int XsgFS::getDisks(XsgConst::monitorMode mode, Request* request, int result) {
    TLG1_ENTER("XsgFS::getDisks");
    if (diskMap_ == nullptr) return result;
    HashMapIterator it = diskMap_->iterator();
    while (it.hasNext()) {
        it.next();
        XsgDisk* disk = (XsgDisk*)it.getData();
        // A disk not held under its own name (its path appeared only after
        // start, or another file system was mounted there) is measured first:
        // when another entry holds the file system it now finds, its row
        // would repeat that one.
        if (disk->GetName() == nullptr || strcmp(disk->GetName(), it.getKey()) != 0) {
            int rc = disk->LoadSpaceInfo(mode);
            if (rc != 0) {
                if (rc > result) result = rc;  // no row, as for any disk df cannot measure
                continue;
            }
            // Say a disk keyed /dev/a now finds /dev/b. If another object is held under /dev/b,
            // that one writes the row on its own turn and this one is skipped; if the name is not
            // held, the row is written here.
            const XsgDisk* holder = (const XsgDisk*)diskMap_->get(disk->GetName());
            if (holder != nullptr && holder != disk) continue;
        }
        int rc = disk->WriteLineToCPCI(request, mode);
        // The largest code wins: 1 still lets collectData send the rows, while a single 2 turns
        // the whole answer into an error.
        if (rc > result) result = rc;
    }
    return result;
}

int XsgFS::writeFileRow(XsgFile* file, XsgConst::monitorMode mode, Request* request, int result) {
    int rc = file->WriteLineToCPCI(request, mode);
    return rc > result ? rc : result;
}

int XsgFS::getFiles(XsgConst::monitorMode mode, Request* request, int result) {
    TLG1_ENTER("XsgFS::getFiles");
    for (int slot = 1; slot <= 7; slot++) {
        if (XsgFile* file = fileSlot(slot)) {
            // A missing path is left out without raising result, so it causes neither a row nor an
            // error.
            if (XsgFile::Exists(file->GetName())) result = writeFileRow(file, mode, request, result);
        } else if (XsgDir* dir = dirSlot(slot)) {
            if (!XsgFile::Exists(dir->GetPath())) continue;
            int rc = loadSubDirs(dir, mode, true);
            if (rc > result) result = rc;
            if (rc != 0) continue;
            HashMapIterator it = dir->GetSubdirs().iterator();
            while (it.hasNext()) {
                it.next();
                result = writeFileRow((XsgFile*)it.getData(), mode, request, result);
            }
        }
    }
    return result;
}

void XsgFS::collectData(Request* request, XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgFS::collectData");
    bool localDebug = XsgConst::GetInstance().GetLocalDebug();
    if (settings_.errorCode() != 0) {
        if (!localDebug) cp_SendError(settings_.errorCode(), request->id);
        return;
    }
    const char* handle = (const char*)request->handle;
    int result = 0;
    // A handle that matches neither text leaves result at 0, and the request is answered without
    // rows.
    if (handle != nullptr && strncmp(handle, kDiskHandle, 4) == 0)
        result = getDisks(mode, request, 0);
    else if (handle != nullptr && strncmp(handle, kFilesHandle, 4) == 0)
        result = getFiles(mode, request, 0);
    if (localDebug) return;
    if (result <= 1) {
        cp_SendData(request->id);
    } else {
        TLG1_TRACE(TLG1_ERROR, "%d: SEND ERROR, HANDLE=<%s>, ID=<%s>", result, orNull(handle), orNull(request->id));
        cp_SendError(CP_STATE_ERROR, request->id);
    }
}

void XsgFS::collectOnDemand() {
    TLG1_ENTER("XsgFS::collectOnDemand");
    bool localDebug = XsgConst::GetInstance().GetLocalDebug();
    time_t previousStart = 0;
    char localId[] = "local";
    for (long pass = 0;; pass++) {
        Request local = {};
        Request* request = nullptr;
        if (!localDebug) {
            TLG1_TRACE(TLG1_DETAIL1 | kDetail20, "%ld: Waiting for a request.", pass);
            int rc = cp_WaitForRequest(&request);
            if (request == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "%ld: No request record, rc=<%d>.", pass, rc);
                break;
            }
        } else {
            // With 60 seconds to the minute this is 660 seconds between made-up requests. Pass 0
            // does not wait; even passes ask for the files, odd ones for the disks.
            long interval = 11L * settings_.secondsPerMinute();
            if (pass > 0) {
                // Sleeps one second at a time and reads the clock again, so the wait ends by
                // elapsed time and not by a count of sleeps.
                for (time_t now = UTL1_Time(); now - previousStart < interval; now = UTL1_Time()) {
                    char text[32] = "";
                    ctime_r(&now, text);
                    TLG1_TRACE(TLG1_DETAIL | kDetail20, "%ld: Sleep %ld seconds (interval=%ld sec.) at time %s", pass,
                               (long)(interval - (now - previousStart)), interval, text);
                    UTL1_Sleep(1);
                }
            }
            previousStart = UTL1_Time();
            local.type = CP_REQUEST_DATA;
            local.handle = pass % 2 == 0 ? handle2_ : handle1_;
            local.id = localId;
            request = &local;
        }
        TLG1_TRACE(TLG1_DETAIL1 | kDetail08, "%ld: Request type=<%d>, handle=<%s>, id=<%s>", pass, request->type,
                   orNull((const char*)request->handle), orNull(request->id));
        // The type is turned into a flag because the request is freed before the loop decides
        // whether to stop. Types other than data and shutdown are freed without an answer.
        bool stop = false;
        if (request->type == CP_REQUEST_DATA) {
            xsgLock();
            collectData(request, XsgConst::onDemand);
            xsgUnlock();
            TLG1_TRACE(TLG1_DETAIL1 | kDetail08, "%ld: Answered request id=<%s>", pass, orNull(request->id));
        } else if (request->type == CP_REQUEST_SHUTDOWN) {
            stop = true;
        }
        // In local-debug mode the request lives on this stack and must not be handed to
        // cp_FreeRequest.
        if (!localDebug) cp_FreeRequest(request);
        if (stop) break;
    }
}
