// CIMIndications: the indication side of a CIM query class. A class with a
// filter (setFilter, from the cimom element's filter attribute) consumes
// indications instead of polling: its start sets up the subscription
// (IndicationSubscription.h), and the listener's requests come here (serve)
// to become the class's events.
//
// The listener is open to the network: an event comes only from a request
// its gate lets through (the CIM server's address, the destination's path
// with its secret token, TLS for https: IndicationGate.h) whose body is a
// whole ExportIndication request. Everything else is refused, counted and
// traced within bounds.
//
// Threads: the filter is set while the configuration is read, before the
// class starts. serve runs on the listener's thread and takes no lock but
// the gate's own; the subscription's set-up and clean-up run under the
// class's exchange lock. Tests: tests/query_classes/cim/CIMIndicationTest.cpp.
#pragma once

#include "platform/http/wbs1.h"
#include "query_classes/cim/CIMIndicationSink.h"
#include "query_classes/cim/IndicationSubscription.h"

class CIMExchange;

class CIMIndications {
public:
    // queryClass (borrowed, the class as its sink) takes the events;
    // exchange (borrowed, the class's) sends the subscription's requests.
    // Both outlive this.
    CIMIndications(CIMIndicationSink* queryClass, CIMExchange* exchange);
    // Frees the filter; the class's destructor has called end().
    ~CIMIndications();
    CIMIndications(const CIMIndications&) = delete;
    CIMIndications& operator=(const CIMIndications&) = delete;

    // Marks the class as an indication consumer with this WQL query (copied).
    void setFilter(const char* filter);
    // The query, or nullptr for a class that polls.
    const char* filter() const { return filter_; }
    IndicationSubscription& subscription() { return subscription_; }

    // A filtered class's start: the listener and the subscription.
    void start();
    // Every sample of a filtered class: a failed set-up is tried again.
    void retry();
    // Deletes the subscription, then the filter, then the handler.
    void clean() { subscription_.clean(); }
    // Removes what the start set up and stops the listener.
    void end() { subscription_.end(); }

    enum Outcome { kIndicationTaken, kNotWellFormed, kNotAnExport };
    // Turns one exported indication into an event; text is parsed in place.
    // Only a whole ExportIndication request gives one.
    Outcome received(char* text);
    // One request to the listener: refused unless the gate lets it through
    // and it is an export; answered with an ExportIndication response.
    WBS1_stc_t serve(WBS1_request_struct* call);

private:
    WBS1_stc_t refuse(WBS1_request_struct* call, int status, const char* reason, const char* header);

    CIMIndicationSink* const queryClass_;
    char* filter_ = nullptr;
    IndicationSubscription subscription_;
};
