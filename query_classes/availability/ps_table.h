// The UNIX process table, in the manner of ps: one call reads every process
// of the system into raw records (the reader, ps_reader.h) and turns them
// into display records with fixed-width texts for one report.
//
// A table lives for one collection: the caller zeroes a ps_table, calls
// init_ps_table, writes the report type, calls get_ps_table (ps_reader.h),
// reads the rows and calls free_ps_table. Display row i of the report "ALLP" is raw row i.
//
// Process-wide, for the life of the agent and without a lock: the raw
// capacity reached so far (current_process_cnt, so a steady system does not
// grow its rows again), the terminal-name cache and the reader's once-only
// settings. Build one table at a time.
//
// Sizes and times are 64-bit here; whoever shows them in 32-bit columns
// clamps them there. Texts are fixed-width fields and need not end in a NUL
// unless said so; unknown numbers are -1.
#pragma once

#include <stdint.h>

#include <string>

#include "process/ShellText.h"

enum {
    PS_HOST_LEN = 64,
    PS_TIMESTAMP_LEN = 16,     // CYYMMDDHHMMSSmmm
    PS_ELAPSED_LEN = 12,       // DDDdHH:MM:SS
    PS_TIME_LEN = 8,           // MMMMM:SS
    PS_BASE_COMMAND_LEN = 96,
    PS_COMMAND_LEN = 768,      // always NUL-terminated
    PS_CMD_LEN = 32,           // always NUL-terminated
    PS_NAME_LEN = 32,          // NUL-filled, not terminated at full length
    PS_ZONE_NAME_LEN = 64,
    PS_ROW_STEP = 50,          // raw rows grow by this many
    PS_TCPU_ROWS = 20,
};

// One process as the reader found it.
struct ps_raw_data {
    char F[8];     // process flags, low 8 bits, "%2x"
    char S[4];     // state letter, then a NUL
    int32_t UID;
    int32_t pid;
    int32_t ppid;
    int32_t C;     // processor usage for scheduling
    int32_t PRI;   // by the priority scheme of the reader
    int32_t NI;
    char ADDR[8];  // "%8x"
    int64_t SZ;    // resident set, KB
    char WCHAN[8]; // "%x", or eight NULs when the process does not wait
    char TTY[8];   // eight blanks: named later; "?" and a NUL: none
    int64_t TIME;  // processor time, seconds
    char BASE_COMMAND[PS_BASE_COMMAND_LEN];
    char COMMAND[PS_COMMAND_LEN];
    int32_t GID;
    int32_t EUID;
    int32_t EGID;
    int32_t PGID;
    int32_t session_ID;
    char sche_class[8];
    int32_t CPU_ID;
    char user_name[PS_NAME_LEN];
    char group_name[PS_NAME_LEN];
    char euser_name[PS_NAME_LEN];
    char egroup_name[PS_NAME_LEN];
    int64_t start_time;    // seconds since the epoch
    int64_t elapsed_time;  // seconds from start to the reading
    int64_t VSIZE;         // image size, KB
    int32_t pctmem;        // hundredths of a percent
    int32_t pctcpu;        // hundredths of a percent
    int32_t tty_device;    // -1 for none
    int32_t major;
    int32_t minor;
    int64_t heap;   // bytes
    int64_t stack;  // bytes
    int64_t minor_faults;
    int64_t major_faults;
    int64_t context;    // voluntary context switches
    int64_t invol_con;  // involuntary context switches
    int64_t utime;      // seconds
    int64_t stime;
    int64_t cutime;     // waited-for children
    int64_t cstime;
    int32_t thread_cnt;
    int64_t ltime;      // user-lock wait, seconds; -1: usage unknown
    int64_t wtime;      // processor wait, seconds
    int64_t readwrite;  // characters read and written; -1 unknown
    int32_t zone_id;
    char zone_name[PS_ZONE_NAME_LEN];
    // 1 when COMMAND does not hold the whole argument list: it is longer, or
    // an argument holds a line feed (where the display record ends it).
    int32_t args_cut;
    // 1 when the status record was not read (ps_raw_table::without_status).
    int32_t status_unread;
};

struct ps_raw_table {
    int count;
    ps_raw_data* rows;  // owned
    int64_t sample_time;  // seconds since the epoch
    int capacity;
    // Leaves out each process's usage record (faults, context switches,
    // I/O, waits: two more files of /proc a process), left at -1 as for a
    // process whose usage cannot be read. For a reader that shows none of
    // it: the availability table.
    bool without_usage;
    // Leaves out each process's status record too: the owner ids stay -1
    // (names empty), the resident size, memory share, heap and stack 0, and
    // status_unread is set. For a reader that shows few of the processes it
    // reads (the availability table): it reads the resident size of those it
    // shows with read_resident_kb.
    bool without_status;
};

