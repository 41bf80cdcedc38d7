#include "platform/framework/ControlServer.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <set>

#include "platform/framework/ymf.h"
#include "platform/framework/ymf_internal.h"
#include "process/Mutex.h"

// Bookkeeping shared with the session threads; a thread keeps it alive even
// when it outlives the server.
//
// The threads take turns: one of them (the leader) waits for the next
// connection; when it has one it hands the lead to an idle thread (or a new
// one) and serves the connection itself, so a command reaches the thread
// that answers it without a second wake-up or a thread start. After its
// session a thread waits for the lead again; more than kIdleThreads waiting
// ones end.
struct ControlSessions {
    Mutex mutex;
    std::condition_variable_any ended;     // a session ended
    std::condition_variable_any lead;      // the lead is handed on, or the threads end
    std::condition_variable_any laidDown;  // the lead was laid down for shutdown
    int active GUARDED_BY(mutex) = 0;
    std::set<ControlConnection*> connections GUARDED_BY(mutex);
    ControlListener* listener = nullptr;      // the server's; used by the leader only
    bool leading GUARDED_BY(mutex) = false;   // a thread holds the lead or is handed it
    bool stopping GUARDED_BY(mutex) = false;  // the lead has been laid down for shutdown
    int idle GUARDED_BY(mutex) = 0;           // threads waiting for the lead
    int handed GUARDED_BY(mutex) = 0;         // leads handed on and not yet taken (at most idle)
};

namespace {

const size_t kMaxLine = 8192;
const int kSessionEndWaitMs = 5000;
// A connection that sends no complete command for this long is closed
// (YMF_CONTROL_IDLE_SECONDS changes it).
const long kDefaultIdleSeconds = 30;
// A reply the client does not read within this long ends its session.
const long kSendTimeoutMs = 10000;
// Threads kept waiting for the next connection beyond the leader.
const int kIdleThreads = 4;

long idleLimitMs() {
    const char* text = UTL1_GetEnv("YMF_CONTROL_IDLE_SECONDS", "");
    char* end = nullptr;
    long seconds = strtol(text, &end, 10);
    if (text[0] == '\0' || end == nullptr || *end != '\0' || seconds < 1) seconds = kDefaultIdleSeconds;
    if (seconds > 86400) seconds = 86400;
    return seconds * 1000;
}

}  // namespace

void ymf::SendReply(Session* session, std::string* reply) {
    if (session->connection == nullptr) return;
    if (!session->sendFailed && !session->connection->SendAll(*reply, kSendTimeoutMs)) session->sendFailed = true;
    reply->clear();
}

namespace {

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
    serveSession(&session);
    // What the session opened ends with it.
    ymf::EndSession(&session);
    std::unique_ptr<ControlConnection> owned(connection);
    MutexLock hold(&sessions->mutex);
    sessions->connections.erase(connection);
    owned.reset();
    sessions->active--;
    sessions->ended.notify_all();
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

// Holding the lead: accepts until a connection is admitted and the lead has
// gone to another thread (the connection is returned, counted as a session),
// or until shutdown (null, the lead laid down).
ControlConnection* leadUntilAdmitted(const std::shared_ptr<ControlSessions>& sessions) {
    ControlSessions* s = sessions.get();
    for (;;) {
        std::unique_ptr<ControlConnection> connection = nextConnection(s->listener);
        if (connection == nullptr) {
            MutexLock hold(&s->mutex);
            s->leading = false;
            s->stopping = true;
            s->lead.notify_all();
            s->laidDown.notify_all();
            return nullptr;
        }
        MutexLock hold(&s->mutex);
        if (s->active >= ControlServer::kMaxSessions) {
            connection->SendAll("END ERROR too many connections\n", kSendTimeoutMs);
            continue;
        }
        bool handOn = s->idle > s->handed;
        if (handOn) {
            s->handed++;
        } else if (!startThread(sessions, nullptr)) {
            connection->SendAll("END ERROR cannot start a session\n", kSendTimeoutMs);
            continue;
        }
        s->active++;
        s->connections.insert(connection.get());
        hold.unlock();
        // Woken after the unlock, the next leader does not wait for the mutex.
        if (handOn) s->lead.notify_one();
        return connection.release();
    }
}

// After a session: waits for the lead; false when the thread is to end
// (shutdown, or enough threads wait already). A lead handed on is taken by
// whichever waiting thread comes first.
bool followUntilLead(ControlSessions* s) {
    MutexLock hold(&s->mutex);
    if (s->stopping || s->idle >= kIdleThreads) return false;
    s->idle++;
    s->lead.wait(s->mutex, [s]() REQUIRES(s->mutex) { return s->handed > 0 || s->stopping; });
    s->idle--;
    if (s->handed == 0) return false;
    s->handed--;
    return true;
}

struct ThreadStart {
    std::shared_ptr<ControlSessions> sessions;
    ControlConnection* connection;  // to serve first; null: the thread starts with the lead
};

void* sessionThread(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    std::shared_ptr<ControlSessions> sessions = std::move(start->sessions);
    ControlConnection* connection = start->connection;
    start.reset();
    for (;;) {
        if (connection == nullptr) connection = leadUntilAdmitted(sessions);
        if (connection == nullptr) break;
        runSession(sessions.get(), connection);
        connection = nullptr;
        if (!followUntilLead(sessions.get())) break;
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

ControlServer::ControlServer() : sessions_(std::make_shared<ControlSessions>()) {}

ControlServer::~ControlServer() { Close(); }

int ControlServer::Open(const std::string& path, bool checkDirectory, std::string* error) {
    TLG1_ENTER("ControlServer::Open");
    std::string note;
    if (listener_.Open(path, checkDirectory, &note) != 0) {
        *error = note;
        return -1;
    }
    if (!note.empty()) TLG1_ALWAYS("%s", note.c_str());
    return 0;
}

void ControlServer::Serve() {
    TLG1_ENTER("ControlServer::Serve");
    bool pooled;
    {
        MutexLock hold(&sessions_->mutex);
        sessions_->listener = &listener_;
        sessions_->leading = true;
        pooled = startThread(sessions_, nullptr);
        if (!pooled) sessions_->leading = false;
    }
    if (pooled) {
        // The threads accept; this one waits for the lead to be laid down
        // at shutdown (nobody is inside Accept after that).
        MutexLock hold(&sessions_->mutex);
        sessions_->laidDown.wait(sessions_->mutex,
                                 [this]() REQUIRES(sessions_->mutex) { return sessions_->stopping && !sessions_->leading; });
    } else {
        // No thread to lead: accept here and start a thread per connection.
        TLG1_TRACE(TLG1_ERROR, "control channel: cannot start its first thread; a thread per connection instead");
        acceptHere();
    }

    // End the sessions: a blocked read returns, waits end through the
    // shutdown flag, and a command still running can send its answer.
    MutexLock hold(&sessions_->mutex);
    sessions_->stopping = true;
    sessions_->lead.notify_all();
    for (ControlConnection* connection : sessions_->connections) connection->StopReading();
    bool ended = sessions_->ended.wait_for(sessions_->mutex, std::chrono::milliseconds(kSessionEndWaitMs),
                                           [this]() REQUIRES(sessions_->mutex) { return sessions_->active == 0; });
    if (!ended) TLG1_ALWAYS("%d control sessions still busy at shutdown", sessions_->active);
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
