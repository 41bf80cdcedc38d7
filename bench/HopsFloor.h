// The hops floor of bench_agent: the path of a SAMPLE with no work on it.
//
// Three processes, as for a real sample: the measuring one connects to an
// agent stand-in over a Unix-domain socket and sends one line; the stand-in
// sends a prepared data request to a client stand-in over a loopback TCP
// connection the client made at its start, a second thread of the stand-in
// reads the client's prepared answer up to its newline and hands it to the
// first, which sends the prepared reply and closes. Nothing is parsed or
// laid out; every process sleeps between two samples. The stand-ins are the
// benchmark's own program started again (--hops-agent=DIR, --hops-client=DIR).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "bench/AgentBench.h"
#include "bench/BenchSupport.h"
#include "tests/support/Loopback.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TestProcess.h"

namespace hops {

using testsupport::readFile;

// Written whole under a temporary name first, so that a reader never sees part of it.
inline bool writeFile(const std::string& path, const std::string& text) {
    std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return false;
    }
    return rename(part.c_str(), path.c_str()) == 0;
}

inline bool sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// Reads fd until a newline has arrived (kept in *text with what came with
// it); false at the end of the connection.
inline bool readThroughNewline(int fd, std::string* text) {
    char chunk[65536];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        text->append(chunk, (size_t)n);
        if (memchr(chunk, '\n', (size_t)n) != nullptr) return true;
    }
}

// As the agent's listener and the client library set their connections.
inline void noDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

inline std::string socketPath(const std::string& dir) { return dir + "/hops.sock"; }

// The agent stand-in: dir holds "request" and "reply"; it writes "port"
// once it listens on both ends. Ends on the line QUIT or when the client
// stand-in goes.
inline int agentMain(const std::string& dir) {
    std::string request = readFile(dir + "/request"), reply = readFile(dir + "/reply");
    int port = 0;
    int tcp = testsupport::listenLoopback(&port, 1);
    int control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string path = socketPath(dir);
    if (tcp < 0 || control < 0 || path.size() >= sizeof address.sun_path) return 1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(control, (struct sockaddr*)&address, sizeof address) != 0 || listen(control, 16) != 0) return 1;
    if (!writeFile(dir + "/port", std::to_string(port))) return 1;
    int peer = accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
    close(tcp);
    if (peer < 0) return 1;
    noDelay(peer);

    std::mutex mutex;
    std::condition_variable handed;
    std::string answer;
    bool ready = false, gone = false;
    std::thread reader([&] {
        // The two buffers change places at every answer and keep their room.
        std::string text;
        for (;;) {
            text.clear();
            bool read = readThroughNewline(peer, &text);
            std::lock_guard<std::mutex> hold(mutex);
            if (!read) {
                gone = true;
                handed.notify_one();
                return;
            }
            answer.swap(text);
            ready = true;
            handed.notify_one();
        }
    });
    for (;;) {
        int fd = accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string line;
        bool read = readThroughNewline(fd, &line);
        if (!read || line.compare(0, 4, "QUIT") == 0) {
            close(fd);
            break;
        }
        bool answered = sendAll(peer, request);
        if (answered) {
            std::unique_lock<std::mutex> hold(mutex);
            handed.wait(hold, [&] { return ready || gone; });
            answered = ready;
            ready = false;
            answer.clear();
        }
        if (answered) sendAll(fd, reply);
        close(fd);
        if (!answered) break;
    }
    shutdown(peer, SHUT_RDWR);
    reader.join();
    close(peer);
    close(control);
    unlink(path.c_str());
    return 0;
}

// The client stand-in: connects to port and answers every request line
// with dir's "answer" until the agent stand-in goes.
inline int clientMain(const std::string& dir, int port) {
    std::string answer = readFile(dir + "/answer");
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
    noDelay(fd);
    for (std::string request; readThroughNewline(fd, &request); request.clear())
        if (!sendAll(fd, answer)) break;
    close(fd);
    return 0;
}

// Both stand-ins, started with the prepared bytes.
class Floor {
public:
    ~Floor() {
        if (agent_.pid() > 0) {
            bench::control(socketPath(dir_), "QUIT");
            if (agent_.waitExit(10000) != 0) agent_.stop(SIGTERM, 1000);
        }
        if (client_.pid() > 0 && client_.waitExit(10000) != 0) client_.stop(SIGTERM, 1000);
    }

    // answer and reply as they go over the wire (the answer with its newline).
    bool start(const std::string& dir, const std::string& request, const std::string& answer,
               const std::string& reply) {
        dir_ = dir;
        char self[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return false;
        self[n] = '\0';
        unlink((dir + "/port").c_str());
        if (!writeFile(dir + "/request", request) || !writeFile(dir + "/answer", answer) ||
            !writeFile(dir + "/reply", reply) || !agent_.start({self, "--hops-agent=" + dir}))
            return false;
        std::string port;
        for (int i = 0; i < 3000 && port.empty() && !agent_.ended(); i++) {
            port = readFile(dir + "/port");
            if (port.empty()) usleep(20000);
        }
        return !port.empty() && client_.start({self, "--hops-client=" + dir, "--hops-port=" + port});
    }

    // One sample: the reply, in *reply.
    void sample(const std::string& command, std::string* reply) { bench::control(socketPath(dir_), command, reply); }

    pid_t agentPid() const { return agent_.pid(); }
    pid_t clientPid() const { return client_.pid(); }

private:
    std::string dir_;
    testsupport::TestProcess agent_, client_;
};

}  // namespace hops
