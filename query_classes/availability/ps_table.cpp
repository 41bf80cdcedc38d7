/*
 * Turns raw process records into the display rows of one report and manages the memory of both. A
 * table gets its first raw rows from init_ps_table; the filler extends them through checkrawspace,
 * check_space then sizes the display rows, and fill_ps_report picks the raw rows that the report
 * code asks for and formats them. free_ps_table hands both blocks to a small store, from which the
 * next table takes them. That store has its own lock, while the row high-water mark and the
 * terminal-name cache have none. The order matters: filling does not check for room, so
 * check_space must run after the last raw row is counted.
 */
#include "query_classes/availability/ps_table.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"
#include "query_classes/availability/ProcessListElement.h"
#include "platform/proc/procfs.h"

// High-water mark in rows, not the number of processes. Code here only raises it, so a new table
// starts with the capacity the largest one reached.
int current_process_cnt = 0;

namespace {

// The trace classes end at 0x80: memory and process-list failures, which
// cost a whole collection, go to the error class.
const int kSystemError = TLG1_ERROR;

// Terminal names by (major, minor), filled on demand and never emptied:
// a terminal is looked for in /dev once.
std::map<std::pair<int, int>, std::string> ttymap;

// Writes text into a fixed-width field: the text's characters (at most
// width), the rest filled with fill.
void copyField(char* dst, size_t width, const char* text, char fill) {
    // strnlen looks at no more than width characters, so a text of full width fills the field and
    // leaves neither fill nor NUL.
    size_t n = strnlen(text, width);
    memcpy(dst, text, n);
    memset(dst + n, fill, width - n);
}

// Copies exactly width bytes whatever they hold, so src must be at least that wide. Field widths
// here match between the raw and the display record.
void copyText(char* dst, const char* src, size_t width) { memcpy(dst, src, width); }

// Keeps unknown times (-1) from printing with minus signs, which would upset the fixed widths:
// they show as zero.
int64_t notNegative(int64_t value) { return value < 0 ? 0 : value; }

// "TCPU": largest C first.
int compare_C_value(const void* a, const void* b) {
    // Compared rather than subtracted, since a difference of two int32_t values can overflow.
    // Records with equal C come out in no promised order.
    int32_t ca = static_cast<const ps_raw_data*>(a)->C;
    int32_t cb = static_cast<const ps_raw_data*>(b)->C;
    return ca < cb ? 1 : ca > cb ? -1 : 0;
}

// The raw record is not const because cmd_to_display ends its COMMAND at the first line feed.
// Whatever copies COMMAND after this sees the shortened text.
void fillProcessFields(ps_info* d, ps_raw_data* r) {
    copyText(d->F, r->F, sizeof d->F);
    copyText(d->S, r->S, sizeof d->S);
    d->UID = r->UID;
    d->pid = r->pid;
    d->ppid = r->ppid;
    d->C = r->C;
    d->PRI = r->PRI;
    d->NI = r->NI;
    d->SZ = r->SZ;
    copyText(d->ADDR, r->ADDR, sizeof d->ADDR);
    copyText(d->WCHAN, r->WCHAN, sizeof d->WCHAN);
    // A leading blank means the reader left the naming to this step, which may scan /dev. Another
    // text, such as "?", is copied as it stands.
    if (r->TTY[0] != ' ')
        copyText(d->TTY, r->TTY, sizeof d->TTY);
    else
        tty_to_name(r->major, r->minor, d->TTY, sizeof d->TTY);
    copyText(d->user_name, r->user_name, PS_NAME_LEN);
    copyText(d->group_name, r->group_name, PS_NAME_LEN);
    copyText(d->euser_name, r->euser_name, PS_NAME_LEN);
    copyText(d->egroup_name, r->egroup_name, PS_NAME_LEN);
    d->processor_time = r->TIME;
    time_to_display(r->TIME, d->TIME);
    cmd_to_display(r->COMMAND, d->CMD, PS_CMD_LEN);
    d->GID = r->GID;
    d->EUID = r->EUID;
    d->EGID = r->EGID;
    d->PGID = r->PGID;
    d->session_ID = r->session_ID;
    copyText(d->sche_class, r->sche_class, sizeof d->sche_class);
    d->CPU_ID = r->CPU_ID;
    convert_to_timestamp(r->start_time, d->start_time);
    d->pctmem = r->pctmem;
    d->pctcpu = r->pctcpu;
    d->thread_cnt = r->thread_cnt;
    d->zone_id = r->zone_id;
    copyText(d->zone_name, r->zone_name, sizeof d->zone_name);
}

// Sets start_time, pid, UID and other fields that the other groups set too, because a "RES" row is
// filled by this function alone. In "ALLP" the same values are simply written twice.
void fillResourceFields(ps_info* d, const ps_raw_data* r) {
    convert_to_timestamp(r->start_time, d->start_time);
    get_elapsed_time(r->elapsed_time, d->elapsed_time);
    d->pid = r->pid;
    d->UID = r->UID;
    d->pctcpu = r->pctcpu;
    d->processor_time = r->TIME;
    get_elapsed_time(r->utime, d->utime);
    get_elapsed_time(r->stime, d->stime);
    get_elapsed_time(r->utime + r->stime, d->ttime);
    // The integer division comes before the last factor of 100, so the share is a whole percent
    // expressed in hundredths: 50 s of processor time in 400 s gives 5000 / 400 = 12, stored as
    // 1200. An elapsed time of 0 or less gives 0 and avoids dividing by zero.
    d->tpctcpu = r->elapsed_time <= 0 ? 0 : (int32_t)(((r->utime + r->stime) * 100 / r->elapsed_time) * 100);
    // ltime alone tells whether the usage record was read, and it decides for all five texts. They
    // then show a single 0 with blanks, distinct from a measured zero, "000d00:00:00".
    if (r->ltime == -1) {
        static const char kZero[] = "0           ";
        for (char* text : {d->ltime, d->wtime, d->cutime, d->cstime, d->ctime}) memcpy(text, kZero, PS_ELAPSED_LEN);
    } else {
        get_elapsed_time(r->ltime, d->ltime);
        get_elapsed_time(r->wtime, d->wtime);
        get_elapsed_time(r->cutime, d->cutime);
        get_elapsed_time(r->cstime, d->cstime);
        get_elapsed_time(r->cutime + r->cstime, d->ctime);
    }
    d->SZ = r->SZ;
    d->pctmem = r->pctmem;
    d->VSIZE = r->VSIZE;
    d->heap = r->heap;
    d->stack = r->stack;
    d->minor_faults = r->minor_faults;
    d->major_faults = r->major_faults;
    d->context = r->context;
    d->invol_con = r->invol_con;
    d->readwrite = r->readwrite;
}

// Copies COMMAND with its line feeds when it runs alone, as for "CMD". In "ALLP" fillProcessFields
// has already ended the text at the first one.
void fillCommandFields(ps_info* d, const ps_raw_data* r) {
    convert_to_timestamp(r->start_time, d->start_time);
    d->pid = r->pid;
    d->ppid = r->ppid;
    d->UID = r->UID;
    copyText(d->COMMAND, r->COMMAND, sizeof d->COMMAND);
    copyText(d->BASE_COMMAND, r->BASE_COMMAND, sizeof d->BASE_COMMAND);
}

// Bits, so that one row can combine several groups.
enum Groups { kProcess = 1, kResource = 2, kCommand = 4 };

// Builds one display row; row must lie within the capacity made by check_space, which is not
// tested here. The process group runs before the command group, so COMMAND is copied after it was
// cut.
void fillRow(ps_table* table, int row, ps_raw_data* raw, int groups) {
    ps_info* d = &table->rows[row];
    // Fields of groups that were not asked for stay zero or empty, and nothing remains of an
    // earlier filling of the same row.
    memset(d, 0, sizeof *d);
    copyText(d->RT, table->report_type, sizeof d->RT);
    if (groups & kProcess) fillProcessFields(d, raw);
    if (groups & kResource) fillResourceFields(d, raw);
    if (groups & kCommand) fillCommandFields(d, raw);
}

// The report code without trailing blanks and NULs.
std::string reportCode(const ps_table* table) {
    // report_type has no room for a NUL after a four-letter code such as "ALLP", hence the bound.
    // "ALL" followed by a blank becomes "ALL", and four blanks become an empty code.
    std::string code(table->report_type, strnlen(table->report_type, sizeof table->report_type));
    while (!code.empty() && code.back() == ' ') code.pop_back();
    return code;
}

// Fills the rows of the report; the row count, or -1 for an unknown code.
int fillReport(ps_table* table, const std::string& code) {
    // No branch writes more than n rows, so one display row for each raw row is enough for every
    // report.
    ps_raw_table* raw = table->raw_table;
    int n = raw->count;
    int rows = 0;
    if (code == "ALLP" || code == "ALL") {
        int groups = code == "ALLP" ? kProcess | kResource | kCommand : kProcess;
        for (int i = 0; i < n; i++) fillRow(table, rows++, &raw->rows[i], groups);
    } else if (code == "TCPU") {
        // Sorts the raw rows in place: the order in which they were read is lost, but display row
        // i still matches raw row i.
        qsort(raw->rows, (size_t)n, sizeof(ps_raw_data), compare_C_value);
        for (int i = 0; i < std::min(n, (int)PS_TCPU_ROWS); i++) fillRow(table, rows++, &raw->rows[i], kProcess);
    } else if (code == "CHD" || code == "GRP") {
        for (int i = 0; i < n; i++) {
            const ps_raw_data& r = raw->rows[i];
            // The conditional picks the whole comparison: parent id for "CHD", process group for
            // "GRP". Rows keep the order of the raw table.
            if (code == "CHD" ? r.ppid == table->parent_selector : r.PGID == table->group_selector)
                fillRow(table, rows++, &raw->rows[i], kProcess);
        }
    } else if (code == "APPL" || code == "RES" || code == "CMD") {
        // These three reports differ only in the group of fields. The loop stops at the first
        // match, so the result is one row or none.
        int groups = code == "APPL" ? kProcess : code == "RES" ? kResource : kCommand;
        // No row at all when no process has the id.
        for (int i = 0; i < n && rows == 0; i++)
            if (raw->rows[i].pid == table->process_selector) fillRow(table, rows++, &raw->rows[i], groups);
    } else {
        return -1;
    }
    return rows;
}

// The raw and display rows of the last table freed, kept for the next table
// while they hold at most kKeptBytes together. A table of thousands of
// processes takes megabytes every sample: given back, the allocator keeps
// them anyway, in pieces among the rows built from the table (some kB a
// process resident after every sample), and pages handed back to the
// system would cost a fault each to touch again. Safe from any thread.
class KeptRows {
public:
    // The values index kept_, and give finds the other kind as 1 - kind, so there must be exactly
    // two kinds, numbered 0 and 1.
    enum Kind { kRaw, kDisplay };
    // 16 MiB, counted over both kinds together.
    static const size_t kKeptBytes = 16u << 20;

