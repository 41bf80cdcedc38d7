// IndicationSubscription: what makes a CIM server send a filtered class's
// indications, and the listener that receives them.
//
// When the class starts, the subscription opens the listener (a service
// "CIMListener-<n>" of the HTTP library's port; loopback only when the
// server is local; https when CIM_SSL is "YES") and creates an indication
// filter, a CIM-XML handler whose destination is the listener, and a
// subscription binding the two. Their names carry this agent's host,
// instance and attribute group, so that neither another class nor another
// agent on the same server replaces or deletes them. A set-up that fails is
// tried again at the next sample. When the class is deleted or the agent
// ends, the three are deleted and the listener stops. What the listener
// lets through and reads is the class's (CIMIndicationSink::serveIndication,
// behind the gate).
//
// Every request goes through the class's one exchange (CIMExchange) under
// its lock, which also guards the state here; the listener's service
// routine takes neither. The agent's list of started subscriptions has a
// lock of its own, taken before an exchange's lock (endAll).
// Tests: tests/query_classes/cim/CIMIndicationTest.cpp.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "foundation/HashMap.h"
#include "foundation/XDPString.h"
#include "platform/http/wbs1.h"
#include "process/Mutex.h"
#include "query_classes/cim/CIMExchange.h"
#include "query_classes/cim/CIMIndicationSink.h"
#include "query_classes/cim/IndicationGate.h"

struct CIMSettings;

class IndicationSubscription {
public:
    // queryClass (borrowed, the class as its sink) gives the namespace, the
    // filter and the request texts and serves the listener; exchange
    // (borrowed, the class's) sends the requests. Both outlive the
    // subscription.
    IndicationSubscription(CIMIndicationSink* queryClass, CIMExchange* exchange);
    // Leaves the agent's list (end has done the rest).
    ~IndicationSubscription();
    IndicationSubscription(const IndicationSubscription&) = delete;
    IndicationSubscription& operator=(const IndicationSubscription&) = delete;

    // The class's start: joins the agent's list (endAll) and sets up
    // listener, filter, handler and subscription for the class's filter.
    void start();
    // Sets up again when the start's set-up failed (every sample).
    void retry();
    // Deletes the subscription, then the filter, then the handler; each
    // only when the one before got an answer.
    void clean();
    // Leaves the agent's list, cleans and stops the listener; no set-up
    // follows. The class's destructor calls it while the class is whole.
    void end();
    // Ends every started subscription: run once when the agent ends.
    static void endAll();

    bool subscribed() const { return subscribed_.load(); }
    // The request body that creates (or deletes) the subscription instance.
    void makeSubscriptionRequest(bool create, XDP::String* request);
    // The instance names of the filter and the handler, and the handler's
    // destination, token included ("" before a start).
    const std::string& filterName() const { return filterName_; }
    const std::string& handlerName() const { return handlerName_; }
    const std::string& destination() const { return destination_; }
    // The listener's gate (its refusals, its path).
    IndicationGate& gate() { return gate_; }

private:
    // The set-up and clean-up; the caller holds the exchange lock.
    void subscribe() REQUIRES(exchange_->lock());
    void cleanLocked() REQUIRES(exchange_->lock());
    void finish() EXCLUDES(exchange_->lock());
    bool openListener(const CIMSettings& settings, bool local) REQUIRES(exchange_->lock());
    void stopListener() REQUIRES(exchange_->lock());
    // Answer to a CreateInstance: true when the instance is in place (made,
    // or there already); otherwise the error code and a trace.
    bool created(const char* what) REQUIRES(exchange_->lock());
    // Trace of a DeleteInstance answer; a failure other than "not found" is an error.
    void traceDeleteAnswer(const char* what) REQUIRES(exchange_->lock());
    void appendKeyBindings(XDP::String* request, bool handler);
    void fillInstanceKeys(HashMap* map, bool handler) REQUIRES(exchange_->lock());
    void forget();
    char* group() const;  // the class's attribute group

    CIMIndicationSink* queryClass_;
    CIMExchange* const exchange_;
    std::atomic<bool> subscribed_{false};
    bool setUpTried_ GUARDED_BY(exchange_->lock()) = false;  // a start asked for the set-up
    bool ending_ GUARDED_BY(exchange_->lock()) = false;      // no more set-ups
    // The names and the destination are written under the exchange lock,
    // before subscribed_ is set; their accessors read them after.
    std::string filterName_;
    std::string handlerName_;
    std::string serviceName_ GUARDED_BY(exchange_->lock());
    std::string destination_;
    std::string systemName_;
    WBS1_server_t server_ GUARDED_BY(exchange_->lock()) = nullptr;
    std::thread listener_ GUARDED_BY(exchange_->lock());
    IndicationGate gate_;
};
