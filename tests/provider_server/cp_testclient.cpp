// cp_testclient: a client program of the custom provider server for tests,
// written from the protocol's wire format alone. It connects to
// 127.0.0.1:$CP_PORT (or --port), runs a script of actions on one thread and
// answers the server's requests on another, as the script's rules say.
//
//   cp_testclient [--port N] [--log FILE] [--script FILE] [-e LINE]...
//
// Script lines (from --script, then every -e, in order; '#' starts a comment
// line). Rules, in force from the start:
//   row GROUP V1|V2|...   one more row in GROUP's answers; in values "\n" is a
//                         newline, "\|" a bar, "\\" a backslash, and ${n} the
//                         number of GROUP's data request (1, 2, ...)
//   error GROUP RC        answer GROUP's requests with <error rc="RC"/>
//   empty GROUP           answer with no row (the default for a registered group)
//   never GROUP           never answer GROUP's requests
//   delay GROUP MS        answer GROUP's requests MS milliseconds late
//   taskrc RC             answer every task request with RC (default 0)
//   tasknever             never answer task requests
// Actions, run in order once connected:
//   register G[:VER] ...  send cpciRegister for the groups (VER default 1)
//   send TEXT             send TEXT and a newline in one write (TEXT raw)
//   split N TEXT          send TEXT and a newline in N writes, 50 ms apart
//   event GROUP V1|V2     send a pureEvent with one row (values as in row)
//   eventerror GROUP RC   send a pureEvent with an error
//   batch ... flush       messages between them go out in one write
//   sleep MS
//   waitfile PATH         wait until PATH exists
//   close                 close the connection (the program then ends)
//
// The log (--log, appended; default none) has one line per event, each
// beginning with the process id: "start", "connected", "recv <line>",
// "sent <line>", "task <command>", "shutdown", "closed". The program ends on
// <shutdown/>, when the connection closes, or after connecting fails for 10 s.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/Parser.h"
#include "foundation/XMLHandler.h"

namespace {

struct Rule {
    enum Kind { ROWS, ERROR, EMPTY, NEVER } kind = EMPTY;
    std::vector<std::vector<std::string>> rows;
    std::string rc;
    long delayMs = 0;
    int requests = 0;
};

int logFd = -1;
int sock = -1;
pthread_mutex_t sendMutex = PTHREAD_MUTEX_INITIALIZER;
bool batching = false;
std::string batch;
std::map<std::string, Rule> rules;
std::set<std::string> registered;
pthread_mutex_t stateMutex = PTHREAD_MUTEX_INITIALIZER;
std::string taskRc = "0";
bool taskNever = false;
std::vector<std::string> actions;

void logLine(const std::string& text) {
    if (logFd < 0) return;
    std::string line = std::to_string(getpid()) + " " + text + "\n";
    ssize_t written = write(logFd, line.data(), line.size());
    (void)written;
}

void sleepMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

[[noreturn]] void finish(const char* why) {
    logLine(why);
    _exit(0);
}

bool writeAll(const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = send(sock, data + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// Sends one message (a line without its newline) in one write, or keeps it
// for the batch.
void sendMessage(const std::string& message) {
    pthread_mutex_lock(&sendMutex);
    logLine("sent " + message);
    if (batching) {
        batch += message + "\n";
    } else {
        std::string line = message + "\n";
        writeAll(line.data(), line.size());
    }
    pthread_mutex_unlock(&sendMutex);
}

std::string escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\n': out += "&#10;"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<std::string> splitValues(const std::string& text) {
    std::vector<std::string> values(1);
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            values.back() += next == 'n' ? '\n' : next;
        } else if (c == '|') {
            values.emplace_back();
        } else {
            values.back() += c;
        }
    }
    return values;
}

std::string rowText(const std::vector<std::string>& values, int n) {
    std::string text = "<in><al>";
    for (std::string value : values) {
        size_t at;
        while ((at = value.find("${n}")) != std::string::npos) value.replace(at, 4, std::to_string(n));
        text += "<a v=\"" + escape(value) + "\"/>";
    }
    return text + "</al></in>";
}

