/*
 * Carries out one srvrmgr action on a component, component group or task, as described by an
 * ObjectAction row. runObjectAction tests the server, lists the object, decides from its state
 * whether anything is left to do, issues the command and, if the row asks for it, lists again for
 * proof. The steps share the GRPINFO variable: trim_ch cuts the table header off an answer there,
 * and the state parsers and text tests search what remains. A listing must therefore be trimmed
 * before its state is read. Failures leave through finish, which the code relies on not to return.
 */
#include "cmdexec/ObjectActions.h"

#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "cmdexec/TaskState.h"

#include <algorithm>

namespace cmdexec {

namespace {

std::string grpinfo() {
    std::optional<std::string> v = env("GRPINFO");
    return v ? *v : std::string();
}

// The index of the newline that ends the listing's dash line (the groups of
// dashes under the column headers, nothing else on the line), v.size() - 1
// when that line ends the text; npos when there is none.
size_t dashLineEnd(const std::string& v, char c) {
    size_t start = 0;
    while (start < v.size()) {
        size_t end = v.find('\n', start);
        size_t stop = end == std::string::npos ? v.size() : end;
        bool dash = false;
        bool only = true;
        for (size_t i = start; i < stop && only; ++i) {
            if (v[i] == c)
                dash = true;
            else if (v[i] != ' ' && v[i] != '\t' && v[i] != '\r')
                only = false;
        }
        // A blank line passes the "only" test but holds no dash, hence both flags. With size() - 1
        // for a last line, the caller's cut + 1 equals the size and leaves an empty text.
        if (dash && only) return end == std::string::npos ? v.size() - 1 : end;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string::npos;
}

}  // namespace

// Keeps what follows the boundary, in both pipebuf and the variable. If there is no boundary both
// end up empty, so an answer without a table counts as listing nothing.
int trim_ch(const char* variable, char c, Trim kind) {
    std::optional<std::string> value = env(variable);
    std::string v = value ? *value : std::string();
    size_t cut = std::string::npos;
    switch (kind) {
        case Trim::Group:
            // The rows follow the dash line: a dash in a value, or in the
            // server's name in the prompt after them, is no boundary.
            cut = dashLineEnd(v, c);
            break;
        // Cuts after the whole line that holds the first dash: "ID State\n-- -----\n7 Running"
        // leaves "7 Running".
        case Trim::Header: {
            size_t first = v.find(c);
            if (first != std::string::npos) {
                cut = v.find('\n', first);
                if (cut == std::string::npos) cut = v.size() - 1;
            }
            break;
        }
        case Trim::DoubleDash: {
            // Searches backwards for the last adjacent pair, so "a--b--c" leaves "c". The index
            // stops at 1, which keeps v[i - 1] in range, and a text shorter than two characters
            // skips the loop.
            for (size_t i = v.size(); i-- > 1;) {
                if (v[i] == c && v[i - 1] == c) {
                    cut = i;
                    break;
                }
            }
            if (cut == std::string::npos) cut = v.find(c);
            break;
        }
    }
    pipebuf.clear();
    if (cut != std::string::npos) pipebuf = v.substr(cut + 1);
    setvar(variable, {pipebuf});
    return 0;
}

// Looks at the rest of the line after each occurrence of the name. Table order decides, not
// position in the line: with entries {A, 2} and {B, 1}, the row "x B A" gives 2.
int stateSearch(const char* parser, const std::string& name, const StateTable& table, int notFound,
                const char* notFoundWord) {
    std::string text = grpinfo();
    // An empty name would match at position 0 and report the first row's state as its own.
    size_t p = name.empty() ? std::string::npos : text.find(name);
    size_t lastLine = std::string::npos;
    while (p != std::string::npos && p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        for (const auto& entry : table) {
            size_t w = text.find(entry.first, p);
            // The word must start before the line's end; one found further on belongs to another
            // row.
            if (w != std::string::npos && w < e) {
                dprintf("%s: Found that %s is <%s>.  See first line of <\n%s>.",
                        {parser, name, entry.first, text.substr(p)});
                return entry.second;
            }
        }
        // Only a name that begins with a newline gets here with p equal to e. Searching on from e
        // would find the same place forever.
        if (p == e) break;
        lastLine = p;
        p = text.find(name, e);
    }
    dprintf("%s: Found that %s is <%s>.  See first line of <\n%s>.",
            {parser, name, notFoundWord, lastLine == std::string::npos ? "null" : text.substr(lastLine).c_str()});
    return notFound;
}

// Settings come first because the server test needs enterprise and server. The flag only swaps the
// two steps that follow, which also sets which failure is reported first.
void objectCommonSteps(int notRunningCode, const char* serverStep, const char* srvrmgrStep, const char* ownerStep,
                       bool srvrmgrFirst) {
    readSiebelSettings();
    auto serverTest = [&]() {
        dbgMessage(serverStep);
        if (!serverRunningTest(*enterprise, *server)) {
            if (OSType == OS_WINDOWS) {
                setvar("XSG_SFULLNAME", {enterprise, "_", server});
                fullName = getenvvar("XSG_SFULLNAME", true);
            }
            mprintf(msg::server_not_running);
            finish(notRunningCode);
        }
    };
    auto locate = [&]() {
        dbgMessage(srvrmgrStep);
        locateSrvrmgr();
        if (OSType != OS_WINDOWS) {
            dbgMessage(ownerStep);
            // The variable is dereferenced untested, so this counts on locateSrvrmgr having run
            // just before.
            ownerLookup(*env("XSG_SRVRMGR"));
        }
    };
    if (srvrmgrFirst) {
        locate();
        serverTest();
    } else {
        serverTest();
        locate();
    }
}

// The name goes into the command and the finished command into the trace line: "startup comp %s"
// with SRB gives "startup comp SRB". Callers treat a result of 0 as success.
int issue(const char* commandFormat, const std::string& name, const char* stepFormat) {
    std::string command = format(commandFormat, {name});
    std::string traceStmt = format(stepFormat, {command});
    return issueSrvrmgrCmd(command, traceStmt, *enterprise, *server, *gateway, *adminId, *adminPassword);
}

// The empty name is ruled out because find would report it in any text.
bool listingHolds(const std::string& name) { return !name.empty() && grpinfo().find(name) != std::string::npos; }

bool outputHolds(const char* text) { return grpinfo().find(text) != std::string::npos; }

void failWith(int code, const char* messageFormat, const std::string& name) {
    mprintf(messageFormat, {name});
    finish(code);
}

// State 0 also results when the component is not listed at all, so callers must check for its name
// separately.
int CompState(const std::string& component) {
    static const StateTable table = {{ONLINE, 2},        {RUNNING, 1},     {SHUTDOWN, 3},
                                     {SHUTTING_DOWN, 4}, {UNAVAILABLE, 5}, {STARTING_UP, 6}};
    return stateSearch("CompState", component, table, 0, OFFLINE);
}

// Here 4 and 5 mean partly shut down and partly offline, unlike the same numbers from CompState.
int CompGrpState(const std::string& group) {
    static const StateTable table = {{ONLINE, 2},        {RUNNING, 1},      {SHUTDOWN, 3},
                                     {PART_SHUTDOWN, 4}, {PART_OFFLINE, 5}, {STARTING_UP, 6}};
    return stateSearch("CompGrpState", group, table, 0, OFFLINE);
}

// Not found is -1 here, because 0 already means an ended task. For a stop, the shutting-down word
// also counts as stopping, and it is added ahead of the completed words so that it wins over them.
int TaskState(const std::string& taskId, bool stopVariant) {
    StateTable table = {{RUNNING, 1}, {PAUSED, 2}, {STOPPING, 3}};
    if (stopVariant) table.push_back({SHUTTING_DOWN, 3});
    table.push_back({COMPLETED, 0});
    table.push_back({COMPLETED2, 0});
    table.push_back({COMPLETED3, 0});
    return stateSearch("TaskState", taskId, table, -1, "UNKNOWN");
}

int runObjectAction(const ObjectAction& a, const std::string& name, const std::string& arguments,
                    const char* parameters) {
    init(a.logName, arguments);
    if (a.entryLine && a.takesParameters)
        dprintf(a.entryLine, {name, parameters, arguments});
    else if (a.entryLine)
        dprintf(a.entryLine, {name, arguments});
    std::string srvrmgrStep = format(a.steps.srvrmgr, {srvrmgrProgram()});
    objectCommonSteps(a.steps.serverNotRunning, a.steps.server, srvrmgrStep.c_str(), a.steps.owner,
                      a.steps.srvrmgrFirst);

    // Returns the command's code, not trim_ch's, so that verification can tell a failed listing
    // from an empty one.
    auto list = [&](const char* step) {
        int rc = issue(a.listing.command, name, step);
        trim_ch("GRPINFO", '-', a.listing.trim);
        return rc;
    };
    auto state = [&]() {
        if (a.object.stateEntry) dprintf(a.object.stateEntry, {name});
        return a.object.state(name);
    };
    int rc = issue(a.listing.command, name, a.listing.step);
    // Rows without a failedText carry on after a failed listing and let the name or state test
    // below decide.
    if (rc != 0 && a.listing.failedText) {
        mprintf(msg::srvrmgr_command_failed, {rc, a.listing.failedText});
        finish(a.command.failed.code);
    }
    trim_ch("GRPINFO", '-', a.listing.trim);
    // Tasks are judged by state -1 further down; components and groups by their name in the
    // listing.
    if (!a.object.existsByState && !listingHolds(name))
        failWith(a.object.notExisting.code, a.object.notExisting.message, name);
    if (a.object.state) {
        int s = state();
        if (a.object.existsByState && s == -1)
            failWith(a.object.notExisting.code, a.object.notExisting.message, name);
        // A row that has a state function must have this one too, as it is called untested. An
        // empty result means there is work to do: a component in state 2 settles a startup with
        // code 1, while state 3 goes on.
        std::optional<Settled> settled = a.object.settled(s);
        if (settled && !settled->returns) failWith(settled->outcome.code, settled->outcome.message, name);
        if (settled) {
            mprintf(settled->outcome.message, {name});
            clean();
            return settled->outcome.code;
        }
        if (a.object.prepare) a.object.prepare(name, s);
    }

    const Outcome& failed = a.command.failed;
    // The parameters go into the command only; messages keep the bare name. Name X with parameters
    // P issues "start task for comp X with P".
    std::string object = a.takesParameters && parameters && *parameters ? name + " with " + parameters : name;
    rc = issue(a.command.command, object, a.command.step);
    if (a.command.waitAfter > 0) {
        ssleep(a.command.waitAfter);
        dbgMessage(a.command.waitLine);
    }
    if (rc != 0) failWith(failed.code, failed.message, name);
    if (a.command.trimAnswer) trim_ch("GRPINFO", '-', a.listing.trim);
    // Reached only with return code 0, since srvrmgr can succeed while its answer reports an
    // error. The first matching code in row order decides.
    for (const auto& answer : a.command.answers) {
        for (const char* code : answer.first)
            if (outputHolds(code)) failWith(answer.second.code, answer.second.message, name);
    }
    if (a.command.doneLine) dprintf(a.command.doneLine, {name});

    const ObjectAction::Verification& v = a.verification;
    if (v.step) {
        if (v.waitBefore > 0) ssleep(v.waitBefore);
        int s = 0;
        bool proven = false;
        for (int i = 0; i < v.tries && !proven; ++i) {
            rc = list(v.step);
            // Guards against false proof: a failed listing yields state 0, which is just what the
            // offline action waits for.
            bool shown = (!v.testsListing || rc == 0) && (!v.needsName || listingHolds(name));
            if (shown || !v.lazyState) s = state();
            proven = shown && std::find(v.proven.begin(), v.proven.end(), s) != v.proven.end();
            // The pause follows the last try as well, so an unproven stop waits five times two
            // seconds.
            if (!proven && v.retryLine) {
                dprintf(v.retryLine, {i});
                ssleep(v.retryWait);
            }
        }
        // Tested before the general failure, so that a task still stopping ends with 4 and not 3.
        if (!proven && s == v.pendingState) failWith(v.pending.code, v.pending.message, name);
        if (!proven) failWith(failed.code, failed.message, name);
    }
    mprintf(a.success.message, {name});
    dbgMessage(a.success.step);
    if (a.success.logsRc) logRc(0);
    clean();
    return 0;
}

}  // namespace cmdexec
