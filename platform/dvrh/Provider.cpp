/*
 * Runs one watcher thread for each loaded metafile and hands what the threads find to the client's
 * callbacks. A load parses the text, primes the tables and starts the thread, which then polls its
 * tables in turn and sleeps on wake_ between rounds; the tables report back through status, record
 * and trace. Stopping sets a flag under mutex_, wakes the sleepers and joins them. A thread holds
 * a shared pointer to its provider, so the provider must be owned by a shared_ptr before a load.
 */
#include "platform/dvrh/Provider.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <system_error>

#include "process/ShellText.h"
#include "platform/dvrh/Host.h"
#include "platform/dvrh/Metafile.h"

namespace dvrh {

namespace {

// UMX_LOG_MONITOR_MAX_FILES: unset or no number gives the default, a value
// below 1 gives 1.
size_t maxFilesSetting() {
    const char* text = getenv("UMX_LOG_MONITOR_MAX_FILES");
    char* end = nullptr;
    // A leading number is enough: "12abc" gives 12.
    long long value = text != nullptr ? strtoll(text, &end, 10) : 0;
    if (text == nullptr || end == text) return Provider::kDefaultMaxFiles;
    return value < 1 ? 1 : (size_t)value;
}

// The trace lines of a thread that loads a metafile, written once the load
// is done: no trace file is opened under mutex_, which stop() takes too.
thread_local std::vector<std::string>* linesOfLoad = nullptr;

}  // namespace

Provider::Provider(DVRH_Handle handle, std::string tracePath)
    : context_("dvrh610 provider " + std::to_string(handle)), tracePath_(std::move(tracePath)) {}

Provider::~Provider() {
    // stop() ran (the registry stops every provider it lets go); a watcher
    // that stopped its own provider was detached.
    for (auto& watcher : watchers_)
        if (watcher->thread.joinable()) watcher->thread.detach();
}

int32_t Provider::load(const char* text) {
    std::vector<std::string> lines;
    // The pointer is per thread, so only this thread's messages are kept back, while running
    // watchers go on writing theirs directly. It is reset before the vector goes away.
    linesOfLoad = &lines;
    int32_t loaded = loadMetafile(text);
    linesOfLoad = nullptr;
    MutexLock hold(&traceMutex_);
    for (const std::string& line : lines) appendTraceLine(tracePath_, line);
    return loaded;
}

int32_t Provider::loadMetafile(const char* text) {
    Metafile metafile;
    std::string error;
    // Parsing needs no shared state and runs before mutex_ is taken, so a long metafile does not
    // hold up stop().
    if (!parseMetafile(text, &metafile, &error)) {
        trace("metafile refused: %s", error.c_str());
        return DVRH_E_METAFILE;
    }
    std::unique_ptr<Watcher> watcher(new Watcher(maxFilesSetting()));
    watcher->pollMs = metafile.pollMs;

    MutexLock hold(&mutex_);
    // stop() sets the flag under the same mutex, so either this load sees it, or stop() finds the
    // new watcher in the list and joins it.
    if (stopping_.load()) return DVRH_E_HANDLE;
    // All names are compared before a file is opened, so a refusal leaves nothing half loaded.
    // Names within one metafile are already distinct.
    for (const TableSpec& table : metafile.tables) {
        if (tableNames_.count(table.name)) {
            trace("metafile refused: table \"%s\" is loaded already", table.name.c_str());
            return DVRH_E_METAFILE;
        }
    }
    for (TableSpec& table : metafile.tables) {
        watcher->tables.emplace_back(new TableWatch(std::move(table), &watcher->files));
        // Priming before the thread starts fixes the starting points by the time the load returns.
        // It only traces and calls no client callback, which matters because mutex_ is held here.
        watcher->tables.back()->prime(*this);
    }

    try {
        // The watcher takes no signal: they stay with the threads of the
        // program that loaded the library.
        SignalsBlocked quiet;
        // The raw watcher pointer stays valid because entries of watchers_ are never removed and
        // the thread keeps the provider alive. Callbacks may run before the load returns.
        watcher->thread = std::thread(&Provider::run, shared_from_this(), watcher.get());
    } catch (const std::system_error& e) {
        trace("cannot start a watcher thread: %s", e.what());
        return DVRH_E_THREAD;
    }

    // Names are recorded only once the thread runs, so after a failed start the same metafile can
    // be loaded again.
    for (const auto& table : watcher->tables) {
        const TableSpec& spec = table->spec();
        tableNames_.insert(spec.name);
        trace("table %s: following %s from its %s, every %ld ms, at most %zu files with the other tables of its "
              "metafile",
              spec.name.c_str(), spec.file.c_str(), spec.start == TableSpec::Start::End ? "end" : "beginning",
              watcher->pollMs, watcher->files.limit);
    }
    watchers_.push_back(std::move(watcher));
    return DVRH_OK;
}

void Provider::stop() {
    // The pointers are copied so that the joins happen without mutex_: a sleeping watcher needs
    // that mutex to wake up and end.
    std::vector<Watcher*> watchers;
    {
        MutexLock hold(&mutex_);
        // Set under mutex_ so that a watcher cannot test the flag, miss the signal and then sleep
        // its whole interval.
        stopping_.store(true);
        for (auto& watcher : watchers_) watchers.push_back(watcher.get());
        wake_.signalAll(&mutex_);
    }
    for (Watcher* watcher : watchers) {
        if (!watcher->thread.joinable()) continue;
        if (watcher->thread.get_id() == std::this_thread::get_id()) {
            watcher->thread.detach();  // stopped from its own callback: it ends on return
        } else {
            watcher->thread.join();
        }
    }
}

void Provider::run(Watcher* watcher) {
    nameThisThread("dvrh-watch");
    while (!stopping_.load()) {
        bool more = false;
        for (auto& table : watcher->tables) {
            // The poll stands left of the || so that it runs for every table even when an earlier
            // one has more to read.
            more = table->poll(*this) || more;
            if (stopping_.load()) return;
        }
        // A backlog is read on without a pause.
        if (more) continue;
        MutexLock hold(&mutex_);
        // One deadline for the whole wait, so an early wake does not lengthen it. The interval
        // counts from the end of a round, not from its start.
        const struct timespec until = wake_.deadlineIn(watcher->pollMs);
        while (!stopping_.load() && wake_.waitUntil(&mutex_, until)) {
        }
    }
}

void Provider::status(const TableSpec& table, const std::string& source, int status) {
    // Loaded once, so the pointer tested is the one called even if the client changes it
    // meanwhile.
    DVRH_StatusCallback callback = statusCallback_.load();
    if (callback == nullptr || stopping_.load()) return;
    callback(context_.c_str(), table.name.c_str(), source.c_str(), status);
}

void Provider::record(const TableSpec& table, const std::string& source, const std::vector<std::string>& values) {
    DVRH_DataCallback callback = dataCallback_.load();
    if (callback == nullptr || stopping_.load()) return;
    const std::vector<std::string>& names = table.rule->attributes();
    std::vector<DVRH_Pair> pairs(values.size());
    // The pairs point into names and values, so they hold only during the callback.
    for (size_t i = 0; i < values.size(); i++) pairs[i] = {names[i].c_str(), values[i].c_str()};
    callback(context_.c_str(), table.name.c_str(), source.c_str(), table.description.c_str(), pairs.data(),
             (int32_t)pairs.size());
}

void Provider::trace(const char* format, ...) {
    char formatted[kTraceLimit + 1];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    if (length < 0) return;
    // formatted holds the first kTraceLimit bytes; printable shows no more
    // and counts the rest.
    std::string text = ShellText::printable(formatted, (size_t)length, kTraceLimit);

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    char stamp[96];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%lld] dvrh610: ", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, now.tv_nsec / 1000000,
             currentThreadId());
    std::string line = stamp + text + "\n";
    // The stamp is already in the line, so a message kept back shows when it arose, not when it
    // was written.
    if (linesOfLoad != nullptr) {
        linesOfLoad->push_back(std::move(line));
        return;
    }
    MutexLock hold(&traceMutex_);
    appendTraceLine(tracePath_, line);
}

}  // namespace dvrh
