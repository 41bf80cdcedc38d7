// TaskElement: see TaskElement.h.
#include "agent/TaskElement.h"

#include "agent/AgentSecrets.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent/ReturnCodeListElement.h"
#include "agent/TaskParameter.h"
#include "foundation/ElementChain.h"
#include "platform/baseservices/zvw.h"

namespace {

// Turns one take-action text into a command by filling the configured template. getTaskCommand
// takes fillLock_, has fillParameters move the bracketed groups into the parameter elements in
// chain order, then runs substitute once per parameter over a list of segments and joins the
// pieces. The parameter elements are shared state from the fill to the end of the substitution, so
// both outcomes of a fill end in resetParameters. Parameters and return-code rows sit in two
// chains that the task owns and append builds in call order; for parameters, that order decides
// which group each one gets.
void append(ListElement* element, ListElement** head, ListElement** tail) {
    if (element == nullptr) return;
    element->setNextElement(nullptr);
    element->setPrevElement(*tail);
    if (*tail != nullptr) {
        (*tail)->setNextElement(element);
    } else {
        *head = element;
    }
    *tail = element;
}


// A piece of a command being built: template text, or a value inserted
// for a parameter (never searched again).
struct Segment {
    std::string text;
    bool inserted;
};

// segments with every occurrence of name in their template text replaced by value.
std::vector<Segment> substitute(const std::vector<Segment>& segments, const char* name, const char* value) {
    size_t nameLength = strlen(name);
    if (nameLength == 0) return segments;  // an empty name would match everywhere
    std::vector<Segment> result;
    for (const Segment& segment : segments) {
        if (segment.inserted) {
            result.push_back(segment);
            continue;
        }
        size_t from = 0;
        size_t at;
        // A segment with n matches becomes n + 1 template pieces with n inserted values between
        // them. With name X and value 5, the text "a X b" becomes "a ", the inserted "5" and " b".
        while ((at = segment.text.find(name, from)) != std::string::npos) {
            result.push_back({segment.text.substr(from, at - from), false});
            result.push_back({value, true});
            from = at + nameLength;
        }
        // The rest after the last match stays template text, so the next parameter can still match
        // in it. Without a match from is 0 and the whole segment is kept.
        result.push_back({segment.text.substr(from), false});
    }
    return result;
}

std::string join(const std::vector<Segment>& segments) {
    std::string text;
    for (const Segment& segment : segments) text += segment.text;
    return text;
}

}  // namespace

// A null argument becomes an empty copy, so the code that compares, prints or frees these fields
// needs no null check.
TaskElement::TaskElement(const char* friendlyName, const char* taskName, const char* command)
    : taskName_(strdup(taskName != nullptr ? taskName : "")),
      command_(strdup(command != nullptr ? command : "")),
      friendlyName_(strdup(friendlyName != nullptr ? friendlyName : "")),
      returnCodeHead_(nullptr),
      returnCodeTail_(nullptr),
      parameterHead_(nullptr),
      parameterTail_(nullptr) {}

TaskElement::~TaskElement() {
    free(taskName_);
    free(command_);
    free(friendlyName_);
    deleteChain(returnCodeHead_, returnCodeTail_);
    deleteChain(parameterHead_, parameterTail_);
}

char* TaskElement::getTaskName() { return taskName_; }

char* TaskElement::getTaskFriendlyName() { return friendlyName_; }

ListCursor TaskElement::getReturnCodeList() { return ListCursor(returnCodeHead_); }

void TaskElement::addTaskParameter(TaskParameter* parameter) { append(parameter, &parameterHead_, &parameterTail_); }

void TaskElement::addReturnCode(ReturnCodeListElement* row) { append(row, &returnCodeHead_, &returnCodeTail_); }

void TaskElement::resetParameters() {
    for (ListElement* e = parameterHead_; e != nullptr; e = e->getNextElement())
        static_cast<TaskParameter*>(e)->reset();
}