    // size zeroed bytes: the kept rows of that kind when they are large
    // enough, else new ones; null when memory ran out.
    void* take(Kind kind, size_t size) {
        // A kept block leaves the store under the lock and then belongs to the caller alone. One
        // that is too small stays in the store while calloc supplies a new block.
        void* rows = nullptr;
        {
            MutexLock lock(&mutex_);
            if (kept_[kind].rows != nullptr && kept_[kind].size >= size) {
                rows = kept_[kind].rows;
                kept_[kind] = {nullptr, 0};
            }
        }
        if (rows == nullptr) return calloc(1, size);
        // Done outside the lock, as no other thread can reach the block now. Only the size bytes
        // asked for are cleared; a larger block may hold old data beyond them.
        memset(rows, 0, size);
        return rows;
    }
    // Rows of size bytes (malloc'd, or null) that a table no longer needs:
    // kept in place of the ones kept before, or freed.
    void give(Kind kind, void* rows, size_t size) {
        // Takes over ownership: the caller must not use rows afterwards.
        if (rows == nullptr) return;
        void* dropped = rows;
        {
            MutexLock lock(&mutex_);
            // The block already kept of this kind is left out of the sum because it would be
            // replaced. With 10 MiB of raw rows kept, 7 MiB of display rows are freed, as 17
            // exceeds 16. A block smaller than the one kept is freed too, so the store holds on to
            // the larger.
            if (size + kept_[1 - kind].size <= kKeptBytes && size >= kept_[kind].size) {
                dropped = kept_[kind].rows;
                kept_[kind] = {rows, size};
            }
        }
        // Frees either the incoming block or the one it replaced, outside the lock to keep it
        // short; a null pointer does nothing.
        free(dropped);
    }

private:
    struct Block {
        void* rows;
        size_t size;
    };
    Mutex mutex_;
    Block kept_[2] GUARDED_BY(mutex_) = {{nullptr, 0}, {nullptr, 0}};
};

// Never destroyed: a table may be freed while the process ends.
KeptRows& keptRows() {
    static KeptRows* rows = new KeptRows();
    return *rows;
}

}  // namespace

