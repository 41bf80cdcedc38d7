// The event requests of the control connections (ControlSubscriptions.h).
#include "platform/framework/ControlSubscriptions.h"

#include <stddef.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/framework/ControlReply.h"
#include "platform/framework/RequestRows.h"
#include "platform/framework/Shutdown.h"
#include "platform/framework/ymf.h"

namespace ymf {

namespace {

const long kMaxEventsWaitMs = 60000;
const long kEventsWaitSliceMs = 100;  // how soon a waiting EVENTS notices its client gone
// Open event subscriptions: per connection and for the whole agent.
const size_t kMaxSessionSubscriptions = 64;
const size_t kMaxSubscriptions = 1024;
// Undelivered rows a subscription keeps when UMX_PURE_EVENT_CACHE_SIZE is unset.
const long kDefaultEventRows = 100;

// An OPENed event request. The framework owns the request; it is deleted
// when the last user (CLOSE, a waiting EVENTS, the end of its session) lets
// go of it.
struct Subscription {
    qwegn* request = nullptr;
    TableManager* manager = nullptr;
    const Session* owner = nullptr;  // the session that opened it
    std::vector<ColumnInfo> columns;
    bool orphaned = false;  // its manager is gone: the request is left alone

    ~Subscription() {
        if (!orphaned) delete request;
    }
};

Mutex subscriptionsMutex;
std::map<long, std::shared_ptr<Subscription>>& subscriptions() REQUIRES(subscriptionsMutex) {
    static auto* open = new std::map<long, std::shared_ptr<Subscription>>;  // outlives static managers
    return *open;
}

// The subscription id of owner (null when there is none); with take, it
// also leaves the table.
std::shared_ptr<Subscription> findSubscription(long id, const Session* owner, bool take) {
    MutexLock hold(&subscriptionsMutex);
    auto found = subscriptions().find(id);
    if (found == subscriptions().end() || found->second->owner != owner) return nullptr;
    std::shared_ptr<Subscription> sub = found->second;
    if (take) subscriptions().erase(found);
    return sub;
}

// Rows a subscription keeps for its reader: the agent's event cache size.
size_t eventRowLimit() {
    long long rows;
    if (!parseLong(UTL1_GetEnv("UMX_PURE_EVENT_CACHE_SIZE", ""), &rows)) rows = kDefaultEventRows;
    if (rows < 1) rows = 1;
    if (rows > (long long)RequestRows::kMaxDelivered) rows = RequestRows::kMaxDelivered;
    return (size_t)rows;
}

// Whether the client of session has closed its connection (a client that
// only ended its sending, as ymfctl does, still reads the reply).
bool sessionGone(const Session* session) {
    return session != nullptr && session->connection != nullptr && session->connection->PeerGone();
}

void markClosed(Subscription* sub) {
    RequestRows* rows = sub->request->Rows();
    MutexLock hold(&rows->mutex);
    rows->closed = true;
    rows->arrived.signalAll(&rows->mutex);
}

// Ends a subscription: no more events reach it, waiters wake up.
void closeSubscription(const std::shared_ptr<Subscription>& sub) {
    markClosed(sub.get());
    if (sub->orphaned) return;
    UTL1_GetLock(sub->manager->Lock());
    sub->manager->Requests()->Remove(sub->request);
    UTL1_ReleaseLock(sub->manager->Lock());
}

void forgetId(Session* session, long id) {
    std::vector<long>& ids = session->subscriptions;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

}  // namespace

bool commandOpen(Session* session, const Words& words, std::string* reply) {
    TableManager* manager;
    RequestDetail detail;
    std::string error;
    if (!parseRequest(words, false, IntfSampleType_event, &manager, &detail, &error)) return replyError(reply, error);
    // Requests that ended without a CLOSE (their table went away) no longer count.
    std::vector<long>& ids = session->subscriptions;
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [session](long id) { return findSubscription(id, session, false) == nullptr; }),
              ids.end());
    if (session->subscriptions.size() >= kMaxSessionSubscriptions)
        return replyError(reply, "this connection has " + std::to_string(kMaxSessionSubscriptions) +
                                     " open requests already; CLOSE one first");
    ContextInfo context = {0};
    auto sub = std::make_shared<Subscription>();
    sub->manager = manager;
    sub->owner = session;
    sub->request = manager->CreateQwegn(&detail, &context);
    if (sub->request == nullptr) return replyError(reply, "table " + words[1] + " " + words[2] + " made no request");
    if (!readColumns(sub->request, &sub->columns, &error)) return replyError(reply, error);
    {
        RequestRows* rows = sub->request->Rows();
        MutexLock hold(&rows->mutex);
        rows->maxDelivered = eventRowLimit();
    }
    long id = sub->request->Handle();
    {
        MutexLock hold(&subscriptionsMutex);
        if (subscriptions().size() >= kMaxSubscriptions) {
            // Dropped here: the request, never listed, goes with it.
            return replyError(reply, "the agent has " + std::to_string(kMaxSubscriptions) + " open requests already");
        }
        subscriptions()[id] = sub;
    }
    session->subscriptions.push_back(id);
    UTL1_GetLock(manager->Lock());
    manager->Requests()->Add(sub->request);
    UTL1_ReleaseLock(manager->Lock());
    addText(reply, "ID " + std::to_string(id));
    return replyOk(reply);
}

