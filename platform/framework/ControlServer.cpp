#include "platform/framework/ControlServer.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/framework/ymf.h"
#include "platform/framework/ymf_internal.h"

// Bookkeeping shared with the session threads; a thread keeps it alive even
// when it outlives the server.
struct ControlSessions {
    std::mutex mutex;
    std::condition_variable ended;
    int active = 0;
    std::set<ControlConnection*> connections;
};

namespace {

const size_t kMaxLine = 8192;
const int kSessionEndWaitMs = 5000;
// A connection that sends no complete command for this long is closed
// (YMF_CONTROL_IDLE_SECONDS changes it).
const long kDefaultIdleSeconds = 30;
// A reply the client does not read within this long ends its session.
const long kSendTimeoutMs = 10000;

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
        long waited = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   lastCommand).count();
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

struct SessionStart {
    ControlConnection* connection;
    std::shared_ptr<ControlSessions> sessions;
};

void* sessionThread(void* argument) {
    SessionStart* start = static_cast<SessionStart*>(argument);
    ymf::Session session;
    session.connection = start->connection;
    serveSession(&session);
    // What the session opened ends with it.
    ymf::EndSession(&session);
    std::shared_ptr<ControlSessions> sessions = std::move(start->sessions);
    std::unique_ptr<ControlConnection> connection(start->connection);
    delete start;
    std::lock_guard<std::mutex> hold(sessions->mutex);
    sessions->connections.erase(connection.get());
    connection.reset();
    sessions->active--;
    sessions->ended.notify_all();
    return nullptr;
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
    while (!ymf::ShutdownRequested()) {
        bool refused = false;
        std::string error;
        std::unique_ptr<ControlConnection> connection = listener_.Accept(&refused, &error);
        if (connection == nullptr) {
            if (!error.empty()) TLG1_TRACE(TLG1_ERROR, "control channel: %s", error.c_str());
            continue;
        }
        if (refused) {
            TLG1_ALWAYS("control connection from %s refused", error.c_str());
            connection->SendAll("END ERROR permission denied\n", kSendTimeoutMs);
            continue;
        }
        Admit(std::move(connection));
    }

    // End the sessions: a blocked read returns, waits end through the
    // shutdown flag, and a command still running can send its answer.
    std::unique_lock<std::mutex> hold(sessions_->mutex);
    for (ControlConnection* connection : sessions_->connections) connection->StopReading();
    bool ended = sessions_->ended.wait_for(hold, std::chrono::milliseconds(kSessionEndWaitMs),
                                           [this] { return sessions_->active == 0; });
    if (!ended) TLG1_ALWAYS("%d control sessions still busy at shutdown", sessions_->active);
}

void ControlServer::Admit(std::unique_ptr<ControlConnection> connection) {
    std::lock_guard<std::mutex> hold(sessions_->mutex);
    if (sessions_->active >= kMaxSessions) {
        connection->SendAll("END ERROR too many connections\n", kSendTimeoutMs);
        return;
    }
    SessionStart* start = new SessionStart{connection.get(), sessions_};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, sessionThread, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        connection->SendAll("END ERROR cannot start a session\n", kSendTimeoutMs);
        return;
    }
    sessions_->active++;
    sessions_->connections.insert(connection.release());
}

void ControlServer::Close() { listener_.Close(); }
