// The take-action command of the control channel (ControlActions.h).
#include "platform/framework/ControlActions.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/framework/ControlParser.h"
#include "platform/framework/ControlReply.h"
#include "platform/framework/Shutdown.h"
#include "platform/framework/ymf.h"
#include "process/Mutex.h"

namespace ymf {

namespace {

const long kDefaultActionWaitSeconds = 120;
const long kActionWaitSliceMs = 200;  // how soon a waiting ACTION notices a shutdown
// At a shutdown a running action is ended by the agent; its answer is
// awaited this long (the server waits longer for the sessions to end).
const long kShutdownActionGraceMs = 4000;

// The request a take-action command comes from.
class ActionRequest : public qwegn {
public:
    ActionRequest() : qwegn(nullptr, nullptr, nullptr) {}
    void TakeSample() override {}
    unsigned long NumColumns() override { return 0; }
    unsigned long GetColumnInfo(ColumnInfo*, int) override { return 1; }
};

struct AbandonedAction {
    QwegnAutomationCapsule* capsule;
    ActionRequest* request;
};
Mutex abandonedMutex;
std::vector<AbandonedAction> abandoned GUARDED_BY(abandonedMutex);

// The agent's command callback (EGN_RegisterCommandCallback) and the
// pattern of the texts it takes.
struct CommandCallback {
    Mutex mutex;
    std::string pattern GUARDED_BY(mutex);
    long (*callback)(QwegnAutomationCapsule*) GUARDED_BY(mutex) = nullptr;

    static CommandCallback& get() {
        static CommandCallback* registered = new CommandCallback;  // usable from other static destructors
        return *registered;
    }
};

// Whether text matches pattern, where '*' stands for any run of characters
// and '?' for any one (the command callback's pattern).
bool patternMatches(const char* pattern, const char* text) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            pattern++;
            text++;
        } else if (star != nullptr) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') pattern++;
    return *pattern == '\0';
}

// The callback registered for a take-action text, or null; *anyRegistered
// tells whether any callback is registered at all.
long (*findCommandCallback(const char* text, bool* anyRegistered))(QwegnAutomationCapsule*) {
    CommandCallback& registered = CommandCallback::get();
    MutexLock hold(&registered.mutex);
    *anyRegistered = registered.callback != nullptr;
    if (registered.callback == nullptr || !patternMatches(registered.pattern.c_str(), text)) return nullptr;
    return registered.callback;
}

long actionWaitMs() {
    long long seconds;
    if (!parseLong(UTL1_GetEnv("YMF_ACTION_WAIT", ""), &seconds) || seconds < 0) seconds = kDefaultActionWaitSeconds;
    if (seconds > 86400) seconds = 86400;
    return (long)seconds * 1000;
}

}  // namespace

bool commandAction(const std::string& text, std::string* reply) {
    TLG1_ENTER("ymf::commandAction");
    if (text.empty()) return replyError(reply, "ACTION needs a command text");
    SweepAbandonedActions(false);
    bool anyRegistered;
    long (*callback)(QwegnAutomationCapsule*) = findCommandCallback(text.c_str(), &anyRegistered);
    if (callback == nullptr)
        return replyError(reply, anyRegistered ? "no command callback for this command" : "no command callback registered");
    ActionRequest* request = new ActionRequest;
    QwegnAutomationCapsule* capsule = new QwegnAutomationCapsule(request, text.c_str());
    long rc = callback(capsule);
    TLG1_TRACE(TLG1_DETAIL, "command callback returned %ld", rc);
    long limitMs = actionWaitMs();
    auto start = std::chrono::steady_clock::now();
    bool finished = capsule->WaitFinished(0);
    // A shutdown ends the agent's running command: its answer still comes,
    // unless it takes longer than the grace.
    long shutdownAtMs = -1;
    while (!finished) {
        long spent = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (shutdownAtMs < 0 && ShutdownRequested()) shutdownAtMs = spent;
        long endMs = shutdownAtMs >= 0 ? std::min(limitMs, shutdownAtMs + kShutdownActionGraceMs) : limitMs;
        if (spent >= endMs) break;
        finished = capsule->WaitFinished(std::min(kActionWaitSliceMs, endMs - spent));
    }
    if (!finished) {
        // The agent may still finish it later: keep both alive until then.
        MutexLock hold(&abandonedMutex);
        abandoned.push_back({capsule, request});
        if (ShutdownRequested()) return replyError(reply, "framework shutting down before the action finished");
        return replyError(reply, "action did not finish within " + std::to_string(limitMs / 1000) + " seconds");
    }
    addText(reply, "RC " + std::to_string(capsule->Results()));
    addText(reply, std::string("MESSAGE ") + (capsule->Message() != nullptr ? capsule->Message() : ""));
    delete capsule;
    delete request;
    return replyOk(reply);
}

void SweepAbandonedActions(bool atExit) {
    TLG1_ENTER("ymf::SweepAbandonedActions");
    MutexLock hold(&abandonedMutex);
    for (size_t i = 0; i < abandoned.size();) {
        if (abandoned[i].capsule->WaitFinished(0)) {
            delete abandoned[i].capsule;
            delete abandoned[i].request;
            abandoned.erase(abandoned.begin() + (long)i);
        } else {
            i++;
        }
    }
    if (atExit && !abandoned.empty()) TLG1_ALWAYS("%zu take-action commands never finished", abandoned.size());
}

}  // namespace ymf

void EGN_RegisterCommandCallback(const char* pattern, long (*callback)(QwegnAutomationCapsule*)) {
    ymf::CommandCallback& registered = ymf::CommandCallback::get();
    MutexLock hold(&registered.mutex);
    registered.pattern = pattern != nullptr ? pattern : "*";
    registered.callback = callback;
}
