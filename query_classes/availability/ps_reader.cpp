/*
 * Reads the process directories of /proc into a table of raw records and answers single questions
 * about one process or the machine. get_ps_table drives a reading: get_processes fills one raw
 * record per process, then fill_ps_report makes the report from them. For each process get_psinfo
 * must run first, because it makes room for the record and clears it before the status and usage
 * figures are added. read_whole_args and read_resident_kb return to a process later and compare
 * start times to detect a reused id. The name caches are shared without a lock, so readings must
 * not overlap.
 */
#include "query_classes/availability/ps_reader.h"

#include <ctype.h>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "platform/baseservices/zvw.h"
#include "platform/proc/kstat.h"

namespace {

// The trace classes end at 0x80: a process list that cannot be read costs
// the whole collection and goes to the error class.
const int kSystemError = TLG1_ERROR;

// 0 undecided, 1 pre-SVR4, 2 SVR4; decided by the first process read.
std::atomic<int> priorityScheme{0};

// User and group names of the current reading, by id: most processes
// belong to a few users, and each lookup may read /etc/passwd whole.
// Emptied at the start of every reading, so a renamed user shows the next
// time. An id without a name maps to "".
std::map<uint32_t, std::string> userNames;
std::map<uint32_t, std::string> groupNames;

// Copies a name into its 32-character field, NUL-filled.
void copyName(char* dst, const std::string& name) {
    // A name that fills the field has no NUL after it, so readers must bound it by PS_NAME_LEN.
    memset(dst, 0, PS_NAME_LEN);
    memcpy(dst, name.data(), std::min(name.size(), (size_t)PS_NAME_LEN));
}

// An id that has no name, or whose lookup failed, is stored as "" too, so it costs one lookup and
// one trace line per reading rather than one per process.
void userName(uint32_t uid, char* dst) {
    TLG1_BLOCK("get_psinfo");
    auto known = userNames.find(uid);
    if (known == userNames.end()) {
        struct passwd entry, *found = nullptr;
        char work[4096];
        // The found entry's strings lie in work, which ends with this block, so the name is copied
        // into a std::string. An entry too large for the buffer fails the call and shows as an
        // empty name.
        int rc = getpwuid_r((uid_t)uid, &entry, work, sizeof work, &found);
        std::string name;
        if (found != nullptr)
            name = found->pw_name;
        else if (rc == 0)
            TLG1_TRACE(TLG1_DETAIL1, " getpwuid_r could not find uid=%d\n", (int)uid);
        else
            TLG1_TRACE(TLG1_ERROR, " getpwuid_r failed with  errno = %d (%s)\n", rc, strerror(rc));
        known = userNames.emplace(uid, name).first;
    }
    copyName(dst, known->second);
}

void groupName(uint32_t gid, char* dst) {
    TLG1_BLOCK("get_psinfo");
    auto known = groupNames.find(gid);
    if (known == groupNames.end()) {
        struct group entry, *found = nullptr;
        char work[4096];
        int rc = getgrgid_r((gid_t)gid, &entry, work, sizeof work, &found);
        std::string name;
        if (found != nullptr)
            name = found->gr_name;
        else if (rc == 0)
            TLG1_TRACE(TLG1_DETAIL1, " getgrgid_r could not find gid=%d\n", (int)gid);
        else
            TLG1_TRACE(TLG1_DETAIL1, " getgruid_r failed with  errno = %d\n", rc);
        known = groupNames.emplace(gid, name).first;
    }
    copyName(dst, known->second);
}

// The scheme depends on whether YOS_PRIORITY_SVR4 is set, not on its value, and later changes to
// the environment have no effect. Relaxed order is enough: no other data hangs on this number, and
// threads deciding at once simply store their own finding.
int priorityOf(const lwpsinfo_t& lwp) {
    TLG1_BLOCK("get_psinfo");
    int scheme = priorityScheme.load(std::memory_order_relaxed);
    if (scheme == 0) {
        if (UTL1_GetEnv("YOS_PRIORITY_SVR4", nullptr) != nullptr) {
            scheme = 2;
            TLG1_TRACE(TLG1_DETAIL1, " Using SVR4 priority scheme\n");
        } else {
            scheme = 1;
            TLG1_TRACE(TLG1_DETAIL1, " Using pre_SVR4 priority scheme\n");
        }
        priorityScheme.store(scheme, std::memory_order_relaxed);
    }
    return scheme == 2 ? lwp.pr_pri : lwp.pr_oldpri;
}

// The longest argument list read whole (the kernel's own bound is lower).
const size_t kWholeArgsLimit = 16 * 1024 * 1024;

// Hundredths of a percent from a binary fraction, rounded.
int32_t hundredths(uint16_t fraction) { return (int32_t)(ConvertBinaryFraction(fraction) * 100 + 0.5); }

// A hex number into a fixed field of 8: its digits, cut to 8, NUL-filled.
void hexField(char dst[8], const char* format, unsigned long long value) {
    // Room for the 16 digits of a 64-bit value. Of a number longer than 8 digits the leading ones
    // are kept, so 123456789a becomes 12345678, and a full field has no closing NUL.
    char text[32];
    snprintf(text, sizeof text, format, value);
    memset(dst, 0, 8);
    memcpy(dst, text, std::min(strlen(text), (size_t)8));
}

}  // namespace

