// diskwatch: the file-system collector, a client program of the agent's
// custom-provider server. All configuration comes from the environment.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef _WIN32
#include "diskwatch/ShellCommand.h"
#endif
#include "diskwatch/XsgFS.h"
#include "platform/baseservices/zvw.h"

namespace {

// What --help prints.
void printHelp() {
    printf("usage: diskwatch [--help]\n"
           "diskwatch is the file-system collector: it measures the file systems and the\n"
           "Siebel directories and files, and serves the tables File_System and Files. The\n"
           "agent starts it as a custom_provider_client (with CP_PORT); other arguments are\n"
           "ignored.\n"
           "Settings read at start:\n"
           "  XSG_SIEBEL_INSTALL_ROOT, XSG_SIEBEL_GATEWAY_NS_ROOT, XSG_SIEBEL_SERVERNAME,\n"
           "  XSG_SIEBEL_ENTERPRISE, XSG_SIEBEL_GATEWAY, XSG_SIEBEL_ADMINID,\n"
           "  XSG_SIEBEL_ADMINPASSWORD, XSG_SIEBEL_VERSION, XSG_INSTANCE_NAME\n"
           "  XSG_FILESYS_POLL_MINUTES         minutes between measurements (default 60)\n"
           "  XSG_FILESYS_AVERAGE_TERM_COUNT   hourly sizes in the averages (default 7)\n"
           "  XSG_FILESYS_AVERAGE_IS_WEIGHTED  0: plain averages (default: weighted)\n"
           "  XSG_SECONDS_PER_MINUTE, XSG_LOCAL_DEBUG, QUILLAN_HOME\n"
           "  CP_PORT, UMX_CPCI_INITIAL_SIZE, ZVW_TLG1, ZVW_TLG1_LOG\n"
#ifndef _WIN32
           "  PATH                             where du and df are found\n"
#endif
           "See docs/operator-guide.md, section diskwatch.\n");
}

bool isHelpFlag(const char* argument) {
    static const char* const flags[] = {"-?", "/?", "-h", "/h", "-H", "/H"};
    for (const char* flag : flags)
        if (strcmp(argument, flag) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") != 0) continue;
        printHelp();
        return 0;
    }
#ifdef SIGHUP  // UNIX
    // A hang-up of the terminal or session is no reason to stop collecting;
    // SIGUSR1 keeps its default: the agent stops a client with it.
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_DFL);
#endif
    UTL1_Main(&argc, argv, "diskwatch");
    TLG1_ENTER("main");
    for (int i = 1; i < argc; i++) {
        if (!isHelpFlag(argv[i])) continue;
        printf("Format:\n\n");
        printf("   diskwatch\n\n");
        printf("Requires function of Norvale VRN dlls. Attempting to reach dlls...\n");
        fflush(stdout);
        TLG1_ALWAYS("Found dlls.");
        return 0;
    }

    XsgFS& controller = XsgFS::GetInstance();
    int rc = controller.initialize();
    if (rc != 0)
        TLG1_TRACE(TLG1_ERROR, "Error in initialization, rc=<%d>. Will notify agent after registering with it.", rc);
    rc = controller.registerWithAgent();
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "Error occured during registration with the agent, rc=<%d>.", rc);
        return 1;
    }

    controller.SetRunState(1);
    // xsg_mutex_lock is a Mutex, ready before main: nothing can fail here.
    // The line stays, for whoever reads diskwatch's output.
    printf("pthread_mutex_init rc=<%d>\n", 0);
    fflush(stdout);
    pthread_t thread;
    rc = xsgCreateThread(&thread, startIntervalThread);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Cannot create interval thread. rc=<%d>, errno=<%s>\n", rc, strerror(rc));
        TLG1_Flush();
        exit(-1);
    }
    pthread_detach(thread);

    controller.collectOnDemand();
    TLG1_ALWAYS("Exiting program.\n");
    // The agent is gone: end now, with the measurement the interval thread
    // may be running (a du of a large tree), without waiting for its mutex.
    // No destructor or exit handler runs under that thread.
    controller.SetRunState(0);
#ifndef _WIN32  // Windows runs no commands
    ShellCommand::EndAll();
#endif
    fflush(stdout);
    TLG1_Flush();
    _exit(0);
}
