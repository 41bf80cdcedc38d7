// actionCallback: see ActionCallback.h.
#include "agent/ActionCallback.h"

#include <strings.h>

#include "agent/TaskLibrary.h"
#include "agent/TaskResult.h"
#include "platform/baseservices/zvw.h"
#include "platform/framework/ymf.h"

// Answers one take-action command by filling its capsule and then completing it. The command text
// picks the route: "SHUTDOWN" in any letter case starts a detached thread, and other text goes to
// the task library. Where there is no library or no result, the answer is -1 with "N/A". The
// routes meet at the end, where the capsule is completed once; a null capsule returns 0 untouched.
long actionCallback(QwegnAutomationCapsule* capsule) {
    TLG1_ENTER("actionCallback");
    if (capsule == nullptr) return 0;
    // A null command becomes an empty text, so strcasecmp never sees null and the task library
    // decides the answer.
    const char* text = capsule->Command() != nullptr ? capsule->Command() : "";
    char notApplicable[] = "N/A";
    if (strcasecmp(text, "SHUTDOWN") == 0) {
        char shuttingDown[] = "Shutting down...";
        capsule->SetResults(OK);
        capsule->SetMessage(shuttingDown);
        // Nobody waits for the shutdown thread: it ends on its own.
        pthread_attr_init(&thrShutdownAttr);
        pthread_attr_setdetachstate(&thrShutdownAttr, PTHREAD_CREATE_DETACHED);
        if (pthread_create(&thrShutdown, &thrShutdownAttr, shutdownThread, nullptr) != 0) {
            TLG1_TRACE(TLG1_ERROR, "Cannot start the shutdown thread; shutting down now");
            EGN_Shutdown(1);
        }
        pthread_attr_destroy(&thrShutdownAttr);
    } else if (taskLibrary != nullptr) {
        TaskResult* result = taskLibrary->executeTaskRequest(text);
        if (result != nullptr) {
            capsule->SetResults(result->getTaskReturnCode());
            capsule->SetMessage(result->getTaskMessage());
            delete result;
        } else {
            capsule->SetResults(-1);
            capsule->SetMessage(notApplicable);
        }
    } else {
        capsule->SetResults(-1);
        capsule->SetMessage(notApplicable);
    }
    // Return code and message must be in place before this step, as it reports the command
    // finished. A capsule without a request is marked finished directly.
    if (capsule->Request() != nullptr) {
        capsule->Request()->FinishedAutomationCommand(capsule);
    } else {
        capsule->MarkFinished();
    }
    return 0;
}
