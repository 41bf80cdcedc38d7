// Provider: one started universal provider (a DVRH_Handle): its callbacks,
// its trace, and one watcher thread per loaded metafile.
//
// The files of one metafile are bounded by UMX_LOG_MONITOR_MAX_FILES (read at
// each load; default kDefaultMaxFiles, at least 1). Every trace message is
// written through ShellText::printable: file names and lines come from
// whoever may write the watched directories.
//
// Locks: mutex_ guards the watcher list, the loaded table names and the stop
// flag's changes; traceMutex_ (after mutex_, were both held) keeps trace
// lines whole. No trace file is opened under mutex_: a load writes its
// lines once it lets go.
// The callbacks are atomics, read by the watchers without a lock. No lock is
// held while a callback runs, so a callback may call back into the library
// (even stop the provider) without deadlock.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dvrh/TableWatch.h"
#include "platform/dvrh/dvrh.h"
#include "process/Mutex.h"

namespace dvrh {

class Provider : public WatchSink, public std::enable_shared_from_this<Provider> {
public:
    static const size_t kDefaultMaxFiles = 256;
    // Bytes of one trace message.
    static const size_t kTraceLimit = 2048;

    // tracePath: the file that receives the provider's messages, or "" for
    // standard error.
    Provider(DVRH_Handle handle, std::string tracePath);
    ~Provider() override;
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    void setStatusCallback(DVRH_StatusCallback callback) { statusCallback_.store(callback); }
    void setDataCallback(DVRH_DataCallback callback) { dataCallback_.store(callback); }

    // Reads the metafile, opens its files at their starting points and starts
    // its watcher thread. DVRH_OK, DVRH_E_METAFILE (reason traced),
    // DVRH_E_THREAD, or DVRH_E_HANDLE once the provider is stopping.
    int32_t load(const char* text);
    // Stops and joins every watcher thread (a watcher that calls this from a
    // callback is detached and ends when the callback returns). Once.
    void stop();

    // WatchSink
    void status(const TableSpec& table, const std::string& source, int status) override;
    void record(const TableSpec& table, const std::string& source, const std::vector<std::string>& values) override;
    void trace(const char* format, ...) override __attribute__((format(DVRH_PRINTF_FORMAT, 2, 3)));
    bool stopping() const override { return stopping_.load(); }

private:
    struct Watcher {
        explicit Watcher(size_t maxFiles) : files(maxFiles) {}
        long pollMs = 0;
        FileBudget files;  // before the tables, which borrow it
        std::vector<std::unique_ptr<TableWatch>> tables;
        std::thread thread;
    };

    void run(Watcher* watcher);
    // load, its trace lines kept back for load to write.
    int32_t loadMetafile(const char* text);

    const std::string context_;
    const std::string tracePath_;
    std::atomic<DVRH_StatusCallback> statusCallback_{nullptr};
    std::atomic<DVRH_DataCallback> dataCallback_{nullptr};
    std::atomic<bool> stopping_{false};

    Mutex mutex_;
    CondVar wake_{&mutex_};  // at stop
    std::vector<std::unique_ptr<Watcher>> watchers_ GUARDED_BY(mutex_);
    std::set<std::string> tableNames_ GUARDED_BY(mutex_);
    // Guards no field: one trace line at a time goes to the trace file.
    Mutex traceMutex_ ACQUIRED_AFTER(mutex_);
};

}  // namespace dvrh
