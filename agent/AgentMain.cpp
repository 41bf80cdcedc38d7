// The agent's start-up and shutdown entry points: see AgentMain.h.
#include "agent/AgentMain.h"

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/ActionCallback.h"
#include "agent/AttributeGroupMeta.h"
#include "agent/DVClientClass.h"
#include "agent/DVClientClassList.h"
#include "agent/GenericAgentManager.h"
#include "agent/SignalManager.h"
#include "agent/TaskLibrary.h"
#include "agent/XMLConfigParser.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "platform/config/cfu.h"
#include "platform/framework/ymf.h"
#include "platform/nls/txc2.h"
#include "process/Mutex.h"
#include "process/OwnFile.h"
#include "process/ShellText.h"

DVClientClassList* queryClassList = nullptr;
pthread_t signalThread = (pthread_t)-1;
DVClientClass* (*newPerfObjectStatus)(const char*, DVClientClassList*) = nullptr;
IndexDictionary* indexDictionary = nullptr;
IndexDictionary* (*newIndexDictionary)() = nullptr;
void (*deleteIndexDictionary)(IndexDictionary*) = nullptr;

namespace {

const int UNSUPPORTED_AGENT_VERSION = -99;
const int CONFIGURATION_UNREADABLE = -1;

std::atomic<bool> stopExitRegistered{false};
Mutex endHandlersMutex;
std::vector<void (*)()> endHandlers GUARDED_BY(endHandlersMutex);
std::atomic<bool> endHandlersRun{false};
std::atomic<void (*)(int, const char*)> fatalExitReport{nullptr};

// A configuration the agent cannot go on from ends it as every fatal error
// does, from the moment the program loads: the readers of every folder end
// the process through configurationFatalExit.
struct InstallFatalExit {
    InstallFatalExit() { setConfigurationFatalExit(exit_with_notification); }
} installFatalExit;

const char* textOf(const XDP::String& text) { return text.getText() != nullptr ? text.getText() : ""; }

// Why the command line gave no instance name (empty when it gave one, or
// when there is nothing to say).
std::string unnamedBecause;

#ifndef _WIN32
// The single-argument rule: the text after "<QWEGN_HOSTNAME><one separator>",
// else the text after the last '_'. (On Windows one argument is the mode word.)
bool instanceFromSingleArgument(const char* argument) {
    TLG1_BLOCK("QwPreInit");
    const char* host = UTL1_GetEnv("QWEGN_HOSTNAME", nullptr);
    if (host != nullptr) {
        size_t hostLength = strlen(host);
        if (strstr(argument, host) == argument && strlen(argument) > hostLength + 1) {
            instanceName.copy(argument + hostLength + 1);
            TLG1_ALWAYS("Got instance using hostname - name = %s\n", textOf(instanceName));
            return true;
        }
        TLG1_ALWAYS("Instance arg is not host_inst - %s, host - %s, so use the Instance arg", argument, host);
    }
    const char* separator = strrchr(argument, '_');
    if (separator == nullptr) {
        TLG1_ALWAYS("Instance value is null-Not able to find the separator");
        return false;
    }
    instanceName.copy(separator + 1);
    TLG1_ALWAYS("Got instance using _ location - name = %s\n", textOf(instanceName));
    return true;
}

// Opens the configuration by strict modes: its task commands run as root,
// so neither it, nor a directory above it or on the way, nor a link on the
// way or in its place (each must be root's or the agent's user's) may be
// another user's to change; it is then read from the descriptor that was
// judged. -1 with errno set; *refusal says why when the rule refused it
// (empty when it cannot be opened: the reader then says why).
int openConfiguration(const char* path, std::string* refusal) {
    std::string given(path);
    std::string why;
    int fd = OwnFile::openTrustedThroughLinks(given, &why);
    if (fd >= 0 || errno != EPERM) return fd;
    *refusal = CFU::strictModesRefusal(why);
    if (refusal->empty()) {
        // A link of another user's in the file's place is named as such.
        static const std::string linkOwned = given + " is a link owned by ";
        if (why.compare(0, linkOwned.size(), linkOwned) == 0)
            *refusal = "Refusing " + given + ": a link of " + why.substr(linkOwned.size()) +
                       ", neither root nor the agent's user";
        else
            *refusal = "Refusing " + given + ": " + why;
    }
    errno = EPERM;
    return -1;
}
#endif

// The no-argument rule: the text after "agent_" (found case-insensitively in
// the program's file name) up to the next '.', or to the end without one.
void instanceFromProgramPath(const char* path) {
    TLG1_BLOCK("QwPreInit");
    if (path == nullptr) return;
    // The program's own name, after the last '/' (or '\\', Windows' separator).
    const char* name = path;
    for (const char* at = path; *at != '\0'; at++) {
        if (*at == '/' || *at == '\\') name = at + 1;
    }
    XDP::String lower(name);
    if (lower.getText() == nullptr) return;
    UTL1_ToLower(lower.getText(), lower.getLength());
    int at = lower.indexOf("agent_");
    if (at < 0) return;
    TLG1_ALWAYS("Going to extract instance name from %s", path);
    const char* start = name + at + strlen("agent_");
    const char* dot = strchr(start, '.');
    instanceName.copy(start, dot != nullptr ? (int)(dot - start) : (int)strlen(start));
    TLG1_ALWAYS("Got instance name = %s\n", textOf(instanceName));
}

}  // namespace

