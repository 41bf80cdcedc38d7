// ReturnCodeListElement: see ReturnCodeListElement.h.
#include "agent/ReturnCodeListElement.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "agent/ConfigElement.h"

namespace {

// Maps the type names allowed in the configuration to outcome codes, and holds one exit code,
// message and outcome per row. One table of names serves both the lookup made when a row is
// constructed and the list of values the configuration element accepts, so a name added there
// reaches both.
struct TypeName {
    const char* name;
    RETURN_CODE code;
};

// Tested in this order; NOT_MAPPED and UNKNOWN_TYPE are deliberately absent.
const TypeName kTypeNames[] = {
    {"OK", OK},
    {"GENERAL_ERROR", GENERAL_ERROR},
    {"WARNING", WARNING},
    {"NOT_RUNNING", NOT_RUNNING},
    {"DEPENDENT_NOT_RUNNING", DEPENDENT_NOT_RUNNING},
    {"ALREADY_RUNNING", ALREADY_RUNNING},
    {"PREREQ_NOT_RUNNING", PREREQ_NOT_RUNNING},
    {"DEPENDENT_STILL_RUNNING", DEPENDENT_STILL_RUNNING},
    {"INSUFFICIENT_USER_AUTHORITY", INSUFFICIENT_USER_AUTHORITY},
    {"DOESNT_EXIST", DOESNT_EXIST},
    {"TIMED_OUT", TIMED_OUT},
};

// Compares whole names, ignoring case: "timed_out" gives TIMED_OUT, while "OKAY" or a null text
// gives UNKNOWN_TYPE.
RETURN_CODE codeOfTypeName(const char* typeName) {
    if (typeName == nullptr) return UNKNOWN_TYPE;
    for (const TypeName& type : kTypeNames) {
        if (strcasecmp(typeName, type.name) == 0) return type.code;
    }
    return UNKNOWN_TYPE;
}

}  // namespace

ReturnCodeListElement::ReturnCodeListElement(const char* rcText, const char* message, const char* typeName)
    : applicationReturnCode_(0), mappedReturnCode_(NOT_MAPPED), message_(nullptr) {
    applicationReturnCode_ = atoi(rcText != nullptr ? rcText : "");
    // The row owns this copy and frees it in the destructor; a null message is stored as empty
    // text.
    message_ = strdup(message != nullptr ? message : "");
    // Replaces the initial NOT_MAPPED, which the lookup cannot return because the table has no
    // entry for it.
    mappedReturnCode_ = codeOfTypeName(typeName);
}

ReturnCodeListElement::~ReturnCodeListElement() { free(message_); }

const ConfigElement& ReturnCodeListElement::configElement() {
    // Built once, at the first call. It is static because the element below is given its address
    // and lives as long as the process.
    static const ConfigElement::Values types = [] {
        ConfigElement::Values values{{}, true};
        for (const TypeName& type : kTypeNames) values.names.push_back(type.name);
        return values;
    }();
    static const ConfigElement element("rc", {{"rc"}, {"msg"}, {"type", &types}});
    return element;
}

RETURN_CODE ReturnCodeListElement::getMappedReturnCode() { return mappedReturnCode_; }

char* ReturnCodeListElement::getMessage() { return message_; }

int ReturnCodeListElement::getApplicationReturnCode() { return applicationReturnCode_; }
