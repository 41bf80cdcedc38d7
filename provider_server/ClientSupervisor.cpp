// The client supervisor (ClientSupervisor.h).
#include "provider_server/ClientSupervisor.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <utility>
#include <vector>

#include "agent/setzvwtlg1env.h"
#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPS_Socket.h"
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

ClientSupervisor::ClientSupervisor(const std::atomic<bool>& stop, GroupStatus showStatus)
    : stop_(stop), showStatus_(std::move(showStatus)), clients_(new HashMap(10)), monitorThread_() {
    const char* home = UTL1_GetEnv("QUILLAN_HOME", nullptr);
    if (home != nullptr) homeDir_ = std::string(home) + "\\wxlagt6\\";
}

ClientSupervisor::~ClientSupervisor() {
    HashMapIterator it = clients_->iterator();
    // Nobody else holds the clients at the end, but what the lock guards is
    // read under it all the same.
    MutexLock hold(&clientRestartLock);
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        ClientProgram::release(client);
        deleteClientDefinition(client);
    }
    delete clients_;
    free(productCode_);
}

void ClientSupervisor::setProductCode(const char* code) {
    free(productCode_);
    productCode_ = code != nullptr ? strdup(code) : nullptr;
}

void ClientSupervisor::setClientDefinition(clientDefinition* client) {
    TLG1_ENTER("CustomProviderServer::setClientDefinition");
    TLG1_TRACE(TLG1_DETAIL1, "Setting client definition: name=%s, cmd=%s, restart=%d", orNull(client->name),
               orNull(client->command), client->maxRestarts);
    const char* oldKey = nullptr;
    clientDefinition* earlier =
        static_cast<clientDefinition*>(const_cast<void*>(clients_->remove(client->name, &oldKey)));
    deleteClientDefinition(earlier);
    clients_->put(client->name, client);
}

clientDefinition* ClientSupervisor::findClient(const char* name) const {
    if (name == nullptr) return nullptr;
    return static_cast<clientDefinition*>(const_cast<void*>(clients_->get(name)));
}

HashMapIterator ClientSupervisor::clients() const { return clients_->iterator(); }

int ClientSupervisor::clientCount() const { return clients_->getCount(); }

void ClientSupervisor::startClient(clientDefinition* client) {
    {
        MutexLock hold(&clientRestartLock);
        startProcess(client);
    }
    // A client that ends at once is seen within a second.
    reapSoonAfter();
}

bool ClientSupervisor::startMonitor(CPS_Socket* socket, void* (*routine)(void*), void* argument) {
    socket_ = socket;
    UTL1_GetTime(&runAt_);
    MutexLock hold(&monitorMutex_);
    monitorStarted_ = pthread_create(&monitorThread_, nullptr, routine, argument) == 0;
    return monitorStarted_;
}

void ClientSupervisor::endProcess(clientDefinition* client) {
    ClientProgram::stop(client, &endedPids_);
    ClientProgram::reapEnded(&endedPids_);
}

int ClientSupervisor::restartsOf(const clientDefinition* client) {
    MutexLock hold(&clientRestartLock);
    return client->restarts;
}

int ClientSupervisor::pidOf(const clientDefinition* client) {
    MutexLock hold(&clientRestartLock);
    return client->pid;
}

int ClientSupervisor::whyUnserved(const clientDefinition* client, const char* group) {
    MutexLock hold(&clientRestartLock);
    return unservedLocked(client, group);
}

int ClientSupervisor::unservedLocked(const clientDefinition* client, const char* group) {
    if (client->startFailure != 0) return client->startFailure;
    if (client->command != nullptr && client->ended) return CLIENT_ENDED;
    // A group registered once, on a connection since closed, has shown
    // that (and a sample whether its client is back).
    if (socket_ == nullptr || socket_->registrationOf(group) != CPS_Socket::Registration::None) return 0;
    for (int i = 0; i < client->attrGroups->getCount(); i++) {
        const char* other = static_cast<const char*>(client->attrGroups->get(i));
        if (strcmp(other, group) != 0 && socket_->registrationOf(other) == CPS_Socket::Registration::Open)
            return GROUP_NOT_SERVED;
    }
    // A client between a stop and its next start has not had its time.
    if (client->command != nullptr && client->pid <= 0) return 0;
    struct timespec now;
    UTL1_GetTime(&now);
    const struct timespec& since = client->command != nullptr ? client->startedAt : runAt_;
    return WaitClock::millisecondsBetween(since, now) >= REGISTRATION_GRACE_MS ? (int)OBJECT_NOT_FOUND : 0;
}

