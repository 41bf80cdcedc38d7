// A small stand-in for the agent's custom-provider server: a real loopback
// TCP listener whose test writes raw bytes (several messages in one send, a
// message in pieces) and reads the client's lines. POSIX sockets or Winsock.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <string>

class FakeServer {
public:
#ifdef _WIN32
    using Socket = SOCKET;
#else
    using Socket = int;
#endif
    static constexpr Socket kNone = (Socket)-1;

    // Listening on 127.0.0.1 at a free port.
    FakeServer() {
        listener_ = bindLoopback();
        if (listener_ != kNone) listen(listener_, 4);
    }
    ~FakeServer() {
        closeClient();
        closeSocket(listener_);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return portOf(listener_); }

    // Takes the pending connection; false when none came within 10 s.
    bool acceptClient() {
        if (!readable(listener_)) return false;
        client_ = accept(listener_, nullptr, nullptr);
        return client_ != kNone;
    }

    // Writes every byte, in one send call where the kernel allows.
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
#ifdef _WIN32
            int n = ::send(client_, bytes.data() + done, (int)(bytes.size() - done), 0);
#else
            ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
#endif
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }

    // The next line from the client without its newline; false when the
    // client closed or nothing came within 10 s (a safety net, not a timing).
    bool readLine(std::string* line) {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                *line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            if (!readable(client_)) return false;
            char chunk[65536];
            int n = (int)recv(client_, chunk, sizeof(chunk), 0);
            if (n <= 0) return false;
            buffer_.append(chunk, (size_t)n);
        }
    }

    std::string readLine() {
        std::string line;
        return readLine(&line) ? line : std::string("<no line>");
    }

    void closeClient() {
        closeSocket(client_);
        client_ = kNone;
    }

    // A socket bound to a free loopback port that never listens: connecting
    // to it is refused. The caller closes it with closeSocket.
    static Socket bindLoopback() {
        startUp();
#ifdef _WIN32
        Socket fd = socket(AF_INET, SOCK_STREAM, 0);
#else
        Socket fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (fd != kNone && bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
            closeSocket(fd);
            fd = kNone;
        }
        return fd;
    }
    static int portOf(Socket fd) {
        struct sockaddr_in address = {};
#ifdef _WIN32
        int length = sizeof(address);
#else
        socklen_t length = sizeof(address);
#endif
        if (fd == kNone || getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return -1;
        return ntohs(address.sin_port);
    }
    static void closeSocket(Socket fd) {
        if (fd == kNone) return;
#ifdef _WIN32
        closesocket(fd);
#else
        close(fd);
#endif
    }

private:
    // Winsock, started once for the test program and left running.
    static void startUp() {
#ifdef _WIN32
        static const bool started = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        (void)started;
#endif
    }

    // Whether fd can be read (or accepted on) within 10 s.
    static bool readable(Socket fd) {
#ifdef _WIN32
        WSAPOLLFD p = {fd, POLLRDNORM, 0};
        return WSAPoll(&p, 1, 10000) == 1;
#else
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 10000) == 1;
#endif
    }

    Socket listener_ = kNone;
    Socket client_ = kNone;
    std::string buffer_;
};
