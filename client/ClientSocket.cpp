// ClientSocket: see ClientSocket.h.
#include "client/ClientSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/baseservices/zvw.h"

namespace {

// One recv asks for at most this much.
const int kChunkSize = 4095;

}  // namespace

ClientSocket::ClientSocket(int port, const char* ipaddr) : port_(port), ipaddr_(ipaddr), socket_(-1) {
    TLG1_ENTER("ClientSocket::ClientSocket");
    memset(&address_, 0, sizeof(address_));
    pthread_mutex_init(&writeLock_, nullptr);
    TLG1_TRACE(TLG1_DETAIL1, "ClientSocket initialized socket for ipaddr %s port %d", ipaddr_, port_);
}

ClientSocket::~ClientSocket() {
    closeSocket();
    pthread_mutex_destroy(&writeLock_);
}

bool ClientSocket::open() {
    TLG1_ENTER("ClientSocket::open");
    closeSocket();
    memset(&address_, 0, sizeof(address_));
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = inet_addr(ipaddr_);
    address_.sin_port = htons((unsigned short)port_);

    int sleepTime = 2;
    int retries = 3;
    for (;;) {
        // Close-on-exec: the collectors run srvrmgr, df and du, which must not
        // hold the agent's connection open.
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0) {
            TLG1_ALWAYS("Unable to open TCP socket, errno=%d\n", errno);
            socket_ = -1;
            return false;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Opened socket %d", socket_);

        int on = 1;
        if (setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
            TLG1_TRACE(TLG1_ERROR, "Error setting NODELAY option");

        if (connect(socket_, reinterpret_cast<struct sockaddr*>(&address_), sizeof(address_)) == 0) {
            TLG1_TRACE(TLG1_DETAIL1, "Connect successful for socket %d addr %s port %d", socket_, ipaddr_, port_);
            return true;
        }
        int error = errno;
        TLG1_ALWAYS("Unable to connect to TCP socket for port %d, errno=%d - retrying....\n", port_, error);
        UTL1_Sleep(sleepTime);
        sleepTime *= 2;
        ::close(socket_);
        socket_ = -1;
        if (retries == 0) {
            TLG1_ALWAYS("Unable to connect to TCP socket, errno=%d - retry count exceeded.\n", error);
            return false;
        }
        retries--;
    }
}

void ClientSocket::closeSocket() {
    if (socket_ != -1) {
        ::close(socket_);
        socket_ = -1;
    }
    pending_.clear();
}

bool ClientSocket::write(const XDP::String* text) {
    TLG1_ENTER("ClientSocket::write");
    if (text == nullptr || text->getText() == nullptr) return false;
    const char* data = text->getText();
    size_t left = (size_t)text->getLength();
    bool ok = true;

    // One lock around the whole message: a short write must not let another
    // thread's message in between the two parts.
    pthread_mutex_lock(&writeLock_);
    while (left > 0) {
        ssize_t sent = send(socket_, data, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            TLG1_TRACE(TLG1_ERROR, "socket write error:%d\n", errno);
            ok = false;
            break;
        }
        data += sent;
        left -= (size_t)sent;
    }
    pthread_mutex_unlock(&writeLock_);

    if (ok && (tlg1Bits_ & TLG1_DETAIL1)) {
        char title[64];
        snprintf(title, sizeof(title), "send on socket %d \n", socket_);
        TLG1_Dump(&tlg1Block_, __LINE__, text->getText(), text->getLength(), title);
    }
    return ok;
}

bool ClientSocket::readChunk() {
    TLG1_ENTER("ClientSocket::readChunk");
    char buffer[kChunkSize + 1];
    for (;;) {
        ssize_t got = recv(socket_, buffer, kChunkSize, 0);
        if (got > 0) {
            pending_.append(buffer, (size_t)got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        TLG1_TRACE(TLG1_ERROR, "socket receive error: %d", got == 0 ? 0 : errno);
        return false;
    }
}

bool ClientSocket::receive(XDP::String* text) {
    TLG1_ENTER("ClientSocket::receive");
    text->empty();
    size_t scanned = 0;
    size_t newline;
    while ((newline = pending_.find('\n', scanned)) == std::string::npos) {
        scanned = pending_.size();
        if (scanned > 0) TLG1_TRACE(TLG1_DETAIL1, "Did not find newline, continue reading");
        // A partial line left at a close is never a message.
        if (socket_ == -1 || !readChunk()) return false;
    }
    text->copy(pending_.data(), (int)newline);
    pending_.erase(0, newline + 1);

    if ((tlg1Bits_ & TLG1_DETAIL1) && text->getText() != nullptr) {
        char title[64];
        snprintf(title, sizeof(title), "receive on socket %d \n", socket_);
        TLG1_Dump(&tlg1Block_, __LINE__, text->getText(), text->getLength(), title);
    }
    return true;
}