void ClientSupervisor::showUnservedGroups() {
    TLG1_BLOCK("CustomProviderServer::monitorClientConnections");
    // Without a listener every group shows that instead; at the end the
    // clients go as they are told to.
    if (stop_ || socket_ == nullptr || !socket_->listening()) return;
    HashMapIterator it = clients_->iterator();
    while (it.hasNext()) {
        it.next();
        const clientDefinition* client = static_cast<const clientDefinition*>(it.getData());
        for (int i = 0; i < client->attrGroups->getCount(); i++) {
            const char* group = static_cast<const char*>(client->attrGroups->get(i));
            if (socket_->registrationOf(group) == CPS_Socket::Registration::Open) continue;
            int why = unservedLocked(client, group);
            if (why != 0) showStatus_(group, PERF_OBJECT_INACTIVE, why);
        }
    }
}

void ClientSupervisor::answered(clientDefinition* client) {
    MutexLock hold(&clientRestartLock);
    client->restartedCount = 0;
}

void ClientSupervisor::printClientList() {
    TLG1_ENTER("CustomProviderServer::printClientList");
    if (!(tlg1Bits_ & TLG1_DETAIL1)) return;
    TLG1_ALWAYS("Number of clients %d", clients_->getCount());
    // Counts and pids change on the monitor thread.
    MutexLock hold(&clientRestartLock);
    HashMapIterator it = clients_->iterator();
    while (it.hasNext()) {
        it.next();
        const clientDefinition* client = static_cast<const clientDefinition*>(it.getData());
        TLG1_ALWAYS("client name=|%s| command=|%s| maxRestarts=|%d| restartedCount=|%d| pid=|%d| threadid=|%d|",
                    orNull(client->name), orNull(client->command), client->maxRestarts, client->restartedCount,
                    client->pid, client->threadid);
        for (int i = 0; i < client->attrGroups->getCount(); i++)
            TLG1_ALWAYS(" attr group=|%s|", static_cast<const char*>(client->attrGroups->get(i)));
    }
}

bool ClientSupervisor::isOwnClient(unsigned long peer) {
    TLG1_ENTER("CustomProviderServer::isOwnClient");
    std::vector<int> pids;
    {
        MutexLock hold(&clientRestartLock);
        HashMapIterator it = clients_->iterator();
        while (it.hasNext()) {
            it.next();
            const clientDefinition* client = static_cast<const clientDefinition*>(it.getData());
            if (client->pid > 0) pids.push_back(client->pid);
        }
    }
    for (int pid : pids)
        if (PeerCredentials::peerIsProcess(peer, pid)) return true;
    return false;
}

bool ClientSupervisor::startProcess(clientDefinition* client) {
    TLG1_ENTER("CustomProviderServer::startProcess");
    if (productCode_ != nullptr) {
        std::string envFile = std::string(productCode_) + "env";
        TLG1_TRACE(TLG1_DETAIL1, "Setting logging with env file: %s", envFile.c_str());
        setZvwTlg1EnvironmentVariable(envFile.c_str());
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "Could not get product code to set logging variables");
    }
    ClientProgram::reapEnded(&endedPids_);
    client->pid = -1;
    client->threadid = -1;
    client->retryPauseMs = 0;  // whatever was planned, this is the start
    ClientProgram::Start how = ClientProgram::start(client, homeDir_.empty() ? nullptr : homeDir_.c_str());
    client->ended = how == ClientProgram::Start::Failed;
    if (how == ClientProgram::Start::Started) {
        client->startFailure = 0;
        client->shortStarts = 0;
        UTL1_GetTime(&client->startedAt);
        return true;
    }
    noteFailedStart(client, how);
    return false;
}

