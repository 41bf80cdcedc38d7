// The srvrmgr listings of svrmon: one query record per listing (components,
// tasks, servers), built by main before the threads start, and the polling
// thread that runs a listing's command every poll interval into two output
// files in turn.
#pragma once

#include <string>

#include "siebel/SrvrmgrCommand.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/XsgUtil.h"

enum { XSG_QUERY_COMPS = 0, XSG_QUERY_TASKS = 1, XSG_QUERY_SERVERS = 2, XSG_QUERY_COUNT = 3 };

// One listing; its address is the listing's attribute-group handle. Owned by
// main for the life of the process.
struct t_smgrQuery {
    char outFile1[XSG_BUFFER_SIZE] = "";
    char outFile2[XSG_BUFFER_SIZE] = "";
    // The latest complete output (outFile1 or outFile2), null until the first
    // run has finished; written and read under cond_mutex.
    const char* readFile GUARDED_BY(cond_mutex) = nullptr;
    // Whether readFile was cut at the listing's bounds (ListingLimit): its
    // rows are not served; published with readFile.
    bool readFileCut GUARDED_BY(cond_mutex) = false;
    std::string serverName;
    // The listing's srvrmgr command text.
    char query[XSG_BUFFER_SIZE] = "";
    // The whole command the thread runs, and the same with the password
    // masked for traces. Empty when it could not be built (too long, a value
    // with a control character, the owner of srvrmgr unknown): nothing is
    // run then.
    std::string command;
    std::string tracedCommand;
    // What the command reads on its standard input (xsgQueryCommand): the
    // password and a line feed, so that no argument vector holds it but
    // srvrmgr's own before 6.3; nothing on Windows before 6.3.
    std::string input;
    int columnCount = 0;
    int pollSeconds = 900;
    int maxRows = XSG_DEFAULT_MAX_ROWS;
    long long maxBytes = XSG_DEFAULT_MAX_BYTES;
};

// Builds the three query records from config: the owner of srvrmgr and its
// login shell (a failure sets return_code to 1011 when no code is set yet),
// the commands with every value quoted for both shell levels, and the output
// file names. The su program is config.suProgram.
void xsgBuildQueries(const SvrmonConfig& config, t_smgrQuery queries[XSG_QUERY_COUNT]);

// Takes the lock of the instance's listing files (xsg_lock_<instance name>
// beside them) for the life of svrmon, before any of them is opened,
// emptied or removed. When another live svrmon holds it (a second instance
// that kept the first one's XSG_INSTANCE_NAME), says so on standard error
// and in the trace, sets return_code to siebel::LISTINGS_HELD unless a code
// is set, and clears the queries' commands and file names: nothing of the
// other's is run, written or removed. False when the lock file cannot be
// opened or locked (the reason traced): svrmon then ends (xsgEndForFiles),
// as for a listing it cannot open; with a configuration code, where no
// listing is written, the names are cleared instead. Nothing to lock
// without file names.
bool xsgHoldListings(const SvrmonConfig& config, t_smgrQuery queries[XSG_QUERY_COUNT]);

// Ends svrmon with status 1 for a file of the listings it cannot open: event
// error 2 for the groups of the count queries at queries, which the agent
// gets once the registration is complete (waited for up to a minute).
[[noreturn]] void xsgEndForFiles(t_smgrQuery* queries, int count);

// The listing command text of one kind for server, by version and release.
std::string xsgQueryText(int kind, const char* server, int numVer, int numRel);

// The polling thread (argument: t_smgrQuery*). Returns when the collector
// stops; deletes both output files first.
void* xsgWritePipeToFile(void* query);

// One run of query's command into file: the output is copied (stopping after
// a "Fatal" or "Connected to 0" piece, or before the piece that passes the
// listing's bounds or when the run has not ended within its poll interval:
// the run, with everything it started, is then ended at once and *cut set)
// and the file becomes the query's readFile. A run that stopped printing
// gets until the end of its poll interval to end, and is then ended. Returns
// the command's wait status; -1 when nothing could be run, the file not
// created (fatal set then for the cases that end svrmon) or not written
// completely (a full disk: the previous listing stays the latest).
int xsgRunQueryOnce(struct t_smgrQuery* query, const char* file, bool* fatal, bool* cut = nullptr)
    EXCLUDES(cond_mutex);

// The file the next run writes: never the latest complete output, which the
// request thread may be reading and which stays the latest when a run fails.
const char* xsgNextOutFile(struct t_smgrQuery* query) EXCLUDES(cond_mutex);