// One display record.
struct ps_info {
    char F[8];
    char S[4];
    int32_t UID;
    int32_t pid;
    int32_t ppid;
    int32_t C;
    int32_t PRI;
    int32_t NI;
    char ADDR[8];
    int64_t SZ;  // KB
    char WCHAN[8];
    char TTY[8];                      // terminal name, blank-padded
    char TIME[PS_TIME_LEN];           // MMMMM:SS
    char CMD[PS_CMD_LEN];             // short command name
    char BASE_COMMAND[PS_BASE_COMMAND_LEN];
    char COMMAND[PS_COMMAND_LEN];
    char RT[4];                       // the report that made the record
    int32_t GID;
    int32_t EUID;
    int32_t EGID;
    int32_t PGID;
    int32_t session_ID;
    char sche_class[8];
    int32_t CPU_ID;
    char user_name[PS_NAME_LEN];
    char group_name[PS_NAME_LEN];
    char euser_name[PS_NAME_LEN];
    char egroup_name[PS_NAME_LEN];
    char start_time[PS_TIMESTAMP_LEN];
    char elapsed_time[PS_ELAPSED_LEN];
    int64_t VSIZE;  // KB
    int32_t pctmem;
    int32_t pctcpu;
    int32_t tpctcpu;  // share over the whole life, hundredths of a percent
    int64_t heap;
    int64_t stack;
    int64_t minor_faults;
    int64_t major_faults;
    int64_t context;
    int64_t invol_con;
    char utime[PS_ELAPSED_LEN];
    char stime[PS_ELAPSED_LEN];
    char ttime[PS_ELAPSED_LEN];
    int32_t thread_cnt;
    char cutime[PS_ELAPSED_LEN];
    char cstime[PS_ELAPSED_LEN];
    char ctime[PS_ELAPSED_LEN];
    char ltime[PS_ELAPSED_LEN];
    char wtime[PS_ELAPSED_LEN];
    int64_t readwrite;
    int64_t processor_time;  // TIME in seconds
    int32_t zone_id;
    char zone_name[PS_ZONE_NAME_LEN];
};

// The request and its result; the caller owns it.
struct ps_table {
    char host_name[PS_HOST_LEN];
    char sample_timestamp[PS_TIMESTAMP_LEN];  // when the list was read
    int row_count;
    ps_info* rows;             // owned
    ps_raw_table* raw_table;   // owned
    int row_capacity;
    // "ALLP" (or four blanks), "ALL", "TCPU", "CHD", "GRP", "APPL", "RES",
    // "CMD"; the caller writes it.
    char report_type[4];
    int32_t parent_selector;   // "CHD"
    int32_t process_selector;  // "APPL", "RES", "CMD"
    int32_t group_selector;    // "GRP"
};

// The raw capacity reached so far: 0 before the first table, then 50,
// growing by 50.
extern int current_process_cnt;

// Sets no rows, creates the raw table with its first rows and writes the
// host name. 0, or -1 when the raw table cannot be allocated.
int init_ps_table(ps_table* table);
// Fills the rows of the report type from the raw rows already read (room
// for them made by check_space) and sets the row count: 0, or -1 with a
// row count of 0 for an unknown report type. "APPL", "RES" and "CMD" give
// no row when no process has the selected id.
int fill_ps_report(ps_table* table);
// Frees the display rows, the raw rows and the raw table (not the table).
void free_ps_table(ps_table* table);

// Allocates current_process_cnt zeroed raw records (50 when still 0): 0 or -1.
int getrawspace(ps_raw_table* raw);
// When index has reached current_process_cnt, grows the raw rows by 50
// keeping their contents: 0 or -1.
int checkrawspace(ps_raw_table* raw, int index);
// Makes room for one display row per raw row: 0 or -1.
int check_space(ps_table* table);

// Fixed-width texts, without a terminator.
void convert_to_timestamp(int64_t seconds, char dst[PS_TIMESTAMP_LEN]);  // local time, CYYMMDDHHMMSS000
void get_elapsed_time(int64_t seconds, char dst[PS_ELAPSED_LEN]);        // DDDdHH:MM:SS
void time_to_display(int64_t seconds, char dst[PS_TIME_LEN]);            // MMMMM:SS, at most 99999:59
// The short command name: the first word of command when the whole text is
// shorter than width, else ".../" and the last path part of the first word
// (or the first word itself); "kernel" for an empty command. Ends command
// at its first line feed.
void cmd_to_display(char* command, char* dst, int width);

// Terminal name of a device into dst (width characters, blank-padded),
// from the cache or a scan of /dev: 0, or -1 with "unknown " when none.
int tty_to_name(int major, int minor, char* dst, int width);
// Caches the name of every terminal of directory whose device is (major,
// minor): 0, or -3 when the directory cannot be opened.
int find_major_minor(const char* directory, int major, int minor);
// The device parts of a device file: 0, or -1 when it cannot be read.
int get_major_minor(const char* path, int* major, int* minor);

// Trace class 0x04: the record as labelled lines.
void trace_ps_raw_data(const ps_raw_data* row);
void trace_ps_info(const ps_info* row);
