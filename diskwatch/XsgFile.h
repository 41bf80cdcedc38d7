// XsgFile: one watched directory or file. Measures its size with `du -s -k`,
// keeps the latest on-demand size, a history of interval sizes with an
// average over a configured number of terms (plain, or weighted toward older
// history) and the first size measured, and writes its Files row.
//
// Sizes are megabytes in 32 bits. No lock of its own: every call runs under
// the collector's mutex, and the measurement says so (REQUIRES): the Windows
// walk lets the mutex go for a moment.
#pragma once

#include <stdint.h>
#include <time.h>

#include "client/cp.h"
#include "diskwatch/XsgConst.h"
#include "diskwatch/XsgLock.h"

class XsgDisk;

class XsgFile {
public:
    // One older history entry, newest first. In weighted mode an entry takes
    // a new value only on every second shift that reaches it.
    struct IntervalSize {
        IntervalSize* next = nullptr;
        int32_t size = 0;
        bool update = false;
    };

    // watchDir gets a final '/' when it lacks one; watchFile may be null (a
    // directory). disk is borrowed: the controller's disk map owns it.
    XsgFile(const char* watchDir, const char* watchFile, const int type, XsgDisk& disk, const int intervalSeconds,
            const int termsInAverage, const bool weighted);
    ~XsgFile();
    XsgFile(const XsgFile&) = delete;
    XsgFile& operator=(const XsgFile&) = delete;

    // The measured path: directory followed by the file name.
    const char* GetName() const { return name_; }

    // Stores an on-demand size; the first size ever also fills the history.
    void SetCurrentSize(const long size);
    // Stores an interval size, shifts the history and recomputes the average.
    void SetSizeOnInterval(long size);
    // The shift of the history from entry on, taking size.
    void PropagateSize(IntervalSize* entry, long size);
    // Every stored size (last, second last, history, first, average) := size.
    void ResetHistoricalSize(const long size);
    // Recomputes the average over the configured terms.
    void CalculateAverageSize();

    // The size one hour ago, cached for 59 seconds; -1 when the history does
    // not reach far enough back (IsLastHourKnown is then false).
    long GetSize_LastHour();
    // Whether the latest GetSize_LastHour found a time span.
    bool IsLastHourKnown() const { return lastHourKnown_; }
    // Change against the hour-ago size in percent; kUndefined when unknown.
    int GetPercentChange_LastHour();
    // Hours until the disk's free space is used up at this object's growth
    // of the last hour; kUndefined when it does not grow or it is unknown.
    long GetFreeSpaceExhaustedHours();
    // The size as a percentage of the disk's total; 0 for an unmeasured disk.
    int GetPercentOfDiskUsage();

    // Runs du: 0, 1 the path was not found, 2 the command failed. A failure
    // keeps every value. On Windows the size comes from walking the tree:
    // 0, or 2 when the top cannot be searched.
    int LoadSize(XsgConst::monitorMode mode) REQUIRES(xsg_mutex_lock);
#ifdef _WIN32
    // Adds the bytes of every file that pattern (a file, or "dir\*") finds,
    // subdirectories walked, to high:low: 0, or 2 when the search cannot
    // start. The caller holds xsg_mutex_lock; it is given up for a moment
    // before the walk descends into a search's first entry.
    static int GetDirSize_W32(const char* pattern, uint32_t* high, uint32_t* low) REQUIRES(xsg_mutex_lock);
#endif
    // Measures (mode) and adds the Files row to the answer of request, from
    // the kept values when the measurement failed: 0, or 1 when the row was
    // refused (or, without an agent, the measurement failed).
    int WriteLineToCPCI(Request* request, XsgConst::monitorMode mode) REQUIRES(xsg_mutex_lock);
    // Traces the values and the history.
    void Trace(XsgConst::monitorMode mode);

    // Whether path exists (one final '/' ignored).
    static bool Exists(const char* path);

    int32_t GetCurrentSize() const { return sizeCur_; }
    int32_t GetAverage() const { return average_; }
    int32_t GetType() const { return type_; }
    // Whether the controller has traced a failed interval measurement.
    bool IsReported() const { return reported_; }
    void SetReported(bool reported) { reported_ = reported; }

private:
    friend class XsgTestPeer;

    // value when base is not 0; else 0 when equal and kUndefined otherwise.
    static int percentAgainst(long value, long base);

    char* name_ = nullptr;
    char* watchDir_ = nullptr;
    char* watchFile_ = nullptr;
    int32_t type_;
    int32_t sizeCur_ = 0;
    int32_t interval_seconds_;
    int32_t terms_in_average_;
    bool weighted_;
    int32_t average_ = 0;
    int32_t size_initial_ = 0;
    int32_t last_ = 0;
    int32_t secondLast_ = 0;
    IntervalSize* intervals_ = nullptr;
    time_t time_lastHour_ = 0;
    int32_t size_lastHour_ = 0;
    bool lastHourKnown_ = false;
    char typeText_[12] = "";
    char numberTexts_[9][12] = {};
    bool initialized_ = false;
    bool reported_ = false;
    XsgDisk* disk_;
};
