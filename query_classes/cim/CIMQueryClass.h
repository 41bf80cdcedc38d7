// CIMQueryClass: the query class of a cimom element. Its rows are the
// instances of one CIM class, enumerated from a CIM server with CIM-XML over
// HTTP at every expired sample; or, when the element has a filter, the
// indications the server exports to the class's own listener, each one an
// event.
//
// Connection settings (read for every request): CIM_AUTH ("LOCAL", the
// default: the server's local authentication on localhost; anything else:
// Basic with CIM_USERID and CIM_PWD), CIM_HOSTNAME (localhost), CIM_PORT
// (5988), CIM_SSL ("YES": https on CIM_SSL_PORT, 5989). Credentials never
// reach a trace.
//
// Indications: a filtered class's start sets up its IndicationSubscription
// (a listener, and the filter, handler and subscription at the CIM server
// that make the server export to it; IndicationSubscription.h), which the
// class's deletion or the agent's end removes again.
//
// The listener is open to the network: an event comes only from a request
// its gate lets through (the CIM server's address, the destination's path
// with its secret token, TLS for https: IndicationGate.h) whose body is a
// whole ExportIndication request. Everything else is refused, counted and
// traced within bounds.
//
// Locks: exchangeLock_ serialises the class's requests (the response text,
// the subscription's state); the listener's service routine takes none of
// them (only the gate's own).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/XDPString.h"
#include "platform/http/wbs1.h"
#include "query_classes/cim/IndicationSubscription.h"
#include "results/ResultsManager.h"

struct CIMSettings;

class CIMQueryClass : public ResultsManager {
public:
    // Copies the texts; ns is split at every '/' and '\'.
    CIMQueryClass(const char* application, const char* attributeGroup, const char* nameSpace, const char* className);
    // Deletes the subscription, filter and handler a start made and stops
    // the listener; frees the texts and the rows.
    ~CIMQueryClass() override;

    void printResults() override;
    // One EnumerateInstances request; nothing for a class with a filter.
    void internalCollectData(char* requestId) override;
    // A filtered class whose subscription is not in place tries again first.
    void collectData(char* requestId) override;
    // A filtered class opens its listener and subscribes.
    void start() override;
    char* getPerfObjectName() override { return className_; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return PERF_OBJECT_ACTIVE; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override {
        return static_cast<PERF_OBJECT_ERROR_CODE>(errorCode_.load());
    }
    const char* getClassName() const { return className_; }

    // Sends body as one CIM request for the intrinsic method on object (the
    // namespace path, "%2F"-joined). True when a response body arrived: it is
    // then the response text; a CIM error inside it is the caller's to read.
    // False sets the error code.
    bool makeRequest(const char* method, const char* object, const char* body);
    XDP::String& getResponseText() { return *responseText_; }
    // Where the last request reached the server (numeric address).
    const std::string& lastServerAddress() const { return lastServerAddress_; }
    // The code getPerfErrorCode reports until the next request sets one.
    void setErrorCode(PERF_OBJECT_ERROR_CODE code) { errorCode_ = code; }
    // The parts of every request body: the envelope around the method call
    // and the namespace path (ownLines: a line for each element).
    void appendEnvelopeStart(XDP::String* request, const char* method);
    void appendEnvelopeEnd(XDP::String* request);
    void appendNamespacePath(XDP::String* request, bool ownLines);

    // ---- indications
    // Marks the class as an indication consumer with this WQL query (copied).
    void setIndicationFilter(const char* filter);
    const char* getIndicationFilter() const { return filter_; }
    // The subscription of a filtered class (its state, names and gate).
    IndicationSubscription& indications() { return indications_; }
    // Deletes the subscription, then the filter, then the handler; each only
    // when the one before got an answer.
    void cleanCIMListener();
    // The request bodies of the set-up and clean-up.
    void makeCreateInstanceRequest(const char* className, HashMap* properties, XDP::String* request);
    void makeDeleteInstanceRequest(const char* className, HashMap* keys, XDP::String* request);
    // The listener's service routine (context: the class).
    static WBS1_stc_t indication_service(WBS1_request_struct* request);
    enum IndicationOutcome { kIndicationTaken, kNotWellFormed, kNotAnExport };
    // Turns one exported indication into an event; text is parsed in place.
    // Only a whole ExportIndication request gives one.
    IndicationOutcome indicationReceived(char* text);

    // The next message ID of any CIM-XML message the agent builds (the first is 1).
    static int takeMessageId();
    // Appends text to out, escaped for XML content and attribute values.
    static void sanitizeString(const char* text, XDP::String* out);
    // Standard Base64 of text into out; false for an empty text.
    static bool encodeBase64(const char* text, size_t length, std::string* out);
    // name from the environment when set and not empty, else dflt.
    static const char* mygetenv(const char* name, const char* dflt);
    // Reads the local-authentication challenge file at path into content;
    // false (with a trace) for a file that is missing, not a regular file, a
    // link, not serverUser's (the owner of the server's end of the
    // connection, as WBS1_ActivityPeerUser names it; -1 when unknown), or
    // larger than kMaxChallengeFile. When the server is root (LocalSystem on
    // Windows), a file of the agent's own user is its too. One body for
    // UNIX (CIMChallengeFile.cpp), one for Windows (win/).
    static bool readChallengeFile(const char* path, long serverUser, std::string* content);
    static const long kMaxChallengeFile = 4096;
    // The namespace components joined with separator.
    std::string joinedNamespace(const char* separator) const;

private:
    bool authenticationValue(const CIMSettings& settings, std::string* value);
    WBS1_stc_t refuseIndication(WBS1_request_struct* call, int status, const char* reason, const char* header);

    // Its own buffer for each answer, let go once read: a huge answer keeps
    // no memory until the next request.
    std::unique_ptr<XDP::String> responseText_;
    char* className_;
    List namespaceComponents_;  // owned texts
    XDP::String namespacePath_;
    std::atomic<int> errorCode_;
    char* filter_;

    std::mutex exchangeLock_;
    std::string lastServerAddress_;  // where the last request reached the server
    IndicationSubscription indications_;  // after exchangeLock_, which it borrows

    static std::atomic<int> nextRequestId;
};