void setsignalThread(pthread_t thread) { signalThread = thread; }

const std::string& instanceNameAbsence() { return unnamedBecause; }

bool deriveInstanceName(int argc, char** argv) {
    TLG1_BLOCK("QwPreInit");
    int arguments = argc - 1;
    instanceName.empty();
    unnamedBecause.clear();
    if (arguments >= 2 && strcmp(argv[2], "TEST") == 0) {
        instanceName.copy(argv[1]);
        TLG1_ALWAYS("Got instance name = %s\n", textOf(instanceName));
        return true;
    }
    if (arguments >= 2) {
        // "test" or "Test" look like TEST and are not: the words it takes are said.
        unnamedBecause = "the mode word is " + ShellText::printable(std::string(argv[2]), 64) +
                         "; only the mode word TEST, in capitals, keeps the first word (" +
                         ShellText::printable(std::string(argv[1]), 64) +
                         ") as the instance name, any other word keeps none";
    }
#ifndef _WIN32
    if (arguments == 1) return instanceFromSingleArgument(argv[1]);
#else
    // On Windows a single argument is the mode word alone: the service
    // shell names the instance "Primary" then.
    if (arguments == 1) return true;
#endif
    if (arguments <= 0 && argv != nullptr) instanceFromProgramPath(argv[0]);
    return true;
}

const AgentInfo* QwPreInit(int argc, char** argv) {
    int status = 0;
    applicationLocale = TXC2_GetLocale(0, 0, 0, &status);
    UTL1_Main(&argc, argv, "windows_dp");
    TLG1_ENTER("QwPreInit");
    // Before the configuration: the counter classes it makes translate their names with it.
    if (indexDictionary == nullptr && newIndexDictionary != nullptr) indexDictionary = newIndexDictionary();
    if (taskLibrary == nullptr) taskLibrary = new TaskLibrary("EGN");
    if (queryClassList == nullptr) {
        queryClassList = new DVClientClassList();
        // The status table exists in every agent, ahead of the configured classes.
        if (newPerfObjectStatus != nullptr) queryClassList->addClientClass(newPerfObjectStatus("ZPM", queryClassList));
    }
    if (!deriveInstanceName(argc, argv)) return nullptr;
    const char* refFile = UTL1_GetEnv("AGENT_REF_FILE", nullptr);
    TLG1_ALWAYS("AGENT_REF_FILE = %s", refFile != nullptr ? refFile : "(not set)");
    if (refFile == nullptr) noteConfigurationFailure("AGENT_REF_FILE is not set");
#ifndef _WIN32
    std::string refusal;
    int config = refFile != nullptr ? openConfiguration(refFile, &refusal) : -1;
    if (!refusal.empty()) {
        TLG1_ALWAYS("%s", refusal.c_str());
        noteConfigurationFailure("%s", refusal.c_str());
        exit_with_notification(CONFIGURATION_UNREADABLE);
    }
    bool loaded = refFile != nullptr && initFromOpenFile(config, refFile);
#else
    bool loaded = refFile != nullptr && initFromFile(refFile);
#endif
    if (!loaded) {
        TLG1_ALWAYS("ERROR: agent ref loading error");
        exit_with_notification(CONFIGURATION_UNREADABLE);
    }
    // The instance file's entries are in the environment only now.
    taskLibrary->instanceSettingsLoaded();
    return &agentInfo;
}

bool versionAffinity(const char* affinity, const char* internalVersion, XDP::String* result) {
    if (affinity == nullptr) affinity = "";
    if (internalVersion == nullptr) internalVersion = "";
    if (affinity[0] != '%' && affinity[0] != '&') {
        result->copy(internalVersion);
        return true;
    }
    int version = atoi(internalVersion);
    if (version < 1 || version > 12) return false;
    char text[16];
    snprintf(text, sizeof text, "AFF_V%d", version);
    result->copy(text);
    return true;
}

