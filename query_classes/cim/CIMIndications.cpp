// The CIM query class's indications: the listener that receives the
// ExportIndication requests of the CIM server, and the filter, handler and
// subscription that make the server send them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "agent/AgentInfo.h"
#include "agent/AgentMain.h"
#include "platform/baseservices/zvw.h"
#include "platform/http/qvn1.h"
#include "platform/nls/utf.h"
#include "query_classes/cim/CIMQueryClass.h"
#include "query_classes/cim/CIMSettings.h"
#include "query_classes/cim/CIMTrace.h"
#include "query_classes/cim/CIMXMLHandler.h"
#include "results/ResultInstance.h"

namespace {

const int kCimErrorNotFound = 6;
const int kCimErrorAlreadyExists = 11;
const int kListenerTimeoutSeconds = 120;
const char* const kDefaultListenPort = "1920";

// Started filtered classes, for the agent's end; and the numbers of their
// listeners' services.
std::mutex filteredMutex;
std::vector<CIMQueryClass*> filteredClasses;
std::atomic<int> listenerCount{0};

std::string localHostName() {
    char host[256] = "";
    UTL1_Info(UTL1_INFO_HOST, host, sizeof host);
    return host;
}

// The text after the first ':' of an address name ("ip.tcp:<host>").
std::string afterColon(const char* name) {
    const char* colon = strchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

// The bytes of a UTF-8 sequence that starts with lead, or 0 for a byte that
// starts none.
size_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- XML texts

void CIMQueryClass::sanitizeString(const char* text, XDP::String* out) {
    // The request is UTF-8: a UTF-8 character goes as it is. A byte that
    // starts none (text of another code page) goes as the character of its
    // value, so that the request stays well-formed.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (p != nullptr && *p != '\0') {
        char entity[8];
        size_t length = *p >= 0x80 ? utf8SequenceLength(*p) : 0;
        size_t written = 0;
        char character[4];
        if (length > 0 && strnlen(reinterpret_cast<const char*>(p), length) == length &&
            nls::convertUtf(nls::UTF_8, p, length, nls::UTF_8, character, sizeof character, &written) == nls::UTF_OK) {
            out->append(reinterpret_cast<const char*>(p), (int)length);
            p += length;
            continue;
        }
        switch (*p) {
            case '"': out->append("&quot;"); break;
            case '&': out->append("&amp;"); break;
            case '\'': out->append("&apos;"); break;
            case '<': out->append("&lt;"); break;
            case '>': out->append("&gt;"); break;
            default:
                if (*p < 32 || *p >= 128) {
                    snprintf(entity, sizeof entity, "&#%u;", (unsigned)*p);
                    out->append(entity);
                } else {
                    out->append((char)*p);
                }
        }
        p++;
    }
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

// The four keys of the filter or the handler, each binding on its own line
// (a line break inside KEYVALUE would become part of the key).
void CIMQueryClass::appendKeyBindings(XDP::String* request, bool handler) {
    const char* creationClass = handler ? "CIM_IndicationHandlerCIMXML" : "CIM_IndicationFilter";
    const std::string& name = handler ? handlerName_ : filterName_;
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
        sanitizeString(pair[1], request);
        request->append("</KEYVALUE></KEYBINDING>\n");
    }
    request->append("</INSTANCENAME>\n");
}

void CIMQueryClass::makeSubscriptionRequest(bool create, XDP::String* request) {
    request->empty();
    appendEnvelopeStart(request, create ? "CreateInstance" : "DeleteInstance");
    appendNamespacePath(request, false);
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
        appendKeyBindings(request, i == 1);
        request->append(create ? "</VALUE.REFERENCE>\n</PROPERTY.REFERENCE>\n" : "</VALUE.REFERENCE>\n</KEYBINDING>\n");
    }
    request->append(create ? "</INSTANCE>\n</IPARAMVALUE>\n" : "</INSTANCENAME>\n</IPARAMVALUE>\n");
    appendEnvelopeEnd(request);
}

void CIMQueryClass::fillInstanceKeys(HashMap* map, bool handler) {
    map->put("SystemCreationClassName", "CIM_ComputerSystem");
    map->put("SystemName", systemName_.c_str());
    map->put("CreationClassName", handler ? "CIM_IndicationHandlerCIMXML" : "CIM_IndicationFilter");
    map->put("Name", handler ? handlerName_.c_str() : filterName_.c_str());
}

// ---------------------------------------------------------------- set-up and clean-up

void CIMQueryClass::setIndicationFilter(const char* filter) {
    TLG1_ENTER("CIMQueryClass::setIndicationFilter");
    free(filter_);
    filter_ = strdup(filter != nullptr ? filter : "");
}

void CIMQueryClass::start() {
    TLG1_ENTER("CIMQueryClass::start");
    ResultsManager::start();
    if (filter_ == nullptr) return;
    rememberFilteredClass();
    std::lock_guard<std::mutex> hold(exchangeLock_);
    if (ending_) return;
    setUpTried_ = true;
    subscribe();
}

