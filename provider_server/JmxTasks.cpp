/*
 * Forwards the JMX watcher tasks to the client jmxClient, with one handler object registered under
 * four names when the program starts.
 */
#include "provider_server/JmxTasks.h"

#include "platform/baseservices/zvw.h"
#include "provider_server/CustomProviderServer.h"

JmxTasks jmxTasks;

JmxTasks::JmxTasks() {
    registerTaskHandler("JMX_ADD_STRING_METRIC_WATCHER", this);
    registerTaskHandler("JMX_ADD_GAUGE_METRIC_WATCHER", this);
    registerTaskHandler("JMX_ADD_COUNTER_METRIC_WATCHER", this);
    registerTaskHandler("JMX_DELETE_METRIC_WATCHER", this);
}

int JmxTasks::handleTaskRequest(const char* taskName, const char* command) {
    TLG1_ENTER("JmxTasks::handleTaskRequest");
    (void)taskName;
    TLG1_TRACE(TLG1_DETAIL1, "Received task request: %s", command);
    ServerUse use;
    // Without a server there is nobody to forward to, so the task ends with 1.
    if (use.get() == nullptr) return 1;
    return use.get()->executeTask("jmxClient", command, 1);
}