void QwInit() {
    TLG1_ENTER("QwInit");
    char versionBuffer[9];
    memset(versionBuffer, 0, sizeof versionBuffer);
    EGN_SetVersionUsingProduct(textOf(nodeType), versionBuffer, (int)sizeof versionBuffer);
    EGN_SetNodeType(textOf(nodeType));
    EGN_SetAffinity(textOf(affinity));
    XDP::String second;
    if (!versionAffinity(textOf(affinity), textOf(internalAgentVersion), &second)) {
        TLG1_ALWAYS("Unsupported agent version used: %d", atoi(textOf(internalAgentVersion)));
        noteConfigurationFailure("Unsupported agent version used: %d", atoi(textOf(internalAgentVersion)));
        exit_with_notification(UNSUPPORTED_AGENT_VERSION);
    }
    EGN_SetAffinity(textOf(second));
    EGN_RegisterAgentLoader(load_agents);
    EGN_RegisterCommandCallback("*", actionCallback);
}

unsigned long load_agents() {
    TLG1_ENTER("load_agents");
    EGN_SetAffinity("AFF_FEAT_DM_PARITY");
    EGN_SetAffinity("AFF_FEAT_AGENT_MGMT");
    EGN_SetAffinity("AFF_FEAT_INTERNATIONALIZATION");
    if (queryClassList == nullptr) return 0;
    ListCursor cursor = queryClassList->getClassListCursor();
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext()) {
        DVClientClass* queryClass = static_cast<DVClientClass*>(cursor.getCurrentElement());
        AttributeGroupMeta* meta = findAttributeGroupMeta(queryClass->getAttributeGroup());
        if (meta == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: no metadata for attribute group: %s\n", queryClass->getAttributeGroup());
            continue;
        }
        meta->setQuery(queryClass);
        queryClass->checkColumns(meta);
        TLG1_TRACE(TLG1_DETAIL, "Starting EGN agent for attribute group %s <%s>\n", queryClass->getAttributeGroup(),
                   meta->getApplication());
        // A second class of the same group takes the group over; the table
        // keeps its one manager rather than registering a second.
        if (meta->getManager() != nullptr) {
            TLG1_TRACE(TLG1_ERROR, "Attribute group %s is served by an earlier query class; the later one takes over\n",
                       queryClass->getAttributeGroup());
        } else {
            newGenericAgent(meta->getApplication(), meta->getTable(), meta);
        }
        queryClass->start();
    }
    return 0;
}

void QwTerminate() {
    TLG1_ENTER("QwTerminate");
    EGN_Shutdown(1);
    if (queryClassList != nullptr) {
        ListCursor cursor = queryClassList->getClassListCursor();
        cursor.setToFirst();
        while (cursor.hasMoreElements()) {
            ListElement* element = cursor.getCurrentElement();
            cursor.setToNext();
            TLG1_TRACE(TLG1_DETAIL1, "About to free element at %p", static_cast<void*>(element));
            delete element;
        }
    }
    if (indexDictionary != nullptr && deleteIndexDictionary != nullptr) deleteIndexDictionary(indexDictionary);
    indexDictionary = nullptr;
    clearMetaMap();
    if (taskLibrary != nullptr) {
        taskLibrary->sendDownHeartBeat();
        delete taskLibrary;
        taskLibrary = nullptr;
    }
    delete queryClassList;
    queryClassList = nullptr;
}

void atAgentEnd(void (*handler)()) {
    MutexLock hold(&endHandlersMutex);
    endHandlers.push_back(handler);
}

void stop_exit() {
    TLG1_ENTER("stop_exit");
    if (endHandlersRun.exchange(true)) return;
    std::vector<void (*)()> handlers;
    {
        MutexLock hold(&endHandlersMutex);
        handlers = endHandlers;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) (*it)();
}

void setStopExitRegistered() { stopExitRegistered.store(true); }

int fatalExitStatus(int code) {
    int status = code & 0xFF;
    return status != 0 ? status : 1;
}

void finishProcess(int status) {
    if (stopExitRegistered.load()) stop_exit();
    TLG1_Flush();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void setFatalExitReport(void (*report)(int code, const char* reason)) { fatalExitReport.store(report); }

void exit_with_notification(int code) {
    fprintf(stderr, "Fatal Error (%d) Detected. Exiting\n", code);
    // What the trace says, also where an operator who started the agent by
    // hand looks: the trace may be off or in a file.
    const char* reason = configurationFailure();
    if (reason[0] != '\0') fprintf(stderr, "%s\n", reason);
    void (*report)(int, const char*) = fatalExitReport.exchange(nullptr);
    if (report != nullptr) report(code, configurationFailure());
    int status = fatalExitStatus(code);
    if (pthread_equal(signalThread, (pthread_t)-1) || pthread_equal(signalThread, pthread_self())) {
        finishProcess(status);
    }
    // The signal thread shuts the framework down and ends the process with
    // this status; the calling thread goes no further.
    SignalManager::setExitStatus(status);
    if (pthread_kill(signalThread, SIGTERM) != 0) finishProcess(status);
    pthread_exit(nullptr);
    finishProcess(status);  // not reached (winpthreads does not mark pthread_exit noreturn)
}

size_t strnLen(const char* text, size_t limit) {
    return text != nullptr ? strnlen(text, limit) : 0;
}
