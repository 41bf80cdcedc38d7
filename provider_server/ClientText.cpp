/*
 * Makes a client's NUL-terminated text traceable, testing for null before strlen.
 */
#include "provider_server/ClientText.h"

#include <string.h>

#include "process/ShellText.h"

std::string ClientText::forTrace(const char* text) {
    return text == nullptr ? "(null)" : ShellText::printable(text, strlen(text), kTraceExcerpt);
}
