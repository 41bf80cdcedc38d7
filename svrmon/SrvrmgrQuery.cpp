#include "svrmon/SrvrmgrQuery.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "platform/baseservices/zvw.h"
#include "process/OwnFile.h"
#include "siebel/Settings.h"
#include "siebel/SrvrmgrCommand.h"
#include "svrmon/ListingLimit.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/PipeCommand.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/SystemCalls.h"

namespace {

const char* const OUTFILE_PREFIXES[XSG_QUERY_COUNT][2] = {
    {"xsg_smca_", "xsg_smcb_"}, {"xsg_smta_", "xsg_smtb_"}, {"xsg_smsa_", "xsg_smsb_"}};
// The lock of an instance's listings, beside them. It stays when svrmon
// ends: one removed while a second svrmon waits to lock it would let a
// third lock a new one beside the second.
const char LOCK_PREFIX[] = "xsg_lock_";
const int COLUMN_COUNTS[XSG_QUERY_COUNT] = {7, 11, 8};
const char* const QUERY_TRACES[XSG_QUERY_COUNT] = {"compCmd is:  [%s] (%d chars)\n", "taskCmd is:  [%s] (%d chars)\n",
                                                   "srvListCmd is:  [%s] (%d chars)\n"};
// srvrmgr's output is copied in pieces of at most this many characters.
const int PIECE = 255;

// The time a run has to end: its poll interval (at least 5 minutes), so
// that a run that hangs or prints without end never holds up the next.
int runSeconds(const t_smgrQuery* query) { return query->pollSeconds > 300 ? query->pollSeconds : 300; }
// Under a sped-up clock (xsgSpeedup) a run still gets this much real time:
// what srvrmgr itself needs does not speed up.
const long kLeastRunMilliseconds = 10000;

// A command for a trace line: without the newline that ends it.
std::string withoutNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Output file name: product home + "/wxlagt6/" + prefix + instance name.
bool buildOutFile(char* buffer, const SvrmonConfig& config, const char* prefix) {
    buffer[0] = '\0';
    bool fits = xsgAppendAll(buffer, config.productHome.c_str()) == 0 &&
                xsgAppendAll(buffer, "/wxlagt6/") == 0 &&
                xsgAppendAll(buffer, prefix) == 0 &&
                xsgAppendAll(buffer, config.instanceName.c_str()) == 0;
    if (!fits) buffer[0] = '\0';
    return fits;
}

// A run that failed: event error 2 for the listing's group.
void sendRunFailed(t_smgrQuery* query) { xsgSendEventError(2, query); }

// How long a run that ends svrmon waits for the registration, so that its
// event reaches the agent: longer than the client library tries to connect.
const int kRegistrationWaitSeconds = 60;

}  // namespace

std::string xsgQueryText(int kind, const char* server, int numVer, int numRel) {
    std::string text;
    if (kind == XSG_QUERY_COMPS) {
        text = std::string("list comps for server ") + server + " show SV_NAME,CC_ALIAS,CC_NAME," +
               (numVer == 6 ? "CT_ALIAS" : "CG_ALIAS") + ",CC_RUNMODE,CP_DISP_RUN_STATE,CP_NUM_RUN_TASKS";
    } else if (kind == XSG_QUERY_TASKS) {
        const char* columns;
        if (numVer == 6)
            columns = "TK_PID,TK_PID,TK_PID,TK_PID";
        else if (numVer == 7 && numRel != 7 && numRel != 8)
            columns = "TK_LABEL,TK_PARENT_TASKNUM,TK_PARENT_TASKNUM,TK_PARENT_TASKNUM";
        else
            columns = "TK_LABEL,TK_PARENT_TASKNUM,TK_PING_TIME,TK_PARENT_TASKNUM";
        text = std::string("list tasks for server ") + server +
               " show SV_NAME,CC_ALIAS,CG_ALIAS,TK_TASKID,TK_PID,TK_DISP_RUNSTATE," + columns + ",TK_STATUS";
    } else {
        text = "list servers show SBLSRVR_NAME,HOST_NAME,INSTALL_DIR,SBLSRVR_STATE,START_TIME,END_TIME,"
               "SBLSRVR_STATUS,SBLSRVR_NAME";
    }
    return text;
}

