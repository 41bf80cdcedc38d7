// CPS_Messages: what a client's complete line does, on the socket layer's
// listener thread (CPS_Socket hands it each line it reads). A registration
// is recorded (CPS_Registrations) and told to the owner; a data answer goes
// to the request waiting on its connection (CPS_DataRendezvous); a pure
// event goes to the owner when its connection owns the group; a task answer
// goes to the task rendezvous. A long answer or event read in parts as it
// arrives (CPS_AnswerInParts) is finished here by the end of its line. No
// lock is held while the owner is called.
//
// Tests: tests/provider_server/MessageHandlersTest.cpp and CPS_SocketTest.cpp.
#pragma once

#include <string>

class CPCDataResponseXMLHandler;
class CPS_Callbacks;
class CPS_Connection;
class CPS_Registrations;
class CPS_TaskRendezvous;

class CPS_Messages {
public:
    // callbacks (may be null), the registrations and the task rendezvous
    // are borrowed.
    CPS_Messages(CPS_Callbacks* callbacks, CPS_Registrations* registrations, CPS_TaskRendezvous* tasks);
    CPS_Messages(const CPS_Messages&) = delete;
    CPS_Messages& operator=(const CPS_Messages&) = delete;

    // Handles one complete line from connection; a data response or event
    // keeps it.
    void dispatchLine(CPS_Connection* connection, std::string* line);
    // Whether the owner is shutting down: it is then called no more.
    bool ownerStopping();

private:
    // Gives a read answer to the request waiting for it, or an event to the
    // owner; takes handler over.
    void deliver(CPS_Connection* connection, CPCDataResponseXMLHandler* handler, bool event);
    void registerClient(CPS_Connection* connection, char* line);
    void signalDataResponse(CPS_Connection* connection, CPCDataResponseXMLHandler* response);

    CPS_Callbacks* callbacks_;
    CPS_Registrations* registrations_;
    CPS_TaskRendezvous* tasks_;
};
