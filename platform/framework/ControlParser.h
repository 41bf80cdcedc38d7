// The words of a control command: the table it names, the request detail
// of SAMPLE and OPEN (kind and filters), an id, a number. Every text that
// does not fit is an error message for the reply, never a guess.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "platform/framework/ymf.h"

namespace ymf {

typedef std::vector<std::string> Words;

// The words of line, split at blanks and tabs.
Words splitWords(const std::string& line);

// A whole decimal text, without blanks; false for anything else.
bool parseLong(const std::string& text, long long* value);

// The table of words[1] and words[2], or null with *error.
TableManager* findTable(const Words& words, std::string* error);

// The columns of request, or false with *error.
bool readColumns(qwegn* request, std::vector<ColumnInfo>* columns, std::string* error);
// Columns of a table, read from a demand request made and deleted for it.
bool tableColumns(TableManager* manager, std::vector<ColumnInfo>* columns, std::string* error);

// Request detail from "<application> <table> [kind=...] [filter=...]...";
// kind= only where kindAllowed.
bool parseRequest(const Words& words, bool kindAllowed, int defaultKind, TableManager** manager,
                  RequestDetail* detail, std::string* error);

// The id of "<command> <id>" (maxWords 2) or "<command> <id> [wait-ms]"
// (maxWords 3); false with the error line in reply.
bool parseId(const Words& words, size_t maxWords, long* id, std::string* reply);

}  // namespace ymf
