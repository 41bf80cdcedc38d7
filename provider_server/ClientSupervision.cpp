// The custom provider server's supervision of its client programs, the
// same on UNIX and Windows: starting a client, restarting one that cannot be
// asked for data or never registers (within its limit, one restart at a
// time under the restart lock), starting again after a pause a client whose
// start failed for lack of resources, the monitor thread that reaps and
// restarts, telling the socket layer whether a peer is one of them, and
// ending them after the shutdown. What a platform does with a process
// (start, stop, reap) is in ClientProcesses.cpp and win/ClientProcesses.cpp.
#include "provider_server/CustomProviderServer.h"

#include <errno.h>
#include <time.h>

#include <vector>

#include "agent/setzvwtlg1env.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPS_Socket.h"
#include "provider_server/CustomQueryClass.h"
#include "provider_server/PeerCredentials.h"
#include "provider_server/WaitClock.h"

namespace {

// How long the clients have to end after the shutdown message before they
// are ended, and how often the server looks meanwhile.
const long CLIENT_END_GRACE_MS = 5000;
const long CLIENT_END_POLL_MS = 50;
// How often the monitor reaps clients that have ended: every second for a
// while after a client may have ended, else seldom (a wake-up costs the
// host something, and the clients' own ends are what calls it).
const long REAP_INTERVAL_MS = 1000;
const long IDLE_REAP_INTERVAL_MS = 10000;
const int QUICK_REAP_PASSES = 10;
// The pause before a client whose start failed for lack of resources (a
// full process table, say) is started again: doubled after each such
// failure in a row, up to the most, so that a short shortage costs little
// and a long one does not use up the restart limit at once.
const long FIRST_RETRY_PAUSE_MS = 2000;
const long MOST_RETRY_PAUSE_MS = 60000;

// A pause of real time: the grace of real processes, whatever the time seam says.
void realPauseMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

bool timeBefore(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

bool CustomProviderServer::isOwnClient(unsigned long peer) {
    TLG1_ENTER("CustomProviderServer::isOwnClient");
    std::vector<int> pids;
    pthread_mutex_lock(&restartLock);
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        const clientDefinition* client = static_cast<const clientDefinition*>(it.getData());
        if (client->pid > 0) pids.push_back(client->pid);
    }
    pthread_mutex_unlock(&restartLock);
    for (int pid : pids)
        if (PeerCredentials::peerIsProcess(peer, pid)) return true;
    return false;
}

bool CustomProviderServer::startProcess(clientDefinition* client) {
    TLG1_ENTER("CustomProviderServer::startProcess");
    if (product_code != nullptr) {
        std::string envFile = std::string(product_code) + "env";
        TLG1_TRACE(TLG1_DETAIL1, "Setting logging with env file: %s", envFile.c_str());
        setZvwTlg1EnvironmentVariable(envFile.c_str());
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "Could not get product code to set logging variables");
    }
    reapEndedClients();
    client->pid = -1;
    client->threadid = -1;
    client->retryPauseMs = 0;  // whatever was planned, this is the start
    ClientStart how = startClientProgram(client);
    if (how == ClientStart::Started) {
        client->startFailure = 0;
        client->shortStarts = 0;
        return true;
    }
    noteFailedStart(client, how);
    return false;
}

// Caller holds restartLock.
void CustomProviderServer::noteFailedStart(clientDefinition* client, ClientStart how) {
    TLG1_BLOCK("CustomProviderServer::startProcess");
    if (how != ClientStart::ShortOfResources) client->shortStarts = 0;
    if (how == ClientStart::Failed) {
        client->startFailure = 0;
        return;
    }
    client->startFailure = how == ClientStart::Refused ? SECURITY_INIT_FAILURE : OBJECT_CURRENTLY_UNAVAILABLE;
    setGroupsStatus(client, PERF_OBJECT_INACTIVE, client->startFailure);
    if (how == ClientStart::Refused) return;

    client->shortStarts++;
    if (stop) return;
    if (client->restartedCount >= client->maxRestarts) {
        TLG1_TRACE(TLG1_ERROR, "Client %s could not be started for lack of resources and has reached maximum restarts",
                   orNull(client->name));
        return;
    }
    long pause = FIRST_RETRY_PAUSE_MS;
    for (int i = 1; i < client->shortStarts && pause < MOST_RETRY_PAUSE_MS; i++) pause *= 2;
    if (pause > MOST_RETRY_PAUSE_MS) pause = MOST_RETRY_PAUSE_MS;
    struct timespec now;
    UTL1_GetTime(&now);
    client->retryPauseMs = pause;
    client->retryAt = WaitClock::plus(now, pause);
    TLG1_TRACE(TLG1_ERROR, "Client %s could not be started for lack of resources; it is started again in %ld ms",
               orNull(client->name), pause);
    pthread_mutex_lock(&monitorMutex);
    retryPlanned = true;
    pthread_cond_broadcast(&monitorCondition);
    pthread_mutex_unlock(&monitorMutex);
}