// Splits "word rest" into the first word and the rest after one blank.
std::string firstWord(const std::string& line, std::string* rest) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) {
        *rest = "";
        return line;
    }
    *rest = line.substr(blank + 1);
    return line.substr(0, blank);
}

// ---------------------------------------------------------------- requests

class RequestHandler : public XMLHandler {
public:
    void startElement(const char* name, HashMap* attributes) override {
        std::map<std::string, std::string> values;
        HashMapIterator it = attributes->iterator();
        while (it.hasNext()) {
            it.next();
            values[it.getKey()] = static_cast<const char*>(it.getData());
        }
        elements[name] = values;
    }
    void fatalError(const char* message) override { logLine(std::string("parse error ") + message); }
    using XMLHandler::fatalError;

    std::map<std::string, std::map<std::string, std::string>> elements;
};

void answerData(const std::string& id, const std::string& group) {
    pthread_mutex_lock(&stateMutex);
    bool known = registered.count(group) > 0;
    Rule rule = rules[group];
    int n = ++rules[group].requests;
    pthread_mutex_unlock(&stateMutex);
    if (!known) {
        logLine("Requested attribute group was not registered for!!!");
        return;
    }
    if (rule.kind == Rule::NEVER) return;
    if (rule.delayMs > 0) sleepMs(rule.delayMs);
    std::string head = "<dataResponse id=\"" + id + "\"><attrGroup name=\"" + group + "\">";
    std::string tail = "</attrGroup></dataResponse>";
    if (rule.kind == Rule::ERROR) {
        sendMessage(head + "<error rc=\"" + rule.rc + "\"/>" + tail);
        return;
    }
    std::string body;
    if (rule.kind == Rule::ROWS)
        for (const auto& row : rule.rows) body += rowText(row, n);
    sendMessage(head + body + tail);
}

void handleRequest(std::string line) {
    logLine("recv " + line);
    RequestHandler handler;
    Parser parser(&handler);
    parser.parse(&line[0]);
    auto& e = handler.elements;
    if (e.count("dataRequest")) {
        answerData(e["dataRequest"]["id"], e["attrGroup"]["name"]);
    } else if (e.count("taskRequest")) {
        logLine("task " + e["task"]["command"]);
        if (!taskNever) sendMessage("<taskResponse id=\"" + e["taskRequest"]["id"] + "\" rc=\"" + taskRc + "\"/>");
    } else if (e.count("startRequestInfo") || e.count("stopRequestInfo")) {
        // Logged above; this client keeps nothing of it.
    } else if (e.count("shutdown")) {
        finish("shutdown");
    } else {
        logLine("Unrecognized request type");
    }
}

void requestLoop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(sock, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) finish("closed");
        pending.append(buffer, (size_t)n);
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            handleRequest(line);
        }
    }
}

// ---------------------------------------------------------------- script

bool readRule(const std::string& line) {
    std::string rest;
    std::string word = firstWord(line, &rest);
    std::string group;
    std::string argument;
    group = firstWord(rest, &argument);
    if (word == "row") {
        Rule& rule = rules[group];
        rule.kind = Rule::ROWS;
        rule.rows.push_back(splitValues(argument));
    } else if (word == "error") {
        rules[group].kind = Rule::ERROR;
        rules[group].rc = argument;
    } else if (word == "empty") {
        rules[group].kind = Rule::EMPTY;
    } else if (word == "never") {
        rules[group].kind = Rule::NEVER;
    } else if (word == "delay") {
        rules[group].delayMs = atol(argument.c_str());
    } else if (word == "taskrc") {
        taskRc = rest;
    } else if (word == "tasknever") {
        taskNever = true;
    } else {
        return false;
    }
    return true;
}