// The binary point sits after the top bit, so 0x8000 means 1.0. 0x4000 is 16384 / 32768 = 50
// percent, which hundredths turns into 5000; anything with the top bit set is held at 100.
float ConvertBinaryFraction(uint16_t value) {
    if (value & 0x8000) return 100.0f;
    return (float)value / 32768.0f * 100.0f;
}

// Turns NUL-separated arguments into one line: the 6 bytes of "ls" and "-l" with their NULs become
// "ls -l". If an argument does not fit, false is returned and dst keeps the arguments before it,
// none of them cut in the middle.
bool join_args(const char* argv, int length, char* dst) {
    memset(dst, 0, PS_COMMAND_LEN);
    int gathered = 0;
    int position = 0;
    for (int k = 0; position < length; k++) {
        const char* argument = argv + position;
        // The last argument may have been cut off by the buffer and lack its NUL, so the search
        // must stop at length.
        int argumentLength = (int)strnlen(argument, (size_t)(length - position));
        // The blank is counted even for the first argument, which gets none. The bound leaves zero
        // bytes from the memset behind the text, and these serve as its terminator.
        if (gathered + 1 + argumentLength >= PS_COMMAND_LEN - 1) return false;
        if (k > 0) dst[gathered++] = ' ';
        memcpy(dst + gathered, argument, (size_t)argumentLength);
        gathered += argumentLength;
        position += argumentLength + 1;
    }
    return true;
}

// Returns 0 for a shortened list too; only *whole tells the difference. On -1 neither dst nor
// *whole has been set.
int getFullArgs(char* dst, prhandle_t* process, bool* whole) {
    // One byte more than the text can hold, so an argument cut at the end
    // of the buffer is still seen to be too long.
    char argv[PS_COMMAND_LEN + 1];
    int length = pr_argv(process, argv, sizeof argv);
    if (length < 0) return -1;
    *whole = join_args(argv, length, dst);
    return 0;
}

