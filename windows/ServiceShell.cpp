// provagent on Windows: the service shell around the agent core.
//
// Without arguments the agent runs as a service under the Service Control
// Manager; with the mode word "TEST" or "_TEST_DATA" (any case) as a console
// process. Either way a service thread loads the instance's environment from
// the registry and runs the framework's ymfmain on a framework thread of its
// own while it pumps window messages; the agent ends through QwTerminate.
// Every step goes to the start-up log <application>OUT.LOG (StartupLog.h).
//
// What this shell mends on the way:
// - QwTerminate runs once, and only after the framework has stopped using
//   the query classes it deletes, whatever stops the agent (a stop control,
//   the framework ending on its own, the console's main wait).
// - The registry environment: see RegistryEnvironment.h.
// - In console mode Ctrl+C, Ctrl+Break and closing the console end the agent
//   the orderly way a stop control does (the default would end the process
//   at once, leaving what the agent set up on other hosts, such as a CIM
//   subscription, behind).
// - A start-up that cannot go on (a configuration that cannot be loaded)
//   writes its reason to the start-up log and to the Application event log:
//   a service has no terminal for the "Fatal Error" line.
#include <windows.h>

#include <process.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/AgentMain.h"
#include "agent/AgentSecrets.h"
#include "agent/Usage.h"
#include "process/Mutex.h"
#include "process/Subprocess.h"
#include "platform/baseservices/zvw.h"
#include "platform/framework/ymf.h"
#include "windows/ApplicationEvent.h"
#include "windows/RegistryEnvironment.h"
#include "windows/ServiceStatus.h"
#include "windows/StartupLog.h"
#include "windows/SystemMessage.h"