bool commandEvents(Session* session, const Words& words, std::string* reply) {
    long id;
    if (!parseId(words, 3, &id, reply)) return false;
    long long waitMs = 0;
    if (words.size() == 3 && (!parseLong(words[2], &waitMs) || waitMs < 0))
        return replyError(reply, "bad wait " + words[2] + " (milliseconds)");
    if (waitMs > kMaxEventsWaitMs) waitMs = kMaxEventsWaitMs;
    std::shared_ptr<Subscription> sub = findSubscription(id, session, false);
    if (sub == nullptr) return replyError(reply, "no open request " + words[1]);
    std::vector<std::string> rows;
    long dropped;
    {
        RequestRows* kept = sub->request->Rows();
        MutexLock hold(&kept->mutex);
        // In slices: a client that goes away while it waits frees its
        // session at once, and so does a shutdown.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        auto ready = [kept]() REQUIRES(kept->mutex) { return !kept->delivered.empty() || kept->closed; };
        while (!ready()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            kept->arrived.waitFor(&kept->mutex, std::min((long)left.count(), kEventsWaitSliceMs));
            if (sessionGone(session) || ShutdownRequested()) break;
        }
        rows.assign(kept->delivered.begin(), kept->delivered.end());
        kept->delivered.clear();
        dropped = kept->dropped;
        kept->dropped = 0;
    }
    appendRows(session, reply, sub->columns, rows);
    std::string summary = std::to_string(rows.size()) + " rows";
    if (dropped > 0) summary += ", " + std::to_string(dropped) + " dropped";
    return replyOk(reply, summary);
}

bool commandClose(Session* session, const Words& words, std::string* reply) {
    long id;
    if (!parseId(words, 2, &id, reply)) return false;
    std::shared_ptr<Subscription> sub = findSubscription(id, session, true);
    if (sub == nullptr) return replyError(reply, "no open request " + words[1]);
    forgetId(session, id);
    closeSubscription(sub);
    return replyOk(reply);
}

void EndSession(Session* session) {
    for (long id : session->subscriptions) {
        std::shared_ptr<Subscription> sub = findSubscription(id, session, true);
        if (sub != nullptr) closeSubscription(sub);
    }
    session->subscriptions.clear();
}

void ForgetManager(TableManager* manager) {
    std::vector<std::shared_ptr<Subscription>> gone;
    {
        MutexLock hold(&subscriptionsMutex);
        for (auto it = subscriptions().begin(); it != subscriptions().end();) {
            if (it->second->manager == manager) {
                it->second->orphaned = true;
                gone.push_back(it->second);
                it = subscriptions().erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& sub : gone) closeSubscription(sub);
}

void CloseAllSubscriptions() {
    std::map<long, std::shared_ptr<Subscription>> all;
    {
        MutexLock hold(&subscriptionsMutex);
        all.swap(subscriptions());
    }
    for (const auto& entry : all) closeSubscription(entry.second);
}

}  // namespace ymf
