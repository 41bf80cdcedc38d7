// What a client's line does (CPS_Messages.h).
#include "provider_server/CPS_Messages.h"

#include <string.h>

#include <memory>
#include <string>

#include "foundation/Parser.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPCRegisterXMLHandler.h"
#include "provider_server/CPS_AnswerInParts.h"
#include "provider_server/CPS_Callbacks.h"
#include "provider_server/CPS_Connection.h"
#include "provider_server/CPS_Registrations.h"
#include "provider_server/CPS_TaskRendezvous.h"
#include "provider_server/ClientText.h"

CPS_Messages::CPS_Messages(CPS_Callbacks* callbacks, CPS_Registrations* registrations, CPS_TaskRendezvous* tasks)
    : callbacks_(callbacks), registrations_(registrations), tasks_(tasks) {}

// Without callbacks this is false, so false does not prove that there is an owner: callers still
// test callbacks_ before using it.
bool CPS_Messages::ownerStopping() { return callbacks_ != nullptr && callbacks_->stopping(); }

// Gives a read answer to the request waiting for it, or an event to the
// owner; takes handler over.
void CPS_Messages::deliver(CPS_Connection* connection, CPCDataResponseXMLHandler* handler, bool event) {
    // Its messages are those of the line's dispatch.
    TLG1_BLOCK("CPS_Socket::dispatchLine");
    // An answer changes hands here and is not deleted on this path, while an event ends in the
    // delete below.
    if (!event) {
        signalDataResponse(connection, handler);
        return;
    }
    // The serial is checked along with the group, so an event from a client that was refused the
    // group, or whose group has moved to a later connection, is dropped. A null group name fails
    // the check too.
    if (!registrations_->owns(handler->getAttrGroupName(), connection->serial)) {
        TLG1_TRACE(TLG1_ERROR,
                   "Pure event for attr group <%s> from client socket %d, which has not registered it; "
                   "ignored",
                   clientTextForTrace(handler->getAttrGroupName()).c_str(), connection->fd);
    } else if (ownerStopping())
        TLG1_TRACE(TLG1_ERROR, "clientSocketWorker-pureEvent called while shutting down");
    else if (callbacks_ != nullptr)
        callbacks_->setEventData(handler);
    // Reached by ignored and delivered events alike. The pointer given to setEventData() dies
    // here, so the owner must be done with it when that call returns.
    delete handler;
}

// Decides by the start of the line alone, unless the connection has an answer being read in parts;
// then the text is the end of that answer and its prefix is not looked at.
void CPS_Messages::dispatchLine(CPS_Connection* connection, std::string* text) {
    TLG1_ENTER("CPS_Socket::dispatchLine");
    // Moving the pointer out leaves connection->answer null, so the next line is judged by its own
    // prefix again. The local pointer destroys the object on return.
    if (connection->answer != nullptr) {
        // The end of a line read in parts; after a parse error it is dropped.
        std::unique_ptr<CPS_AnswerInParts> answer = std::move(connection->answer);
        bool event = answer->event();
        deliver(connection, answer->finish(text), event);
        return;
    }
    // The parser works in place: the string's own buffer is writable and
    // terminated.
    char* line = &(*text)[0];
    if (strncmp(line, "<cpciRegister", 13) == 0) {
        registerClient(connection, line);
    } else if (strncmp(line, "<pureEvent", 10) == 0 || strncmp(line, "<dataResponse", 13) == 0) {
        // The second character tells the two apart: 'p' of pureEvent or 'd' of dataResponse.
        bool event = line[1] == 'p';
        CPCDataResponseXMLHandler* handler = new CPCDataResponseXMLHandler;
        {
            // The handler keeps the line, and with it the values, for as
            // long as the rows are needed: no copy of each value.
            Parser parser(handler);
            parser.parse(handler->adoptLine(text));
        }
        // The parser, which was given the handler, is gone by now; deliver() may delete the
        // handler or pass it to a waiting request.
        deliver(connection, handler, event);
    } else if (strncmp(line, "<taskResponse", 13) == 0) {
        // This handler lives on the stack, unlike the one above, so the task rendezvous has to
        // take what it needs during the call. The serial tells it which connection answered;
        // executeTask() gave expect() the serial it sent to.
        CPCDataResponseXMLHandler handler;
        Parser parser(&handler);
        parser.parse(line);
        tasks_->deliver(connection->serial, handler);
    } else {
        TLG1_TRACE(TLG1_ERROR, "Unrecognized data: %s", clientTextForTrace(line).c_str());
    }
}