void xsgBuildQueries(const SvrmonConfig& config, t_smgrQuery queries[XSG_QUERY_COUNT]) {
    TLG1_ENTER("xsgBuildQueries");
    TLG1_ALWAYS("baseCmd can hold up to %d characters\n", XSG_BUFFER_TEXT);
    xsgPrepareCommands(config);

    for (int kind = 0; kind < XSG_QUERY_COUNT; kind++) {
        t_smgrQuery* query = &queries[kind];
        query->serverName = config.serverName;
        query->columnCount = COLUMN_COUNTS[kind];
        query->pollSeconds = config.pollSeconds;
        query->maxRows = config.maxRows;
        query->maxBytes = config.maxBytes;
        {
            MutexLock hold(&cond_mutex);
            query->readFile = nullptr;
        }
        query->query[0] = '\0';
        std::string text = xsgQueryText(kind, config.serverName.c_str(), siebelNumVer, siebelNumRel);
        bool fits = xsgAppendAll(query->query, text.c_str()) == 0;
        TLG1_ALWAYS(QUERY_TRACES[kind], xsgMaskPassword(query->query).c_str(), (int)strlen(query->query));
        std::string why = "the query would be longer than " + std::to_string(XSG_BUFFER_TEXT) + " characters";
        query->input.clear();
        query->command = fits ? xsgQueryCommand(config, query->query, false, &why, &query->input) : "";
        query->tracedCommand.clear();
        if (!query->command.empty())
            query->tracedCommand = xsgMaskPassword(withoutNewline(xsgQueryCommand(config, query->query, true)).c_str());
        if (query->command.empty())
            TLG1_ALWAYS("ERROR: The srvrmgr command for <%s> cannot be built: %s; it will not be run.\n",
                        xsgMaskPassword(query->query).c_str(), xsgMaskPassword(why.c_str()).c_str());
        bool files = buildOutFile(query->outFile1, config, OUTFILE_PREFIXES[kind][0]) &&
                     buildOutFile(query->outFile2, config, OUTFILE_PREFIXES[kind][1]);
        if (!files) {
            query->outFile1[0] = query->outFile2[0] = '\0';
            TLG1_ALWAYS("ERROR: The output file names under <%s> are longer than %d characters; <%s> will not be "
                        "run.\n",
                        xsgMaskPassword(config.productHome.c_str()).c_str(), XSG_BUFFER_TEXT,
                        xsgMaskPassword(query->query).c_str());
            query->command.clear();
        }
        TLG1_ALWAYS("outFile1 is <%s>, outFile2 is <%s>\n", xsgMaskPassword(query->outFile1).c_str(),
                    xsgMaskPassword(query->outFile2).c_str());
    }
}

bool xsgHoldListings(const SvrmonConfig& config, t_smgrQuery queries[XSG_QUERY_COUNT]) {
    TLG1_ENTER("xsgHoldListings");
    char lock[XSG_BUFFER_SIZE];
    if (queries[0].outFile1[0] == '\0' || !buildOutFile(lock, config, LOCK_PREFIX)) return true;
    std::string why;
    ListingLock taken = xsgLockListings(lock, &why);
    if (taken == ListingLock::Taken) return true;
    std::string shown = xsgMaskPassword(lock);
    auto touchNothing = [&] {
        for (int kind = 0; kind < XSG_QUERY_COUNT; kind++) {
            queries[kind].command.clear();
            queries[kind].outFile1[0] = queries[kind].outFile2[0] = '\0';
        }
    };
    if (taken == ListingLock::Failed && return_code != 0) {
        // No listing is written with a configuration code: none is removed.
        TLG1_ALWAYS("The srvrmgr listings cannot be locked: <%s>: %s\n", shown.c_str(), why.c_str());
        touchNothing();
        return true;
    }
    if (taken == ListingLock::Failed) {
        TLG1_ALWAYS("fopen returned a non-zero rc. Unable to open file <%s> for writing.\n", shown.c_str());
        TLG1_ALWAYS("Reason: %s\n", why.c_str());
        fprintf(stderr, "svrmon: cannot lock the srvrmgr listings: %s: %s\n", shown.c_str(), why.c_str());
        return false;
    }
    std::string text = "The srvrmgr listings of XSG_INSTANCE_NAME <" + xsgMaskPassword(config.instanceName.c_str()) +
                       "> are held by another collector (" + why + ", lock " + shown +
                       "): nothing is run, every table answers " + std::to_string((int)siebel::LISTINGS_HELD) +
                       ". Give each instance its own XSG_INSTANCE_NAME.";
    TLG1_ALWAYS("ERROR: %s\n", text.c_str());
    fprintf(stderr, "svrmon: %s\n", text.c_str());
    touchNothing();
    if (return_code == 0) return_code = siebel::LISTINGS_HELD;
    return true;
}

