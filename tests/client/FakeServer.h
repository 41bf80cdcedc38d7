// A small stand-in for the agent's custom-provider server: a real loopback
// TCP listener whose test writes raw bytes (several messages in one send, a
// message in pieces) and reads the client's lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

class FakeServer {
public:
    // Listening on 127.0.0.1 at a free port.
    FakeServer() {
        listener_ = bindLoopback();
        if (listener_ >= 0) listen(listener_, 4);
    }
    ~FakeServer() {
        closeClient();
        if (listener_ >= 0) close(listener_);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return portOf(listener_); }

    // Takes the pending connection; false when none came within 10 s.
    bool acceptClient() {
        struct pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        client_ = accept(listener_, nullptr, nullptr);
        return client_ >= 0;
    }

    // Writes every byte, in one send call where the kernel allows.
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
            struct pollfd p = {client_, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) return false;
            char chunk[65536];
            ssize_t n = recv(client_, chunk, sizeof(chunk), 0);
            if (n <= 0) return false;
            buffer_.append(chunk, (size_t)n);
        }
    }

    std::string readLine() {
        std::string line;
        return readLine(&line) ? line : std::string("<no line>");
    }

    void closeClient() {
        if (client_ >= 0) close(client_);
        client_ = -1;
    }
    int clientSocket() const { return client_; }

    // A socket bound to a free loopback port that never listens: connecting
    // to it is refused. The caller closes it.
    static int bindLoopback() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }
    static int portOf(int fd) {
        struct sockaddr_in address = {};
        socklen_t length = sizeof(address);
        if (fd < 0 || getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return -1;
        return ntohs(address.sin_port);
    }

private:
    int listener_ = -1;
    int client_ = -1;
    std::string buffer_;
};