bool read_whole_args(int pid, int64_t start_time, std::string* out) {
    prhandle_t process;
    if (pr_open(std::to_string(pid).c_str(), &process) != 0) return false;
    psinfo_t info;
    // A pid can be given to a new process after the table was read; the same id with the same
    // start time is taken as the same process.
    bool same = pr_psinfo(&process, &info) == 0 && info.pr_start == start_time;
    // The kernel bounds an argument list at a few MB; twice the buffer until
    // it holds the whole list.
    std::string argv(64 * 1024, '\0');
    int length = -1;
    while (same) {
        length = pr_argv(&process, &argv[0], argv.size());
        // A result shorter than the buffer proves that the list is complete, while a full buffer
        // may have cut it. From 64 KB, eight doublings reach the 16 MB limit, where whatever was
        // read is accepted.
        if (length < 0 || (size_t)length < argv.size() || argv.size() >= kWholeArgsLimit) break;
        argv.resize(2 * argv.size());
    }
    // Closed before the results are judged, so that failures release the handle as well.
    pr_close(&process);
    if (!same || length < 0) return false;
    // Touched only after success, so a caller's text survives a failed call.
    out->clear();
    // Joins the arguments with blanks as join_args does, but without its length limit, so a filter
    // sees the same form of text either way.
    for (size_t position = 0; position < (size_t)length;) {
        size_t argumentLength = strnlen(argv.data() + position, (size_t)length - position);
        if (position > 0) *out += ' ';
        out->append(argv.data() + position, argumentLength);
        position += argumentLength + 1;
    }
    return true;
}

// The figure counts only when true is returned: kb is handed to pr_resident before the start time
// is compared, so it may have changed on failure.
bool read_resident_kb(int pid, int64_t start_time, int64_t* kb) {
    prhandle_t process;
    if (pr_open(std::to_string(pid).c_str(), &process) != 0) return false;
    int64_t start = 0;
    bool same = pr_resident(&process, &start, kb) == 0 && start == start_time;
    pr_close(&process);
    return same;
}