bool TaskElement::fillParameters(const char* actionText, std::string* why) {
    TLG1_BLOCK("TaskElement::getTaskCommand");
    // The search moves forward only: the task name before the first group and any text between two
    // groups are skipped.
    const char* position = actionText;
    int wanted = 0;
    for (ListElement* e = parameterHead_; e != nullptr; e = e->getNextElement()) wanted++;
    int given = 0;
    for (ListElement* e = parameterHead_; e != nullptr; e = e->getNextElement(), given++) {
        TaskParameter* parameter = static_cast<TaskParameter*>(e);
        // Groups are matched to parameters by position. With two parameters, "T [a] x [b] [c]"
        // gives a and b; the third group is not looked at.
        const char* open = strchr(position, '[');
        if (open == nullptr) {
            TLG1_ALWAYS("MALFORMED TASK COMMAND OF '%s' expected more parameters.", traceableText(actionText).c_str());
            *why = "the task " + std::string(taskName_) + " takes " + std::to_string(wanted) +
                   (wanted == 1 ? " value" : " values") + " in brackets after its name ([] takes the default); the "
                   "text gives " + std::to_string(given);
            return false;
        }
        // Brackets nest inside a value: the group ends at the bracket that
        // closes the opening one.
        const char* close = open + 1;
        // Counts only the brackets opened inside the value. In "[a[1]]" the inner bracket raises
        // depth to 1, the first closing one lowers it to 0, and the second ends the group, so the
        // value is a[1].
        int depth = 0;
        for (; *close != '\0'; close++) {
            if (*close == '[') {
                depth++;
            } else if (*close == ']') {
                if (depth == 0) break;
                depth--;
            }
        }
        // The scan reached the end of the text without meeting the closing bracket. Parameters
        // filled before this one keep their values here; getTaskCommand resets them.
        if (*close == '\0') {
            TLG1_ALWAYS("MALFORMED TASK COMMAND OF '%s'", traceableText(actionText).c_str());
            *why = "the text's value " + std::to_string(given + 1) + " has no closing bracket";
            return false;
        }
        position = close + 1;
        // An empty group selects the default, not an empty value. A group that holds just a blank
        // is not empty and goes to setCurrentValue.
        if (close == open + 1) {
            parameter->reset();
        } else {
            std::string value(open + 1, close - open - 1);
            parameter->setCurrentValue(value.c_str());
        }
        TLG1_TRACE(TLG1_DETAIL, "TASK PARAMETER '%s' has a value of: %s.", parameter->getParameterName(),
                   traceableText(parameter->getParameterValue()).c_str());
    }
    return true;
}

char* TaskElement::getTaskCommand(const char* actionText, std::string* why) {
    TLG1_BLOCK("TaskElement::getTaskCommand");
    // Without parameters the text's brackets are ignored, and no lock is needed because command_
    // does not change after construction.
    if (parameterHead_ == nullptr) return strdup(command_);
    if (actionText == nullptr) actionText = "";
    MutexLock guard(&fillLock_);
    std::string unfilled;
    // The local string takes the reason when the caller passed no why, so fillParameters can write
    // through the pointer unchecked.
    if (!fillParameters(actionText, why != nullptr ? why : &unfilled)) {
        // No half-filled values stay behind for a later reader.
        resetParameters();
        return nullptr;
    }
    // Each parameter replaces its name in the template's own text only, never
    // in a value inserted before: an operator's value that holds another
    // parameter's name would otherwise get that parameter's quoted value put
    // inside its own quotes, which turns quoted text into shell syntax.
    std::vector<Segment> segments = {{command_, false}};
    for (ListElement* e = parameterHead_; e != nullptr; e = e->getNextElement()) {
        TaskParameter* parameter = static_cast<TaskParameter*>(e);
        // The insert text differs from the parameter value in one case, the quoted empty default,
        // which has to vanish from the command.
        segments = substitute(segments, parameter->getParameterName(), parameter->getInsertText());
        TLG1_TRACE(TLG1_DETAIL1, "Task::copyOfCommandString '%s'.", traceableText(join(segments)).c_str());
    }
    // The segments hold their own copies of the values, so the parameters can be cleared before
    // the final join.
    resetParameters();
    return strdup(join(segments).c_str());
}
