// XsgFS: the collector's controller. Reads the configuration (XsgSettings),
// sets up the seven watched slots and the disk map, registers
// File_System and Files with the agent, measures on an interval thread and
// answers the agent's data requests.
//
// One mutex, xsg_mutex_lock (XsgLock.h), guards the disk map and every
// disk, watched object and cache: a data request holds it for its whole
// answer, the interval thread for one slot at a time.
//
// Tests: tests/diskwatch/DiskwatchProgramTest.cpp and
// tests/e2e/DiskwatchE2ETest.cpp.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "client/cp.h"
#include "diskwatch/XsgConst.h"
#include "diskwatch/XsgLock.h"
#include "diskwatch/XsgSettings.h"
#include "siebel/Settings.h"

class HashMap;
class XsgDir;
class XsgFile;

// The interval thread's entry: runs collectOnInterval of the controller.
void* startIntervalThread(void*);
// Starts a thread with default attributes: pthread_create's result. A seam:
// tests put a failing one in its place.
extern int (*xsgCreateThread)(pthread_t* thread, void* (*entry)(void*));

class XsgFS {
public:
    // Configuration errors sent to the agent instead of rows.
    enum {
        kNoRoot = siebel::NO_ROOT,
        kNoVersion = siebel::VERSION_MISSING,
        kNoGateway = siebel::GATEWAY_MISSING,
        kNoAdminId = siebel::ADMINID_MISSING,
        kNoAdminPassword = siebel::PASSWORD_MISSING,
        kNoEnterprise = siebel::ENTERPRISE_MISSING,
        kServerNameMismatch = siebel::SERVERNAME_MISMATCH,
        kInstallRootNoDrive = siebel::INSTALL_ROOT_NO_DRIVE,     // Windows
        kNameServerRootNoDrive = siebel::GATEWAY_ROOT_NO_DRIVE,  // Windows
        kNoInstallRoot = siebel::INSTALL_ROOT_MISSING,
        kNoNameServerRoot = siebel::GATEWAY_ROOT_MISSING,
    };
    // The one controller, made on first use and never destroyed (the
    // interval thread may still use it while the process exits).
    static XsgFS& GetInstance();

    // Reads and checks the configuration and sets up the watched objects: 0;
    // 1 a configuration error (GetErrorCode); 2 out of memory.
    int initialize();
    // Makes the watched objects of the roots that are set: 0 or 2.
    int setupObjects();
    // One watched file or directory with its disk: 0, or 2 out of memory.
    static int setupFileMon(XsgFile** slot, const char* directory, const char* file, XsgConst::fileType type,
                            HashMap* disks, int intervalSeconds, int termsInAverage, bool weighted);
    // One watched directory of subdirectories: 0, or 2 out of memory.
    static int setupSubdirectoriesMon(XsgDir** slot, const char* directory, XsgConst::fileType type, HashMap* disks);

    // Connects and registers both groups (nothing in local-debug mode); sends
    // the configuration error as an event to both: 0 or the library's code.
    int registerWithAgent();
    // Measure every disk / every watched object; failures traced once each.
    // Called with the mutex held; refreshFiles lets it go between slots.
    void refreshDisks(XsgConst::monitorMode mode) REQUIRES(xsg_mutex_lock);
    void refreshFiles(XsgConst::monitorMode mode) REQUIRES(xsg_mutex_lock);
    // The interval loop (until runState_ is 0); nothing when misconfigured.
    void* collectOnInterval(void*) EXCLUDES(xsg_mutex_lock);
    // Adds the rows of one group to the answer of request: the largest
    // result of the parts and result.
    int getDisks(XsgConst::monitorMode mode, Request* request, int result) REQUIRES(xsg_mutex_lock);
    int getFiles(XsgConst::monitorMode mode, Request* request, int result) REQUIRES(xsg_mutex_lock);
    // Answers one data request (mutex held).
    void collectData(Request* request, XsgConst::monitorMode mode) REQUIRES(xsg_mutex_lock);
    // The request loop: until the agent stops (in local-debug mode, forever).
    void collectOnDemand() EXCLUDES(xsg_mutex_lock);

    int GetErrorCode() const { return settings_.errorCode(); }
    int GetPollIntervalSeconds() const { return settings_.pollIntervalSeconds(); }
    int GetAverageTermCount() const { return settings_.averageTermCount(); }
    bool GetAverageIsWeighted() const { return settings_.averageIsWeighted(); }
    void SetRunState(int state) { runState_ = state; }

private:
    friend class XsgTestPeer;

    XsgFS();
    XsgFS(const XsgFS&) = delete;
    XsgFS& operator=(const XsgFS&) = delete;

    // The slot's objects (1 to 7); null when the slot has none. What they
    // point at is the lock's.
    XsgFile* fileSlot(int slot) const REQUIRES(xsg_mutex_lock);
    XsgDir* dirSlot(int slot) const REQUIRES(xsg_mutex_lock);
    // Measures one watched object for refreshFiles.
    void refreshFile(XsgFile* file, XsgConst::monitorMode mode) REQUIRES(xsg_mutex_lock);
    // Adds one object's row for getFiles.
    static int writeFileRow(XsgFile* file, XsgConst::monitorMode mode, Request* request, int result)
        REQUIRES(xsg_mutex_lock);
    // Lists a watched directory for refreshFiles/getFiles, tracing failures once.
    int loadSubDirs(XsgDir* dir, XsgConst::monitorMode mode, bool fromRequest) REQUIRES(xsg_mutex_lock);

    XsgSettings settings_;
    char handle1_[6] = "";
    char handle2_[6] = "";
    std::atomic<int32_t> runState_{0};
    // Set before the interval thread starts; what they point at is measured
    // and read only under the lock.
    XsgFile* installRootFile_ PT_GUARDED_BY(xsg_mutex_lock) = nullptr;
    XsgFile* logDirFile_ PT_GUARDED_BY(xsg_mutex_lock) = nullptr;
    XsgFile* logFile_ PT_GUARDED_BY(xsg_mutex_lock) = nullptr;
    XsgFile* logArchiveFile_ PT_GUARDED_BY(xsg_mutex_lock) = nullptr;
    XsgDir* dockingDir_ PT_GUARDED_BY(xsg_mutex_lock) = nullptr;
    XsgDir* txnprocDir_ PT_GUARDED_BY(xsg_mutex_lock) = nullptr;
    XsgFile* nsLogDirFile_ PT_GUARDED_BY(xsg_mutex_lock) = nullptr;
    HashMap* diskMap_ PT_GUARDED_BY(xsg_mutex_lock) = nullptr;
};