// On failure rows is null and capacity 0, a state free_ps_table accepts.
int getrawspace(ps_raw_table* raw) {
    TLG1_BLOCK("getrawspace");
    if (current_process_cnt == 0) current_process_cnt = PS_ROW_STEP;
    raw->rows = static_cast<ps_raw_data*>(
        keptRows().take(KeptRows::kRaw, (size_t)current_process_cnt * sizeof(ps_raw_data)));
    if (raw->rows == nullptr) {
        TLG1_TRACE(kSystemError, " Could not allocate memory for process table\n");
        raw->capacity = 0;
        return -1;
    }
    raw->capacity = current_process_cnt;
    return 0;
}

// Call it for each index in turn before writing that row: one call adds a single step, so an index
// far past the end would not be covered. Growth may move the block, so pointers to rows taken
// before the call no longer hold.
int checkrawspace(ps_raw_table* raw, int index) {
    TLG1_BLOCK("checkrawspace");
    // Both limits must allow the index. With both at 50, index 50 grows the table to 100 rows; if
    // another table has already raised the mark to 100, it grows to 150.
    if (index < raw->capacity && index < current_process_cnt) return 0;
    // From the larger of the two, so a table made before another one grew
    // still grows past its own end.
    int capacity = std::max(current_process_cnt, raw->capacity) + PS_ROW_STEP;
    // The result is held apart from raw->rows, so on failure the old rows and their capacity
    // remain valid and are still released with the table.
    void* rows = realloc(raw->rows, (size_t)capacity * sizeof(ps_raw_data));
    if (rows == nullptr) {
        TLG1_TRACE(kSystemError, "Could not allocate more memory for process table\n");
        return -1;
    }
    raw->rows = static_cast<ps_raw_data*>(rows);
    // realloc leaves the added part unset; clearing it gives new rows the same zeroed start as
    // those from getrawspace.
    memset(raw->rows + raw->capacity, 0, (size_t)(capacity - raw->capacity) * sizeof(ps_raw_data));
    raw->capacity = capacity;
    current_process_cnt = capacity;
    return 0;
}