void CIMQueryClass::rememberFilteredClass() {
    static std::once_flag endHandler;
    std::call_once(endHandler, [] { atAgentEnd(endAllIndications); });
    std::lock_guard<std::mutex> hold(filteredMutex);
    if (std::find(filteredClasses.begin(), filteredClasses.end(), this) == filteredClasses.end())
        filteredClasses.push_back(this);
}

void CIMQueryClass::forgetFilteredClass() {
    std::lock_guard<std::mutex> hold(filteredMutex);
    filteredClasses.erase(std::remove(filteredClasses.begin(), filteredClasses.end(), this), filteredClasses.end());
}

void CIMQueryClass::endAllIndications() {
    TLG1_ENTER("CIMQueryClass::endAllIndications");
    // Held throughout, so that no class is deleted under the loop.
    std::lock_guard<std::mutex> hold(filteredMutex);
    for (CIMQueryClass* queryClass : filteredClasses) queryClass->endIndications();
}

bool CIMQueryClass::openListener(const CIMSettings& settings, bool local) {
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
            size = (int)sizeof name;
            flags = QVN1_NUMERIC;
            if ((configured == nullptr || configured[0] == '\0') &&
                QVN1_AddressToName(record.address, record.addressLength, name, &size, &flags) == QVN1_OK) {
                std::string address = afterColon(name);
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
        TLG1_TRACE(TLG1_ERROR, "No indication listener for %s: no random bytes for its token", getAttributeGroup());
        return false;
    }
    int flags = (local ? WBS1_SERVE_LOCAL : 0) | (settings.tls ? WBS1_SERVE_TLS : 0);
    stc = WBS1_New(&server_, serviceName_.c_str(), indication_service, this, kListenerTimeoutSeconds, flags);
    if (stc != WBS1_OK) {
        server_ = nullptr;
        TLG1_TRACE(TLG1_ERROR, "Failed to created new server: %08x\n", stc);
        TLG1_TRACE(TLG1_ERROR, "No indication listener for %s (%s): the class does not subscribe", getAttributeGroup(),
                   WBS1_StatusText(stc));
        return false;
    }
    try {
        WBS1_server_t server = server_;
        listener_ = std::thread([server] { WBS1_Listen(server, 0); });
    } catch (const std::exception& e) {
        TLG1_TRACE(TLG1_ERROR, "Failed to start the indication listener of %s: %s", getAttributeGroup(), e.what());
        WBS1_Delete(server_);
        server_ = nullptr;
        return false;
    }
    destination_ = std::string(gate_.tls() ? "https://" : "http://") + host + ":" + port + "///" + gate_.path();
    TLG1_TRACE(TLG1_ERROR, "Listener addess will be %s", gate_.withoutToken(destination_).c_str());
    return true;
}

