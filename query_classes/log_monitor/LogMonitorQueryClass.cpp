// LogMonitorQueryClass: see LogMonitorQueryClass.h. The provider's
// callbacks and the rows they make come last.
#include "query_classes/log_monitor/LogMonitorQueryClass.h"

#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>

#include "process/win/WideText.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "foundation/UTF8String.h"
#include "foundation/Utilities.h"
#include "process/ShellText.h"
#include "query_classes/log_monitor/LogMonitorResultInstance.h"
#include "results/KeptResultSets.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/SafeArithmetic.h"

// Runs the log monitor tables on top of one provider library that all objects of the class share.
// The constructor binds the library's entry points and registers the object by its attribute
// group; start then starts the provider or joins the one running, registers the callbacks and
// loads the metafile, in that order. From then on the provider's calls find their object through
// the registry and fill its rows under dataLock. A sample completes those rows in
// collectDataIfNeeded, and sendDataToEGN sends copies of them. sendData is the switch: while it is
// false, start does not go near the provider.
LogMonitorQueryClass::Library LogMonitorQueryClass::library;
// Zero means that no provider runs. start stores a handle only after a successful start, and the
// destructor swaps it back to zero.
std::atomic<DVRH_Handle> LogMonitorQueryClass::umxHandle{0};

namespace {

// The copy comes from strdup and is released with free in the destructor. A null stays null, which
// makeRow's comparison takes as "no such column".
char* copyOrNull(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// Attribute group -> class, for the callbacks. Never destroyed: a callback
// may still look a class up while the process ends.
struct ClassRegistry {
    Mutex lock;
    // The pointers are borrowed: each object enters itself in its constructor and takes itself out
    // in its destructor.
    std::map<std::string, LogMonitorQueryClass*> classes GUARDED_BY(lock);
};

// The static is built at the first call, once even if several threads come together, so an object
// constructed before main finds the registry ready too.
ClassRegistry& registry() {
    static ClassRegistry* instance = new ClassRegistry();
    return *instance;
}

const char* statusName(int status) {
    // The range check keeps an unknown status from reading past the table of names, since this
    // text is only for the trace.
    return status >= 0 && status < 2 ? PERF_OBJECT_STATUS_STRING[status] : "?";
}

// Used when the settings named in the constructor give no other value. With both defaults, ten
// full sources fill the table, and an eleventh gets no row until others go.
const int kDefaultMaxRowsPerSource = 10000;
const int kDefaultMaxRows = 100000;

const char* errorCodeName(int code) {
    return code >= 0 && code < 33 ? PERF_OBJECT_ERROR_CODE_STRING[code] : "?";
}

// The universal provider by its platform's name, through the library search
// path (on UNIX, then in the lib beside an installed agent's bin); null, with
// *why, when it is not there. It stays loaded.
#ifdef _WIN32
void* openLibrary(std::string* why) {
    HMODULE library = LoadLibraryA("dvrh610.dll");
    if (library == nullptr) *why = "LoadLibraryA: " + WideText::systemMessage(GetLastError());
    // The handle travels as void* so that bindLibrary is the same code on both platforms;
    // entryPoint casts it back.
    return reinterpret_cast<void*>(library);
}
void* entryPoint(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
void* openLibrary(std::string* why) {
    // RTLD_NOW resolves every symbol at load time, so a library with something missing fails here
    // and not in the middle of a later call.
    void* library = dlopen("libdvrh610.so", RTLD_NOW);
    if (library != nullptr) return library;
    *why = std::string("dlopen: ") + dlerror();
    // An installed agent, PREFIX/bin/provagent, finds the library in
    // PREFIX/lib, where cmake --install puts it.
    char program[4096];
    // readlink does not end the text with a zero, so the returned length sets the end of the path.
    // A failure returns null and leaves the first dlopen error in *why.
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return nullptr;
    std::string path(program, (size_t)length);
    // Keeps the directory with its slash: "/opt/agent/bin/provagent" becomes "/opt/agent/bin/".
    // Without any slash, npos + 1 is 0 and the path becomes empty, which the size check below
    // turns away.
    path.erase(path.find_last_of('/') + 1);
    const std::string bin = "/bin/";
    // Only a program in a directory named bin has a lib beside it to try. The size is checked
    // first because the subtraction would wrap round for a shorter path.
    if (path.size() < bin.size() || path.compare(path.size() - bin.size(), bin.size(), bin) != 0) return nullptr;
    // The last five characters, "/bin/", are exchanged, so "/opt/agent/bin/" becomes
    // "/opt/agent/lib/libdvrh610.so".
    path.replace(path.size() - bin.size(), bin.size(), "/lib/libdvrh610.so");
    return dlopen(path.c_str(), RTLD_NOW);
}
void* entryPoint(void* library, const char* name) { return dlsym(library, name); }
#endif

const char* textOr(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

// Bytes of a log line, a file name or another provider text that one trace
// line shows.
const size_t kTraceExcerpt = 256;

// A text of the provider's as it may be traced: log lines and the names of
// files come from whoever may write the watched directories.
std::string shown(const char* text) {
    text = textOr(text, "");
    return ShellText::printable(text, strlen(text), kTraceExcerpt);
}
// A char pointer, null included, matches the other overload exactly, so it is never converted to a
// std::string on the way here.
std::string shown(const std::string& text) { return ShellText::printable(text, kTraceExcerpt); }

bool sameText(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// A burst of records ends after this many seconds without one.
const int kSampleGapSeconds = 2;

}  // namespace

// Copies every text it is given, so the caller's may go afterwards. The object begins as inactive
// with FILE_OFFLINE, and bindLibrary replaces that code if the library or one of its entries
// cannot be had.
LogMonitorQueryClass::LogMonitorQueryClass(const char* app, const char* ag, const char* metafileText,
                                           const char* sourceMapAttr, const char* sourceDescMapAttr)
    : ResultsManager(app, ag, DV_LOG_MONITOR),
      attributeGroup(strdup(ag != nullptr ? ag : "")),
      metafile(nullptr),
      sourceMapAttr(copyOrNull(sourceMapAttr)),
      sourceDescMapAttr(copyOrNull(sourceDescMapAttr)),
      maxRowsPerSource(
          Utilities::readCountSetting("UMX_LOG_MONITOR_MAX_ROWS_PER_SOURCE", kDefaultMaxRowsPerSource, 1)),
      maxRows(Utilities::readCountSetting("UMX_LOG_MONITOR_MAX_ROWS", kDefaultMaxRows, 1)),
      perfObjectStatus(PERF_OBJECT_INACTIVE),
      perfErrorCode(FILE_OFFLINE),
      derivedValuesCurrent(false),
      droppedRows(0) {
    TLG1_ENTER("LogMonitorQueryClass::LogMonitorQueryClass");
    sendData = false;
    if (bindLibrary()) sendData = true;
    // Done even when the library is missing. It must come before start, because a callback for a
    // group that is not registered is traced and ignored.
    setQueryClass(attributeGroup, this);
    // The result belongs to the object, which releases it with free.
    metafile = Utilities::substituteEnvVars(metafileText != nullptr ? metafileText : "");
}

// The order matters: first nobody looks at the object from outside, then the provider stops, then
// the registry forgets it, and only then are its rows and texts released. Freeing earlier would
// pull attributeGroup away from a callback still tracing it.
LogMonitorQueryClass::~LogMonitorQueryClass() {
    TLG1_ENTER("LogMonitorQueryClass::~LogMonitorQueryClass");
    // Its own isExpired must not be asked for by the heap trim while this
    // class goes: the trim stops looking at it first.
    KeptResultSets::remove(this);
    // Stopping waits for the callbacks in progress; none comes after it.
    DVRH_Handle handle = umxHandle.exchange(0);
    // exchange gives the handle to one caller only, so the provider is not stopped twice when
    // several objects go. The pointer is null when the library was never bound.
    if (handle != 0 && library.stopCommonProvider != nullptr) library.stopCommonProvider(handle);
    {
        MutexLock hold(&registry().lock);
        auto entry = registry().classes.find(attributeGroup);
        // An object registered later under the same group has replaced this one in the map, and
        // its entry must stay.
        if (entry != registry().classes.end() && entry->second == this) registry().classes.erase(entry);
    }

    ResultsManager::clearResultSet();
    free(attributeGroup);
    free(metafile);
    free(sourceMapAttr);
    free(sourceDescMapAttr);
}

// Runs for each object, though the slots are shared; a library that is already loaded gives the
// same addresses again. Returns false with status and error code set, and the constructor then
// leaves sendData off.
bool LogMonitorQueryClass::bindLibrary() {
    TLG1_ENTER("LogMonitorQueryClass::bindLibrary");
    std::string why;
    void* handle = openLibrary(&why);
    if (handle == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Failed to load dvrh610 shared library");
        TLG1_TRACE(TLG1_DETAIL1, "%s", why.c_str());
        setPerfObjectStatus(PERF_OBJECT_INACTIVE);
        setPerfErrorCode(MISSING_LIBRARY);
        return false;
    }
    struct Entry {
        const char* name;
        void** slot;
    };
    // Each slot is a function pointer of its own type; seen as void** they can all be filled by
    // the one loop.
    const Entry entries[] = {
        {"DVRH_LoadMetafile", reinterpret_cast<void**>(&library.loadMetafile)},
        {"DVRH_StartCommonProvider", reinterpret_cast<void**>(&library.startCommonProvider)},
        {"DVRH_StopCommonProvider", reinterpret_cast<void**>(&library.stopCommonProvider)},
        {"DVRH_RegisterStatusCallback", reinterpret_cast<void**>(&library.registerStatusCallback)},
        {"DVRH_RegisterDataCallback", reinterpret_cast<void**>(&library.registerDataCallback)},
    };
    for (const Entry& entry : entries) {
        *entry.slot = entryPoint(handle, entry.name);
        // The first missing entry ends the search. Slots filled before it keep their addresses, so
        // a slot that is not null does not prove that the binding succeeded; the return value
        // does.
        if (*entry.slot == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "Failed to find %s", entry.name);
            setPerfObjectStatus(PERF_OBJECT_INACTIVE);
            setPerfErrorCode(CALLBACK_REGISTRATION_ERROR);
            return false;
        }
    }
    return true;
}

void LogMonitorQueryClass::setPerfObjectStatus(PERF_OBJECT_STATUS status) {
    TLG1_ENTER("LogMonitorQueryClass::setPerfObjectStatus");
    TLG1_TRACE(TLG1_DETAIL1, "Object status being set to: %s", statusName(status));
    perfObjectStatus = status;
}

void LogMonitorQueryClass::setPerfErrorCode(PERF_OBJECT_ERROR_CODE code) {
    TLG1_ENTER("LogMonitorQueryClass::setPerfErrorCode");
    TLG1_TRACE(TLG1_DETAIL1, "Errror code being set to: %s", errorCodeName(code));
    perfErrorCode = code;
}

// Returns null for an unknown table. The pointer is used after the registry lock is released,
// which relies on the destructor stopping the provider, and so waiting for running callbacks,
// before the object goes.
LogMonitorQueryClass* LogMonitorQueryClass::getQueryClass(const char* table) {
    TLG1_ENTER("LogMonitorQueryClass::getQueryClass");
    LogMonitorQueryClass* found = nullptr;
    {
        MutexLock hold(&registry().lock);
        auto entry = registry().classes.find(table != nullptr ? table : "");
        if (entry != registry().classes.end()) found = entry->second;
    }
    // The lock is already released here, because printQueryClasses takes it itself.
    if (found == nullptr && (tlg1Bits_ & TLG1_DETAIL1)) printQueryClasses();
    return found;
}

void LogMonitorQueryClass::setQueryClass(const char* name, LogMonitorQueryClass* queryClass) {
    MutexLock hold(&registry().lock);
    // A second object with the same group takes the place of the first, and from then on the
    // callbacks reach only the newer one.
    registry().classes[name != nullptr ? name : ""] = queryClass;
}

void LogMonitorQueryClass::printQueryClasses() {
    TLG1_BLOCK("LogMonitorQueryClass::printQueryClasses");
    MutexLock hold(&registry().lock);
    TLG1_ALWAYS("Number of query class objects: %d", (int)registry().classes.size());
    for (const auto& entry : registry().classes) TLG1_ALWAYS("name: <%s>", entry.second->getPerfObjectName());
}

// Each step runs only while sendData is still true, so a failed start of the provider or a failed
// data callback skips everything after it. Nothing here tries again; the status and error code
// tell what went wrong.
void LogMonitorQueryClass::start() {
    TLG1_ENTER("LogMonitorQueryClass::start");
    if (!isPureEventBased()) updateLastTime();
    TLG1_TRACE(TLG1_DETAIL1, "created attribute group %s includes event=%s", attributeGroup,
               isPureEventBased() ? "true" : "false");
    if (sendData) {
        if (umxHandle.load() != 0) {
            // Another class started the provider.
            UTL1_Sleep(1);
        } else {
            // The provider writes into a local, and umxHandle changes only on success. Other
            // objects read a non-zero handle as a running provider.
            DVRH_Handle handle = 0;
            if (library.startCommonProvider(&handle, DVRH_MODE_CALLBACKS) != 0) {
                TLG1_TRACE(TLG1_ERROR, "Failed starting DV orbion.");
                sendData = false;
                setPerfObjectStatus(PERF_OBJECT_INACTIVE);
                setPerfErrorCode(ORBION_NOT_STARTED);
            } else {
                umxHandle = handle;
                TLG1_TRACE(TLG1_DETAIL1, "Successfully started DV orbion.");
            }
        }
    }
    if (sendData) {
        // Unlike the data callback below, a failure here is only traced: sendData stays on and
        // records can still arrive, just without online and offline reports.
        if (library.registerStatusCallback(umxHandle.load(), statusCallbackFunc) != 0) {
            TLG1_TRACE(TLG1_ERROR, "Failed to register status callback");
        } else {
            TLG1_TRACE(TLG1_DETAIL1, "Successfully registered status callback.");
        }
    }
    if (sendData) {
        // Without this callback no record could reach the table, so sendData goes off and the
        // metafile is not loaded.
        if (library.registerDataCallback(umxHandle.load(), dataCallbackFunc) != 0) {
            TLG1_TRACE(TLG1_ERROR, "Failed to register data callback");
            sendData = false;
            setPerfObjectStatus(PERF_OBJECT_INACTIVE);
            setPerfErrorCode(CALLBACK_REGISTRATION_ERROR);
        } else {
            TLG1_TRACE(TLG1_DETAIL1, "Successfully registered data callback.");
        }
    }
    if (sendData) {
        if (tlg1Bits_ & TLG1_DETAIL1) TLG1_Dump(&tlg1Block_, __LINE__, metafile, (int)strlen(metafile), "Loading mdl:");
        // Comes last, when both callbacks are in place to take what the provider reports about the
        // sources the metafile names.
        if (library.loadMetafile(umxHandle.load(), metafile) != 0) {
            TLG1_TRACE(TLG1_ERROR, "Failed to load mdl");
            setPerfObjectStatus(PERF_OBJECT_INACTIVE);
            setPerfErrorCode(MDL_LOAD_ERROR);
        } else {
            TLG1_TRACE(TLG1_DETAIL1, "Successfully loaded mdl.");
        }
    }
}

// Depends on the kind of table alone, not on the age of its rows: a sampled table never counts as
// expired, since its rows are replaced as records come in.
bool LogMonitorQueryClass::isExpired() { return isPureEventBased(); }

// Completes the rows the callbacks have brought; for a sampled table it fetches nothing itself.
// dataLock is held throughout, so no record can add or remove a row during the walk.
void LogMonitorQueryClass::collectDataIfNeeded(char* requestId) {
    TLG1_ENTER("LogMonitorQueryClass::collectDataIfNeeded");
    MutexLock hold(&dataLock);
    if (isPureEventBased()) {
        ResultsManager::collectDataIfNeeded(requestId);
        return;
    }
    if (droppedRows > 0) {
        TLG1_TRACE(TLG1_ERROR,
                   "Log monitor table %s: %lld records dropped since the last sample, beyond %d rows of a source or "
                   "%d of the table",
                   attributeGroup, droppedRows, maxRowsPerSource, maxRows);
        // Starts a new count, which also lets keepRow trace its next first drop.
        droppedRows = 0;
    }
    // keepRow clears this flag with each row it adds, so a second request without new records in
    // between leaves the rows as they are.
    if (!derivedValuesCurrent) {
        if (doesMetricListContainRatesOrDeltas()) processRatesDeltas();
        // Rows delivered earlier have their derived values already: a
        // formula with a history must see each row once.
        ListCursor rows = getResultInstanceListCursor();
        for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext()) {
            ResultInstance* row = static_cast<ResultInstance*>(rows.getCurrentElement());
            // A row without derived metrics has not been through this yet. If 3 rows were done at
            // the last sample and 2 have come since, only those 2 are calculated. With
            // checkMetricCount set, a row short of metrics is left out as well.
            if (row->getDerivedMetricCount() == 0 &&
                (!checkMetricCount || row->getExpectedMetricCount() == row->getActualMetricCount()))
                internalCalculateDerived(row);
        }
        updateLastTime();
        if (tlg1Bits_ & TLG1_DETAIL) printResults();
        derivedValuesCurrent = true;
    }
}

// Only traces, because the rows come from the provider's callbacks and there is nothing to fetch
// on request.
void LogMonitorQueryClass::internalCollectData(char*) {
    TLG1_ENTER("LogMonitorQueryClass::internalCollectData");
    TLG1_TRACE(TLG1_DETAIL1,
               isPureEventBased() ? "internalCollectData was called for event table %s."
                                  : "internalCollectData was called for Non event log table %s.",
               attributeGroup);
}

// Walks the rows without taking a lock; collectDataIfNeeded calls it with dataLock already held.
void LogMonitorQueryClass::printResults() {
    TLG1_ENTER("LogMonitorQueryClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for Log Monitor Provider class");
    printResultInstances();
}

void LogMonitorQueryClass::copyResultSet(std::vector<ResultInstance*>& rows) {
    // Keeps the callbacks from changing the rows while they are copied.
    MutexLock hold(&dataLock);
    ResultsManager::copyResultSet(rows);
}

// Sends copies, so dataLock is held only for the copying and records can come in while the rows go
// out. The result is true for an empty table too.
bool LogMonitorQueryClass::sendDataToEGN(GenericAgent* request, char* originNode) {
    TLG1_ENTER("LogMonitorQueryClass::sendDataToEGN");
    std::vector<ResultInstance*> rows;
    copyResultSet(rows);
    for (size_t i = 0; i < rows.size(); i++) {
        // The copies are chained in the order of the vector, because the sender gets only the
        // head. Of three rows, the first has no previous one, the second points to both
        // neighbours, and the third has no next one.
        rows[i]->setPrevElement(i > 0 ? rows[i - 1] : nullptr);
        rows[i]->setNextElement(i + 1 < rows.size() ? rows[i + 1] : nullptr);
    }
    sendRowsToEGN(request, originNode, rows.empty() ? nullptr : rows[0]);
    // The copies belong to this method, and the chain must no longer be in use once sendRowsToEGN
    // has returned.
    for (ResultInstance* row : rows) delete row;
    return true;
}

// ---------------------------------------------------------------- the provider's callbacks

int32_t LogMonitorQueryClass::dataCallbackFunc(const char*, const char* table, const char* source,
                                               const char* description, const DVRH_Pair* pairs, int32_t count) {
    TLG1_ENTER("LogMonitorQueryClass::dataCallbackFunc");
    // Zero pairs is a case the later steps know, either a blank record or a row of mapped columns
    // only, so bad input needs no path of its own.
    if (pairs == nullptr || count < 0) count = 0;
    if (tlg1Bits_ & TLG1_DETAIL1) {
        TLG1_ALWAYS("dataCallbackFunc for table=<%s> source=<%s> description=<%s>", shown(table).c_str(),
                    shown(source).c_str(), shown(description).c_str());
        for (int32_t i = 0; i < count; i++) {
            if (pairs[i].name == nullptr || pairs[i].value == nullptr) continue;
            TLG1_ALWAYS("%s=%s", shown(pairs[i].name).c_str(), shown(pairs[i].value).c_str());
        }
    }
    // The table name is the only link between a record and its object; it must equal the attribute
    // group given to the constructor.
    LogMonitorQueryClass* queryClass = getQueryClass(table);
    if (queryClass != nullptr) {
        queryClass->setInstanceData(pairs, count, source, description);
    } else {
        TLG1_TRACE(TLG1_ERROR, "Didn't find a LogMonitorQueryClass for attribute group <%s>. Ignoring data.",
                   shown(table).c_str());
    }
    return 0;
}

int32_t LogMonitorQueryClass::statusCallbackFunc(const char*, const char* table, const char* source, int32_t status) {
    TLG1_ENTER("LogMonitorQueryClass::statusCallbackFunc");
    if (tlg1Bits_ & TLG1_DETAIL1)
        TLG1_ALWAYS("Status equals %d for table <%s> source <%s>", status, shown(table).c_str(), shown(source).c_str());
    LogMonitorQueryClass* queryClass = getQueryClass(table);
    if (queryClass == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Didn't find a LogMonitorQueryClass for attribute group <%s>. Ignoring status update.",
                   shown(table).c_str());
        return 0;
    }
    queryClass->setSourceStatus(textOr(source, ""), status);
    return 0;
}

void LogMonitorQueryClass::setSourceStatus(const char* source, int32_t status) {
    TLG1_ENTER("LogMonitorQueryClass::setSourceStatus");
    if (status == DVRH_SOURCE_OFFLINE) {
        setPerfObjectStatus(PERF_OBJECT_INACTIVE);
        setPerfErrorCode(FILE_OFFLINE);
        if (!isPureEventBased()) {
            {
                // The lock covers the rows and their counts, not the trace that follows.
                MutexLock hold(&dataLock);
                clearRows();
            }
            TLG1_TRACE(TLG1_DETAIL1, "clearing Log result set for offline sampled log %s", attributeGroup);
        }
    } else if (status == DVRH_SOURCE_ONLINE) {
        setPerfObjectStatus(PERF_OBJECT_ACTIVE);
        setPerfErrorCode(OBJECT_ACTIVE);
        // Records arriving on another callback use the same two maps under this lock.
        MutexLock hold(&dataLock);
        sourceFound(source);
    }
}

void LogMonitorQueryClass::sourceFound(const std::string& source) {
    // Writing 0 also makes the source forget its last record: one last heard at 100, reported
    // online and heard again at 500, is not taken as late.
    lastRecord[source] = 0;
    gotRecord[source] = false;
}

// Under dataLock, without the sample lock: see dataLock in the header.
void LogMonitorQueryClass::clearRows() NO_THREAD_SAFETY_ANALYSIS {
    clearResultSet();
    // Goes together with the rows, so that each source may again fill its whole share.
    rowsOfSource.clear();
}

// Under dataLock, without the sample lock: see dataLock in the header.
void LogMonitorQueryClass::keepRow(ResultInstance* row, const std::string& source) NO_THREAD_SAFETY_ANALYSIS {
    TLG1_BLOCK("LogMonitorQueryClass::setInstanceData");
    // A source not seen before gets a count of 0 here. The reference lets the increment below
    // reach the map.
    int& rows = rowsOfSource[source];
    if (rows < maxRowsPerSource && getResultInstanceCount() < maxRows) {
        TLG1_TRACE(TLG1_DETAIL1, "object %s not event based - adding to list", attributeGroup);
        // Tells collectDataIfNeeded that there is a row without its derived values.
        derivedValuesCurrent = false;
        addResultInstance(row);
        rows++;
        return;
    }
    delete row;
    if (droppedRows++ == 0) {
        TLG1_TRACE(TLG1_ERROR,
                   "Log monitor table %s holds %d rows of source %s and %d in all, its bounds "
                   "(UMX_LOG_MONITOR_MAX_ROWS_PER_SOURCE %d, UMX_LOG_MONITOR_MAX_ROWS %d): further records are "
                   "dropped and counted until its next sample",
                   attributeGroup, rows, shown(source).c_str(), getResultInstanceCount(), maxRowsPerSource, maxRows);
    }
}

// Under dataLock, without the sample lock: see dataLock in the header.
void LogMonitorQueryClass::clearResultOfSource(const char* source) NO_THREAD_SAFETY_ANALYSIS {
    rowsOfSource.erase(source);
    ListCursor rows = getResultInstanceListCursor();
    rows.setToFirst();
    while (rows.hasMoreElements()) {
        LogMonitorResultInstance* row = dynamic_cast<LogMonitorResultInstance*>(rows.getCurrentElement());
        // Stepping on first keeps the cursor valid, as it would otherwise stand on an element that
        // has just left the list.
        rows.setToNext();  // before the row goes
        if (row != nullptr && strcmp(row->getSource(), source) == 0) removeResultInstance(row);
    }
}

void LogMonitorQueryClass::replaceRowsOf(const std::string& source, time_t now) {
    TLG1_ENTER("LogMonitorQueryClass::replaceRowsOf");
    auto known = lastRecord.find(source);
    const time_t last = known != lastRecord.end() ? known->second : 0;
    // The difference is in whole seconds, so a gap of 1 still belongs to the burst and 2 ends it.
    // A clock set back gives a negative difference, which is no gap.
    const bool stale = last != 0 && now - last >= kSampleGapSeconds;
    if (stale) {
        TLG1_TRACE(TLG1_DETAIL1,
                   "clearing Log result set for sampled log %s, subset source %s, since the source received its "
                   "record %d (>=%d) seconds ago",
                   attributeGroup, shown(source).c_str(), (int)(now - last), kSampleGapSeconds);
    }
    lastRecord[source] = now;
    const bool afterBlank = last != 0 && !gotRecord[source];
    if (afterBlank) {
        TLG1_TRACE(TLG1_DETAIL1,
                   "clearing Log result set for sampled log %s, subset source %s, since we last received a \"blank\" "
                   "record for the source indicating end of sample",
                   attributeGroup, shown(source).c_str());
    }
    // Set for every record, blank ones included; setInstanceData takes it back for those.
    gotRecord[source] = true;
    if (stale || afterBlank) {
        clearResultOfSource(source.c_str());
        // Marks the time of the new sample once its source's old rows are gone; records that
        // merely add to a burst leave the time alone.
        updateLastTime();
    }
}

void LogMonitorQueryClass::setInstanceData(const DVRH_Pair* pairs, int count, const char* source,
                                           const char* description) {
    TLG1_ENTER("LogMonitorQueryClass::setInstanceData");
    TLG1_TRACE(TLG1_DETAIL1, "received data in setInstanceData for %s", attributeGroup);
    if (pairs == nullptr || count < 0) count = 0;
    source = textOr(source, "");
    description = textOr(description, "");
    const bool pure = isPureEventBased();
    const bool blank = !pure && count == 0 && count + mappedColumnCount() != getMetricCount();
    const time_t now = UTL1_Time();

    // Built before dataLock is taken, so the parsing does not hold up a sample. It may be null,
    // for a blank record or a pair with the wrong name.
    ResultInstance* row = makeRow(pairs, count, source, description);
    if (pure) {
        // No lock of ours is held while the event goes to the framework.
        if (row != nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "object %s event based - sending data", attributeGroup);
            sendEventData(row);
        }
        // An event leaves no trace in the table: it is neither counted against the bounds nor
        // entered as its source's last record.
        return;
    }
    MutexLock hold(&dataLock);
    // Runs even without a row, since a blank or refused record still counts as a sign of life of
    // its source. It must come before keepRow, or the new row would be cleared along with the old
    // ones.
    replaceRowsOf(source, now);
    if (blank) gotRecord[source] = false;
    if (row != nullptr) keepRow(row, source);
}