// Returns -1 when this process cannot be read, which costs only its own record, and -2 when the
// table cannot grow, which makes get_processes give up the whole reading.
int get_psinfo(prhandle_t* process, ps_raw_table* table, int index) {
    TLG1_BLOCK("get_psinfo");
    psinfo_t info;
    if (pr_psinfo(process, &info) != 0) return -1;
    // Growing comes before r is taken, so that r points into the rows as they are after the call.
    if (index >= table->capacity && checkrawspace(table, index) != 0) return -2;

    // The record may hold a process skipped after its reading began.
    ps_raw_data* r = &table->rows[index];
    memset(r, 0, sizeof *r);
    r->UID = (int32_t)info.pr_uid;
    r->pid = info.pr_pid;
    r->ppid = info.pr_ppid;
    r->session_ID = info.pr_sid;
    r->GID = (int32_t)info.pr_gid;
    r->EUID = (int32_t)info.pr_euid;
    r->EGID = (int32_t)info.pr_egid;
    r->start_time = info.pr_start;
    // A start time ahead of the clock, as after the clock was set back, gives 0 instead of a
    // negative age.
    r->elapsed_time = std::max<int64_t>(0, UTL1_Time() - info.pr_start);
    char address[32];
    snprintf(address, sizeof address, "%8llx", (unsigned long long)info.pr_addr);
    memcpy(r->ADDR, address, sizeof r->ADDR);
    r->SZ = info.pr_rssize;
    r->VSIZE = info.pr_size;
    r->S[0] = info.pr_lwp.pr_sname;
    r->PGID = info.pr_pgid;
    memcpy(r->sche_class, info.pr_lwp.pr_clname, sizeof r->sche_class);
    r->NI = info.pr_lwp.pr_nice;
    r->C = info.pr_lwp.pr_cpu;
    r->CPU_ID = info.pr_lwp.pr_onpro;
    if (info.pr_lwp.pr_wchan != 0) hexField(r->WCHAN, "%llx", info.pr_lwp.pr_wchan);
    r->TIME = info.pr_time;
    snprintf(r->BASE_COMMAND, sizeof r->BASE_COMMAND, "%s", info.pr_fname);

    bool whole = false;
    // If the list cannot be read, whole stays false, so the short text is marked as cut and a
    // filter that tests arguments tries the process again.
    if (getFullArgs(r->COMMAND, process, &whole) != 0) {
        TLG1_TRACE(TLG1_DETAIL1, "Unable to get full args, using 80 char short version\n");
        snprintf(r->COMMAND, sizeof r->COMMAND, "%s", info.pr_psargs);
    }
    // A line feed counts as a cut even when all arguments fitted, because the display record stops
    // there.
    r->args_cut = !whole || strchr(r->COMMAND, '\n') != nullptr;
    // A zombie's text is replaced whatever was read before. Clearing the mark keeps
    // commandForFilter from asking for arguments again.
    if (r->S[0] == 'Z') {
        snprintf(r->COMMAND, sizeof r->COMMAND, "%s", "<defunct>");
        r->args_cut = 0;
    }

    memset(r->TTY, ' ', sizeof r->TTY);
    if (info.pr_ttydev == PRNODEV) {
        r->tty_device = -1;
        memset(r->TTY, 0, sizeof r->TTY);
        r->TTY[0] = '?';
    } else {
        r->tty_device = (int32_t)info.pr_ttydev;
        int major, minor;
        pr_device_parts(info.pr_ttydev, &major, &minor);
        r->major = major;
        r->minor = minor;
    }
    // Only the low 8 bits of the flags are shown, padded to two places: 8 becomes a blank followed
    // by 8.
    hexField(r->F, "%2llx", (unsigned long long)(info.pr_flag & 0xFF));
    r->pctcpu = hundredths(info.pr_pctcpu);
    r->pctmem = hundredths(info.pr_pctmem);
    r->PRI = priorityOf(info.pr_lwp);

    userName(info.pr_uid, r->user_name);
    userName(info.pr_euid, r->euser_name);
    groupName(info.pr_gid, r->group_name);
    groupName(info.pr_egid, r->egroup_name);

    // Tells later users of the record, such as generateRow, that the resident size still has to be
    // read for this process.
    r->status_unread = process->withoutStatus ? 1 : 0;
    r->zone_id = info.pr_zoneid;
    // "-1" is there before the call and "-2" replaces it if the lookup fails, so the field holds a
    // text in either case.
    snprintf(r->zone_name, sizeof r->zone_name, "%s", "-1");
    if (getzonenamebyid(info.pr_zoneid, r->zone_name, sizeof r->zone_name) == -1) {
        TLG1_TRACE(TLG1_DETAIL1, " get zone name by id call failed\n");
        snprintf(r->zone_name, sizeof r->zone_name, "%s", "-2");
    }
    return 0;
}

// Nothing is stored unless the reading succeeds, so on failure the zeros set by get_psinfo stand.
int get_status(prhandle_t* process, ps_raw_data* rows, int index) {
    pstatus_t status;
    if (pr_status(process, &status) != 0) return -1;
    ps_raw_data* r = &rows[index];
    r->utime = status.pr_utime;
    r->stime = status.pr_stime;
    r->cutime = status.pr_cutime;
    r->cstime = status.pr_cstime;
    r->thread_cnt = status.pr_nlwp;
    r->heap = status.pr_brksize;
    r->stack = status.pr_stksize;
    return 0;
}

int get_usage(prhandle_t* process, ps_raw_data* rows, int index) {
    ps_raw_data* r = &rows[index];
    // Set before the reading so that figures that could not be had show as -1, apart from a true
    // count of 0.
    r->minor_faults = r->major_faults = r->context = r->invol_con = r->readwrite = -1;
    r->ltime = r->wtime = -1;
    prusage_t usage;
    if (pr_usage(process, &usage) != 0) return -1;
    r->minor_faults = usage.pr_minf;
    r->major_faults = usage.pr_majf;
    r->context = usage.pr_nvcsw;
    r->invol_con = usage.pr_nivcsw;
    r->readwrite = usage.pr_ioch;
    r->ltime = usage.pr_ltime;
    r->wtime = usage.pr_wtime;
    return 0;
}