namespace {

// ---------------------------------------------------------------- state

std::string applicationText;
std::string versionText;
std::string instanceText;
std::string serviceText;

Mutex terminateEventLock;  // the event is signalled and closed under it
HANDLE hTerminateEvent GUARDED_BY(terminateEventLock) = nullptr;
HANDLE hThreadHandle = nullptr;

HANDLE terminateEvent() {
    MutexLock hold(&terminateEventLock);
    return hTerminateEvent;
}
HANDLE frameworkThread = nullptr;  // kept open for the life of the process
ServiceStatus serviceStatus;
std::atomic<bool> frameworkRunning{false};
std::atomic<bool> agentTerminated{false};

// How long QwTerminate waits for the framework to stop using the tables.
const DWORD kFrameworkEndWaitMs = 30000;

// Set by the first console control event: the orderly end is under way.
std::atomic<bool> consoleEndStarted{false};

// The Application event-log entry of a start-up that could not go on.
const unsigned long kStartFailedEventId = 1;

enum TerminationState { kNormal = 0, kError = 1, kAbnormal = 2, kDispatcherFailed = 3 };

// ---------------------------------------------------------------- start-up log

using StartupLog::continuation;
using StartupLog::processText;
using StartupLog::stamped;

void ProcessID() { continuation(processText()); }

// ---------------------------------------------------------------- errors

void MessageFromSystem(DWORD code) {
    std::string text = systemMessage(code);
    if (text.empty()) fprintf(stderr, "Format Message Result:%lu\n", (unsigned long)GetLastError());
    fprintf(stdout, "%s\n", text.c_str());
    fflush(stdout);
    stamped("MessageFromSystem: %s\n", text.c_str());
}

[[noreturn]] void ErrorHandler(DWORD code) {
    stamped("ErrorHandler:  Error code: 0x%lx.\n", (unsigned long)code);
    ProcessID();
    MessageFromSystem(code);
    stamped("ErrorHandler: TERMINATION\n");
    ProcessID();
    finishProcess((int)code);
}

// ---------------------------------------------------------------- status

BOOL SendStatusToSCM(DWORD state, DWORD win32ExitCode, DWORD checkPoint, DWORD waitHint) {
    DWORD error = 0;
    if (serviceStatus.send(state, win32ExitCode, checkPoint, waitHint, &error)) return TRUE;
    ErrorHandler(error);
}

DWORD currentState() { return serviceStatus.current(); }

void terminate(DWORD code) {
    stamped("terminate: Terminate request received.\n");
    ProcessID();
    char text[64];
    snprintf(text, sizeof text, "Termination code: %lx (hex)\n", (unsigned long)code);
    continuation(text);
    {
        MutexLock hold(&terminateEventLock);
        if (hTerminateEvent != nullptr) {
            stamped("Closing hTerminateEvent\n");
            CloseHandle(hTerminateEvent);
            hTerminateEvent = nullptr;
        }
    }
    if (serviceStatus.registered()) {
        stamped("Sending SERVICE_STOPPED status to SCM\n");
        SendStatusToSCM(SERVICE_STOPPED, code, 0, 0);
    }
    if (hThreadHandle != nullptr) {
        stamped("Closing hThreadHandle\n");
        CloseHandle(hThreadHandle);
        hThreadHandle = nullptr;
    }
}

// ---------------------------------------------------------------- agent end

// QwTerminate once, after the framework has stopped using the tables it
// deletes: the framework is asked to shut down and given time to end first.
// A second caller waits until the first is done.
Mutex agentTerminateLock;  // guards no field: the end itself is the one step

void terminateAgentOnce() {
    MutexLock hold(&agentTerminateLock);
    if (agentTerminated.exchange(true)) return;
    EGN_Shutdown(1);
    if (frameworkThread != nullptr && WaitForSingleObject(frameworkThread, kFrameworkEndWaitMs) == WAIT_TIMEOUT)
        stamped("StopService: the framework did not end within %lu ms\n", (unsigned long)kFrameworkEndWaitMs);
    QwTerminate();
    // Commands still running (parked after their time limit) end with the agent.
    Subprocess::signalAllGroups(SIGTERM);
}

void StopService() {
    stamped("StopService: Attempting shutdown\n");
    ProcessID();
    if (frameworkRunning.load()) {
        stamped("StopService: Terminating QW\n");
        terminateAgentOnce();
    }
    stamped("StopService: Triggering termination event\n");
    {
        // Not before an agent end under way on another thread is done.
        MutexLock ended(&agentTerminateLock);
    }
    MutexLock hold(&terminateEventLock);
    if (hTerminateEvent != nullptr) SetEvent(hTerminateEvent);
}

// ---------------------------------------------------------------- registry environment

LONG SetEnvFromReg(const char* application, const char* version, const char* instance) {
    return RegistryEnvironment::load(application, version, instance);
}

// ---------------------------------------------------------------- threads

// The framework's arguments: the program word and the instance, so that the
// framework names its control channel after the instance.
char frameworkProgram[] = "qw_agent";
std::vector<char> frameworkInstance;

unsigned __stdcall InvokeFW(void*) {
    stamped("InvokeFW:  Attached.\n");
    ProcessID();
    stamped("InvokeFW:  Calling ymfmain to get agent started.\n");
    char* argv[] = {frameworkProgram, frameworkInstance.data(), nullptr};
    return (unsigned)ymfmain(2, argv);
}

DWORD QwMain(int argc, char** argv) {
    (void)argc;
    (void)argv;
    stamped("QwMain: Entry\n");
    ProcessID();
    SetEnvFromReg(applicationText.c_str(), versionText.c_str(), instanceText.c_str());
    stamped("QwMain: Environment Set\n");
    for (const char* name : {"ZVW_TLG1", "RPX_PORTS", "RPX_FAMILIES", "RPX_GLBSITES", "QWEGN_CELL_NAME",
                             "QWEGN_HOSTNAME", "QWEGN_NODETYPE", "QWEGN_SUBSYSTEM_ID", "UMX_BINPATH"}) {
        const char* value = UTL1_GetEnv(name, "");
        continuation(maskAgentSecrets(std::string(name) + "=" + value) + "\n");
    }

    frameworkInstance.assign(instanceText.begin(), instanceText.end());
    frameworkInstance.push_back('\0');
    {
        char* fwArgv[] = {frameworkProgram, frameworkInstance.data(), nullptr};
        continuation(std::string("Control channel: ") + EGN_ControlSocketPath(2, fwArgv) + "\n");
    }

    HANDLE waits[MAXIMUM_WAIT_OBJECTS] = {};
    int status[MAXIMUM_WAIT_OBJECTS];
    for (int& s : status) s = -1;
    unsigned threadId = 0;
    frameworkThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, InvokeFW, nullptr, 0, &threadId));
    waits[0] = frameworkThread;
    frameworkRunning.store(frameworkThread != nullptr);
    stamped("QwMain: framework thread started.\n");
    char text[128];
    snprintf(text, sizeof text, "InvokeFW will run as thread ID: %u (Handle: 0x%p)\n", threadId, frameworkThread);
    continuation(text);

    DWORD result = 0;
    for (bool pumping = frameworkThread != nullptr; pumping;) {
        DWORD count = 0;
        while (count < MAXIMUM_WAIT_OBJECTS && waits[count] != nullptr) count++;
        result = MsgWaitForMultipleObjects(count, waits, FALSE, 10000, QS_ALLINPUT);
        if (result == WAIT_FAILED) break;
        if (result == WAIT_TIMEOUT || result == WAIT_IO_COMPLETION) {
        } else if (result < WAIT_OBJECT_0 + count) {
            status[result - WAIT_OBJECT_0] = 0;
        } else if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
            status[result - WAIT_ABANDONED_0] = 1;
        } else if (result == WAIT_OBJECT_0 + count) {
            MSG message;
            if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        } else {
            break;
        }
        if (status[0] != -1) {
            pumping = false;
            frameworkRunning.store(false);
            stamped("QwMain: YMFMAIN thread handle posted\n");
        }
    }
    stamped("QwMain: Termination commencing\n");
    StopService();
    stamped("QwMain: Termination concluded\n");
    stamped("QwMain: EXITING\n");
    ProcessID();
    return result;
}

