#include "platform/framework/ControlServer.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <set>

#include "platform/baseservices/zvw.h"
#include "platform/framework/ControlCommands.h"
#include "platform/framework/ControlSubscriptions.h"
#include "platform/framework/Session.h"
#include "platform/framework/Shutdown.h"
#include "platform/framework/ymf.h"
#include "process/Mutex.h"
#include "process/ShellText.h"

// Bookkeeping shared with the session threads; a thread keeps it alive even
// when it outlives the server.
//
// Threads without a session wait for a connection on the channel itself,
// several at once (the channel wakes one of them per connection); the one
// woken serves the connection it accepted, so a command reaches the thread
// that answers it with one wake-up and no hand-over. The last thread to
// stop waiting starts another first, so that one always waits. After its
// session a thread waits for a connection again; beyond kIdleThreads + 1
// waiting ones it ends.
struct ControlSessions {
    explicit ControlSessions(ymf::StatusLines statusLines) : status(statusLines) {}

    const ymf::StatusLines status;  // for each session
    Mutex mutex;
    CondVar ended{&mutex};    // a session ended
    CondVar stopped{&mutex};  // a thread stopped waiting for connections at shutdown
    int active GUARDED_BY(mutex) = 0;
    std::set<ControlConnection*> connections GUARDED_BY(mutex);
    ControlListener* listener = nullptr;      // the server's; waited on by the threads counted in waiting
    int waiting GUARDED_BY(mutex) = 0;        // threads waiting for a connection (or about to)
    bool stopping GUARDED_BY(mutex) = false;  // shutdown: no thread waits for a connection again
};

namespace {

const size_t kMaxLine = 8192;
const int kSessionEndWaitMs = 5000;
// A connection that sends no complete command for this long is closed
// (YMF_CONTROL_IDLE_SECONDS changes it).
const long kDefaultIdleSeconds = 30;
// Threads kept waiting for the next connection beyond the first.
const int kIdleThreads = 4;

// With say, a value out of range is traced with the one used (once, as the
// server opens).
long idleLimitMs(bool say = false) {
    TLG1_BLOCK("ControlServer::Open");
    const char* text = UTL1_GetEnv("YMF_CONTROL_IDLE_SECONDS", "");
    char* end = nullptr;
    long seconds = strtol(text, &end, 10);
    bool valid = text[0] != '\0' && end != nullptr && *end == '\0' && seconds >= 1 && seconds <= 86400;
    if (text[0] == '\0' || end == nullptr || *end != '\0' || seconds < 1) seconds = kDefaultIdleSeconds;
    if (seconds > 86400) seconds = 86400;
    if (say && !valid && text[0] != '\0')
        TLG1_TRACE(TLG1_ERROR,
                   "YMF_CONTROL_IDLE_SECONDS value <%s> is not valid, must be a number of seconds from 1 to 86400, "
                   "using %ld\n",
                   ShellText::printable(text, 64).c_str(), seconds);
    return seconds * 1000;
}

using ymf::kSendTimeoutMs;

// Runs one line; false when the session must end.
bool serveLine(ymf::Session* session, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply;
    bool shutdown = ymf::RunCommand(session, line, &reply);
    bool sent = !session->sendFailed && session->connection->SendAll(reply, kSendTimeoutMs);
    if (shutdown) EGN_Shutdown(1);
    return sent && !ymf::ShutdownRequested();
}

void serveSession(ymf::Session* session) {
    ControlConnection* connection = session->connection;
    std::string buffer;
    char chunk[4096];
    const long idleMs = idleLimitMs();
    auto lastCommand = std::chrono::steady_clock::now();
    for (;;) {
        // Idle connections must not hold the agent's sessions: the clock
        // runs from the connection or its last complete command.
        long waited =
            (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastCommand)
                .count();
        int n = waited < idleMs ? connection->Read(chunk, sizeof chunk, idleMs - waited) : ControlConnection::kTimedOut;
        if (n == ControlConnection::kTimedOut) {
            connection->SendAll("END ERROR no command within " + std::to_string(idleMs / 1000) + " seconds; closing\n",
                                kSendTimeoutMs);
            return;
        }
        if (n <= 0) {
            // A last command without its newline still gets its answer.
            if (n == 0 && !buffer.empty() && buffer.size() <= kMaxLine) serveLine(session, buffer);
            return;
        }
        buffer.append(chunk, (size_t)n);
        size_t newline;
        while ((newline = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (line.size() > kMaxLine) {
                connection->SendAll("END ERROR command line too long\n", kSendTimeoutMs);
                return;
            }
            if (!serveLine(session, line)) return;
            lastCommand = std::chrono::steady_clock::now();
        }
        if (buffer.size() > kMaxLine) {
            connection->SendAll("END ERROR command line too long\n", kSendTimeoutMs);
            return;
        }
    }
}

// Serves connection as a session until it ends, then lets it go.
void runSession(ControlSessions* sessions, ControlConnection* connection) {
    ymf::Session session;
    session.connection = connection;
    session.status = sessions->status;
    serveSession(&session);
    // What the session opened ends with it.
    ymf::EndSession(&session);
    std::unique_ptr<ControlConnection> owned(connection);
    MutexLock hold(&sessions->mutex);
    sessions->connections.erase(connection);
    owned.reset();
    sessions->active--;
    sessions->ended.signalAll(&sessions->mutex);
}

bool startThread(const std::shared_ptr<ControlSessions>& sessions, ControlConnection* connection);

// The next connection of a peer that may use the channel (others are
// refused here); null once shutdown is requested.
std::unique_ptr<ControlConnection> nextConnection(ControlListener* listener) {
    TLG1_BLOCK("ControlServer::Serve");  // traced as the accepting loop always was
    while (!ymf::ShutdownRequested()) {
        bool refused = false;
        std::string error;
        std::unique_ptr<ControlConnection> connection = listener->Accept(&refused, &error);
        if (connection == nullptr) {
            if (!error.empty()) TLG1_TRACE(TLG1_ERROR, "control channel: %s", error.c_str());
            continue;
        }
        if (refused) {
            TLG1_ALWAYS("control connection from %s refused", error.c_str());
            connection->SendAll("END ERROR permission denied\n", kSendTimeoutMs);
            continue;
        }
        return connection;
    }
    return nullptr;
}

// Counted in waiting: accepts until a connection is admitted (returned,
// counted as a session, the thread no longer waiting), or until shutdown
// (null, the thread no longer waiting either).
ControlConnection* waitUntilAdmitted(const std::shared_ptr<ControlSessions>& sessions) {
    ControlSessions* s = sessions.get();
    for (;;) {
        std::unique_ptr<ControlConnection> connection = nextConnection(s->listener);
        MutexLock hold(&s->mutex);
        if (connection == nullptr) {
            s->waiting--;
            s->stopping = true;
            s->stopped.signalAll(&s->mutex);
            return nullptr;
        }
        if (s->active >= ControlServer::kMaxSessions) {
            connection->SendAll("END ERROR too many connections\n", kSendTimeoutMs);
            continue;
        }
        // The last waiting thread starts the next first; without one it
        // keeps waiting itself.
        if (s->waiting == 1) {
            if (!startThread(sessions, nullptr)) {
                connection->SendAll("END ERROR cannot start a session\n", kSendTimeoutMs);
                continue;
            }
            s->waiting++;
        }
        s->waiting--;
        s->active++;
        s->connections.insert(connection.get());
        return connection.release();
    }
}

// After a session: whether the thread is to wait for a connection again
// (counted in waiting then); not at shutdown, nor when enough threads wait.
bool waitAgain(ControlSessions* s) {
    MutexLock hold(&s->mutex);
    if (s->stopping || s->waiting > kIdleThreads) return false;
    s->waiting++;
    return true;
}

struct ThreadStart {
    std::shared_ptr<ControlSessions> sessions;
    ControlConnection* connection;  // to serve first; null: the thread starts waiting for a connection
};

void* sessionThread(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    std::shared_ptr<ControlSessions> sessions = std::move(start->sessions);
    ControlConnection* connection = start->connection;
    start.reset();
    for (;;) {
        if (connection == nullptr) connection = waitUntilAdmitted(sessions);
        if (connection == nullptr) break;
        runSession(sessions.get(), connection);
        connection = nullptr;
        if (!waitAgain(sessions.get())) break;
    }
    return nullptr;
}

bool startThread(const std::shared_ptr<ControlSessions>& sessions, ControlConnection* connection) {
    ThreadStart* start = new ThreadStart{sessions, connection};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, sessionThread, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) delete start;
    return rc == 0;
}

}  // namespace