// Display rows hold nothing worth keeping at this point, so too small a block is replaced rather
// than extended. Existing rows and pointers to them are gone afterwards.
int check_space(ps_table* table) {
    TLG1_BLOCK("check_space");
    int needed = table->raw_table->count;
    if (table->rows != nullptr && table->row_capacity >= needed) return 0;
    free(table->rows);
    // One record at least, so an empty list still has rows to point at.
    table->rows = static_cast<ps_info*>(
        keptRows().take(KeptRows::kDisplay, (size_t)std::max(needed, 1) * sizeof(ps_info)));
    if (table->rows == nullptr) {
        TLG1_TRACE(kSystemError, " malloc ps_info failed \n");
        table->row_capacity = 0;
        return -1;
    }
    table->row_capacity = std::max(needed, 1);
    return 0;
}

// Overwrites the pointers without freeing them, so the table must own nothing when this is called.
// After a result of -1, free_ps_table still releases whatever was allocated.
int init_ps_table(ps_table* table) {
    TLG1_BLOCK("init_ps_table");
    table->row_count = 0;
    table->row_capacity = 0;
    table->rows = nullptr;
    memset(table->host_name, 0, sizeof table->host_name);
    gethostname(table->host_name, sizeof table->host_name);
    // calloc also clears count, without_usage and without_status; a caller that wants either
    // option must set it after this call.
    table->raw_table = static_cast<ps_raw_table*>(calloc(1, sizeof(ps_raw_table)));
    if (table->raw_table == nullptr) {
        TLG1_TRACE(kSystemError, " Could not allocate memory for process table\n");
        return -1;
    }
    return getrawspace(table->raw_table);
}