unsigned __stdcall ServiceThread(void*) {
    stamped("ServiceThread: Attached.\n");
    ProcessID();
    stamped("ServiceThread: Calling QwMain\n");
    char program[] = "qw_agent";
    char empty[] = "";
    char* argv[] = {program, empty, nullptr};
    QwMain(1, argv);
    stamped("ServiceThread: QwMain returned. Calling StopService\n");
    StopService();
    stamped("ServiceThread: EXITING\n");
    return 0;
}

int InitService() {
    stamped("InitService: Attaching a new thread for agent\n");
    ProcessID();
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, ServiceThread, nullptr, 0, &threadId);
    if (thread == 0) {
        fprintf(stderr, "InitService: %s errno<%d> doserrno<%d>, %s\n", "_beginthread failed", errno,
                (int)_doserrno, "cannot start service");
        return 0;
    }
    hThreadHandle = reinterpret_cast<HANDLE>(thread);
    stamped("InitService: Returned from service thread attach.\n");
    char text[128];
    snprintf(text, sizeof text, "ServiceThread will run as thread ID: %u (Handle: 0x%p)\n", threadId, hThreadHandle);
    continuation(text);
    return 1;
}

unsigned __stdcall ServiceTerminationThread(void*) {
    stamped("ServiceTerminationThread: Attached.\n");
    ProcessID();
    stamped("ServiceTerminationThread: Stopping service.\n");
    StopService();
    stamped("ServiceTerminationThread: Exiting.\n");
    ProcessID();
    return 0;
}

void LaunchServiceTerminationThread() {
    stamped("LaunchServiceTerminationThread: Service termination requested.\n");
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, ServiceTerminationThread, nullptr, 0, &threadId);
    char text[128];
    snprintf(text, sizeof text, "ServiceTerminationThread will run as thread ID: %u (Handle: 0x%p)\n", threadId,
             reinterpret_cast<void*>(thread));
    continuation(text);
    if (thread != 0) CloseHandle(reinterpret_cast<HANDLE>(thread));
}

[[noreturn]] void LaunchServiceShutdown() {
    stamped("LaunchServiceShutdown: TERMINATION\n");
    ProcessID();
    terminateAgentOnce();
    finishProcess(0);
}

// ---------------------------------------------------------------- the SCM's calls

void WINAPI ServiceCtrlHandler(DWORD control) {
    stamped("ServiceCtrlHandler: Invoked.\n");
    ProcessID();
    switch (control) {
        case SERVICE_CONTROL_STOP:
            continuation("ServiceCtrlHandler: Control Code - SERVICE_CONTROL_STOP\n");
            SendStatusToSCM(SERVICE_STOP_PENDING, NO_ERROR, 1, 1000);
            LaunchServiceTerminationThread();
            SendStatusToSCM(SERVICE_STOP_PENDING, NO_ERROR, 2, 0);
            break;
        case SERVICE_CONTROL_PAUSE:
            continuation("ServiceCtrlHandler: Control Code - SERVICE_CONTROL_PAUSE is not supported.  Ignored.\n");
            SendStatusToSCM(currentState(), NO_ERROR, 0, 0);
            break;
        case SERVICE_CONTROL_CONTINUE:
            continuation("ServiceCtrlHandler: Control Code - SERVICE_CONTROL_CONTINUE is not supported.  Ignored.\n");
            SendStatusToSCM(currentState(), NO_ERROR, 0, 0);
            break;
        case SERVICE_CONTROL_INTERROGATE:
            continuation("ServiceCtrlHandler: Control Code - SERVICE_CONTROL_INTERROGATE\n");
            SendStatusToSCM(currentState(), NO_ERROR, 0, 0);
            break;
        case SERVICE_CONTROL_SHUTDOWN:
            continuation("ServiceCtrlHandler: Control Code - SERVICE_CONTROL_SHUTDOWN\n");
            SendStatusToSCM(SERVICE_STOPPED, NO_ERROR, 0, 0);
            LaunchServiceShutdown();
        default: {
            char text[128];
            snprintf(text, sizeof text, "ServiceCtrlHandler: Control Code - 0x%lx undefined.  Ignored.\n",
                     (unsigned long)control);
            continuation(text);
            SendStatusToSCM(currentState(), NO_ERROR, 0, 0);
        }
    }
    stamped("ServiceCtrlHandler: Returning control to SCM.\n");
}