void ClientSupervisor::noteFailedStart(clientDefinition* client, ClientProgram::Start how) {
    TLG1_BLOCK("CustomProviderServer::startProcess");
    if (how != ClientProgram::Start::ShortOfResources) client->shortStarts = 0;
    if (how == ClientProgram::Start::Failed) {
        client->startFailure = 0;
        return;
    }
    client->startFailure = how == ClientProgram::Start::Refused ? SECURITY_INIT_FAILURE : OBJECT_CURRENTLY_UNAVAILABLE;
    setGroupsStatus(client, PERF_OBJECT_INACTIVE, client->startFailure);
    if (how == ClientProgram::Start::Refused) return;

    client->shortStarts++;
    if (stop_) return;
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
    MutexLock hold(&monitorMutex_);
    retryPlanned_ = true;
    monitorCondition_.signalAll(&monitorMutex_);
}

void ClientSupervisor::setGroupsStatus(clientDefinition* client, PERF_OBJECT_STATUS status, int error) {
    for (int i = 0; i < client->attrGroups->getCount(); i++)
        showStatus_(static_cast<const char*>(client->attrGroups->get(i)), status, error);
}

// Pauses are measured on UTL1_GetTime's clock (the
// base services' time seam).
long ClientSupervisor::startShortClientsDue() {
    TLG1_BLOCK("CustomProviderServer::monitorClientConnections");
    long next = -1;
    HashMapIterator it = clients_->iterator();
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
            if (stop_ || client->command == nullptr || client->restartedCount >= client->maxRestarts) continue;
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

// Notes and forgets every started client that
// has ended on its own. The restart rules are untouched: a client that is
// gone is restarted when a request to it cannot be sent, or by the monitor.
void ClientSupervisor::reapClients() {
    TLG1_BLOCK("CustomProviderServer::reapClients");
    HashMapIterator it = clients_->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        if (ClientProgram::reap(client)) client->ended = true;
    }
}

void ClientSupervisor::restartClient(clientDefinition* client) {
    TLG1_ENTER("CustomProviderServer::restartClient");
    MutexLock hold(&clientRestartLock);
    restartLocked(client);
}

// The restart counts before the start, so that a
// start short of resources knows whether one is left for another try.
void ClientSupervisor::restartLocked(clientDefinition* client) {
    endProcess(client);
    reapSoonAfter();
    client->restartedCount++;
    client->restarts++;
    startProcess(client);
}

bool ClientSupervisor::anyGroupConnected(clientDefinition* client) {
    if (socket_ == nullptr) return false;
    for (int i = 0; i < client->attrGroups->getCount(); i++) {
        char* group = static_cast<char*>(const_cast<void*>(client->attrGroups->get(i)));
        if (socket_->isAttrGroupConnected(group)) return true;
    }
    return false;
}

// Restarts client when it is one the server starts and is below its limit
// (and, for the monitor, still has no group connected); the test and the
// restart are one step under the restart lock.
// With restartsSeen (the client's restarts when the caller's request was
// sent), a restart made meanwhile by another collection counts as this
// one's: true without a second restart.
bool ClientSupervisor::restartIfDue(clientDefinition* client, bool requireDisconnected, int restartsSeen) {
    MutexLock hold(&clientRestartLock);
    if (restartsSeen >= 0 && client->restarts != restartsSeen) return true;
    // Once the server stops its clients are ended, never started again.
    bool due = !stop_ && client->command != nullptr && client->restartedCount < client->maxRestarts &&
               (!requireDisconnected || !anyGroupConnected(client));
    if (due) restartLocked(client);
    return due;
}