int fill_ps_report(ps_table* table) {
    TLG1_BLOCK("get_ps_table");
    std::string code = reportCode(table);
    if (code.empty()) {
        // Written back into the table because fillRow copies report_type into RT of each row. The
        // four letters fill the field with no NUL.
        memcpy(table->report_type, "ALLP", 4);
        code = "ALLP";
        TLG1_TRACE(TLG1_DETAIL1, "no report type, default to %s \n", code.c_str());
    }
    int rows = fillReport(table, code);
    if (rows < 0) {
        TLG1_TRACE(TLG1_ERROR, "Unknown report type %s\n", code.c_str());
        table->row_count = 0;
        return -1;
    }
    table->row_count = rows;
    // The trace bit is tested once here, so an untraced run does not format the rows.
    if (tlg1Bits_ & TLG1_STATE)
        for (int i = 0; i < rows; i++) trace_ps_info(&table->rows[i]);
    return 0;
}

// The capacities tell the store how large the blocks are, so they must match what was allocated.
// All pointers end up null, which makes a second call harmless.
void free_ps_table(ps_table* table) {
    keptRows().give(KeptRows::kDisplay, table->rows, (size_t)table->row_capacity * sizeof(ps_info));
    table->rows = nullptr;
    table->row_count = 0;
    table->row_capacity = 0;
    if (table->raw_table != nullptr) {
        keptRows().give(KeptRows::kRaw, table->raw_table->rows,
                        (size_t)table->raw_table->capacity * sizeof(ps_raw_data));
        free(table->raw_table);
        table->raw_table = nullptr;
    }
}

// tm_year counts from 1900, so its three digits give century and year: 5 March 2024, 07:08:09
// local time, becomes "1240305070809000". The milliseconds are a constant 000.
void convert_to_timestamp(int64_t seconds, char dst[PS_TIMESTAMP_LEN]) {
    time_t when = (time_t)seconds;
    struct tm local;
    memset(&local, 0, sizeof local);
    localtime_r(&when, &local);
    char text[64];
    snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d000", local.tm_year, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    memcpy(dst, text, PS_TIMESTAMP_LEN);
}

// 93784 seconds is 1 day, 2 hours, 3 minutes and 4 seconds: "001d02:03:04". A negative input
// counts as 0.
void get_elapsed_time(int64_t seconds, char dst[PS_ELAPSED_LEN]) {
    long long s = notNegative(seconds);
    char text[64];
    snprintf(text, sizeof text, "%03lldd%02lld:%02lld:%02lld", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
    memcpy(dst, text, PS_ELAPSED_LEN);
}

void time_to_display(int64_t seconds, char dst[PS_TIME_LEN]) {
    TLG1_BLOCK("time_to_display");
    long long s = notNegative(seconds);
    long long minutes = s / 60;
    // A sixth digit would push the seconds out of the eight characters. Only the minutes are
    // capped: 3725 s gives "00062:05", while 6000000 s (100000 minutes) gives "99999:00".
    if (minutes > 99999) {
        TLG1_TRACE(TLG1_DETAIL1, " time_to_display min > 99999\n");
        minutes = 99999;
    }
    char text[32];
    snprintf(text, sizeof text, "%05lld:%02lld", minutes, s % 60);
    memcpy(dst, text, PS_TIME_LEN);
}

void cmd_to_display(char* command, char* dst, int width) {
    // The blanks serve as end marks: each path below leaves at least one after the text, which the
    // last step turns into the NUL.
    memset(dst, ' ', (size_t)width);
    char* lineFeed = strchr(command, '\n');
    if (lineFeed != nullptr) *lineFeed = '\0';
    size_t length = strlen(command);
    if (length == 0) {
        // Copies the NUL as well, seven bytes in all, so width must be at least 7.
        memcpy(dst, "kernel", sizeof "kernel");
        return;
    }
    if (length < (size_t)width) {
        memcpy(dst, command, length);
    } else {
        // Looks for the slash only in the first word, so a path among the arguments cannot be
        // taken for the program name.
        const char* end = strchr(command, ' ');
        if (end == nullptr) end = command + length;
        const char* slash = nullptr;
        for (const char* p = command; p < end; p++)
            if (*p == '/') slash = p;
        if (slash != nullptr) {
            memcpy(dst, ".../", 4);
            // At most width - 5 characters follow the four of the prefix, leaving the last byte
            // blank. Arguments may be copied too, but the cut below removes them: with width 32,
            // "/usr/lib/jvm/bin/java -Xmx512m -jar app.jar" ends as ".../java".
            memcpy(dst + 4, slash + 1, std::min(strlen(slash + 1), (size_t)width - 5));
        } else {
            memcpy(dst, command, (size_t)width - 1);
        }
    }
    // Cuts at the first blank, so "ls -l" becomes "ls". Bytes behind the NUL are not cleared.
    char* blank = static_cast<char*>(memchr(dst, ' ', (size_t)width));
    if (blank != nullptr) *blank = '\0';
}

// Accepts character and block devices only. stat follows symbolic links, so a link to a device
// gives the device's numbers. On -1 major and minor are left untouched.
int get_major_minor(const char* path, int* major, int* minor) {
    struct stat info;
    if (stat(path, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))) return -1;
    pr_device_parts((int64_t)info.st_rdev, major, minor);
    return 0;
}

