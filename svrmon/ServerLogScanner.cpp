/*
 * Runs a log scanner over a file named by path and manages the storage of the records in the
 * component-process map. Both entry points share one open, scan and close path and differ only in
 * the scanner they pass. A record belongs to the map once it is put there, and is freed when it is
 * replaced, removed or the map is emptied. Nothing here takes a lock, so callers must serialize
 * access to a shared map.
 */
#include "svrmon/ServerLogScanner.h"

#include <errno.h>
#include <string.h>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "svrmon/SystemCalls.h"
#include "svrmon/XsgUtil.h"

namespace {

char* copyOrEnd(const char* text, size_t length) {
    char* copy = static_cast<char*>(xsgMalloc(length + 1));
    if (copy == nullptr) xsgEndProcess(1);
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The map is created only after the file opens, so a failed open leaves *map as it was. The
// scanner's line count is dropped.
int scanPath(const char* path, HashMap** map, int (*scan)(FILE*, HashMap*)) {
    TLG1_ENTER("handle_pids");
    FILE* file = path == nullptr ? nullptr : xsgOpenFile(path, "r");
    if (file == nullptr) {
        // Saved before the trace call, which could change errno.
        int error = path == nullptr ? EINVAL : errno;
        TLG1_ALWAYS("Failed to open file <%s>\n", path == nullptr ? "(null)" : path);
        return error == 0 ? EIO : error;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Successfully opened file <%s> for analysis\n", path);
    if (*map == nullptr) *map = new HashMap();
    scan(file, *map);
    fclose(file);
    TLG1_TRACE(TLG1_DETAIL1, "Analysis of <%s> complete.\n", path);
    return 0;
}

void freeRecord(const char* key, const void* value, void* /*user*/) {
    TLG1_BLOCK("xsgFreeCompNameHash");
    TLG1_TRACE(TLG1_DETAIL1, "Freeing hashmap entry for key <%s>\n", key);
    xsgFreeLogRec(static_cast<srvrLogRec*>(const_cast<void*>(value)));
}

}  // namespace

int handle_pids(const char* file, HashMap** map) { return scanPath(file, map, xsgScanOldLog); }

int handle_pids8(const char* file, HashMap** map) { return scanPath(file, map, xsgScanNewLog); }

int xsgFreeCompNameHash(HashMap* map) {
    if (map == nullptr) return 0;
    // Keys are texts inside the records, so they dangle from here until clear().
    map->foreach(freeRecord, nullptr);
    map->clear();
    return 0;
}

srvrLogRec* xsgNewLogRec(const char* pid) {
    srvrLogRec* record = static_cast<srvrLogRec*>(xsgMalloc(sizeof(srvrLogRec)));
    if (record == nullptr) xsgEndProcess(1);
    record->pid = copyOrEnd(pid, strlen(pid));
    record->compName = nullptr;
    record->sblTaskID = nullptr;
    return record;
}

void xsgFreeLogRec(srvrLogRec* record) {
    if (record == nullptr) return;
    xsgFree(record->pid);
    xsgFree(record->compName);
    xsgFree(record->sblTaskID);
    xsgFree(record);
}

void xsgPutLogRec(HashMap* map, const char* key, srvrLogRec* record) {
    const char* storedKey = nullptr;
    // The old record goes first because its key text is freed with it; record itself must not
    // already be in the map under this key.
    srvrLogRec* old = static_cast<srvrLogRec*>(const_cast<void*>(map->remove(key, &storedKey)));
    xsgFreeLogRec(old);
    map->put(key, record);
}

void xsgRemoveLogRec(HashMap* map, const char* key, const char* missingFormat) {
    TLG1_BLOCK("xsgpsrvlog");
    const char* storedKey = nullptr;
    srvrLogRec* old = static_cast<srvrLogRec*>(const_cast<void*>(map->remove(key, &storedKey)));
    if (old == nullptr)
        TLG1_ALWAYS(missingFormat, key);
    else
        xsgFreeLogRec(old);
}

char* xsgCompNameOf(const char* text, int length) {
    // For example, " for SRProc" with length 11 gives "SRProc"; the five skipped characters are
    // not checked.
    if (length <= 5) return copyOrEnd("", 0);
    return copyOrEnd(text + 5, (size_t)length - 5);
}

// A negative length must not be passed: the cast would make it huge.
char* xsgCopyText(const char* text, int length) { return copyOrEnd(text, (size_t)length); }