int get_processes(ps_raw_table* table) {
    TLG1_ENTER("get_processes");
    // Rows already allocated are used again by a later reading of the same table.
    if (table->rows == nullptr && getrawspace(table) != 0) return -1;
    DIR* dir = opendir(PR_ROOT);
    if (dir == nullptr) {
        TLG1_TRACE(kSystemError, "Open Directory %s failed\n", PR_ROOT);
        return -1;
    }
    table->sample_time = UTL1_Time();
    userNames.clear();
    groupNames.clear();
    int index = 0;
    while (struct dirent* entry = readdir(dir)) {
        // Only the process directories: /proc also holds "self" (this
        // process once more) and the system's own files.
        if (!isdigit((unsigned char)entry->d_name[0])) continue;
        prhandle_t process;
        // A process may end between the directory listing and this call; it is then simply left
        // out.
        if (pr_open(entry->d_name, &process) != 0) continue;
        // Has to be set before get_psinfo, which copies it into the record's status_unread mark.
        process.withoutStatus = table->without_status;
        int rc = get_psinfo(&process, table, index);
        if (rc == -2) {
            pr_close(&process);
            closedir(dir);
            // The records read so far are given up, so a caller does not take part of the
            // processes for the whole list and report the others as down.
            table->count = 0;
            return -1;
        }
        if (rc != 0) {
            pr_close(&process);
            continue;
        }
        // A process whose further records cannot be read stays listed with
        // what was read.
        get_status(&process, table->rows, index);
        if (table->without_usage) {
            ps_raw_data* r = &table->rows[index];
            r->minor_faults = r->major_faults = r->context = r->invol_con = r->readwrite = -1;
            r->ltime = r->wtime = -1;
        } else {
            get_usage(&process, table->rows, index);
        }
        pr_close(&process);
        if (tlg1Bits_ & TLG1_STATE) trace_ps_raw_data(&table->rows[index]);
        // Advances only past a filled record; a process skipped above leaves its slot to the next
        // one, so the rows have no gaps.
        index++;
    }
    closedir(dir);
    table->count = index;
    return 0;
}

int get_ps_table(ps_table* table) {
    TLG1_ENTER("get_ps_table");
    // The order matters: check_space is reached only after a successful reading, when the raw
    // table's count is known. Any failure leaves row_count at 0, so callers can loop over the rows
    // without testing the result.
    if (table->raw_table == nullptr || get_processes(table->raw_table) != 0 || check_space(table) != 0) {
        table->row_count = 0;
        return -1;
    }
    convert_to_timestamp(table->raw_table->sample_time, table->sample_timestamp);
    return fill_ps_report(table);
}

// Counts configured processors, including any that are offline. The clock speed is found
// separately: when that fails, *mhz stays -1 and the count is returned all the same.
int processorCount(int* mhz) {
    TLG1_BLOCK("processorCount");
    int count = (int)sysconf(_SC_NPROCESSORS_CONF);
    *mhz = -1;
    kstat_ctl_t* kc = kstat_open();
    kstat_t* cpuInfo = kc == nullptr ? nullptr : kstat_lookup(kc, "cpu_info", -1, nullptr);
    if (cpuInfo == nullptr) {
        TLG1_ALWAYS("Error Opening KSTAT. No CPU Speed information");
    } else if (kstat_read(kc, cpuInfo, nullptr) == -1) {
        TLG1_ALWAYS("Error Reading KSTAT. No CPU Megahertz information");
    } else {
        auto* clock = static_cast<kstat_named_t*>(kstat_data_lookup(cpuInfo, "clock_MHz"));
        if (clock == nullptr)
            TLG1_ALWAYS("Error Reading KSTAT. No CPU Megahertz information");
        else
            *mhz = (int)(uint32_t)clock->value.ui64;
    }
    // Reached on success and failure alike; only a failed kstat_open leaves nothing to close.
    if (kc != nullptr) kstat_close(kc);
    return count;
}
