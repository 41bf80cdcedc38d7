// ymfctl: sends one command to the agent framework's control socket and
// prints the reply; with "-" as the command, every line of standard input in
// one session. Exit status: 0 on "END OK", 1 on "END ERROR", 2 when no
// answer comes (or the command line is wrong).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

const char kUsage[] =
    "usage: ymfctl [--socket PATH] [--wait SECONDS] COMMAND [ARGUMENT...]\n"
    "Sends COMMAND to the agent framework's control socket (--socket, else\n"
    "YMF_CONTROL_SOCKET) and prints the reply. --wait keeps trying to connect\n"
    "for up to SECONDS while the agent starts.\n"
    "Commands: STATUS, TABLES, COLUMNS <appl> <table>,\n"
    "  SAMPLE <appl> <table> [kind=demand|situation|interval] [filter=<column>,<op>,<value>]...,\n"
    "  OPEN <appl> <table> [filter=...]..., EVENTS <id> [wait-ms], CLOSE <id>,\n"
    "  ACTION <text>, SHUTDOWN. Operators: EQ NE GE LE LT GT.\n"
    "COMMAND - reads commands from standard input, one a line, and sends them\n"
    "in one session (an OPENed request lives as long as its session).\n"
    "Exit status: 0 OK, 1 error reply, 2 no answer or bad usage.\n";

int usageError(const char* message) {
    fprintf(stderr, "ymfctl: %s\n%s", message, kUsage);
    return 2;
}

double monotonicSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// Connects, retrying while the socket is missing or refused until the wait
// runs out; the descriptor or -1 with errno set.
int connectTo(const std::string& path, double waitSeconds) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    double deadline = monotonicSeconds() + waitSeconds;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, (const struct sockaddr*)&address, sizeof address) == 0) return fd;
        int why = errno;
        close(fd);
        bool retry = why == ENOENT || why == ECONNREFUSED || why == EAGAIN;
        if (!retry || monotonicSeconds() >= deadline) {
            errno = why;
            return -1;
        }
        struct timespec pause = {0, 100 * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

bool sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// Prints the reply lines of one command up to its END line (an error END
// line to standard error): 0 for END OK, 1 for END ERROR, 2 when the
// connection ends first. Bytes after the END line stay in *pending.
int printReply(int fd, std::string* pending) {
    char chunk[4096];
    for (;;) {
        size_t newline;
        while ((newline = pending->find('\n')) != std::string::npos) {
            std::string line = pending->substr(0, newline);
            pending->erase(0, newline + 1);
            if (line.compare(0, 3, "END") == 0) {
                if (line.compare(0, 6, "END OK") == 0) return 0;
                fflush(stdout);
                fprintf(stderr, "%s\n", line.c_str());
                return 1;
            }
            fprintf(stdout, "%s\n", line.c_str());
        }
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 2;
        pending->append(chunk, (size_t)n);
    }
}

void reportNoAnswer(const std::string& path, int sendErrno) {
    fflush(stdout);
    if (sendErrno != 0) {
        fprintf(stderr, "ymfctl: cannot send to %s: %s\n", path.c_str(), strerror(sendErrno));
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

    int fd = connectTo(path, waitSeconds);
    if (fd < 0) {
        fprintf(stderr, "ymfctl: cannot connect to %s: %s\n", path.c_str(), strerror(errno));
        return 2;
    }
    if (command != "-") {
        // A refusal may already be waiting even when the send fails: read it.
        int sendErrno = sendAll(fd, command + "\n") ? 0 : errno;
        shutdown(fd, SHUT_WR);
        std::string pending;
        int status = printReply(fd, &pending);
        close(fd);
        if (status == 2) reportNoAnswer(path, sendErrno);
        return status;
    }

    // One session: every line of standard input is a command, answered in
    // turn; what a session opens stays open until it ends.
    int worst = 0;
    std::string pending;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, stdin)) > 0) {
        std::string text(line, (size_t)length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        int sendErrno = sendAll(fd, text + "\n") ? 0 : errno;
        int status = printReply(fd, &pending);
        fflush(stdout);
        if (status == 2) {
            reportNoAnswer(path, sendErrno);
            worst = 2;
            break;
        }
        if (status > worst) worst = status;
    }
    free(line);
    close(fd);
    return worst;
}
