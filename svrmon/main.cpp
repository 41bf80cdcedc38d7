// svrmon: the Siebel server collector, a custom-provider client of the
// agent. No options: everything comes from the environment; --help says so.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/baseservices/zvw.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/PipeCommand.h"
#include "svrmon/RegisterRun.h"
#include "svrmon/ServerLogFollower.h"
#include "svrmon/SrvrmgrQuery.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/SystemCalls.h"
#include "svrmon/XsgUtil.h"

namespace {

t_smgrQuery queries[XSG_QUERY_COUNT];
char compNameHandle;
XsgHandles handles = {&queries[XSG_QUERY_COMPS], &queries[XSG_QUERY_TASKS], &queries[XSG_QUERY_SERVERS],
                      &compNameHandle};
char logPath[XSG_BUFFER_SIZE];

#ifdef _WIN32
const char kHome[] = "  QUILLAN_HOME (else the registry)  product home: listings go to its wxlagt6\n";
#else
const char kHome[] = "  QUILLANHOME         product home: listings go to $QUILLANHOME/wxlagt6\n";
#endif

// What svrmon is and reads, for --help (standard output) and for an
// argument it does not take (standard error).
void printUsage(FILE* out) {
    fprintf(out,
            "usage: svrmon [--help]\n"
            "svrmon is the Siebel server collector: it runs srvrmgr and follows the Siebel\n"
            "server log, and serves the tables Comp_Detail, Task_Detail, Siebel_Server and\n"
            "Comp_Name. The agent starts it as a custom_provider_client (with CP_PORT); it\n"
            "takes no arguments.\n"
            "Settings read at start:\n"
            "  XSG_SIEBEL_INSTALL_ROOT, XSG_SIEBEL_GATEWAY_NS_ROOT, XSG_SIEBEL_SERVERNAME,\n"
            "  XSG_SIEBEL_ENTERPRISE, XSG_SIEBEL_GATEWAY, XSG_SIEBEL_ADMINID,\n"
            "  XSG_SIEBEL_ADMINPASSWORD, XSG_SIEBEL_VERSION, XSG_INSTANCE_NAME\n"
            "%s"
            "  XSG_SRVRMGR_POLL_MINUTES  minutes between srvrmgr runs (default 15)\n"
            "  XSG_SRVRMGR_MAX_ROWS      rows of a listing read at most (default 100000)\n"
            "  XSG_SRVRMGR_MAX_BYTES     bytes of a listing kept at most (default 67108864)\n"
            "  CP_PORT, UMX_CPCI_INITIAL_SIZE, ZVW_TLG1, ZVW_TLG1_LOG\n"
            "See docs/operator-guide.md, section svrmon.\n",
            kHome);
}

// How long the end waits for the polling threads to remove their files.
const int kPollerEndSeconds = 5;

pthread_t startThread(void* (*function)(void*), void* argument) {
    TLG1_BLOCK("startThread");
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, function, argument);
    if (error != 0) {
        TLG1_TRACE(TLG1_ERROR, "Can't create pthread errno:(%s)\n", strerror(error));
        xsgEndProcess(-1);
    }
    return thread;
}

// The end after a shutdown: the srvrmgr runs still going are ended, the
// polling threads remove their output files, and what they could not
// remove in time goes here.
void endPolling(pthread_t* pollers, int count) {
    TLG1_BLOCK("endPolling");
    PipeCommand::endAll();
    for (int i = 0; i < count; i++) {
        if (!xsgJoinWithin(pollers[i], kPollerEndSeconds))
            TLG1_TRACE(TLG1_ERROR, "Polling thread %d did not end in %d seconds.\n", i, kPollerEndSeconds);
    }
    for (const t_smgrQuery& query : queries)
        for (const char* file : {query.outFile1, query.outFile2})
            if (*file != '\0') unlink(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        bool help = argc == 2 && strcmp(argv[1], "--help") == 0;
        if (!help) fprintf(stderr, "svrmon: no arguments are taken (%s)\n", argv[1]);
        printUsage(help ? stdout : stderr);
        return help ? 0 : 2;
    }
    xsgIgnoreHangUp();
    xsgSetUpMemory();
    UTL1_Main(nullptr, nullptr, "svrmon");
    TLG1_ENTER("main");
    SvrmonConfig config;
    if (!xsgReadConfiguration(&config)) return 1;
    return_code = xsgCheckConfiguration(config);
    xsgReportMissingServer(config);
    xsgBuildQueries(config, queries);
    bool listingsLocked = xsgHoldListings(config, queries);

    pthread_t registerThread;
    pthread_create(&registerThread, nullptr, xsgRegisterRun, &handles);
    if (!listingsLocked) xsgEndForFiles(queries, XSG_QUERY_COUNT);

    pthread_t pollers[XSG_QUERY_COUNT];
    int pollerCount = 0;
    if (return_code == 0) {
        TLG1_TRACE(TLG1_DETAIL1, "About to start comp thread.\n");
        pollers[pollerCount++] = startThread(xsgWritePipeToFile, &queries[XSG_QUERY_COMPS]);
        UTL1_Sleep(10);
        TLG1_TRACE(TLG1_DETAIL1, "About to start list tasks thread.\n");
        pollers[pollerCount++] = startThread(xsgWritePipeToFile, &queries[XSG_QUERY_TASKS]);
        UTL1_Sleep(10);
        TLG1_TRACE(TLG1_DETAIL1, "About to start list servers thread.\n");
        pollers[pollerCount++] = startThread(xsgWritePipeToFile, &queries[XSG_QUERY_SERVERS]);
    } else {
        // Every request is answered with the code, so no listing would be
        // read; and a login with a password or version that is not there
        // only fails (a real server locks the account after a few).
        TLG1_ALWAYS("srvrmgr is not run: configuration error <%d>.\n", return_code);
    }

    if (xsgServerLogPath(config, logPath)) {
        TLG1_ALWAYS("Siebel Server log file to scan is <%s>\n", xsgMaskPassword(logPath).c_str());
        TLG1_TRACE(TLG1_DETAIL1, "About to start log scanning thread.\n");
        pthread_detach(startThread(xsgScanManager, logPath));
    } else {
        TLG1_ALWAYS("ERROR: The Siebel Server log file path is longer than %d characters; the log is not "
                    "scanned.\n",
                    XSG_BUFFER_TEXT);
    }

    TLG1_TRACE(TLG1_DETAIL1, "Waiting for xsgRegisterRun to complete.\n");
    int error = pthread_join(registerThread, nullptr);
    if (error != 0)
        TLG1_TRACE(TLG1_ERROR, "Error joining thread %d\n", error);
    else
        TLG1_TRACE(TLG1_DETAIL1, "Thread rtn'd status = %d\n", 0);
    endPolling(pollers, pollerCount);
    TLG1_TRACE(TLG1_ERROR, "Exiting program.\n");
    // The log scanner may still be at work: end without running destructors
    // under it.
    xsgEndProcess(0);
}
