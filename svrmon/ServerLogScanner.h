// The two Siebel server-log scanners (the log format of versions 6 and 7, and
// that of later versions) and the component-process map they keep: one
// record per live server process, from its creation line until its exit line.
#pragma once

#include <stdio.h>

class HashMap;

// One component process; every text owned by the record (xsgMalloc storage).
struct srvrLogRec {
    char* pid;
    char* compName;
    char* sblTaskID;
};

// Run a scanner over the file at path, updating *map (keyed by the record's
// own sblTaskID text in the old format, pid text in the new one; the map owns
// its records). 0, or the error number when the file cannot be opened.
int handle_pids(const char* file, HashMap** map);
int handle_pids8(const char* file, HashMap** map);

// The same over an open file, which stays open; the number of lines read.
int xsgScanOldLog(FILE* file, HashMap* map);
int xsgScanNewLog(FILE* file, HashMap* map);

// Frees every record of map and empties it; returns 0.
int xsgFreeCompNameHash(HashMap* map);

// For the scanners: a record with a copy of pid and no other text yet.
srvrLogRec* xsgNewLogRec(const char* pid);
void xsgFreeLogRec(srvrLogRec* record);
// Stores record under key (a text the record owns); a record already under an
// equal key is removed and freed first, so no key points into freed storage.
void xsgPutLogRec(HashMap* map, const char* key, srvrLogRec* record);
// Removes and frees the record under key; traces missingFormat (with the key)
// when there is none.
void xsgRemoveLogRec(HashMap* map, const char* key, const char* missingFormat);
// A copy of the component text after its first five characters (" for "), or
// "" when nothing is left.
char* xsgCompNameOf(const char* text, int length);
// A terminated copy of length characters of text.
char* xsgCopyText(const char* text, int length);