void WINAPI ServiceMain(DWORD argc, char** argv) {
    stamped("ServiceMain: Invoked.\n");
    ProcessID();
    if (!serviceStatus.registerHandler(serviceText.c_str(), ServiceCtrlHandler)) {
        terminate(GetLastError());
        return;
    }
    stamped("ServiceMain: registered the service control handler\n");
    SendStatusToSCM(SERVICE_START_PENDING, NO_ERROR, 1, 1000);
    stamped("ServiceMain: Sent first status. May have to re-register DLL\n");
    if (argc > 1 && argv != nullptr && argv[1] != nullptr) {
        stamped("ServiceMain: Argument one:%s\n", argv[1]);
        int comparison = _stricmp(argv[1], "rereg");
        stamped("ServiceMain: comparison yields %d\n", comparison);
        if (comparison == 0) stamped("ServiceMain: indicating DLL to be reregistered\n");
    }
    SendStatusToSCM(SERVICE_START_PENDING, NO_ERROR, 2, 5000);
    stamped("ServiceMain: Sent second status. Calling InitService\n");
    if (!InitService()) {
        DWORD error = GetLastError();
        terminate(error);
        return;
    }
    stamped("ServiceMain: Returned from InitService\n");
    SendStatusToSCM(SERVICE_RUNNING, NO_ERROR, 0, 0);
    stamped("ServiceMain: Marked service as running. Now waiting for terminate event\n");
    WaitForSingleObject(terminateEvent(), INFINITE);
    stamped("ServiceMain: Returned from termination event wait\n");
    ProcessID();
    terminateAgentOnce();
    terminate(0);
}

// ---------------------------------------------------------------- console control

const char* consoleEventName(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return "CTRL_C_EVENT";
        case CTRL_BREAK_EVENT: return "CTRL_BREAK_EVENT";
        case CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
        default: return nullptr;
    }
}

// Runs on a thread the system starts for the event. It only starts the
// orderly end, as a stop control does (the framework shut down, the query
// classes deleted, then main ends the process with 0), and waits for the
// process to end: returning would let the process go on (Ctrl+C,
// Ctrl+Break) or end it at once (close; the system ends it a few seconds
// after a close anyway). A second event finds the end under way and only
// waits.
BOOL WINAPI ConsoleCtrlHandler(DWORD event) {
    const char* name = consoleEventName(event);
    if (name == nullptr) return FALSE;  // logoff, shutdown: the system's default
    stamped("ConsoleCtrlHandler: %s received.\n", name);
    ProcessID();
    if (!consoleEndStarted.exchange(true)) LaunchServiceTerminationThread();
    WaitForSingleObject(GetCurrentProcess(), INFINITE);
    return TRUE;
}

// ---------------------------------------------------------------- fatal start-up

// The reason for a start-up that cannot go on, to the start-up log and the
// Application event log, before exit_with_notification ends the process.
// The configuration may have failed before it named the application (the
// log is then "OUT.LOG") or the service (the entry's source is then
// "provagent").
void reportFatalStart(int code, const char* reason) {
    char fallback[96];
    if (reason == nullptr || reason[0] == '\0') {
        snprintf(fallback, sizeof fallback, "fatal error %d; the trace log tells where", code);
        reason = fallback;
    }
    if (!StartupLog::isOpen()) {
        const char* application = agentInfo.applicationName != nullptr ? agentInfo.applicationName : "";
        StartupLog::open(std::string(application) + "OUT.LOG");
    }
    stamped("Main: Start-up failed (%d): %s\n", code, reason);
    ProcessID();
    const char* source =
        agentInfo.serviceName != nullptr && agentInfo.serviceName[0] != '\0' ? agentInfo.serviceName : "provagent";
    std::string text = std::string("provagent could not start: ") + reason;
    if (reportApplicationError(source, kStartFailedEventId, text))
        stamped("Main: Reason reported to the Application event log (source %s)\n", source);
    else
        stamped("Main: Application event log not written, error %lu\n", (unsigned long)GetLastError());
    stamped("Main: FATAL TERMINATION\n");
}

}  // namespace