void CustomProviderServer::setGroupsStatus(clientDefinition* client, PERF_OBJECT_STATUS status, int error) {
    for (int i = 0; i < client->attrGroups->getCount(); i++) {
        const char* group = static_cast<const char*>(client->attrGroups->get(i));
        CustomQueryClass* queryClass = static_cast<CustomQueryClass*>(const_cast<void*>(queryClasses->get(group)));
        if (queryClass == nullptr) continue;
        queryClass->setPerfObjectStatus(status);
        queryClass->setPerfErrorCode(static_cast<PERF_OBJECT_ERROR_CODE>(error));
    }
}

// Caller holds restartLock. Pauses are measured on UTL1_GetTime's clock (the
// base services' time seam).
long CustomProviderServer::startShortClientsDue() {
    TLG1_BLOCK("CustomProviderServer::monitorClientConnections");
    long next = -1;
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        if (client->retryPauseMs <= 0) continue;
        struct timespec now;
        UTL1_GetTime(&now);
        long left = WaitClock::millisecondsBetween(now, client->retryAt);
        if (left > client->retryPauseMs) {  // the clock was set back: the pause counts from now
            client->retryAt = WaitClock::plus(now, client->retryPauseMs);
            left = client->retryPauseMs;
        }
        if (left <= 0) {
            client->retryPauseMs = 0;
            if (stop || client->command == nullptr || client->restartedCount >= client->maxRestarts) continue;
            TLG1_TRACE(TLG1_DETAIL1, "Client %s is started again after a start short of resources",
                       orNull(client->name));
            restartLocked(client);
            if (client->retryPauseMs <= 0) continue;
            left = client->retryPauseMs;
        }
        if (next < 0 || left < next) next = left;
    }
    return next;
}

// Caller holds restartLock. Notes and forgets every started client that
// has ended on its own. The restart rules are untouched: a client that is
// gone is restarted when a request to it cannot be sent, or by the monitor.
void CustomProviderServer::reapClients() {
    TLG1_BLOCK("CustomProviderServer::reapClients");
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        reapClient(static_cast<clientDefinition*>(const_cast<void*>(it.getData())));
    }
}

void CustomProviderServer::restartClient(clientDefinition* client) {
    TLG1_ENTER("CustomProviderServer::restartClient");
    pthread_mutex_lock(&restartLock);
    restartLocked(client);
    pthread_mutex_unlock(&restartLock);
}

// Caller holds restartLock. The restart counts before the start, so that a
// start short of resources knows whether one is left for another try.
void CustomProviderServer::restartLocked(clientDefinition* client) {
    endProcess(client);
    reapSoonAfter();
    client->restartedCount++;
    client->restarts++;
    startProcess(client);
}

bool CustomProviderServer::anyGroupConnected(clientDefinition* client) {
    for (int i = 0; i < client->attrGroups->getCount(); i++) {
        char* group = static_cast<char*>(const_cast<void*>(client->attrGroups->get(i)));
        if (cpsSocket->isAttrGroupConnected(group)) return true;
    }
    return false;
}

// Restarts client when it is one the server starts and is below its limit
// (and, for the monitor, still has no group connected); the test and the
// restart are one step under the restart lock.
// With restartsSeen (the client's restarts when the caller's request was
// sent), a restart made meanwhile by another collection counts as this
// one's: true without a second restart.
bool CustomProviderServer::restartIfDue(clientDefinition* client, bool requireDisconnected, int restartsSeen) {
    pthread_mutex_lock(&restartLock);
    if (restartsSeen >= 0 && client->restarts != restartsSeen) {
        pthread_mutex_unlock(&restartLock);
        return true;
    }
    // Once the server stops its clients are ended, never started again.
    bool due = !stop && client->command != nullptr && client->restartedCount < client->maxRestarts &&
               (!requireDisconnected || !anyGroupConnected(client));
    if (due) restartLocked(client);
    pthread_mutex_unlock(&restartLock);
    return due;
}

void* startMonitorThread(void* socket) {
    TLG1_ENTER("startMonitorThread");
    CustomProviderServer* server = CustomProviderServer::getCPS();
    if (server == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "startMonitorThread called while shutting down");
        return nullptr;
    }
    server->monitorClientConnections(static_cast<CPS_Socket*>(socket));
    return nullptr;
}

