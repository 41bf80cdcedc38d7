// TaskXMLConfigParser: see TaskXMLConfigParser.h.
#include "agent/TaskXMLConfigParser.h"

#include <string.h>

#include "agent/ConfigElement.h"
#include "agent/ReturnCodeListElement.h"
#include "agent/TaskElement.h"
#include "agent/TaskLibrary.h"
#include "agent/TaskParameter.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"

// Turns the tags of a task element into a TaskElement held by the task library. Constructing this
// object registers it under "task"; afterwards startElement creates the definition, and the param
// and rc tags that follow attach to it. currentTask_ is the only state kept between calls, so tags
// must arrive in document order. elementTaken gives out the tables of the attributes these
// elements take.
TaskXMLConfigParser taskXMLConfigParser;

namespace {

const char* attribute(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

// Defined after taskXMLConfigParser, so its constructor must not use these tables; elementTaken
// hands out their addresses, which needs static lifetime.
const ConfigElement kTask("task", {{"name"}, {"key"}, {"command"}});
// quote takes any text: other values than "true" and "doublequote" mean unquoted.
const ConfigElement kParam("param", {{"name"}, {"default"}, {"quote"}});

}  // namespace

TaskXMLConfigParser::TaskXMLConfigParser() : currentTask_(nullptr) { registerXMLConfigParser("task", this); }

void TaskXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_BLOCK("TaskXMLConfigParser::startElement");
    if (strcmp(name, "task") == 0) {
        // Cleared before the checks, so the rows of a refused task are skipped below instead of
        // joining an earlier definition.
        currentTask_ = nullptr;
        const char* friendlyName = attribute(attributes, "name");
        const char* key = attribute(attributes, "key");
        const char* command = attribute(attributes, "command");
        if (friendlyName == nullptr || key == nullptr || command == nullptr) {
            TLG1_ALWAYS("ERROR: task without name, key or command - ignored\n");
            return;
        }
        if (taskLibrary == nullptr) {
            TLG1_ALWAYS("ERROR: no task library for task %s - ignored\n", key);
            return;
        }
        currentTask_ = new TaskElement(friendlyName, key, command);
        taskLibrary->addTaskElement(currentTask_);
        return;
    }
    if (currentTask_ == nullptr) return;
    if (strcmp(name, "rc") == 0) {
        const char* rc = attribute(attributes, "rc");
        const char* msg = attribute(attributes, "msg");
        const char* type = attribute(attributes, "type");
        if (rc == nullptr || msg == nullptr || type == nullptr) {
            TLG1_ALWAYS("ERROR: rc of task %s without rc, msg or type - ignored\n", currentTask_->getTaskName());
            return;
        }
        currentTask_->addReturnCode(new ReturnCodeListElement(rc, msg, type));
    } else if (strcmp(name, "param") == 0) {
        const char* paramName = attribute(attributes, "name");
        const char* defaultValue = attribute(attributes, "default");
        if (paramName == nullptr || defaultValue == nullptr) {
            TLG1_ALWAYS("ERROR: param of task %s without name or default - ignored\n", currentTask_->getTaskName());
            return;
        }
        // A missing quote attribute passes null, which counts as quoted, while quote="false" gives
        // an unquoted parameter.
        currentTask_->addTaskParameter(new TaskParameter(paramName, defaultValue, attribute(attributes, "quote")));
    }
}

void TaskXMLConfigParser::endElement(const char* name) {
    // The ends of nested param and rc elements must leave the definition open for the rows after
    // them.
    if (strcmp(name, "task") == 0) currentTask_ = nullptr;
}

const ConfigElement* TaskXMLConfigParser::elementTaken(const char* name) const {
    return ConfigElement::named({&kTask, &kParam, &ReturnCodeListElement::configElement()}, name);
}
