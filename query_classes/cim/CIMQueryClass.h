// CIMQueryClass: the query class of a cimom element. Its rows are the
// instances of one CIM class, enumerated from a CIM server with CIM-XML over
// HTTP at every expired sample; or, when the element has a filter, the
// indications the server exports to the class's own listener, each one an
// event.
//
// The class keeps its own part, the namespace, the CIM-XML request texts
// and the rows, and holds what owns the rest: its exchange with the CIM
// server (CIMExchange.h: connection settings, authentication, the answer
// and the lock over the class's requests) and its indication side
// (CIMIndications.h: the filter, the subscription and the listener's gate).
// The members the query class has always had stay as thin forwarders.
//
// Locks: the exchange's lock serialises the class's requests (the answer,
// the subscription's state); the listener's service routine takes none of
// them (only the gate's own).
#pragma once

#include <memory>
#include <string>

#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/XDPString.h"
#include "platform/http/wbs1.h"
#include "query_classes/cim/CIMChallengeFile.h"
#include "query_classes/cim/CIMExchange.h"
#include "query_classes/cim/CIMIndicationSink.h"
#include "query_classes/cim/CIMIndications.h"
#include "query_classes/cim/CIMSettings.h"
#include "results/ResultsManager.h"

class CIMQueryClass : public ResultsManager, public CIMIndicationSink {
public:
    // Copies the texts; ns is split at every '/' and '\'.
    CIMQueryClass(const char* application, const char* attributeGroup, const char* nameSpace, const char* className);
    // Deletes the subscription, filter and handler a start made and stops
    // the listener; frees the texts and the rows.
    ~CIMQueryClass() override;

    void printResults() override REQUIRES(sampleLock());
    // One EnumerateInstances request; nothing for a class with a filter.
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    // A filtered class whose subscription is not in place tries again first.
    void collectData(char* requestId) override REQUIRES(sampleLock());
    // A filtered class opens its listener and subscribes.
    void start() override;
    char* getPerfObjectName() override { return className_; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return PERF_OBJECT_ACTIVE; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override {
        return static_cast<PERF_OBJECT_ERROR_CODE>(exchange_.errorCode());
    }
    const char* getClassName() const { return className_; }

    // The class's one exchange (CIMExchange.h), and its lock: held by the
    // caller of the three below.
    CIMExchange& exchange() { return exchange_; }
    Mutex& exchangeLock() RETURN_CAPABILITY(exchange_.lock()) { return exchange_.lock(); }
    // Sends body as one CIM request for the intrinsic method on object (the
    // namespace path, "%2F"-joined). True when a response body arrived: it is
    // then the response text; a CIM error inside it is the caller's to read.
    // False sets the error code.
    bool makeRequest(const char* method, const char* object, const char* body) REQUIRES(exchange_.lock()) {
        return exchange_.makeRequest(method, object, body);
    }
    XDP::String& getResponseText() REQUIRES(exchange_.lock()) { return exchange_.responseText(); }
    // Where the last request reached the server (numeric address).
    const std::string& lastServerAddress() const REQUIRES(exchange_.lock()) { return exchange_.lastServerAddress(); }
    // The code getPerfErrorCode reports until the next request sets one.
    void setErrorCode(PERF_OBJECT_ERROR_CODE code) { exchange_.setErrorCode(code); }
    // The parts of every request body: the envelope around the method call
    // and the namespace path (ownLines: a line for each element).
    void appendEnvelopeStart(XDP::String* request, const char* method) override;
    void appendEnvelopeEnd(XDP::String* request) override;
    void appendNamespacePath(XDP::String* request, bool ownLines) override;

    // ---- indications (CIMIndications.h: the side that owns them)
    // Marks the class as an indication consumer with this WQL query (copied).
    void setIndicationFilter(const char* filter) { indications_.setFilter(filter); }
    const char* getIndicationFilter() const override { return indications_.filter(); }
    // The subscription of a filtered class (its state, names and gate).
    IndicationSubscription& indications() { return indications_.subscription(); }
    // Deletes the subscription, then the filter, then the handler; each only
    // when the one before got an answer.
    void cleanCIMListener() { indications_.clean(); }
    // The request bodies of the set-up and clean-up.
    void makeCreateInstanceRequest(const char* className, HashMap* properties, XDP::String* request) override;
    void makeDeleteInstanceRequest(const char* className, HashMap* keys, XDP::String* request) override;
    // The listener's service routine (context: the class).
    static WBS1_stc_t indication_service(WBS1_request_struct* request) {
        return static_cast<CIMQueryClass*>(request->context)->indications_.serve(request);
    }
    // The indication side's view of the class (CIMIndicationSink.h).
    char* indicationGroup() override { return getAttributeGroup(); }
    ListCursor indicationColumns() override { return getMetricCursor(); }
    int indicationColumnCount() override { return getMetricCount(); }
    void takeIndication(ResultInstance* row) override { sendEventData(row); }
    WBS1_stc_t serveIndication(WBS1_request_struct* call) override { return indications_.serve(call); }
    using IndicationOutcome = CIMIndications::Outcome;
    // Turns one exported indication into an event; text is parsed in place.
    // Only a whole ExportIndication request gives one.
    IndicationOutcome indicationReceived(char* text) { return indications_.received(text); }

    // The next message ID of any CIM-XML message the agent builds (the first is 1).
    static int takeMessageId() { return CIMExchange::takeMessageId(); }
    // Appends text to out, escaped for XML content and attribute values.
    static void sanitizeString(const char* text, XDP::String* out);
    // Standard Base64 of text into out; false for an empty text.
    static bool encodeBase64(const char* text, size_t length, std::string* out) {
        return CIMExchange::encodeBase64(text, length, out);
    }
    // name from the environment when set and not empty, else dflt.
    static const char* mygetenv(const char* name, const char* dflt) { return CIMSettings::mygetenv(name, dflt); }
    // Reads the local-authentication challenge file at path into content
    // (CIMChallengeFile.h: which files are refused).
    static bool readChallengeFile(const char* path, long serverUser, std::string* content) {
        return CIMChallengeFile::read(path, serverUser, content);
    }
    static constexpr long kMaxChallengeFile = CIMChallengeFile::kMaxSize;
    // The namespace components joined with separator.
    std::string joinedNamespace(const char* separator) const override;

private:
    char* className_;
    List namespaceComponents_;  // owned texts
    XDP::String namespacePath_;

    CIMExchange exchange_;
    CIMIndications indications_;  // after exchange_, which it borrows
};
