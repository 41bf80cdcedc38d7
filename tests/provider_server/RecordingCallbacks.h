// CPS_Callbacks that record what the socket layer reports, from its
// listener thread, for a test thread to read: the groups registered and
// disconnected, and each pure event as text. A test may narrow the groups
// served and count every peer as a client the owner started.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/List.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Callbacks.h"

// Rows of a response or event as "v1|v2 v1|v2".
inline std::string rowsOf(const CPCDataResponseXMLHandler* answer) {
    std::string text;
    for (int i = 0; i < answer->getInstances().getCount(); i++) {
        const instance* row = static_cast<const instance*>(answer->getInstances().get(i));
        if (i > 0) text += " ";
        RowValues::Reader values(row->values);
        for (int v = 0; v < row->values.getCount(); v++) text += (v > 0 ? "|" : "") + std::string(values.next());
    }
    return text;
}

class RecordingCallbacks : public CPS_Callbacks {
public:
    bool stopping() override { return false; }
    bool servesGroup(const char* group) override {
        std::lock_guard<std::mutex> hold(mutex_);
        return served_.empty() || std::find(served_.begin(), served_.end(), group) != served_.end();
    }
    bool isOwnClient(unsigned long socketInode) override {
        (void)socketInode;
        return everyClientOwn_;
    }
    void attrGroupRegistered(char* group) override { add(&registered_, group); }
    void clientDisconnected(char* group) override { add(&disconnected_, group); }
    void setEventData(CPCDataResponseXMLHandler* event) override { add(&events_, describe(event)); }

    // Only these groups are served (all when none is given).
    void serveOnly(const std::vector<std::string>& groups) {
        std::lock_guard<std::mutex> hold(mutex_);
        served_ = groups;
    }
    // Every peer counts as a client program the owner started.
    void treatEveryClientAsOwn() { everyClientOwn_ = true; }

    std::vector<std::string> registered() { return copy(registered_); }
    std::vector<std::string> disconnected() { return copy(disconnected_); }
    std::vector<std::string> events() { return copy(events_); }

protected:
    // How an event is recorded: its rows.
    virtual std::string describe(const CPCDataResponseXMLHandler* event) { return rowsOf(event); }

private:
    void add(std::vector<std::string>* list, const std::string& text) {
        std::lock_guard<std::mutex> hold(mutex_);
        list->push_back(text);
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) {
        std::lock_guard<std::mutex> hold(mutex_);
        return list;
    }

    std::mutex mutex_;
    std::vector<std::string> served_;
    std::atomic<bool> everyClientOwn_{false};
    std::vector<std::string> registered_;
    std::vector<std::string> disconnected_;
    std::vector<std::string> events_;
};
