// Fuzz target for svrmon's two Siebel server-log scanners (the format of
// versions 6 and 7, and that of later versions). Both read the same input,
// twice into one map as the log follower does on its next pass. Beyond
// crashes and sanitizer reports it checks what the component tables rely on:
//   - the line count is the number of newlines read;
//   - every record in the map is complete (pid, component, task id) and
//     stored under its own key text: the old format's task id, the new
//     format's pid, so no key points into freed storage;
//   - freeing the map empties it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "svrmon/ServerLogScanner.h"

namespace {

void checkRecords(HashMap* map, bool oldFormat) {
    HashMapIterator it = map->iterator();
    int seen = 0;
    while (it.hasNext()) {
        it.next();
        seen++;
        const srvrLogRec* record = static_cast<const srvrLogRec*>(it.getData());
        if (record == nullptr || record->pid == nullptr || record->compName == nullptr || record->sblTaskID == nullptr)
            abort();
        if (it.getKey() != (oldFormat ? record->sblTaskID : record->pid)) abort();
        if (map->get(it.getKey()) != record) abort();
        if (record->pid[0] == '\0' || strspn(record->pid, "0123456789") != strlen(record->pid)) abort();
    }
    if (seen != map->getCount()) abort();
}

int scanTwice(const uint8_t* data, size_t size, HashMap* map, int (*scan)(FILE*, HashMap*), bool oldFormat) {
    int lines = 0;
    for (int pass = 0; pass < 2; pass++) {
        FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (file == nullptr) abort();
        lines = scan(file, map);
        fclose(file);
        checkRecords(map, oldFormat);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UTL1_PutEnv("ZVW_TLG1=NONE >/dev/null");  // exits of unknown processes are traced by the thousand
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen needs a buffer
    int newlines = (int)std::count(data, data + size, '\n');

    HashMap oldMap;
    if (scanTwice(data, size, &oldMap, xsgScanOldLog, true) != newlines) abort();
    xsgFreeCompNameHash(&oldMap);
    if (oldMap.getCount() != 0) abort();

    HashMap newMap;
    if (scanTwice(data, size, &newMap, xsgScanNewLog, false) != newlines) abort();
    xsgFreeCompNameHash(&newMap);
    if (newMap.getCount() != 0) abort();
    return 0;
}