// ---------------------------------------------------------------- main

int main(int argc, char** argv) {
    // Before anything starts: no start-up log, no service dispatch.
    if (const char* answer = agentOptionAnswer(argc, argv)) {
        fputs(answer, stdout);
        return 0;
    }
    setFatalExitReport(reportFatalStart);
    const AgentInfo* info = QwPreInit(argc, argv);
    TLG1_ENTER("main");
    if (info == nullptr) {
        fprintf(stderr, "provagent: no instance name could be derived from the arguments\n");
        exit_with_notification(-1);
    }
    applicationText = info->applicationName != nullptr ? info->applicationName : "";
    versionText = info->version != nullptr ? info->version : "";
    instanceText = info->instanceName != nullptr && info->instanceName[0] != '\0' ? info->instanceName : "Primary";
    serviceText = info->serviceName != nullptr ? info->serviceName : "";
    // Emptied at every start, in the directory the process starts in.
    if (!StartupLog::open(applicationText + "OUT.LOG")) TLG1_ALWAYS("Cannot create %sOUT.LOG; continuing without it", applicationText.c_str());

    stamped("Main: Entry\n");
    ProcessID();
    stamped("Main: CriticalSection intialized\n");

    int state = kNormal;
    DWORD dispatcherError = 0;
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        MutexLock hold(&terminateEventLock);
        hTerminateEvent = created;
    }
    if (created == nullptr) {
        DWORD error = GetLastError();
        stamped("Main: Shutdown event  creation failed\n");
        terminate(error);
        state = kError;
    } else {
        stamped("Main: Shutdown event  created\n");
    }

    if (state == kNormal) {
        const char* binPath = UTL1_GetEnv("UMX_BINPATH", nullptr);
        if (binPath != nullptr && chdir(binPath) != 0) {
            // Stays in the start-up directory.
        }
        const char* mode = argc == 2 ? argv[1] : argc > 2 ? argv[2] : nullptr;
        if (mode == nullptr) {
            fprintf(stderr,
                    "use:\n\t%s TEST - To run as a console application for debugging.\n\t%s - With no arguments to "
                    "run as a service under the Service Control Manager\n\nStartServiceCtrlDispatcher being "
                    "called.\nThis may take several seconds.  Please wait...\n",
                    argv[0], argv[0]);
            fflush(stderr);
            stamped("Main: Register with the SCM.\n");
            continuation("Service Control Dispatcher " + processText());
            stamped("Calling QwInit\n");
            QwInit();
            std::vector<char> name(serviceText.begin(), serviceText.end());
            name.push_back('\0');
            SERVICE_TABLE_ENTRYA table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
            if (!StartServiceCtrlDispatcherA(table)) {
                dispatcherError = GetLastError();
                stamped("Main: Error from StartServiceCtrlDispatcher %lu EXITING\n", (unsigned long)dispatcherError);
                state = kDispatcherFailed;
            } else {
                stamped("Main: StartServiceCtrlDispatcher returns TRUE\n");
                ProcessID();
            }
        } else if (_stricmp(mode, "TEST") == 0 || _stricmp(mode, "_TEST_DATA") == 0) {
            stamped("Main: Console Mode\n");
            QwInit();
            stamped("Main: Going to InitService\n");
            if (!InitService()) {
                DWORD error = GetLastError();
                terminate(error);
                stamped("Main: InitService returned FAILURE\n");
                state = kError;
            } else {
                // Ctrl+C ends the agent the orderly way, not through the default's ExitProcess.
                if (!SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE))
                    stamped("Main: Console control handler not set, error %lu\n", (unsigned long)GetLastError());
                stamped("Main: Dropping into main wait\n");
                WaitForSingleObject(terminateEvent(), INFINITE);
                stamped("Main: Returned from main wait\n");
                ProcessID();
                terminateAgentOnce();
                terminate(0);
            }
        } else {
            stamped("Main: Illegal startup option.\n");
            state = kAbnormal;
        }
    }

    stamped("Main: CriticalSection deleted\n");
    switch (state) {
        case kNormal:
            stamped("Main: TERMINATION\n");
            ProcessID();
            finishProcess(0);
        case kError:
            stamped("Main: ERROR TERMINATION\n");
            ProcessID();
            finishProcess(0);
        case kAbnormal:
            stamped("Main: ABNORMAL TERMINATION\n");
            TLG1_Flush();
            exit(1);
        default:
            ErrorHandler(dispatcherError);
    }
}
