// The framework's control socket: a Unix-domain socket of mode 0600 on which
// the agent's own user sends one-line commands (see ymfctl). Each connection
// is served on a thread of its own, as a session that owns the event
// subscriptions it opens. A connection that sends no complete command for
// 30 s (YMF_CONTROL_IDLE_SECONDS) is closed, and so is one whose client does
// not read a reply within 10 s.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

struct ControlSessions;

class ControlServer {
public:
    // Most connections served at the same time; more are refused.
    static const int kMaxSessions = 128;

    ControlServer();
    // Closes the socket and removes its file when still ours.
    ~ControlServer();

    // Binds and listens on path. With checkDirectory the socket's directory
    // must be the caller's own and not open to others (a looser mode is
    // narrowed to 0700). 0 on success; -1 with *error set.
    int Open(const std::string& path, bool checkDirectory, std::string* error);
    // Accepts connections until EGN_Shutdown (wakeFd readable), then ends the
    // sessions and waits a bounded time for their threads.
    void Serve(int wakeFd);
    void Close();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

private:
    void Admit(int fd);

    int listenFd_ = -1;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::shared_ptr<ControlSessions> sessions_;
};
