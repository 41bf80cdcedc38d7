// Fuzz target for the take-action task's parameter filling: the bracketed
// groups of an operator's take-action text ("[value]", "[]", nested
// brackets) fill the task's parameters, which replace their names in the
// command template. Beyond crashes and sanitizer reports it checks what the
// command shell relies on:
//   - a value from the text reaches the command only as one single-quoted
//     shell word that reads back as exactly the group's text;
//   - a failed fill leaves no value behind: asking twice gives the same
//     command, and afterwards every parameter shows its default again;
//   - a task without parameters gives its template unchanged.
//
// Input: the first line is the command template; each following line up to
// an empty one is a parameter "name<TAB>default[<TAB>quote]"; the rest is
// the take-action text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent/TaskElement.h"
#include "agent/TaskParameter.h"
#include "platform/baseservices/zvw.h"

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

// The text /bin/sh makes of one word made only of single-quoted pieces and
// backslash-escaped single quotes ('a'\''b'); false for anything else.
bool unquoteShellWord(const std::string& word, std::string* text) {
    text->clear();
    size_t i = 0;
    if (word.empty()) return false;
    while (i < word.size()) {
        if (word[i] == '\'') {
            size_t close = word.find('\'', i + 1);
            if (close == std::string::npos) return false;
            text->append(word, i + 1, close - i - 1);
            i = close + 1;
        } else if (word.compare(i, 2, "\\'") == 0) {
            text->push_back('\'');
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

struct Param {
    std::string name;
    std::string defaultValue;
    bool hasQuote;
    std::string quote;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UTL1_PutEnv("ZVW_TLG1=NONE >/dev/null");  // malformed texts are the normal case here
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    input = input.c_str();  // the texts are C strings

    size_t end = input.find('\n');
    std::string command = input.substr(0, end);
    std::vector<Param> params;
    std::string actionText;
    size_t at = end == std::string::npos ? input.size() : end + 1;
    while (at < input.size()) {
        size_t lineEnd = input.find('\n', at);
        std::string line = input.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
        at = lineEnd == std::string::npos ? input.size() : lineEnd + 1;
        if (line.empty()) break;
        std::vector<std::string> fields = split(line, '\t');
        Param p{fields[0], fields.size() > 1 ? fields[1] : "", fields.size() > 2, fields.size() > 2 ? fields[2] : ""};
        params.push_back(p);
        if (params.size() > 8) return 0;
    }
    if (at < input.size()) actionText = input.substr(at);

    TaskElement task("friendly", "TASK", command.c_str());
    std::vector<TaskParameter*> added;
    for (const Param& p : params) {
        TaskParameter* parameter =
            new TaskParameter(p.name.c_str(), p.defaultValue.c_str(), p.hasQuote ? p.quote.c_str() : nullptr);
        task.addTaskParameter(parameter);
        added.push_back(parameter);
    }
    std::vector<std::string> defaults;
    for (TaskParameter* parameter : added) defaults.push_back(parameter->getParameterValue());

    char* first = task.getTaskCommand(actionText.c_str());
    for (size_t i = 0; i < added.size(); i++) {
        if (defaults[i] != added[i]->getParameterValue()) abort();  // a value stayed behind
    }
    char* second = task.getTaskCommand(actionText.c_str());
    if ((first == nullptr) != (second == nullptr)) abort();
    if (first != nullptr && strcmp(first, second) != 0) abort();
    if (params.empty() && (first == nullptr || command != first)) abort();

    // One parameter whose name stands once in the template, apart from the
    // rest of it: what replaced it is either its default or a group's text
    // as one quoted shell word.
    if (first != nullptr && params.size() == 1 && !params[0].name.empty()) {
        const std::string& name = params[0].name;
        size_t place = command.find(name);
        if (place != std::string::npos && command.find(name, place + 1) == std::string::npos) {
            std::string result = first;
            std::string prefix = command.substr(0, place);
            std::string suffix = command.substr(place + name.size());
            if (result.size() < prefix.size() + suffix.size() || result.compare(0, prefix.size(), prefix) != 0 ||
                result.compare(result.size() - suffix.size(), suffix.size(), suffix) != 0)
                abort();
            std::string inserted = result.substr(prefix.size(), result.size() - prefix.size() - suffix.size());
            std::string value;
            const char* insertDefault = added[0]->getInsertText();
            if (inserted != insertDefault) {
                if (!unquoteShellWord(inserted, &value)) abort();
                if (actionText.find("[" + value + "]") == std::string::npos) abort();
            }
        }
    }
    free(first);
    free(second);
    return 0;
}
