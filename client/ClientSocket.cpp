// ClientSocket: see ClientSocket.h.
#include "client/ClientSocket.h"

#ifndef _WIN32  // Windows: all in winsock2.h
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <stdio.h>
#include <string.h>

#include "client/SocketCalls.h"
#include "platform/baseservices/SocketOwner.h"
#include "platform/baseservices/zvw.h"

namespace {

// One recv asks for at most this much.
const int kChunkSize = 4095;

}  // namespace

// Only prepares the object; the descriptor comes with open. The start-up here is matched by the
// clean-up in the destructor.
ClientSocket::ClientSocket(int port, const char* ipaddr) : port_(port), ipaddr_(ipaddr), socket_(kNoSocket) {
    TLG1_ENTER("ClientSocket::ClientSocket");
    memset(&address_, 0, sizeof(address_));
    TLG1_TRACE(TLG1_DETAIL1, "ClientSocket initialized socket for ipaddr %s port %d", ipaddr_, port_);
    SocketCalls::startUp();
}

// The socket is closed first, while the platform's socket library is still running.
ClientSocket::~ClientSocket() {
    closeSocket();
    SocketCalls::cleanUp();
}

bool ClientSocket::open() {
    TLG1_ENTER("ClientSocket::open");
    // Makes open usable again on a connected object. It also drops bytes kept from the former
    // connection, which would otherwise become the start of the new one's first line.
    closeSocket();
    memset(&address_, 0, sizeof(address_));
    address_.sin_family = AF_INET;
    // inet_addr takes a numeric IPv4 address, not a host name, and returns it in network byte
    // order, as htons does for the port.
    address_.sin_addr.s_addr = inet_addr(ipaddr_);
    address_.sin_port = htons((unsigned short)port_);

    // Three retries make four attempts. The sleep comes before the count is tested, so the last
    // failure waits too: 2 + 4 + 8 + 16 = 30 seconds pass before open gives up.
    int sleepTime = 2;
    int retries = 3;
    for (;;) {
        // Each attempt gets a new socket, because the state of one whose connect failed is not
        // specified. Failing to get a socket at all ends open without a retry.
        socket_ = SocketCalls::openStream();
        if (socket_ == kNoSocket) {
            int error = SocketCalls::lastError();
            TLG1_ALWAYS("Unable to open TCP socket, errno=%d (%s)\n", error, SocketCalls::errorText(error).c_str());
            return false;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Opened socket %d", (int)socket_);

        // Without this option a small message could be held back until earlier data is
        // acknowledged. A failure to set it costs only speed, so it is traced and the connection
        // goes on.
        int on = 1;
        if (setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
            TLG1_TRACE(TLG1_ERROR, "Error setting NODELAY option");

        if (connect(socket_, reinterpret_cast<struct sockaddr*>(&address_), sizeof(address_)) == 0) {
            TLG1_TRACE(TLG1_DETAIL1, "Connect successful for socket %d addr %s port %d", (int)socket_, ipaddr_,
                       port_);
            // A completed connect is not yet success: the owner check may close the socket and
            // make open return false, with no further attempt.
            return listenerTrusted();
        }
        // Read before anything else is called, since tracing, sleeping or closing could overwrite
        // the system's error.
        int error = SocketCalls::lastError();
        std::string reason = SocketCalls::errorText(error);
        TLG1_ALWAYS("Unable to connect to TCP socket for port %d, errno=%d (%s) - retrying....\n", port_, error,
                    reason.c_str());
        UTL1_Sleep(sleepTime);
        sleepTime *= 2;
        SocketCalls::closeStream(socket_);
        // Forgetting the descriptor keeps a later closeSocket from closing it twice, when its
        // number may already belong to something else.
        socket_ = kNoSocket;
        if (retries == 0) {
            TLG1_ALWAYS("Unable to connect to TCP socket, errno=%d (%s) - retry count exceeded.\n", error,
                        reason.c_str());
            return false;
        }
        retries--;
    }
}

bool ClientSocket::listenerTrusted() {
    TLG1_ENTER("ClientSocket::listenerTrusted");
    // Another user may hold the port first (the agent then has no listener):
    // rows, task answers and the groups themselves go only to root's or our
    // own user's listener. Nothing has been sent yet.
    SocketOwner::Entry listener;
    // This text stays in the refusal message when no owner is found.
    std::string owner = "unknown";
    bool found = SocketOwner::peerOf((SocketOwner::Socket)socket_, &listener);
    if (found && SocketOwner::trusted(listener, &owner)) return true;
    // Covers only a live listener for which the system gives neither a user nor a process, and
    // only where the platform permits it. On UNIX unnamedOwnerAllowed is false, so such a listener
    // is refused below.
    if (found && listener.live && listener.uid < 0 && listener.pid == 0 && SocketCalls::unnamedOwnerAllowed()) {
        TLG1_TRACE(TLG1_DETAIL1, "The system names no owner of the listener on port %d", port_);
        return true;
    }
    TLG1_ALWAYS("The listener on port %d belongs to user %s, not to root or this program's user: connection closed "
                "without sending",
                port_, owner.c_str());
    closeSocket();
    return false;
}

void ClientSocket::closeSocket() {
    // May be called repeatedly: cp_CloseConnection closes the socket and then deletes the object,
    // whose destructor comes here again.
    if (socket_ != kNoSocket) {
        SocketCalls::closeStream(socket_);
        socket_ = kNoSocket;
    }
    pending_.clear();
}

bool ClientSocket::write(const XDP::String* text) {
    TLG1_ENTER("ClientSocket::write");
    // A string without storage has lost its memory and holds no message to send.
    if (text == nullptr || text->getText() == nullptr) return false;
    const char* data = text->getText();
    size_t left = (size_t)text->getLength();
    bool ok;
    int error = 0;

    // One lock around the whole message: a short write must not let another
    // thread's message in between the two parts.
    {
        MutexLock hold(&writeLock_);
        // False does not mean that nothing was sent: the connection may fail after part of the
        // message has gone out.
        ok = sendLocked(data, left, &error);
        if (!ok) TLG1_TRACE(TLG1_ERROR, "socket write error:%d (%s)\n", error, SocketCalls::errorText(error).c_str());
    }

    // Dumped after the lock is released, so that slow tracing does not hold up other senders.
    if (ok && (tlg1Bits_ & TLG1_DETAIL1)) {
        char title[64];
        snprintf(title, sizeof(title), "send on socket %d \n", (int)socket_);
        TLG1_Dump(&tlg1Block_, __LINE__, text->getText(), text->getLength(), title);
    }
    return ok;
}

bool ClientSocket::sendLocked(const char* data, size_t left, int* error) {
    while (left > 0) {
        // send may take only part of the data. If 4000 of 10000 bytes go out, the pointer moves on
        // by 4000 and the next call offers the remaining 6000.
        long sent = SocketCalls::sendSome(socket_, data, left);
        if (sent < 0) {
            *error = SocketCalls::lastError();
            // An interrupted call sent nothing, so the same bytes are offered again.
            if (SocketCalls::interrupted(*error)) continue;
            return false;
        }
        data += sent;
        left -= (size_t)sent;
    }
    return true;
}

bool ClientSocket::readChunk() {
    TLG1_ENTER("ClientSocket::readChunk");
    char buffer[kChunkSize + 1];
    for (;;) {
        long got = SocketCalls::receiveSome(socket_, buffer, kChunkSize);
        if (got > 0) {
            pending_.append(buffer, (size_t)got);
            return true;
        }
        // An orderly close sets no error, so lastError would give a leftover value here.
        int error = got == 0 ? 0 : SocketCalls::lastError();
        if (got < 0 && SocketCalls::interrupted(error)) continue;
        TLG1_TRACE(TLG1_ERROR, "socket receive error: %d (%s)", error,
                   got == 0 ? "the agent closed the connection" : SocketCalls::errorText(error).c_str());
        return false;
    }
}

bool ClientSocket::receive(XDP::String* text) {
    TLG1_ENTER("ClientSocket::receive");
    text->empty();
    // Bytes already searched are not searched again. After a first chunk of 4095 bytes without a
    // newline, the next search starts at offset 4095, which keeps long lines cheap.
    size_t scanned = 0;
    size_t newline;
    // The kept bytes are searched before the socket is read. If "a\nb\n" arrives at once, the
    // first call returns "a" and the next returns "b" without waiting for more data.
    while ((newline = pending_.find('\n', scanned)) == std::string::npos) {
        scanned = pending_.size();
        if (scanned > 0) TLG1_TRACE(TLG1_DETAIL1, "Did not find newline, continue reading");
        // A partial line left at a close is never a message.
        if (socket_ == kNoSocket || !readChunk()) return false;
    }
    // The copy must come before the erase, which moves the bytes it reads. Erasing one byte more
    // than the line removes the newline itself.
    text->copy(pending_.data(), (int)newline);
    pending_.erase(0, newline + 1);

    if ((tlg1Bits_ & TLG1_DETAIL1) && text->getText() != nullptr) {
        char title[64];
        snprintf(title, sizeof(title), "receive on socket %d \n", (int)socket_);
        TLG1_Dump(&tlg1Block_, __LINE__, text->getText(), text->getLength(), title);
    }
    return true;
}
