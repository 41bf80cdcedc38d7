// ReturnCodeListElement: one row of a return-code map, mapping a program's
// exit code (the application return code) to a framework outcome and a
// message. Task definitions, custom-provider clients and application-ping
// checks chain their rows in configuration order and own them.
#pragma once

#include "foundation/ListElement.h"

class ConfigElement;

// The framework's outcome codes. NOT_MAPPED and UNKNOWN_TYPE have no type
// name of their own: no configuration text selects them.
enum RETURN_CODE {
    OK = 0,
    NOT_MAPPED = 1,
    GENERAL_ERROR = 2,
    WARNING = 3,
    NOT_RUNNING = 4,
    DEPENDENT_NOT_RUNNING = 5,
    ALREADY_RUNNING = 6,
    PREREQ_NOT_RUNNING = 7,
    TIMED_OUT = 8,
    DOESNT_EXIST = 9,
    UNKNOWN_TYPE = 10,
    DEPENDENT_STILL_RUNNING = 11,
    INSUFFICIENT_USER_AUTHORITY = 12,
};

class ReturnCodeListElement : public ListElement {
public:
    // rcText is read as atoi reads it (no leading digits: 0); the message is
    // copied; typeName is matched case-insensitively against the whole type
    // names, anything else giving UNKNOWN_TYPE. Null texts count as empty.
    ReturnCodeListElement(const char* rcText, const char* message, const char* typeName);
    // Frees the message.
    ~ReturnCodeListElement() override;

    ReturnCodeListElement(const ReturnCodeListElement&) = delete;
    ReturnCodeListElement& operator=(const ReturnCodeListElement&) = delete;

    // The configuration's rc element (rc, msg, type), for the parsers of
    // its owners: a type outside the type names is refused at load.
    static const ConfigElement& configElement();

    RETURN_CODE getMappedReturnCode();
    // The message; the row keeps ownership.
    char* getMessage();
    int getApplicationReturnCode();

private:
    int applicationReturnCode_;
    RETURN_CODE mappedReturnCode_;
    char* message_;
};
