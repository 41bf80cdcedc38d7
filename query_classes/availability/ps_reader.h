// The process reader: fills the raw records of the process table from the
// process file system (platform/proc/procfs.h gives each process's psinfo,
// status and usage records and its argument vector), and counts the
// processors.
//
// A process is listed when its basic record (psinfo) can be read; what its
// optional records lack (another user's files, a process that ended during
// the reading) stays at the values the table gives for unknown. A process
// whose basic record is gone is left out.
//
// Process-wide, decided on first use: the priority scheme (YOS_PRIORITY_SVR4
// set, whatever its value: SVR4 priorities, a high value is a high priority;
// unset: pre-SVR4, a low value is a high priority).
#pragma once

#include <string>

#include "platform/proc/procfs.h"
#include "query_classes/availability/ps_table.h"

// Reads the process list into table's raw table and fills the rows of the
// report type (fill_ps_report): 0, or -1 with a row count of 0 (the list
// cannot be read, no memory, or a report type none of the above).
int get_ps_table(ps_table* table);

// Reads every process into the raw table and sets its count and sample
// time: 0, or -1 when the list cannot be read or the rows cannot grow.
int get_processes(ps_raw_table* table);

// Fill record index of the table from the open process: 0; -1 when the
// record cannot be read; -2 (get_psinfo) when the rows cannot grow.
int get_psinfo(prhandle_t* process, ps_raw_table* table, int index);
int get_status(prhandle_t* process, ps_raw_data* rows, int index);
int get_usage(prhandle_t* process, ps_raw_data* rows, int index);

// The command line of the open process into dst (PS_COMMAND_LEN bytes): 0,
// or -1 when the argument vector cannot be read. *whole tells whether dst
// holds every argument.
int getFullArgs(char* dst, prhandle_t* process, bool* whole);
// Joins an argument vector (NUL-separated, length bytes) into dst
// (PS_COMMAND_LEN bytes, zeroed first) with single blanks, stopping before
// the argument that would bring the text to 767 characters: true when every
// argument went in.
bool join_args(const char* argv, int length, char* dst);
// The whole argument list of process pid, joined with single blanks as
// COMMAND is but without its bound or a cut at a line feed, into *out: true
// when it could be read and pid still names the process that started at
// start_time (seconds since the epoch, as the raw record holds it).
bool read_whole_args(int pid, int64_t start_time, std::string* out);

// The resident size (KB) of process pid into *kb: true when it could be
// read and pid still names the process that started at start_time.
bool read_resident_kb(int pid, int64_t start_time, int64_t* kb);

// A 16-bit binary fraction (0x8000 is 1.0) as a percentage, 0.0 to 100.0.
float ConvertBinaryFraction(uint16_t value);

// The number of configured processors (below 1 when it cannot be told:
// callers divide by it only when it is at least 1); mhz receives the clock
// in MHz, or -1 when unknown.
int processorCount(int* mhz);