// Each group of the line is decided on its own, so refusing one does not undo another. The
// connection counts as registered as soon as one group is accepted.
void CPS_Messages::registerClient(CPS_Connection* connection, char* line) {
    TLG1_ENTER("CPS_Socket::registerClient");
    CPCRegisterXMLHandler handler;
    {
        Parser parser(&handler);
        parser.parse(line);
    }
    int s = connection->fd;
    const char* version = handler.getVersion();
    if (version != nullptr) {
        std::string shown = clientTextForTrace(version);
        TLG1_TRACE(TLG1_DETAIL1, "Client socket %d has registered CPCI version %s.", s, shown.c_str());
        // Only the first character counts: "2.5" passes and "3.0" is reported. Either way the
        // groups below are still processed.
        if (version[0] != '1' && version[0] != '2')
            TLG1_ALWAYS("Client socket %d has registered with unsupported version %s.", s, shown.c_str());
    } else {
        TLG1_ALWAYS("Client socket %d has registered with NULL version. Assuming 1", s);
    }

    bool recorded = false;
    HashMapIterator it = handler.getGroups().iterator();
    while (it.hasNext()) {
        it.next();
        // When there is no owner, or it is stopping, servesGroup() is not asked and the group goes
        // on to be recorded.
        const CPCRegisterGroup* group = static_cast<const CPCRegisterGroup*>(it.getData());
        // Nothing is kept of a group nobody asks for.
        if (callbacks_ != nullptr && !ownerStopping() && !callbacks_->servesGroup(group->name)) {
            TLG1_TRACE(TLG1_ERROR, "Client socket %d registered attr group <%s>, which no query class serves; ignored",
                       s, clientTextForTrace(group->name).c_str());
            continue;
        }
        int owner = -1;
        std::string firstVersion;
        // record() has released its lock when it returns, so the owner is called below without it.
        // Inside this switch, continue moves on to the next group, while break leads to the lines
        // that count this one as accepted.
        switch (registrations_->record(group->name, group->version, s, connection->serial, &owner, &firstVersion)) {
        case CPS_Registrations::Outcome::Refused:
            TLG1_TRACE(TLG1_ERROR,
                       "Refused the registration of attr group %s by client socket %d: client socket %d "
                       "has registered it",
                       clientTextForTrace(group->name).c_str(), s, owner);
            continue;
        case CPS_Registrations::Outcome::NoMemory:
            TLG1_TRACE(TLG1_ERROR, "malloc failed");
            continue;
        case CPS_Registrations::Outcome::Renewed:
            TLG1_TRACE(TLG1_DETAIL1, "Re-register client[%d]: ag=%s  ver=%s", s,
                       clientTextForTrace(group->name).c_str(), clientTextForTrace(firstVersion.c_str()).c_str());
            break;
        case CPS_Registrations::Outcome::Recorded:
            TLG1_TRACE(TLG1_DETAIL1, "Client[%d] registered ag=%s  ver=%s", s, clientTextForTrace(group->name).c_str(),
                       clientTextForTrace(group->version).c_str());
            break;
        }
        connection->registered = true;
        recorded = true;
        if (ownerStopping())
            TLG1_TRACE(TLG1_ERROR, "clientSocketWorker-cpciRegister called while shutting down");
        else if (callbacks_ != nullptr)
            callbacks_->attrGroupRegistered(group->name);
    }
    // Told once per line, after its last group, and only if something was accepted: with A refused
    // and B renewed it is called once, with both refused not at all. Stopping is checked again
    // because it may have begun during the loop.
    if (recorded && callbacks_ != nullptr && !ownerStopping()) callbacks_->registrationEnded();
}

void CPS_Messages::signalDataResponse(CPS_Connection* connection, CPCDataResponseXMLHandler* response) {
    TLG1_ENTER("CPS_Socket::signalDataResponse");
    // Hands the answer to the rendezvous on which collectData() waits for this connection. What
    // await() returns there is later deleted by unlockDataResponseMutex().
    connection->data.answer(response, connection->fd);
}