void CustomProviderServer::monitorClientConnections(CPS_Socket* socket) {
    TLG1_ENTER("CustomProviderServer::monitorClientConnections");
    (void)socket;
    std::vector<clientDefinition*> candidates;
    struct timespec nextPass = WaitClock::now();
    bool firstPass = true;
    while (!stop) {
        struct timespec now = WaitClock::now();
        if (listen_time_ > 0 && !timeBefore(now, nextPass)) {
            // A period has passed since the candidates were chosen: those
            // still without a connected group are restarted.
            if (!firstPass) restartStillDisconnected(candidates);
            firstPass = false;
            chooseDisconnected(&candidates);
            nextPass = now;
            nextPass.tv_sec += listen_time_;
        }
        pthread_mutex_lock(&restartLock);
        reapEndedClients();
        reapClients();
        bool signalled = !endedPids.empty();
        long retryInMs = startShortClientsDue();
        pthread_mutex_unlock(&restartLock);

        // Until the next reaping or the next period; shutdown, or a client
        // that may have ended, ends the wait.
        pthread_mutex_lock(&monitorMutex);
        long interval = signalled || quickReaps > 0 ? REAP_INTERVAL_MS : IDLE_REAP_INTERVAL_MS;
        if (quickReaps > 0) quickReaps--;
        struct timespec until = WaitClock::plus(now, interval);
        if (listen_time_ > 0 && timeBefore(nextPass, until)) until = nextPass;
        if (retryInMs >= 0) {
            struct timespec retry = WaitClock::plus(now, retryInMs);
            if (timeBefore(retry, until)) until = retry;
        }
        while (!stop && !reapSoon && !retryPlanned) {
            if (pthread_cond_timedwait(&monitorCondition, &monitorMutex, &until) == ETIMEDOUT) break;
        }
        if (reapSoon) quickReaps = QUICK_REAP_PASSES;
        reapSoon = false;
        retryPlanned = false;
        pthread_mutex_unlock(&monitorMutex);
    }
}

void CustomProviderServer::reapSoonAfter() {
    pthread_mutex_lock(&monitorMutex);
    reapSoon = true;
    pthread_cond_broadcast(&monitorCondition);
    pthread_mutex_unlock(&monitorMutex);
}

void CustomProviderServer::chooseDisconnected(std::vector<clientDefinition*>* candidates) {
    TLG1_BLOCK("CustomProviderServer::monitorClientConnections");
    candidates->clear();
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        // A client whose start is planned after a lack of resources waits for it.
        pthread_mutex_lock(&restartLock);
        bool candidate = client->command != nullptr && client->restartedCount < client->maxRestarts &&
                         client->retryPauseMs == 0 && !anyGroupConnected(client);
        pthread_mutex_unlock(&restartLock);
        if (candidate) {
            TLG1_TRACE(TLG1_DETAIL1, "Adding client %s to list of not connected clients", orNull(client->name));
            candidates->push_back(client);
        }
    }
}

void CustomProviderServer::restartStillDisconnected(const std::vector<clientDefinition*>& candidates) {
    TLG1_BLOCK("CustomProviderServer::monitorClientConnections");
    for (clientDefinition* client : candidates) {
        pthread_mutex_lock(&restartLock);
        bool due = client->command != nullptr && client->restartedCount < client->maxRestarts &&
                   client->retryPauseMs == 0 && !anyGroupConnected(client);
        pthread_mutex_unlock(&restartLock);
        if (!due) continue;
        TLG1_TRACE(TLG1_DETAIL1, "Client %s is still in the not connected list and will be restarted",
                   orNull(client->name));
        restartIfDue(client, true);
    }
}

void CustomProviderServer::endStartedClients() {
    TLG1_ENTER("CustomProviderServer::endStartedClients");
    pthread_mutex_lock(&restartLock);
    reapEndedClients();
    std::vector<clientDefinition*> started;
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        if (client->command != nullptr) started.push_back(client);
    }
    // The grace: a client that heeds the shutdown message ends within it.
    struct timespec until = WaitClock::after(CLIENT_END_GRACE_MS);
    auto anyRunning = [&] {
        for (clientDefinition* client : started)
            if (clientRunning(client)) return true;
        return false;
    };
    while (anyRunning() && WaitClock::millisecondsUntil(until) > 0) realPauseMs(CLIENT_END_POLL_MS);
    for (clientDefinition* client : started) endClientForGood(client);
    endReplacedClients();
    pthread_mutex_unlock(&restartLock);
}

void CustomProviderServer::joinMonitorThread() {
    pthread_mutex_lock(&monitorMutex);
    bool started = monitorThreadStarted;
    monitorThreadStarted = false;
    pthread_cond_broadcast(&monitorCondition);
    pthread_mutex_unlock(&monitorMutex);
    if (started) pthread_join(monitorThread, nullptr);
}
