// The CIM query class: configuration, the CIM-XML request texts and the
// collection. The exchange: CIMExchange.cpp; indications: CIMIndications.cpp
// and IndicationSubscription.cpp.
#include "query_classes/cim/CIMQueryClass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "foundation/XMLText.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/cim/CIMTrace.h"
#include "query_classes/cim/CIMXMLHandler.h"
#include "results/ResultInstance.h"


namespace {

// The copy comes from strdup, so it is released with free, not delete. A null text gives an empty
// copy.
char* copyOf(const char* text) { return strdup(text != nullptr ? text : ""); }

}  // namespace

// ---------------------------------------------------------------- the class

CIMQueryClass::CIMQueryClass(const char* application, const char* attributeGroup, const char* nameSpace,
                             const char* className)
    : ResultsManager(application, attributeGroup, DV_CIM),
      className_(copyOf(className)),
      indications_(this, &exchange_) {
    TLG1_ENTER("CIMQueryClass::CIMQueryClass");
    TLG1_TRACE(TLG1_DETAIL1, "New CMIQueryClass: %s %s %s %s\n", application, attributeGroup, nameSpace, className);
    std::string component;
    // The terminating zero counts as a separator too, so the last component is stored before the
    // loop breaks. Empty components are dropped: "/root//cimv2" gives "root" and "cimv2".
    for (const char* p = nameSpace != nullptr ? nameSpace : "";; p++) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (!component.empty()) namespaceComponents_.add(strdup(component.c_str()));
            component.clear();
            if (*p == '\0') break;
        } else {
            component += *p;
        }
    }
    // The components are joined again rather than nameSpace copied, so "root\cimv2" is kept as
    // "root/cimv2".
    namespacePath_.copy(joinedNamespace("/").c_str());
}

CIMQueryClass::~CIMQueryClass() {
    TLG1_ENTER("CIMQueryClass::~CIMQueryClass");
    // This comes before the frees: the clean-up's request bodies are built from the namespace
    // components, and until the listener stops an indication can still reach this class from its
    // thread.
    indications_.end();
    free(className_);
    // The list hands its entries out as const, but they are the strdup copies the constructor
    // added, owned here.
    for (int i = 0; i < namespaceComponents_.getCount(); i++) free(const_cast<void*>(namespaceComponents_.get(i)));
    clearResultSet();
}

std::string CIMQueryClass::joinedNamespace(const char* separator) const {
    std::string joined;
    // The separator goes between components only: "root" and "cimv2" with "%2F" give
    // "root%2Fcimv2", and an empty list gives an empty text.
    for (int i = 0; i < namespaceComponents_.getCount(); i++) {
        if (i > 0) joined += separator;
        joined += static_cast<const char*>(namespaceComponents_.get(i));
    }
    return joined;
}

void CIMQueryClass::printResults() {
    TLG1_ENTER("CIMQueryClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for CIM class");
    printResultInstances();
}

void CIMQueryClass::start() {
    TLG1_ENTER("CIMQueryClass::start");
    // The base class goes first, because once the listener is open an indication can arrive on its
    // thread and go out through the base class's sendEventData.
    ResultsManager::start();
    indications_.start();
}

// ---------------------------------------------------------------- request texts

void CIMQueryClass::sanitizeString(const char* text, XDP::String* out) {
    // The request is UTF-8: a UTF-8 character goes as it is. A byte that
    // starts none (text of another code page) goes as the character of its
    // value, so that the request stays well-formed.
    XMLText::append(out, text, XMLText::STRICT);
}

// Builds the whole body in request from the envelope, the namespace path and one PROPERTY for each
// map entry, in the order the map's iterator gives them. Names and values pass through
// sanitizeString, so a quote or an ampersand in a WQL query cannot break the markup.
void CIMQueryClass::makeCreateInstanceRequest(const char* className, HashMap* properties, XDP::String* request) {
    // The appends below add to what is there, so a reused buffer would otherwise hold two
    // documents.
    request->empty();
    appendEnvelopeStart(request, "CreateInstance");
    appendNamespacePath(request, true);
    request->append("<IPARAMVALUE NAME=\"NewInstance\">\n<INSTANCE CLASSNAME=\"");
    sanitizeString(className, request);
    request->append("\"\n>");
    HashMapIterator it = properties->iterator();
    while (it.hasNext()) {
        it.next();
        request->append("<PROPERTY NAME=\"");
        sanitizeString(it.getKey(), request);
        request->append("\" TYPE=\"string\"><VALUE>");
        sanitizeString(static_cast<const char*>(it.getData()), request);
        request->append("</VALUE></PROPERTY>\n");
    }
    request->append("</INSTANCE>\n</IPARAMVALUE>\n");
    appendEnvelopeEnd(request);
}

// Works as makeCreateInstanceRequest does, but names an existing instance: keys must hold the key
// properties that identify it. KEYVALUE is written without a VALUETYPE, which CIM-XML takes as a
// string.
void CIMQueryClass::makeDeleteInstanceRequest(const char* className, HashMap* keys, XDP::String* request) {
    request->empty();
    appendEnvelopeStart(request, "DeleteInstance");
    appendNamespacePath(request, true);
    request->append("<IPARAMVALUE NAME=\"InstanceName\">\n<INSTANCENAME CLASSNAME=\"");
    sanitizeString(className, request);
    request->append("\">\n");
    HashMapIterator it = keys->iterator();
    while (it.hasNext()) {
        it.next();
        request->append("<KEYBINDING NAME=\"");
        sanitizeString(it.getKey(), request);
        request->append("\"><KEYVALUE>");
        sanitizeString(static_cast<const char*>(it.getData()), request);
        request->append("</KEYVALUE></KEYBINDING>\n");
    }
    request->append("</INSTANCENAME>\n</IPARAMVALUE>\n");
    appendEnvelopeEnd(request);
}