// Builds one row with a value for each metric, in the order of the table's columns. Sets the
// table's status and error code on the way, and returns null when there is nothing to keep. A row
// that is returned belongs to the caller.
ResultInstance* LogMonitorQueryClass::makeRow(const DVRH_Pair* pairs, int count, const char* source,
                                              const char* description) {
    TLG1_ENTER("LogMonitorQueryClass::makeRow");
    const int metrics = getMetricCount();
    const int delivered = count + mappedColumnCount();
    if (delivered == metrics) {
        setPerfObjectStatus(PERF_OBJECT_ACTIVE);
        setPerfErrorCode(OBJECT_ACTIVE);
    } else if (!isPureEventBased() && count == 0) {
        TLG1_TRACE(TLG1_ERROR,
                   "DV reported zero attributes, known DV quirk, don't report an error.  Agent count=<%d>, DV "
                   "count=<%d>.",
                   metrics, delivered);
        TLG1_TRACE(TLG1_DETAIL1, "deleting blank record %s--known DV quirk", attributeGroup);
        return nullptr;
    } else {
        TLG1_TRACE(TLG1_ERROR, "Agent metric count and DV metric count do no match!  Agent count=<%d>, DV count=<%d>",
                   metrics, delivered);
        setPerfErrorCode(ATTRIBUTE_COUNT_MISMATCH);
        setPerfObjectStatus(count > 0 ? PERF_OBJECT_ACTIVE : PERF_OBJECT_INACTIVE);
        // Reached without pairs only by an event table, as a sampled one has returned above; an
        // event without data is not sent.
        if (count == 0) return nullptr;
    }

    LogMonitorResultInstance* row = new LogMonitorResultInstance("", metrics, source);
    int next = 0;  // the next pair
    ListCursor columns = getMetricCursor();
    for (columns.setToFirst(); columns.hasMoreElements(); columns.setToNext()) {
        Metric* m = static_cast<Metric*>(columns.getCurrentElement());
        const char* column = textOr(m->getVWRKMetricName(), "");
        const char* metricName = textOr(m->getMetricName(), "");
        const char* value;
        // Mapped columns are looked for first and use up no pair, so next stays in step with the
        // remaining columns. With columns A, B, C and B mapped, pair 0 goes to A and pair 1 to C.
        if (sameText(sourceMapAttr, column)) {
            TLG1_TRACE(TLG1_DETAIL1, "Found attribute to map source into: %s", column);
            value = source;
        } else if (sameText(sourceDescMapAttr, column)) {
            TLG1_TRACE(TLG1_DETAIL1, "Found attribute to map source desc into: %s", column);
            value = description;
        } else if (next < count) {
            const char* pairName = textOr(pairs[next].name, "");
            if (strcmp(pairName, metricName) != 0) {
                TLG1_TRACE(TLG1_ERROR,
                           "agent metric name and DV metric name do no match!  Agent name=<%s>, DV name=<%s>",
                           metricName, shown(pairName).c_str());
                setPerfErrorCode(ATTRIBUTE_NAME_MISMATCH);
                setPerfObjectStatus(PERF_OBJECT_INACTIVE);
                // The metrics added so far belong to a row that will not be used, so it is given
                // up whole.
                delete row;
                return nullptr;
            }
            value = textOr(pairs[next].value, "");
            next++;
        } else {
            TLG1_TRACE(TLG1_ERROR, "DV ran out of values for agent metric!  Agent name=<%s>", metricName);
            // Reached when fewer pairs came than columns need: with 3 pairs for 4 unmapped
            // columns, the fourth gets this empty value and the row is kept.
            value = "";
        }
        if (tlg1Bits_ & TLG1_DETAIL1) TLG1_ALWAYS("Have attribute value %s for %s", shown(value).c_str(), column);
        switch (m->getRawMetricType()) {
            case STRING_DATA:
            case VALUE_CHANGED:
            case PREVIOUS_STRING_DATA: {
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is STRING_DATA/PREVIOUS_STRING_DATA/VALUE_CHANGED", column);
                UTF8String* text = new UTF8String();
                text->initFromUTF8String(value);
                row->addMetric(new ResultMetric(m, text));
                break;
            }
            case DELTA_DATA:
            case RATE_DATA:
            case PERCENT_DELTA_DATA:
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is RATE_DATA", column);
                // Kept as a whole number, unlike the default case, which goes through
                // parseDecimal; text after the digits is ignored, so "12.7" gives 12.
                row->addMetric(new ResultMetric(m, (long long)strtoll(value, nullptr, 10)));
                break;
            default:
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is NUMERIC_DATA or PREVIOUS_NUMERIC_DATA", column);
                row->addMetric(new ResultMetric(m, parseDecimal(value)));
                break;
        }
    }
    return row;
}
