// The indication side of a filtered CIM query class (CIMIndications.h):
// the filter, the subscription's course, and the listener's service
// routine, which lets through what the gate admits and turns a whole
// ExportIndication request into an event.
#include "query_classes/cim/CIMIndications.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "query_classes/cim/CIMExchange.h"
#include "query_classes/cim/CIMTrace.h"
#include "query_classes/cim/CIMXMLHandler.h"
#include "results/ResultInstance.h"

CIMIndications::CIMIndications(CIMIndicationSink* queryClass, CIMExchange* exchange)
    : queryClass_(queryClass), subscription_(queryClass, exchange) {}

// The filter comes from strdup, so it is released with free, not delete.
CIMIndications::~CIMIndications() { free(filter_); }

// ---------------------------------------------------------------- the filter

void CIMIndications::setFilter(const char* filter) {
    TLG1_ENTER("CIMQueryClass::setIndicationFilter");
    // The old copy goes before the new one is made, so the argument must not be the pointer this
    // object already holds.
    free(filter_);
    // A null filter is stored as an empty string. The object then still counts as filtered, and
    // start and retry go through to the subscription.
    filter_ = strdup(filter != nullptr ? filter : "");
}

void CIMIndications::start() {
    // Without a filter the class has no indications to subscribe to, so the call does nothing.
    if (filter_ != nullptr) subscription_.start();
}

void CIMIndications::retry() {
    if (filter_ != nullptr) subscription_.retry();
}

// ---------------------------------------------------------------- the listener

CIMIndications::Outcome CIMIndications::received(char* text) {
    TLG1_ENTER("CIMQueryClass::indicationReceived");
    // The handler is given the address of this cursor, so the cursor is declared first and
    // outlives it.
    ListCursor cursor = queryClass_->indicationColumns();
    CIMXMLHandler handler(&cursor, queryClass_->indicationColumnCount());
    handler.parse(text);
    // Tested before the export check so that text which is no CIM message gets its own answer;
    // serve sends a different CIMError line for each of the two outcomes.
    if (!handler.isCimMessage()) return kNotWellFormed;
    if (!handler.isExportIndication()) return kNotAnExport;
    std::vector<ResultInstance*> rows = handler.takeResults();
    queryClass_->takeIndication(rows[0]);  // takes the row; a whole export holds one
    // Ownership of the first row has passed to the class. Any further rows still belong to this
    // method and would leak if they were not deleted.
    for (size_t i = 1; i < rows.size(); i++) delete rows[i];
    return kIndicationTaken;
}

WBS1_stc_t CIMIndications::refuse(WBS1_request_struct* call, int status, const char* reason, const char* header) {
    TLG1_ENTER("CIMQueryClass::indication_service");
    unsigned long count = 0;
    // The gate counts the refusal and decides whether it is traced; the response below is sent
    // either way. The path is traced without its token, which would otherwise end up in the log.
    if (subscription_.gate().countRefusal(&count)) {
        const std::string path = subscription_.gate().withoutToken(call->path != nullptr ? call->path : "");
        TLG1_TRACE(TLG1_ERROR, "Indication for %s refused: %s (from %s, path %s); %lu refused so far",
                   queryClass_->indicationGroup(), reason, cimtrace::shown(call->peer).c_str(), cimtrace::shown(path).c_str(),
                   count);
    }
    // With a null header the count passed below is 0, so this entry is not used. A refused method
    // passes "Allow: POST" and a count of 1.
    WBS1_header_t line = {WBS1_HDR_LINE, -1, header};
    return WBS1_Response(call->request, status, header != nullptr ? 1 : 0, &line);
}

WBS1_stc_t CIMIndications::serve(WBS1_request_struct* call) {
    TLG1_ENTER("CIMQueryClass::indication_service");
    WBS1_request_t request = call->request;
    // The gate is asked before the body is read, so a sender it turns away cannot make the agent
    // take in or parse a request. Status 0 means admitted; any other value is the HTTP status to
    // refuse with.
    IndicationGate::Verdict verdict = subscription_.gate().check(call->peer, call->path, call->secure != 0);
    if (verdict.status != 0) return refuse(call, verdict.status, verdict.reason, nullptr);
    if (call->method == nullptr || strcmp(call->method, "POST") != 0)
        return refuse(call, 405, "not a POST", "Allow: POST");
    std::string text = CIMExchange::entityText(request);
    TLG1_TRACE(TLG1_DETAIL1, "Response: %s\n", cimtrace::shown(text, cimtrace::kBodyExcerpt).c_str());

    // A NUL would end the text early: what follows it would go unread.
    Outcome outcome = strlen(text.c_str()) == text.size() ? received(&text[0]) : kNotWellFormed;
    if (outcome == kNotWellFormed)
        return refuse(call, 400, "not well-formed CIM-XML", "CIMError: request-not-well-formed");
    if (outcome == kNotAnExport)
        return refuse(call, 400, "not a whole ExportIndication request", "CIMError: request-not-valid");

    // As in CIMExchange::makeRequest, the CIM header rides in the Cache-Control value after a line
    // break. By now the row has already been handed to the class, so the event stands even if
    // sending the answer fails.
    const char* headerText = "no-cache\r\nCIMExport: MethodResponse";
    WBS1_header_t header = {WBS1_HDR_CACHE_CONTROL, -1, headerText};
    TLG1_TRACE(TLG1_DETAIL1, "Headers: %s\n", headerText);
    WBS1_Response(request, 0, 1, &header);
    // Sixteen bytes hold any 32-bit int: at most ten digits, a sign and the terminator.
    char id[16];
    snprintf(id, sizeof id, "%d", CIMExchange::takeMessageId());
    std::string answer = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n"
                                     "<MESSAGE ID=\"") +
                         id +
                         "\" PROTOCOLVERSION=\"1.0\">\n<SIMPLEEXPRSP>\n<EXPMETHODRESPONSE NAME=\"ExportIndication\">\n"
                         "<IRETURNVALUE></IRETURNVALUE>\n</EXPMETHODRESPONSE>\n</SIMPLEEXPRSP>\n</MESSAGE>\n</CIM>\n";
    TLG1_TRACE(TLG1_DETAIL1, "Sending responde: %s\n", answer.c_str());
    // The length is taken from the finished text, so it already covers the varying number of
    // digits in the message ID.
    WBS1_stc_t stc = WBS1_CreateEntity(request, WBS1_ENTITY_FIXED, answer.size());
    WBS1_Put(request, answer.data(), answer.size());
    return stc;
}
