// CPS_Callbacks: what the socket layer tells its owner, and asks of it. The
// listener thread calls these when a client registers a group, when a
// connection with registered groups closes and when a pure event arrives.
#pragma once

class CPCDataResponseXMLHandler;

class CPS_Callbacks {
public:
    virtual ~CPS_Callbacks() = default;

    // True once the owner is shutting down: no further call is made.
    virtual bool stopping() = 0;
    // A registration recorded group (group is borrowed for the call).
    virtual void attrGroupRegistered(char* group) = 0;
    // A registration line has been handled: every group it recorded is.
    virtual void registrationEnded() {}
    // The connection group was registered on has closed.
    virtual void clientDisconnected(char* group) = 0;
    // One pureEvent; event stays owned by the socket layer.
    virtual void setEventData(CPCDataResponseXMLHandler* event) = 0;
    // Whether the owner serves group: a registration of any other group is
    // not recorded. Every group by default.
    virtual bool servesGroup(const char* group) {
        (void)group;
        return true;
    }
    // Whether the peer (as PeerCredentials::admitted names it: the inode of
    // its socket, on Windows its process id) is a client program the owner
    // started: such a client is admitted even when the connections that have
    // not registered are at their limit. None by default.
    virtual bool isOwnClient(unsigned long peer) {
        (void)peer;
        return false;
    }
};