ControlServer::ControlServer(ymf::StatusLines status) : sessions_(std::make_shared<ControlSessions>(status)) {}

ControlServer::~ControlServer() { Close(); }

int ControlServer::Open(const std::string& path, bool checkDirectory, std::string* error) {
    TLG1_ENTER("ControlServer::Open");
    std::string note;
    if (listener_.Open(path, checkDirectory, &note) != 0) {
        *error = note;
        return -1;
    }
    if (!note.empty()) TLG1_ALWAYS("%s", note.c_str());
    idleLimitMs(true);
    return 0;
}

void ControlServer::Serve() {
    TLG1_ENTER("ControlServer::Serve");
    bool pooled;
    {
        MutexLock hold(&sessions_->mutex);
        sessions_->listener = &listener_;
        pooled = startThread(sessions_, nullptr);
        if (pooled) sessions_->waiting = 1;
    }
    if (pooled) {
        // The threads accept; this one waits until none is inside Accept
        // any more at shutdown (none enters it again then).
        MutexLock hold(&sessions_->mutex);
        while (!sessions_->stopping || sessions_->waiting != 0) sessions_->stopped.wait(&sessions_->mutex);
    } else {
        // No thread to wait for connections: accept here and start a thread per connection.
        TLG1_TRACE(TLG1_ERROR, "control channel: cannot start its first thread; a thread per connection instead");
        acceptHere();
    }

    // End the sessions: a blocked read returns, waits end through the
    // shutdown flag, and a command still running can send its answer.
    MutexLock hold(&sessions_->mutex);
    sessions_->stopping = true;
    for (ControlConnection* connection : sessions_->connections) connection->StopReading();
    const struct timespec until = sessions_->ended.deadlineIn(kSessionEndWaitMs);
    while (sessions_->active != 0 && sessions_->ended.waitUntil(&sessions_->mutex, until)) {
    }
    if (sessions_->active != 0) TLG1_ALWAYS("%d control sessions still busy at shutdown", sessions_->active);
}

void ControlServer::acceptHere() {
    while (std::unique_ptr<ControlConnection> connection = nextConnection(&listener_)) Admit(std::move(connection));
}

void ControlServer::Admit(std::unique_ptr<ControlConnection> connection) {
    MutexLock hold(&sessions_->mutex);
    if (sessions_->active >= kMaxSessions) {
        connection->SendAll("END ERROR too many connections\n", kSendTimeoutMs);
        return;
    }
    if (!startThread(sessions_, connection.get())) {
        connection->SendAll("END ERROR cannot start a session\n", kSendTimeoutMs);
        return;
    }
    sessions_->active++;
    sessions_->connections.insert(connection.release());
}

void ControlServer::Close() { listener_.Close(); }
