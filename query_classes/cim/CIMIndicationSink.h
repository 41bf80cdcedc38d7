// CIMIndicationSink: what the indication side of a CIM query class
// (CIMIndications, IndicationSubscription) needs of the class, which
// implements it: the names and request texts of the subscription, the
// columns an indication is read into, and where its row goes. The
// indication side knows nothing else of the class.
#pragma once

#include <string>

#include "foundation/HashMap.h"
#include "foundation/ListElement.h"
#include "foundation/XDPString.h"
#include "platform/http/wbs1.h"

class ResultInstance;

class CIMIndicationSink {
public:
    // The class's attribute group (in the subscription's names and traces).
    virtual char* indicationGroup() = 0;
    // The class's filter (a WQL query), or nullptr.
    virtual const char* getIndicationFilter() const = 0;

    // The request texts (CIMQueryClass.h).
    virtual void appendEnvelopeStart(XDP::String* request, const char* method) = 0;
    virtual void appendEnvelopeEnd(XDP::String* request) = 0;
    virtual void appendNamespacePath(XDP::String* request, bool ownLines) = 0;
    virtual void makeCreateInstanceRequest(const char* className, HashMap* properties, XDP::String* request) = 0;
    virtual void makeDeleteInstanceRequest(const char* className, HashMap* keys, XDP::String* request) = 0;
    virtual std::string joinedNamespace(const char* separator) const = 0;

    // The columns an indication's row is read into, and their number.
    virtual ListCursor indicationColumns() = 0;
    virtual int indicationColumnCount() = 0;
    // Takes row (ownership passes) as one of the class's events.
    virtual void takeIndication(ResultInstance* row) = 0;
    // One request to the class's listener (CIMIndications::serve).
    virtual WBS1_stc_t serveIndication(WBS1_request_struct* call) = 0;

protected:
    ~CIMIndicationSink() = default;
};
