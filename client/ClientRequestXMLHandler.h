// ClientRequestXMLHandler: records what one line from the agent asks for
// (data, task, request start or stop, shutdown) and copies the values the
// library needs to build a Request.
#pragma once

#include "client/cp_request.h"
#include "foundation/XMLHandler.h"

class ClientRequestXMLHandler : public XMLHandler {
public:
    // Nothing recorded.
    ClientRequestXMLHandler();
    // Frees every text and the request-information chain it holds.
    ~ClientRequestXMLHandler() override;

    ClientRequestXMLHandler(const ClientRequestXMLHandler&) = delete;
    ClientRequestXMLHandler& operator=(const ClientRequestXMLHandler&) = delete;

    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;
    using XMLHandler::fatalError;
    // Traced; what was recorded before the error stays.
    void fatalError(const char* message) override;

    // Texts and the chain stay owned by the handler; null when absent.
    const char* getAttrGroup() const { return attrGroup; }
    const char* getTaskRequest() const { return taskCommand; }
    const RequestInfo* getRequestInfoHead() const { return requestInfo; }
    bool isDataRequest() const { return dataRequest; }
    bool isTaskRequest() const { return taskRequest; }
    bool isRequestStartedRequest() const { return requestStarted; }
    bool isRequestStoppedRequest() const { return requestStopped; }
    bool isShutdownRequest() const { return shutdown; }
    bool isShuttingDown() const { return shuttingDown; }

    // Read directly by the library.
    char* id;
    char* requestStartedID;

private:
    char* attrGroup;
    char* taskCommand;
    RequestInfo* requestInfo;
    bool dataRequest;
    bool taskRequest;
    bool requestStarted;
    bool requestStopped;
    bool shuttingDown;
    bool shutdown;
};
