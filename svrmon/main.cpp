// svrmon: the Siebel server collector, a custom-provider client of the
// agent. No options: everything comes from the environment.
#include <pthread.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/RegisterRun.h"
#include "svrmon/ServerLogFollower.h"
#include "svrmon/SrvrmgrQuery.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/XsgUtil.h"

namespace {

t_smgrQuery queries[XSG_QUERY_COUNT];
char compNameHandle;
XsgHandles handles = {&queries[XSG_QUERY_COMPS], &queries[XSG_QUERY_TASKS], &queries[XSG_QUERY_SERVERS],
                      &compNameHandle};
char logPath[XSG_BUFFER_SIZE];

void startThread(void* (*function)(void*), void* argument) {
    TLG1_BLOCK("startThread");
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, function, argument);
    if (error != 0) {
        TLG1_TRACE(TLG1_ERROR, "Can't create pthread errno:(%s)\n", strerror(error));
        xsgEndProcess(-1);
    }
    pthread_detach(thread);
}

// install root + "/enterprises/" + enterprise + "/" + server + "/log/" +
// enterprise + "." + server + ".log"; false when it would pass 384 characters.
bool buildLogPath(const SvrmonConfig& c) {
    const char* parts[] = {c.installRoot.c_str(), "/enterprises/", c.enterprise.c_str(), "/",
                           c.serverName.c_str(),  "/log/",         c.enterprise.c_str(), ".",
                           c.serverName.c_str(),  ".log"};
    logPath[0] = '\0';
    for (const char* part : parts) {
        if (xsgAppendAll(logPath, part) != 0) return false;
    }
    return true;
}

}  // namespace

int main() {
    UTL1_Main(nullptr, nullptr, "svrmon");
    TLG1_ENTER("main");
    SvrmonConfig config;
    if (!xsgReadConfiguration(&config)) return 1;
    return_code = xsgCheckConfiguration(config);
    xsgBuildQueries(config, queries);
    xsgInitShared();

    pthread_t registerThread;
    pthread_create(&registerThread, nullptr, xsgRegisterRun, &handles);

    TLG1_TRACE(TLG1_DETAIL1, "About to start comp thread.\n");
    startThread(xsgWritePipeToFile, &queries[XSG_QUERY_COMPS]);
    UTL1_Sleep(10);
    TLG1_TRACE(TLG1_DETAIL1, "About to start list tasks thread.\n");
    startThread(xsgWritePipeToFile, &queries[XSG_QUERY_TASKS]);
    UTL1_Sleep(10);
    TLG1_TRACE(TLG1_DETAIL1, "About to start list servers thread.\n");
    startThread(xsgWritePipeToFile, &queries[XSG_QUERY_SERVERS]);

    if (buildLogPath(config)) {
        TLG1_ALWAYS("Siebel Server log file to scan is <%s>\n", xsgMaskPassword(logPath).c_str());
        TLG1_TRACE(TLG1_DETAIL1, "About to start log scanning thread.\n");
        startThread(xsgScanManager, logPath);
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
    TLG1_TRACE(TLG1_ERROR, "Exiting program.\n");
    // The polling threads and the log scanner may still be at work: end
    // without running destructors under them.
    xsgEndProcess(0);
}