// ---------------------------------------------------------------- collection

void CIMQueryClass::appendEnvelopeStart(XDP::String* request, const char* method) {
    // Sixteen bytes hold any 32-bit int with its sign and the terminating zero. Each envelope
    // takes a new message ID, so building a body uses one up even if it is not sent.
    char id[16];
    snprintf(id, sizeof id, "%d", takeMessageId());
    request->append("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n<MESSAGE ID=\"");
    request->append(id);
    request->append("\" PROTOCOLVERSION=\"1.0\">\n<SIMPLEREQ>\n<IMETHODCALL NAME=\"");
    // The method name is not escaped, unlike the other names; the callers here pass literals.
    request->append(method);
    request->append("\">\n");
}

// Closes, innermost first, the four elements that appendEnvelopeStart left open, so the two must
// be used as a pair.
void CIMQueryClass::appendEnvelopeEnd(XDP::String* request) {
    request->append("</IMETHODCALL>\n</SIMPLEREQ>\n</MESSAGE>\n</CIM>\n");
}

// ownLines changes the layout only; the elements and their order, outermost namespace first, are
// the same either way.
void CIMQueryClass::appendNamespacePath(XDP::String* request, bool ownLines) {
    const char* end = ownLines ? "\n" : "";
    request->append("<LOCALNAMESPACEPATH>");
    request->append(end);
    for (int i = 0; i < namespaceComponents_.getCount(); i++) {
        request->append("<NAMESPACE NAME=\"");
        sanitizeString(static_cast<const char*>(namespaceComponents_.get(i)), request);
        request->append("\"/>");
        request->append(end);
    }
    request->append("</LOCALNAMESPACEPATH>\n");
}

void CIMQueryClass::collectData(char* requestId) {
    TLG1_ENTER("CIMQueryClass::collectData");
    // The retry comes before the base class's collection, and so before internalCollectData and
    // outside the lock that method takes.
    indications_.retry();
    ResultsManager::collectData(requestId);
}

void CIMQueryClass::internalCollectData(char* requestId) {
    TLG1_ENTER("CIMQueryClass::internalCollectData");
    (void)requestId;
    // Leaving before the lock means that a sample of a filtered class neither waits for a running
    // exchange nor changes the error code here.
    if (indications_.filter() != nullptr) return;  // rows come only from indications
    // Held to the end of the method, because the response text belongs to the exchange and another
    // request would replace it while it is being parsed.
    MutexLock hold(&exchange_.lock());
    XDP::String request(1024);
    appendEnvelopeStart(&request, "EnumerateInstances");
    appendNamespacePath(&request, false);
    request.append("<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"");
    sanitizeString(className_, &request);
    request.append("\"/></IPARAMVALUE>\n<IPARAMVALUE NAME=\"LocalOnly\"><VALUE>FALSE</VALUE></IPARAMVALUE>\n"
                   "<IPARAMVALUE NAME=\"DeepInheritance\"><VALUE>FALSE</VALUE></IPARAMVALUE>\n");
    appendEnvelopeEnd(&request);
    // On false makeRequest has already set the error code, and there is no response to parse or
    // release.
    if (!makeRequest("EnumerateInstances", joinedNamespace("%2F").c_str(), request.getText())) return;

    ListCursor cursor = getMetricCursor();
    CIMXMLHandler handler(&cursor, getMetricCount());
    handler.parse(exchange_.responseText().getText());  // rows before a syntax error count
    // The handler keeps names and values in strings of its own, so the response can go before the
    // rows are used.
    exchange_.releaseResponse();
    // Taking the rows empties the handler, whose destructor would otherwise delete rows that
    // addResultInstance has been given.
    std::vector<ResultInstance*> rows = handler.takeResults();
    for (ResultInstance* row : rows) {
        TLG1_TRACE(TLG1_DETAIL1, "Instance %s\n", cimtrace::shown(row->getInstanceName()).c_str());
        addResultInstance(row);
    }
    // The order of these tests ranks the outcomes. An answer cut off after two instances still
    // adds both rows but reports GENERIC_ERROR; in a complete answer, rows outrank an ERROR
    // element.
    if (!handler.isMethodResponse()) {
        // Cut short, garbage, or something else than an answer: a failure,
        // whatever rows came before it.
        exchange_.setErrorCode(GENERIC_ERROR);
        TLG1_TRACE(TLG1_ERROR, "The answer to EnumerateInstances of %s is not a well-formed CIM-XML response",
                   className_);
    } else if (!rows.empty()) {
        exchange_.setErrorCode(OBJECT_ACTIVE);
    } else if (handler.getErrorCode() != 0) {
        exchange_.setErrorCode(GENERIC_ERROR);
        TLG1_TRACE(TLG1_ERROR, "Error code=%d description=%s", handler.getErrorCode(),
                   cimtrace::shown(handler.getErrorDescription()).c_str());
    } else {
        // A complete answer with neither rows nor an error code has a status of its own, so an
        // empty class can be told from a failed request.
        exchange_.setErrorCode(NO_INSTANCES_RETURNED);
    }
}
