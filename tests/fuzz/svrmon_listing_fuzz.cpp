// Fuzz target for svrmon's srvrmgr listing scanner. Beyond crashes and
// sanitizer reports it checks what the request thread relies on:
//   - a row fills its slots from the first on, never more than eleven, and
//     every value is a terminated text no longer than its line;
//   - a failed parse hands back no rows;
//   - a components listing's running-task total starts afresh at its
//     header, so the same input parsed twice gives the same total.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "svrmon/ListingScanner.h"

namespace {

int scan(const uint8_t* data, size_t size, int* rowsSeen) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == nullptr) abort();
    t_smgrListRow* rows = nullptr;
    int result = xsgScanListing(file, &rows);
    fclose(file);
    if (result != 0 && rows != nullptr) abort();
    *rowsSeen = 0;
    for (t_smgrListRow* row = rows; row != nullptr; row = row->next) {
        (*rowsSeen)++;
        bool ended = false;
        for (int i = 0; i < XSG_MAX_ROW_VALUES; i++) {
            if (row->text[i] == nullptr) {
                ended = true;
                continue;
            }
            if (ended) abort();  // a filled slot after an empty one
            if (strlen(row->text[i]) > size) abort();
        }
    }
    xsgFreeLists(rows);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UTL1_PutEnv("ZVW_TLG1=NONE >/dev/null");  // scan errors are the normal case here
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen needs a buffer
    num_server_active_tasks = 0;
    int first = 0;
    int second = 0;
    int result = scan(data, size, &first);
    int total = num_server_active_tasks;
    if (scan(data, size, &second) != result || second != first) abort();
    if (num_server_active_tasks != total) abort();
    return 0;
}