void xsgEndForFiles(t_smgrQuery* queries, int count) {
    for (int i = 0; i < count; i++) sendRunFailed(&queries[i]);
    xsgWaitForRegistration(kRegistrationWaitSeconds);
    xsgEndProcess(1);
}

int xsgRunQueryOnce(t_smgrQuery* query, const char* file, bool* fatal, bool* cut) {
    TLG1_ENTER("xsgRunQueryOnce");
    *fatal = false;
    if (cut != nullptr) *cut = false;
    if (query->command.empty()) {
        TLG1_TRACE(TLG1_ERROR, "No srvrmgr command to run for <%s>\n", xsgMaskPassword(query->query).c_str());
        return -1;
    }
    TLG1_TRACE(TLG1_DETAIL1, "%s\n", query->tracedCommand.c_str());
    PipeCommand pipe;
    if (!pipe.start(query->command.c_str(), xsgSrvrmgrEnvironment(), query->input)) {
        TLG1_TRACE(TLG1_ERROR, "popen returned non-zero\n");
        *fatal = true;
        return -1;
    }
    // The output directory may be shared: a link another user put at the
    // file's place is not followed (nor a FIFO waited on).
    std::string reason;
    FILE* out = OwnFile::openStream(file, "w", 0600, &reason);
    if (out == nullptr) {
        // The trace too: standard output is the agent's own, shared, and not
        // where the reasons of svrmon's end are looked for.
        TLG1_ALWAYS("fopen returned a non-zero rc. Unable to open file <%s> for writing.\n", file);
        TLG1_ALWAYS("Reason: %s\n", reason.c_str());
        printf("fopen returned a non-zero rc. Unable to open file <%s> for writing.\n", file);
        *fatal = true;
        return -1;
    }
    char piece[PIECE + 1];
    bool stoppedEarly = false;
    bool wasCut = false;
    int writeError = 0;
    ListingLimit limit(query->maxRows, query->maxBytes);
    struct timespec deadline = xsgDeadlineIn(runSeconds(query), kLeastRunMilliseconds);
    size_t length;
    PipeCommand::Read got;
    while ((got = pipe.readPiece(piece, sizeof(piece), &length, deadline)) == PipeCommand::PIECE) {
        // Every byte read counts against the bounds, a NUL too.
        ListingLimit::Verdict verdict = limit.take(piece, length);
        if (verdict != ListingLimit::KEEP) {
            TLG1_ALWAYS("The srvrmgr output for <%s> holds %s: the listing is cut there (%d rows kept) and the run "
                        "is ended; its group reports %d.\n",
                        xsgMaskPassword(query->query).c_str(), limit.reasonOf(verdict).c_str(), limit.rows(),
                        (int)siebel::LISTING_CUT);
            wasCut = true;
            stoppedEarly = true;
            break;
        }
        // srvrmgr on Windows ends its lines with CR LF: the listing gets the
        // one line end the scanner knows. A NUL means nothing in a listing.
        char* kept = piece;
        for (size_t i = 0; i < length; i++)
            if (piece[i] != '\r' && piece[i] != '\0') *kept++ = piece[i];
        *kept = '\0';
        if (writeError == 0 && fputs(piece, out) == EOF) writeError = errno;
        if (strncasecmp(piece, "Fatal", 5) == 0) {
            TLG1_TRACE(TLG1_ERROR, "Fatal srvrmgr error recognized: srvrmgr query will exit\n");
            stoppedEarly = true;
            break;
        }
        if (strncasecmp(piece, "Connected to 0", 14) == 0) {
            TLG1_TRACE(TLG1_ERROR, "Not connected, exiting read loop and closing handle.\n");
            stoppedEarly = true;
            break;
        }
        if (strncasecmp(piece, "Connected to 1", 14) == 0) TLG1_TRACE(TLG1_DETAIL1, "Server connection established.\n");
    }
    if (got == PipeCommand::LATE) {
        TLG1_ALWAYS("The srvrmgr run for <%s> did not end within %d seconds (its poll interval): the listing is cut "
                    "there (%d rows kept) and the run is ended; its group reports %d.\n",
                    xsgMaskPassword(query->query).c_str(), runSeconds(query), limit.rows(), (int)siebel::LISTING_CUT);
        wasCut = true;
        stoppedEarly = true;
    }
    if (stoppedEarly) TLG1_TRACE(TLG1_ERROR, "Error: Failed to read the pipe to the end.\n");
    // A cut run is ended whole at once: a program that goes on printing
    // (or waits) is not stopped by a closed pipe, and su's command runs in a
    // session of its own. Any other run gets until its deadline to end.
    if (wasCut) pipe.end();
    int status = pipe.finish(deadline);
    if (fflush(out) != 0 && writeError == 0) writeError = errno;
    if (fclose(out) != 0 && writeError == 0) writeError = errno;
    if (writeError != 0) {
        // A full disk: the partial file is no listing; the previous one stays.
        TLG1_TRACE(TLG1_ERROR, "Writing <%s> failed: %s; the previous output stays the latest.\n", file,
                   strerror(writeError));
        return -1;
    }

    {
        MutexLock hold(&cond_mutex);
        query->readFile = file;
        query->readFileCut = wasCut;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Latest output <%s>\n", file);
    if (cut != nullptr) *cut = wasCut;
    return status;
}

const char* xsgNextOutFile(t_smgrQuery* query) {
    MutexLock hold(&cond_mutex);
    return query->readFile == query->outFile1 ? query->outFile2 : query->outFile1;
}

void* xsgWritePipeToFile(void* argument) {
    TLG1_ENTER("xsgWritePipeToFile");
    t_smgrQuery* query = static_cast<t_smgrQuery*>(argument);
    unsigned long self = (unsigned long)pthread_self();
    TLG1_TRACE(TLG1_DETAIL1, "Srvrmgr request thread %lx started\n", self);
    TLG1_TRACE(TLG1_DETAIL1, "Thread %lx will alternately use two output files\n", self);
    TLG1_TRACE(TLG1_DETAIL1, "Thread %lx will use outFile1 <%s>\n", self, query->outFile1);
    TLG1_TRACE(TLG1_DETAIL1, "Thread %lx will use outFile2 <%s>\n", self, query->outFile2);
    TLG1_TRACE(TLG1_DETAIL1, "%s\n", query->tracedCommand.c_str());

    while (!shutdownClient.load()) {
        const char* file = xsgNextOutFile(query);
        bool fatal = false;
        bool cut = false;
        int status = xsgRunQueryOnce(query, file, &fatal, &cut);
        if (fatal) xsgEndForFiles(query, 1);
        // A run ended for printing too much fails for that reason only.
        if (cut)
            xsgSendEventError(siebel::LISTING_CUT, query);
        else if (status != 0)
            sendRunFailed(query);
        if (shutdownClient.load()) {
            TLG1_TRACE(TLG1_DETAIL1, "Thread %lx asked to shutdown.\n", self);
            break;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Waiting <%d> seconds until next command execution.\n", query->pollSeconds);
        if (xsgWaitForShutdown(&shutdown_mutex, &shutdown_condition, query->pollSeconds)) {
            TLG1_TRACE(TLG1_DETAIL1, "Recv'd shutdown signal, quiting thread %lx.\n", self);
            break;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Time to refresh analyzed data from srvrmgr.\n");
    }

    for (const char* file : {query->outFile1, query->outFile2}) {
        if (*file == '\0') continue;
        if (unlink(file) != 0)
            TLG1_ALWAYS("The file <%s> could not be deleted.\n", file);
        else
            TLG1_TRACE(TLG1_DETAIL1, "The file <%s> was deleted successfully.\n", file);
    }
    TLG1_TRACE(TLG1_DETAIL1, "Thread %lx ran to completion\n", self);
    return nullptr;
}
