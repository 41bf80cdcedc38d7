// The CIM query class's side of its indications: the CIM-XML texts of the
// set-up's requests, the filter, and the listener's service routine, which
// lets through what the gate admits and turns a whole ExportIndication
// request into an event. The subscription itself (listener, filter, handler,
// subscription at the server) is IndicationSubscription.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/XMLText.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/cim/CIMQueryClass.h"
#include "query_classes/cim/CIMTrace.h"
#include "query_classes/cim/CIMXMLHandler.h"
#include "results/ResultInstance.h"

// ---------------------------------------------------------------- XML texts

void CIMQueryClass::sanitizeString(const char* text, XDP::String* out) {
    // The request is UTF-8: a UTF-8 character goes as it is. A byte that
    // starts none (text of another code page) goes as the character of its
    // value, so that the request stays well-formed.
    XMLText::append(out, text, XMLText::STRICT);
}

void CIMQueryClass::makeCreateInstanceRequest(const char* className, HashMap* properties, XDP::String* request) {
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

// ---------------------------------------------------------------- the filter

void CIMQueryClass::setIndicationFilter(const char* filter) {
    TLG1_ENTER("CIMQueryClass::setIndicationFilter");
    free(filter_);
    filter_ = strdup(filter != nullptr ? filter : "");
}

void CIMQueryClass::start() {
    TLG1_ENTER("CIMQueryClass::start");
    ResultsManager::start();
    if (filter_ == nullptr) return;
    indications_.start();
}

void CIMQueryClass::cleanCIMListener() { indications_.clean(); }

// ---------------------------------------------------------------- the listener

CIMQueryClass::IndicationOutcome CIMQueryClass::indicationReceived(char* text) {
    TLG1_ENTER("CIMQueryClass::indicationReceived");
    ListCursor cursor = getMetricCursor();
    CIMXMLHandler handler(&cursor, getMetricCount());
    handler.parse(text);
    if (!handler.isCimMessage()) return kNotWellFormed;
    if (!handler.isExportIndication()) return kNotAnExport;
    std::vector<ResultInstance*> rows = handler.takeResults();
    sendEventData(rows[0]);  // takes the row; a whole export holds one
    for (size_t i = 1; i < rows.size(); i++) delete rows[i];
    return kIndicationTaken;
}

WBS1_stc_t CIMQueryClass::refuseIndication(WBS1_request_struct* call, int status, const char* reason,
                                           const char* header) {
    TLG1_ENTER("CIMQueryClass::indication_service");
    unsigned long count = 0;
    if (indications_.gate().countRefusal(&count)) {
        const std::string path = indications_.gate().withoutToken(call->path != nullptr ? call->path : "");
        TLG1_TRACE(TLG1_ERROR, "Indication for %s refused: %s (from %s, path %s); %lu refused so far",
                   getAttributeGroup(), reason, cimtrace::shown(call->peer).c_str(), cimtrace::shown(path).c_str(),
                   count);
    }
    WBS1_header_t line = {WBS1_HDR_LINE, -1, header};
    return WBS1_Response(call->request, status, header != nullptr ? 1 : 0, &line);
}

WBS1_stc_t CIMQueryClass::indication_service(WBS1_request_struct* call) {
    TLG1_ENTER("CIMQueryClass::indication_service");
    CIMQueryClass* self = static_cast<CIMQueryClass*>(call->context);
    WBS1_request_t request = call->request;
    IndicationGate::Verdict verdict = self->indications_.gate().check(call->peer, call->path, call->secure != 0);
    if (verdict.status != 0) return self->refuseIndication(call, verdict.status, verdict.reason, nullptr);
    if (call->method == nullptr || strcmp(call->method, "POST") != 0)
        return self->refuseIndication(call, 405, "not a POST", "Allow: POST");
    WBS1_entity_info_t info;
    size_t length = 0;
    WBS1_OpenEntity(request, &info, &length);
    std::string text(length, '\0');
    size_t got = 0;
    while (got < length) {
        size_t n = length - got;
        if (WBS1_Get(request, &text[got], &n) != WBS1_OK || n == 0) break;
        got += n;
    }
    text.resize(got);
    TLG1_TRACE(TLG1_DETAIL1, "Response: %s\n", cimtrace::shown(text, cimtrace::kBodyExcerpt).c_str());

    // A NUL would end the text early: what follows it would go unread.
    IndicationOutcome outcome = strlen(text.c_str()) == got ? self->indicationReceived(&text[0]) : kNotWellFormed;
    if (outcome == kNotWellFormed)
        return self->refuseIndication(call, 400, "not well-formed CIM-XML", "CIMError: request-not-well-formed");
    if (outcome == kNotAnExport)
        return self->refuseIndication(call, 400, "not a whole ExportIndication request", "CIMError: request-not-valid");

    const char* headerText = "no-cache\r\nCIMExport: MethodResponse";
    WBS1_header_t header = {WBS1_HDR_CACHE_CONTROL, -1, headerText};
    TLG1_TRACE(TLG1_DETAIL1, "Headers: %s\n", headerText);
    WBS1_Response(request, 0, 1, &header);
    char id[16];
    snprintf(id, sizeof id, "%d", takeMessageId());
    std::string answer = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n"
                                     "<MESSAGE ID=\"") +
                         id +
                         "\" PROTOCOLVERSION=\"1.0\">\n<SIMPLEEXPRSP>\n<EXPMETHODRESPONSE NAME=\"ExportIndication\">\n"
                         "<IRETURNVALUE></IRETURNVALUE>\n</EXPMETHODRESPONSE>\n</SIMPLEEXPRSP>\n</MESSAGE>\n</CIM>\n";
    TLG1_TRACE(TLG1_DETAIL1, "Sending responde: %s\n", answer.c_str());
    WBS1_stc_t stc = WBS1_CreateEntity(request, WBS1_ENTITY_FIXED, answer.size());
    WBS1_Put(request, answer.data(), answer.size());
    return stc;
}
