// The framework's control channel: one-line commands from the agent's own
// user (see ymfctl) over a transport that only that user (and root, or on
// Windows the administrators) may open (ControlChannel). Each connection is
// served on a thread of its own, as a session that owns the event
// subscriptions it opens; the threads are kept for the next connections and
// wait for them on the channel itself (ControlServer.cpp). A connection that sends no complete command for
// 30 s (YMF_CONTROL_IDLE_SECONDS) is closed, and so is one whose client does
// not read a reply within 10 s.
#pragma once

#include <memory>
#include <string>

#include "platform/framework/ControlChannel.h"
#include "platform/framework/Session.h"

struct ControlSessions;

class ControlServer {
public:
    // Most connections served at the same time; more are refused.
    static const int kMaxSessions = 128;

    // status: the lines of STATUS, for each session.
    explicit ControlServer(ymf::StatusLines status);
    // Closes the channel.
    ~ControlServer();

    // Starts serving path. Its directory must pass the owner rule (UNIX);
    // with checkDirectory it must also be the caller's own and not open to
    // others (a looser mode is narrowed to 0700). 0 on success; -1 with
    // *error set.
    int Open(const std::string& path, bool checkDirectory, std::string* error);
    // Accepts connections until EGN_Shutdown (ControlListener::Wake), then
    // ends the sessions and waits a bounded time for their threads.
    void Serve();
    void Close();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

private:
    // Without a thread to wait for connections: accepts on this thread until shutdown.
    void acceptHere();
    void Admit(std::unique_ptr<ControlConnection> connection);

    ControlListener listener_;
    std::shared_ptr<ControlSessions> sessions_;
};
