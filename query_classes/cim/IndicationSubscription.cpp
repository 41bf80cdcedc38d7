// The indication subscription of a filtered CIM query class
// (IndicationSubscription.h): the listener's life, the request bodies and
// the order of the set-up and clean-up at the CIM server.
#include "query_classes/cim/IndicationSubscription.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "agent/AgentInfo.h"
#include "agent/AgentMain.h"
#include "foundation/XMLText.h"
#include "platform/baseservices/zvw.h"
#include "platform/http/qvn1.h"
#include "query_classes/cim/CIMSettings.h"
#include "query_classes/cim/CIMTrace.h"
#include "query_classes/cim/CIMXMLHandler.h"
#include "results/PerfObjectCodes.h"

namespace {

const int kCimErrorNotFound = 6;
const int kCimErrorAlreadyExists = 11;
const int kListenerTimeoutSeconds = 120;
const char* const kDefaultListenPort = "1920";

// Started subscriptions, for the agent's end; and the numbers of their
// listeners' services.
Mutex startedMutex;
// Lock order: endAll holds startedMutex while finish takes the exchange's lock, so startedMutex
// must not be taken by code that already holds that lock. start and end release it before they go
// on.
std::vector<IndicationSubscription*> started GUARDED_BY(startedMutex);
// Counts up for each attempt to open a listener, failed ones included, so a service name is not
// used twice in one process.
std::atomic<int> listenerCount{0};

std::string localHostName() {
    char host[256] = "";
    UTL1_Info(UTL1_INFO_HOST, host, sizeof host);
    return host;
}

// The listener's service routine (context: the class, as its sink).
WBS1_stc_t serveListener(WBS1_request_struct* call) {
    // The context comes back as a plain pointer, so WBS1_New must be given exactly a
    // CIMIndicationSink*, not a pointer to a derived class.
    return static_cast<CIMIndicationSink*>(call->context)->serveIndication(call);
}

// The text after the first ':' of an address name ("ip.tcp:<host>").
std::string afterColon(const char* name) {
    // Cutting at the first colon keeps an IPv6 address whole: "ip.tcp:[fe80::1]" gives
    // "[fe80::1]". A name without a colon is returned as it is.
    const char* colon = strchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

}  // namespace

IndicationSubscription::IndicationSubscription(CIMIndicationSink* queryClass, CIMExchange* exchange)
    : queryClass_(queryClass), exchange_(exchange) {}

// Waits while endAll runs, so the object stays alive as long as that loop may use it. It does not
// stop the listener: a started subscription has to go through finish first, because destroying a
// std::thread that is still joinable terminates the process.
IndicationSubscription::~IndicationSubscription() { forget(); }

char* IndicationSubscription::group() const { return queryClass_->indicationGroup(); }

// The four keys of the filter or the handler, each binding on its own line
// (a line break inside KEYVALUE would become part of the key).
void IndicationSubscription::appendKeyBindings(XDP::String* request, bool handler) {
    const char* creationClass = handler ? "CIM_IndicationHandlerCIMXML" : "CIM_IndicationFilter";
    const std::string& name = handler ? handlerName_ : filterName_;
    // These must be the same four values that fillInstanceKeys gives: the subscription refers to
    // the filter and the handler by them, and a difference would make it point at instances that
    // do not exist. The pointers borrow from the members and last for this call.
    const char* pairs[4][2] = {{"SystemCreationClassName", "CIM_ComputerSystem"},
                               {"SystemName", systemName_.c_str()},
                               {"CreationClassName", creationClass},
                               {"Name", name.c_str()}};
    request->append("<INSTANCENAME CLASSNAME=\"");
    request->append(creationClass);
    request->append("\">\n");
    for (const auto& pair : pairs) {
        request->append("<KEYBINDING NAME=\"");
        request->append(pair[0]);
        request->append("\"><KEYVALUE VALUETYPE=\"string\">");
        XMLText::append(request, pair[1], XMLText::STRICT);  // as CIMQueryClass::sanitizeString
        request->append("</KEYVALUE></KEYBINDING>\n");
    }
    request->append("</INSTANCENAME>\n");
}

// A subscription has no name of its own; its two references are its key. To create it they are
// sent as reference properties of an INSTANCE, to delete it as key bindings of an INSTANCENAME,
// and the references inside are built alike by appendKeyBindings.
void IndicationSubscription::makeSubscriptionRequest(bool create, XDP::String* request) {
    request->empty();
    queryClass_->appendEnvelopeStart(request, create ? "CreateInstance" : "DeleteInstance");
    queryClass_->appendNamespacePath(request, false);
    const char* roles[2][2] = {{"Filter", "CIM_IndicationFilter"}, {"Handler", "CIM_IndicationHandlerCIMXML"}};
    if (create) {
        request->append("<IPARAMVALUE NAME=\"NewInstance\">\n<INSTANCE CLASSNAME=\"CIM_IndicationSubscription\">\n");
    } else {
        request->append("<IPARAMVALUE NAME=\"InstanceName\">\n<INSTANCENAME CLASSNAME=\"CIM_IndicationSubscription\">\n");
    }
    for (int i = 0; i < 2; i++) {
        if (create) {
            request->append("<PROPERTY.REFERENCE NAME=\"");
            request->append(roles[i][0]);
            request->append("\" REFERENCECLASS=\"");
            request->append(roles[i][1]);
            request->append("\">\n<VALUE.REFERENCE>\n");
        } else {
            request->append("<KEYBINDING NAME=\"");
            request->append(roles[i][0]);
            request->append("\">\n<VALUE.REFERENCE>\n");
        }
        // The index ties the two tables together: role 0 is the filter and role 1 the handler, so
        // the order of roles must not change alone.
        appendKeyBindings(request, i == 1);
        request->append(create ? "</VALUE.REFERENCE>\n</PROPERTY.REFERENCE>\n" : "</VALUE.REFERENCE>\n</KEYBINDING>\n");
    }
    request->append(create ? "</INSTANCE>\n</IPARAMVALUE>\n" : "</INSTANCENAME>\n</IPARAMVALUE>\n");
    queryClass_->appendEnvelopeEnd(request);
}

// Puts the keys only, so the map serves a delete request as it is, and a create request once the
// other properties are added.
void IndicationSubscription::fillInstanceKeys(HashMap* map, bool handler) {
    map->put("SystemCreationClassName", "CIM_ComputerSystem");
    map->put("SystemName", systemName_.c_str());
    map->put("CreationClassName", handler ? "CIM_IndicationHandlerCIMXML" : "CIM_IndicationFilter");
    map->put("Name", handler ? handlerName_.c_str() : filterName_.c_str());
}

void IndicationSubscription::start() {
    static std::once_flag endHandler;
    // However many subscriptions start, endAll is registered once for the process.
    std::call_once(endHandler, [] { atAgentEnd(endAll); });
    {
        MutexLock hold(&startedMutex);
        // Entered before the set-up, so that an agent end during it still reaches this object. A
        // second start adds no second entry.
        if (std::find(started.begin(), started.end(), this) == started.end()) started.push_back(this);
    }
    MutexLock hold(&exchange_->lock());
    // finish may have run between the two locks; a set-up now would leave instances at the server
    // that nobody deletes.
    if (ending_) return;
    // Set before the attempt, not after its success: retry repeats a failed set-up, and finish
    // cleans up what a partial one created.
    setUpTried_ = true;
    subscribe();
}

void IndicationSubscription::retry() {
    // A cheap look without the lock, for the usual case. The test is repeated under the lock,
    // since another thread may have subscribed or ended the class while this one waited.
    if (subscribed_.load()) return;
    MutexLock hold(&exchange_->lock());
    if (setUpTried_ && !ending_ && !subscribed_.load()) {
        TLG1_BLOCK("CIMQueryClass::collectData");
        TLG1_TRACE(TLG1_DETAIL, "Subscribing %s to its indications again", group());
        subscribe();
    }
}

void IndicationSubscription::forget() {
    MutexLock hold(&startedMutex);
    // Does nothing when the object is not in the list, so the destructor may follow end.
    started.erase(std::remove(started.begin(), started.end(), this), started.end());
}

void IndicationSubscription::endAll() {
    TLG1_ENTER("CIMQueryClass::endAllIndications");
    // Held throughout, so that no class is deleted under the loop.
    MutexLock hold(&startedMutex);
    // finish and not end: end would call forget, which takes startedMutex again and erases from
    // the vector being walked.
    for (IndicationSubscription* subscription : started) subscription->finish();
}

// Chooses host and port, opens the gate, creates the service, starts its thread and last builds
// the destination. Expects server_ to be null, and each failure leaves it null, so that the next
// subscribe opens a listener afresh.
bool IndicationSubscription::openListener(const CIMSettings& settings, bool local) {
    TLG1_ENTER("CIMQueryClass::setIndicationFilter");
    std::string host = "localhost";
    if (local) {
        if (settings.localAuthentication) TLG1_TRACE(TLG1_DETAIL1, "Local authentication in use. Listener is local");
        // A local server reaches the listener on loopback; nobody else may.
        const char* configured = UTL1_GetEnv("WBS1_LISTEN_ADDRESS", "");
        if (configured != nullptr && configured[0] != '\0' && strcmp(configured, "localhost") != 0)
            TLG1_TRACE(TLG1_ERROR, "The CIM server is local: the indication listener listens on localhost, not %s",
                       configured);
        UTL1_PutEnv("WBS1_LISTEN_ADDRESS=localhost");
    } else {
        QVN1_protseq_t record;
        QVN1_stc_t stc = QVN1_QueryProtseq(QVN1_PROTSEQ_IP_TCP, &record, (int)sizeof record);
        // Failures of these queries are traced and do not stop the set-up; host then keeps its
        // value "localhost".
        if (stc != QVN1_OK) {
            TLG1_TRACE(TLG1_ERROR, "Failed QVN1_QueryProtseq %08x", stc);
        } else {
            char name[256];
            int size = (int)sizeof name;
            int flags = 0;
            stc = QVN1_AddressToName(record.address, record.addressLength, name, &size, &flags);
            if (stc != QVN1_OK) {
                TLG1_TRACE(TLG1_ERROR, "Failed QVN1_AddressToName %08x", stc);
            } else {
                host = afterColon(name);
            }
            // The listener listens where the destination points, unless the
            // operator chose the address.
            const char* configured = UTL1_GetEnv("WBS1_LISTEN_ADDRESS", "");
            // Both are passed by address and may have been changed by the first call, so they are
            // set again. The first call gave the name for the destination, this one gives the
            // numeric address to listen on.
            size = (int)sizeof name;
            flags = QVN1_NUMERIC;
            if ((configured == nullptr || configured[0] == '\0') &&
                QVN1_AddressToName(record.address, record.addressLength, name, &size, &flags) == QVN1_OK) {
                std::string address = afterColon(name);
                // The listen address is set without brackets, "[fe80::1]" as "fe80::1"; host keeps
                // its own, which a URL needs before the port.
                if (address.size() > 2 && address.front() == '[') address = address.substr(1, address.size() - 2);
                UTL1_PutEnv(("WBS1_LISTEN_ADDRESS=" + address).c_str());
            }
        }
    }
    std::string port = kDefaultListenPort;
    WBS1_implementation_t implementation;
    WBS1_stc_t stc = WBS1_QueryImplementation((int)sizeof implementation, &implementation);
    if (stc == WBS1_OK) {
        port = std::to_string(implementation.impPort);
    } else {
        TLG1_TRACE(TLG1_ERROR, "Failed WBS1_QueryImplementation %08x. Using default 1920 port", stc);
    }

    // The gate is set before the service exists: a listening thread of
    // another class may call it at once.
    serviceName_ = "CIMListener-" + std::to_string(++listenerCount);
    if (!gate_.open(localHostName(), serviceName_, settings.tls)) {
        TLG1_TRACE(TLG1_ERROR, "No indication listener for %s: no random bytes for its token", group());
        return false;
    }
    int flags = (local ? WBS1_SERVE_LOCAL : 0) | (settings.tls ? WBS1_SERVE_TLS : 0);
    stc = WBS1_New(&server_, serviceName_.c_str(), serveListener, queryClass_,
                   kListenerTimeoutSeconds, flags);
    if (stc != WBS1_OK) {
        server_ = nullptr;
        TLG1_TRACE(TLG1_ERROR, "Failed to created new server: %08x\n", stc);
        TLG1_TRACE(TLG1_ERROR, "No indication listener for %s (%s): the class does not subscribe", group(),
                   WBS1_StatusText(stc));
        return false;
    }
    try {
        WBS1_server_t server = server_;
        // The thread gets a copy of the handle, so it does not read server_, which stopListener
        // changes.
        listener_ = std::thread([server] { WBS1_Listen(server, 0); });
    } catch (const std::exception& e) {
        // std::thread throws when the system can start no more threads. The service is deleted
        // again, so that a later attempt does not take it for a running listener.
        TLG1_TRACE(TLG1_ERROR, "Failed to start the indication listener of %s: %s", group(), e.what());
        WBS1_Delete(server_);
        server_ = nullptr;
        return false;
    }
    destination_ = std::string(gate_.tls() ? "https://" : "http://") + host + ":" + port + "///" + gate_.path();
    TLG1_TRACE(TLG1_ERROR, "Listener addess will be %s", gate_.withoutToken(destination_).c_str());
    return true;
}

void IndicationSubscription::stopListener() {
    if (server_ == nullptr) return;
    // The order matters: the stop lets WBS1_Listen return, the join waits until the thread has
    // left it, and the server is deleted after that.
    WBS1_Stop(server_);
    if (listener_.joinable()) {
        // An end reached on the listener's own thread (a fatal exit) cannot wait for it.
        if (listener_.get_id() == std::this_thread::get_id()) {
            listener_.detach();
        } else {
            listener_.join();
        }
    }
    WBS1_Delete(server_);
    server_ = nullptr;
}

// Judges the answer to the last request, so it must be called before the next one is made. The
// parser writes into the response text, which is therefore read once. what serves the traces.
bool IndicationSubscription::created(const char* what) {
    TLG1_ENTER("CIMQueryClass::setIndicationFilter");
    CIMXMLHandler handler(nullptr, 0);
    handler.parse(exchange_->responseText().getText());
    // The result of parse is not needed, because isMethodResponse includes it. Without this test,
    // a text that is no CIM answer would have error code 0 and pass for success.
    const bool answer = handler.isMethodResponse();
    TLG1_TRACE(TLG1_DETAIL1, "Instance name is %s\n", cimtrace::shown(handler.getInstanceName()).c_str());
    if (handler.getErrorCode() == 0 && answer) return true;
    // An instance of this name is this agent's own, left when an earlier clean-up failed, so it
    // counts as created. Code 11 in a whole answer gives true; another code, such as 5, gives
    // false.
    if (handler.getErrorCode() == kCimErrorAlreadyExists && answer) {
        TLG1_TRACE(TLG1_DETAIL, "The indication %s of %s is already there", what, group());
        return true;
    }
    exchange_->setErrorCode(GENERIC_ERROR);
    TLG1_TRACE(TLG1_ERROR, "Failed to create the indication %s of %s: CIM error %d %s", what, group(),
               handler.getErrorCode(),
               answer ? cimtrace::shown(handler.getErrorDescription()).c_str() : "(answer not well-formed)");
    return false;
}

// The caller holds the exchange's lock, as start and retry do. A failed step returns at once with
// subscribed_ still false, and the next retry begins again with the clean-up. A listener that was
// opened stays, so its token and destination are the same in the next attempt.
void IndicationSubscription::subscribe() {
    TLG1_ENTER("CIMQueryClass::setIndicationFilter");
    const CIMSettings settings = CIMSettings::read();
    if (server_ == nullptr && !openListener(settings, settings.serverIsLocal())) {
        exchange_->setErrorCode(GENERIC_ERROR);
        return;
    }
    // Names of this agent's own instances: another class, or another agent
    // on the same CIM server, neither replaces nor deletes them.
    std::string owner = localHostName() + ":" + instanceName.getText() + ":" + group();
    // The names are set ahead of cleanLocked, which does nothing while filterName_ is empty.
    filterName_ = "UMX CIM Listener " + owner;
    handlerName_ = "UMX CIM Handler " + owner;
    systemName_ = settings.host;
    // The namespace is needed in two spellings: with "%2F", the URL form of the slash, as the
    // object of the request, and with a plain slash as the value of SourceNamespace below.
    const std::string object = queryClass_->joinedNamespace("%2F");

    cleanLocked();  // what an earlier run may have left

    XDP::String request(2048);
    HashMap properties;
    fillInstanceKeys(&properties, false);
    const std::string sourceNamespace = queryClass_->joinedNamespace("/");
    properties.put("SourceNamespace", sourceNamespace.c_str());
    properties.put("QueryLanguage", "WQL");
    properties.put("Query", queryClass_->getIndicationFilter());
    queryClass_->makeCreateInstanceRequest("CIM_IndicationFilter", &properties, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Create filter request: %s\n", request.getText());
    // Filter and handler come before the subscription because it refers to both. The && keeps
    // created from reading an old answer when the request itself failed.
    if (!exchange_->makeRequest("CreateInstance", object.c_str(), request.getText()) || !created("filter")) return;
    // Exports come from where the server was reached, from now on: the
    // subscription, and the first export, follow.
    gate_.setServer(exchange_->lastServerAddress());

    // The map is used again; without clearing, the filter's query properties would be sent as the
    // handler's.
    properties.clear();
    fillInstanceKeys(&properties, true);
    properties.put("Owner", "UMX Agent");
    properties.put("Destination", destination_.c_str());
    queryClass_->makeCreateInstanceRequest("CIM_IndicationHandlerCIMXML", &properties, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Create Handler request: %s\n", gate_.withoutToken(request.getText()).c_str());
    if (!exchange_->makeRequest("CreateInstance", object.c_str(), request.getText()) || !created("handler")) return;

    makeSubscriptionRequest(true, &request);
    // Traced as it is: the subscription names the handler by its keys and does not hold the
    // destination with the token.
    TLG1_TRACE(TLG1_DETAIL1, "Create subscription request: %s\n", request.getText());
    if (!exchange_->makeRequest("CreateInstance", object.c_str(), request.getText()) || !created("subscription"))
        return;

    // Set after the third success, so a half-made set-up still looks unsubscribed to retry.
    subscribed_ = true;
    // Replaces the error code that an earlier failed attempt may have set.
    exchange_->setErrorCode(OBJECT_ACTIVE);
    TLG1_TRACE(TLG1_DETAIL, "%s subscribed to %s at %s", group(), queryClass_->getIndicationFilter(),
               gate_.withoutToken(destination_).c_str());
}

// Reports the outcome without returning it: an error in the answer does not keep cleanLocked from
// deleting the next instance. Code 6, not found, is normal when no earlier run left anything, and
// is not traced as a failure.
void IndicationSubscription::traceDeleteAnswer(const char* what) {
    TLG1_ENTER("CIMQueryClass::cleanCIMListener");
    CIMXMLHandler handler(nullptr, 0);
    handler.parse(exchange_->responseText().getText());
    const std::string description = cimtrace::shown(handler.getErrorDescription());
    TLG1_TRACE(TLG1_DETAIL1, "Error code=%d description=%s", handler.getErrorCode(), description.c_str());
    if (!handler.isMethodResponse()) {
        TLG1_TRACE(TLG1_ERROR, "Failed to delete the indication %s of %s: the answer is not well-formed", what,
                   group());
    } else if (handler.getErrorCode() != 0 && handler.getErrorCode() != kCimErrorNotFound) {
        TLG1_TRACE(TLG1_ERROR, "Failed to delete the indication %s of %s: CIM error %d %s", what, group(),
                   handler.getErrorCode(), description.c_str());
    }
}

// For callers that do not hold the exchange's lock; subscribe and finish hold it already and call
// cleanLocked.
void IndicationSubscription::clean() {
    MutexLock hold(&exchange_->lock());
    cleanLocked();
}

void IndicationSubscription::cleanLocked() {
    TLG1_ENTER("CIMQueryClass::cleanCIMListener");
    if (filterName_.empty()) return;  // never set up: nothing of ours on the server
    const std::string object = queryClass_->joinedNamespace("%2F");
    XDP::String request(2048);
    // The subscription goes first, since it refers to the other two and a server may refuse to
    // delete instances still in use. When a request fails as a whole, the remaining deletions are
    // not tried.
    makeSubscriptionRequest(false, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Delete subscription request: %s\n", request.getText());
    if (!exchange_->makeRequest("DeleteInstance", object.c_str(), request.getText())) return;
    traceDeleteAnswer("subscription");

    HashMap keys;
    fillInstanceKeys(&keys, false);
    queryClass_->makeDeleteInstanceRequest("CIM_IndicationFilter", &keys, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Delete filter request: %s\n", request.getText());
    if (!exchange_->makeRequest("DeleteInstance", object.c_str(), request.getText())) return;
    traceDeleteAnswer("filter");

    // The two system keys are the same for filter and handler, so just these two are replaced.
    keys.put("CreationClassName", "CIM_IndicationHandlerCIMXML");
    keys.put("Name", handlerName_.c_str());
    queryClass_->makeDeleteInstanceRequest("CIM_IndicationHandlerCIMXML", &keys, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Delete handler request: %s\n", request.getText());
    if (!exchange_->makeRequest("DeleteInstance", object.c_str(), request.getText())) return;
    traceDeleteAnswer("handler");
}

void IndicationSubscription::end() {
    // forget waits for a running endAll and lets startedMutex go before finish takes the
    // exchange's lock. If endAll came first, finish finds ending_ set and returns.
    forget();
    finish();
}

void IndicationSubscription::finish() {
    TLG1_ENTER("CIMQueryClass::endIndications");
    MutexLock hold(&exchange_->lock());
    if (ending_) return;
    // Set under the lock and not reset here, it shuts out later set-ups by start and retry and
    // makes a second finish do nothing.
    ending_ = true;
    // Without an attempt there is no listener to stop and no instance to delete.
    if (!setUpTried_) return;
    // The server is told to drop the subscription while the listener still runs, so that exports
    // sent until then find someone listening.
    cleanLocked();
    subscribed_ = false;
    stopListener();
}