// Looks at the entries of this one directory without descending. A result of 0 means only that the
// directory was read; whether a name was found shows in ttymap.
int find_major_minor(const char* directory, int major, int minor) {
    TLG1_BLOCK("find_major_minor");
    DIR* dir = opendir(directory);
    if (dir == nullptr) {
        TLG1_TRACE(TLG1_DETAIL1, "Could not open directory %s\n", directory);
        return -3;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        std::string path = std::string(directory) + "/" + entry->d_name;
        int entryMajor, entryMinor;
        // The numbers are compared before the open, so devices other than the one wanted are never
        // opened. When the first test fails the unset numbers are not read.
        if (get_major_minor(path.c_str(), &entryMajor, &entryMinor) != 0 || entryMajor != major ||
            entryMinor != minor)
            continue;
        // Never our controlling terminal, and never a wait for carrier.
        int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        char name[256];
        // Stores the name the system reports for the terminal rather than the path that was tried:
        // "/dev/pts/3" is cached as "pts/3". If several entries match, the last one stays.
        if (isatty(fd) && ttyname_r(fd, name, sizeof name) == 0)
            ttymap[{major, minor}] = strncmp(name, "/dev/", 5) == 0 ? name + 5 : name;
        close(fd);
    }
    closedir(dir);
    return 0;
}

// Tries the cache, then /dev/pts, then the remaining directories, searching the cache again after
// each stage. Only names that were found are cached, so a device without one is scanned for again
// at the next call.
int tty_to_name(int major, int minor, char* dst, int width) {
    TLG1_BLOCK("tty_to_name");
    memset(dst, 0, (size_t)width);
    auto found = ttymap.find({major, minor});
    if (found == ttymap.end()) {
        find_major_minor("/dev/pts", major, minor);
        found = ttymap.find({major, minor});
    }
    if (found == ttymap.end()) {
        // All three directories are scanned even if an early one has the name; a match in a later
        // one replaces it.
        for (const char* directory : {"/dev/term", "/dev/xt", "/dev"}) find_major_minor(directory, major, minor);
        found = ttymap.find({major, minor});
    }
    if (found == ttymap.end()) {
        TLG1_TRACE(TLG1_DETAIL1, "Unknown tty using with major number: %ld and minor number: %ld", (long)major,
                   (long)minor);
        // Eight characters, exactly the width of the TTY field, so no NUL follows.
        copyField(dst, (size_t)width, "unknown ", ' ');
        return -1;
    }
    copyField(dst, (size_t)width, found->second.c_str(), ' ');
    return 0;
}

