// ymfctl: sends one command to the agent framework's control channel and
// prints the reply; with "-" as the command, every line of standard input in
// one session. Exit status: 0 on "END OK", 1 on "END ERROR", 2 when no
// answer comes (or the command line is wrong); for an ACTION its return code
// (RC, the type of the task's rc row that matched) decides: 0 for OK, 4 when
// its object was already in the state asked for (NOT_RUNNING after a stop,
// ALREADY_RUNNING after a start), 3 for any other.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "platform/framework/ControlChannel.h"

namespace {

const char kUsage[] =
    "usage: ymfctl [--socket PATH] [--wait SECONDS] COMMAND [ARGUMENT...]\n"
    "Sends COMMAND to the agent framework's control channel (--socket, else\n"
    "YMF_CONTROL_SOCKET; on Windows a pipe name \\\\.\\pipe\\NAME) and prints the reply. --wait keeps trying to connect\n"
    "for up to SECONDS while the agent starts.\n"
    "Commands: STATUS, TABLES, COLUMNS <appl> <table>,\n"
    "  SAMPLE <appl> <table> [kind=demand|situation|interval] [filter=<column>,<op>,<value>]...,\n"
    "  OPEN <appl> <table> [filter=...]..., EVENTS <id> [wait-ms], CLOSE <id>,\n"
    "  ACTION <text>, SHUTDOWN. Operators: EQ NE GE LE LT GT.\n"
    "COMMAND - reads commands from standard input, one a line, and sends them\n"
    "in one session (an OPENed request lives as long as its session).\n"
    "Exit status: 0 OK (an ACTION answered RC 0), 1 error reply, 2 no answer or\n"
    "bad usage, 3 an ACTION answered with another RC, 4 an ACTION answered RC 4\n"
    "(NOT_RUNNING) or RC 6 (ALREADY_RUNNING): already in that state (with -,\n"
    "the worst of these: 2, 1, 3, 4, 0).\n";

// Exit statuses beyond the reply's own.
const int kActionFailed = 3;
const int kAlreadyInThatState = 4;

// The return codes of take action (the type of the task's rc row) that say
// the object was already as asked: a stop of what is not running, a start
// of what runs. An idempotent script takes them as done.
const long kNotRunning = 4;
const long kAlreadyRunning = 6;

// How long a command may take to be taken by the agent.
const long kSendTimeoutMs = 30000;

// Reads one line of any length (with its newline when it has one); false at
// the end of the input.
bool readLine(FILE* in, std::string* line) {
    line->clear();
    char chunk[4096];
    while (fgets(chunk, sizeof chunk, in) != nullptr) {
        line->append(chunk);
        if (!line->empty() && line->back() == '\n') return true;
    }
    return !line->empty();
}

// Whether the command is ACTION (any case): its reply's "RC <code>" line is
// the action's outcome.
bool isAction(const std::string& command) {
    size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    size_t end = command.find_first_of(" \t", start);
    std::string word = command.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (char& c : word) c = (char)toupper((unsigned char)c);
    return word == "ACTION";
}

// Exit statuses from the best to the worst: an action already in its state
// weighs more than success, an action that failed more, an error reply more
// still, no answer most.
int severity(int status) {
    switch (status) {
        case 0: return 0;
        case kAlreadyInThatState: return 1;
        case kActionFailed: return 2;
        case 1: return 3;
        default: return 4;
    }
}

// The exit status an ACTION's "RC <code>" line gives.
int actionStatus(const std::string& rcLine) {
    char* end = nullptr;
    errno = 0;
    long code = strtol(rcLine.c_str() + 3, &end, 10);
    if (errno != 0 || end == rcLine.c_str() + 3 || *end != '\0') return kActionFailed;
    if (code == 0) return 0;
    return code == kNotRunning || code == kAlreadyRunning ? kAlreadyInThatState : kActionFailed;
}

int usageError(const char* message) {
    fprintf(stderr, "ymfctl: %s\n%s", message, kUsage);
    return 2;
}

// Prints the reply lines of one command up to its END line (an error END
// line to standard error): 0 for END OK, 1 for END ERROR, 2 when the
// connection ends first; for END OK of an action, what its RC line gives
// (actionStatus). Bytes after the END line stay in *pending.
int printReply(ControlConnection* connection, std::string* pending, bool action) {
    char chunk[4096];
    int actionOutcome = 0;
    for (;;) {
        size_t newline;
        while ((newline = pending->find('\n')) != std::string::npos) {
            std::string line = pending->substr(0, newline);
            pending->erase(0, newline + 1);
            if (line.compare(0, 3, "END") == 0) {
                if (line.compare(0, 6, "END OK") == 0) return actionOutcome;
                fflush(stdout);
                fprintf(stderr, "%s\n", line.c_str());
                return 1;
            }
            if (action && line.compare(0, 3, "RC ") == 0) actionOutcome = actionStatus(line);
            fprintf(stdout, "%s\n", line.c_str());
        }
        int n = connection->Read(chunk, sizeof chunk, -1);
        if (n <= 0) return 2;
        pending->append(chunk, (size_t)n);
    }
}

void reportNoAnswer(const std::string& path, bool sendFailed) {
    fflush(stdout);
    if (sendFailed) {
        fprintf(stderr, "ymfctl: cannot send to %s\n", path.c_str());
    } else {
        fprintf(stderr, "ymfctl: no answer from %s\n", path.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    double waitSeconds = 0;
    int i = 1;
    for (; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--socket" || arg == "--wait") {
            if (i + 1 >= argc) return usageError((arg + " needs a value").c_str());
            std::string value = argv[++i];
            if (arg == "--socket") {
                path = value;
            } else {
                char* end = nullptr;
                errno = 0;
                waitSeconds = strtod(value.c_str(), &end);
                if (errno != 0 || end == value.c_str() || *end != '\0' || waitSeconds < 0 || waitSeconds > 86400)
                    return usageError(("bad --wait value " + value).c_str());
            }
        } else if (arg == "--") {
            i++;
            break;
        } else if (arg.compare(0, 2, "--") == 0) {
            return usageError(("unknown option " + arg).c_str());
        } else {
            break;
        }
    }
    if (i >= argc) return usageError("no command given");
    std::string command;
    for (; i < argc; i++) {
        if (!command.empty()) command += ' ';
        command += argv[i];
    }
    if (command.find_first_of("\r\n") != std::string::npos) return usageError("the command must be one line");
    if (path.empty()) {
        const char* chosen = getenv("YMF_CONTROL_SOCKET");
        if (chosen == nullptr || chosen[0] == '\0') return usageError("no socket: give --socket PATH or set YMF_CONTROL_SOCKET");
        path = chosen;
    }

    std::string error;
    std::unique_ptr<ControlConnection> connection = ControlConnect(path, waitSeconds, &error);
    if (connection == nullptr) {
        fprintf(stderr, "ymfctl: cannot connect to %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    if (command != "-") {
        // A refusal may already be waiting even when the send fails: read it.
        bool sendFailed = !connection->SendAll(command + "\n", kSendTimeoutMs);
        connection->FinishSending();
        std::string pending;
        int status = printReply(connection.get(), &pending, isAction(command));
        if (status == 2) reportNoAnswer(path, sendFailed);
        return status;
    }

    // One session: every line of standard input is a command, answered in
    // turn; what a session opens stays open until it ends.
    int worst = 0;
    std::string pending;
    std::string text;
    while (readLine(stdin, &text)) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        bool sendFailed = !connection->SendAll(text + "\n", kSendTimeoutMs);
        int status = printReply(connection.get(), &pending, isAction(text));
        fflush(stdout);
        if (status == 2) {
            reportNoAnswer(path, sendFailed);
            worst = 2;
            break;
        }
        if (severity(status) > severity(worst)) worst = status;
    }
    return worst;
}