void CIMQueryClass::stopListener() {
    if (server_ == nullptr) return;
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

bool CIMQueryClass::created(const char* what) {
    TLG1_ENTER("CIMQueryClass::setIndicationFilter");
    CIMXMLHandler handler(nullptr, 0);
    handler.parse(responseText_.getText());
    const bool answer = handler.isMethodResponse();
    TLG1_TRACE(TLG1_DETAIL1, "Instance name is %s\n", cimtrace::shown(handler.getInstanceName()).c_str());
    if (handler.getErrorCode() == 0 && answer) return true;
    if (handler.getErrorCode() == kCimErrorAlreadyExists && answer) {
        TLG1_TRACE(TLG1_DETAIL, "The indication %s of %s is already there", what, getAttributeGroup());
        return true;
    }
    errorCode_ = GENERIC_ERROR;
    TLG1_TRACE(TLG1_ERROR, "Failed to create the indication %s of %s: CIM error %d %s", what, getAttributeGroup(),
               handler.getErrorCode(),
               answer ? cimtrace::shown(handler.getErrorDescription()).c_str() : "(answer not well-formed)");
    return false;
}

void CIMQueryClass::subscribe() {
    TLG1_ENTER("CIMQueryClass::setIndicationFilter");
    const CIMSettings settings = CIMSettings::read();
    if (server_ == nullptr && !openListener(settings, settings.serverIsLocal())) {
        errorCode_ = GENERIC_ERROR;
        return;
    }
    // Names of this agent's own instances: another class, or another agent
    // on the same CIM server, neither replaces nor deletes them.
    std::string owner = localHostName() + ":" + instanceName.getText() + ":" + getAttributeGroup();
    filterName_ = "UMX CIM Listener " + owner;
    handlerName_ = "UMX CIM Handler " + owner;
    systemName_ = settings.host;
    const std::string object = joinedNamespace("%2F");

    cleanLocked();  // what an earlier run may have left

    XDP::String request(2048);
    HashMap properties;
    fillInstanceKeys(&properties, false);
    properties.put("SourceNamespace", namespacePath_.getText());
    properties.put("QueryLanguage", "WQL");
    properties.put("Query", filter_);
    makeCreateInstanceRequest("CIM_IndicationFilter", &properties, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Create filter request: %s\n", request.getText());
    if (!makeRequest("CreateInstance", object.c_str(), request.getText()) || !created("filter")) return;
    // Exports come from where the server was reached, from now on: the
    // subscription, and the first export, follow.
    gate_.setServer(lastServerAddress_);

    properties.clear();
    fillInstanceKeys(&properties, true);
    properties.put("Owner", "UMX Agent");
    properties.put("Destination", destination_.c_str());
    makeCreateInstanceRequest("CIM_IndicationHandlerCIMXML", &properties, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Create Handler request: %s\n", gate_.withoutToken(request.getText()).c_str());
    if (!makeRequest("CreateInstance", object.c_str(), request.getText()) || !created("handler")) return;

    makeSubscriptionRequest(true, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Create subscription request: %s\n", request.getText());
    if (!makeRequest("CreateInstance", object.c_str(), request.getText()) || !created("subscription")) return;

    subscribed_ = true;
    errorCode_ = OBJECT_ACTIVE;
    TLG1_TRACE(TLG1_DETAIL, "%s subscribed to %s at %s", getAttributeGroup(), filter_,
               gate_.withoutToken(destination_).c_str());
}

void CIMQueryClass::traceDeleteAnswer(const char* what) {
    TLG1_ENTER("CIMQueryClass::cleanCIMListener");
    CIMXMLHandler handler(nullptr, 0);
    handler.parse(responseText_.getText());
    const std::string description = cimtrace::shown(handler.getErrorDescription());
    TLG1_TRACE(TLG1_DETAIL1, "Error code=%d description=%s", handler.getErrorCode(), description.c_str());
    if (!handler.isMethodResponse()) {
        TLG1_TRACE(TLG1_ERROR, "Failed to delete the indication %s of %s: the answer is not well-formed", what,
                   getAttributeGroup());
    } else if (handler.getErrorCode() != 0 && handler.getErrorCode() != kCimErrorNotFound) {
        TLG1_TRACE(TLG1_ERROR, "Failed to delete the indication %s of %s: CIM error %d %s", what, getAttributeGroup(),
                   handler.getErrorCode(), description.c_str());
    }
}

void CIMQueryClass::cleanCIMListener() {
    std::lock_guard<std::mutex> hold(exchangeLock_);
    cleanLocked();
}

void CIMQueryClass::cleanLocked() {
    TLG1_ENTER("CIMQueryClass::cleanCIMListener");
    if (filterName_.empty()) return;  // never set up: nothing of ours on the server
    const std::string object = joinedNamespace("%2F");
    XDP::String request(2048);
    makeSubscriptionRequest(false, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Delete subscription request: %s\n", request.getText());
    if (!makeRequest("DeleteInstance", object.c_str(), request.getText())) return;
    traceDeleteAnswer("subscription");

    HashMap keys;
    fillInstanceKeys(&keys, false);
    makeDeleteInstanceRequest("CIM_IndicationFilter", &keys, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Delete filter request: %s\n", request.getText());
    if (!makeRequest("DeleteInstance", object.c_str(), request.getText())) return;
    traceDeleteAnswer("filter");

    keys.put("CreationClassName", "CIM_IndicationHandlerCIMXML");
    keys.put("Name", handlerName_.c_str());
    makeDeleteInstanceRequest("CIM_IndicationHandlerCIMXML", &keys, &request);
    TLG1_TRACE(TLG1_DETAIL1, "Delete handler request: %s\n", request.getText());
    if (!makeRequest("DeleteInstance", object.c_str(), request.getText())) return;
    traceDeleteAnswer("handler");
}

void CIMQueryClass::endIndications() {
    TLG1_ENTER("CIMQueryClass::endIndications");
    std::lock_guard<std::mutex> hold(exchangeLock_);
    if (ending_) return;
    ending_ = true;
    if (!setUpTried_) return;
    cleanLocked();
    subscribed_ = false;
    stopListener();
}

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
    if (gate_.countRefusal(&count)) {
        TLG1_TRACE(TLG1_ERROR, "Indication for %s refused: %s (from %s, path %s); %lu refused so far",
                   getAttributeGroup(), reason, cimtrace::shown(call->peer).c_str(),
                   cimtrace::shown(gate_.withoutToken(call->path != nullptr ? call->path : "")).c_str(), count);
    }
    WBS1_header_t line = {WBS1_HDR_LINE, -1, header};
    return WBS1_Response(call->request, status, header != nullptr ? 1 : 0, &line);
}

WBS1_stc_t CIMQueryClass::indication_service(WBS1_request_struct* call) {
    TLG1_ENTER("CIMQueryClass::indication_service");
    CIMQueryClass* self = static_cast<CIMQueryClass*>(call->context);
    WBS1_request_t request = call->request;
    IndicationGate::Verdict verdict = self->gate_.check(call->peer, call->path, call->secure != 0);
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