// Precisions such as %.8s stop at the field width, since these fields may lack a NUL; a changed
// width must be changed here too. The 64-bit values are cast to long long because int64_t is a
// different type on some platforms.
void trace_ps_raw_data(const ps_raw_data* r) {
    TLG1_BLOCK("trace_ps_raw_data");
    TLG1_ALWAYS("raw pid=%d ppid=%d UID=%d(%s) EUID=%d(%s) GID=%d(%s) EGID=%d(%s) PGID=%d SID=%d", r->pid, r->ppid,
                r->UID, tracedProcessText(r->user_name, PS_NAME_LEN).c_str(), r->EUID,
                tracedProcessText(r->euser_name, PS_NAME_LEN).c_str(), r->GID,
                tracedProcessText(r->group_name, PS_NAME_LEN).c_str(), r->EGID,
                tracedProcessText(r->egroup_name, PS_NAME_LEN).c_str(), r->PGID, r->session_ID);
    TLG1_ALWAYS("raw F=%.8s S=%.4s C=%d PRI=%d NI=%d CLS=%.8s CPU_ID=%d ADDR=%.8s WCHAN=%.8s TTY=%.8s dev=%d (%d,%d)",
                r->F, r->S, r->C, r->PRI, r->NI, r->sche_class, r->CPU_ID, r->ADDR, r->WCHAN, r->TTY,
                r->tty_device, r->major, r->minor);
    TLG1_ALWAYS("raw SZ=%lld VSIZE=%lld heap=%lld stack=%lld pctmem=%d pctcpu=%d threads=%d zone=%d(%.64s)",
                (long long)r->SZ, (long long)r->VSIZE, (long long)r->heap, (long long)r->stack, r->pctmem, r->pctcpu,
                r->thread_cnt, r->zone_id, r->zone_name);
    TLG1_ALWAYS("raw TIME=%lld start=%lld elapsed=%lld utime=%lld stime=%lld cutime=%lld cstime=%lld ltime=%lld "
                "wtime=%lld",
                (long long)r->TIME, (long long)r->start_time, (long long)r->elapsed_time, (long long)r->utime,
                (long long)r->stime, (long long)r->cutime, (long long)r->cstime, (long long)r->ltime,
                (long long)r->wtime);
    TLG1_ALWAYS("raw minflt=%lld majflt=%lld context=%lld invol_con=%lld readwrite=%lld", (long long)r->minor_faults,
                (long long)r->major_faults, (long long)r->context, (long long)r->invol_con,
                (long long)r->readwrite);
    // Command texts go through the tracing helpers rather than straight into the format, as the
    // names above do.
    TLG1_ALWAYS("raw BASE_COMMAND=%s COMMAND=%s", tracedProcessText(r->BASE_COMMAND, PS_BASE_COMMAND_LEN).c_str(),
                tracedCommandLine(r->COMMAND).c_str());
}

// Does not test a trace bit itself; fill_ps_report does so before its loop. Fields outside the
// groups of the row's report show as 0 or empty.
void trace_ps_info(const ps_info* r) {
    TLG1_BLOCK("trace_ps_info");
    TLG1_ALWAYS("ps RT=%.4s pid=%d ppid=%d UID=%d(%s) S=%.4s PRI=%d NI=%d TTY=%s TIME=%.8s CMD=%s", r->RT, r->pid,
                r->ppid, r->UID, tracedProcessText(r->user_name, PS_NAME_LEN).c_str(), r->S, r->PRI, r->NI,
                tracedProcessText(r->TTY, sizeof r->TTY).c_str(), r->TIME,
                tracedProcessText(r->CMD, PS_CMD_LEN).c_str());
    TLG1_ALWAYS("ps start=%.16s elapsed=%.12s utime=%.12s stime=%.12s ttime=%.12s tpctcpu=%d pctcpu=%d pctmem=%d",
                r->start_time, r->elapsed_time, r->utime, r->stime, r->ttime, r->tpctcpu, r->pctcpu, r->pctmem);
    TLG1_ALWAYS("ps SZ=%lld VSIZE=%lld threads=%d readwrite=%lld COMMAND=%s", (long long)r->SZ, (long long)r->VSIZE,
                r->thread_cnt, (long long)r->readwrite, tracedCommandLine(r->COMMAND).c_str());
}
