// The srvrmgr listing scanner: turns one srvrmgr output file into rows of
// text values cut at the column widths of its dash line, and notices
// connection failures and srvrmgr errors. Used by the request thread only.
#pragma once

#include <stdio.h>

enum { XSG_MAX_ROW_VALUES = 11, XSG_MAX_DASH_GROUPS = 15 };

// One listing row: values in column order (owned, xsgMalloc storage); a slot
// the listing does not fill stays null.
struct t_smgrListRow {
    char* text[XSG_MAX_ROW_VALUES];
    t_smgrListRow* next;
};

// Sum of CP_NUM_RUN_TASKS over the rows of the latest components parse; set
// to 0 when a components listing starts, and by the request thread after
// each answer.
extern int num_server_active_tasks;

// Parses the file at path. 0 and the row list (possibly empty; the caller
// frees it with xsgFreeLists) on success; the error number when the file
// cannot be opened (EINVAL for a null path); 1 when the listing reports no
// connection or an error, or is malformed.
int build_rows(const char* path, t_smgrListRow** rows);

// The same over an open file, which stays open.
int xsgScanListing(FILE* file, t_smgrListRow** rows);

// Parses the file at path as build_rows does and with its result, but hands
// each row of the list build_rows would give to onRow as it is read, instead
// of building the list: the row lives for the call only, so a listing of any
// size costs one row. The file is read twice: no row is handed over from a
// listing that fails. num_server_active_tasks as after build_rows.
int xsgEachRow(const char* path, void (*onRow)(const t_smgrListRow* row, void* user), void* user);

// Releases every value and every row of a list; returns 0.
int xsgFreeLists(t_smgrListRow* rows);

// Walks back from last, replacing white space by terminators, for at most
// count characters.
void strip_end_blanks(char* last, int count);