void runAction(const std::string& line) {
    std::string rest;
    std::string word = firstWord(line, &rest);
    if (word == "register") {
        std::string message = "<cpciRegister ver=\"2\"><attrGroupList>";
        std::string list = rest;
        while (!list.empty()) {
            std::string remaining;
            std::string item = firstWord(list, &remaining);
            list = remaining;
            if (item.empty()) continue;
            size_t colon = item.find(':');
            std::string name = item.substr(0, colon);
            std::string version = colon == std::string::npos ? "1" : item.substr(colon + 1);
            pthread_mutex_lock(&stateMutex);
            registered.insert(name);
            pthread_mutex_unlock(&stateMutex);
            message += "<attrGroup name=\"" + name + "\" ver=\"" + version + "\"/>";
        }
        sendMessage(message + "</attrGroupList></cpciRegister>");
    } else if (word == "send") {
        sendMessage(rest);
    } else if (word == "split") {
        std::string text;
        int parts = atoi(firstWord(rest, &text).c_str());
        if (parts < 1) parts = 1;
        std::string line = text + "\n";
        logLine("sent " + text);
        size_t step = (line.size() + parts - 1) / parts;
        pthread_mutex_lock(&sendMutex);
        for (size_t at = 0; at < line.size(); at += step) {
            writeAll(line.data() + at, std::min(step, line.size() - at));
            sleepMs(50);
        }
        pthread_mutex_unlock(&sendMutex);
    } else if (word == "event") {
        std::string values;
        std::string group = firstWord(rest, &values);
        sendMessage("<pureEvent><attrGroup name=\"" + group + "\">" + rowText(splitValues(values), 0) +
                    "</attrGroup></pureEvent>");
    } else if (word == "eventerror") {
        std::string rc;
        std::string group = firstWord(rest, &rc);
        sendMessage("<pureEvent><attrGroup name=\"" + group + "\"><error rc=\"" + rc + "\"/></attrGroup></pureEvent>");
    } else if (word == "batch") {
        pthread_mutex_lock(&sendMutex);
        batching = true;
        batch.clear();
        pthread_mutex_unlock(&sendMutex);
    } else if (word == "flush") {
        pthread_mutex_lock(&sendMutex);
        batching = false;
        writeAll(batch.data(), batch.size());
        batch.clear();
        pthread_mutex_unlock(&sendMutex);
    } else if (word == "sleep") {
        sleepMs(atol(rest.c_str()));
    } else if (word == "waitfile") {
        struct stat info;
        while (stat(rest.c_str(), &info) != 0) sleepMs(20);
    } else if (word == "close") {
        ::shutdown(sock, SHUT_RDWR);
    } else {
        logLine("unknown script line: " + line);
    }
}

void* actionThread(void*) {
    for (const std::string& action : actions) runAction(action);
    return nullptr;
}

void addScriptLine(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return;
    line = line.substr(start);
    if (!readRule(line)) actions.push_back(line);
}

int connectTo(int port) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    for (int attempt = 0; attempt < 100; attempt++) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) return s;
        close(s);
        sleepMs(100);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int port = -1;
    const char* cpPort = getenv("CP_PORT");
    if (cpPort != nullptr) port = atoi(cpPort);
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        if (i + 1 >= argc) {
            fprintf(stderr, "cp_testclient: %s needs a value\n", argv[i]);
            return 2;
        }
        std::string value = argv[++i];
        if (option == "--port") {
            port = atoi(value.c_str());
        } else if (option == "--log") {
            logFd = open(value.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        } else if (option == "--script") {
            std::ifstream script(value);
            if (!script) {
                fprintf(stderr, "cp_testclient: cannot read %s\n", value.c_str());
                return 2;
            }
            std::string line;
            while (std::getline(script, line)) addScriptLine(line);
        } else if (option == "-e") {
            addScriptLine(value);
        } else {
            fprintf(stderr, "cp_testclient: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    logLine("start");
    if (port < 0) finish("CP_PORT not found in the environment");
    sock = connectTo(port);
    if (sock < 0) finish("cannot connect");
    logLine("connected");

    pthread_t thread;
    if (pthread_create(&thread, nullptr, actionThread, nullptr) != 0) finish("cannot start the action thread");
    pthread_detach(thread);
    requestLoop();
}
