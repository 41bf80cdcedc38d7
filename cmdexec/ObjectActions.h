// What the component, group and task actions share: the common steps, the
// three trims of a listing and the search for an object's state word.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cmdexec {

enum class Trim { Group, Header, DoubleDash };

// Trims the listing in the variable: Group keeps what follows its dash line
// (the dash groups under the column headers), Header what follows the line
// of the first dash, DoubleDash what follows the last run of two dashes. A
// value without what the trim needs becomes empty (no listing).
int trim_ch(const char* variable, char c, Trim kind);

// One word of a state table and its state number.
using StateTable = std::vector<std::pair<const char*, int>>;

// The first line holding the name and, after it, a word of the table decides;
// none: notFound. Logs under the parser's name.
int stateSearch(const char* parser, const std::string& name, const StateTable& table, int notFound,
                const char* notFoundWord);

// A component's state in the last listing: 1 running, 2 online, 3 shutdown,
// 4 shutting down, 5 unavailable, 6 starting up, 0 none of them.
int CompState(const std::string& component);
// A component group's state: 1 running, 2 online, 3 shutdown, 4 part
// shutdown, 5 part offline, 6 starting up, 0 none of them.
int CompGrpState(const std::string& group);

// Settings, server-running test, srvrmgr location and owner lookup with the
// action's step lines; ends the process when the server does not run or
// srvrmgr is missing. srvrmgrFirst: the pause action's order.
void objectCommonSteps(int notRunningCode, const char* serverStep, const char* srvrmgrStep, const char* ownerStep,
                       bool srvrmgrFirst = false);

// Issues format(commandFormat, name) with the step line format(stepFormat,
// command); returns the raw status, output in GRPINFO.
int issue(const char* commandFormat, const std::string& name, const char* stepFormat);

// True when the text of GRPINFO holds the name.
bool listingHolds(const std::string& name);
// True when GRPINFO holds the text.
bool outputHolds(const char* text);

// Logs "rc=<code>", cleans up and exits after printing the message.
[[noreturn]] void failWith(int code, const char* messageFormat, const std::string& name);

}  // namespace cmdexec
