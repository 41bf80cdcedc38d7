#include "cmdexec/ObjectActions.h"

#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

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
        if (dash && only) return end == std::string::npos ? v.size() - 1 : end;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string::npos;
}

}  // namespace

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
        case Trim::Header: {
            size_t first = v.find(c);
            if (first != std::string::npos) {
                cut = v.find('\n', first);
                if (cut == std::string::npos) cut = v.size() - 1;
            }
            break;
        }
        case Trim::DoubleDash: {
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

int stateSearch(const char* parser, const std::string& name, const StateTable& table, int notFound,
                const char* notFoundWord) {
    std::string text = grpinfo();
    size_t p = name.empty() ? std::string::npos : text.find(name);
    size_t lastLine = std::string::npos;
    while (p != std::string::npos && p < text.size()) {
        size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        for (const auto& entry : table) {
            size_t w = text.find(entry.first, p);
            if (w != std::string::npos && w < e) {
                dprintf("%s: Found that %s is <%s>.  See first line of <\n%s>.",
                        {parser, name, entry.first, text.substr(p)});
                return entry.second;
            }
        }
        if (p == e) break;
        lastLine = p;
        p = text.find(name, e);
    }
    dprintf("%s: Found that %s is <%s>.  See first line of <\n%s>.",
            {parser, name, notFoundWord, lastLine == std::string::npos ? "null" : text.substr(lastLine).c_str()});
    return notFound;
}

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

int issue(const char* commandFormat, const std::string& name, const char* stepFormat) {
    std::string command = format(commandFormat, {name});
    std::string traceStmt = format(stepFormat, {command});
    return issueSrvrmgrCmd(command, traceStmt, *enterprise, *server, *gateway, *adminId, *adminPassword);
}

bool listingHolds(const std::string& name) { return !name.empty() && grpinfo().find(name) != std::string::npos; }

bool outputHolds(const char* text) { return grpinfo().find(text) != std::string::npos; }

void failWith(int code, const char* messageFormat, const std::string& name) {
    mprintf(messageFormat, {name});
    finish(code);
}

int CompState(const std::string& component) {
    static const StateTable table = {{ONLINE, 2},        {RUNNING, 1},     {SHUTDOWN, 3},
                                     {SHUTTING_DOWN, 4}, {UNAVAILABLE, 5}, {STARTING_UP, 6}};
    return stateSearch("CompState", component, table, 0, OFFLINE);
}

int CompGrpState(const std::string& group) {
    static const StateTable table = {{ONLINE, 2},        {RUNNING, 1},      {SHUTDOWN, 3},
                                     {PART_SHUTDOWN, 4}, {PART_OFFLINE, 5}, {STARTING_UP, 6}};
    return stateSearch("CompGrpState", group, table, 0, OFFLINE);
}

}  // namespace cmdexec
