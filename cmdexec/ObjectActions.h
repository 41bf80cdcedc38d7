// The component, group and task actions: one flow (runObjectAction) that
// each of the eight runs with its row of the table of differences
// (ObjectActionTable.cpp), and the steps of that flow: the common steps, the
// three trims of a listing and the search for an object's state word.
//
// Tests: tests/cmdexec/ObjectActionsTest.cpp and RuntimeTest.cpp.
#pragma once

#include <optional>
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

// An outcome: the exit code and the message, formatted with the object's name.
struct Outcome {
    int code;
    const char* message;
};

// Where an object in this state already is, or why the action cannot act on
// it: the outcome, returned (component and group actions) or ended with.
struct Settled {
    Outcome outcome;
    bool returns;
};

// One row of the table: what one object action does differently.
struct ObjectAction {
    const char* logName;
    // The step-1 line with the name and the arguments (the task start: name,
    // parameters, arguments); nullptr: none.
    const char* entryLine;
    bool takesParameters;

    struct Steps {
        int serverNotRunning;
        const char* server;
        const char* srvrmgr;  // %s: srvrmgr's file name
        const char* owner;
        bool srvrmgrFirst;
    } steps;

    struct Listing {
        const char* command;  // %s: the name
        const char* step;
        // A failed first listing ends the action with the failure code and
        // this command text; nullptr: its result is not tested.
        const char* failedText;
        Trim trim;
    } listing;

    struct Object {
        Outcome notExisting;
        // The object's state in the trimmed listing; nullptr: none is read.
        int (*state)(const std::string& name);
        const char* stateEntry;  // logged before every search; nullptr: none
        // The state parser's -1 is the object missing (tasks); otherwise
        // the name must appear in the listing.
        bool existsByState;
        // Whether the state settles the action before its command.
        std::optional<Settled> (*settled)(int state);
        // Runs before the command with the state; nullptr: nothing.
        void (*prepare)(const std::string& name, int state);
    } object;

    struct Command {
        const char* command;  // %s: the name (the task start: and " with " its parameters)
        const char* step;
        int waitAfter;  // seconds, then waitLine; before the result is judged
        const char* waitLine;
        Outcome failed;  // a failed command, or a verification that proves nothing
        bool trimAnswer;
        // Siebel message codes in the command's answer: any of the texts
        // ends the action with the outcome.
        std::vector<std::pair<std::vector<const char*>, Outcome>> answers;
        const char* doneLine;  // %s: the name; nullptr: none
    } command;

    struct Verification {
        const char* step;  // nullptr: no verification
        int waitBefore;
        int tries;
        const char* retryLine;  // %d: the try, before each wait of retryWait seconds
        int retryWait;
        // The listing's result must be 0 and, with needsName, show the name;
        // with lazyState the state is read only when both hold.
        bool testsListing;
        bool needsName;
        bool lazyState;
        std::vector<int> proven;  // the states that prove the action
        // A state that is neither: the action is still under way.
        int pendingState;
        Outcome pending;
    } verification;

    struct Success {
        const char* message;
        const char* step;
        bool logsRc;
    } success;
};

// The flow: settings and common steps, listing, existence and state, the
// command and its answer, verification. Returns 0 on success or the settled
// code; every other outcome ends the process.
int runObjectAction(const ObjectAction& action, const std::string& name, const std::string& arguments,
                    const char* parameters = nullptr);

}  // namespace cmdexec
