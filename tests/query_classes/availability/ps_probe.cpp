// Prints the process table as this process reads it, for the tests that
// need a reader in another process: another user, or another environment
// at start-up.
//
//   ps_probe [pid...]
//
// Writes "count=N" and "first=PID" (the first record read), then for each
// listed pid (every process when none is named) its record as name=value
// lines, records separated by an empty line. A pid not found gives
// "missing=PID". Exit code 1 when the table cannot be read.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "query_classes/availability/ps_reader.h"
#include "query_classes/availability/ps_table.h"

namespace {

std::string text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

void print(const ps_info& d, const ps_raw_data& r) {
    printf("pid=%d\nppid=%d\nS=%s\nUID=%d\nuser_name=%s\nEUID=%d\nGID=%d\ngroup_name=%s\n", d.pid, d.ppid,
           text(d.S, sizeof d.S).c_str(), d.UID, text(d.user_name, PS_NAME_LEN).c_str(), d.EUID, d.GID,
           text(d.group_name, PS_NAME_LEN).c_str());
    printf("PRI=%d\nNI=%d\nC=%d\nsche_class=%s\nTTY=%s\n", d.PRI, d.NI, d.C,
           text(d.sche_class, sizeof d.sche_class).c_str(), text(d.TTY, sizeof d.TTY).c_str());
    printf("SZ=%lld\nVSIZE=%lld\nthread_cnt=%d\nreadwrite=%lld\ncontext=%lld\n", (long long)d.SZ,
           (long long)d.VSIZE, d.thread_cnt, (long long)d.readwrite, (long long)d.context);
    printf("CMD=%s\nBASE_COMMAND=%s\nCOMMAND=%s\n", text(d.CMD, PS_CMD_LEN).c_str(),
           text(d.BASE_COMMAND, PS_BASE_COMMAND_LEN).c_str(), text(d.COMMAND, PS_COMMAND_LEN).c_str());
    printf("zone_id=%d\nzone_name=%s\nstart_time=%lld\nutime=%lld\nstime=%lld\n\n", d.zone_id,
           text(d.zone_name, PS_ZONE_NAME_LEN).c_str(), (long long)r.start_time, (long long)r.utime,
           (long long)r.stime);
}

}  // namespace

int main(int argc, char** argv) {
    bool all = argc == 1;
    std::set<int> wanted;
    for (int i = 1; i < argc; i++) wanted.insert(atoi(argv[i]));
    ps_table table = {};
    if (init_ps_table(&table) != 0) return 1;
    memcpy(table.report_type, "ALLP", 4);
    if (get_ps_table(&table) != 0) {
        free_ps_table(&table);
        return 1;
    }
    printf("count=%d\nfirst=%d\n\n", table.row_count, table.row_count > 0 ? table.rows[0].pid : -1);
    for (int i = 0; i < table.row_count; i++) {
        if (!all && wanted.count(table.rows[i].pid) == 0) continue;
        print(table.rows[i], table.raw_table->rows[i]);
        wanted.erase(table.rows[i].pid);
    }
    for (int pid : wanted) printf("missing=%d\n", pid);
    free_ps_table(&table);
    return 0;
}