void ClientSupervisor::monitor(CPS_Socket* socket) {
    TLG1_ENTER("CustomProviderServer::monitorClientConnections");
    (void)socket;
    std::vector<clientDefinition*> candidates;
    struct timespec nextPass = WaitClock::now();
    bool firstPass = true;
    while (!stop_) {
        struct timespec now = WaitClock::now();
        if (listenTime_ > 0 && !timeBefore(now, nextPass)) {
            // A period has passed since the candidates were chosen: those
            // still without a connected group are restarted.
            if (!firstPass) restartStillDisconnected(candidates);
            firstPass = false;
            chooseDisconnected(&candidates);
            nextPass = now;
            nextPass.tv_sec += listenTime_;
        }
        bool signalled;
        long retryInMs;
        {
            MutexLock hold(&clientRestartLock);
            ClientProgram::reapEnded(&endedPids_);
            reapClients();
            signalled = !endedPids_.empty();
            retryInMs = startShortClientsDue();
            showUnservedGroups();
        }

        // Until the next reaping or the next period; shutdown, or a client
        // that may have ended, ends the wait.
        MutexLock hold(&monitorMutex_);
        long interval = signalled || quickReaps_ > 0 ? REAP_INTERVAL_MS : IDLE_REAP_INTERVAL_MS;
        if (quickReaps_ > 0) quickReaps_--;
        struct timespec until = WaitClock::plus(now, interval);
        if (listenTime_ > 0 && timeBefore(nextPass, until)) until = nextPass;
        if (retryInMs >= 0) {
            struct timespec retry = WaitClock::plus(now, retryInMs);
            if (timeBefore(retry, until)) until = retry;
        }
        while (!stop_ && !reapSoon_ && !retryPlanned_) {
            if (!monitorCondition_.waitUntil(&monitorMutex_, until)) break;
        }
        if (reapSoon_) quickReaps_ = QUICK_REAP_PASSES;
        reapSoon_ = false;
        retryPlanned_ = false;
    }
}

void ClientSupervisor::reapSoonAfter() {
    MutexLock hold(&monitorMutex_);
    reapSoon_ = true;
    monitorCondition_.signalAll(&monitorMutex_);
}

void ClientSupervisor::chooseDisconnected(std::vector<clientDefinition*>* candidates) {
    TLG1_BLOCK("CustomProviderServer::monitorClientConnections");
    candidates->clear();
    HashMapIterator it = clients_->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        // A client whose start is planned after a lack of resources waits for it.
        bool candidate;
        {
            MutexLock hold(&clientRestartLock);
            candidate = client->command != nullptr && client->restartedCount < client->maxRestarts &&
                        client->retryPauseMs == 0 && !anyGroupConnected(client);
        }
        if (candidate) {
            TLG1_TRACE(TLG1_DETAIL1, "Adding client %s to list of not connected clients", orNull(client->name));
            candidates->push_back(client);
        }
    }
}

void ClientSupervisor::restartStillDisconnected(const std::vector<clientDefinition*>& candidates) {
    TLG1_BLOCK("CustomProviderServer::monitorClientConnections");
    for (clientDefinition* client : candidates) {
        bool due;
        {
            MutexLock hold(&clientRestartLock);
            due = client->command != nullptr && client->restartedCount < client->maxRestarts &&
                  client->retryPauseMs == 0 && !anyGroupConnected(client);
        }
        if (!due) continue;
        TLG1_TRACE(TLG1_DETAIL1, "Client %s is still in the not connected list and will be restarted",
                   orNull(client->name));
        restartIfDue(client, true);
    }
}

void ClientSupervisor::endStartedClients() {
    TLG1_ENTER("CustomProviderServer::endStartedClients");
    MutexLock hold(&clientRestartLock);
    ClientProgram::reapEnded(&endedPids_);
    std::vector<clientDefinition*> started;
    HashMapIterator it = clients_->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        if (client->command != nullptr) started.push_back(client);
    }
    // The grace: a client that heeds the shutdown message ends within it.
    struct timespec until = WaitClock::after(CLIENT_END_GRACE_MS);
    auto anyRunning = [&]() REQUIRES(clientRestartLock) {
        for (clientDefinition* client : started)
            if (ClientProgram::running(client)) return true;
        return false;
    };
    while (anyRunning() && WaitClock::millisecondsUntil(until) > 0) realPauseMs(CLIENT_END_POLL_MS);
    for (clientDefinition* client : started) ClientProgram::endForGood(client);
    ClientProgram::endReplaced(&endedPids_);
}

void ClientSupervisor::joinMonitor() {
    bool started;
    {
        MutexLock hold(&monitorMutex_);
        started = monitorStarted_;
        monitorStarted_ = false;
        monitorCondition_.signalAll(&monitorMutex_);
    }
    if (started) pthread_join(monitorThread_, nullptr);
}
